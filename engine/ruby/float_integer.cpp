#include "ruby/float_integer.h"

#include <math.h>

#include <cmath>

#include <mruby/array.h>
#include <mruby/class.h>
#include <mruby/proc.h>

#include "ruby/integer_rounding.h"
#include "ruby/ruby_call.h"

namespace {

// Integers are 64-bit: [-2**63, 2**63) holds every Float that converts.
// -2**63 itself is a Float and an Integer, so it converts exactly.
constexpr double INTEGER_LIMIT = 9223372036854775808.0;

// The interpreter's own methods, kept for the forms that only they handle
// (a count of digits, a divisor, a base). Library functions: the same for
// every interpreter the process opens.
mrb_func_t original_truncate;
mrb_func_t original_floor;
mrb_func_t original_ceil;
mrb_func_t original_div;
mrb_func_t original_float_divmod;
mrb_func_t original_integer_divmod;
mrb_func_t original_integer;

bool in_integer_range(double r)
{
    return r >= -INTEGER_LIMIT && r < INTEGER_LIMIT;
}

void raise_too_big(mrb_state *mrb, double value)
{
    mrb_raisef(mrb, E_RANGE_ERROR, "number (%v) too big for integer", mrb_float_value(mrb, value));
}

void raise_not_finite(mrb_state *mrb, double value)
{
    if (isnan(value))
        mrb_raise(mrb, E_FLOATDOMAIN_ERROR, "NaN");
    if (isinf(value))
        mrb_raise(mrb, E_FLOATDOMAIN_ERROR, value < 0 ? "-Infinity" : "Infinity");
}

// f rounded by round_to (trunc, floor, ceil or round: half away from zero,
// as the interpreter rounds), as an Integer.
mrb_value to_integer(mrb_state *mrb, double f, double (*round_to)(double))
{
    raise_not_finite(mrb, f);
    double r = round_to(f);
    if (!in_integer_range(r))
        raise_too_big(mrb, f);
    return mrb_int_value(mrb, (mrb_int)r);
}

// f rounded to a multiple of 10**places (places > 0) by mode, from its
// exact value: 1e18.round(-18) is 10**18, 9.2e18.round(-18) 9 * 10**18.
// Values below 2**126 go through 128-bit integers; a larger one answers 0
// when the unit is that much larger still, and is too big otherwise.
mrb_value to_integer_places(mrb_state *mrb, double f, int64_t places, integer_rounding_mode mode)
{
    raise_not_finite(mrb, f);
    int64_t r = 0;
    if (fabs(f) < 0x1p126) {
        // The rounding points are whole numbers: rounding f first the same
        // way (truncating it, for halves) keeps every answer. A value with
        // a fraction is never on a half, so it rounds as halves away from
        // zero would round it.
        double whole = mode == INTEGER_ROUND_FLOOR ? floor(f) : mode == INTEGER_ROUND_CEIL ? ceil(f) : trunc(f);
        if (whole != f && (mode == INTEGER_ROUND_HALF_EVEN || mode == INTEGER_ROUND_HALF_DOWN))
            mode = INTEGER_ROUND_HALF_UP;
        if (!integer_round_places((__int128)whole, places, mode, &r))
            raise_too_big(mrb, f);
        return mrb_int_value(mrb, r);
    }
    // 10**places as a Float, infinite past 10**308. No such unit's half is
    // a Float this large, so the halves' modes answer alike.
    double unit = places > 400 ? INFINITY : pow(10.0, (double)places);
    double size = fabs(f);
    bool zero = mode == INTEGER_ROUND_FLOOR ? f > 0 && size < unit
              : mode == INTEGER_ROUND_CEIL  ? f < 0 && size < unit
              : mode == INTEGER_ROUND_TRUNCATE ? size < unit
                                                : size < unit / 2;
    if (!zero)
        raise_too_big(mrb, f);
    return mrb_int_value(mrb, 0);
}

// x * s (s a power of ten, 1 or more) rounded to a whole number as Ruby
// rounds it: a product that came out just below a half (1.005 * 100 is
// 100.49999999999999) still rounds away from zero when x is at least the
// half's quotient, so a Float rounds as the decimal it reads as. On a half
// (x exactly the half's quotient), :even and :down step back towards zero
// when that is their way.
template <typename T> T round_scaled(T x, T s, integer_rounding_mode mode)
{
    T f = std::round(x * s);
    bool half;
    if (s == 1) {
        half = std::fabs(x - std::trunc(x)) == (T)0.5;
    } else {
        if (x > 0 && (f + (T)0.5) / s <= x)
            f += 1;
        else if (x < 0 && (f - (T)0.5) / s >= x)
            f -= 1;
        // Where f is too large to hold a half this may find one that is not:
        // one step in f is then less than x's own last digit, and the
        // quotient reads back as x either way.
        half = (x > 0 ? f - (T)0.5 : f + (T)0.5) / s == x;
    }
    if (mode == INTEGER_ROUND_HALF_UP || !half)
        return f;
    if (mode == INTEGER_ROUND_HALF_DOWN || std::fmod(f, (T)2) != 0)
        return x > 0 ? f - 1 : f + 1;
    return f;
}

// Float#round to a positive count of digits, as a Float. Counts that keep
// every digit answer the Float itself; counts so large that a positive
// value vanishes answer 0.0 (a negative one ends as -0.0). Up to 14 digits
// the product is a Float, as Ruby computes it; beyond, where Ruby turns to
// exact fractions (and 10**309 is no Float), a wider one.
mrb_value round_to_fraction(mrb_state *mrb, mrb_value self, mrb_int digits, integer_rounding_mode mode)
{
    const double number = mrb_float(self);
    if (!isfinite(number) || number == 0)
        return self;
    int binexp = 0;
    frexp(number, &binexp);
    // 2**(binexp - 1) <= |number| < 2**binexp, so it has between binexp / 4
    // and binexp / 3 decimal places before the point: past 17 significant
    // digits there is nothing left to round.
    if (digits >= 17 - (binexp > 0 ? binexp / 4 : binexp / 3 - 1))
        return self;
    if (number > 0 && digits < -(binexp > 0 ? binexp / 3 + 1 : binexp / 4))
        return mrb_float_value(mrb, 0.0);
    if (digits <= 14) {
        const double s = pow(10.0, (double)digits);
        return mrb_float_value(mrb, round_scaled(number, s, mode) / s);
    }
    const long double s = powl(10.0L, (long double)digits);
    return mrb_float_value(mrb, (double)(round_scaled((long double)number, s, mode) / s));
}

// A rounding method with an optional count of digits: without one (or with
// 0) the Integer here, with a negative one the Integer from f's exact
// value; a positive count answers a Float, which the interpreter's method
// computes.
mrb_value rounding(mrb_state *mrb, mrb_value self, double (*round_to)(double), integer_rounding_mode mode,
                   mrb_func_t original)
{
    mrb_int digits = 0;
    mrb_get_args(mrb, "|i", &digits);
    double f = mrb_float(self);
    if (digits == 0)
        return to_integer(mrb, f, round_to);
    if (digits < 0)
        return to_integer_places(mrb, f, digits == INT64_MIN ? INT64_MAX : -digits, mode);
    return original(mrb, self);
}

mrb_value float_to_i(mrb_state *mrb, mrb_value self)
{
    mrb_get_args(mrb, "");
    return to_integer(mrb, mrb_float(self), trunc);
}

mrb_value float_truncate(mrb_state *mrb, mrb_value self)
{
    return rounding(mrb, self, trunc, INTEGER_ROUND_TRUNCATE, original_truncate);
}

mrb_value float_floor(mrb_state *mrb, mrb_value self)
{
    return rounding(mrb, self, floor, INTEGER_ROUND_FLOOR, original_floor);
}

mrb_value float_ceil(mrb_state *mrb, mrb_value self)
{
    return rounding(mrb, self, ceil, INTEGER_ROUND_CEIL, original_ceil);
}

// Float#round(digits = 0, half: :up): the halves' mode is checked whatever
// the count, as Ruby does.
mrb_value float_round(mrb_state *mrb, mrb_value self)
{
    mrb_int digits = 0;
    mrb_value half;
    integer_rounding_round_args(mrb, &digits, &half);
    const integer_rounding_mode mode = integer_rounding_half(mrb, half);
    const double f = mrb_float(self);
    if (digits == 0)
        return to_integer(mrb, round_scaled(f, 1.0, mode), trunc);
    if (digits < 0)
        return to_integer_places(mrb, f, digits == INT64_MIN ? INT64_MAX : -digits, mode);
    return round_to_fraction(mrb, self, digits, mode);
}

// Float#div: (self / other).floor, as Ruby's Numeric#div has it: a zero
// divisor raises ZeroDivisionError, and a quotient that is NaN or infinite
// FloatDomainError (the interpreter answered -2**63).
mrb_value float_div(mrb_state *mrb, mrb_value self)
{
    mrb_value other;
    mrb_get_args(mrb, "o", &other);
    mrb_float divisor;
    // Not a number: the interpreter's own method raises its TypeError.
    if (!ruby_number_as_float(other, &divisor))
        return original_div(mrb, self);
    if (divisor == 0)
        mrb_raise(mrb, E_ZERODIV_ERROR, "divided by 0");
    return to_integer(mrb, mrb_float(self) / divisor, floor);
}

// x.divmod(y) of two Floats as Ruby computes it: the floored quotient as an
// Integer and the remainder, which takes the divisor's sign. A quotient that
// is NaN or infinite raises FloatDomainError (the interpreter answered
// [NaN, NaN], or -2**63).
mrb_value divmod_of(mrb_state *mrb, double x, double y)
{
    if (y == 0)
        mrb_raise(mrb, E_ZERODIV_ERROR, "divided by 0");
    if (isnan(x) || isnan(y) || (isinf(x) && isinf(y)))
        raise_not_finite(mrb, NAN);
    raise_not_finite(mrb, x);
    double mod = x == 0 || isinf(y) ? x : fmod(x, y);
    double div = round((x - mod) / y);
    if (y * mod < 0) {
        mod += y;
        div -= 1;
    }
    mrb_value pair[2] = {to_integer(mrb, div, trunc), mrb_float_value(mrb, mod)};
    return mrb_ary_new_from_values(mrb, 2, pair);
}

mrb_value float_divmod(mrb_state *mrb, mrb_value self)
{
    mrb_value other;
    mrb_get_args(mrb, "o", &other);
    mrb_float divisor;
    if (!ruby_number_as_float(other, &divisor))
        return original_float_divmod(mrb, self);
    return divmod_of(mrb, mrb_float(self), divisor);
}

// Integer#divmod: a Float divisor as Float#divmod; Integers stay exact.
mrb_value integer_divmod(mrb_state *mrb, mrb_value self)
{
    mrb_value other;
    mrb_get_args(mrb, "o", &other);
    if (!mrb_float_p(other))
        return original_integer_divmod(mrb, self);
    return divmod_of(mrb, (double)mrb_integer(self), mrb_float(other));
}

// Integer(value) and Integer(text, base): only a Float alone is checked here.
mrb_value kernel_integer(mrb_state *mrb, mrb_value self)
{
    if (mrb_get_argc(mrb) == 1) {
        mrb_value value = mrb_get_argv(mrb)[0];
        if (mrb_float_p(value)) {
            double f = mrb_float(value);
            raise_not_finite(mrb, f);
            if (!in_integer_range(trunc(f)))
                raise_too_big(mrb, f);
        }
    }
    return original_integer(mrb, self);
}

} // namespace

