#pragma once
// FFI::Misc: engine services for the framework besides files and drawing.

#include <mruby.h>

// Defines FFI::Misc's native methods on cls, in the order the engine's Ruby
// API lists them.
void ffi_misc_register(mrb_state *mrb, struct RClass *cls);

// log(subsystem or nil, level, message or nil): queues one engine log entry;
// a nil subsystem is "Game". Returns nil.
mrb_value ffi_misc_log(mrb_state *mrb, mrb_value self);
// cvar_register(name, description, type name, default text) -> true/false.
mrb_value ffi_misc_cvar_register(mrb_state *mrb, mrb_value self);
// cvar_get(name) -> the typed value, or nil for an unknown name.
mrb_value ffi_misc_cvar_get(mrb_state *mrb, mrb_value self);
// cvar_set(name, text) -> true/false; an unknown name keeps the text pending.
mrb_value ffi_misc_cvar_set(mrb_state *mrb, mrb_value self);
// cvar_islocked(name) -> true when a registered cvar of that name is locked.
mrb_value ffi_misc_cvar_islocked(mrb_state *mrb, mrb_value self);
