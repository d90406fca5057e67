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
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "buildinfo.h"
#include "core/log.h"
#include "core/text.h"
#include "platform/heap_trim.h"
#include "platform/mapped_memory.h"
#include "platform/net_socket.h"

static const char *const LOG_SYS = "HTTPServer";

// What one peer holds: its slots, its places among the waiting, and its
// connections of any state (the record goes with the last of them).
struct httpserver_peer {
    char group[64] = "";
    int serving = 0;
    int waiting = 0;
    int connections = 0;
    // While waiting connections are given places: this peer's connections
    // that give way (indexes into that poll's list, worst first), how many
    // of them were looked at, and whether it holds a slot that is not
    // settled (see ways_out).
    std::vector<size_t> ways;
    size_t next_way = 0;
    bool unsettled = false;
};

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
    uint64_t poll_count = 0;
    drop_notes share_notes, full_notes, held_notes, wait_notes, budget_notes, accept_notes, refuse_notes;
    // Bytes of buffers freed since the heap's pages were last asked back.
    uint64_t let_go_bytes = 0;
    // Every peer with a connection, by its group text, and the slots and
    // places to wait taken in all; kept up to date with each change of a
    // connection's state.
    std::unordered_map<std::string, httpserver_peer> peers;
    int serving = 0;
    int waiting = 0;
    // Peers whose ways were listed in this poll.
    std::vector<httpserver_peer *> touched;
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

void let_go_of_peer(httpserver_connection *c);

