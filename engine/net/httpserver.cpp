#include "net/httpserver.h"

#include <SDL.h>
#include <errno.h>
#include <stdarg.h>
#include <netdb.h>
#include <netinet/in.h>
#include <stdio.h>
#include <string.h>
#include <sys/socket.h>

#include <string>
#include <unordered_set>

#include "buildinfo.h"
#include "core/log.h"
#include "core/text.h"
#include "platform/heap_trim.h"
#include "platform/mapped_memory.h"
#include "platform/net_socket.h"

static const char *const LOG_SYS = "HTTPServer";

namespace {

// Lines about connections dropped to make room: a flooding peer would
// otherwise have thousands written a second. At most one a second of each
// kind, saying how many were left out since.
struct drop_notes {
    uint64_t next_at = 0;
    uint32_t left_out = 0;
};

struct server {
    int listen_socket = NET_SOCKET_NONE;
    bool started = false;
    httpserver_connection *connections = nullptr;
    char error_text[256];
    std::unordered_set<HttpServerRequest *> live;
    uint64_t (*clock)(void) = nullptr;
    log_limiter accept_limiter = 0;
    uint64_t poll_count = 0;
    // A peer was let in beyond its share (see enforce_shares).
    bool over_share = false;
    drop_notes share_notes, full_notes, busy_notes;
    // Bytes of buffers freed since the heap was last trimmed; when the next
    // trim may come.
    uint64_t let_go_bytes = 0;
    uint64_t next_trim_at = 0;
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
    c->buffer = nullptr;
    c->capacity = 0;
    c->size = c->position = 0;
}

void free_connection(httpserver_connection *c)
{
    free_buffer(c);
    SDL_free(c);
}

void note_drop(drop_notes *notes, uint64_t now, const char *format, ...) SDL_PRINTF_VARARG_FUNC(3);
void note_drop(drop_notes *notes, uint64_t now, const char *format, ...)
{
    if ((int64_t)(notes->next_at - now) > 0) {
        notes->left_out++;
        return;
    }
    char text[512];
    va_list ap;
    va_start(ap, format);
    vsnprintf(text, sizeof text, format, ap);
    va_end(ap);
    if (notes->left_out)
        log_error(LOG_SYS, "%s (%u more like this since the last such line.)", text, (unsigned)notes->left_out);
    else
        log_error(LOG_SYS, "%s", text);
    notes->left_out = 0;
    notes->next_at = now + 1000;
}

bool is_open(const httpserver_connection *c)
{
    return c->state != HTTPSERVER_CLOSE && c->state != HTTPSERVER_DEAD;
}

// A connection that may give its slot to a new one: still sending its
// request, and read in this poll (so a request that has arrived by now is
// complete and safe). Those still sending their heads go before those
// sending their bodies.
int room_rank(const httpserver_connection *c)
{
    if (c->accepted_poll == g.poll_count)
        return 0;
    return c->state == HTTPSERVER_READ_HEAD ? 2 : c->state == HTTPSERVER_READ_BODY ? 1 : 0;
}

// Who holds the slots, of one peer (or of all when peer is null): how many
// are open (closing ones give their slot back), whether any is still sending
// its request, and the one to make room: the oldest of the best rank.
struct slot_census {
    int open = 0;
    bool reading = false;
    httpserver_connection *room = nullptr;
};

slot_census count_slots(const char *peer)
{
    slot_census census;
    int best = 0;
    // Newest first: a later match of the same rank is older.
    for (httpserver_connection *c = g.connections; c; c = c->next) {
        if (!is_open(c) || (peer && strcmp(c->peer, peer) != 0))
            continue;
        census.open++;
        census.reading = census.reading || c->state == HTTPSERVER_READ_HEAD || c->state == HTTPSERVER_READ_BODY;
        int rank = room_rank(c);
        if (rank && rank >= best) {
            best = rank;
            census.room = c;
        }
    }
    return census;
}

void drop_for_share(httpserver_connection *c, int open, uint64_t now)
{
    note_drop(&g.share_notes, now,
              "%s already has %d connections, the most one peer may have: its oldest one still sending its "
              "request is dropped for its new one.",
              c->peer, open);
    c->state = HTTPSERVER_CLOSE;
}

// Peers that got new connections beyond their share in the last poll (they
// had nothing older to give up then) give up their oldest ones now, after
// everything was read once more.
void enforce_shares(uint64_t now)
{
    if (!g.over_share)
        return;
    g.over_share = false;
    for (httpserver_connection *c = g.connections; c; c = c->next) {
        if (!is_open(c))
            continue;
        for (;;) {
            slot_census mine = count_slots(c->peer);
            if (mine.open <= HTTPSERVER_MAX_PER_PEER || !mine.room)
                break;
            drop_for_share(mine.room, HTTPSERVER_MAX_PER_PEER, now);
        }
    }
}

// Makes room for a new connection from peer. False when the new one is
// dropped instead.
bool make_room(const char *peer, uint64_t now)
{
    slot_census mine = count_slots(peer);
    if (mine.open >= HTTPSERVER_MAX_PER_PEER) {
        if (mine.room) {
            drop_for_share(mine.room, HTTPSERVER_MAX_PER_PEER, now);
            return true;
        }
        if (!mine.reading) {
            note_drop(&g.busy_notes, now,
                      "%s already has %d connections, the most one peer may have, and none of them is still "
                      "sending its request: its new connection is dropped.",
                      peer, mine.open);
            return false;
        }
        // Only connections that came with this poll, not read yet: the new
        // one may be the peer's real request, so the next poll decides.
        g.over_share = true;
    }
    slot_census all = count_slots(nullptr);
    if (all.open < HTTPSERVER_MAX_CONNECTIONS)
        return true;
    if (!all.room)
        return false;
    note_drop(&g.full_notes, now,
              "All %d connections are taken: the oldest one still sending its request (from %s) is dropped for a "
              "new one from %s.",
              all.open, all.room->peer, peer);
    all.room->state = HTTPSERVER_CLOSE;
    return true;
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
        // Every slot busy with a request that was read whole (or new in this
        // poll): the new connections wait in the listen queue, as they would
        // for a server that is slow to answer.
        slot_census all = count_slots(nullptr);
        if (all.open >= HTTPSERVER_MAX_CONNECTIONS && !all.room)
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
                log_rate_limited(&g.accept_limiter, LOG_SYS, LOG_ERROR,
                                 "Error in accept(), will try again next time. (%s)", error_text(e));
                return;
            }
            log_error(LOG_SYS, "Error in accept()!! Closing listen socket. No more HTTP requests! (%s)",
                      error_text(e));
            net_socket_close(g.listen_socket);
            g.listen_socket = NET_SOCKET_NONE;
            return;
        }
        char peer[64];
        net_socket_peer_text(address, length, peer, sizeof peer);
        log_debug(LOG_SYS, "New HTTP connection from %s!", peer);
        if (!make_room(peer, now)) {
            net_socket_close(fd);
            continue;
        }
        httpserver_connection *c = (httpserver_connection *)SDL_calloc(1, sizeof(httpserver_connection));
        if (!c) {
            log_error(LOG_SYS, "out of memory setting up new connection for %s", peer);
            net_socket_close(fd);
            continue;
        }
        c->socket = fd;
        c->state = HTTPSERVER_READ_HEAD;
        c->deadline = now + HTTPSERVER_REQUEST_MS;
        c->head_deadline = now + HTTPSERVER_HEAD_MS;
        c->request_deadline = now + HTTPSERVER_REQUEST_MS;
        c->accepted_poll = g.poll_count;
        memcpy(c->address, address, sizeof address);
        memcpy(c->peer, peer, sizeof peer);
        c->next = g.connections;
        g.connections = c;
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
    if (c->state == HTTPSERVER_READ_HEAD && (int64_t)(c->head_deadline - now) <= 0)
        return true;
    return (c->state == HTTPSERVER_READ_HEAD || c->state == HTTPSERVER_READ_BODY) &&
           (int64_t)(c->request_deadline - now) <= 0;
}

