#include "net/httpserver.h"

#include <SDL.h>
#include <errno.h>
#include <stdarg.h>
#include <netdb.h>
#include <netinet/in.h>
#include <stdio.h>
#include <string.h>
#include <sys/socket.h>

#include <algorithm>
#include <string>
#include <unordered_set>
#include <vector>

#include "buildinfo.h"
#include "core/log.h"
#include "core/text.h"
#include "platform/heap_trim.h"
#include "platform/mapped_memory.h"
#include "platform/net_socket.h"

static const char *const LOG_SYS = "HTTPServer";

namespace {

// Lines about connections dropped to make room, or waiting for it: a
// flooding peer would otherwise have thousands written a second. At most
// one a second of each kind, saying how many were left out since.
struct drop_notes {
    log_interval interval = {};
};

struct server {
    int listen_socket = NET_SOCKET_NONE;
    bool started = false;
    httpserver_connection *connections = nullptr;
    char error_text[256];
    std::unordered_set<HttpServerRequest *> live;
    // Requests complete but not given to the game yet, oldest first.
    std::vector<HttpServerRequest *> held_back;
    uint64_t (*clock)(void) = nullptr;
    drop_notes share_notes, full_notes, held_notes, wait_notes, budget_notes, stopped_notes, accept_notes,
        refuse_notes;
    // Bytes of buffers freed since the heap's pages were last asked back.
    uint64_t let_go_bytes = 0;
    // Every connection's peer and what each holds: who is served, who
    // waits, who gives way.
    peer_admission admission;
};

server g;

uint64_t now_ms()
{
    return g.clock ? g.clock() : SDL_GetTicks64();
}

const char *error_text(int error)
{
    return net_socket_error_text(error, g.error_text, sizeof g.error_text);
}

// Grows a connection's buffer to at least want bytes (at most 32 bits' worth).
// Answers of megabytes get pages of their own, given back whole when freed.
bool grow_buffer(httpserver_connection *c, uint64_t want)
{
    if (want <= c->capacity)
        return true;
    if (want > 0xFFFFFFFFull)
        return false;
    uint8_t *b;
    if (want < HTTPSERVER_MAPPED_BYTES) {
        b = (uint8_t *)SDL_realloc(c->buffer, (size_t)want);
    } else if (c->mapped) {
        b = (uint8_t *)mapped_resize(c->buffer, c->capacity, (size_t)want);
    } else {
        b = (uint8_t *)mapped_alloc((size_t)want);
        if (b) {
            if (c->capacity)
                memcpy(b, c->buffer, c->capacity);
            SDL_free(c->buffer);
        }
    }
    if (!b)
        return false;
    c->buffer = b;
    c->capacity = (uint32_t)want;
    c->mapped = want >= HTTPSERVER_MAPPED_BYTES;
    return true;
}

void free_buffer(httpserver_connection *c)
{
    if (c->mapped) {
        mapped_free(c->buffer, c->capacity);
    } else {
        g.let_go_bytes += c->capacity;
        SDL_free(c->buffer);
    }
    c->mapped = false;
    c->released = 0;
    c->buffer = nullptr;
    c->capacity = 0;
    c->size = c->position = 0;
}

void free_connection(httpserver_connection *c)
{
    peer_admission_leave(&g.admission, &c->admission);
    free_buffer(c);
    SDL_free(c);
}

void note_line(drop_notes *notes, uint32_t level, uint64_t now, const char *format, va_list ap)
{
    uint64_t count = 0;
    if (!log_interval_due(&notes->interval, now, 1000, 0, &count, nullptr))
        return;
    char text[600];
    vsnprintf(text, 512, format, ap);
    if (count > 1)
        snprintf(text + strlen(text), sizeof text - strlen(text), " (%u more like this since the last such line.)",
                 (unsigned)(count - 1));
    qvx_log_write(LOG_SYS, (int)level, text);
}

// A connection dropped to make room.
void note_drop(drop_notes *notes, uint64_t now, const char *format, ...) SDL_PRINTF_VARARG_FUNC(3);
void note_drop(drop_notes *notes, uint64_t now, const char *format, ...)
{
    va_list ap;
    va_start(ap, format);
    note_line(notes, LOG_ERROR, now, format, ap);
    va_end(ap);
}

// A connection that waits for room, or is told to ask again later.
void note_wait(drop_notes *notes, uint64_t now, const char *format, ...) SDL_PRINTF_VARARG_FUNC(3);
void note_wait(drop_notes *notes, uint64_t now, const char *format, ...)
{
    va_list ap;
    va_start(ap, format);
    note_line(notes, LOG_WARN, now, format, ap);
    va_end(ap);
}

bool is_serving(const httpserver_connection *c)
{
    return c->state <= HTTPSERVER_WRITE || c->state == HTTPSERVER_LINGER;
}

httpserver_connection *connection_of(const peer_admission_entry *e)
{
    return (httpserver_connection *)e->owner;
}

peer_admission_phase phase_of(uint32_t state)
{
    switch (state) {
    case HTTPSERVER_WAIT:
        return PEER_ADMISSION_WAITING;
    case HTTPSERVER_READ_HEAD:
        return PEER_ADMISSION_HEAD;
    case HTTPSERVER_READ_BODY:
        return PEER_ADMISSION_BODY;
    case HTTPSERVER_AWAIT_RESPONSE:
        return PEER_ADMISSION_AWAITING;
    case HTTPSERVER_WRITE:
        return PEER_ADMISSION_ANSWER;
    case HTTPSERVER_LINGER:
        return PEER_ADMISSION_LINGER;
    default:
        return PEER_ADMISSION_GONE;
    }
}

// Every change of state goes through here, so what the policy counts stays
// right.
void set_state(httpserver_connection *c, uint32_t state)
{
    c->state = state;
    peer_admission_set_phase(&g.admission, &c->admission, phase_of(state));
}

void admit(httpserver_connection *c, uint64_t now)
{
    peer_admission_seat(&g.admission, &c->admission, now);
    set_state(c, HTTPSERVER_READ_HEAD);
    c->deadline = now + HTTPSERVER_REQUEST_MS;
    c->head_deadline = now + HTTPSERVER_HEAD_MS;
    // Most have their request there already.
    c->readable = true;
}

bool holds_whole_head(const uint8_t *p, size_t n)
{
    for (size_t i = 0; i < n; i++) {
        if (p[i] != '\n')
            continue;
        if (i + 1 < n && p[i + 1] == '\n')
            return true;
        if (i + 2 < n && p[i + 1] == '\r' && p[i + 2] == '\n')
            return true;
    }
    return false;
}

// Whether a waiting connection's request is there to be read: a whole head
// (or more than a look takes) has arrived. Looks again only when more came.
bool is_ready(httpserver_connection *c)
{
    if (c->ready || !c->readable)
        return c->ready;
    int64_t waiting = net_socket_waiting(c->socket);
    if (waiting <= 0 || waiting == c->looked_at)
        return false;
    c->looked_at = waiting;
    if (waiting >= HTTPSERVER_LOOK_BYTES) {
        c->ready = true;
        return true;
    }
    static uint8_t look[HTTPSERVER_LOOK_BYTES];
    ssize_t n = net_socket_peek(c->socket, look, sizeof look);
    c->ready = n > 0 && holds_whole_head(look, (size_t)n);
    return c->ready;
}

// A waiting connection whose peer has closed it with nothing sent: a look
// finds the end only when no byte waits before it. Bytes once seen waiting
// stay there (a waiting connection is not read), so then no look is needed:
// a flood of waiting requests costs no call to the system each poll.
bool peer_gone(httpserver_connection *c)
{
    if (c->looked_at > 0 || !c->readable)
        return false;
    uint8_t byte;
    return net_socket_peek(c->socket, &byte, 1) == 0;
}

// The waiting connection of holder to drop for a newer one: the oldest
// whose request is not there yet, else the oldest.
httpserver_connection *oldest_waiting(const peer_admission_peer *holder)
{
    std::vector<peer_admission_entry *> waiting = peer_admission_waiting(&g.admission, holder);
    // Looked at only until one is found: each look asks the system, and a
    // flooding peer makes this choice for every connection it opens.
    for (peer_admission_entry *e : waiting)
        if (!is_ready(connection_of(e)))
            return connection_of(e);
    return waiting.empty() ? nullptr : connection_of(waiting.front());
}

// Room among the waiting for a new connection of holder; false when the
// new one is closed instead.
bool make_waiting_room(peer_admission_peer *holder, uint64_t now)
{
    peer_admission_place place = peer_admission_place_to_wait(&g.admission, holder);
    if (place.free)
        return true;
    httpserver_connection *old = place.gives ? oldest_waiting(place.gives) : nullptr;
    if (place.gives == holder) {
        if (!old || old->ready) {
            note_drop(&g.wait_notes, now,
                      "%s already has %d connections waiting with their requests, the most one peer may have "
                      "waiting: its new connection is closed.",
                      holder->group, holder->waiting);
            return false;
        }
        note_drop(&g.wait_notes, now,
                  "%s already has %d connections waiting, the most one peer may have waiting: the oldest of them "
                  "that sent no request is dropped for its new one.",
                  holder->group, holder->waiting);
        set_state(old, HTTPSERVER_CLOSE);
        return true;
    }
    if (!old) {
        note_drop(&g.wait_notes, now, "%d connections wait already, the most that may: a new one from %s is closed.",
                  g.admission.waiting, holder->group);
        return false;
    }
    note_drop(&g.wait_notes, now,
              "%d connections wait already, the most that may: the oldest one of %s, which has %d of them, is "
              "dropped for a new one from %s.",
              g.admission.waiting, place.gives->group, place.gives->waiting, holder->group);
    set_state(old, HTTPSERVER_CLOSE);
    return true;
}

std::string way_text(const peer_admission_way &w)
{
    char text[96];
    if (!w.head && w.ahead < 0)
        snprintf(text, sizeof text, "is %lld bytes behind its minimum rate", (long long)-w.ahead);
    else
        snprintf(text, sizeof text, "moved nothing for %llu ms", (unsigned long long)w.idle);
    return text;
}

// Waiting connections whose requests are there get slots, as the policy
// gives them: a free one, or the place of a connection that gives way.
void admit_waiting(uint64_t now)
{
    if (!g.admission.waiting)
        return;
    std::vector<peer_admission_entry *> ready;
    for (peer_admission_entry *e : peer_admission_waiting(&g.admission, nullptr)) {
        httpserver_connection *c = connection_of(e);
        // A head is due within its time whether or not the connection has
        // its slot yet: the system takes it in meanwhile.
        if ((int64_t)(now - c->waiting_since) >= (int64_t)HTTPSERVER_HEAD_MS && !is_ready(c)) {
            log_error(LOG_SYS, "%s appears to have stalled out, dropping.", c->peer);
            set_state(c, HTTPSERVER_CLOSE);
            continue;
        }
        if (peer_gone(c)) {
            log_error(LOG_SYS, "%s appears to have dropped us.", c->peer);
            set_state(c, HTTPSERVER_CLOSE);
            continue;
        }
        // A slot goes to a waiting connection once its request is there
        // (the system takes it in meanwhile): one that sends little never
        // holds a slot a whole request waits for.
        if (is_ready(c))
            ready.push_back(e);
    }
    for (const peer_admission_seating &s : peer_admission_seat_waiting(&g.admission, ready, now)) {
        httpserver_connection *c = connection_of(s.seated);
        if (const peer_admission_entry *v = s.gave_way.e) {
            if (s.own)
                note_drop(&g.share_notes, now,
                          "%s already has %d connections, the most one peer may have: one of them that %s is dropped "
                          "for its new one, whose request is waiting.",
                          v->holder->group, s.peer_serving, way_text(s.gave_way).c_str());
            else
                note_drop(&g.full_notes, now,
                          "All %d connections are taken, %d by %s: its one that %s is dropped for a new one from %s, "
                          "whose request is waiting.",
                          s.serving, s.peer_serving, v->holder->group, way_text(s.gave_way).c_str(), c->peer);
            set_state(connection_of(v), HTTPSERVER_CLOSE);
        }
        admit(c, now);
    }
}

bool is_transient_accept_error(int e)
{
    return e == ECONNABORTED || e == EPROTO || e == EINTR || e == EMFILE || e == ENFILE || e == ENOBUFS ||
           e == ENOMEM;
}

void accept_new(uint64_t now)
{
    for (int i = 0; i < HTTPSERVER_ACCEPTS_PER_POLL; i++) {
        if (g.listen_socket == NET_SOCKET_NONE)
            return;
        // Asking first is far cheaper than an accept that finds nobody: the
        // kernel makes a socket for every accept call.
        if (i == 0 && !net_socket_ready(g.listen_socket))
            return;
        uint8_t address[128] = {0};
        uint32_t length = sizeof address;
        int fd = net_socket_accept(g.listen_socket, address, &length);
        if (fd == NET_SOCKET_NONE) {
            int e = net_socket_last_error();
            if (e == EAGAIN || e == EWOULDBLOCK)
                return;
            if (is_transient_accept_error(e)) {
                // Out of descriptors or a peer that gave up: the listener is fine.
                note_drop(&g.accept_notes, now_ms(), "Error in accept(), will try again next time. (%s)",
                          error_text(e));
                return;
            }
            log_error(LOG_SYS, "Error in accept()!! Closing listen socket. No more HTTP requests! (%s)",
                      error_text(e));
            net_socket_close(g.listen_socket);
            g.listen_socket = NET_SOCKET_NONE;
            return;
        }
        char peer[64], group[64];
        net_socket_peer_text(address, length, peer, sizeof peer);
        net_socket_peer_group(address, length, group, sizeof group);
        log_debug(LOG_SYS, "New HTTP connection from %s!", peer);
        httpserver_connection *c = (httpserver_connection *)SDL_calloc(1, sizeof(httpserver_connection));
        if (!c) {
            log_error(LOG_SYS, "out of memory setting up new connection for %s", peer);
            net_socket_close(fd);
            continue;
        }
        // Counted in nowhere until it gets a slot or a place to wait.
        c->state = HTTPSERVER_DEAD;
        peer_admission_join(&g.admission, &c->admission, group, c);
        peer_admission_peer *mine = c->admission.holder;
        bool fits = peer_admission_slot_free(&g.admission, mine);
        if (!fits && !make_waiting_room(mine, now)) {
            net_socket_close(fd);
            free_connection(c);
            continue;
        }
        c->socket = fd;
        memcpy(c->address, address, sizeof address);
        memcpy(c->peer, peer, sizeof peer);
        c->waiting_since = now;
        c->readable = true;
        c->next = g.connections;
        g.connections = c;
        if (fits) {
            admit(c, now);
            continue;
        }
        set_state(c, HTTPSERVER_WAIT);
        if (mine->serving >= PEER_ADMISSION_PEER_SLOTS)
            note_wait(&g.held_notes, now,
                      "%s already has %d connections, the most one peer may have: its new one waits until one of "
                      "them ends.",
                      mine->group, mine->serving);
        else
            note_wait(&g.held_notes, now, "All %d connections are taken: a new one from %s waits for a slot.",
                      g.admission.serving, peer);
    }
}

bool line_is_content_length(const uint8_t *line, size_t length)
{
    if (length > 0 && line[length - 1] == '\r')
        length--;
    return length >= 16 && SDL_strncasecmp((const char *)line, "Content-Length:", 15) == 0;
}

// The value of a Content-Length line: blanks, ASCII digits, blanks. False
// for anything else; a value above the request limit reads as the limit + 1.
bool parse_content_length(const uint8_t *p, const uint8_t *end, uint64_t *out)
{
    if (end > p && end[-1] == '\r')
        end--;
    while (p < end && (*p == ' ' || *p == '\t'))
        p++;
    while (end > p && (end[-1] == ' ' || end[-1] == '\t'))
        end--;
    if (p == end)
        return false;
    uint64_t v = 0;
    for (; p < end; p++) {
        if (*p < '0' || *p > '9')
            return false;
        if (v <= HTTPSERVER_MAX_REQUEST)
            v = v * 10 + (uint64_t)(*p - '0');
    }
    *out = v > HTTPSERVER_MAX_REQUEST ? HTTPSERVER_MAX_REQUEST + 1ull : v;
    return true;
}

// Scans on from where the last scan stopped. True once the empty line is
// there; then head_length and line_count are set.
bool scan_head(httpserver_connection *c)
{
    for (uint32_t i = c->scanned; i < c->position; i++) {
        if (c->buffer[i] != '\n')
            continue;
        uint32_t length = i - c->line_start;
        if (length == 0 || (length == 1 && c->buffer[c->line_start] == '\r')) {
            c->head_length = i + 1;
            c->scanned = i + 1;
            return true;
        }
        c->line_count++;
        c->line_start = i + 1;
    }
    c->scanned = c->position;
    return false;
}

// After the head: the header count and the Content-Length check. False when
// the connection is dropped.
bool check_head(httpserver_connection *c)
{
    // line_count holds the request line too.
    if (c->line_count > HTTPSERVER_MAX_HEADER_LINES + 1) {
        log_error(LOG_SYS, "%s sent more than %u header lines! Dropping.", c->peer,
                  (unsigned)HTTPSERVER_MAX_HEADER_LINES);
        return false;
    }
    bool seen = false;
    uint64_t content_length = 0;
    uint32_t start = 0;
    for (uint32_t i = 0; i < c->head_length; i++) {
        if (c->buffer[i] != '\n')
            continue;
        const uint8_t *line = c->buffer + start;
        size_t length = i - start;
        start = i + 1;
        if (!line_is_content_length(line, length))
            continue;
        if (seen) {
            log_error(LOG_SYS, "%s sent more than one Content-Length header! Dropping.", c->peer);
            return false;
        }
        seen = true;
        if (!parse_content_length(line + 15, line + length, &content_length)) {
            log_error(LOG_SYS, "%s sent a bogus Content-Length! Dropping.", c->peer);
            return false;
        }
    }
    // Checked before adding: no value can wrap the total.
    if (content_length > (uint64_t)HTTPSERVER_MAX_REQUEST - c->head_length) {
        log_error(LOG_SYS, "%s wants to send too much data! Dropping.", c->peer);
        return false;
    }
    c->expected_size = c->head_length + (uint32_t)content_length;
    return true;
}

// The request, cut in place. Null when the connection is dropped.
HttpServerRequest *make_request(httpserver_connection *c)
{
    c->buffer[c->position] = 0;
    HttpServerRequest *r = (HttpServerRequest *)SDL_calloc(
        1, sizeof(HttpServerRequest) + (size_t)c->line_count * sizeof(char *));
    if (!r) {
        log_error(LOG_SYS, "Out of memory allocating a HttpServerRequest!");
        return nullptr;
    }
    r->headers = (const char **)(r + 1);
    char *text = (char *)c->buffer;
    char *request_line = nullptr;
    uint32_t start = 0;
    for (uint32_t i = 0; i < c->head_length; i++) {
        if (text[i] != '\n')
            continue;
        text[i] = 0;
        if (i > start && text[i - 1] == '\r')
            text[i - 1] = 0;
        char *line = text + start;
        start = i + 1;
        if (!request_line)
            request_line = line;
        else if (*line && r->header_count < c->line_count)
            r->headers[r->header_count++] = line;
    }
    r->body = c->buffer + c->head_length;
    r->body_length = c->expected_size - c->head_length;
    char *blank = request_line ? strchr(request_line, ' ') : nullptr;
    if (!blank || blank == request_line) {
        log_error(LOG_SYS, "%s sent a bogus request line, dropping.", c->peer);
        SDL_free(r);
        return nullptr;
    }
    *blank = 0;
    r->method = request_line;
    r->uri = blank + 1;
    if (char *second = strchr(blank + 1, ' '))
        *second = 0;
    r->peer = c->peer;
    r->connection = c;
    c->method = r->method;
    c->uri = r->uri;
    c->head_only = SDL_strcasecmp(r->method, "HEAD") == 0 ? 1 : 0;
    return r;
}


bool stalled(httpserver_connection *c, uint64_t now)
{
    if ((int64_t)(c->deadline - now) <= 0)
        return true;
    return c->state == HTTPSERVER_READ_HEAD && (int64_t)(c->head_deadline - now) <= 0;
}

// Closes a connection that is past one of its deadlines; true when it did.
bool close_if_stalled(httpserver_connection *c, uint64_t now)
{
    if (!stalled(c, now))
        return false;
    log_error(LOG_SYS, "%s appears to have stalled out, dropping.", c->peer);
    set_state(c, HTTPSERVER_CLOSE);
    return true;
}

// After a read that took nothing: true when there was nothing yet, else the
// connection is closing for the error.
bool read_would_block(httpserver_connection *c)
{
    int e = net_socket_last_error();
    if (net_socket_would_block(e))
        return true;
    log_error(LOG_SYS, "%s socket read error (%s), dropping.", c->peer, error_text(e));
    set_state(c, HTTPSERVER_CLOSE);
    return false;
}

// What the buffer should hold next: a head that fills it doubles it, a body
// gets its whole length at once, so a request costs copies linear in its
// size.
uint64_t read_capacity(const httpserver_connection *c)
{
    if (c->state == HTTPSERVER_READ_BODY)
        return (uint64_t)c->expected_size + 1;
    uint64_t want = c->capacity < 2048 ? 4096 : (uint64_t)c->capacity * 2;
    return want < HTTPSERVER_MAX_REQUEST + 1ull ? want : HTTPSERVER_MAX_REQUEST + 1ull;
}

// Reads what there is, within a poll's share; a complete request goes on
// the list.
void read_some(httpserver_connection *c, uint64_t now, HttpServerRequest **list)
{
    if (!c->readable) {
        close_if_stalled(c, now);
        return;
    }
    uint32_t read_this_poll = 0;
    for (;;) {
        // Never more than the request may hold: in the body, never past it.
        uint32_t limit = c->state == HTTPSERVER_READ_BODY ? c->expected_size : HTTPSERVER_MAX_REQUEST;
        if (c->position >= limit) {
            log_error(LOG_SYS, "%s is sending too much data, dropping.", c->peer);
            set_state(c, HTTPSERVER_CLOSE);
            return;
        }
        bool body_short = c->state == HTTPSERVER_READ_BODY && c->size <= c->expected_size;
        if (c->size - c->position <= 1023 || body_short) {
            if (!grow_buffer(c, read_capacity(c))) {
                log_error(LOG_SYS, "%s out of memory on read, dropping.", c->peer);
                set_state(c, HTTPSERVER_CLOSE);
                return;
            }
            c->size = c->capacity;
        }
        uint32_t room = c->size - c->position - 1;
        if (room > limit - c->position)
            room = limit - c->position;
        // A share of each poll: many large requests at once are read over
        // a few ticks rather than in one long one.
        if (room > HTTPSERVER_READ_PER_POLL - read_this_poll)
            room = HTTPSERVER_READ_PER_POLL - read_this_poll;
        ssize_t n = net_socket_recv(c->socket, c->buffer + c->position, room);
        if (n == 0) {
            log_error(LOG_SYS, "%s appears to have dropped us.", c->peer);
            set_state(c, HTTPSERVER_CLOSE);
            return;
        }
        if (n < 0) {
            if (read_would_block(c))
                close_if_stalled(c, now);
            return;
        }
        log_spam(LOG_SYS, "Read %d more bytes from %s.", (int)n, c->peer);
        c->deadline = now + HTTPSERVER_REQUEST_MS;
        c->admission.last_progress = now;
        c->position += (uint32_t)n;
        read_this_poll += (uint32_t)n;
        if (c->state == HTTPSERVER_READ_HEAD && scan_head(c)) {
            if (!check_head(c)) {
                set_state(c, HTTPSERVER_CLOSE);
                return;
            }
            set_state(c, HTTPSERVER_READ_BODY);
            transfer_pace_start(&c->admission.pace, now, c->expected_size - c->head_length,
                                c->position - c->head_length);
        }
        if (c->state == HTTPSERVER_READ_BODY && c->position >= c->expected_size) {
            set_state(c, HTTPSERVER_AWAIT_RESPONSE);
            HttpServerRequest *r = make_request(c);
            if (!r) {
                set_state(c, HTTPSERVER_CLOSE);
                return;
            }
            g.live.insert(r);
            r->next = *list;
            *list = r;
            return;
        }
        // A peer that trickles bytes keeps the per-read deadline fresh but
        // not the head's.
        if (close_if_stalled(c, now))
            return;
        if (read_this_poll >= HTTPSERVER_READ_PER_POLL)
            return;
    }
}

// The minimum rate of a body (bytes received) or an answer (bytes its peer
// took from the system): the connection is closing once it is a window's
// bytes behind; one that never moved a byte has stalled.
void keeps_pace(httpserver_connection *c, uint64_t now, uint64_t moved)
{
    transfer_pace *pace = &c->admission.pace;
    uint64_t before = pace->moved;
    transfer_pace_update(pace, now, moved);
    if (pace->moved > before)
        c->admission.last_progress = now;
    if (!transfer_pace_too_slow(pace, now))
        return;
    transfer_pace_report r = transfer_pace_behind(pace, now);
    if (!pace->moved)
        log_error(LOG_SYS, "%s appears to have stalled out, dropping.", c->peer);
    else
        log_error(LOG_SYS,
                  c->state == HTTPSERVER_READ_BODY
                      ? "%s sends its request too slowly (%llu bytes in %llu ms, at least %llu needed; %llu of %llu "
                        "bytes of its body received), dropping."
                      : "%s takes its answer too slowly (%llu bytes in %llu ms, at least %llu needed; %llu of %llu "
                        "bytes taken), dropping.",
                  c->peer, (unsigned long long)r.moved, (unsigned long long)r.ms, (unsigned long long)r.owed,
                  (unsigned long long)pace->moved, (unsigned long long)pace->total);
    set_state(c, HTTPSERVER_CLOSE);
}

// One step of a reading connection; a complete request goes on the list. A
// body keeps the minimum rate from its head on.
void step_read(httpserver_connection *c, uint64_t now, HttpServerRequest **list)
{
    read_some(c, now, list);
    if (c->state == HTTPSERVER_READ_BODY)
        keeps_pace(c, now, c->position - c->head_length);
}

// What the peer has taken of the bytes handed to the system, unacked of
// them still in the socket's queue: the rest (all of them when the system
// cannot say).
uint64_t taken_by_peer(uint64_t handed, int64_t unacked)
{
    if (unacked <= 0)
        return handed;
    return (uint64_t)unacked >= handed ? 0 : handed - (uint64_t)unacked;
}

// The whole answer is with the system: the sending side ends (the peer sees
// the end now, not a poll later) and the buffer goes; the connection stays
// until the peer has taken the answer.
void start_linger(httpserver_connection *c)
{
    net_socket_shutdown_write(c->socket);
    uint32_t length = c->size;
    free_buffer(c);
    // Kept for the lines about the rest of the answer.
    c->size = c->position = length;
    c->discarded = 0;
    // Even an answer already taken waits a poll, so that what the peer sent
    // meanwhile is read first and the close sends no reset.
    set_state(c, HTTPSERVER_LINGER);
}

void step_write(httpserver_connection *c, uint64_t now)
{
    while (c->position < c->size) {
        ssize_t n = net_socket_send(c->socket, c->buffer + c->position, c->size - c->position);
        if (n < 0) {
            int e = net_socket_last_error();
            if (!net_socket_would_block(e)) {
                log_error(LOG_SYS, "%s socket write error (%s), dropping.", c->peer, error_text(e));
                set_state(c, HTTPSERVER_CLOSE);
                return;
            }
            break;
        }
        if (n == 0)
            break;
        log_spam(LOG_SYS, "Wrote %d more bytes to %s.", (int)n, c->peer);
        c->position += (uint32_t)n;
    }
    // What the server holds of the answer: what it has not handed to the
    // system yet (what went out gives its pages back).
    c->admission.held = c->size - c->position;
    if (c->position >= c->size) {
        log_spam(LOG_SYS, "We've written the whole response to %s! Moving to close.", c->peer);
        start_linger(c);
        return;
    }
    // What went out is not read here again: its pages go back now, so an
    // answer taken slowly holds only what is left of it.
    if (c->mapped && c->position - c->released >= HTTPSERVER_MAPPED_BYTES)
        c->released = (uint32_t)mapped_release_front(c->buffer, c->position);
    // Judged by what the peer takes: once the system's buffer is full, the
    // server hands it nothing for long stretches while the peer reads on.
    keeps_pace(c, now, taken_by_peer(c->position, net_socket_unacked(c->socket)));
}

// Reads and drops what the peer still sends; closes once the peer has
// taken the whole answer or closed its side. The answer's minimum rate
// goes on.
void step_linger(httpserver_connection *c, uint64_t now)
{
    static uint8_t scratch[16384];
    for (int reads = 0; reads < 8 && c->readable; reads++) {
        ssize_t n = net_socket_recv(c->socket, scratch, sizeof scratch);
        if (n == 0) {
            // Everything it sent was read: closing sends no reset, and the
            // system still delivers what it holds of the answer.
            log_spam(LOG_SYS, "%s closed its side. Socket closing.", c->peer);
            c->delivered = true;
            set_state(c, HTTPSERVER_CLOSE);
            return;
        }
        if (n < 0) {
            if (!read_would_block(c))
                return;
            break;
        }
        c->discarded += (uint64_t)n;
        if (c->discarded > HTTPSERVER_LINGER_BYTES) {
            log_error(LOG_SYS, "%s sent more than %llu bytes after its request, dropping.", c->peer,
                      (unsigned long long)HTTPSERVER_LINGER_BYTES);
            set_state(c, HTTPSERVER_CLOSE);
            return;
        }
    }
    int64_t unacked = net_socket_unacked(c->socket);
    if (unacked <= 0) {
        log_spam(LOG_SYS, "%s has taken the whole response. Socket closing.", c->peer);
        c->delivered = true;
        set_state(c, HTTPSERVER_CLOSE);
        return;
    }
    keeps_pace(c, now, taken_by_peer(c->size, unacked));
}

// Answers that give way for the budgets go: each is told in the log
// (at most a line a second of each kind) and closed.
void let_answers_go(const std::vector<peer_admission_leaving> &leaving, const httpserver_connection *asker,
                    uint64_t now)
{
    for (const peer_admission_leaving &l : leaving) {
        httpserver_connection *o = connection_of(l.e);
        // Why it goes: behind its rate, or its peer stopped taking it.
        char which[256];
        if (l.behind)
            snprintf(which, sizeof which, "behind its minimum rate (by %lld bytes) is dropped%s%s", (long long)l.behind,
                     asker ? " for a new answer to " : "", asker ? asker->peer : "");
        else
            snprintf(which, sizeof which,
                     "whose peer has taken nothing of it for %llu ms (%llu of %llu bytes taken) is dropped for a new "
                     "answer to %s",
                     (unsigned long long)l.idle, (unsigned long long)l.e->pace.moved,
                     (unsigned long long)l.e->pace.total, asker ? asker->peer : "?");
        note_drop(l.behind ? &g.budget_notes : &g.stopped_notes, now,
                  "Answers not sent yet hold %llu bytes, %llu of them for %s (at most %llu for one peer, %llu in all): "
                  "its newest one %s.",
                  (unsigned long long)l.all, (unsigned long long)l.peer, l.e->holder->group,
                  (unsigned long long)PEER_ADMISSION_PEER_ANSWER_BYTES,
                  (unsigned long long)PEER_ADMISSION_ANSWER_BYTES, which);
        set_state(o, HTTPSERVER_CLOSE);
        free_buffer(o);
    }
}

bool header_line_allowed(const char *line)
{
    return !strpbrk(line, "\r\n");
}

bool starts_nocase(const char *line, const char *prefix)
{
    return SDL_strncasecmp(line, prefix, strlen(prefix)) == 0;
}

}  // namespace

