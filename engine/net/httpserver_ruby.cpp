/*
 * Connects the HTTP server to mruby. Each tick's poll turns every completed request into Ruby
 * strings, a header Hash and a pointer handle, and passes them to the runtime's new_http_request.
 * Ruby answers by giving that handle back to http_respond. A handle answers at most once: the
 * request is claimed and the handle's pointer cleared before the response goes out.
 */
#include "net/httpserver_ruby.h"

#include <SDL.h>
#include <mruby/data.h>
#include <mruby/hash.h>
#include <mruby/string.h>
#include <string.h>

#include <vector>

#include "net/httpserver.h"
#include "ruby/ffi.h"
#include "ruby/ruby_call.h"

mrb_value ffi_misc_httpserver_init(mrb_state *mrb, mrb_value)
{
    mrb_int port;
    mrb_get_args(mrb, "i", &port);
    // Only the low 16 bits of the port are used, so 65616 (65536 + 80) listens on 80.
    httpserver_start((uint16_t)(port & 0xFFFF));
    return mrb_nil_value();
}

mrb_value ffi_misc_http_respond(mrb_state *mrb, mrb_value)
{
    mrb_value handle;
    mrb_int code;
    const char *body = nullptr;
    mrb_int body_length = 0;
    const mrb_value *lines = nullptr;
    mrb_int line_count = 0;
    // A nil body gives a null pointer and length 0, and a nil header array gives no lines.
    mrb_get_args(mrb, "ois!a!", &handle, &code, &body, &body_length, &lines, &line_count);
    // Only a live, unanswered request of the poll: anything else (a made-up
    // or spent handle) is left alone.
    HttpServerRequest *request = (HttpServerRequest *)cptr_get(mrb, handle);
    if (!request || !httpserver_request_claim(request))
        return mrb_nil_value();
    // The handle is spent: even once a new request reuses the address, this
    // object can answer nothing.
    DATA_PTR(handle) = nullptr;
    std::vector<const char *> list;
    for (mrb_int i = 0; i < line_count; i++) {
        mrb_value s = lines[i];
        // A line that is no text ends the list there.
        if (!mrb_string_p(s) || memchr(RSTRING_PTR(s), 0, (size_t)RSTRING_LEN(s)))
            break;
        list.push_back(RSTRING_CSTR(mrb, s));
    }
    // Clamps Ruby's wider integer to int, so 5000000000 becomes INT32_MAX.
    int status = code < INT32_MIN ? INT32_MIN : code > INT32_MAX ? INT32_MAX : (int)code;
    httpserver_respond_and_free(request, status, list.data(), (uint32_t)list.size(), body,
                                body ? (uint64_t)body_length : 0);
    return mrb_nil_value();
}

void httpserver_ruby_deliver(mrb_state *mrb, mrb_value runtime)
{
    HttpServerRequest *next = nullptr;
    for (HttpServerRequest *r = httpserver_poll(); r; r = next) {
        // Taken before r is handed over, since answering r, here or from Ruby, frees it.
        next = r->next;
        // Restored after each request, so the objects built for one request do not pile up in the
        // arena over a tick with many.
        int ai = mrb_gc_arena_save(mrb);
        struct build {
            HttpServerRequest *r;
            mrb_value args[6];
        };
        build b = {r, {}};
        bool raised = ruby_protect(mrb, [](mrb_state *m, void *d) -> mrb_value {
            build *x = (build *)d;
            HttpServerRequest *q = x->r;
            mrb_value headers = mrb_hash_new(m);
            for (uint32_t i = 0; i < q->header_count; i++) {
                const char *line = q->headers[i];
                size_t n = strlen(line);
                httpserver_header_split h = httpserver_split_header_line(line, n);
                mrb_hash_set(m, headers, mrb_str_new(m, h.key, h.key_length),
                             mrb_str_new(m, h.value, h.value_length));
            }
            x->args[0] = mrb_str_new_cstr(m, q->peer ? q->peer : "");
            x->args[1] = mrb_str_new_cstr(m, q->method ? q->method : "");
            x->args[2] = mrb_str_new_cstr(m, q->uri ? q->uri : "");
            x->args[3] = headers;
            x->args[4] = mrb_str_new(m, (const char *)q->body, (mrb_int)q->body_length);
            // This handle is what Ruby passes back to http_respond.
            x->args[5] = cptr_new(m, q);
            return mrb_nil_value();
        }, &b, nullptr);
        // Building failed, so new_http_request is never called; claiming first makes sure the
        // request is answered only if it is still live.
        if (!raised && !mrb->exc) {
            ruby_call(mrb, runtime, "new_http_request", 6, b.args);
        } else if (httpserver_request_claim(r)) {
            // Nobody in Ruby will ever see it: answer now rather than keep
            // the connection waiting for good.
            httpserver_respond_and_free(r, 500, nullptr, 0, nullptr, 0);
        }
        report_ruby_exception(mrb);
        mrb_gc_arena_restore(mrb, ai);
    }
}
