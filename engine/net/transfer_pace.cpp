#include "net/transfer_pace.h"

namespace {

uint64_t left_of(const transfer_pace *p)
{
    return p->total > p->moved ? p->total - p->moved : 0;
}

// What is owed per window now: the rate, or the rest when less.
uint64_t due_of(const transfer_pace *p)
{
    uint64_t left = left_of(p);
    return left < TRANSFER_PACE_BYTES ? left : TRANSFER_PACE_BYTES;
}

uint64_t elapsed(uint64_t from, uint64_t now)
{
    return now > from ? now - from : 0;
}

int64_t credit_at(const transfer_pace *p, uint64_t now)
{
    return p->credit - (int64_t)(due_of(p) * elapsed(p->at, now));
}

}  // namespace

void transfer_pace_start(transfer_pace *p, uint64_t now, uint64_t total, uint64_t moved)
{
    *p = transfer_pace{};
    p->total = total;
    p->at = p->last_move = now;
    p->bank = TRANSFER_PACE_BYTES;
    p->credit = (int64_t)(TRANSFER_PACE_GRACE_MS * due_of(p));
    transfer_pace_update(p, now, moved);
}

void transfer_pace_update(transfer_pace *p, uint64_t now, uint64_t moved)
{
    p->credit = credit_at(p, now);
    p->at = now > p->at ? now : p->at;
    if (moved > p->moved) {
        uint64_t step = moved - p->moved;
        if (2 * step > p->bank)
            p->bank = 2 * step;
        p->credit += (int64_t)(step * TRANSFER_PACE_WINDOW_MS);
        p->moved = moved;
        p->last_move = p->at;
    }
    uint64_t limit = left_of(p) < p->bank ? left_of(p) : p->bank;
    if (p->credit > (int64_t)(limit * TRANSFER_PACE_WINDOW_MS))
        p->credit = (int64_t)(limit * TRANSFER_PACE_WINDOW_MS);
    if (p->credit >= 0) {
        p->behind_since = 0;
    } else if (!p->behind_since) {
        p->behind_since = p->at ? p->at : 1;
        p->behind_moved = p->moved;
    }
}

int64_t transfer_pace_ahead(const transfer_pace *p, uint64_t now)
{
    int64_t credit = credit_at(p, now);
    // Rounded down: a fraction of a byte behind is behind.
    int64_t w = (int64_t)TRANSFER_PACE_WINDOW_MS;
    return credit >= 0 ? credit / w : -((-credit + w - 1) / w);
}

bool transfer_pace_too_slow(const transfer_pace *p, uint64_t now)
{
    return credit_at(p, now) < -(int64_t)(due_of(p) * TRANSFER_PACE_WINDOW_MS);
}

transfer_pace_report transfer_pace_behind(const transfer_pace *p, uint64_t now)
{
    uint64_t since = p->behind_since ? p->behind_since : p->at;
    uint64_t moved = p->behind_since ? p->moved - p->behind_moved : 0;
    int64_t ahead = transfer_pace_ahead(p, now);
    return {elapsed(since, now), moved, moved + (uint64_t)(ahead < 0 ? -ahead : 0)};
}
