// A small HTTP/1.0 server inside the engine, without threads: the listen
// socket and every client socket are non-blocking, and the simulation tick
// polls once per tick. A poll accepts new connections, advances every
// connection one step and returns the requests that became complete; each is
// answered later with httpserver_respond_and_free, and following polls send
// the answer and close the connection.
#pragma once
#include <stddef.h>
#include <stdint.h>

enum httpserver_connection_state : uint32_t {
    HTTPSERVER_READ_HEAD = 0,
    HTTPSERVER_READ_BODY = 1,
    HTTPSERVER_AWAIT_RESPONSE = 2,
    HTTPSERVER_WRITE = 3,
    HTTPSERVER_CLOSE = 4,
    HTTPSERVER_DEAD = 5,
};

// Largest request (head and body) a connection may send.
constexpr uint32_t HTTPSERVER_MAX_REQUEST = 524288;
// Most header lines a request may have: each becomes two Ruby Strings and a
// Hash entry in the tick that hands the request over.
constexpr uint32_t HTTPSERVER_MAX_HEADER_LINES = 256;
// A peer must have sent its whole head this long after the accept, and the
// whole request within the longer time; a read or write that makes no
// progress for the longer time stalls too.
constexpr uint64_t HTTPSERVER_HEAD_MS = 5000;
constexpr uint64_t HTTPSERVER_REQUEST_MS = 60000;
// A peer that takes none of its answer for this long is dropped: the answer
// is the game's, but keeping it is the peer's doing.
constexpr uint64_t HTTPSERVER_ANSWER_MS = 10000;
// Nor may a peer take its answer a trickle at a time: in every window of
// this many milliseconds it must take this many bytes (or the rest).
constexpr uint64_t HTTPSERVER_ANSWER_WINDOW_MS = 10000;
constexpr uint64_t HTTPSERVER_ANSWER_WINDOW_BYTES = 65536;
// Connections at once, and what one peer address may hold of them. When
// every slot is taken, or a peer has its share, a new connection takes the
// place of the oldest one still sending its request (of that peer when it
// has its share), so idle connections cannot keep anyone out.
constexpr int HTTPSERVER_MAX_CONNECTIONS = 128;
constexpr int HTTPSERVER_MAX_PER_PEER = HTTPSERVER_MAX_CONNECTIONS / 4;
// The largest answer one connection can carry (its length is 32 bits).
constexpr uint64_t HTTPSERVER_MAX_ANSWER = 0xFFFFFFFFull;
// Enough that a peer reopening what was dropped cannot keep the others
// waiting in the listen queue for long.
constexpr int HTTPSERVER_ACCEPTS_PER_POLL = 64;
// Buffers from this size on (answers: requests are smaller) get pages of
// their own, which go back to the system whole when freed.
constexpr uint64_t HTTPSERVER_MAPPED_BYTES = 1u << 20;
// Giving the heap's free pages back: at most this often during a burst.
constexpr uint64_t HTTPSERVER_TRIM_GAP_MS = 1000;
constexpr uint32_t HTTPSERVER_READ_PER_POLL = 65536;

struct httpserver_connection {
    int socket;
    uint32_t state;
    uint8_t *buffer;        // the request, later the response
    uint32_t size;          // capacity while reading, response length while writing
    uint32_t position;      // bytes received, later bytes sent
    uint64_t deadline;      // no progress past this: stalled
    uint32_t line_count;    // head lines before the empty line
    uint32_t expected_size; // head length plus Content-Length
    uint32_t head_only;     // HEAD: the answer has no body
    char peer[64];
    uint8_t address[128];
    httpserver_connection *next;
    // Where the scan for the empty line goes on, and the whole-request limits.
    uint32_t scanned;
    uint32_t line_start;
    uint32_t head_length;   // 0 until the head is complete
    uint64_t head_deadline;
    uint64_t request_deadline;
    uint32_t capacity;      // allocated bytes of buffer
    // The request's method and target while it waits for its answer (they
    // point into buffer), so that log lines about the answer can name it.
    const char *method;
    const char *uri;
    // The poll that accepted it: no connection makes room for another before
    // it was read once.
    uint64_t accepted_poll;
    // The answer's progress in the current window of the minimum rate.
    uint64_t window_start;
    uint64_t window_bytes;
    // The buffer has pages of its own (HTTPSERVER_MAPPED_BYTES and up).
    bool mapped;
};

struct HttpServerRequest {
    const char *peer;
    const char *method;
    const char *uri;
    const char **headers;   // header_count lines as sent, CR removed
    uint32_t header_count;
    const uint8_t *body;
    uint64_t body_length;
    httpserver_connection *connection;
    HttpServerRequest *next;
};

// 1 when listening on the port (0 picks a free one: see httpserver_port).
int httpserver_start(uint16_t port);
uint16_t httpserver_port(void);
// Requests completed in this poll, oldest connection first. Safe to call
// whether or not the server runs.
HttpServerRequest *httpserver_poll(void);
void httpserver_respond(httpserver_connection *connection, int code, const char *const *headers, uint32_t header_count,
                        const void *body, uint64_t body_length);
void httpserver_respond_and_free(HttpServerRequest *request, int code, const char *const *headers,
                                 uint32_t header_count, const void *body, uint64_t body_length);
// True, and the request is no longer live, when the poll produced it and it
// was not answered yet: only such a handle may be answered and freed.
bool httpserver_request_claim(HttpServerRequest *request);
// 503 to whoever waits, at most 300 ms, then everything is closed.
void httpserver_shutdown(void);
// One header line of a request split into key and value, as the tick hands
// it to the runtime: the key is what stands before the first ':', the value
// what follows the colon and any blanks; a line without a colon is all key.
struct httpserver_header_split {
    const char *key;
    size_t key_length;
    const char *value;
    size_t value_length;
};
httpserver_header_split httpserver_split_header_line(const char *line, size_t length);
// Bytes the connections' buffers hold now (tests and benchmarks).
uint64_t httpserver_buffered_bytes(void);
// Tests: the millisecond clock the deadlines use (null: SDL_GetTicks64).
void httpserver_set_clock(uint64_t (*clock)(void));
