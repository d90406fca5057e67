// The engine's outgoing HTTP client. A caller fills an http_request, starts
// it, and gets the response back as callbacks on the simulation thread: the
// transport's worker turns everything it learns into http_event messages
// (threadstream buffers) on one queue, and http_pump, once per tick, applies
// them to their records in order and calls the callbacks.
#pragma once
#include <mruby.h>
#include <physfs.h>
#include <stdint.h>

struct http_request;
// Returns 0 to abort the request.
typedef int (*http_header_fn)(http_request *req);
// May free the record.
typedef void (*http_done_fn)(http_request *req);

enum http_request_kind : int32_t {
    HTTP_REQUEST_GET = 0,
    HTTP_REQUEST_POST_FORM = 1,
    HTTP_REQUEST_POST_BODY = 2,
    HTTP_REQUEST_PUT_FILE = 3,
    HTTP_REQUEST_HEAD = 4,
};

enum http_event_kind : uint32_t {
    HTTP_EVENT_BYTES_SENT = 0,
    HTTP_EVENT_STATUS_CODE = 1,
    HTTP_EVENT_CONTENT_LENGTH = 2,
    HTTP_EVENT_HEADER = 3,
    HTTP_EVENT_DATA = 4,
    HTTP_EVENT_COMPLETE = 5,
};

// Largest body chunk of one DATA event, and of one upload piece.
constexpr uint32_t HTTP_CHUNK_BYTES = 8192;

// Owned by the caller, zero-filled; valid from a successful start until its
// completion callback has run.
struct http_request {
    void *binding;
    http_header_fn on_header;
    http_header_fn on_data;
    http_done_fn on_done;
    uint32_t done;
    int32_t status;            // 0 until headers, -1 on failure or abort
    uint32_t request_written;  // saturating at 2^32-1, like the other counters
    uint32_t request_total;
    uint32_t response_read;
    uint32_t response_total;
    const void *value;         // valid only during a callback
    uint32_t value_length;
    const char *name;
    uint32_t name_length;
    int32_t kind;
    PHYSFS_File *upload_file;
    // The platform block: start, failure and completion clear it together.
    void *connect_handle;      // the transport's per-transfer state
    void *request_handle;      // transfer id while it runs; cleared by whoever ends it
    uint8_t *buffer;           // request body (at least HTTP_CHUNK_BYTES)
    uint32_t upload_left;
    // Set before the start, 0 for none: a response body longer than this is
    // refused as soon as its length is known or its bytes pass it, before
    // any more of it is kept. Such a request ends failed (status -1) with
    // response_total set to the length announced, or to the bytes seen.
    uint64_t response_limit;
    // Ruby binding only.
    mrb_state *mrb;
    mrb_value progress;
    mrb_value callback_object;
};

// 1 when the transfer was handed to the transport; 0 otherwise (then done = 1
// and status = -1, except when req or url is missing or the client cannot be
// created, which leave the record untouched). A failed start sends no events.
int http_start_request(int32_t kind, const char *verb_text, const char *url, const char *const *headers,
                       const void *payload, uint32_t payload_length, http_request *req);
int http_start_get(const char *url, const char *const *headers, http_request *req);
int http_start_head(const char *url, const char *const *headers, http_request *req);
int http_start_post_form(const char *url, const char *const *headers, const char *const *form, http_request *req);
int http_start_post_body(const char *url, const char *const *headers, const void *body, uint32_t length,
                         http_request *req);
int http_start_put(const char *url, const char *const *headers, const char *path, http_request *req);

// Simulation thread, once per tick: applies every queued event.
void http_pump(void);
// Stops the worker (joined first) and destroys the queue. Requests in flight
// never complete.
void http_shutdown(void);
// Percent-encoding for form fields; SDL_free the result. Null when out of memory.
char *http_url_encode(const char *text);
