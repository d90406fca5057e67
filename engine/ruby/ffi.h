#pragma once
// The engine's Ruby API: module FFI and its classes.

#include <mruby.h>
#include <mruby/data.h>

#include "core/engine.h"

struct render_context;

extern const mrb_data_type cptr_data_type;

void ffi_register(engine_runtime_record *rt, render_context *ctx);
// Nil, with the exception left pending, when FFI::CPtr.new raised.
mrb_value cptr_new(mrb_state *mrb, void *pointer);
// The pointer an FFI::CPtr carries, or null for anything else.
void *cptr_get(mrb_state *mrb, mrb_value obj);

// Defines one native method, keeping the arena as it was. A method declared
// with no arguments raises ArgumentError when given some.
void ffi_define_method(mrb_state *mrb, struct RClass *cls, const char *name, mrb_func_t fn, bool takes_args);

// The engine record and render context the methods work with.
extern engine_runtime_record *ffi_runtime;
extern render_context *ffi_render_context;
