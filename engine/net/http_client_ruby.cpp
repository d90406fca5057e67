/*
 * Binds the HTTP client to mruby. start reads a Ruby call's arguments and builds a heap
 * http_request whose callbacks turn each header, data chunk and completion into calls of
 * http_response_header, http_response_data and http_done on the callback object. It returns the
 * progress Hash, which refresh_progress rewrites before each of those calls. The Hash and the
 * callback object stay registered with the collector until on_done, or a failed start, frees the
 * record through release. Header and data callbacks pass the truth of the Ruby result back to the
 * transport, so a falsy result aborts the request.
 */
#include "net/http_client_ruby.h"

#include <SDL.h>
#include <mruby/hash.h>
#include <mruby/string.h>

#include "net/http_client.h"
#include "ruby/ruby_call.h"

namespace {

void set_key(mrb_state *mrb, mrb_value hash, const char *key, mrb_value value)
{
    mrb_hash_set(mrb, hash, mrb_symbol_value(mrb_intern_cstr(mrb, key)), value);
}

// The six engine keys, from the record. Protected: the game may have frozen
// the Hash.
void refresh_progress(http_request *req)
{
    mrb_state *mrb = req->mrb;
    ruby_protect(mrb, [](mrb_state *m, void *d) -> mrb_value {
        http_request *r = (http_request *)d;
        mrb_value h = r->progress;
        set_key(m, h, "complete", mrb_bool_value(r->done != 0));
        set_key(m, h, "http_response_code", mrb_int_value(m, r->status));
        set_key(m, h, "request_written", mrb_int_value(m, r->request_written));
        set_key(m, h, "request_total", mrb_int_value(m, r->request_total));
        set_key(m, h, "response_read", mrb_int_value(m, r->response_read));
        set_key(m, h, "response_total", mrb_int_value(m, r->response_total));
        return mrb_nil_value();
    }, req, nullptr);
    report_ruby_exception(mrb);
}

// Answers 1 to go on and 0 to abort: nil and false give 0, and any other result gives 1.
int call_back(http_request *req, const char *method, mrb_int argc, const mrb_value *argv)
{
    mrb_state *mrb = req->mrb;
    mrb_value result = ruby_call(mrb, req->callback_object, method, argc, argv);
    if (mrb->exc) {
        // An exception counts as a true answer: the request goes on.
        report_ruby_exception(mrb);
        return 1;
    }
    return mrb_test(result) ? 1 : 0;
}

int on_header(http_request *req)
{
    mrb_state *mrb = req->mrb;
    // Each callback saves and restores the GC arena, so the objects made for one event do not pile
    // up over a long response.
    int ai = mrb_gc_arena_save(mrb);
    refresh_progress(req);
    int r = 0;
    if (req->name && req->value) {
        mrb_value args[2] = {ruby_str_new(mrb, req->name, req->name_length), mrb_nil_value()};
        // The value String is made only if making the name String raised nothing. A raise while
        // making either is reported, and the request goes on.
        if (!mrb->exc)
            args[1] = ruby_str_new(mrb, (const char *)req->value, req->value_length);
        if (mrb->exc) {
            report_ruby_exception(mrb);
            r = 1;
        } else {
            r = call_back(req, "http_response_header", 2, args);
        }
    }
    mrb_gc_arena_restore(mrb, ai);
    return r;
}

int on_data(http_request *req)
{
    mrb_state *mrb = req->mrb;
    int ai = mrb_gc_arena_save(mrb);
    refresh_progress(req);
    int r = 0;
    if (req->value) {
        mrb_value chunk = ruby_str_new(mrb, (const char *)req->value, req->value_length);
        if (mrb->exc) {
            report_ruby_exception(mrb);
            r = 1;
        } else {
            r = call_back(req, "http_response_data", 1, &chunk);
        }
    }
    mrb_gc_arena_restore(mrb, ai);
    return r;
}

// This must be the last use of req, because it frees the record itself, as the header allows of a
// completion callback.
void release(http_request *req)
{
    mrb_gc_unregister(req->mrb, req->progress);
    mrb_gc_unregister(req->mrb, req->callback_object);
    SDL_free(req);
}

void on_done(http_request *req)
{
    mrb_state *mrb = req->mrb;
    int ai = mrb_gc_arena_save(mrb);
    refresh_progress(req);
    // The result of http_done is ignored, because the request has ended either way.
    call_back(req, "http_done", 0, nullptr);
    mrb_gc_arena_restore(mrb, ai);
    release(req);
}

// Room for a NULL-terminated list of count elements; missing is set when
// memory runs out.
const char **list_alloc(const mrb_value *items, mrb_int count, bool *missing)
{
    // Null items, from a nil argument, give a null list and leave missing false. For example,
    // three headers take four pointers, and calloc zeroes the fourth as the terminator.
    if (!items)
        return nullptr;
    const char **list = (const char **)SDL_calloc((size_t)count + 1, sizeof(char *));
    *missing = !list;
    return list;
}

// Fills the list with the Strings (which Ruby owns). Raises TypeError for an
// element that is not a String.
void list_fill(mrb_state *mrb, const mrb_value *items, mrb_int count, const char **list)
{
    if (!list)
        return;
    // The list holds pointers into the Strings, not copies, so start frees only the list.
    for (mrb_int i = 0; i < count; i++)
        list[i] = mrb_str_to_cstr(mrb, mrb_ensure_string_type(mrb, items[i]));
}

mrb_value start(mrb_state *mrb, int32_t kind, const char *verb_text)
{
    mrb_value callback = mrb_nil_value();
    const mrb_value *headers = nullptr, *form = nullptr;
    mrb_int header_count = 0, form_count = 0;
    const char *url = nullptr;
    const char *text = nullptr;
    mrb_int text_length = 0;
    // Every kind takes the callback object, a URL and a nullable headers Array. POST_FORM adds a
    // nullable form Array, and POST_BODY and PUT_FILE add a String: the body or the file path.
    switch (kind) {
    case HTTP_REQUEST_POST_FORM:
        mrb_get_args(mrb, "oza!a!", &callback, &url, &headers, &header_count, &form, &form_count);
        break;
    case HTTP_REQUEST_POST_BODY:
    case HTTP_REQUEST_PUT_FILE:
        mrb_get_args(mrb, "oza!z", &callback, &url, &headers, &header_count, &text);
        text_length = (mrb_int)strlen(text);
        break;
    default:
        mrb_get_args(mrb, "oza!", &callback, &url, &headers, &header_count);
        break;
    }
    // A callback object may bound the response it takes (see
    // http_request.response_limit). Asked before anything is allocated: it
    // may raise, and that goes on to the caller.
    uint64_t limit = 0;
    mrb_sym limit_name = ruby_sym(mrb, "response_limit");
    if (mrb_respond_to(mrb, callback, limit_name)) {
        // A non-Integer, or a value of 0 or less, means no limit. For example, 1048576 bounds the
        // body to that many bytes, and -5 leaves limit at 0.
        mrb_value v = mrb_funcall_argv(mrb, callback, limit_name, 0, nullptr);
        if (mrb_integer_p(v) && mrb_integer(v) > 0)
            limit = (uint64_t)mrb_integer(v);
    }
    // Converting may raise; the lists are freed first by catching it here.
    struct lists {
        const mrb_value *headers, *form;
        mrb_int header_count, form_count;
        const char **h, **f;
        bool h_missing, f_missing;
    };
    lists l = {headers, form, header_count, form_count, nullptr, nullptr, false, false};
    l.h = list_alloc(headers, header_count, &l.h_missing);
    l.f = list_alloc(form, form_count, &l.f_missing);
    bool raised = ruby_protect(mrb, [](mrb_state *m, void *d) -> mrb_value {
        lists *x = (lists *)d;
        list_fill(m, x->headers, x->header_count, x->h);
        list_fill(m, x->form, x->form_count, x->f);
        return mrb_nil_value();
    }, &l, nullptr);
    // mrb->exc is cleared so the frees run outside the raise. It is then raised again;
    // mrb_exc_raise does not return.
    if (raised) {
        mrb_value exc = mrb_obj_value(mrb->exc);
        mrb->exc = nullptr;
        SDL_free(l.h);
        SDL_free(l.f);
        mrb_exc_raise(mrb, exc);
    }
    // Running out of memory answers nil to Ruby rather than raising.
    if (l.h_missing || l.f_missing) {
        SDL_free(l.h);
        SDL_free(l.f);
        return mrb_nil_value();
    }
    http_request *req = (http_request *)SDL_calloc(1, sizeof(http_request));
    if (!req) {
        SDL_free(l.h);
        SDL_free(l.f);
        return mrb_nil_value();
    }
    req->mrb = mrb;
    req->progress = mrb_hash_new(mrb);
    req->callback_object = callback;
    req->binding = &req->mrb;
    req->on_header = on_header;
    req->on_data = on_data;
    req->on_done = on_done;
    req->response_limit = limit;
    // Registered so the collector keeps both while only this C record refers to them; release
    // undoes this.
    mrb_gc_register(mrb, req->progress);
    mrb_gc_register(mrb, req->callback_object);
    // Filled before the start, so the Hash returned below already has all six keys.
    refresh_progress(req);
    // A form goes as its terminated list, and a body as its text with strlen's length. A PUT
    // passes its path with length 0.
    const void *payload = kind == HTTP_REQUEST_POST_FORM ? (const void *)l.f : (const void *)text;
    uint32_t payload_length = kind == HTTP_REQUEST_POST_BODY ? (uint32_t)text_length : 0;
    int ok = http_start_request(kind, verb_text, url, l.h, payload, payload_length, req);
    SDL_free(l.h);
    SDL_free(l.f);
    // A failed start sends no events, so on_done never runs, and the record is freed here.
    if (!ok) {
        release(req);
        return mrb_nil_value();
    }
    // The game keeps this Hash, and the engine updates it until on_done.
    return req->progress;
}

}  // namespace

mrb_value ffi_misc_http_get(mrb_state *mrb, mrb_value)
{
    return start(mrb, HTTP_REQUEST_GET, "GET");
}

mrb_value ffi_misc_http_head(mrb_state *mrb, mrb_value)
{
    return start(mrb, HTTP_REQUEST_HEAD, "HEAD");
}

mrb_value ffi_misc_http_post(mrb_state *mrb, mrb_value)
{
    return start(mrb, HTTP_REQUEST_POST_FORM, "POST");
}

mrb_value ffi_misc_http_post_body(mrb_state *mrb, mrb_value)
{
    return start(mrb, HTTP_REQUEST_POST_BODY, "POST (with body)");
}

mrb_value ffi_misc_http_put(mrb_state *mrb, mrb_value)
{
    return start(mrb, HTTP_REQUEST_PUT_FILE, "PUT");
}
