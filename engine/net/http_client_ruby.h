// FFI::Misc#http_get, #http_head, #http_post, #http_post_body and #http_put:
// each starts one request of the HTTP client bound to a Ruby callback object
// and returns the progress Hash the engine keeps up to date, or nil.
#pragma once
#include <mruby.h>

mrb_value ffi_misc_http_get(mrb_state *mrb, mrb_value self);
mrb_value ffi_misc_http_head(mrb_state *mrb, mrb_value self);
mrb_value ffi_misc_http_post(mrb_state *mrb, mrb_value self);
mrb_value ffi_misc_http_post_body(mrb_state *mrb, mrb_value self);
mrb_value ffi_misc_http_put(mrb_state *mrb, mrb_value self);
