#include "ruby/ffi_mrb.h"

#include <mruby.h>
#include <mruby/compile.h>
#include <mruby/proc.h>
#include <mruby/string.h>
#include <stdio.h>
#include <string.h>

#include <string>

#include "ruby/ffi.h"
#include "ruby/ruby_gc.h"

// The interpreter's listing printer; its library has it, its headers do not.
extern "C" void mrb_codedump_all(mrb_state *mrb, struct RProc *proc);

// Code other than a String is refused with a TypeError rather than guessed at.
static void require_string(mrb_state *mrb, mrb_value code)
{
    if (!mrb_string_p(code))
        mrb_raisef(mrb, E_TYPE_ERROR, "code must be a String, not %s", mrb_obj_classname(mrb, code));
}

// The text of a String up to its first zero byte.
static std::string code_text(mrb_state *mrb, mrb_value code)
{
    require_string(mrb, code);
    const char *ptr = RSTRING_PTR(code);
    size_t len = (size_t)RSTRING_LEN(code);
    const void *nul = memchr(ptr, 0, len);
    return std::string(ptr, nul ? (size_t)((const char *)nul - ptr) : len);
}

static void report_append(char *report, size_t *used, const char *line)
{
    size_t n = strlen(line);
    size_t room = FFI_MRB_PARSE_REPORT_BYTES - 1 - *used;
    if (n > room)
        n = room;
    memcpy(report + *used, line, n);
    *used += n;
    report[*used] = 0;
}

void ffi_mrb_format_errors(const mrb_parser_state *p, char report[FFI_MRB_PARSE_REPORT_BYTES])
{
    report[0] = 0;
    size_t used = 0;
    size_t kept = p->nerr < 10 ? p->nerr : 10;
    for (size_t i = 0; i < kept; i++) {
        char line[255];
        const mrb_parser_message &m = p->error_buffer[i];
        snprintf(line, sizeof line, "line %d:%d: %s\n", (int)m.lineno, m.column, m.message ? m.message : "");
        report_append(report, &used, line);
    }
    // A parser that counted errors without keeping any text still must not
    // answer "Syntax OK".
    if (p->nerr > 0 && used == 0)
        report_append(report, &used, "line 0:0: syntax error\n");
}

bool ffi_mrb_syntax_report(mrb_state *mrb, const char *text, char report[FFI_MRB_PARSE_REPORT_BYTES])
{
    memset(report, 0, FFI_MRB_PARSE_REPORT_BYTES);
    mrbc_context *cxt = mrbc_context_new(mrb);
    if (!cxt)
        return false;
    cxt->capture_errors = TRUE;
    mrb_parser_state *p = mrb_parse_string(mrb, text, cxt);
    if (!p) {
        mrbc_context_free(mrb, cxt);
        return false;
    }
    ffi_mrb_format_errors(p, report);
    mrb_parser_free(p);
    mrbc_context_free(mrb, cxt);
    return true;
}

// The code of a String up to its first zero byte, as a new interpreter
// String: running or compiling it may unwind straight out of the loader
// (endless recursion does), past any C++ destructor.
static mrb_value code_up_to_nul(mrb_state *mrb, mrb_value code)
{
    require_string(mrb, code);
    const void *nul = memchr(RSTRING_PTR(code), 0, (size_t)RSTRING_LEN(code));
    return nul ? mrb_str_new(mrb, RSTRING_PTR(code), (const char *)nul - RSTRING_PTR(code)) : mrb_str_dup(mrb, code);
}

static void free_compile_context(mrb_state *mrb, void *cxt)
{
    if (cxt)
        mrbc_context_free(mrb, (mrbc_context *)cxt);
}

static const mrb_data_type compile_context_type = {"CompileContext", free_compile_context};

mrb_value ffi_mrb_eval(mrb_state *mrb, mrb_value)
{
    mrb_value code;
    mrb_get_args(mrb, "o", &code);
    mrb_value text = code_up_to_nul(mrb, code);
    // A fresh context for the file name __FILE__ and backtraces show; it
    // carries nothing else in. Held by a data object, so the collector frees
    // it when the code unwinds past this function.
    struct RData *holder = mrb_data_object_alloc(mrb, mrb->object_class, nullptr, &compile_context_type);
    mrbc_context *cxt = mrbc_context_new(mrb);
    holder->data = cxt;
    mrbc_filename(mrb, cxt, "(eval)");
    mrb_load_nstring_cxt(mrb, RSTRING_PTR(text), RSTRING_LEN(text), cxt);
    holder->data = nullptr;
    mrbc_context_free(mrb, cxt);
    // The loader leaves a compile error or the code's exception pending
    // instead of raising it; hand it to the caller.
    if (mrb->exc) {
        mrb_value exc = mrb_obj_value(mrb->exc);
        mrb->exc = nullptr;
        mrb_exc_raise(mrb, exc);
    }
    return mrb_nil_value();
}

mrb_value ffi_mrb_parse(mrb_state *mrb, mrb_value)
{
    mrb_value code;
    mrb_get_args(mrb, "o", &code);
    char report[FFI_MRB_PARSE_REPORT_BYTES];
    bool parsed;
    {
        std::string text = code_text(mrb, code);
        parsed = ffi_mrb_syntax_report(mrb, text.c_str(), report);
    }
    if (!parsed)
        mrb_raise(mrb, E_RUNTIME_ERROR, "The parser could not be started (out of memory).");
    if (report[0] == 0)
        return mrb_str_new_lit(mrb, "Syntax OK");
    return mrb_str_new(mrb, report, FFI_MRB_PARSE_REPORT_BYTES);
}

mrb_value ffi_compiler_dump_codegen(mrb_state *mrb, mrb_value)
{
    mrb_value code;
    mrb_get_args(mrb, "o", &code);
    mrb_value text = code_up_to_nul(mrb, code);
    mrbc_context *cxt = mrbc_context_new(mrb);
    if (!cxt)
        return mrb_nil_value();
    cxt->dump_result = TRUE;
    mrb_parser_state *p = mrb_parse_nstring(mrb, RSTRING_PTR(text), RSTRING_LEN(text), cxt);
    // The parser drops the tree of text it could not parse; there is then
    // no code to list.
    if (p && p->tree) {
        struct RProc *proc = mrb_generate_code(mrb, p);
        if (proc)
            mrb_codedump_all(mrb, proc);
        else
            mrb->exc = nullptr;
        fflush(stdout);
    }
    if (p)
        mrb_parser_free(p);
    mrbc_context_free(mrb, cxt);
    return mrb_nil_value();
}

// The tick's share of garbage collection, which the runtime asks for first
// thing in every engine tick.
static mrb_value ffi_mrb_collect_step(mrb_state *mrb, mrb_value)
{
    ruby_gc_tick(mrb);
    return mrb_nil_value();
}

void ffi_mrb_register(mrb_state *mrb, struct RClass *mrb_class)
{
    ffi_define_method(mrb, mrb_class, "eval", ffi_mrb_eval, true);
    ffi_define_method(mrb, mrb_class, "parse", ffi_mrb_parse, true);
    ffi_define_method(mrb, mrb_class, "collect_step", ffi_mrb_collect_step, false);
}

void ffi_compiler_register(mrb_state *mrb, struct RClass *compiler_class)
{
    ffi_define_method(mrb, compiler_class, "dump_codegen", ffi_compiler_dump_codegen, true);
}
