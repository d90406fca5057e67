/*
 * Carries out, in C, the Ruby methods by which an outputs collection sorts what a game adds into
 * primitives ready to draw. One file-wide record holds the symbols and classes these methods use;
 * outputs_array_register fills it, and it must run before any method here is called. Adding walks
 * the value recursively: resolved values are pushed, Arrays of resolved values are concatenated,
 * array-form primitives are marked and kept whole, and other Arrays are entered element by
 * element. When self's method is still the C function from this file, it is called directly; a
 * method redefined in Ruby is sent instead, so overrides still take effect.
 */
#include "ruby/outputs_array.h"

#include <mruby/array.h>
#include <mruby/class.h>
#include <mruby/proc.h>
#include <mruby/variable.h>

#include "ruby/array_primitive.h"
#include "ruby/ffi.h"
#include "ruby/ruby_call.h"

namespace {

// Filled once per interpreter by outputs_array_register and read by every function here; the
// fields stay zero or null until it runs.
struct outputs_array_names {
    mrb_sym primitive_marker, draw_override, pending, add_dwim, mark_and_id, array_primitive, to_a;
    mrb_sym id, outputs_with_ids, aset, resolved, mark_method, plus, array_counter;
    struct RClass *value_type, *struct_class, *enumerable, *open_entity, *numeric;
};

outputs_array_names names;

// Struct instances, of every class Struct.new makes, have the interpreter's
// struct type: anything else is no Struct, without a walk through its
// ancestry.
bool is_struct(mrb_state *mrb, mrb_value obj)
{
    return mrb_type(obj) == MRB_TT_STRUCT && ruby_kind_of(mrb, obj, names.struct_class);
}

// Whether self's method is the given C function of this file, so it can be
// carried out without the call.
bool runs_own(mrb_state *mrb, mrb_value self, mrb_sym method, mrb_func_t fn)
{
    return ruby_method_cfunc(ruby_method_of(mrb, self, method)) == fn;
}

bool array_primitive_test(mrb_state *mrb, mrb_value os);
mrb_value mark_and_id(mrb_state *mrb, mrb_value self, mrb_value o);

// Nesting deeper than this is taken for an Array that contains itself.
constexpr int ADD_DWIM_MAX_DEPTH = 512;


// True for an empty list as well; add_dwim returns before this for empty Arrays.
bool all_resolved(mrb_state *mrb, mrb_value list)
{
    for (mrb_int i = 0; i < RARRAY_LEN(list); i++)
        if (!outputs_array_resolved(mrb, mrb_ary_entry(list, i))) return false;
    return true;
}

// depth starts at 0 at the Ruby entry point and grows by one for each nested Array entered.
void add_dwim(mrb_state *mrb, mrb_value self, mrb_value obj, int depth)
{
    if (mrb_nil_p(obj)) return;
    if (depth > ADD_DWIM_MAX_DEPTH)
        mrb_raisef(mrb, E_ARGUMENT_ERROR,
                   "* ERROR:\nWhat was added to an outputs collection is nested more than %d levels deep. "
                   "Does an Array contain itself?\n\n",
                   ADD_DWIM_MAX_DEPTH);

    mrb_value v = obj;
    // Hashes and Structs skip the ValueType test and reach the resolved check below, which accepts
    // both.
    if (mrb_hash_p(obj) || is_struct(mrb, obj)) {
        // taken as it is
    } else if (ruby_kind_of(mrb, obj, names.value_type)) {
        return;  // a bare number, String, Symbol, true or false
    } else if (mrb_array_p(obj)) {
        if (RARRAY_LEN(obj) == 0) return;
    } else if (ruby_kind_of(mrb, obj, names.enumerable)) {
        // Any other Enumerable is converted once with to_a. The result is protected because the
        // calls that follow may collect garbage.
        v = mrb_funcall_id(mrb, obj, names.to_a, 0);
        mrb_gc_protect(mrb, v);
        if (mrb_nil_p(v) || (mrb_array_p(v) && RARRAY_LEN(v) == 0)) return;
    }

    if (outputs_array_resolved(mrb, v)) {
        mrb_ary_push(mrb, self, v);
        return;
    }
    // A non-Array that is not resolved is still pushed as it is, for example an object whose
    // primitive_marker is :pending.
    if (!mrb_array_p(v)) {
        mrb_ary_push(mrb, self, v);
        return;
    }
    // For example, [{x: 1}, {x: 2}] adds its two Hashes to self, not the Array itself.
    if (all_resolved(mrb, v)) {
        mrb_ary_concat(mrb, self, v);
        return;
    }
    // For example, [[10, 20], [255, 0, 0]] is tested: no element is a ValueType, but element 1
    // holds three Numerics, so it counts as one primitive.
    bool array_primitive = runs_own(mrb, self, names.array_primitive, outputs_array_array_primitive_p)
                               ? array_primitive_test(mrb, v)
                               : mrb_test(mrb_funcall_id(mrb, self, names.array_primitive, 1, v));
    if (array_primitive) {
        // An array-form primitive: marked (and registered by id), then kept whole.
        if (runs_own(mrb, self, names.mark_and_id, outputs_array_mark_and_id))
            mark_and_id(mrb, self, v);
        else
            mrb_funcall_id(mrb, self, names.mark_and_id, 1, v);
        mrb_ary_push(mrb, self, v);
        return;
    }
    // Elements are read by index: Ruby code run meanwhile may change the Array.
    for (mrb_int i = 0; i < RARRAY_LEN(v); i++) {
        // Saving and restoring the arena for each element stops temporaries from piling up over
        // long lists. Pushed values stay reachable through self.
        int ai = mrb_gc_arena_save(mrb);
        add_dwim(mrb, self, mrb_ary_entry(v, i), depth + 1);
        mrb_gc_arena_restore(mrb, ai);
    }
}

// The class cached in the runtime record when it is set, otherwise a lookup by name.
struct RClass *lookup(mrb_state *mrb, struct RClass *cached, const char *name)
{
    return cached ? cached : ruby_class_get(mrb, name);
}

} // namespace

