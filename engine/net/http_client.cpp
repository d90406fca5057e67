/*
 * Runs HTTP transfers through libcurl on a transport worker and hands their progress back as
 * events to the thread that calls http_pump. http_start_request checks the request, builds a curl
 * easy handle whose callbacks share one transfer_state, and submits it. Those callbacks turn the
 * response head, body chunks, upload progress and the end of the transfer into threadstream
 * buffers pushed on g_client.events. http_pump pops them within a time budget, fills the
 * http_request fields and calls its on_header, on_data and on_done callbacks. http_shutdown stops
 * the worker before the queue is destroyed.
 */
#include "net/http_client.h"

#include <SDL.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "core/log.h"
#include "core/metadata.h"
#include "core/text.h"
#include "core/threadstream.h"
#include "platform/http_transport.h"

static const char *const LOG_SYS = "HTTP";
// Time one pump may spend on events before leaving the rest to the next tick.
static const uint64_t HTTP_PUMP_BUDGET_US = 4000;

namespace {

// What the worker keeps per transfer; the record's connect_handle.
struct transfer_state {
    // The request every event of this transfer is posted for, written into each event as a raw
    // pointer.
    http_request *req;
    CURL *easy;
    // Request header list set as CURLOPT_HTTPHEADER; owned here, and unset from the handle before
    // it is freed.
    curl_slist *headers;
    std::vector<std::string> head_lines;  // header lines of the latest response head
    // Parsed from the latest status line; 0 when that line had no space, in which case send_head
    // asks curl instead.
    long status_code;
    // Set once by send_head; after it, on_curl_header treats lines as trailers and over_limit
    // stops checking the announced length.
    bool headers_sent;
    // curl's error buffer; on_transfer_finished prefers its text over curl_easy_strerror when it
    // is not empty.
    char error[CURL_ERROR_SIZE];
    // The response limit (0: none), the body bytes passed on so far, and
    // what the response turned out to be when it went over.
    uint64_t limit;
    uint64_t received;
    // Non-zero only when on_curl_data refused the body, which on_transfer_finished checks before
    // the curl result.
    uint64_t too_large;
};

struct client {
    // Filled by the worker callbacks and drained by http_pump; http_shutdown destroys it only
    // after the transport has stopped.
    threadstream_queue *events;
    char *user_agent;
    // False until http_transport_start succeeds, so each client_create retries the start.
    bool transport_up;
};

// Zero-initialized at namespace scope, so the first client_create builds every part.
client g_client;

// Builds only what is still missing, so a request after a failed setup retries just the failed
// part; returns whether the transport runs.
bool client_create()
{
    if (!g_client.events) {
        g_client.events = threadstream_queue_create();
        if (!g_client.events) {
            log_error(LOG_SYS, "threadstream queue creation failed.");
            return false;
        }
    }
    if (!g_client.user_agent) {
        // Missing metadata fields become empty text; devid "a", gameid "b", version "1.0" on Linux
        // give "Quovant-a-b/1.0 (Linux)".
        g_client.user_agent = str_format("Quovant-%s-%s/%s (%s)", game_metadata.devid ? game_metadata.devid : "",
                                         game_metadata.gameid ? game_metadata.gameid : "",
                                         game_metadata.version ? game_metadata.version : "", SDL_GetPlatform());
        if (!g_client.user_agent) {
            log_error(LOG_SYS, "Out of memory!");
            return false;
        }
        log_debug(LOG_SYS, "User agent: '%s'", g_client.user_agent);
    }
    if (!g_client.transport_up)
        g_client.transport_up = http_transport_start();
    return g_client.transport_up;
}

// Posting: one threadstream buffer per event, pushed whole or not at all.
threadstream *event_begin(http_request *req, uint32_t kind)
{
    threadstream *buf = threadstream_get();
    if (!buf)
        return nullptr;
    // The pointer and kind go first, in the order http_pump reads them back.
    threadstream_write_ptr(buf, req);
    threadstream_write_int(buf, (int32_t)kind);
    return buf;
}

// A null buffer (threadstream_get failed) or one with a write error is dropped, so http_pump never
// sees a partly written event; callers can chain begin, writes and end without checking in
// between.
bool event_end(threadstream *buf)
{
    if (!buf)
        return false;
    if (buf->error || !g_client.events) {
        threadstream_release(buf);
        return false;
    }
    threadstream_queue_push(g_client.events, buf);
    return true;
}

bool post_u32(http_request *req, uint32_t kind, uint32_t value)
{
    threadstream *buf = event_begin(req, kind);
    if (buf)
        threadstream_write_int(buf, (int32_t)value);
    return event_end(buf);
}

uint32_t saturate_u32(uint64_t v)
{
    // Clamps instead of wrapping: 5,000,000,000 becomes 4,294,967,295.
    return v > 0xFFFFFFFFull ? 0xFFFFFFFFu : (uint32_t)v;
}

// The head of the final response becomes events once: at its first body
// byte, or at the end of a transfer without a body.
bool send_head(transfer_state *st)
{
    if (st->headers_sent)
        return true;
    // Set before posting, so a failed post is never retried with duplicate events.
    st->headers_sent = true;
    http_request *req = st->req;
    log_spam(LOG_SYS, "[%p] Transfer step: response head available", (void *)req);
    bool ok = true;
    long code = st->status_code;
    if (!code)
        curl_easy_getinfo(st->easy, CURLINFO_RESPONSE_CODE, &code);
    ok = post_u32(req, HTTP_EVENT_STATUS_CODE, (uint32_t)code) && ok;
    curl_off_t length = -1;
    if (curl_easy_getinfo(st->easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) == CURLE_OK && length >= 0)
        ok = post_u32(req, HTTP_EVENT_CONTENT_LENGTH, saturate_u32((uint64_t)length)) && ok;
    // Each line is trimmed and split at its first colon: "Content-Type:  text/html\r\n" gives name
    // "Content-Type" and value "text/html".
    for (const std::string &line : st->head_lines) {
        size_t end = line.size();
        while (end > 0 && strchr(" \t\r\n", line[end - 1]))
            end--;
        size_t start = 0;
        while (start < end && (line[start] == ' ' || line[start] == '\t'))
            start++;
        const char *text = line.data() + start;
        size_t length_left = end - start;
        const char *colon = (const char *)memchr(text, ':', length_left);
        size_t name_length = colon ? (size_t)(colon - text) : length_left;
        // Lines with an empty name, such as ":x" or a blank line, make no event.
        if (name_length == 0)
            continue;
        threadstream *buf = event_begin(req, HTTP_EVENT_HEADER);
        if (buf) {
            threadstream_write_bytes(buf, text, name_length);
            if (colon) {
                const char *v = colon + 1, *e = text + length_left;
                while (v < e && (*v == ' ' || *v == '\t'))
                    v++;
                threadstream_write_bytes(buf, v, (uint64_t)(e - v));
            } else {
                // A line without a colon gets the THREADSTREAM_NULL_LENGTH marker in place of
                // value bytes.
                threadstream_write_int(buf, (int32_t)THREADSTREAM_NULL_LENGTH);
            }
        }
        // The first failed post stops the remaining headers; a null buffer from event_begin also
        // lands here.
        if (!event_end(buf)) {
            ok = false;
            break;
        }
    }
    return ok;
}

// curl calls this once per header line, status line and blank end line included; returning n tells
// curl the line was taken.
size_t on_curl_header(char *data, size_t size, size_t count, void *user)
{
    transfer_state *st = (transfer_state *)user;
    size_t n = size * count;
    if (st->headers_sent)
        return n;  // trailers of a chunked body are not headers
    // "HTTP/1.1 301 Moved" sets status_code 301 from the digits after the first space, and drops
    // the lines of the head before it.
    if (n >= 5 && memcmp(data, "HTTP/", 5) == 0) {
        // A new response head (after a redirect or an interim answer).
        st->head_lines.clear();
        const char *sp = (const char *)memchr(data, ' ', n);
        st->status_code = sp ? strtol(sp + 1, nullptr, 10) : 0;
        return n;
    }
    // Drops the blank line ("\r\n" or "\n") that ends a head.
    if (n <= 2 && (n == 0 || data[0] == '\r' || data[0] == '\n'))
        return n;
    // Kept with its line ending; send_head trims it.
    st->head_lines.emplace_back(data, n);
    return n;
}

// The size a response goes over the limit with, or 0 while it keeps to it:
// its announced length at the first body bytes, else the bytes seen.
uint64_t over_limit(transfer_state *st, size_t n)
{
    // A limit of 0 means no limit.
    if (!st->limit)
        return 0;
    // The announced length counts only before the head went out: with limit 1000 and
    // Content-Length 5000 the first body call already returns 5000.
    if (!st->headers_sent) {
        curl_off_t length = -1;
        if (curl_easy_getinfo(st->easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) == CURLE_OK && length >= 0 &&
            (uint64_t)length > st->limit)
            return (uint64_t)length;
    }
    // Otherwise the running count decides: limit 1000, received 900 and n 200 give 1100.
    return st->received + n > st->limit ? st->received + n : 0;
}

size_t on_curl_data(char *data, size_t size, size_t count, void *user)
{
    transfer_state *st = (transfer_state *)user;
    size_t n = size * count;
    // Checked before send_head, because send_head sets headers_sent and the announced-length check
    // would then be skipped.
    uint64_t over = over_limit(st, n);
    // Returning less than n makes curl end the transfer with a write error.
    if (!send_head(st))
        return 0;
    // The head has been posted by now, so the caller still sees status and headers of a refused
    // body.
    if (over) {
        // Stopped here: nothing of it goes further.
        st->too_large = over;
        return 0;
    }
    st->received += n;
    log_spam(LOG_SYS, "[%p] %d new bytes of data available", (void *)st->req, (int)n);
    // curl's block is split into events of at most HTTP_CHUNK_BYTES; two and a half chunk sizes
    // make three events, the last half-sized.
    for (size_t off = 0; off < n;) {
        size_t piece = n - off < HTTP_CHUNK_BYTES ? n - off : HTTP_CHUNK_BYTES;
        threadstream *buf = event_begin(st->req, HTTP_EVENT_DATA);
        if (buf)
            threadstream_write_bytes(buf, data + off, piece);
        // Pieces already queued stay queued; the rest of the block is refused.
        if (!event_end(buf))
            return 0;
        off += piece;
    }
    return n;
}

size_t on_curl_read(char *dest, size_t size, size_t count, void *user)
{
    transfer_state *st = (transfer_state *)user;
    http_request *req = st->req;
    size_t room = size * count;
    // Each call sends at most one chunk, the bytes left and the room curl offers.
    size_t n = req->upload_left < HTTP_CHUNK_BYTES ? req->upload_left : HTTP_CHUNK_BYTES;
    if (n > room)
        n = room;
    // A return of 0 tells curl the body has ended; the file is closed the first time this happens.
    if (n == 0) {
        if (req->upload_file) {
            PHYSFS_close(req->upload_file);
            req->upload_file = nullptr;
            log_info(LOG_SYS, "[%p] Upload complete.", (void *)req);
        }
        return 0;
    }
    // A missing file or short read aborts the upload.
    if (!req->upload_file || PHYSFS_readBytes(req->upload_file, dest, n) != (PHYSFS_sint64)n) {
        log_error(LOG_SYS, "[%p] file i/o error reading outgoing PUT data", (void *)req);
        return CURL_READFUNC_ABORT;
    }
    log_spam(LOG_SYS, "[%p] Started writing %d more bytes of PUT request", (void *)req, (int)n);
    // Progress is posted before upload_left drops; a failed post aborts the upload.
    if (!post_u32(req, HTTP_EVENT_BYTES_SENT, (uint32_t)n))
        return CURL_READFUNC_ABORT;
    log_spam(LOG_SYS, "[%p] Completed write of %d more bytes of PUT request", (void *)req, (int)n);
    req->upload_left -= (uint32_t)n;
    return n;
}

// Frees everything of the platform block; the record itself stays.
void release_platform_block(http_request *req)
{
    // Every field is nulled afterwards, so a second call finds nothing to free.
    transfer_state *st = (transfer_state *)req->connect_handle;
    if (st) {
        if (st->headers)
            curl_slist_free_all(st->headers);
        delete st;
    }
    SDL_free(req->buffer);
    req->connect_handle = nullptr;
    req->request_handle = nullptr;
    req->buffer = nullptr;
    req->upload_left = 0;
    if (req->upload_file) {
        PHYSFS_close(req->upload_file);
        req->upload_file = nullptr;
    }
}

// Worker thread, after the transfer has left the multi handle.
void on_transfer_finished(void *owner, CURL *easy, CURLcode result, http_transport_end end)
{
    transfer_state *st = (transfer_state *)owner;
    http_request *req = st->req;
    if (end == HTTP_TRANSPORT_DROPPED) {
        // The client is going away: the request never completes, but
        // nothing of its transfer stays allocated.
        curl_easy_setopt(easy, CURLOPT_HTTPHEADER, nullptr);
        curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, nullptr);
        release_platform_block(req);
        return;
    }
    bool aborted = end == HTTP_TRANSPORT_ABORTED;
    // The easy handle is cleaned up after this; it must not keep the list.
    curl_easy_setopt(easy, CURLOPT_HTTPHEADER, nullptr);
    curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, nullptr);
    // Freed and nulled here so the release after HTTP_EVENT_COMPLETE does not free the list again.
    if (st->headers) {
        curl_slist_free_all(st->headers);
        st->headers = nullptr;
    }
    // Checks run in order: abort, refused body, curl error, then a head not yet posted (a transfer
    // without body). The refused body comes before the curl result, since refusing it is what
    // makes curl report a write error.
    bool failed = false;
    if (aborted) {
        log_spam(LOG_SYS, "[%p] Transfer step: aborted", (void *)req);
    } else if (st->too_large) {
        log_warn(LOG_SYS, "[%p] The response is %llu bytes or more, over the %llu bytes this request takes; stopped.",
                 (void *)req, (unsigned long long)st->too_large, (unsigned long long)st->limit);
        failed = true;
        // The over-size goes out as the content length so the caller's response_total shows it.
        post_u32(req, HTTP_EVENT_CONTENT_LENGTH, saturate_u32(st->too_large));
    } else if (result != CURLE_OK) {
        log_error(LOG_SYS, "[%p] request error: %s", (void *)req,
                  st->error[0] ? st->error : curl_easy_strerror(result));
        failed = true;
    } else if (!send_head(st)) {
        failed = true;
    }
    // 0xFFFFFFFF reads back in http_pump as status -1; when even that post fails the status is set
    // here.
    if (failed && !post_u32(req, HTTP_EVENT_STATUS_CODE, 0xFFFFFFFFu))
        req->status = -1;
    log_debug(LOG_SYS, "[%p] Handle is closed, cleaning up.", (void *)req);
    // Completion is posted after aborts and failures too; the platform block is freed on the
    // pumping side when it arrives.
    threadstream *buf = event_begin(req, HTTP_EVENT_COMPLETE);
    if (!event_end(buf)) {
        // Nobody will be told; at least nothing stays open.
        release_platform_block(req);
    }
}

