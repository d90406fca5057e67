/*
 * Wraps the engine's calls into the interpreter. ruby_protect runs a callback under
 * mrb_protect_error and, when it raises, leaves the exception on mrb->exc and returns true.
 * ruby_call_id, ruby_str_new, ruby_inspect_cstr and class_lookup each put their work in such a
 * callback; the last two drop the exception at once, while the others leave it for
 * report_ruby_exception to log and clear. ruby_sym remembers interned names per thread, and
 * ruby_responds records misses in the interpreter's method cache. ruby_send and ruby_new_hash run
 * unprotected, so what they raise reaches the calling Ruby code.
 */
#include "ruby/ruby_call.h"

#include <string.h>

#include <unordered_map>
#include <vector>

#include <SDL.h>
#include <mruby.h>
#include <mruby/class.h>
#include <mruby/error.h>
#include <mruby/proc.h>
#include <mruby/string.h>
#include <mruby/variable.h>
#include <string.h>

bool ruby_protect(mrb_state *mrb, mrb_value (*body)(mrb_state *, void *), void *data, mrb_value *result)
{
    mrb_bool error = FALSE;
    // error is set when body raised, and v is then the exception object rather than a result.
    mrb_value v = mrb_protect_error(mrb, body, data, &error);
    if (error) {
        // mrb_protect_error hands back the exception; keep it pending so the
        // caller's report step sees it.
        if (mrb_obj_ptr(v) && mrb_type(v) == MRB_TT_EXCEPTION)
            mrb->exc = mrb_obj_ptr(v);
        // Nil on failure, so a caller that ignores the flag still gets a value it can test.
        if (result) *result = mrb_nil_value();
        return true;
    }
    if (result) *result = v;
    return false;
}

const char *ruby_inspect_cstr(mrb_state *mrb, mrb_value v)
{
    struct ctx { mrb_value v; const char *text; };
    ctx c = {v, ""};
    bool raised = ruby_protect(mrb, [](mrb_state *m, void *d) -> mrb_value {
        ctx *x = (ctx *)d;
        mrb_value r = mrb_inspect(m, x->v);
        // A redefined inspect may answer a non-String; that gives an empty text.
        if (!mrb_string_p(r))
            r = mrb_str_new_lit(m, "");
        // A zero byte (an exception message may hold one) would make the
        // C-string conversion raise; it is written as \0 instead.
        const char *p = RSTRING_PTR(r);
        mrb_int n = RSTRING_LEN(r);
        // Only texts that hold a zero byte are rebuilt. For example, the three bytes a, 0, b
        // become the four characters a\0b; the extra capacity is only a starting size.
        if (memchr(p, 0, (size_t)n)) {
            mrb_value clean = mrb_str_new_capa(m, (size_t)n + 8);
            for (mrb_int i = 0; i < n; i++) {
                if (RSTRING_PTR(r)[i])
                    mrb_str_cat(m, clean, RSTRING_PTR(r) + i, 1);
                else
                    mrb_str_cat_lit(m, clean, "\\0");
            }
            r = clean;
        }
        x->text = mrb_str_to_cstr(m, r);
        return r;
    }, &c, nullptr);
    // An exception from inspect itself is dropped here rather than left pending, and the caller
    // gets an empty text.
    if (raised) {
        mrb->exc = nullptr;
        return "";
    }
    return c.text;
}

mrb_value ruby_str_new(mrb_state *mrb, const char *bytes, size_t length)
{
    struct text { const char *bytes; size_t length; };
    // A null pointer gives an empty String whatever length says.
    text t = {bytes ? bytes : "", bytes ? length : 0};
    mrb_value s;
    ruby_protect(mrb, [](mrb_state *m, void *d) -> mrb_value {
        text *x = (text *)d;
        return mrb_str_new(m, x->bytes, x->length);
    }, &t, &s);
    return s;
}

mrb_value ruby_new_hash(mrb_state *mrb, struct RClass *cls)
{
    // Goes through Ruby's new, so a redefined new runs and anything it raises passes on.
    mrb_value made = mrb_funcall_id(mrb, mrb_obj_value(cls), ruby_sym(mrb, "new"), 0);
    if (!mrb_hash_p(made))
        mrb_raisef(mrb, E_TYPE_ERROR, "%C.new returned %!v, not a Hash", cls, made);
    return made;
}

void report_ruby_exception(mrb_state *mrb)
{
    // A null state or nothing pending makes this a no-op.
    if (!mrb || !mrb->exc) return;
    mrb_value exc = mrb_obj_value(mrb->exc);
    // Cleared before inspecting, so the inspect call starts with no exception pending; exc still
    // holds the object.
    mrb->exc = nullptr;
    SDL_Log("%s", ruby_inspect_cstr(mrb, exc));
    mrb->exc = nullptr;
}

namespace {
// Everything the protected callback needs, passed through its single void pointer.
struct call_args {
    mrb_value self;
    mrb_sym method;
    mrb_int argc;
    const mrb_value *argv;
};
}

mrb_value ruby_call_id(mrb_state *mrb, mrb_value self, mrb_sym method, mrb_int argc, const mrb_value *argv)
{
    call_args a = {self, method, argc, argv};
    mrb_value result;
    ruby_protect(mrb, [](mrb_state *m, void *d) -> mrb_value {
        call_args *c = (call_args *)d;
        // This mruby hands garbage arguments to method_missing when a call
        // from C misses; route such calls to method_missing ourselves.
        if (!mrb_respond_to(m, c->self, c->method) && c->argc < 16) {
            mrb_value args[17];
            args[0] = mrb_symbol_value(c->method);
            for (mrb_int i = 0; i < c->argc; i++)
                args[i + 1] = c->argv[i];
            return mrb_funcall_argv(m, c->self, mrb_intern_lit(m, "method_missing"), c->argc + 1, args);
        }
        return mrb_funcall_argv(m, c->self, c->method, c->argc, c->argv);
    }, &a, &result);
    return result;
}

