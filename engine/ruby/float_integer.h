#pragma once
// Float to Integer conversions that never answer a wrong Integer. The
// interpreter's own Float#to_i, #truncate, #floor, #ceil and #div cast a
// Float of 2**63 or more (or below -2**63) to -2**63, #round answers the
// Float itself, and Integer() casts values below -2**63 the same way. These
// replacements raise RangeError "number (<value>) too big for integer"
// instead; NaN and the infinities keep raising FloatDomainError, and every
// value in range keeps its result.
//
// With digits (floor(2), round(-1) ...) the interpreter's own method does the
// work; a negative count, whose result is an Integer, is checked first.

#include <mruby.h>

// Replaces the methods on Float and Kernel#Integer. May raise: run it
// protected. Calling it again on the same interpreter changes nothing.
void float_integer_init(mrb_state *mrb);