void httpserver_set_clock(uint64_t (*clock)(void))
{
    g.clock = clock;
}

uint16_t httpserver_port(void)
{
    return g.listen_socket == NET_SOCKET_NONE ? 0 : net_socket_local_port(g.listen_socket);
}

static bool try_listen(const addrinfo *ai)
{
    int fd = socket(ai->ai_family, ai->ai_socktype | SOCK_CLOEXEC, ai->ai_protocol);
    if (fd < 0) {
        log_error(LOG_SYS, "socket() didn't create a listen socket! Will try other options! (%s)",
                  error_text(net_socket_last_error()));
        return false;
    }
    const char *failure = nullptr;
    int one = 1, zero = 0;
    if (!net_socket_set_nonblocking(fd))
        failure = "Failed to make the listen socket non-blocking! Will try other options! (%s)";
    else if (setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one) != 0)
        failure = "Failed to setsockopt(SO_REUSEADDR) the listen socket! Will try other options! (%s)";
    else if (ai->ai_family == AF_INET6 && setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &zero, sizeof zero) != 0)
        failure = "Failed to setsockopt(IPV6_V6ONLY, 0) the listen socket! Will try other options! (%s)";
    else if (bind(fd, ai->ai_addr, ai->ai_addrlen) != 0)
        failure = "Failed to bind() the listen socket! Will try other options! (%s)";
    else if (listen(fd, SOMAXCONN) != 0)
        failure = "Failed to listen() on the listen socket! Will try other options! (%s)";
    if (failure) {
        log_error(LOG_SYS, failure, error_text(net_socket_last_error()));
        net_socket_close(fd);
        return false;
    }
    g.listen_socket = fd;
    return true;
}

