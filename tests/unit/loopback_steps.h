// What a reader's system has taken of an answer ms after it began, as
// measured on loopback (a 64 KB segment size) for a reader at 10 KB/s in
// reads of 60 KB every 6 s: 128 KB at once (its buffers filling), 64 KB at
// 6 s, 96 KB 18 s later, then 96 KB after 6 and 12 s in turn. Its system
// opens its window only once the reader has freed a segment's worth or
// more, so the steps come far apart at a steady rate.
#pragma once
#include <stdint.h>

inline uint64_t loopback_steps_at_10kb(uint64_t ms)
{
    constexpr uint64_t KiB = 1024;
    if (ms < 6000)
        return 128 * KiB;
    uint64_t taken = 192 * KiB;
    for (uint64_t at = 24000; at <= ms; at += 18000)
        taken += (at + 6000 <= ms ? 2 : 1) * 96 * KiB;
    return taken;
}