void float_integer_init(mrb_state *mrb)
{
    int arena = mrb_gc_arena_save(mrb);
    struct RClass *flo = mrb->float_class;
    mrb_define_method(mrb, flo, "to_i", float_to_i, MRB_ARGS_NONE());
    // Each form the interpreter handles itself stays its own when it has
    // no C function to hand over to.
    if (ruby_keep_cfunc(mrb, flo, "truncate", float_truncate, &original_truncate))
        mrb_define_method(mrb, flo, "truncate", float_truncate, MRB_ARGS_OPT(1));
    if (ruby_keep_cfunc(mrb, flo, "floor", float_floor, &original_floor))
        mrb_define_method(mrb, flo, "floor", float_floor, MRB_ARGS_OPT(1));
    if (ruby_keep_cfunc(mrb, flo, "ceil", float_ceil, &original_ceil))
        mrb_define_method(mrb, flo, "ceil", float_ceil, MRB_ARGS_OPT(1));
    mrb_define_method(mrb, flo, "round", float_round, MRB_ARGS_OPT(1) | MRB_ARGS_KEY(1, 0));
    if (ruby_keep_cfunc(mrb, flo, "div", float_div, &original_div))
        mrb_define_method(mrb, flo, "div", float_div, MRB_ARGS_REQ(1));
    if (ruby_keep_cfunc(mrb, flo, "divmod", float_divmod, &original_float_divmod))
        mrb_define_method(mrb, flo, "divmod", float_divmod, MRB_ARGS_REQ(1));
    if (ruby_keep_cfunc(mrb, mrb->integer_class, "divmod", integer_divmod, &original_integer_divmod))
        mrb_define_method(mrb, mrb->integer_class, "divmod", integer_divmod, MRB_ARGS_REQ(1));
    if (ruby_keep_cfunc(mrb, mrb->kernel_module, "Integer", kernel_integer, &original_integer))
        mrb_define_module_function(mrb, mrb->kernel_module, "Integer", kernel_integer, MRB_ARGS_ARG(1, 1));
    mrb_gc_arena_restore(mrb, arena);
}