int httpserver_start(uint16_t port)
{
    if (g.started)
        return g.listen_socket != NET_SOCKET_NONE;
    char service[8];
    snprintf(service, sizeof service, "%u", (unsigned)port);
    // Dual-stack first; a machine without IPv6 sockets still gets IPv4.
    const int families[2] = {AF_INET6, AF_INET};
    bool resolved = false;
    int last_gai = 0;
    for (int family : families) {
        addrinfo hints = {};
        hints.ai_flags = AI_PASSIVE;
        hints.ai_family = family;
        hints.ai_socktype = SOCK_STREAM;
        addrinfo *list = nullptr;
        int rc = getaddrinfo(nullptr, service, &hints, &list);
        if (rc != 0) {
            last_gai = rc;
            continue;
        }
        resolved = true;
        for (addrinfo *ai = list; ai && g.listen_socket == NET_SOCKET_NONE; ai = ai->ai_next)
            try_listen(ai);
        freeaddrinfo(list);
        if (g.listen_socket != NET_SOCKET_NONE)
            break;
    }
    if (!resolved)
        log_error(LOG_SYS, "getaddrinfo() failed to find where we should bind! (%s)", gai_strerror(last_gai));
    if (g.listen_socket == NET_SOCKET_NONE) {
        if (resolved)
            log_error(LOG_SYS, "Failed to create a listen socket on any reasonable interface.");
        return 0;
    }
    g.started = true;
    g.share_notes = g.full_notes = g.held_notes = g.wait_notes = g.budget_notes = g.stopped_notes = g.accept_notes =
        g.refuse_notes = drop_notes{};
    return 1;
}