mrb_sym ruby_sym(mrb_state *mrb, const char *name)
{
    // Keyed by the text's address (engine names are literals) and checked
    // against the interpreter's own name for the symbol, so a reused buffer
    // or another interpreter never gets a wrong symbol.
    thread_local std::unordered_map<const char *, mrb_sym> cache;
    size_t length = strlen(name);
    auto it = cache.find(name);
    if (it != cache.end()) {
        mrb_int known_length = 0;
        const char *known = mrb_sym_name_len(mrb, it->second, &known_length);
        // The cached symbol is used only when the interpreter's name for it matches these bytes
        // exactly; otherwise the name is interned again and the entry overwritten.
        if (known && (size_t)known_length == length && memcmp(known, name, length) == 0)
            return it->second;
    }
    mrb_sym sym = mrb_intern(mrb, name, length);
    cache[name] = sym;
    return sym;
}

mrb_value ruby_call(mrb_state *mrb, mrb_value self, const char *method, mrb_int argc, const mrb_value *argv)
{
    return ruby_call_id(mrb, self, ruby_sym(mrb, method), argc, argv);
}

static struct RClass *class_lookup(mrb_state *mrb, struct RClass *outer, const char *name)
{
    if (!outer) return nullptr;
    mrb_sym sym = ruby_sym(mrb, name);
    // Checking first means a missing name returns null without mrb_const_get ever being called for
    // it.
    if (!mrb_const_defined_at(mrb, mrb_obj_value(outer), sym))
        return nullptr;
    struct lookup { struct RClass *outer; mrb_sym sym; };
    lookup l = {outer, sym};
    mrb_value v;
    if (ruby_protect(mrb, [](mrb_state *m, void *d) -> mrb_value {
            lookup *x = (lookup *)d;
            return mrb_const_get(m, mrb_obj_value(x->outer), x->sym);
        }, &l, &v)) {
        // Errors during the lookup are dropped, so callers see only null.
        mrb->exc = nullptr;
        return nullptr;
    }
    // A constant that holds some other kind of value counts as missing.
    if (mrb_type(v) != MRB_TT_CLASS && mrb_type(v) != MRB_TT_MODULE)
        return nullptr;
    return mrb_class_ptr(v);
}

struct RClass *ruby_class_get(mrb_state *mrb, const char *name)
{
    return class_lookup(mrb, mrb->object_class, name);
}

struct RClass *ruby_class_get_under(mrb_state *mrb, struct RClass *outer, const char *name)
{
    return class_lookup(mrb, outer, name);
}

bool ruby_responds(mrb_state *mrb, mrb_value v, mrb_sym method)
{
    mrb_method_t m = ruby_method_of(mrb, v, method);
    if (!MRB_METHOD_UNDEF_P(m)) return true;
#ifndef MRB_NO_METHOD_CACHE
    // An entry for (c, method) without a method answers "no method" there,
    // as the walk just did.
    struct RClass *c = ruby_class_of(mrb, v);
    // The slot is overwritten with an undefined method, so the next ruby_method_of for the same
    // class and name answers from the cache without walking the ancestry again.
    struct mrb_cache_entry *entry = &mrb->cache[ruby_cache_slot(c, method)];
    entry->c = c;
    entry->c0 = c;
    entry->mid = method;
    entry->m = m;
#endif
    return false;
}

mrb_value ruby_send(mrb_state *mrb, mrb_value self, mrb_sym method, mrb_int argc, const mrb_value *argv)
{
    if (ruby_responds(mrb, self, method)) return mrb_funcall_argv(mrb, self, method, argc, argv);
    // Slot 0 is the method's symbol and the arguments follow, which is the layout method_missing
    // receives.
    std::vector<mrb_value> args((size_t)argc + 1);
    args[0] = mrb_symbol_value(method);
    for (mrb_int i = 0; i < argc; i++)
        args[(size_t)i + 1] = argv[i];
    return mrb_funcall_argv(mrb, self, mrb_intern_lit(mrb, "method_missing"), argc + 1, args.data());
}

mrb_func_t ruby_method_cfunc(mrb_method_t m)
{
    if (MRB_METHOD_UNDEF_P(m)) return nullptr;
    // A method stored as a bare C function answers directly; otherwise it is a proc, and only a
    // C-function proc gives a pointer.
    if (MRB_METHOD_FUNC_P(m)) return MRB_METHOD_FUNC(m);
    struct RProc *p = MRB_METHOD_PROC(m);
    return p && MRB_PROC_CFUNC_P(p) ? MRB_PROC_CFUNC(p) : nullptr;
}

bool ruby_keep_cfunc(mrb_state *mrb, struct RClass *cls, const char *name, mrb_func_t ours, mrb_func_t *kept)
{
    struct RClass *owner = cls;
    // owner is a copy because the search rewrites it to the class where the method was found.
    mrb_func_t found = ruby_method_cfunc(mrb_method_search_vm(mrb, &owner, mrb_intern_cstr(mrb, name)));
    if (found && found != ours)
        *kept = found;
    // When the method is missing or already ours, *kept keeps whatever it held, so the caller must
    // start it at null for a false answer to mean there is nothing to keep.
    return *kept != nullptr;
}