// One step of a reading connection; a complete request goes on the list.
void step_read(httpserver_connection *c, uint64_t now, HttpServerRequest **list)
{
    uint32_t read_this_poll = 0;
    for (;;) {
        // Never more than the request may hold: in the body, never past it.
        uint32_t limit = c->state == HTTPSERVER_READ_BODY ? c->expected_size : HTTPSERVER_MAX_REQUEST;
        if (c->position >= limit) {
            log_error(LOG_SYS, "%s is sending too much data, dropping.", c->peer);
            c->state = HTTPSERVER_CLOSE;
            return;
        }
        if (c->size - c->position <= 1023) {
            if (!grow_buffer(c, (uint64_t)c->size + 1024)) {
                log_error(LOG_SYS, "%s out of memory on read, dropping.", c->peer);
                c->state = HTTPSERVER_CLOSE;
                return;
            }
            c->size = c->capacity;
        }
        uint32_t room = c->size - c->position - 1;
        if (room > limit - c->position)
            room = limit - c->position;
        ssize_t n = net_socket_recv(c->socket, c->buffer + c->position, room);
        if (n == 0) {
            log_error(LOG_SYS, "%s appears to have dropped us.", c->peer);
            c->state = HTTPSERVER_CLOSE;
            return;
        }
        if (n < 0) {
            int e = net_socket_last_error();
            if (!net_socket_would_block(e)) {
                log_error(LOG_SYS, "%s socket read error (%s), dropping.", c->peer, error_text(e));
                c->state = HTTPSERVER_CLOSE;
            } else if (stalled(c, now)) {
                log_error(LOG_SYS, "%s appears to have stalled out, dropping.", c->peer);
                c->state = HTTPSERVER_CLOSE;
            }
            return;
        }
        log_spam(LOG_SYS, "Read %d more bytes from %s.", (int)n, c->peer);
        c->deadline = now + HTTPSERVER_REQUEST_MS;
        c->position += (uint32_t)n;
        read_this_poll += (uint32_t)n;
        if (c->state == HTTPSERVER_READ_HEAD && scan_head(c)) {
            if (!check_head(c)) {
                c->state = HTTPSERVER_CLOSE;
                return;
            }
            c->state = HTTPSERVER_READ_BODY;
        }
        if (c->state == HTTPSERVER_READ_BODY && c->position >= c->expected_size) {
            c->state = HTTPSERVER_AWAIT_RESPONSE;
            HttpServerRequest *r = make_request(c);
            if (!r) {
                c->state = HTTPSERVER_CLOSE;
                return;
            }
            g.live.insert(r);
            r->next = *list;
            *list = r;
            return;
        }
        // A peer that trickles bytes keeps the per-read deadline fresh but
        // not the whole-request ones.
        if (stalled(c, now)) {
            log_error(LOG_SYS, "%s appears to have stalled out, dropping.", c->peer);
            c->state = HTTPSERVER_CLOSE;
            return;
        }
        if (read_this_poll >= HTTPSERVER_READ_PER_POLL)
            return;
    }
}

