#include "ruby/float_integer.h"

#include <math.h>

#include <mruby/class.h>
#include <mruby/proc.h>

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
mrb_func_t original_round;
mrb_func_t original_div;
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

// A rounding method with an optional count of digits: without one (or with
// 0) the Integer here; a positive count answers a Float, and a negative one an
// Integer whose range is checked before the interpreter's method computes
// it. Counts so negative that the power of ten is infinite are left to the
// interpreter as they were.
mrb_value rounding(mrb_state *mrb, mrb_value self, double (*round_to)(double), mrb_func_t original)
{
    mrb_int digits = 0;
    mrb_get_args(mrb, "|i", &digits);
    double f = mrb_float(self);
    if (digits == 0)
        return to_integer(mrb, f, round_to);
    if (digits < 0 && isfinite(f)) {
        double unit = pow(10.0, -(double)digits);
        double r = round_to(f / unit) * unit;
        if (isfinite(unit) && isfinite(r) && !in_integer_range(r))
            raise_too_big(mrb, f);
    }
    return original(mrb, self);
}

mrb_value float_to_i(mrb_state *mrb, mrb_value self)
{
    mrb_get_args(mrb, "");
    return to_integer(mrb, mrb_float(self), trunc);
}

mrb_value float_truncate(mrb_state *mrb, mrb_value self)
{
    return rounding(mrb, self, trunc, original_truncate);
}

mrb_value float_floor(mrb_state *mrb, mrb_value self)
{
    return rounding(mrb, self, floor, original_floor);
}

mrb_value float_ceil(mrb_state *mrb, mrb_value self)
{
    return rounding(mrb, self, ceil, original_ceil);
}

mrb_value float_round(mrb_state *mrb, mrb_value self)
{
    return rounding(mrb, self, round, original_round);
}

// Float#div answers the floored quotient as an Integer.
mrb_value float_div(mrb_state *mrb, mrb_value self)
{
    mrb_value other;
    mrb_get_args(mrb, "o", &other);
    double divisor = 0;
    bool numeric = true;
    if (mrb_float_p(other))
        divisor = mrb_float(other);
    else if (mrb_integer_p(other))
        divisor = (double)mrb_integer(other);
    else
        numeric = false;
    if (numeric) {
        double q = floor(mrb_float(self) / divisor);
        if (isfinite(q) && !in_integer_range(q))
            raise_too_big(mrb, q);
    }
    return original_div(mrb, self);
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

// The interpreter's C function behind a method, or null.
mrb_func_t c_function_of(mrb_state *mrb, struct RClass *cls, const char *name)
{
    struct RClass *owner = cls;
    return ruby_method_cfunc(mrb_method_search_vm(mrb, &owner, mrb_intern_cstr(mrb, name)));
}

// Keeps the interpreter's function for name, unless it already is ours (a
// second call on the same interpreter); false when there is none to keep.
bool keep_original(mrb_state *mrb, struct RClass *cls, const char *name, mrb_func_t ours, mrb_func_t *kept)
{
    mrb_func_t found = c_function_of(mrb, cls, name);
    if (found && found != ours)
        *kept = found;
    return *kept != nullptr;
}

} // namespace

void float_integer_init(mrb_state *mrb)
{
    int arena = mrb_gc_arena_save(mrb);
    struct RClass *flo = mrb->float_class;
    mrb_define_method(mrb, flo, "to_i", float_to_i, MRB_ARGS_NONE());
    // Each form the interpreter handles itself stays its own when it has
    // no C function to hand over to.
    if (keep_original(mrb, flo, "truncate", float_truncate, &original_truncate))
        mrb_define_method(mrb, flo, "truncate", float_truncate, MRB_ARGS_OPT(1));
    if (keep_original(mrb, flo, "floor", float_floor, &original_floor))
        mrb_define_method(mrb, flo, "floor", float_floor, MRB_ARGS_OPT(1));
    if (keep_original(mrb, flo, "ceil", float_ceil, &original_ceil))
        mrb_define_method(mrb, flo, "ceil", float_ceil, MRB_ARGS_OPT(1));
    if (keep_original(mrb, flo, "round", float_round, &original_round))
        mrb_define_method(mrb, flo, "round", float_round, MRB_ARGS_OPT(1));
    if (keep_original(mrb, flo, "div", float_div, &original_div))
        mrb_define_method(mrb, flo, "div", float_div, MRB_ARGS_REQ(1));
    if (keep_original(mrb, mrb->kernel_module, "Integer", kernel_integer, &original_integer))
        mrb_define_module_function(mrb, mrb->kernel_module, "Integer", kernel_integer, MRB_ARGS_ARG(1, 1));
    mrb_gc_arena_restore(mrb, arena);
}
