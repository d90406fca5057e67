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
// as the bank holds its largest later step: the bank is at least a window's
// bytes, twice the largest step seen, and a quarter of what has moved, but
// never more than TRANSFER_PACE_MOST_BANKED, so a peer that stops is
// behind within that long at the rate whatever it moved before.
//
// Whether a transfer has stopped is another question, answered by the
// steps alone: a step is a run of moves without a pause of
// TRANSFER_PACE_STEP_PAUSE_MS, the first (its system's buffers filling as
// the transfer starts) as much as any later one. A reader's system takes
// its next step once its reader has freed part or all of what it holds,
// and it never holds more than its largest step; so a reader at the rate
// or more takes its next step within what that step lasts at the rate. A
// transfer has stopped once it has taken nothing for twice that (what a
// system holds counts its own overhead too), at least a window: but at
// most TRANSFER_PACE_FIRST_STEP_MOST_MS while its first step is all it
// took, and TRANSFER_PACE_STEP_MOST_MS once it has taken more, so a peer
// that takes a large first step and nothing since has stopped within the
// first of them whatever its buffers hold.
//
// What those two bounds are measured against, on loopback (a 64 KB
// segment size): with the largest receive buffer a program may ask for
// here (4 MB, which holds 8.3 MB), a system takes 8.3 MB at once, then
// opens its window once its reader has freed a sixteenth of that: the
// first time after 520-535 KB, 81 s at the rate; later steps are 520-785
// KB, up to 120 s apart at the rate (34-51 s at 15 KB/s). With the
// default buffer: 128 KB at once, then 64-95 KB up to 20 s apart at the
// rate; with 256 KB: 516 KB at once, then 64-336 KB up to 51 s apart.
#pragma once
#include <stdint.h>

constexpr uint64_t TRANSFER_PACE_WINDOW_MS = 10000;
constexpr uint64_t TRANSFER_PACE_BYTES = 65536;
// What a transfer is owed at its start, before its first bytes can move.
constexpr uint64_t TRANSFER_PACE_GRACE_MS = 250;
// Two and a half minutes at the rate: the largest step of a reader with a
// 4 MB receive buffer, and a quarter more.
constexpr uint64_t TRANSFER_PACE_MOST_BANKED = 15 * TRANSFER_PACE_BYTES;
// A pause that parts one step of a transfer from the next.
constexpr uint64_t TRANSFER_PACE_STEP_PAUSE_MS = 1000;
// The longest a transfer may take nothing before it has stopped: after its
// first step alone (what the step after a 4 MB receive buffer's fill lasts
// at the rate, and a tenth more), and after later ones (as long as the
// bank: the largest of them at the rate, and a quarter more).
constexpr uint64_t TRANSFER_PACE_FIRST_STEP_MOST_MS = 90000;
constexpr uint64_t TRANSFER_PACE_STEP_MOST_MS =
    TRANSFER_PACE_MOST_BANKED * TRANSFER_PACE_WINDOW_MS / TRANSFER_PACE_BYTES;

struct transfer_pace {
    // Bytes ahead of what is owed (negative: behind), in units of
    // 1/TRANSFER_PACE_WINDOW_MS byte so that owing is exact at any step.
    int64_t credit;
    uint64_t at;         // when credit was last brought up to date
    uint64_t moved;      // bytes moved so far
    uint64_t total;      // bytes to move in all
    uint64_t bank;       // the most bytes of credit it may hold
    uint64_t moved_at;   // when moved last grew (its start until then)
    // The step under way, the largest step so far (the first included),
    // and how many steps it took (0: none yet).
    uint64_t step;
    uint64_t largest_step;
    uint64_t steps;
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
// How long it may take nothing before it has stopped (see above).
uint64_t transfer_pace_patience(const transfer_pace *p);
// Not done, and it has taken nothing for longer than its patience.
bool transfer_pace_stopped(const transfer_pace *p, uint64_t now);
// For the line about a drop: since it owed more than it banked, how long,
// what it moved and what it owed (zeros while it has not).
struct transfer_pace_report {
    uint64_t ms;
    uint64_t moved;
    uint64_t owed;
};
transfer_pace_report transfer_pace_behind(const transfer_pace *p, uint64_t now);
