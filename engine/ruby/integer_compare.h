#pragma once
// Comparisons that hold for every Integer, where the engine can reach them.
//
// This interpreter keeps an Integer beyond +-2**62 as an object, and its
// comparison instructions (==, <, <=, >, >= written between two Integers, or
// an Integer and a Float) compare such an object's address, not its value:
// 2**62 == 2**62 is false and -2**62 - 5 < 0 is false. Those instructions
// belong to the interpreter's virtual machine, which the engine cannot
// replace; its Ruby-written library methods that use them can be. Its
// Integer#<=>, #<, #<=, #>, #>= (the methods, which sort, min, max and every
// send use) compare two Integers as Floats: (2**53 + 1) <=> 2**53 was 0.
//
// Defined here, natively:
// - Integer#<=>, #<, #<=, #>, #>=: two Integers compared exactly; any other
//   argument as the interpreter's own method does, but for NaN.
// - Integer#<=> and Float#<=> answer nil when either side is NaN, as Ruby
//   does (the interpreter answered 0, so sort left such an Array unsorted;
//   it now raises as for any pair that cannot be compared).
// - Integer#== and Float#==: numbers by value; any other object is asked,
//   other == self, as Ruby's numbers ask it (the interpreter answered
//   false): 1 == obj is what obj == 1 says.
// - Integer#abs, #negative?, #positive?: from the value; (-2**63).abs raises
//   RangeError "integer overflow" (it answered -2**63).
// - BasicObject#!=: !(a == b) with numbers compared by value, == asked
//   otherwise. The interpreter's was Ruby that used the instruction.
// - Array#include?, #member?, #count, Array#== and Hash#==: elements and
//   values are equal when they are the same object or the element's ==
//   says so (the receiver's element, or the left Array's), as in Ruby.

#include <mruby.h>

// Defines the methods. May raise: run it protected, before the framework
// loads. Calling it again changes nothing.
void integer_compare_init(mrb_state *mrb);
