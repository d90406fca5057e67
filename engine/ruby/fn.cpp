#include "ruby/fn.h"

#include <mruby/array.h>
#include <mruby/class.h>

#include "ruby/ruby_call.h"

namespace {

// Interned once; the Array helpers keep their own copy.
mrb_sym fn_call_sym = 0;

mrb_sym call_sym(mrb_state *mrb)
{
    if (!fn_call_sym) fn_call_sym = mrb_intern_lit(mrb, "call");
    return fn_call_sym;
}

void require_array(mrb_state *mrb, mrb_value v)
{
    if (!mrb_array_p(v))
        mrb_raisef(mrb, E_TYPE_ERROR, "wrong argument type %T (expected Array)", v);
}

// Calls target.method(element[, index]) for the first n elements, reading each
// element from the Array's contents at that step. With a result Array, each
// return value is stored in it at once so the collector sees it held.
void walk(mrb_state *mrb, mrb_value ary, mrb_value target, mrb_sym method, bool with_index, mrb_value result)
{
    mrb_int n = RARRAY_LEN(ary);
    // The interpreter's funcall passes the wrong arguments to method_missing
    // when the method does not exist, so that case calls method_missing
    // itself with the name in front.
    bool missing = !mrb_respond_to(mrb, target, method);
    mrb_sym called = missing ? mrb_intern_lit(mrb, "method_missing") : method;
    mrb_value argv[3];
    int first = missing ? 1 : 0;
    argv[0] = mrb_symbol_value(method);
    mrb_int argc = first + (with_index ? 2 : 1);
    for (mrb_int i = 0; i < n; i++) {
        int ai = mrb_gc_arena_save(mrb);
        argv[first] = mrb_ary_ref(mrb, ary, i);
        argv[first + 1] = mrb_fixnum_value(i);
        mrb_value r = mrb_funcall_argv(mrb, target, called, argc, argv);
        if (mrb_array_p(result)) mrb_ary_set(mrb, result, i, r);
        mrb_gc_arena_restore(mrb, ai);
    }
}

mrb_value each_send(mrb_state *mrb, bool with_index)
{
    mrb_value ary, receiver;
    mrb_sym method;
    mrb_get_args(mrb, "oon", &ary, &receiver, &method);
    if (mrb_nil_p(ary)) return mrb_nil_value();
    require_array(mrb, ary);
    walk(mrb, ary, receiver, method, with_index, mrb_nil_value());
    return mrb_nil_value();
}

mrb_value each_block(mrb_state *mrb, bool with_index)
{
    mrb_value ary, block;
    mrb_get_args(mrb, "o&", &ary, &block);
    require_array(mrb, ary);
    walk(mrb, ary, block, call_sym(mrb), with_index, mrb_nil_value());
    return mrb_nil_value();
}

void define_class_method(mrb_state *mrb, struct RClass *cls, const char *name, mrb_func_t fn)
{
    int ai = mrb_gc_arena_save(mrb);
    mrb_define_class_method_id(mrb, cls, mrb_intern_cstr(mrb, name), fn, MRB_ARGS_ANY());
    mrb_gc_arena_restore(mrb, ai);
}

} // namespace

mrb_value fn_each_send(mrb_state *mrb, mrb_value)
{
    return each_send(mrb, false);
}

mrb_value fn_each_with_index_send(mrb_state *mrb, mrb_value)
{
    return each_send(mrb, true);
}

mrb_value fn_each(mrb_state *mrb, mrb_value)
{
    return each_block(mrb, false);
}

mrb_value fn_each_with_index(mrb_state *mrb, mrb_value)
{
    return each_block(mrb, true);
}

mrb_value fn_map(mrb_state *mrb, mrb_value)
{
    mrb_value ary, block;
    mrb_get_args(mrb, "o&", &ary, &block);
    require_array(mrb, ary);
    mrb_int n = RARRAY_LEN(ary);
    mrb_value result = mrb_ary_new_capa(mrb, n);
    walk(mrb, ary, block, call_sym(mrb), false, result);
    return result;
}

void fn_register(engine_runtime_record *rt)
{
    mrb_state *mrb = rt->mrb;
    struct ctx { struct RClass *cls; };
    ctx c = {nullptr};
    // A framework constant named Fn that is not a class would make the
    // definition raise; report it and go on without the class.
    bool raised = ruby_protect(mrb, [](mrb_state *m, void *d) -> mrb_value {
        ((ctx *)d)->cls = mrb_define_class(m, "Fn", m->object_class);
        return mrb_nil_value();
    }, &c, nullptr);
    if (raised) {
        report_ruby_exception(mrb);
        return;
    }
    rt->fn_ruby_class = c.cls;
    define_class_method(mrb, c.cls, "each_send", fn_each_send);
    define_class_method(mrb, c.cls, "each_with_index_send", fn_each_with_index_send);
    define_class_method(mrb, c.cls, "each", fn_each);
    define_class_method(mrb, c.cls, "each_with_index", fn_each_with_index);
    define_class_method(mrb, c.cls, "map", fn_map);
}
