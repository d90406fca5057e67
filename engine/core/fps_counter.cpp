/*
 * Counts events and returns their rate per second: each interval longer than 124 ms moves into an
 * eight-slot ring, and the ring's totals plus the open interval give the average.
 */
#include "core/fps_counter.h"

#include <SDL.h>

uint32_t fps_counter_update_at(fps_counter *c, uint32_t now)
{
    c->open_count += 1;
    uint32_t elapsed = now - c->last_sample_ticks;
    if (elapsed > 124) {
        int i = c->slot_index;
        // Replaces the oldest slot's share of the running totals with this interval's.
        c->total_ms += elapsed - c->slot_ms[i];
        c->total_count += c->open_count - c->slot_count[i];
        c->slot_ms[i] = elapsed;
        c->slot_count[i] = c->open_count;
        c->last_sample_ticks = now;
        c->open_count = 0;
        c->slot_index = i + 1 > 7 ? 0 : i + 1;
        elapsed = 0;
    }
    if (elapsed + c->total_ms == 0)
        return 0;
    // Adding 0.5 rounds to nearest, so 149 events over 2500 ms give 59.6 + 0.5, which truncates to
    // 60.
    double rate = (double)(c->open_count + c->total_count) / ((double)(elapsed + c->total_ms) / 1000.0) + 0.5;
    return (uint32_t)rate;
}

uint32_t fps_counter_update(fps_counter *c)
{
    return fps_counter_update_at(c, SDL_GetTicks());
}
