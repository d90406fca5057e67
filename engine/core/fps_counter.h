#pragma once
// A rate meter over an eight-slot ring of closed intervals plus the open one.

#include <stdint.h>

struct fps_counter {
    uint32_t total_ms;
    uint32_t total_count;
    uint32_t last_sample_ticks;
    uint32_t open_count;
    uint32_t slot_ms[8];
    uint32_t slot_count[8];
    int32_t slot_index;
};

// Counts one event at SDL's current millisecond count; returns the rate.
uint32_t fps_counter_update(fps_counter *c);
// The same with the clock given, for tests.
uint32_t fps_counter_update_at(fps_counter *c, uint32_t now);