// Null for unknown kinds, which http_start_request reports; the verb_text argument there only
// feeds the log.
const char *verb_of(int32_t kind)
{
    switch (kind) {
    case HTTP_REQUEST_GET: return "GET";
    case HTTP_REQUEST_POST_FORM: return "POST";
    case HTTP_REQUEST_POST_BODY: return "POST";
    case HTTP_REQUEST_PUT_FILE: return "PUT";
    case HTTP_REQUEST_HEAD: return "HEAD";
    default: return nullptr;
    }
}

// The form text: key=value pairs joined by '&', both sides encoded.
char *build_form(const char *const *form, uint32_t *out_length)
{
    // Room for the terminator, then each key and value plus a separator, times 3 since encoding
    // makes at most three bytes of one: {"a", "b c"} gives 7, then 21, for the 7-byte "a=b%20c".
    size_t cap = 1;
    // Pairs: a key and, unless the list ends there, its value.
    for (const char *const *p = form; p && *p; p += 2) {
        cap += strlen(*p) + 1;
        if (!p[1])
            break;
        cap += strlen(p[1]) + 1;
    }
    cap *= 3;
    char *text = (char *)SDL_malloc(cap);
    if (!text)
        return nullptr;
    size_t len = 0;
    // A list ending after a key yields "key=" for it: {"k", NULL} gives "k=". A null list gives ""
    // with length 0.
    for (const char *const *p = form; p && *p; p += 2) {
        if (len)
            text[len++] = '&';
        char *k = http_url_encode(p[0]);
        // A failed encode adds nothing for that key or value.
        size_t kl = k ? strlen(k) : 0;
        memcpy(text + len, k ? k : "", kl);
        len += kl;
        SDL_free(k);
        text[len++] = '=';
        if (!p[1])
            break;
        char *v = http_url_encode(p[1]);
        size_t vl = v ? strlen(v) : 0;
        memcpy(text + len, v ? v : "", vl);
        len += vl;
        SDL_free(v);
    }
    text[len] = 0;
    *out_length = (uint32_t)len;
    return text;
}

