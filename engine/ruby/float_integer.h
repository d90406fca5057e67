#pragma once
// Float to Integer conversions that never answer a wrong Integer. The
// interpreter's own Float#to_i, #truncate, #floor, #ceil and #div cast a
// Float of 2**63 or more (or below -2**63) to -2**63, #round answers the
// Float itself, and Integer() casts values below -2**63 the same way. These
// replacements raise RangeError "number (<value>) too big for integer"
// instead; NaN and the infinities raise FloatDomainError, and every value in
// range keeps its result.
//
// A negative count of digits (floor(-2), round(-18) ...) rounds the Float's
// exact value in integer arithmetic (integer_rounding.h); the interpreter's
// method divided by a Float power of ten and read 1e18.round(-18) as 0. A
// positive count answers a Float: floor, ceil and truncate are the
// interpreter's, round is Ruby's (a Float rounds as the decimal it reads
// as: 1.005.round(2) is 1.01). round takes Ruby's half: (:up, :even,
// :down) for every count, and refuses any other mode.
//
// div and divmod follow Ruby: the floored quotient, ZeroDivisionError for a
// zero divisor, FloatDomainError for a quotient that is NaN or infinite (the
// interpreter answered -2**63, or [NaN, NaN]); Integer#divmod with a Float
// divisor is Float#divmod's.

#include <mruby.h>

// Replaces the methods on Float, Integer#divmod and Kernel#Integer. May raise: run it
// protected. Calling it again on the same interpreter changes nothing.
void float_integer_init(mrb_state *mrb);