void step_write(httpserver_connection *c, uint64_t now)
{
    while (c->position < c->size) {
        ssize_t n = net_socket_send(c->socket, c->buffer + c->position, c->size - c->position);
        if (n < 0) {
            int e = net_socket_last_error();
            if (!net_socket_would_block(e)) {
                log_error(LOG_SYS, "%s socket write error (%s), dropping.", c->peer, error_text(e));
                c->state = HTTPSERVER_CLOSE;
                return;
            }
            break;
        }
        if (n == 0)
            break;
        log_spam(LOG_SYS, "Wrote %d more bytes to %s.", (int)n, c->peer);
        c->deadline = now + HTTPSERVER_ANSWER_MS;
        c->position += (uint32_t)n;
        c->window_bytes += (uint64_t)n;
    }
    if (c->position >= c->size) {
        log_spam(LOG_SYS, "We've written the whole response to %s! Moving to close.", c->peer);
        // The peer sees the end of the answer now, not a poll later.
        net_socket_shutdown_write(c->socket);
        c->state = HTTPSERVER_CLOSE;
        return;
    }
    if (stalled(c, now)) {
        log_error(LOG_SYS, "%s appears to have stalled out, dropping.", c->peer);
        c->state = HTTPSERVER_CLOSE;
        return;
    }
    // Taking a little now and then would keep the whole answer here for
    // good: each window must move its share.
    if (now - c->window_start < HTTPSERVER_ANSWER_WINDOW_MS)
        return;
    if (c->window_bytes < HTTPSERVER_ANSWER_WINDOW_BYTES) {
        log_error(LOG_SYS,
                  "%s takes its answer too slowly (%llu bytes in %llu ms, at least %llu needed; %u of %u bytes "
                  "sent), dropping.",
                  c->peer, (unsigned long long)c->window_bytes, (unsigned long long)(now - c->window_start),
                  (unsigned long long)HTTPSERVER_ANSWER_WINDOW_BYTES, (unsigned)c->position, (unsigned)c->size);
        c->state = HTTPSERVER_CLOSE;
        return;
    }
    c->window_start = now;
    c->window_bytes = 0;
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
    return 1;
}

