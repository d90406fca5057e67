// A small HTTP/1.0 server inside the engine, without threads: the listen
// socket and every client socket are non-blocking, and the simulation tick
// polls once per tick. A poll accepts new connections, advances every
// connection one step and returns the requests that became complete; each is
// answered later with httpserver_respond_and_free, and following polls send
// the answer and close the connection.
#pragma once
#include <stddef.h>
#include <stdint.h>

#include "net/transfer_pace.h"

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
// keeps the minimum rate, however long that makes it.
constexpr uint64_t HTTPSERVER_HEAD_MS = 5000;
constexpr uint64_t HTTPSERVER_REQUEST_MS = 60000;
// Connections served at once, and what one peer (an IPv4 address, an IPv6
// /64) may hold of them. A connection beyond that waits, unread, until one
// of its peer's own ends. Nothing that makes progress is closed for it
// while slots are free. One whose request has arrived whole may take the
// place of one that gives way: a head not whole HTTPSERVER_HEAD_STALL_MS
// after the slot was given (whatever trickles in), a body or an answer
// behind its minimum rate, or one that moved nothing for
// HTTPSERVER_STALL_MS (HTTPSERVER_BODY_STALL_MS while its request's body
// comes). It takes one of its own peer's when that peer holds its share,
// or, when every slot is taken, one of a peer that holds more slots than
// its own (of any peer when every slot its own holds is settled: given
// HTTPSERVER_SETTLED_MS ago or more, its request whole, not giving way):
// the one furthest behind, else the one that moved nothing for the
// longest. Peers that hold the fewest slots are served first.
constexpr int HTTPSERVER_MAX_CONNECTIONS = 128;
constexpr int HTTPSERVER_MAX_PER_PEER = HTTPSERVER_MAX_CONNECTIONS / 4;
constexpr uint64_t HTTPSERVER_STALL_MS = 500;
constexpr uint64_t HTTPSERVER_HEAD_STALL_MS = 100;
constexpr uint64_t HTTPSERVER_BODY_STALL_MS = HTTPSERVER_HEAD_MS;
constexpr uint64_t HTTPSERVER_SETTLED_MS = 1000;
// Connections that may wait, of one peer and in all. A waiting connection
// whose head has not arrived HTTPSERVER_HEAD_MS after the accept is dropped.
constexpr int HTTPSERVER_MAX_WAITING_PER_PEER = 224;
constexpr int HTTPSERVER_MAX_WAITING = 512;
// How much of a waiting connection's input is looked at for a whole head.
constexpr uint32_t HTTPSERVER_LOOK_BYTES = 8192;
// Answer bytes the server holds (not yet handed to the system), of one peer
// and in all. The answers under way are kept, oldest first, up to them: a
// new answer of HTTPSERVER_LARGE_ANSWER bytes or more that does not fit is
// refused at once with 503, before it is copied, unless answers behind
// their minimum rate make room for it (those give way, the newest first);
// its peer may ask again. An answer alone may pass them. Bytes held past
// them otherwise (small answers beside large ones) go the same way, never
// a peer's only answer for its own budget. An answer whose reader keeps
// the minimum rate never gives way for them.
constexpr uint64_t HTTPSERVER_PEER_ANSWER_BYTES = 32u << 20;
constexpr uint64_t HTTPSERVER_ANSWER_BYTES = 128u << 20;
// Smaller answers are never refused: most go to the system as they are
// given, and a page such as the console's "/" is answered whatever the
// large ones hold.
constexpr uint64_t HTTPSERVER_LARGE_ANSWER = 1u << 20;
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

struct httpserver_peer;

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
    // The poll that gave it its slot: it is read in that poll, and gives
    // its slot to no one before.
    uint64_t admitted_poll;
    // The minimum rate that a request's body (from its head on) and an
    // answer keep; an answer's is judged by what the peer takes from the
    // system, not by what the server hands the system. One that falls a
    // window's bytes behind is dropped: the answer is the game's, but
    // keeping it is the peer's doing.
    transfer_pace pace;
    // The buffer has pages of its own (HTTPSERVER_MAPPED_BYTES and up).
    bool mapped;
    // Whose share it counts in (net_socket_peer_group), with what that
    // peer holds.
    httpserver_peer *holder;
    // When bytes last moved either way (or it got its slot).
    uint64_t last_progress;
    // Waiting: since when, the input seen at the last look, and whether
    // that holds a whole head (or more than a look takes).
    uint64_t waiting_since;
    int64_t looked_at;
    bool ready;
    // When its answer was given; the answer's bytes already given back.
    uint64_t answered_at;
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
