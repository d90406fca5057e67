#include "ruby/array_helpers.h"

#include <mruby/array.h>
#include <mruby/class.h>

#include "ruby/ruby_call.h"

// Kept for the Array methods; set once at registration.
static engine_runtime_record *array_runtime = nullptr;

namespace {

// Interned once; Fn keeps its own copy.
mrb_sym array_call_sym = 0;

mrb_sym call_sym(mrb_state *mrb)
{
    if (!array_call_sym) array_call_sym = mrb_intern_lit(mrb, "call");
    return array_call_sym;
}

// block.call(e) for the receiver's first n elements, n taken at the start.
void walk(mrb_state *mrb, mrb_value ary, mrb_value block, mrb_value result)
{
    mrb_int n = RARRAY_LEN(ary);
    // Without a block this is nil.call; the interpreter's funcall passes the
    // wrong arguments to method_missing, so that case calls it directly.
    bool missing = !mrb_respond_to(mrb, block, call_sym(mrb));
    mrb_sym called = missing ? mrb_intern_lit(mrb, "method_missing") : call_sym(mrb);
    mrb_value argv[2] = {mrb_symbol_value(call_sym(mrb)), mrb_nil_value()};
    int slot = missing ? 1 : 0;
    for (mrb_int i = 0; i < n; i++) {
        int ai = mrb_gc_arena_save(mrb);
        argv[slot] = mrb_ary_ref(mrb, ary, i);
        mrb_value r = mrb_funcall_argv(mrb, block, called, slot + 1, argv);
        if (mrb_array_p(result)) mrb_ary_set(mrb, result, i, r);
        mrb_gc_arena_restore(mrb, ai);
    }
}

void define_method(mrb_state *mrb, struct RClass *cls, const char *name, mrb_func_t fn)
{
    int ai = mrb_gc_arena_save(mrb);
    mrb_define_method_id(mrb, cls, mrb_intern_cstr(mrb, name), fn, MRB_ARGS_ANY());
    mrb_gc_arena_restore(mrb, ai);
}

} // namespace

mrb_value array_a_each(mrb_state *mrb, mrb_value self)
{
    mrb_value block;
    mrb_get_args(mrb, "&", &block);
    walk(mrb, self, block, mrb_nil_value());
    return mrb_nil_value();
}

mrb_value array_a_map(mrb_state *mrb, mrb_value self)
{
    mrb_value block;
    mrb_get_args(mrb, "&", &block);
    mrb_value result = mrb_ary_new_capa(mrb, RARRAY_LEN(self));
    walk(mrb, self, block, result);
    return result;
}

mrb_value array_value(mrb_state *mrb, mrb_value self)
{
    mrb_int index;
    mrb_get_args(mrb, "i", &index);
    mrb_int len = RARRAY_LEN(self);
    if (index < 0) index += len;
    if (index < 0 || index >= len) return mrb_nil_value();
    return mrb_ary_ref(mrb, self, index);
}

void array_helpers_register(engine_runtime_record *rt)
{
    array_runtime = rt;
    mrb_state *mrb = rt->mrb;
    struct RClass *array = ruby_class_get(mrb, "Array");
    if (!array) array = mrb->array_class;
    define_method(mrb, array, "a_map", array_a_map);
    define_method(mrb, array, "a_each", array_a_each);
    define_method(mrb, mrb->array_class, "value", array_value);
}
