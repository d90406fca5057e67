#pragma once
// Sleeps that wake close to when they were asked to: the simulation thread
// sleeps until just before each step instead of spinning.

#include <stdint.h>

// Narrows the calling thread's timer slack (Linux lets a sleep end up to
// 50 microseconds late by default).
void precise_sleep_prepare_thread();
void precise_sleep_ns(int64_t ns);
