// The asynchronous transport behind the HTTP client: one libcurl multi handle
// driven by one worker thread. The client prepares an easy handle on its own
// thread (options, callbacks) and hands it over; from then on every libcurl
// callback of that handle runs on the worker. Transfers and aborts reach the
// worker under a mutex and wake it with curl_multi_wakeup.
#pragma once
#include "platform/curl_library.h"
#include <stdint.h>

enum http_transport_end {
    HTTP_TRANSPORT_DONE,     // finished or failed: see the result
    HTTP_TRANSPORT_ABORTED,  // http_transport_abort asked for it
    HTTP_TRANSPORT_DROPPED,  // still running when the transport stopped
};

// Called on the worker once a transfer has left the multi handle. The easy
// handle is cleaned up by the transport afterwards.
typedef void (*http_transport_finished_fn)(void *owner, CURL *easy, CURLcode result, http_transport_end end);

// Loads libcurl and starts the worker; true when it runs (also when it
// already ran).
bool http_transport_start(void);
// Hands a prepared easy handle to the worker. Returns a transfer id that is
// never 0 and never reused, or 0 when the transport is not running (the
// caller then keeps the handle).
uint64_t http_transport_submit(CURL *easy, void *owner, http_transport_finished_fn finished);
// Asks the worker to end a transfer; nothing happens when it has finished.
void http_transport_abort(uint64_t id);
// Joins the worker. Transfers still running end as dropped.
void http_transport_stop(void);
