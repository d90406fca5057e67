// The HTTP server seen from Ruby: FFI::Misc#httpserver_init and
// #http_respond, and the tick's hand-over of each polled request to the
// runtime's new_http_request.
#pragma once
#include <mruby.h>

mrb_value ffi_misc_httpserver_init(mrb_state *mrb, mrb_value self);
mrb_value ffi_misc_http_respond(mrb_state *mrb, mrb_value self);
// Polls the server and calls new_http_request on the runtime for each
// request (simulation tick).
void httpserver_ruby_deliver(mrb_state *mrb, mrb_value runtime);