// Which of the connections that read (or wait to) have something to read:
// one call to the system, so that a poll costs no read of each of hundreds
// of connections that sent nothing.
static void find_readable(void)
{
    static std::vector<int> fds;
    static std::vector<httpserver_connection *> of;
    static std::vector<uint8_t> readable;
    fds.clear();
    of.clear();
    for (httpserver_connection *c = g.connections; c; c = c->next) {
        // A waiting connection whose request was seen is not looked at
        // again (see peer_gone).
        bool asks = c->state == HTTPSERVER_READ_HEAD || c->state == HTTPSERVER_READ_BODY ||
                    c->state == HTTPSERVER_LINGER || (c->state == HTTPSERVER_WAIT && !(c->ready && c->looked_at > 0));
        c->readable = false;
        if (asks) {
            fds.push_back(c->socket);
            of.push_back(c);
        }
    }
    readable.resize(fds.size());
    net_socket_readable(fds.data(), fds.size(), readable.data());
    for (size_t i = 0; i < of.size(); i++)
        of[i]->readable = readable[i] != 0;
}

// One step of every connection (only those given their slots in this poll
// when fresh); the requests completed go on *list, the oldest connection's
// first.
static void visit_connections(bool fresh, uint64_t now, HttpServerRequest **list)
{
    httpserver_connection **link = &g.connections;
    while (httpserver_connection *c = *link) {
        if (fresh && (!peer_admission_seated_now(&g.admission, &c->admission) || c->state != HTTPSERVER_READ_HEAD)) {
            link = &c->next;
            continue;
        }
        switch (c->state) {
        case HTTPSERVER_READ_HEAD:
        case HTTPSERVER_READ_BODY:
            step_read(c, now, list);
            break;
        case HTTPSERVER_AWAIT_RESPONSE:
        case HTTPSERVER_WAIT:
            break;
        case HTTPSERVER_WRITE:
            step_write(c, now);
            break;
        case HTTPSERVER_LINGER:
            step_linger(c, now);
            break;
        case HTTPSERVER_CLOSE:
            if ((c->admission.answered_at && !c->delivered ? net_socket_abort(c->socket)
                                                           : net_socket_close(c->socket)) != 0)
                log_error(LOG_SYS, "Error closing socket for %s: %s", c->peer, error_text(net_socket_last_error()));
            else
                log_spam(LOG_SYS, "Socket closed for %s.", c->peer);
            c->socket = NET_SOCKET_NONE;
            set_state(c, HTTPSERVER_DEAD);
            // Nothing reads or sends it any more.
            free_buffer(c);
            break;
        case HTTPSERVER_DEAD:
        default:
            log_spam(LOG_SYS, "%s cleaned up.", c->peer);
            *link = c->next;
            free_connection(c);
            continue;
        }
        link = &c->next;
    }
}

