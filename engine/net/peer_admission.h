// Whom the web server serves, and what it holds for them: each peer's (an
// IPv4 address, an IPv6 /64) share of the connections' slots and of the
// places to wait for one, which connection gives way to a waiting request,
// and which answers the answer budgets hold or refuse. It knows a
// connection only as an entry the server keeps up to date (its phase, its
// minimum rate, the answer bytes it holds), takes the time as an argument
// and does no I/O: it says who gives way and why, and the server closes,
// admits and logs.
#pragma once
#include <stdint.h>

#include <string>
#include <unordered_map>
#include <vector>

#include "net/transfer_pace.h"

// Connections served at once, and what one peer may hold of them. A
// connection beyond that waits, unread, until one of its peer's own ends.
// Nothing that makes progress is closed for it while slots are free. One
// whose request has arrived whole may take the place of one that gives way:
// a head not whole PEER_ADMISSION_HEAD_STALL_MS after the slot was given
// (whatever trickles in), a body or an answer behind its minimum rate, or
// one that moved nothing for PEER_ADMISSION_STALL_MS
// (PEER_ADMISSION_BODY_STALL_MS while its request's body comes). It takes
// one of its own peer's when that peer holds its share, or, when every
// slot is taken, one of a peer that holds more slots than its own (of any
// peer when every slot its own holds is settled: given
// PEER_ADMISSION_SETTLED_MS ago or more, its request whole, not giving
// way): the one furthest behind, else the one that moved nothing for the
// longest. Peers that hold the fewest slots are served first.
constexpr int PEER_ADMISSION_SLOTS = 128;
constexpr int PEER_ADMISSION_PEER_SLOTS = PEER_ADMISSION_SLOTS / 4;
constexpr uint64_t PEER_ADMISSION_STALL_MS = 500;
constexpr uint64_t PEER_ADMISSION_HEAD_STALL_MS = 100;
// As long as a whole head may take to come.
constexpr uint64_t PEER_ADMISSION_BODY_STALL_MS = 5000;
constexpr uint64_t PEER_ADMISSION_SETTLED_MS = 1000;
// Connections that may wait, of one peer and in all.
constexpr int PEER_ADMISSION_PEER_WAITING_PLACES = 224;
constexpr int PEER_ADMISSION_WAITING_PLACES = 512;
// Answer bytes the server holds (not yet handed to the system), of one
// peer and in all. The answers under way are kept, oldest first, up to
// them: a new answer of PEER_ADMISSION_LARGE_ANSWER bytes or more that
// does not fit is refused at once, before it is copied, unless answers
// under way make room for it (only then do they go), the newest first:
// those behind their minimum rate, then those whose peers have stopped
// taking them (transfer_pace_stopped: nothing taken for longer than twice
// their largest step lasts at the rate, what they banked aside), so that
// peers that stop reading hold the budget no longer than that (at most 90
// s after a first step alone, 150 s after more) while another asks for
// room. A refused peer may ask again. An answer alone may pass the budgets. Bytes held past them
// otherwise (small answers beside large ones) go only among those behind
// their rate: while nobody asks for room, what a reader banked keeps it in
// its place. An answer whose reader keeps the minimum rate never gives way.
constexpr uint64_t PEER_ADMISSION_PEER_ANSWER_BYTES = 32u << 20;
constexpr uint64_t PEER_ADMISSION_ANSWER_BYTES = 128u << 20;
// Smaller answers are never refused: most go to the system as they are
// given, and a page such as the console's "/" is answered whatever the
// large ones hold.
constexpr uint64_t PEER_ADMISSION_LARGE_ANSWER = 1u << 20;
// A peer whose answer gave way for having stopped makes no other stopped
// answer give way for this long (longer than an answer that stops after
// its first step holds its place), though it may take room that is free or
// that answers behind their rate make: otherwise peers that stop reading,
// asking again at once, would take each other's room in turn and hold the
// budget among them. For as long, its answers count as stopped once they
// have taken nothing for a window: it has shown what its silences mean,
// and asking again earns it no new patience.
constexpr uint64_t PEER_ADMISSION_STOPPED_MS = 120000;

enum peer_admission_phase : uint8_t {
    PEER_ADMISSION_GONE = 0,  // closing, closed or not placed yet: counts nowhere
    PEER_ADMISSION_WAITING,   // a place among the waiting, unread
    // The rest hold a slot.
    PEER_ADMISSION_HEAD,      // its head is coming
    PEER_ADMISSION_BODY,      // its body is coming
    PEER_ADMISSION_AWAITING,  // the game holds its request
    PEER_ADMISSION_ANSWER,    // its answer goes out
    PEER_ADMISSION_LINGER,    // its whole answer is with the system
};

// What one peer holds: its slots, its places among the waiting, and its
// entries of any phase (the record goes with the last of them).
struct peer_admission_peer {
    char group[64] = "";
    int serving = 0;
    int waiting = 0;
    int connections = 0;
    // While waiting requests are seated: this peer's connections that give
    // way (indexes into that seating's list, worst first), how many of them
    // were looked at, and whether it holds a slot that is not settled.
    std::vector<size_t> ways;
    size_t next_way = 0;
    bool unsettled = false;
};

