#pragma once
// FFI::File: the framework's access to files.

#include <mruby.h>

void ffi_file_register(mrb_state *mrb, struct RClass *cls);

mrb_value ffi_file_mtime(mrb_state *mrb, mrb_value self);
mrb_value ffi_file_path_exists(mrb_state *mrb, mrb_value self);
// stamp(path) -> [size, modification time in nanoseconds, changed in the
// last two seconds]; nil when the path cannot be stat'ed.
mrb_value ffi_file_stamp(mrb_state *mrb, mrb_value self);
// checksum(path) -> a hash of the file's bytes; nil when it cannot be read.
mrb_value ffi_file_checksum(mrb_state *mrb, mrb_value self);
mrb_value ffi_file_read(mrb_state *mrb, mrb_value self);
mrb_value ffi_file_write(mrb_state *mrb, mrb_value self);
mrb_value ffi_file_append(mrb_state *mrb, mrb_value self);
mrb_value ffi_file_write_root(mrb_state *mrb, mrb_value self);
mrb_value ffi_file_append_root(mrb_state *mrb, mrb_value self);
mrb_value ffi_file_get_base_dir(mrb_state *mrb, mrb_value self);
mrb_value ffi_file_get_game_dir(mrb_state *mrb, mrb_value self);
// load_image(path) -> [pixels, width, height]: pixels row by row from the
// top left, each R + G*256 + B*65536 + A*16777216; nil when it cannot be
// decoded.
mrb_value ffi_file_load_image(mrb_state *mrb, mrb_value self);
mrb_value ffi_file_list(mrb_state *mrb, mrb_value self);
mrb_value ffi_file_delete(mrb_state *mrb, mrb_value self);
// game_delete(path): deletes game directory + "/" + path on the host (a file
// or an empty folder); nil, or RuntimeError as delete raises.
mrb_value ffi_file_game_delete(mrb_state *mrb, mrb_value self);
// read_root(path): the file base directory + "/" + path read on the host; nil
// when it cannot be read.
mrb_value ffi_file_read_root(mrb_state *mrb, mrb_value self);
mrb_value ffi_file_stat(mrb_state *mrb, mrb_value self);
