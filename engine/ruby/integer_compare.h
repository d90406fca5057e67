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
//   argument as the interpreter's own method does.
// - Integer#abs, #negative?, #positive?: from the value; (-2**63).abs raises
//   RangeError "integer overflow" (it answered -2**63).
// - BasicObject#!=: !(a == b) with numbers compared by value. The
//   interpreter's was Ruby that used the instruction; Array#== compares its
//   elements through it.
// - Array#include?, #member?, #count and Hash#==: elements and values are
//   equal when they are the same object or == says so, as in Ruby.

#include <mruby.h>

// Defines the methods. May raise: run it protected, before the framework
// loads. Calling it again changes nothing.
void integer_compare_init(mrb_state *mrb);