// One connection as the policy sees it. Zero-filled is a fresh one.
struct peer_admission_entry {
    peer_admission_entry *newer, *older;  // every entry, newest first
    void *owner;                          // the server's connection
    peer_admission_peer *holder;          // whose share it counts in
    peer_admission_phase phase;
    // Kept by the server: the minimum rate its body or its answer keeps
    // (an answer's by what the peer's system takes), when bytes last moved
    // either way, when its answer was given and what of it the server still
    // holds (not handed to the system yet).
    transfer_pace pace;
    uint64_t last_progress;
    uint64_t answered_at;
    uint64_t held;
    // When it got its slot, and in which round: it gives way to no one in
    // that round (it has not been read yet).
    uint64_t seated_at;
    uint64_t seated_round;
};

struct peer_admission {
    std::unordered_map<std::string, peer_admission_peer> peers;
    peer_admission_entry *newest = nullptr;
    // Slots and places to wait taken, in all.
    int serving = 0;
    int waiting = 0;
    uint64_t round = 0;
    // Peers whose ways were listed in this seating.
    std::vector<peer_admission_peer *> touched;
    // When an answer of a peer (by group) last gave way for having stopped.
    std::unordered_map<std::string, uint64_t> stopped;
};

// A new entry of the peer group, counted nowhere until its phase is set.
void peer_admission_join(peer_admission *a, peer_admission_entry *e, const char *group, void *owner);
void peer_admission_leave(peer_admission *a, peer_admission_entry *e);
// Every change of phase goes through here, so the counts stay right.
void peer_admission_set_phase(peer_admission *a, peer_admission_entry *e, peer_admission_phase phase);
// Everything forgotten (the server stops; no entry is left).
void peer_admission_reset(peer_admission *a);

// One round a poll: what is seated in it gives way to no one before the
// next.
void peer_admission_next_round(peer_admission *a);
bool peer_admission_seated_now(const peer_admission *a, const peer_admission_entry *e);
// Whether a new connection of p gets a slot at once.
bool peer_admission_slot_free(const peer_admission *a, const peer_admission_peer *p);
// Gives e a slot (its head is due from now).
void peer_admission_seat(peer_admission *a, peer_admission_entry *e, uint64_t now);

// Where a new connection of p may wait: a free place, or the peer that
// gives one up (p itself at its own limit, else the peer waiting with the
// most, more than p would); none: the new one is closed.
struct peer_admission_place {
    bool free;
    peer_admission_peer *gives;
};
peer_admission_place peer_admission_place_to_wait(peer_admission *a, peer_admission_peer *p);
// The waiting entries of p (of every peer when null), oldest first.
std::vector<peer_admission_entry *> peer_admission_waiting(const peer_admission *a, const peer_admission_peer *p);

// A connection that gives way, and how far it is from a fair rate.
struct peer_admission_way {
    peer_admission_entry *e;
    int64_t ahead;  // bytes ahead of its minimum rate (negative: behind)
    uint64_t idle;  // ms since it last moved a byte
    bool head;      // its head is late: it has nothing to measure
    bool taken;
};

// One waiting request given a slot, and the one that gave way for it.
struct peer_admission_seating {
    peer_admission_entry *seated;
    peer_admission_way gave_way;  // gave_way.e null: the slot was free
    bool own;                     // one of its own peer's, which holds its share
    int peer_serving;             // slots the peer that gave way held then
    int serving;                  // slots taken in all then
};

// Waiting entries whose requests are there (oldest first) get the slots
// that are free; then the place of a connection that gives way: when their
// peer holds its share, one of their own peer's; when every slot is taken,
// one of a peer that holds more slots than theirs, or of any peer when
// every slot theirs holds is settled. Those seated are in HEAD, those that
// gave way GONE.
std::vector<peer_admission_seating> peer_admission_seat_waiting(peer_admission *a,
                                                                std::vector<peer_admission_entry *> ready,
                                                                uint64_t now);

// What the answers under way hold, in all and of one peer.
struct peer_admission_held {
    uint64_t all;
    uint64_t peer;
};
peer_admission_held peer_admission_answers_held(const peer_admission *a, const peer_admission_peer *p);

// An answer that gives way for the budgets, with what the answers held
// when it was chosen.
struct peer_admission_leaving {
    peer_admission_entry *e;
    uint64_t all;
    uint64_t peer;
    int64_t behind;  // bytes behind its minimum rate; 0: it has stopped
    uint64_t idle;   // ms since its peer's system took a byte
};

// Room for a new answer of want bytes (PEER_ADMISSION_LARGE_ANSWER or
// more) to e, which awaits its answer; false: refused, and nothing gives
// way. Answers that give way for it are appended to *leaving, GONE.
bool peer_admission_answer_room(peer_admission *a, peer_admission_entry *e, uint64_t want, uint64_t now,
                                std::vector<peer_admission_leaving> *leaving);
// Keeps what the answers hold within the budgets: past one, answers behind
// their minimum rate give way, the newest first (appended to *leaving).
void peer_admission_keep_budgets(peer_admission *a, uint64_t now, std::vector<peer_admission_leaving> *leaving);
