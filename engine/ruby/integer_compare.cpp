#include "ruby/integer_compare.h"

#include <math.h>

#include <mruby/array.h>
#include <mruby/class.h>
#include <mruby/hash.h>

#include "ruby/ruby_call.h"

namespace {

// The interpreter's own methods, for arguments that are not Integers.
// Library functions: the same for every interpreter the process opens.
mrb_func_t original_cmp;
mrb_func_t original_lt;
mrb_func_t original_le;
mrb_func_t original_gt;
mrb_func_t original_ge;
mrb_func_t original_float_cmp;

// Sets *equal as == answers for two numbers; false when either is not one.
// Two Integers compare exactly; an Integer and a Float as Floats, as the
// interpreter's do.
bool numbers_equal(mrb_value a, mrb_value b, bool *equal)
{
    if (mrb_integer_p(a) && mrb_integer_p(b)) {
        *equal = mrb_integer(a) == mrb_integer(b);
        return true;
    }
    mrb_float x, y;
    if (!ruby_number_as_float(a, &x) || !ruby_number_as_float(b, &y))
        return false;
    *equal = x == y;
    return true;
}

// Ruby's equality of an element and the value looked for: the same object,
// or the element's == says so (an Integer or Float asks the value, below).
// This interpreter's Floats are immediates, so two NaNs of the same bits
// are the same object, as Float::NAN is one object in Ruby.
bool values_equal(mrb_state *mrb, mrb_value element, mrb_value value)
{
    if (mrb_integer_p(element) && mrb_integer_p(value))
        return mrb_integer(element) == mrb_integer(value);
    return mrb_equal(mrb, element, value);
}

// Integer#== and Float#==: numbers by value (an Integer and a Float as
// Floats, as the interpreter compares them); anything else is asked in
// turn, value == self, as Ruby's numbers do, so an object that says it
// equals 1 is equal to 1 from both sides. The interpreter's answered false.
mrb_value number_equal(mrb_state *mrb, mrb_value self)
{
    mrb_value other = mrb_get_arg1(mrb);
    bool equal;
    if (numbers_equal(self, other, &equal))
        return mrb_bool_value(equal);
    if (mrb_obj_eq(mrb, self, other))
        return mrb_true_value();
    return mrb_bool_value(mrb_test(mrb_funcall_argv(mrb, other, ruby_sym(mrb, "=="), 1, &self)));
}

// -1, 0 or 1 for two Floats; nil when either is NaN, which is neither
// below, above nor equal to anything (the interpreter answered 0, so sort
// left an Array holding one as it was).
mrb_value floats_compared(double a, double b)
{
    if (isnan(a) || isnan(b))
        return mrb_nil_value();
    return mrb_fixnum_value(a < b ? -1 : a > b ? 1 : 0);
}

mrb_value integer_cmp(mrb_state *mrb, mrb_value self)
{
    mrb_value other = mrb_get_arg1(mrb);
    if (mrb_float_p(other))
        return floats_compared((mrb_float)mrb_integer(self), mrb_float(other));
    if (!mrb_integer_p(other))
        return original_cmp(mrb, self);
    mrb_int a = mrb_integer(self), b = mrb_integer(other);
    return mrb_fixnum_value(a < b ? -1 : a > b ? 1 : 0);
}

mrb_value float_cmp(mrb_state *mrb, mrb_value self)
{
    mrb_value other = mrb_get_arg1(mrb);
    mrb_float b;
    if (!ruby_number_as_float(other, &b))
        return original_float_cmp(mrb, self);
    return floats_compared(mrb_float(self), b);
}

enum relation { LESS, LESS_OR_EQUAL, GREATER, GREATER_OR_EQUAL };

mrb_value compare(mrb_state *mrb, mrb_value self, relation r, mrb_func_t original)
{
    mrb_value other = mrb_get_arg1(mrb);
    if (!mrb_integer_p(other))
        return original(mrb, self);
    mrb_int a = mrb_integer(self), b = mrb_integer(other);
    switch (r) {
    case LESS:
        return mrb_bool_value(a < b);
    case LESS_OR_EQUAL:
        return mrb_bool_value(a <= b);
    case GREATER:
        return mrb_bool_value(a > b);
    case GREATER_OR_EQUAL:
        break;
    }
    return mrb_bool_value(a >= b);
}

mrb_value integer_lt(mrb_state *mrb, mrb_value self)
{
    return compare(mrb, self, LESS, original_lt);
}

mrb_value integer_le(mrb_state *mrb, mrb_value self)
{
    return compare(mrb, self, LESS_OR_EQUAL, original_le);
}

mrb_value integer_gt(mrb_state *mrb, mrb_value self)
{
    return compare(mrb, self, GREATER, original_gt);
}

mrb_value integer_ge(mrb_state *mrb, mrb_value self)
{
    return compare(mrb, self, GREATER_OR_EQUAL, original_ge);
}

mrb_value integer_abs(mrb_state *mrb, mrb_value self)
{
    mrb_get_args(mrb, "");
    mrb_int v = mrb_integer(self);
    if (v >= 0)
        return self;
    if (v == MRB_INT_MIN)
        mrb_raise(mrb, E_RANGE_ERROR, "integer overflow");
    return mrb_int_value(mrb, -v);
}

mrb_value integer_negative_p(mrb_state *mrb, mrb_value self)
{
    mrb_get_args(mrb, "");
    return mrb_bool_value(mrb_integer(self) < 0);
}

mrb_value integer_positive_p(mrb_state *mrb, mrb_value self)
{
    mrb_get_args(mrb, "");
    return mrb_bool_value(mrb_integer(self) > 0);
}

// !(self == other), as Ruby has it: == is asked, with no shortcut for the
// same object (Float::NAN != Float::NAN is true).
mrb_value basic_not_equal(mrb_state *mrb, mrb_value self)
{
    mrb_value other = mrb_get_arg1(mrb);
    bool equal;
    if (numbers_equal(self, other, &equal))
        return mrb_bool_value(!equal);
    return mrb_bool_value(!mrb_test(mrb_funcall_argv(mrb, self, ruby_sym(mrb, "=="), 1, &other)));
}

// Array#==: the same length and each pair equal as values_equal says,
// self's element asked first. The lengths are read again after each
// comparison: a game's == may change either Array.
mrb_value array_equal(mrb_state *mrb, mrb_value self)
{
    mrb_value other = mrb_get_arg1(mrb);
    if (mrb_obj_eq(mrb, self, other))
        return mrb_true_value();
    if (!mrb_array_p(other))
        return mrb_false_value();
    int arena = mrb_gc_arena_save(mrb);
    for (mrb_int i = 0;; i++) {
        if (RARRAY_LEN(self) != RARRAY_LEN(other))
            return mrb_false_value();
        if (i >= RARRAY_LEN(self))
            return mrb_true_value();
        bool equal = values_equal(mrb, RARRAY_PTR(self)[i], RARRAY_PTR(other)[i]);
        mrb_gc_arena_restore(mrb, arena);
        if (!equal)
            return mrb_false_value();
    }
}

// The elements are read again after each comparison: a game's == may change
// the Array.
mrb_value array_include(mrb_state *mrb, mrb_value self)
{
    mrb_value value = mrb_get_arg1(mrb);
    int arena = mrb_gc_arena_save(mrb);
    for (mrb_int i = 0; i < RARRAY_LEN(self); i++) {
        bool equal = values_equal(mrb, RARRAY_PTR(self)[i], value);
        mrb_gc_arena_restore(mrb, arena);
        if (equal)
            return mrb_true_value();
    }
    return mrb_false_value();
}

// count, count(value) or count { |element| ... }.
mrb_value array_count(mrb_state *mrb, mrb_value self)
{
    mrb_value value = mrb_nil_value(), block = mrb_nil_value();
    const bool by_value = mrb_get_argc(mrb) > 0;
    mrb_get_args(mrb, "|o&", &value, &block);
    if (!by_value && mrb_nil_p(block))
        return mrb_int_value(mrb, RARRAY_LEN(self));
    mrb_int n = 0;
    int arena = mrb_gc_arena_save(mrb);
    for (mrb_int i = 0; i < RARRAY_LEN(self); i++) {
        mrb_value element = RARRAY_PTR(self)[i];
        if (by_value ? values_equal(mrb, element, value) : mrb_test(mrb_yield(mrb, block, element)))
            n++;
        mrb_gc_arena_restore(mrb, arena);
    }
    return mrb_int_value(mrb, n);
}

mrb_value hash_equal(mrb_state *mrb, mrb_value self)
{
    mrb_value other = mrb_get_arg1(mrb);
    if (mrb_obj_eq(mrb, self, other))
        return mrb_true_value();
    if (!mrb_hash_p(other) || mrb_hash_size(mrb, self) != mrb_hash_size(mrb, other))
        return mrb_false_value();
    mrb_value keys = mrb_hash_keys(mrb, self);
    int arena = mrb_gc_arena_save(mrb);
    for (mrb_int i = 0; i < RARRAY_LEN(keys); i++) {
        mrb_value key = RARRAY_PTR(keys)[i];
        mrb_value mine = mrb_hash_fetch(mrb, self, key, mrb_undef_value());
        mrb_value theirs = mrb_hash_fetch(mrb, other, key, mrb_undef_value());
        bool equal = !mrb_undef_p(mine) && !mrb_undef_p(theirs) && values_equal(mrb, mine, theirs);
        mrb_gc_arena_restore(mrb, arena);
        if (!equal)
            return mrb_false_value();
    }
    return mrb_true_value();
}

} // namespace

