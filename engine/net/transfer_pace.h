// Whether a transfer (a request's body coming in, an answer going out)
// keeps a minimum rate: it owes TRANSFER_PACE_BYTES in every
// TRANSFER_PACE_WINDOW_MS until it is done and banks what it moves beyond
// that; it is behind once it cannot be whole within a window at that rate
// (a rest smaller than a window's bytes has the difference to spare), and
// too slow once it is a window's bytes behind what it owes. So a transfer
// smaller than a window's bytes need only be whole within about a window.
//
// What a reader takes shows as steps: its system opens its receive window
// tens or hundreds of kilobytes at a time, seconds apart, and the last
// bytes may wait until it has read all it holds. A peer reading at the
// rate or more has taken at least what the rate owes, plus what its system
// holds unread, so what it banks is never spent between two steps as long
// as the bank holds that much: the bank is at least a window's bytes,
// twice the largest step seen, and a quarter of what has moved, but never
// more than TRANSFER_PACE_MOST_BANKED, so a peer that stops is behind
// within two minutes whatever it moved before.
//
// Whether a transfer has stopped is another question, answered without the
// bank: it has moved nothing for a window, and what it moved is spent at
// the minimum rate. A step is a run of moves without a pause of
// TRANSFER_PACE_STEP_PAUSE_MS; what it moved counts for nothing until a
// step has come after such a pause, and then for at most twice the largest
// such step (and two minutes at the rate). So a peer whose system took a
// large share at once (its buffers filling as the transfer starts) and
// nothing since has stopped a window after its last byte, whatever it
// banked; while a reader whose system takes its bytes in steps far apart
// (its window opens once it has read a good part of what its system
// holds: on loopback 64 KB or more, 6 to 18 s apart at 10 KB/s in reads of
// 60 KB), at the rate or more, moves again before what it moved is spent.
#pragma once
#include <stdint.h>

constexpr uint64_t TRANSFER_PACE_WINDOW_MS = 10000;
constexpr uint64_t TRANSFER_PACE_BYTES = 65536;
// What a transfer is owed at its start, before its first bytes can move.
constexpr uint64_t TRANSFER_PACE_GRACE_MS = 250;
// Two minutes at the rate.
constexpr uint64_t TRANSFER_PACE_MOST_BANKED = 12 * TRANSFER_PACE_BYTES;
// A pause that parts one step of a transfer from the next.
constexpr uint64_t TRANSFER_PACE_STEP_PAUSE_MS = 1000;

struct transfer_pace {
    // Bytes ahead of what is owed (negative: behind), in units of
    // 1/TRANSFER_PACE_WINDOW_MS byte so that owing is exact at any step.
    int64_t credit;
    uint64_t at;         // when credit was last brought up to date
    uint64_t moved;      // bytes moved so far
    uint64_t total;      // bytes to move in all
    uint64_t bank;       // the most bytes of credit it may hold
    uint64_t moved_at;   // when moved last grew (its start until then)
    // What it moved, not yet spent at the rate (in the unit of credit), as
    // of stepped_at; the step under way; the largest step that came after
    // a pause (0: none has).
    int64_t stepped;
    uint64_t stepped_at;
    uint64_t step;
    uint64_t largest_step;
    // Since when it has owed more than it banked (0: it has not), and what
    // it had moved and banked then.
    uint64_t behind_since;
    uint64_t behind_moved;
    int64_t behind_credit;
};

void transfer_pace_start(transfer_pace *p, uint64_t now, uint64_t total, uint64_t moved);
// moved: all bytes moved so far (never less than before).
void transfer_pace_update(transfer_pace *p, uint64_t now, uint64_t moved);
// Bytes it may yet fall behind at now before it is behind (negative: how
// far behind it is), without updating.
int64_t transfer_pace_ahead(const transfer_pace *p, uint64_t now);
// A window's bytes behind: too slow to keep serving.
bool transfer_pace_too_slow(const transfer_pace *p, uint64_t now);
// Milliseconds since it last moved a byte (since its start when it has not).
uint64_t transfer_pace_idle(const transfer_pace *p, uint64_t now);
// Not done, moved nothing for a window, and what it moved counts for
// nothing more (see above).
bool transfer_pace_stopped(const transfer_pace *p, uint64_t now);
// For the line about a drop: since it owed more than it banked, how long,
// what it moved and what it owed (zeros while it has not).
struct transfer_pace_report {
    uint64_t ms;
    uint64_t moved;
    uint64_t owed;
};
transfer_pace_report transfer_pace_behind(const transfer_pace *p, uint64_t now);
