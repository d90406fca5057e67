#include "net/transfer_pace.h"

#include <algorithm>

namespace {

constexpr int64_t UNIT = (int64_t)TRANSFER_PACE_WINDOW_MS;

uint64_t elapsed(uint64_t from, uint64_t now)
{
    return now > from ? now - from : 0;
}

// Owing TRANSFER_PACE_BYTES per window is owing exactly that many units per
// millisecond, until it is done.
int64_t credit_at(const transfer_pace *p, uint64_t now)
{
    if (p->moved >= p->total)
        return p->credit;
    return p->credit - (int64_t)(TRANSFER_PACE_BYTES * elapsed(p->at, now));
}

// How far behind it may fall and still be whole within a window: a rest
// smaller than a window's bytes has the difference to spare.
int64_t slack(const transfer_pace *p)
{
    uint64_t left = p->total > p->moved ? p->total - p->moved : 0;
    return (int64_t)(TRANSFER_PACE_BYTES - std::min(left, TRANSFER_PACE_BYTES)) * UNIT;
}

void count_step(transfer_pace *p, uint64_t now, uint64_t bytes)
{
    bool paused = !p->steps || elapsed(p->moved_at, now) >= TRANSFER_PACE_STEP_PAUSE_MS;
    p->step = paused ? bytes : p->step + bytes;
    p->steps += paused ? 1 : 0;
    p->largest_step = std::max(p->largest_step, p->step);
    p->moved_at = std::max(now, p->moved_at);
}

}  // namespace

void transfer_pace_start(transfer_pace *p, uint64_t now, uint64_t total, uint64_t moved)
{
    *p = transfer_pace{};
    p->total = total;
    p->at = now;
    p->moved_at = now;
    p->bank = TRANSFER_PACE_BYTES;
    p->credit = (int64_t)(TRANSFER_PACE_GRACE_MS * TRANSFER_PACE_BYTES);
    transfer_pace_update(p, now, moved);
}

void transfer_pace_update(transfer_pace *p, uint64_t now, uint64_t moved)
{
    p->credit = credit_at(p, now);
    p->at = std::max(now, p->at);
    if (moved > p->moved) {
        uint64_t step = moved - p->moved;
        p->bank = std::min(std::max({p->bank, 2 * step, moved / 4}), TRANSFER_PACE_MOST_BANKED);
        p->credit += (int64_t)step * UNIT;
        p->moved = moved;
        count_step(p, now, step);
    }
    p->credit = std::min(p->credit, (int64_t)p->bank * UNIT);
    // What the line about a drop reports runs from when it owed more than
    // it had banked.
    if (p->credit >= 0) {
        p->behind_since = 0;
    } else if (!p->behind_since) {
        p->behind_since = std::max<uint64_t>(p->at, 1);
        p->behind_moved = p->moved;
        p->behind_credit = p->credit;
    }
}

int64_t transfer_pace_ahead(const transfer_pace *p, uint64_t now)
{
    int64_t units = credit_at(p, now) + slack(p);
    // Rounded down: a fraction of a byte behind is behind.
    return units >= 0 ? units / UNIT : -((-units + UNIT - 1) / UNIT);
}

bool transfer_pace_too_slow(const transfer_pace *p, uint64_t now)
{
    return credit_at(p, now) < -(int64_t)TRANSFER_PACE_BYTES * UNIT;
}

uint64_t transfer_pace_idle(const transfer_pace *p, uint64_t now)
{
    return elapsed(p->moved_at, now);
}

uint64_t transfer_pace_patience(const transfer_pace *p)
{
    uint64_t most = p->steps > 1 ? TRANSFER_PACE_STEP_MOST_MS : TRANSFER_PACE_FIRST_STEP_MOST_MS;
    // Twice the largest step at the rate; a step that large or larger
    // waits the most (no step can wrap the product).
    if (p->largest_step >= most * TRANSFER_PACE_BYTES / TRANSFER_PACE_WINDOW_MS)
        return most;
    uint64_t ms = 2 * p->largest_step * TRANSFER_PACE_WINDOW_MS / TRANSFER_PACE_BYTES;
    return std::min(std::max(ms, TRANSFER_PACE_WINDOW_MS), most);
}

bool transfer_pace_stopped(const transfer_pace *p, uint64_t now)
{
    return p->moved < p->total && transfer_pace_idle(p, now) >= transfer_pace_patience(p);
}

transfer_pace_report transfer_pace_behind(const transfer_pace *p, uint64_t now)
{
    if (!p->behind_since)
        return {0, 0, 0};
    uint64_t moved = p->moved - p->behind_moved;
    int64_t fell = (p->behind_credit - credit_at(p, now)) / UNIT;
    // The rest would have done.
    uint64_t owed = std::min(moved + (uint64_t)std::max<int64_t>(fell, 0), p->total - p->behind_moved);
    return {elapsed(p->behind_since, now), moved, owed};
}
