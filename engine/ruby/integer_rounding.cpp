#include "ruby/integer_rounding.h"

#include <mruby/class.h>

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
        switch (mode) {
        case INTEGER_ROUND_FLOOR:
            if (rest < 0) q -= 1;
            break;
        case INTEGER_ROUND_CEIL:
            if (rest > 0) q += 1;
            break;
        case INTEGER_ROUND_HALF_UP: {
            __int128 size = rest < 0 ? -rest : rest;
            if (size >= unit - size) q += value < 0 ? -1 : 1;
            break;
        }
        case INTEGER_ROUND_TRUNCATE:
            break;
        }
        // |value| < 2**126: q * unit stays below 2 * 10**38 only when it
        // must, so it cannot pass the 128-bit limit.
        r = q * unit;
    }
    if (r < INT64_MIN || r > INT64_MAX)
        return false;
    *out = (int64_t)r;
    return true;
}

namespace {

mrb_value round_to_digits(mrb_state *mrb, mrb_value self, integer_rounding_mode mode)
{
    mrb_int digits = 0;
    mrb_get_args(mrb, "|i", &digits);
    if (digits >= 0)
        return self;
    const int64_t places = digits == INT64_MIN ? INT64_MAX : -digits;
    int64_t r;
    if (!integer_round_places(mrb_integer(self), places, mode, &r))
        mrb_raise(mrb, E_RANGE_ERROR, "integer overflow");
    return mrb_int_value(mrb, r);
}

mrb_value integer_round(mrb_state *mrb, mrb_value self)
{
    return round_to_digits(mrb, self, INTEGER_ROUND_HALF_UP);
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
    mrb_define_method(mrb, integer, "round", integer_round, MRB_ARGS_OPT(1));
    mrb_define_method(mrb, integer, "floor", integer_floor, MRB_ARGS_OPT(1));
    mrb_define_method(mrb, integer, "ceil", integer_ceil, MRB_ARGS_OPT(1));
    mrb_define_method(mrb, integer, "truncate", integer_truncate, MRB_ARGS_OPT(1));
}