// The cheap type tests come first. primitive_marker is read last because it may run Ruby code. A
// marker of :sprite gives true; nil or :pending gives false.
bool outputs_array_resolved(mrb_state *mrb, mrb_value obj)
{
    if (mrb_hash_p(obj)) return true;
    if (ruby_kind_of_plain(mrb, obj, names.open_entity) || is_struct(mrb, obj)) return true;
    if (ruby_responds(mrb, obj, names.draw_override)) return true;
    mrb_value marker = array_primitive_read(mrb, obj, names.primitive_marker);
    if (mrb_nil_p(marker)) return false;
    return !(mrb_symbol_p(marker) && mrb_symbol(marker) == names.pending);
}

mrb_value outputs_array_resolved_p(mrb_state *mrb, mrb_value)
{
    mrb_value obj;
    mrb_get_args(mrb, "o", &obj);
    return mrb_bool_value(outputs_array_resolved(mrb, obj));
}

mrb_value outputs_array_add_dwim(mrb_state *mrb, mrb_value self)
{
    mrb_value obj;
    mrb_get_args(mrb, "o", &obj);
    // Returns self, so calls can be chained.
    add_dwim(mrb, self, obj, 0);
    return self;
}

namespace {

// Reading past the end gives nil, so a one-element Array fails the colour test and is judged only
// by its element 0. For example, [[100, 200], [300, 400]] has a length-2 element 1, but element 0
// is two Numerics, so the result is true.
bool array_primitive_test(mrb_state *mrb, mrb_value os)
{
    for (mrb_int i = 0; i < RARRAY_LEN(os); i++)
        if (ruby_kind_of(mrb, mrb_ary_entry(os, i), names.value_type)) return true;
    // A colour of three numbers second, or a point of two numbers first.
    mrb_value color = mrb_ary_entry(os, 1);
    if (RARRAY_LEN(os) > 0 && mrb_array_p(color) && RARRAY_LEN(color) == 3) {
        bool numbers = true;
        for (mrb_int i = 0; i < 3 && numbers; i++)
            numbers = ruby_kind_of(mrb, mrb_ary_entry(color, i), names.numeric);
        if (numbers) return true;
    }
    mrb_value point = mrb_ary_entry(os, 0);
    return mrb_array_p(point) && RARRAY_LEN(point) == 2 && ruby_kind_of(mrb, mrb_ary_entry(point, 0), names.numeric) &&
           ruby_kind_of(mrb, mrb_ary_entry(point, 1), names.numeric);
}

} // namespace

mrb_value outputs_array_array_primitive_p(mrb_state *mrb, mrb_value)
{
    mrb_value os;
    mrb_get_args(mrb, "A", &os);
    return mrb_bool_value(array_primitive_test(mrb, os));
}

namespace {

// Takes no arguments and answers the value captured in slot 0 of its proc's environment.
mrb_value value_reader(mrb_state *mrb, mrb_value)
{
    mrb_int given = mrb_get_argc(mrb);
    if (given) mrb_raisef(mrb, E_ARGUMENT_ERROR, "wrong number of arguments (given %i, expected 0)", given);
    return mrb_cfunc_env_get(mrb, 0);
}

} // namespace

mrb_value outputs_array_value_reader(mrb_state *mrb, mrb_value self)
{
    mrb_sym name;
    mrb_value value;
    mrb_get_args(mrb, "no", &name, &value);
    // The value is copied into the new proc's environment, where mark_method_of can later read it
    // directly.
    struct RProc *reader = mrb_proc_new_cfunc_with_env(mrb, value_reader, 1, &value);
    mrb_method_t m;
    MRB_METHOD_FROM_PROC(m, reader);
    // The method goes on self's singleton class, so only this one collection answers to name.
    mrb_define_method_raw(mrb, mrb_class_ptr(mrb_singleton_class(mrb, self)), name, m);
    return mrb_symbol_value(name);
}