void integer_compare_init(mrb_state *mrb)
{
    int arena = mrb_gc_arena_save(mrb);
    struct RClass *integer = mrb->integer_class;
    const struct {
        const char *name;
        mrb_func_t ours;
        mrb_func_t *kept;
    } relations[] = {
        {"<=>", integer_cmp, &original_cmp}, {"<", integer_lt, &original_lt}, {"<=", integer_le, &original_le},
        {">", integer_gt, &original_gt},     {">=", integer_ge, &original_ge},
    };
    for (const auto &r : relations)
        if (ruby_keep_cfunc(mrb, integer, r.name, r.ours, r.kept))
            mrb_define_method(mrb, integer, r.name, r.ours, MRB_ARGS_REQ(1));
    if (ruby_keep_cfunc(mrb, mrb->float_class, "<=>", float_cmp, &original_float_cmp))
        mrb_define_method(mrb, mrb->float_class, "<=>", float_cmp, MRB_ARGS_REQ(1));
    mrb_define_method(mrb, integer, "==", number_equal, MRB_ARGS_REQ(1));
    mrb_define_method(mrb, mrb->float_class, "==", number_equal, MRB_ARGS_REQ(1));
    mrb_define_method(mrb, integer, "abs", integer_abs, MRB_ARGS_NONE());
    mrb_define_method(mrb, integer, "negative?", integer_negative_p, MRB_ARGS_NONE());
    mrb_define_method(mrb, integer, "positive?", integer_positive_p, MRB_ARGS_NONE());
    mrb_define_method(mrb, mrb_class_get(mrb, "BasicObject"), "!=", basic_not_equal, MRB_ARGS_REQ(1));
    mrb_define_method(mrb, mrb->array_class, "==", array_equal, MRB_ARGS_REQ(1));
    mrb_define_method(mrb, mrb->array_class, "include?", array_include, MRB_ARGS_REQ(1));
    mrb_define_method(mrb, mrb->array_class, "member?", array_include, MRB_ARGS_REQ(1));
    mrb_define_method(mrb, mrb->array_class, "count", array_count, MRB_ARGS_OPT(1) | MRB_ARGS_BLOCK());
    mrb_define_method(mrb, mrb->hash_class, "==", hash_equal, MRB_ARGS_REQ(1));
    mrb_gc_arena_restore(mrb, arena);
}
