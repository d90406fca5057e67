/*
 * Rounds an Integer at a negative count of digits using 128-bit arithmetic, and defines
 * Integer#round, #floor, #ceil and #truncate on top of that. integer_round_places does the
 * arithmetic and reports whether the result fits in 64 bits. integer_rounding_half turns the half:
 * keyword into a mode, and integer_rounding_round_args reads the count and that keyword. The
 * methods answer self for a count of zero or more and raise RangeError when the rounded value does
 * not fit.
 */
#include "ruby/integer_rounding.h"

#include <strings.h>

#include <mruby/class.h>
#include <mruby/string.h>

#include "ruby/ruby_call.h"

// Rounds value to a multiple of 10**places. With 1250 and places 2, unit is 100, q is 12 and rest
// is 50: half up gives 1300, half even and half down give 1200, and floor of -1250 gives -1300.
bool integer_round_places(__int128 value, int64_t places, integer_rounding_mode mode, int64_t *out)
{
    __int128 r = 0;
    if (places > 38) {
        // Beyond 10**38, the largest power of ten 128 bits hold, the unit is
        // more than twice any value here: the answer is 0, or the unit
        // itself, which no Integer holds.
        if ((mode == INTEGER_ROUND_FLOOR && value < 0) || (mode == INTEGER_ROUND_CEIL && value > 0))
            return false;
    } else {
        __int128 unit = 1;
        for (int64_t i = 0; i < places; i++)
            unit *= 10;
        __int128 q = value / unit;
        __int128 rest = value % unit;  // takes the sign of value
        const __int128 away = value < 0 ? -1 : 1;
        // The comparisons below test 2*size against unit without computing 2*size.
        const __int128 size = rest < 0 ? -rest : rest;
        switch (mode) {
        case INTEGER_ROUND_FLOOR:
            if (rest < 0) q -= 1;
            break;
        case INTEGER_ROUND_CEIL:
            if (rest > 0) q += 1;
            break;
        case INTEGER_ROUND_HALF_UP:
            if (size >= unit - size) q += away;
            break;
        case INTEGER_ROUND_HALF_DOWN:
            if (size > unit - size) q += away;
            break;
        case INTEGER_ROUND_HALF_EVEN:
            // On a half, q is odd exactly when the multiple away from zero
            // is the even one.
            if (size > unit - size || (size == unit - size && q % 2 != 0)) q += away;
            break;
        case INTEGER_ROUND_TRUNCATE:
            break;
        }
        // |value| < 2**126: q * unit stays below 2 * 10**38 only when it
        // must, so it cannot pass the 128-bit limit.
        r = q * unit;
    }
    // Rounding up near the top overflows: INT64_MAX at one place, half up, becomes ...810, which
    // is above INT64_MAX, so the answer is false.
    if (r < INT64_MIN || r > INT64_MAX)
        return false;
    *out = (int64_t)r;
    return true;
}

// A missing or nil half: means :up. Otherwise a Symbol or String is matched without regard to
// case, so "EVEN" works. Anything else raises ArgumentError.
integer_rounding_mode integer_rounding_half(mrb_state *mrb, mrb_value half)
{
    if (mrb_undef_p(half) || mrb_nil_p(half))
        return INTEGER_ROUND_HALF_UP;
    const char *name = nullptr;
    mrb_int len = 0;
    if (mrb_symbol_p(half)) {
        name = mrb_sym_name_len(mrb, mrb_symbol(half), &len);
    } else if (mrb_string_p(half)) {
        name = RSTRING_PTR(half);
        len = RSTRING_LEN(half);
    }
    if (name && len == 2 && strncasecmp(name, "up", 2) == 0)
        return INTEGER_ROUND_HALF_UP;
    if (name && len == 4 && strncasecmp(name, "even", 4) == 0)
        return INTEGER_ROUND_HALF_EVEN;
    if (name && len == 4 && strncasecmp(name, "down", 4) == 0)
        return INTEGER_ROUND_HALF_DOWN;
    mrb_raisef(mrb, E_ARGUMENT_ERROR, "invalid rounding mode: %v", half);
    return INTEGER_ROUND_HALF_UP;  // not reached
}

void integer_rounding_round_args(mrb_state *mrb, mrb_int *digits, mrb_value *half)
{
    // An absent keyword leaves *half undef, which integer_rounding_half reads as :up.
    const mrb_sym names[1] = {ruby_sym(mrb, "half")};
    const mrb_kwargs keywords = {1, 0, names, half, nullptr};
    // The count is an optional Integer; *digits keeps its value when no count is given.
    mrb_get_args(mrb, "|i:", digits, &keywords);
}

namespace {

mrb_value to_places(mrb_state *mrb, mrb_value self, mrb_int digits, integer_rounding_mode mode)
{
    // A count of zero or more leaves an Integer unchanged: 15.floor(1) is 15.
    if (digits >= 0)
        return self;
    // -INT64_MIN does not exist, so the largest count is used instead; it takes the branch above
    // 38 places.
    const int64_t places = digits == INT64_MIN ? INT64_MAX : -digits;
    int64_t r;
    if (!integer_round_places(mrb_integer(self), places, mode, &r))
        mrb_raise(mrb, E_RANGE_ERROR, "integer overflow");
    return mrb_int_value(mrb, r);
}

mrb_value round_to_digits(mrb_state *mrb, mrb_value self, integer_rounding_mode mode)
{
    mrb_int digits = 0;
    mrb_get_args(mrb, "|i", &digits);
    return to_places(mrb, self, digits, mode);
}

// As Ruby's: without a count the Integer itself, and half: is not read.
mrb_value integer_round(mrb_state *mrb, mrb_value self)
{
    if (mrb_get_argc(mrb) == 0)
        return self;
    mrb_int digits = 0;
    mrb_value half;
    integer_rounding_round_args(mrb, &digits, &half);
    // The mode is resolved only after the arguments have been read, so an invalid half: raises
    // even when the count would leave self unchanged.
    return to_places(mrb, self, digits, integer_rounding_half(mrb, half));
}

mrb_value integer_floor(mrb_state *mrb, mrb_value self)
{
    return round_to_digits(mrb, self, INTEGER_ROUND_FLOOR);
}

mrb_value integer_ceil(mrb_state *mrb, mrb_value self)
{
    return round_to_digits(mrb, self, INTEGER_ROUND_CEIL);
}

mrb_value integer_truncate(mrb_state *mrb, mrb_value self)
{
    return round_to_digits(mrb, self, INTEGER_ROUND_TRUNCATE);
}

} // namespace

void integer_rounding_init(mrb_state *mrb)
{
    struct RClass *integer = mrb->integer_class;
    mrb_define_method(mrb, integer, "round", integer_round, MRB_ARGS_OPT(1) | MRB_ARGS_KEY(1, 0));
    mrb_define_method(mrb, integer, "floor", integer_floor, MRB_ARGS_OPT(1));
    mrb_define_method(mrb, integer, "ceil", integer_ceil, MRB_ARGS_OPT(1));
    mrb_define_method(mrb, integer, "truncate", integer_truncate, MRB_ARGS_OPT(1));
}
