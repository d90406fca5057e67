#pragma once
// FFI::MRB (evaluate Ruby source, check its syntax) and FFI::Compiler (print
// the bytecode listing of a piece of source).

#include <mruby.h>

enum { FFI_MRB_PARSE_REPORT_BYTES = 3000 };

void ffi_mrb_register(mrb_state *mrb, struct RClass *mrb_class);
void ffi_compiler_register(mrb_state *mrb, struct RClass *compiler_class);

mrb_value ffi_mrb_eval(mrb_state *mrb, mrb_value self);
mrb_value ffi_mrb_parse(mrb_state *mrb, mrb_value self);
mrb_value ffi_compiler_dump_codegen(mrb_state *mrb, mrb_value self);

// The syntax report of `text`: empty when it parses, otherwise one
// "line %d:%d: %s\n" per error the parser kept, at most
// FFI_MRB_PARSE_REPORT_BYTES - 1 characters. Never raises for bad source.
// Returns false when the parser could not run at all (out of memory).
// The same report for a parser state that has already run.
void ffi_mrb_format_errors(const struct mrb_parser_state *p, char report[FFI_MRB_PARSE_REPORT_BYTES]);
bool ffi_mrb_syntax_report(mrb_state *mrb, const char *text, char report[FFI_MRB_PARSE_REPORT_BYTES]);
