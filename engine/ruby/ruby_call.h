#pragma once
// Protected calls from engine code into Ruby. mruby aborts the process when
// something raises outside a protected call, so every engine call into Ruby
// goes through here and leaves a raised exception pending on the state.

#include <mruby.h>
#include <mruby/class.h>
#include <mruby/khash.h>
#include <stdint.h>
#include <stddef.h>

// Logs a pending exception's inspect text through SDL's log and clears it.
void report_ruby_exception(mrb_state *mrb);

// The symbol for a name, remembered: interning is a slow search in this
// interpreter and the engine names the same methods every tick.
mrb_sym ruby_sym(mrb_state *mrb, const char *name);

// mrb_funcall_argv under protection; nil when it raised (exception pending).
mrb_value ruby_call(mrb_state *mrb, mrb_value self, const char *method, mrb_int argc, const mrb_value *argv);
mrb_value ruby_call_id(mrb_state *mrb, mrb_value self, mrb_sym method, mrb_int argc, const mrb_value *argv);

// mrb_class: an object in the heap has its class in its header, which
// saves working out its type first.
inline struct RClass *ruby_class_of(mrb_state *mrb, mrb_value v)
{
    return mrb_immediate_p(v) ? mrb_class(mrb, v) : mrb_basic_ptr(v)->c;
}

#ifndef MRB_NO_METHOD_CACHE
// The slot of the interpreter's method cache that mrb_method_search_vm
// looks at first for (c, method). Should the interpreter compute it
// differently, an entry is merely never found there.
inline size_t ruby_cache_slot(struct RClass *c, mrb_sym method)
{
    intptr_t key = (intptr_t)c ^ (intptr_t)method;
    return (size_t)(kh_int_hash_func(mrb, key) & (MRB_METHOD_CACHE_SIZE - 1));
}
#endif

// The method obj.method runs, found as the interpreter finds it (through its
// method cache, whose first look is made here without a call);
// MRB_METHOD_UNDEF_P when there is none.
inline mrb_method_t ruby_method_of(mrb_state *mrb, mrb_value obj, mrb_sym method)
{
    struct RClass *c = ruby_class_of(mrb, obj);
#ifndef MRB_NO_METHOD_CACHE
    const struct mrb_cache_entry *entry = &mrb->cache[ruby_cache_slot(c, method)];
    if (entry->c == c && entry->mid == method) return entry->m;
#endif
    return mrb_method_search_vm(mrb, &c, method);
}
// The C function of a method defined in C, or of a proc made from one; null
// for a method written in Ruby (or none). The engine carries out some of
// its own methods without a call when a Ruby call would run exactly them.
mrb_func_t ruby_method_cfunc(mrb_method_t m);

// For a method the engine replaces with a C function of its own (ours) that
// hands some calls on to the interpreter's: keeps in *kept the C function
// cls's method name has now, unless that already is ours (replaced by an
// earlier call on this interpreter). False when there is none to keep (the
// method is missing or written in Ruby), and then it is not to be replaced.
bool ruby_keep_cfunc(mrb_state *mrb, struct RClass *cls, const char *name, mrb_func_t ours, mrb_func_t *kept);

// self.method(*argv) for native methods, whose exceptions pass on to the
// calling Ruby code: not protected. A method the object lacks goes to its
// method_missing with the name first (this mruby's own call from C hands
// method_missing the wrong arguments).
mrb_value ruby_send(mrb_state *mrb, mrb_value self, mrb_sym method, mrb_int argc, const mrb_value *argv);

// Class or module lookups that may raise; null when missing (nothing pending).
struct RClass *ruby_class_get(mrb_state *mrb, const char *name);
struct RClass *ruby_class_get_under(mrb_state *mrb, struct RClass *outer, const char *name);

// Runs body(mrb, data) protected; true when it raised (exception pending).
bool ruby_protect(mrb_state *mrb, mrb_value (*body)(mrb_state *, void *), void *data, mrb_value *result);

// A new String of length bytes, made protected: an allocation that fails
// raises NoMemoryError. Nil, with the exception pending, when it raised.
mrb_value ruby_str_new(mrb_state *mrb, const char *bytes, size_t length);

// Sends new to cls, a Hash class whose new a game may have redefined, and
// checks that the answer is a Hash before native code writes into it: a
// TypeError naming the class and what it returned otherwise. Raises, so only
// for native methods, where the exception passes on to the calling Ruby code.
mrb_value ruby_new_hash(mrb_state *mrb, struct RClass *cls);

// The inspect text of a value, or "" when that raised.
const char *ruby_inspect_cstr(mrb_state *mrb, mrb_value v);

// Whether v has the method (mrb_respond_to: respond_to_missing? is not
// asked). A miss walks every class of v's ancestry; it is remembered in the
// interpreter's method cache, which every method definition, alias, undef
// and include empties, so the next ask of the same class is one lookup.
bool ruby_responds(mrb_state *mrb, mrb_value v, mrb_sym method);

// An Integer or a Float as a Float; false for anything else.
inline bool ruby_number_as_float(mrb_value v, mrb_float *out)
{
    if (mrb_integer_p(v))
        *out = (mrb_float)mrb_integer(v);
    else if (mrb_float_p(v))
        *out = mrb_float(v);
    else
        return false;
    return true;
}

// Whether v is a cls; false for a class that was never found (null).
inline bool ruby_kind_of(mrb_state *mrb, mrb_value v, struct RClass *cls)
{
    return cls && mrb_obj_is_kind_of(mrb, v, cls);
}

// ruby_kind_of for a class defined in Ruby on Object (ZUB::OpenEntity,
// ZUB::StrictEntity): it and its subclasses make plain objects, so a value
// of another type is none, without a walk through its ancestry.
inline bool ruby_kind_of_plain(mrb_state *mrb, mrb_value v, struct RClass *cls)
{
    return mrb_type(v) == MRB_TT_OBJECT && ruby_kind_of(mrb, v, cls);
}
