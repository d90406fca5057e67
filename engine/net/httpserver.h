// A small HTTP/1.0 server inside the engine, without threads: the listen
// socket and every client socket are non-blocking, and the simulation tick
// polls once per tick. A poll accepts new connections, advances every
// connection one step and returns the requests that became complete; each is
// answered later with httpserver_respond_and_free, and following polls send
// the answer and close the connection.
#pragma once
#include <stddef.h>
#include <stdint.h>

#include "net/peer_admission.h"

enum httpserver_connection_state : uint32_t {
    HTTPSERVER_READ_HEAD = 0,
    HTTPSERVER_READ_BODY = 1,
    HTTPSERVER_AWAIT_RESPONSE = 2,
    HTTPSERVER_WRITE = 3,
    HTTPSERVER_CLOSE = 4,
    HTTPSERVER_DEAD = 5,
    // Accepted but not read: its peer already holds its share of the
    // connections (or every slot is taken). It gets a slot when one ends
    // and its head has arrived whole.
    HTTPSERVER_WAIT = 6,
    // The whole answer is with the system and the sending side is shut: what
    // the peer still sends is read and dropped until the answer has reached
    // it or it closes, since closing with unread bytes would reset the
    // connection and destroy the end of the answer.
    HTTPSERVER_LINGER = 7,
};

// Largest request (head and body) a connection may send.
constexpr uint32_t HTTPSERVER_MAX_REQUEST = 524288;
// Most header lines a request may have: each becomes two Ruby Strings and a
// Hash entry in the tick that hands the request over.
constexpr uint32_t HTTPSERVER_MAX_HEADER_LINES = 256;
// A peer must have sent its whole head this long after the accept (after it
// got its slot, when it waited for one); a read that makes no progress for
// the longer time stalls. A body has no time of its own to be whole in: it
// keeps the minimum rate, however long that makes it. A connection waiting
// for a slot is dropped when its head has not arrived HTTPSERVER_HEAD_MS
// after the accept. Who is served, who
// waits and who gives way, and which answers are held or refused, is the
// admission policy's (peer_admission.h).
constexpr uint64_t HTTPSERVER_HEAD_MS = 5000;
constexpr uint64_t HTTPSERVER_REQUEST_MS = 60000;
// How much of a waiting connection's input is looked at for a whole head.
constexpr uint32_t HTTPSERVER_LOOK_BYTES = 8192;
// What a lingering connection may still send before it is dropped.
constexpr uint64_t HTTPSERVER_LINGER_BYTES = HTTPSERVER_MAX_REQUEST;
// The largest answer one connection can carry (its length is 32 bits).
constexpr uint64_t HTTPSERVER_MAX_ANSWER = 0xFFFFFFFFull;
// Enough that a peer reopening what was dropped cannot keep the others
// waiting in the listen queue for long.
constexpr int HTTPSERVER_ACCEPTS_PER_POLL = 64;
// Buffers from this size on (answers: requests are smaller) get pages of
// their own, which go back to the system whole when freed, and piece by
// piece as the answer goes out.
constexpr uint64_t HTTPSERVER_MAPPED_BYTES = 1u << 20;
// What one connection reads in one poll, and the most requests one poll
// gives the game (one of each peer in turn; the rest in the next polls).
constexpr uint32_t HTTPSERVER_READ_PER_POLL = 65536;
constexpr size_t HTTPSERVER_REQUESTS_PER_POLL = 8;

struct httpserver_connection {
    int socket;
    uint32_t state;
    uint8_t *buffer;        // the request, later the response
    uint32_t size;          // capacity while reading, response length while writing
    uint32_t position;      // bytes received, later bytes sent
    uint64_t deadline;      // reading: no progress past this, stalled
    uint32_t line_count;    // head lines before the empty line
    uint32_t expected_size; // head length plus Content-Length
    uint32_t head_only;     // HEAD: the answer has no body
    char peer[64];
    uint8_t address[128];
    httpserver_connection *next;
    // Where the scan for the empty line goes on, and the head's limits.
    uint32_t scanned;
    uint32_t line_start;
    uint32_t head_length;   // 0 until the head is complete
    uint64_t head_deadline;
    uint32_t capacity;      // allocated bytes of buffer
    // The request's method and target while it waits for its answer (they
    // point into buffer), so that log lines about the answer can name it.
    const char *method;
    const char *uri;
    // What the admission policy knows of it: its peer, its phase, its
    // minimum rate and the answer bytes it holds. The minimum rate is kept
    // by a request's body (from its head on) and by an answer; an answer's
    // is judged by what the peer takes from the system, not by what the
    // server hands the system. One that falls a window's bytes behind is
    // dropped: the answer is the game's, but keeping it is the peer's doing.
    peer_admission_entry admission;
    // The buffer has pages of its own (HTTPSERVER_MAPPED_BYTES and up).
    bool mapped;
    // Waiting: since when, the input seen at the last look, and whether
    // that holds a whole head (or more than a look takes).
    uint64_t waiting_since;
    int64_t looked_at;
    bool ready;
    // The answer's bytes already given back.
    uint32_t released;
    // Lingering: what the peer sent since its request, dropped.
    uint64_t discarded;
    // Reading, lingering or waiting: whether this poll found something to
    // read (or the peer's end) on the socket; read only then.
    bool readable;
    // The peer has taken its whole answer (or ended its side): the close
    // lets the system finish. Any other answered connection is closed with
    // a reset, so the system does not keep sending to a peer that took
    // nothing.
    bool delivered;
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
// Requests completed, oldest connection first: at most
// HTTPSERVER_REQUESTS_PER_POLL, the rest in the next polls. Safe to call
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
// Connections served (reading, waiting for their answer, sending it,
// lingering), and those in one state (tests).
int httpserver_serving_count(void);
int httpserver_state_count(uint32_t state);
// Tests: the millisecond clock the deadlines use (null: SDL_GetTicks64).
void httpserver_set_clock(uint64_t (*clock)(void));