// One step of every connection from *link up to (not including) stop; the
// requests completed go on *list, the oldest connection's first.
static void visit_connections(httpserver_connection **link, const httpserver_connection *stop, uint64_t now,
                              HttpServerRequest **list)
{
    while (httpserver_connection *c = *link) {
        if (c == stop)
            return;
        switch (c->state) {
        case HTTPSERVER_READ_HEAD:
        case HTTPSERVER_READ_BODY:
            step_read(c, now, list);
            break;
        case HTTPSERVER_AWAIT_RESPONSE:
            break;
        case HTTPSERVER_WRITE:
            step_write(c, now);
            break;
        case HTTPSERVER_CLOSE:
            if (net_socket_close(c->socket) != 0)
                log_error(LOG_SYS, "Error closing socket for %s: %s", c->peer, error_text(net_socket_last_error()));
            else
                log_spam(LOG_SYS, "Socket closed for %s.", c->peer);
            c->socket = NET_SOCKET_NONE;
            c->state = HTTPSERVER_DEAD;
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
// would keep for good: they are given back at most once a second while a
// burst goes on. (The Strings the game made of the requests go back when
// the collector has freed them.)
static void trim_heap(uint64_t now)
{
    if (g.let_go_bytes >= HEAP_TRIM_BYTES && (int64_t)(now - g.next_trim_at) >= 0) {
        heap_trim_now();
        g.let_go_bytes = 0;
        g.next_trim_at = now + HTTPSERVER_TRIM_GAP_MS;
    }
}

HttpServerRequest *httpserver_poll(void)
{
    if (!g.connections && g.listen_socket == NET_SOCKET_NONE)
        return nullptr;
    g.poll_count++;
    uint64_t now = now_ms();
    // Everything is read before anyone is dropped to make room: a request
    // that has arrived completes and keeps its connection.
    HttpServerRequest *list = nullptr;
    visit_connections(&g.connections, nullptr, now, &list);
    enforce_shares(now);
    const httpserver_connection *older = g.connections;
    accept_new(now);
    // The new connections are read at once: most bring their request along.
    HttpServerRequest *fresh = nullptr;
    visit_connections(&g.connections, older, now, &fresh);
    HttpServerRequest **tail = &list;
    while (*tail)
        tail = &(*tail)->next;
    *tail = fresh;
    trim_heap(now);
    return list;
}

uint64_t httpserver_buffered_bytes(void)
{
    uint64_t total = 0;
    for (const httpserver_connection *c = g.connections; c; c = c->next)
        total += c->capacity;
    return total;
}

// "METHOD target" of the request a connection answers, cut for a log line.
static std::string request_name(const httpserver_connection *c)
{
    std::string name = c->method ? text_excerpt(c->method, strlen(c->method)) : "?";
    name += ' ';
    name += c->uri ? text_excerpt(c->uri, strlen(c->uri)) : "?";
    return name;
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
        c->state = HTTPSERVER_CLOSE;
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
        c->state = HTTPSERVER_CLOSE;
        return;
    }
    uint64_t total = fixed + send_body;
    if (!grow_buffer(c, total)) {
        log_error(LOG_SYS, "Out of memory allocating response buffer! (%llu bytes for %s from %s)",
                  (unsigned long long)total, request_name(c).c_str(), c->peer);
        c->state = HTTPSERVER_CLOSE;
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
    uint64_t now = now_ms();
    c->deadline = now + HTTPSERVER_ANSWER_MS;
    c->window_start = now;
    c->window_bytes = 0;
    c->state = HTTPSERVER_WRITE;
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
    static const char *const type[] = {"Content-Type: text/plain; charset=utf-8"};
    static const char body[] = "This server is shutting down, sorry.\n";
    // Requests the game never answered: their connections get the 503 below.
    for (HttpServerRequest *r : g.live)
        SDL_free(r);
    g.live.clear();
    uint64_t start = SDL_GetTicks64();
    while (g.connections) {
        HttpServerRequest *list = httpserver_poll();
        while (list) {
            HttpServerRequest *next = list->next;
            httpserver_respond_and_free(list, 503, type, 1, body, sizeof body - 1);
            list = next;
        }
        for (httpserver_connection *c = g.connections; c; c = c->next)
            httpserver_respond(c, 503, type, 1, body, sizeof body - 1);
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
    g.started = false;
}
