#pragma once
// FFI::Misc: engine services for the framework besides files and drawing.

#include <mruby.h>

// Defines FFI::Misc's native methods on cls, in the order the engine's Ruby
// API lists them.
void ffi_misc_register(mrb_state *mrb, struct RClass *cls);

// calcstringbox(text, size_enum, font path) -> [width, height] (Floats) of
// the text at 22 + 2 x size_enum pixels; [0.0, 0.0] without any font.
mrb_value ffi_misc_calcstringbox(mrb_state *mrb, mrb_value self);
// calcspritebox(path) -> [width, height] of the image (the fallback
// texture's size when it cannot be loaded), nil without a renderer.
mrb_value ffi_misc_calcspritebox(mrb_state *mrb, mrb_value self);
// getclipboard -> the clipboard text, "" when there is none. Read by the
// main thread for the simulation thread.
mrb_value ffi_misc_getclipboard(mrb_state *mrb, mrb_value self);
// close_raw_joystick(instance id) -> nil.
mrb_value ffi_misc_close_raw_joystick(mrb_state *mrb, mrb_value self);
// add_controller_config(mapping) -> true when SDL took the mapping (control
// characters blanked) and it was appended, with CR LF, to
// "user_controller_mappings.txt" in the base directory; else false.
mrb_value ffi_misc_add_controller_config(mrb_state *mrb, mrb_value self);
// convert_rawjoystick_to_controller(instance id) -> nil; reopens the
// joystick as a game controller in a player slot when SDL knows it as one.
mrb_value ffi_misc_convert_rawjoystick_to_controller(mrb_state *mrb, mrb_value self);
// set_window_title(title) -> nil; the main thread sets it next frame.
mrb_value ffi_misc_set_window_title(mrb_state *mrb, mrb_value self);
// get_local_ip_address -> nil on this platform.
mrb_value ffi_misc_get_local_ip_address(mrb_state *mrb, mrb_value self);
// device_size -> a new empty Array on this platform.
mrb_value ffi_misc_device_size(mrb_state *mrb, mrb_value self);
// log(subsystem or nil, level, message or nil): queues one engine log entry;
// a nil subsystem is "Game". Returns nil.
mrb_value ffi_misc_log(mrb_state *mrb, mrb_value self);
// log_text(subsystem or nil, level or nil, text, file name or nil): the
// text serves the log entry (at that level; none for a nil level) and, with
// a file name, an append of the text and a line end to that file below the
// base folder, made on a worker thread in order with the others. A text of
// 64 KB or more is not copied: its bytes are lent (log_origin_lend) and it
// reaches new_log_entry as a frozen String sharing them. The text holds no
// NUL byte when it is logged. Returns nil.
mrb_value ffi_misc_log_text(mrb_state *mrb, mrb_value self);
// cvar_register(name, description, type name, default text) -> true/false.
mrb_value ffi_misc_cvar_register(mrb_state *mrb, mrb_value self);
// cvar_get(name) -> the typed value, or nil for an unknown name.
mrb_value ffi_misc_cvar_get(mrb_state *mrb, mrb_value self);
// cvar_set(name, text) -> true/false; an unknown name keeps the text pending.
mrb_value ffi_misc_cvar_set(mrb_state *mrb, mrb_value self);
// cvar_islocked(name) -> true when a registered cvar of that name is locked.
mrb_value ffi_misc_cvar_islocked(mrb_state *mrb, mrb_value self);
mrb_value ffi_misc_shell_run(mrb_state *mrb, mrb_value self);
mrb_value ffi_misc_clock_seconds(mrb_state *mrb, mrb_value self);