// Request buffers leave holes in the middle of the heap that the allocator
// would keep for good: their pages are asked back each poll that let go of
// enough, and the trim comes once a burst of such asks pauses. (The Strings
// the game made of the requests go back when the collector has freed them.)
static void trim_heap(void)
{
    if (heap_trim_after_free(g.let_go_bytes))
        g.let_go_bytes = 0;
}

// The requests this poll gives the game: those held back from earlier polls
// first, then the new ones, at most HTTPSERVER_REQUESTS_PER_POLL, taking one
// of each peer in turn; the rest wait for the next polls. A burst of
// requests (and of the game's answers to them) is spread over a few ticks,
// and a peer with many cannot keep another's waiting for long.
static HttpServerRequest *hand_over(HttpServerRequest *completed)
{
    for (HttpServerRequest *r = completed; r; r = r->next)
        g.held_back.push_back(r);
    if (g.held_back.empty())
        return nullptr;
    std::vector<HttpServerRequest *> now, later;
    if (g.held_back.size() <= HTTPSERVER_REQUESTS_PER_POLL) {
        now.swap(g.held_back);
    } else {
        std::vector<HttpServerRequest *> left;
        while (now.size() < HTTPSERVER_REQUESTS_PER_POLL && !g.held_back.empty()) {
            std::unordered_set<const peer_admission_peer *> taken;
            left.clear();
            for (HttpServerRequest *r : g.held_back) {
                if (now.size() < HTTPSERVER_REQUESTS_PER_POLL && taken.insert(r->connection->admission.holder).second)
                    now.push_back(r);
                else
                    left.push_back(r);
            }
            g.held_back.swap(left);
        }
    }
    HttpServerRequest *list = nullptr;
    for (size_t i = now.size(); i-- > 0;) {
        now[i]->next = list;
        list = now[i];
    }
    return list;
}