namespace {

// mark_method of self: the value its reader holds when that reader is the
// one __zub_value_reader__ made.
mrb_value mark_method_of(mrb_state *mrb, mrb_value self)
{
    // When mark_method is still the reader made above, the value is taken from its environment
    // without a call. Otherwise the method is sent.
    mrb_method_t m = ruby_method_of(mrb, self, names.mark_method);
    if (ruby_method_cfunc(m) == value_reader && MRB_METHOD_PROC_P(m)) {
        struct REnv *env = MRB_PROC_ENV(MRB_METHOD_PROC(m));
        if (env && MRB_ENV_LEN(env) >= 1) return env->stack[0];
    }
    return ruby_send(mrb, self, names.mark_method, 0, nullptr);
}

mrb_value mark_and_id(mrb_state *mrb, mrb_value self, mrb_value o)
{
    if (mrb_array_p(o)) {
        // The global counter starts from 0 when it is nil or false, so the first Array sets it to
        // 1. At MRB_INT_MAX, Ruby's + does the addition instead.
        mrb_value count = mrb_gv_get(mrb, names.array_counter);
        if (!mrb_test(count)) count = mrb_fixnum_value(0);
        mrb_value one = mrb_fixnum_value(1);
        if (mrb_integer_p(count) && mrb_integer(count) < MRB_INT_MAX)
            count = mrb_int_value(mrb, mrb_integer(count) + 1);
        else
            count = ruby_send(mrb, count, names.plus, 1, &one);
        mrb_gv_set(mrb, names.array_counter, count);
    }
    mrb_value id = array_primitive_read(mrb, o, names.id);
    if (mrb_test(id)) {
        // The id is protected while outputs_with_ids and []= are sent, since either may run Ruby
        // code.
        mrb_gc_protect(mrb, id);
        mrb_value ids = ruby_send(mrb, self, names.outputs_with_ids, 0, nullptr);
        mrb_value pair[2] = {id, o};
        ruby_send(mrb, ids, names.aset, 2, pair);
    }
    bool resolved = runs_own(mrb, self, names.resolved, outputs_array_resolved_p)
                        ? outputs_array_resolved(mrb, o)
                        : mrb_test(ruby_send(mrb, self, names.resolved, 1, &o));
    // A resolved o gives nil. Otherwise the result is what o answers to the method named by
    // mark_method.
    if (resolved) return mrb_nil_value();
    return array_primitive_read(mrb, o, mrb_obj_to_sym(mrb, mark_method_of(mrb, self)));
}

} // namespace

mrb_value outputs_array_mark_and_id(mrb_state *mrb, mrb_value self)
{
    mrb_value o;
    mrb_get_args(mrb, "o", &o);
    return mark_and_id(mrb, self, o);
}

void outputs_array_register(engine_runtime_record *rt)
{
    mrb_state *mrb = rt->mrb;
    names.id = mrb_intern_lit(mrb, "id");
    names.outputs_with_ids = mrb_intern_lit(mrb, "outputs_with_ids");
    names.aset = mrb_intern_lit(mrb, "[]=");
    names.resolved = mrb_intern_lit(mrb, "resolved?");
    names.mark_method = mrb_intern_lit(mrb, "mark_method");
    names.plus = mrb_intern_lit(mrb, "+");
    names.array_counter = mrb_intern_lit(mrb, "$perf_counter_primitive_is_array");
    names.numeric = lookup(mrb, nullptr, "Numeric");
    names.primitive_marker = mrb_intern_lit(mrb, "primitive_marker");
    names.draw_override = mrb_intern_lit(mrb, "draw_override");
    names.pending = mrb_intern_lit(mrb, "pending");
    names.add_dwim = mrb_intern_lit(mrb, "add_dwim");
    names.mark_and_id = mrb_intern_lit(mrb, "mark_and_id!");
    names.array_primitive = mrb_intern_lit(mrb, "array_primitive?");
    names.to_a = mrb_intern_lit(mrb, "to_a");
    // The classes cached in the runtime record are used when they are set; otherwise each is
    // looked up by name.
    names.value_type = lookup(mrb, rt->value_type_module, "ValueType");
    names.struct_class = lookup(mrb, rt->struct_class, "Struct");
    names.enumerable = lookup(mrb, rt->enumerable_module, "Enumerable");
    names.open_entity = rt->open_entity_class;
    if (!names.open_entity && rt->zub_module)
        names.open_entity = ruby_class_get_under(mrb, rt->zub_module, "OpenEntity");

    struct RClass *cls = rt->zub_module ? ruby_class_get_under(mrb, rt->zub_module, "OutputsArray") : nullptr;
    // Without ZUB::OutputsArray, the names are still filled in but no methods are defined.
    if (!cls) return;
    ffi_define_method(mrb, cls, "resolved?", outputs_array_resolved_p, true);
    ffi_define_method(mrb, cls, "add_dwim", outputs_array_add_dwim, true);
    ffi_define_method(mrb, cls, "array_primitive?", outputs_array_array_primitive_p, true);
    ffi_define_method(mrb, cls, "mark_and_id!", outputs_array_mark_and_id, true);
    ffi_define_method(mrb, cls, "__zub_value_reader__", outputs_array_value_reader, true);
}