bool starts_with_nocase(const char *text, const char *prefix)
{
    // Case-insensitive test of the first strlen(prefix) bytes.
    return SDL_strncasecmp(text, prefix, strlen(prefix)) == 0;
}

}  // namespace

// Keeps letters, digits and "-._~"; every other byte becomes %XX in uppercase hex, so "a b" gives
// "a%20b" and 3n+1 bytes always suffice.
char *http_url_encode(const char *text)
{
    size_t n = strlen(text);
    char *out = (char *)SDL_malloc(3 * n + 1);
    if (!out)
        return nullptr;
    static const char hex[] = "0123456789ABCDEF";
    char *o = out;
    for (const unsigned char *p = (const unsigned char *)text; *p; p++) {
        unsigned char c = *p;
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
            c == '_' || c == '~') {
            *o++ = (char)c;
        } else {
            *o++ = '%';
            *o++ = hex[c >> 4];
            *o++ = hex[c & 15];
        }
    }
    *o = 0;
    return out;
}

// The URL as the log shows it: credentials in it become "***", and a long
// one is cut (the console wraps every logged line).
static std::string url_for_log(const char *url)
{
    std::string text = url ? url : "";
    size_t start = text.find("://");
    if (start != std::string::npos) {
        start += 3;
        size_t end = text.find_first_of("/?#", start);
        size_t at = text.rfind('@', end == std::string::npos ? std::string::npos : end);
        if (at != std::string::npos && at >= start)
            text = text.substr(0, start) + "***" + text.substr(at);
    }
    return text_excerpt(text.data(), text.size());
}