HttpServerRequest *httpserver_poll(void)
{
    if (!g.connections && g.listen_socket == NET_SOCKET_NONE)
        return nullptr;
    peer_admission_next_round(&g.admission);
    uint64_t now = now_ms();
    // Everything is read before anyone is dropped to make room: a request
    // that has arrived completes and keeps its connection.
    HttpServerRequest *list = nullptr;
    find_readable();
    visit_connections(false, now, &list);
    accept_new(now);
    admit_waiting(now);
    // Connections given their slots now are read at once: most have their
    // request there already.
    HttpServerRequest *fresh = nullptr;
    visit_connections(true, now, &fresh);
    HttpServerRequest **tail = &list;
    while (*tail)
        tail = &(*tail)->next;
    *tail = fresh;
    std::vector<peer_admission_leaving> leaving;
    peer_admission_keep_budgets(&g.admission, now, &leaving);
    let_answers_go(leaving, nullptr, now);
    trim_heap();
    return hand_over(list);
}

uint64_t httpserver_buffered_bytes(void)
{
    uint64_t total = 0;
    for (const httpserver_connection *c = g.connections; c; c = c->next)
        total += c->capacity;
    return total;
}

int httpserver_serving_count(void)
{
    int n = 0;
    for (const httpserver_connection *c = g.connections; c; c = c->next)
        n += is_serving(c) ? 1 : 0;
    return n;
}

