#pragma once
// A game's native extensions: FFI::Misc#zub_dlopen(name) loads
// "native/linux-amd64/<name>.so" from the virtual file system (in place from
// a host folder, from an exclusive copy in the write folder when it lies in
// an archive), then calls its entry points with the interpreter, module FFI,
// cext_lookup_api and the cext_api table. Libraries are never unloaded.

#include <mruby.h>

#include "ruby/cext_api.h"

struct shared_object;

mrb_value ffi_misc_zub_dlopen(mrb_state *mrb, mrb_value self);

// The steps of zub_dlopen; they log at info level under "Engine".
shared_object *dlopenfile(const char *path_without_extension);
void *dlsymfile(shared_object *lib, const char *symbol);
shared_object *load_shared_object(const char *directory, const char *file, bool delete_on_close);

// The table handed to the second entry point, refilled before each call.
extern cext_api cext_api_table;
void cext_api_fill(cext_api *api);
// The function of one of the table's 25 names, or null.
extern "C" cext_function cext_lookup_api(const char *name);

extern "C" {
void qvx_free_foreign_object(mrb_state *mrb, void *record);
void qvx_typecheck_float(mrb_state *mrb, mrb_value value);
void qvx_typecheck_int(mrb_state *mrb, mrb_value value);
void qvx_typecheck_bool(mrb_state *mrb, mrb_value value);
mrb_value qvx_float_value(mrb_state *mrb, double value);
struct RClass *qvx_getruntime_error(mrb_state *mrb);
struct RClass *qvx_getargument_error(mrb_state *mrb);
int qvx_typecheck_aggregate(mrb_state *mrb, mrb_value value, struct RClass *expected_class,
                            const mrb_data_type *expected_type);
void qvx_upload_pixel_array(const char *name, int width, int height, const void *rgba_pixels);
void *qvx_load_image(const char *path, int *width, int *height);
void qvx_free_image(void *pixels);
}
