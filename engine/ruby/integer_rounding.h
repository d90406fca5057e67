#pragma once
// Integer#round, #floor, #ceil and #truncate with a count of digits, as Ruby
// has them: a negative count rounds to a multiple of a power of ten
// (12345.round(-2) is 12300, 25.round(-1) is 30, -12345.floor(-2) is
// -12400), in integer arithmetic; a count of 0 or more answers the Integer
// itself. round takes Ruby's half: (:up, the default, :even or :down; nil is
// the default) for the halves. The interpreter's Integer has no such counts.
//
// One rule for every count, however large: the exact answer when 64 bits
// hold it, else RangeError "integer overflow", as the interpreter's
// arithmetic raises. So a count beyond any Integer's length answers 0
// (12345.round(-30), 12345.floor(-30), -12345.ceil(-30), and the same at
// -2**62 or at the smallest Integer), except where the exact answer is the
// power of ten itself (12345.ceil(-30), -12345.floor(-30)), which no
// Integer holds.
//
// The same arithmetic rounds a Float to a negative count of digits
// (float_integer.cpp): the Float's exact value, not a Float quotient.

#include <mruby.h>

#include <stdint.h>

enum integer_rounding_mode {
    INTEGER_ROUND_HALF_UP,    // halves away from zero
    INTEGER_ROUND_HALF_EVEN,  // halves to the even multiple
    INTEGER_ROUND_HALF_DOWN,  // halves towards zero
    INTEGER_ROUND_FLOOR,
    INTEGER_ROUND_CEIL,
    INTEGER_ROUND_TRUNCATE,
};

// value rounded to a multiple of 10**places (places > 0) by mode. |value|
// must be below 2**126. False when the result does not fit in 64 bits.
bool integer_round_places(__int128 value, int64_t places, integer_rounding_mode mode, int64_t *out);

// The mode a round call's half: value names, as Ruby reads it: :up, :even,
// :down or the same as a String, in any case; nil (and undef, for no
// keyword) is :up. Anything else raises ArgumentError "invalid rounding
// mode: <value>".
integer_rounding_mode integer_rounding_half(mrb_state *mrb, mrb_value half);

// Reads the arguments of a round method: an optional count of digits (0
// when not given) and the keyword half: (undef when not given).
void integer_rounding_round_args(mrb_state *mrb, mrb_int *digits, mrb_value *half);

// Defines the four methods on Integer. May raise: run it protected, before
// the framework loads. Calling it again changes nothing.
void integer_rounding_init(mrb_state *mrb);
