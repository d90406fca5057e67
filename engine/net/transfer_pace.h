// Whether a transfer (a request's body coming in, an answer going out)
// keeps a minimum rate: it owes TRANSFER_PACE_BYTES in every
// TRANSFER_PACE_WINDOW_MS, or what is left when that is less, and banks
// what it moves beyond that. Progress is seen in steps (a peer's system
// opens its receive window a few hundred kilobytes at a time, seconds
// apart, for a reader that takes its bytes steadily), so the bank holds
// twice the largest step seen, at least a window's bytes: a peer whose
// steps come as often as the rate needs never falls behind between them.
#pragma once
#include <stdint.h>

constexpr uint64_t TRANSFER_PACE_WINDOW_MS = 10000;
constexpr uint64_t TRANSFER_PACE_BYTES = 65536;
// What a transfer is owed at its start, before its first bytes can move.
constexpr uint64_t TRANSFER_PACE_GRACE_MS = 250;

struct transfer_pace {
    // Bytes ahead of what is owed (negative: behind), in units of
    // 1/TRANSFER_PACE_WINDOW_MS byte so that owing is exact at any step.
    int64_t credit;
    uint64_t at;         // when credit was last brought up to date
    uint64_t moved;      // bytes moved so far
    uint64_t total;      // bytes to move in all
    uint64_t bank;       // the most bytes of credit it may hold
    uint64_t last_move;  // when bytes last moved (or the start)
    // Since when it has been behind, and what it had moved then.
    uint64_t behind_since;
    uint64_t behind_moved;
};

void transfer_pace_start(transfer_pace *p, uint64_t now, uint64_t total, uint64_t moved);
// moved: all bytes moved so far (never less than before).
void transfer_pace_update(transfer_pace *p, uint64_t now, uint64_t moved);
// Bytes ahead of what is owed at now (negative: behind), without updating.
int64_t transfer_pace_ahead(const transfer_pace *p, uint64_t now);
// Behind by more than a window's due: too slow to keep serving.
bool transfer_pace_too_slow(const transfer_pace *p, uint64_t now);
// For the line about a drop: since it fell behind, how long, what it
// moved and what it owed.
struct transfer_pace_report {
    uint64_t ms;
    uint64_t moved;
    uint64_t owed;
};
transfer_pace_report transfer_pace_behind(const transfer_pace *p, uint64_t now);