static std::string excerpt_of(const char *text)
{
    // A null text gives an empty excerpt.
    return text ? text_excerpt(text, strlen(text)) : std::string();
}

// Returns 1 once the transfer is handed to the transport and 0 otherwise. The first three failures
// leave req untouched; later ones leave done 1 and status -1 with no callback called.
int http_start_request(int32_t kind, const char *verb_text, const char *url, const char *const *headers,
                       const void *payload, uint32_t payload_length, http_request *req)
{
    log_info(LOG_SYS, "[%p] Starting HTTP %s for '%s'", (void *)req, verb_text ? verb_text : "",
             url_for_log(url).c_str());
    if (!req) {
        log_error(LOG_SYS, "[%p] callback struct is NULL.", (void *)req);
        return 0;
    }
    if (!url) {
        log_error(LOG_SYS, "[%p] Bogus URL requested.", (void *)req);
        return 0;
    }
    if (!client_create()) {
        log_warn(LOG_SYS, "[%p] Request not started: the HTTP client could not be set up.", (void *)req);
        return 0;
    }

    // Every field is reset before anything can fail, so cleanup on failure sees null handles.
    req->name = nullptr;
    req->name_length = 0;
    req->done = 0;
    req->status = 0;
    req->request_written = req->request_total = req->response_read = req->response_total = 0;
    req->value = nullptr;
    req->value_length = 0;
    req->upload_file = nullptr;
    req->connect_handle = req->request_handle = nullptr;
    req->buffer = nullptr;
    req->upload_left = 0;
    req->kind = kind;

    CURL *easy = nullptr;
    CURLU *parsed = nullptr;
    transfer_state *st = nullptr;
    uint64_t id = 0;
    bool ok = true;
    // Why the start failed, for the warning below.
    std::string why;

    // The default type follows the kind; a caller's Content-Type header replaces it and suppresses
    // the default line.
    const char *content_type = kind == HTTP_REQUEST_POST_FORM ? "application/x-www-form-urlencoded"
                                                               : "application/octet-stream";
    bool caller_type = false;
    // A bad header does not stop the loop, so every header still gets logged.
    for (const char *const *h = headers; h && *h; h++) {
        // Quoted with its control bytes escaped: a raw line break would
        // start a line of its own in the log.
        log_debug(LOG_SYS, "[%p] Request header: '%s'", (void *)req, excerpt_of(*h).c_str());
        // A line break would let one header line smuggle in others.
        if (strpbrk(*h, "\r\n")) {
            log_error(LOG_SYS, "[%p] Request header has a line break in it: '%s'", (void *)req,
                      excerpt_of(*h).c_str());
            ok = false;
            why = "a request header has a line break in it";
        }
        if (starts_with_nocase(*h, "Content-Type:")) {
            caller_type = true;
            // Skips the 13 bytes of "Content-Type:" and any spaces: "content-type: text/plain"
            // gives "text/plain".
            content_type = *h + 13;
            while (*content_type == ' ' || *content_type == '\t')
                content_type++;
        }
    }
    if (ok)
        log_debug(LOG_SYS, "[%p] Request mimetype: '%s'", (void *)req, content_type);

    const char *verb = verb_of(kind);
    // At least one chunk, larger when a POST body needs it, so the body copy below fits.
    size_t buffer_size = payload_length > HTTP_CHUNK_BYTES ? payload_length : HTTP_CHUNK_BYTES;
    if (ok && !verb) {
        ok = false;
        why = "unknown request kind " + std::to_string(kind);
    }
    if (ok) {
        req->buffer = (uint8_t *)SDL_calloc(1, buffer_size);
        if (!req->buffer) {
            ok = false;
            why = "out of memory";
        }
    }

    // The payload of a PUT is a PhysicsFS path; its length must fit in 32 bits, the width of
    // upload_left and request_total.
    if (ok && kind == HTTP_REQUEST_PUT_FILE) {
        req->upload_file = payload ? PHYSFS_openRead((const char *)payload) : nullptr;
        PHYSFS_sint64 length = req->upload_file ? PHYSFS_fileLength(req->upload_file) : -1;
        if (length < 0 || length > 0xFFFFFFFFll) {
            ok = false;
            why = !payload ? "no file to upload"
                  : !req->upload_file ? "the file to upload '" + excerpt_of((const char *)payload) + "' cannot be opened"
                                      : "the file to upload '" + excerpt_of((const char *)payload) + "' has no size that fits";
        } else {
            req->upload_left = req->request_total = (uint32_t)length;
        }
    }

    // CURLU_NON_SUPPORT_SCHEME lets other schemes parse, so they fail with the scheme check's
    // clearer reason.
    if (ok) {
        parsed = curl_url();
        char *scheme = nullptr;
        if (!parsed) {
            ok = false;
            why = "out of memory";
        } else if (curl_url_set(parsed, CURLUPART_URL, url, CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK ||
                   curl_url_get(parsed, CURLUPART_SCHEME, &scheme, 0) != CURLUE_OK || !scheme) {
            ok = false;
            why = "the URL cannot be read";
        } else if (SDL_strcasecmp(scheme, "http") != 0 && SDL_strcasecmp(scheme, "https") != 0) {
            ok = false;
            why = "the scheme '" + excerpt_of(scheme) + "' is not http or https";
        }
        // Decided before scheme is freed.
        bool https = ok && SDL_strcasecmp(scheme, "https") == 0;
        curl_free(scheme);
        if (ok) {
            easy = curl_easy_init();
            st = new (std::nothrow) transfer_state();
            ok = easy && st;
            if (!ok)
                why = "the transfer cannot be set up";
        }
        if (ok) {
            st->req = req;
            st->easy = easy;
            st->limit = req->response_limit;
            curl_easy_setopt(easy, CURLOPT_URL, url);
            curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
            curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
            // Never from https down to http.
            curl_easy_setopt(easy, CURLOPT_REDIR_PROTOCOLS_STR, https ? "https" : "http,https");
            curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 1L);
            curl_easy_setopt(easy, CURLOPT_MAXREDIRS, 10L);
            curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT, 60L);
            // A transfer slower than 1 byte a second for 30 seconds is aborted.
            curl_easy_setopt(easy, CURLOPT_LOW_SPEED_LIMIT, 1L);
            curl_easy_setopt(easy, CURLOPT_LOW_SPEED_TIME, 30L);
            curl_easy_setopt(easy, CURLOPT_SSL_VERIFYPEER, 1L);
            curl_easy_setopt(easy, CURLOPT_SSL_VERIFYHOST, 2L);
            // SSL_CERT_FILE, when set, chooses the CA bundle.
            if (const char *ca = getenv("SSL_CERT_FILE"))
                curl_easy_setopt(easy, CURLOPT_CAINFO, ca);
            curl_easy_setopt(easy, CURLOPT_USERAGENT, g_client.user_agent);
            curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, st->error);
            curl_easy_setopt(easy, CURLOPT_BUFFERSIZE, (long)HTTP_CHUNK_BYTES);
            curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, on_curl_header);
            curl_easy_setopt(easy, CURLOPT_HEADERDATA, st);
            curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, on_curl_data);
            curl_easy_setopt(easy, CURLOPT_WRITEDATA, st);
            curl_easy_setopt(easy, CURLOPT_HTTPAUTH, (long)CURLAUTH_BASIC);
        }
    }

    if (ok) {
        // When an append fails the list is kept, so st->headers still holds what was built for
        // cleanup.
        for (const char *const *h = headers; ok && h && *h; h++) {
            curl_slist *next = curl_slist_append(st->headers, *h);
            ok = next != nullptr;
            if (next)
                st->headers = next;
        }
        std::string default_line = std::string("Content-Type: ") + content_type;
        // An empty "Expect:" stops curl from adding its own Expect header.
        const char *extra[] = {caller_type ? nullptr : default_line.c_str(), "Expect:"};
        for (const char *line : extra) {
            if (!ok || !line)
                continue;
            curl_slist *next = curl_slist_append(st->headers, line);
            ok = next != nullptr;
            if (next)
                st->headers = next;
        }
        if (ok)
            curl_easy_setopt(easy, CURLOPT_HTTPHEADER, st->headers);
        else
            why = "out of memory";
    }

    if (ok) {
        switch (kind) {
        case HTTP_REQUEST_POST_FORM: {
            uint32_t length = 0;
            char *text = build_form((const char *const *)payload, &length);
            if (!text) {
                ok = false;
                why = "out of memory";
                break;
            }
            req->request_total = length;
            // A short form is copied into the chunk-sized buffer with its terminator; a longer one
            // replaces the buffer, so POSTFIELDS points at memory that lives until
            // release_platform_block.
            if (length < HTTP_CHUNK_BYTES) {
                memcpy(req->buffer, text, length + 1);
                SDL_free(text);
            } else {
                SDL_free(req->buffer);
                req->buffer = (uint8_t *)text;
            }
            curl_easy_setopt(easy, CURLOPT_POST, 1L);
            curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, (curl_off_t)length);
            curl_easy_setopt(easy, CURLOPT_POSTFIELDS, req->buffer);
            break;
        }
        case HTTP_REQUEST_POST_BODY:
            if (payload_length)
                memcpy(req->buffer, payload, payload_length);
            req->request_total = payload_length;
            curl_easy_setopt(easy, CURLOPT_POST, 1L);
            curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, (curl_off_t)payload_length);
            curl_easy_setopt(easy, CURLOPT_POSTFIELDS, req->buffer);
            break;
        case HTTP_REQUEST_PUT_FILE:
            curl_easy_setopt(easy, CURLOPT_UPLOAD, 1L);
            // The size measured when the file was opened.
            curl_easy_setopt(easy, CURLOPT_INFILESIZE_LARGE, (curl_off_t)req->request_total);
            curl_easy_setopt(easy, CURLOPT_READFUNCTION, on_curl_read);
            curl_easy_setopt(easy, CURLOPT_READDATA, st);
            break;
        case HTTP_REQUEST_HEAD:
            curl_easy_setopt(easy, CURLOPT_NOBODY, 1L);
            break;
        default:
            curl_easy_setopt(easy, CURLOPT_HTTPGET, 1L);
            break;
        }
    }

    if (ok) {
        // Attached before submitting, so a failed submit still frees st through
        // release_platform_block.
        req->connect_handle = st;
        id = http_transport_submit(easy, st, on_transfer_finished);
        ok = id != 0;
        if (!ok)
            why = "the transfer could not be handed over";
    }
    if (!ok) {
        log_warn(LOG_SYS, "[%p] Request not started: %s.", (void *)req, why.empty() ? "unknown reason" : why.c_str());
        // The easy handle goes first, because it still points at st->error and st->headers.
        if (easy)
            curl_easy_cleanup(easy);
        if (st)
            req->connect_handle = st;
        release_platform_block(req);
        curl_url_cleanup(parsed);
        req->done = 1;
        req->status = -1;
        return 0;
    }
    curl_url_cleanup(parsed);
    // The transport id is kept as a pointer-sized value; abort_request converts it back.
    req->request_handle = (void *)(uintptr_t)id;
    log_spam(LOG_SYS, "[%p] Transfer step: request handed to the transport", (void *)req);
    return 1;
}

