#pragma once
// Integer#round, #floor, #ceil and #truncate with a count of digits, as Ruby
// has them: a negative count rounds to a multiple of a power of ten
// (12345.round(-2) is 12300, 25.round(-1) is 30, -12345.floor(-2) is
// -12400), in integer arithmetic; a count of 0 or more answers the Integer
// itself. The interpreter's Integer has no such counts. A result beyond 64
// bits raises RangeError "integer overflow", as the interpreter's
// arithmetic does.
//
// The same arithmetic rounds a Float to a negative count of digits
// (float_integer.cpp): the Float's exact value, not a Float quotient.

#include <mruby.h>

#include <stdint.h>

enum integer_rounding_mode { INTEGER_ROUND_HALF_UP, INTEGER_ROUND_FLOOR, INTEGER_ROUND_CEIL, INTEGER_ROUND_TRUNCATE };

// value rounded to a multiple of 10**places (places > 0) by mode; halves
// round away from zero. |value| must be below 2**126. False when the result
// does not fit in 64 bits.
bool integer_round_places(__int128 value, int64_t places, integer_rounding_mode mode, int64_t *out);

// Defines the four methods on Integer. May raise: run it protected, before
// the framework loads. Calling it again changes nothing.
void integer_rounding_init(mrb_state *mrb);