int httpserver_state_count(uint32_t state)
{
    int n = 0;
    for (const httpserver_connection *c = g.connections; c; c = c->next)
        n += c->state == state ? 1 : 0;
    return n;
}

// "METHOD target" of the request a connection answers, cut for a log line.
static std::string request_name(const httpserver_connection *c)
{
    std::string name = c->method ? text_excerpt(c->method, strlen(c->method)) : "?";
    name += ' ';
    name += c->uri ? text_excerpt(c->uri, strlen(c->uri)) : "?";
    return name;
}

static const char *const PLAIN_TEXT[] = {"Content-Type: text/plain; charset=utf-8"};

// A large answer that does not fit beside those under way: the peer is told
// at once, and may ask again.
static void refuse_answer(httpserver_connection *c, uint64_t length)
{
    peer_admission_held held = peer_admission_answers_held(&g.admission, c->admission.holder);
    note_wait(&g.refuse_notes, now_ms(),
              "The answer to %s from %s (%llu bytes) is refused with \"503 Service Unavailable\": answers under way "
              "hold %llu bytes, %llu of them for %s (at most %llu for one peer, %llu in all). It may ask again.",
              request_name(c).c_str(), c->peer, (unsigned long long)length, (unsigned long long)held.all,
              (unsigned long long)held.peer, c->admission.holder->group,
              (unsigned long long)PEER_ADMISSION_PEER_ANSWER_BYTES, (unsigned long long)PEER_ADMISSION_ANSWER_BYTES);
    static const char body[] =
        "503 Service Unavailable: the server holds as many large answers as it may. Ask again later.\n";
    httpserver_respond(c, 503, PLAIN_TEXT, 1, body, sizeof body - 1);
}