int http_start_get(const char *url, const char *const *headers, http_request *req)
{
    return http_start_request(HTTP_REQUEST_GET, "GET", url, headers, nullptr, 0, req);
}

int http_start_head(const char *url, const char *const *headers, http_request *req)
{
    return http_start_request(HTTP_REQUEST_HEAD, "HEAD", url, headers, nullptr, 0, req);
}

int http_start_post_form(const char *url, const char *const *headers, const char *const *form, http_request *req)
{
    // The form is passed as the payload: a null-terminated list of key and value strings.
    return http_start_request(HTTP_REQUEST_POST_FORM, "POST", url, headers, form, 0, req);
}

int http_start_post_body(const char *url, const char *const *headers, const void *body, uint32_t length,
                         http_request *req)
{
    return http_start_request(HTTP_REQUEST_POST_BODY, "POST (with body)", url, headers, body, length, req);
}

int http_start_put(const char *url, const char *const *headers, const char *path, http_request *req)
{
    return http_start_request(HTTP_REQUEST_PUT_FILE, "PUT", url, headers, path, 0, req);
}

static void abort_request(http_request *req)
{
    log_error(LOG_SYS, "[%p] Callback abort!", (void *)req);
    // Status -1 makes http_pump ignore this request's later status, header and data events.
    req->status = -1;
    uint64_t id = (uint64_t)(uintptr_t)req->request_handle;
    req->request_handle = nullptr;
    http_transport_abort(id);
}