void free_connection(httpserver_connection *c)
{
    let_go_of_peer(c);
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

// The slot or the place among the waiting that a connection's state takes,
// counted for its peer and in all.
void count_in(httpserver_connection *c, int delta)
{
    if (!c->holder)
        return;
    if (is_serving(c)) {
        c->holder->serving += delta;
        g.serving += delta;
    } else if (c->state == HTTPSERVER_WAIT) {
        c->holder->waiting += delta;
        g.waiting += delta;
    }
}

// Every change of state goes through here, so the counts stay right.
void set_state(httpserver_connection *c, uint32_t state)
{
    count_in(c, -1);
    c->state = state;
    count_in(c, 1);
}

httpserver_peer *peer_record(const char *group)
{
    httpserver_peer &p = g.peers[group];
    if (!p.group[0])
        snprintf(p.group, sizeof p.group, "%s", group);
    p.connections++;
    return &p;
}

void let_go_of_peer(httpserver_connection *c)
{
    httpserver_peer *p = c->holder;
    c->holder = nullptr;
    if (p && --p->connections == 0)
        g.peers.erase(p->group);
}

bool moved_nothing_for(const httpserver_connection *c, uint64_t ms, uint64_t now)
{
    return (int64_t)(now - c->last_progress) >= (int64_t)ms;
}

// A connection that may give its slot to a waiting one: still sending its
// request, or taking (or not taking) its answer; never one whose request
// the game holds, nor one that has not been read yet.
bool may_give_way(const httpserver_connection *c)
{
    if (c->admitted_poll == g.poll_count)
        return false;
    return c->state == HTTPSERVER_READ_HEAD || c->state == HTTPSERVER_READ_BODY || c->state == HTTPSERVER_WRITE ||
           c->state == HTTPSERVER_LINGER;
}

// Since when its slot was given (the head is due within the head's time).
uint64_t slot_given_at(const httpserver_connection *c)
{
    return c->head_deadline - HTTPSERVER_HEAD_MS;
}

// A connection that may give way and does: it moves slower than the
// minimum rate, or moved nothing for long enough. A head comes in one piece
// from a peer that means it: one still coming a while after the slot was
// given is not coming at a fair rate, whatever trickles in.
bool gives_way(const httpserver_connection *c, uint64_t now)
{
    if (c->state == HTTPSERVER_READ_HEAD)
        return (int64_t)(now - slot_given_at(c)) >= (int64_t)HTTPSERVER_HEAD_STALL_MS;
    if (transfer_pace_ahead(&c->pace, now) < 0)
        return true;
    return moved_nothing_for(c, c->state == HTTPSERVER_READ_BODY ? HTTPSERVER_BODY_STALL_MS : HTTPSERVER_STALL_MS,
                             now);
}

void admit(httpserver_connection *c, uint64_t now)
{
    set_state(c, HTTPSERVER_READ_HEAD);
    c->deadline = now + HTTPSERVER_REQUEST_MS;
    c->head_deadline = now + HTTPSERVER_HEAD_MS;
    c->last_progress = now;
    c->admitted_poll = g.poll_count;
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

// The waiting connections of holder (of any peer when null), oldest first.
std::vector<httpserver_connection *> waiting_oldest_first(const httpserver_peer *holder)
{
    std::vector<httpserver_connection *> waiting;
    for (httpserver_connection *c = g.connections; c; c = c->next)
        if (c->state == HTTPSERVER_WAIT && (!holder || c->holder == holder))
            waiting.push_back(c);
    // The list is newest first.
    std::reverse(waiting.begin(), waiting.end());
    return waiting;
}

// The waiting connection of holder to drop for a newer one: the oldest
// whose request is not there yet, else the oldest.
httpserver_connection *oldest_waiting(const httpserver_peer *holder)
{
    std::vector<httpserver_connection *> waiting = waiting_oldest_first(holder);
    // Looked at only until one is found: each look asks the system, and a
    // flooding peer makes this choice for every connection it opens.
    for (httpserver_connection *c : waiting)
        if (!is_ready(c))
            return c;
    return waiting.empty() ? nullptr : waiting.front();
}

// Room among the waiting for a new connection of holder; false when the
// new one is closed instead.
bool make_waiting_room(httpserver_peer *holder, uint64_t now)
{
    if (holder->waiting >= HTTPSERVER_MAX_WAITING_PER_PEER) {
        httpserver_connection *old = oldest_waiting(holder);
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
    if (g.waiting < HTTPSERVER_MAX_WAITING)
        return true;
    // Every place to wait is taken: the peer waiting with the most gives one.
    httpserver_peer *most = nullptr;
    int count = holder->waiting + 1;
    for (auto &p : g.peers) {
        if (p.second.waiting > count) {
            count = p.second.waiting;
            most = &p.second;
        }
    }
    httpserver_connection *old = most ? oldest_waiting(most) : nullptr;
    if (!old) {
        note_drop(&g.wait_notes, now, "%d connections wait already, the most that may: a new one from %s is closed.",
                  g.waiting, holder->group);
        return false;
    }
    note_drop(&g.wait_notes, now,
              "%d connections wait already, the most that may: the oldest one of %s, which has %d of them, is "
              "dropped for a new one from %s.",
              g.waiting, most->group, count, holder->group);
    set_state(old, HTTPSERVER_CLOSE);
    return true;
}

// A connection that gives way, and how far it is from a fair rate.
struct way_out {
    httpserver_connection *c;
    int64_t ahead;  // bytes ahead of its minimum rate (negative: behind)
    uint64_t idle;  // ms since it last moved a byte
    bool head;      // its head is late: it has nothing to measure
    bool taken;
};

// Furthest from a fair rate first: late heads, then those behind their
// rate, the furthest behind first, then the one that moved nothing for the
// longest (what is banked says little of a peer that stopped).
bool worse_way(const way_out &a, const way_out &b)
{
    if (a.head != b.head)
        return a.head;
    bool a_behind = !a.head && a.ahead < 0, b_behind = !b.head && b.ahead < 0;
    if (a_behind != b_behind)
        return a_behind;
    if (a_behind && a.ahead != b.ahead)
        return a.ahead < b.ahead;
    return a.idle > b.idle;
}

// Lists p among the peers whose records are cleared after this poll's
// choice.
void touch(httpserver_peer *p)
{
    if (p->ways.empty() && !p->unsettled)
        g.touched.push_back(p);
}

void unsettle(httpserver_peer *p)
{
    touch(p);
    p->unsettled = true;
}

// The connections that give way this poll, worst first, found in one pass;
// each peer's own are listed in its record. A slot is settled once its
// request has arrived whole, it was given HTTPSERVER_SETTLED_MS ago or
// more and it does not give way: its peer holds it by the game's doing or
// takes its answer at the rate, which a flood cannot do cheaply.
std::vector<way_out> ways_out(uint64_t now)
{
    std::vector<way_out> ways;
    for (httpserver_connection *c = g.connections; c; c = c->next) {
        if (!is_serving(c))
            continue;
        bool giving = may_give_way(c) && gives_way(c, now);
        if (giving || c->state == HTTPSERVER_READ_HEAD || c->state == HTTPSERVER_READ_BODY ||
            (int64_t)(now - slot_given_at(c)) < (int64_t)HTTPSERVER_SETTLED_MS)
            unsettle(c->holder);
        if (!giving)
            continue;
        bool head = c->state == HTTPSERVER_READ_HEAD;
        ways.push_back({c, head ? 0 : transfer_pace_ahead(&c->pace, now), now - c->last_progress, head, false});
    }
    // The list is newest first: on a tie the older one goes.
    std::reverse(ways.begin(), ways.end());
    std::stable_sort(ways.begin(), ways.end(), worse_way);
    for (size_t i = 0; i < ways.size(); i++) {
        httpserver_peer *p = ways[i].c->holder;
        touch(p);
        p->ways.push_back(i);
    }
    return ways;
}

std::string way_text(const way_out &w)
{
    char text[96];
    if (!w.head && w.ahead < 0)
        snprintf(text, sizeof text, "is %lld bytes behind its minimum rate", (long long)-w.ahead);
    else
        snprintf(text, sizeof text, "moved nothing for %llu ms", (unsigned long long)w.idle);
    return text;
}

// The first of holder's own ways not taken yet.
way_out *own_way(std::vector<way_out> &ways, httpserver_peer *holder)
{
    while (holder->next_way < holder->ways.size() && ways[holder->ways[holder->next_way]].taken)
        holder->next_way++;
    return holder->next_way < holder->ways.size() ? &ways[holder->ways[holder->next_way]] : nullptr;
}

// The worst of ways that a connection of mine may take: one of a peer that
// holds more slots, or of any peer when every slot mine holds is settled.
// Waiting connections are looked at fewest slots first, so a scan for one
// count goes on where the last stopped (what it passed was taken, or of a
// peer holding no more), and the choice costs at most a pass over the list
// for each count; any untaken way is found from where the last such look
// stopped.
struct way_scan {
    int scanned_for = -1;
    size_t cursor = 0;
    size_t any = 0;
};

way_out *fair_way(std::vector<way_out> &ways, const httpserver_peer *mine, way_scan *scan)
{
    if (!mine->unsettled) {
        while (scan->any < ways.size() && ways[scan->any].taken)
            scan->any++;
        return scan->any < ways.size() ? &ways[scan->any] : nullptr;
    }
    int have = mine->serving;
    if (scan->scanned_for != have) {
        scan->scanned_for = have;
        scan->cursor = 0;
    }
    for (; scan->cursor < ways.size(); ++scan->cursor) {
        way_out &w = ways[scan->cursor];
        if (!w.taken && w.c->holder->serving > have)
            return &w;
    }
    return nullptr;
}

// Waiting connections whose requests are there get the slots that are free;
// then the place of a connection that gives way: when their peer holds its
// share, one of their own peer's; when every slot is taken, one of a peer
// that holds more slots than theirs, or of any peer when every slot theirs
// holds is settled. Peers holding the fewest slots go first (then the
// oldest connection), so no number of peers holding a slot each keeps
// another peer out, not even one that holds a slot in good standing; a
// peer still sending a request never takes the slot of one holding as
// many, since each such take would make its victim take the next, round
// and round.
void admit_waiting(uint64_t now)
{
    if (!g.waiting)
        return;
    std::vector<httpserver_connection *> ready;
    for (httpserver_connection *c : waiting_oldest_first(nullptr)) {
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
            ready.push_back(c);
    }
    std::stable_sort(ready.begin(), ready.end(), [](const httpserver_connection *a, const httpserver_connection *b) {
        return a->holder->serving < b->holder->serving;
    });
    std::vector<way_out> ways;
    bool ways_found = false;
    way_scan scan;
    for (httpserver_connection *c : ready) {
        httpserver_peer *mine = c->holder;
        bool own = mine->serving >= HTTPSERVER_MAX_PER_PEER;
        if (!own && g.serving < HTTPSERVER_MAX_CONNECTIONS) {
            admit(c, now);
            if (ways_found)
                unsettle(mine);
            continue;
        }
        if (!ways_found) {
            ways = ways_out(now);
            ways_found = true;
        }
        way_out *way = own ? own_way(ways, mine) : fair_way(ways, mine, &scan);
        if (!way)
            continue;
        way->taken = true;
        httpserver_connection *v = way->c;
        if (own)
            note_drop(&g.share_notes, now,
                      "%s already has %d connections, the most one peer may have: one of them that %s is dropped "
                      "for its new one, whose request is waiting.",
                      mine->group, mine->serving, way_text(*way).c_str());
        else
            note_drop(&g.full_notes, now,
                      "All %d connections are taken, %d by %s: its one that %s is dropped for a new one from %s, "
                      "whose request is waiting.",
                      g.serving, v->holder->serving, v->holder->group, way_text(*way).c_str(), c->peer);
        set_state(v, HTTPSERVER_CLOSE);
        admit(c, now);
        unsettle(mine);
    }
    // Nothing is freed within this step, so the records are all there.
    for (httpserver_peer *p : g.touched) {
        p->ways.clear();
        p->next_way = 0;
        p->unsettled = false;
    }
    g.touched.clear();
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
        c->holder = peer_record(group);
        httpserver_peer *mine = c->holder;
        bool fits = mine->serving < HTTPSERVER_MAX_PER_PEER && g.serving < HTTPSERVER_MAX_CONNECTIONS;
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
        if (mine->serving >= HTTPSERVER_MAX_PER_PEER)
            note_wait(&g.held_notes, now,
                      "%s already has %d connections, the most one peer may have: its new one waits until one of "
                      "them ends.",
                      mine->group, mine->serving);
        else
            note_wait(&g.held_notes, now, "All %d connections are taken: a new one from %s waits for a slot.",
                      g.serving, peer);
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
        c->last_progress = now;
        c->position += (uint32_t)n;
        read_this_poll += (uint32_t)n;
        if (c->state == HTTPSERVER_READ_HEAD && scan_head(c)) {
            if (!check_head(c)) {
                set_state(c, HTTPSERVER_CLOSE);
                return;
            }
            set_state(c, HTTPSERVER_READ_BODY);
            transfer_pace_start(&c->pace, now, c->expected_size - c->head_length, c->position - c->head_length);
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
    uint64_t before = c->pace.moved;
    transfer_pace_update(&c->pace, now, moved);
    if (c->pace.moved > before)
        c->last_progress = now;
    if (!transfer_pace_too_slow(&c->pace, now))
        return;
    transfer_pace_report r = transfer_pace_behind(&c->pace, now);
    if (!c->pace.moved)
        log_error(LOG_SYS, "%s appears to have stalled out, dropping.", c->peer);
    else
        log_error(LOG_SYS,
                  c->state == HTTPSERVER_READ_BODY
                      ? "%s sends its request too slowly (%llu bytes in %llu ms, at least %llu needed; %llu of %llu "
                        "bytes of its body received), dropping."
                      : "%s takes its answer too slowly (%llu bytes in %llu ms, at least %llu needed; %llu of %llu "
                        "bytes taken), dropping.",
                  c->peer, (unsigned long long)r.moved, (unsigned long long)r.ms, (unsigned long long)r.owed,
                  (unsigned long long)c->pace.moved, (unsigned long long)c->pace.total);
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

// The bytes of an answer the server still holds: what it has not handed to
// the system yet (what went out has given its pages back).
uint64_t answer_held(const httpserver_connection *c)
{
    return c->state == HTTPSERVER_WRITE ? (uint64_t)(c->size - c->position) : 0;
}

// What answers hold, in all and of one peer, and how many answers that is.
struct answer_holding {
    uint64_t bytes = 0;
    int answers = 0;
};

// Over a budget: the bytes pass it and more than one answer holds them (an
// answer alone may pass it).
bool passes(const answer_holding &h, uint64_t budget)
{
    return h.bytes > budget && h.answers > 1;
}

// Keeps the answers held within the budgets. Those whose readers keep the
// minimum rate stay, whatever they hold: whether an answer is stuck is the
// pace meter's word, with its bank, so a reader whose system takes its
// bytes in steps seconds apart is never taken for one. What is over a
// budget gives way among those behind their rate, the newest first. With a
// new answer of want bytes for c (a connection awaiting its answer), only
// the budgets it counts in are looked at, and nothing goes unless that
// makes room for it; false when there is none: the answer is refused.
bool answers_within_budgets(uint64_t now, const httpserver_connection *c, uint64_t want)
{
    answer_holding all;
    std::unordered_map<const httpserver_peer *, answer_holding> peers;
    std::vector<httpserver_connection *> behind;
    for (httpserver_connection *o = g.connections; o; o = o->next) {
        if (o->state != HTTPSERVER_WRITE)
            continue;
        uint64_t left = answer_held(o);
        all.bytes += left;
        all.answers++;
        answer_holding &p = peers[o->holder];
        p.bytes += left;
        p.answers++;
        if (transfer_pace_ahead(&o->pace, now) < 0)
            behind.push_back(o);
    }
    const httpserver_peer *holder = c ? c->holder : nullptr;
    if (c) {
        all.bytes += want;
        all.answers++;
        peers[holder].bytes += want;
        peers[holder].answers++;
    }
    auto over = [&](const httpserver_peer *p) {
        return passes(all, HTTPSERVER_ANSWER_BYTES) || passes(peers[p], HTTPSERVER_PEER_ANSWER_BYTES);
    };
    // Whether o going makes room in a budget that is passed: for a new
    // answer, one it counts in.
    auto helps = [&](const httpserver_connection *o) {
        return c ? passes(all, HTTPSERVER_ANSWER_BYTES) || (o->holder == holder && over(holder)) : over(o->holder);
    };
    if (c && !over(holder))
        return true;
    std::stable_sort(behind.begin(), behind.end(), [](const httpserver_connection *a, const httpserver_connection *b) {
        return (int64_t)(a->answered_at - b->answered_at) > 0;
    });
    // Each with what the answers held when it was chosen.
    struct leaving {
        httpserver_connection *c;
        uint64_t all, peer;
    };
    std::vector<leaving> going;
    for (httpserver_connection *o : behind) {
        if (!helps(o))
            continue;
        answer_holding &p = peers[o->holder];
        going.push_back({o, all.bytes - (c ? want : 0), p.bytes - (o->holder == holder ? want : 0)});
        uint64_t left = answer_held(o);
        all.bytes -= left;
        all.answers--;
        p.bytes -= left;
        p.answers--;
    }
    if (c && over(holder))
        return false;
    for (const leaving &l : going) {
        httpserver_connection *o = l.c;
        note_drop(&g.budget_notes, now,
                  "Answers not sent yet hold %llu bytes, %llu of them for %s (at most %llu for one peer, %llu in "
                  "all): its newest one behind its minimum rate (by %lld bytes) is dropped%s%s.",
                  (unsigned long long)l.all, (unsigned long long)l.peer, o->holder->group,
                  (unsigned long long)HTTPSERVER_PEER_ANSWER_BYTES, (unsigned long long)HTTPSERVER_ANSWER_BYTES,
                  (long long)-transfer_pace_ahead(&o->pace, now), c ? " for a new answer to " : "", c ? c->peer : "");
        set_state(o, HTTPSERVER_CLOSE);
        free_buffer(o);
    }
    return true;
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
    g.share_notes = g.full_notes = g.held_notes = g.wait_notes = g.budget_notes = g.accept_notes = g.refuse_notes =
        drop_notes{};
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
        if (fresh && (c->admitted_poll != g.poll_count || c->state != HTTPSERVER_READ_HEAD)) {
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
            if ((c->answered_at && !c->delivered ? net_socket_abort(c->socket) : net_socket_close(c->socket)) != 0)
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
            std::unordered_set<const httpserver_peer *> taken;
            left.clear();
            for (HttpServerRequest *r : g.held_back) {
                if (now.size() < HTTPSERVER_REQUESTS_PER_POLL && taken.insert(r->connection->holder).second)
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
    g.poll_count++;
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
    answers_within_budgets(now, nullptr, 0);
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
    uint64_t held = 0, mine = 0;
    for (const httpserver_connection *o = g.connections; o; o = o->next) {
        held += answer_held(o);
        mine += o->holder == c->holder ? answer_held(o) : 0;
    }
    note_wait(&g.refuse_notes, now_ms(),
              "The answer to %s from %s (%llu bytes) is refused with \"503 Service Unavailable\": answers under way "
              "hold %llu bytes, %llu of them for %s (at most %llu for one peer, %llu in all). It may ask again.",
              request_name(c).c_str(), c->peer, (unsigned long long)length, (unsigned long long)held,
              (unsigned long long)mine, c->holder->group, (unsigned long long)HTTPSERVER_PEER_ANSWER_BYTES,
              (unsigned long long)HTTPSERVER_ANSWER_BYTES);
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
    if (total >= HTTPSERVER_LARGE_ANSWER && !answers_within_budgets(now_ms(), c, total)) {
        refuse_answer(c, total);
        return;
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
    c->answered_at = now;
    c->last_progress = now;
    transfer_pace_start(&c->pace, now, total, 0);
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
    g.peers.clear();
    g.touched.clear();
    g.serving = g.waiting = 0;
    g.started = false;
}