void httpserver_respond(httpserver_connection *c, int code, const char *const *headers, uint32_t header_count,
                        const void *body, uint64_t body_length)
{
    if (!c || c->state != HTTPSERVER_AWAIT_RESPONSE)
        return;
    if (code < 100 || code > 599) {
        // The status line must carry a status a peer can read.
        log_error(LOG_SYS, "The answer to %s from %s has the status %d, which is no HTTP status; sending 500 instead.",
                  request_name(c).c_str(), c->peer, code);
        code = 500;
    }
    uint64_t send_body = c->head_only ? 0 : body_length;
    bool default_type = true;
    std::string lines;
    for (uint32_t i = 0; i < header_count; i++) {
        const char *h = headers[i];
        if (!h || starts_nocase(h, "Content-Length:") || starts_nocase(h, "Connection:"))
            continue;
        // A line break would let a caller's text add lines of its own.
        if (!header_line_allowed(h))
            continue;
        if (starts_nocase(h, "Content-Type:"))
            default_type = false;
        lines += h;
        lines += "\r\n";
    }
    char head[512];
    int n = snprintf(head, sizeof head,
                     "HTTP/1.0 %d %s\r\nServer: quovant-httpd/%s\r\n%sContent-Length: %llu\r\nConnection: close\r\n",
                     code, code < 400 ? "happy face" : "sad face", QUOVANT_GIT_HASH,
                     default_type ? "Content-Type: text/html; charset=utf-8\r\n" : "",
                     (unsigned long long)body_length);
    if (n < 0 || (size_t)n >= sizeof head) {
        log_error(LOG_SYS, "The answer to %s from %s could not be formatted, dropping.", request_name(c).c_str(),
                  c->peer);
        set_state(c, HTTPSERVER_CLOSE);
        return;
    }
    // Checked before adding: no body length can wrap the total.
    uint64_t fixed = (uint64_t)n + lines.size() + 2;
    if (send_body > HTTPSERVER_MAX_ANSWER - fixed) {
        log_error(LOG_SYS,
                  "The answer to %s from %s has %llu bytes, more than the %llu bytes one answer may have; closing "
                  "without an answer.",
                  request_name(c).c_str(), c->peer, (unsigned long long)(fixed + send_body),
                  (unsigned long long)HTTPSERVER_MAX_ANSWER);
        set_state(c, HTTPSERVER_CLOSE);
        return;
    }
    uint64_t total = fixed + send_body;
    // Decided before the copy: a refused answer costs the tick nothing.
    if (total >= PEER_ADMISSION_LARGE_ANSWER) {
        uint64_t now = now_ms();
        std::vector<peer_admission_leaving> leaving;
        bool room = peer_admission_answer_room(&g.admission, &c->admission, total, now, &leaving);
        let_answers_go(leaving, c, now);
        if (!room) {
            refuse_answer(c, total);
            return;
        }
    }
    if (!grow_buffer(c, total)) {
        log_error(LOG_SYS, "Out of memory allocating response buffer! (%llu bytes for %s from %s)",
                  (unsigned long long)total, request_name(c).c_str(), c->peer);
        set_state(c, HTTPSERVER_CLOSE);
        return;
    }
    // The request's texts are overwritten from here on.
    c->method = c->uri = nullptr;
    uint8_t *p = c->buffer;
    memcpy(p, head, (size_t)n);
    p += n;
    memcpy(p, lines.data(), lines.size());
    p += lines.size();
    memcpy(p, "\r\n", 2);
    p += 2;
    if (send_body)
        memcpy(p, body, (size_t)send_body);
    c->size = (uint32_t)total;
    c->position = 0;
    c->released = 0;
    uint64_t now = now_ms();
    c->admission.answered_at = now;
    c->admission.last_progress = now;
    c->admission.held = total;
    transfer_pace_start(&c->admission.pace, now, total, 0);
    set_state(c, HTTPSERVER_WRITE);
    // Most answers fit the socket's buffer: sending now saves the peer a
    // tick; what is left goes out with the following polls.
    step_write(c, now);
}

httpserver_header_split httpserver_split_header_line(const char *line, size_t length)
{
    httpserver_header_split r = {line, length, line + length, 0};
    const char *colon = line ? (const char *)memchr(line, ':', length) : nullptr;
    if (!colon)
        return r;
    r.key_length = (size_t)(colon - line);
    // The value starts after the colon and any blanks; a value one byte long,
    // or one right after the colon, is kept whole.
    const char *v = colon + 1, *end = line + length;
    while (v < end && (*v == ' ' || *v == '\t'))
        v++;
    r.value = v;
    r.value_length = (size_t)(end - v);
    return r;
}

bool httpserver_request_claim(HttpServerRequest *request)
{
    return g.live.erase(request) > 0;
}

void httpserver_respond_and_free(HttpServerRequest *request, int code, const char *const *headers,
                                 uint32_t header_count, const void *body, uint64_t body_length)
{
    if (!request)
        return;
    g.live.erase(request);
    httpserver_respond(request->connection, code, headers, header_count, body, body_length);
    SDL_free(request);
}

void httpserver_shutdown(void)
{
    if (!g.started)
        return;
    if (g.listen_socket != NET_SOCKET_NONE) {
        net_socket_close(g.listen_socket);
        g.listen_socket = NET_SOCKET_NONE;
    }
    static const char body[] = "This server is shutting down, sorry.\n";
    // Every request, whether the game has it, the poll just gave it or it is
    // held back for a later poll, goes at once: its connection gets the 503
    // below and is freed a few polls later, so no record may outlive it.
    auto forget_requests = [] {
        for (HttpServerRequest *r : g.live)
            SDL_free(r);
        g.live.clear();
        g.held_back.clear();
    };
    forget_requests();
    uint64_t start = SDL_GetTicks64();
    while (g.connections) {
        httpserver_poll();
        forget_requests();
        for (httpserver_connection *c = g.connections; c; c = c->next)
            httpserver_respond(c, 503, PLAIN_TEXT, 1, body, sizeof body - 1);
        if (SDL_GetTicks64() - start >= 300)
            break;
        SDL_Delay(10);
    }
    while (httpserver_connection *c = g.connections) {
        g.connections = c->next;
        if (c->socket != NET_SOCKET_NONE)
            net_socket_close(c->socket);
        free_connection(c);
    }
    heap_trim_after_free(g.let_go_bytes);
    g.let_go_bytes = 0;
    peer_admission_reset(&g.admission);
    g.started = false;
}