void http_pump(void)
{
    threadstream_queue *queue = g_client.events;
    if (!queue)
        return;
    // A burst of body chunks (a large download) is spread over ticks: what
    // is left after the budget waits, in order, for the next pump.
    uint64_t started = SDL_GetPerformanceCounter();
    // The budget in counter ticks: a frequency of 1,000,000,000 and 4000 µs give 4,000,000.
    uint64_t budget = SDL_GetPerformanceFrequency() * HTTP_PUMP_BUDGET_US / 1000000;
    while (SDL_GetPerformanceCounter() - started < budget) {
        threadstream *buf = threadstream_queue_pop(queue);
        if (!buf)
            break;
        http_request *req = (http_request *)threadstream_read_ptr(buf);
        uint32_t kind = threadstream_read_int(buf);
        // After an abort (or a failure) only the completion still counts.
        bool ended = req && req->status == -1;
        // Events with a null request or a read error are only released.
        if (req && !buf->error) {
            switch (kind) {
            case HTTP_EVENT_BYTES_SENT: {
                uint64_t n = threadstream_read_int(buf);
                req->request_written = saturate_u32((uint64_t)req->request_written + n);
                break;
            }
            case HTTP_EVENT_STATUS_CODE:
                if (!ended)
                    req->status = (int32_t)threadstream_read_int(buf);
                break;
            // Applied even after an end, so an over-limit size still reaches response_total.
            case HTTP_EVENT_CONTENT_LENGTH:
                req->response_total = threadstream_read_int(buf);
                break;
            case HTTP_EVENT_HEADER: {
                if (ended)
                    break;
                uint32_t name_length = 0, value_length = 0;
                const char *name = threadstream_read_string(buf, &name_length);
                const char *value = threadstream_read_string(buf, &value_length);
                // Name and value point into buf, which is released after this event, so they are
                // valid only during on_header and cleared afterwards.
                req->name = name;
                req->name_length = name ? name_length : 0;
                req->value = value;
                req->value_length = value ? value_length : 0;
                log_debug(LOG_SYS, "[%p] Response header: '%s: %s'", (void *)req,
                          name ? text_excerpt(name, name_length).c_str() : "",
                          value ? text_excerpt(value, value_length).c_str() : "");
                // A false return from on_header aborts the transfer; the same holds for on_data.
                if (req->on_header && !req->on_header(req))
                    abort_request(req);
                req->name = nullptr;
                req->name_length = 0;
                req->value = nullptr;
                req->value_length = 0;
                break;
            }
            case HTTP_EVENT_DATA: {
                if (ended)
                    break;
                uint32_t length = 0;
                const uint8_t *bytes = threadstream_read_bytes(buf, &length);
                req->value = bytes;
                req->value_length = bytes ? length : 0;
                req->response_read = saturate_u32((uint64_t)req->response_read + req->value_length);
                req->name = nullptr;
                req->name_length = 0;
                log_spam(LOG_SYS, "[%p] Response data, %d bytes more", (void *)req, (int)req->value_length);
                if (req->on_data && !req->on_data(req))
                    abort_request(req);
                req->value = nullptr;
                req->value_length = 0;
                break;
            }
            case HTTP_EVENT_COMPLETE:
                // done is set and the platform block freed before on_done, which sees the final
                // status and no transfer handles.
                req->done = 1;
                release_platform_block(req);
                log_info(LOG_SYS, "[%p] Response complete! (response code: %d)", (void *)req, (int)req->status);
                if (req->on_done)
                    req->on_done(req);
                break;
            default:
                break;
            }
        }
        // Every popped buffer is released here, whatever its kind.
        threadstream_release(buf);
    }
}

void http_shutdown(void)
{
    // The worker goes first: nothing may post on a queue that is gone.
    http_transport_stop();
    g_client.transport_up = false;
    if (g_client.events) {
        threadstream_queue_destroy(g_client.events);
        g_client.events = nullptr;
    }
    // SDL_free of null is a no-op, so a repeated shutdown is harmless here.
    SDL_free(g_client.user_agent);
    g_client.user_agent = nullptr;
}
