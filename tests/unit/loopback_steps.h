// What a reader's system has taken of an answer ms after it began, as
// measured on loopback (a 64 KB segment size).
#pragma once
#include <stdint.h>

#include <functional>
#include <utility>
#include <vector>

// A reader at 10 KB/s in reads of 60 KB every 6 s: 128 KB at once (its
// buffers filling), 64 KB at 6 s, 96 KB 18 s later, then 96 KB after 6 and
// 12 s in turn. Its system opens its window only once the reader has freed
// a segment's worth or more, so the steps come far apart at a steady rate.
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

// What a reader has read by ms after the answer began.
using loopback_reading = std::function<uint64_t(uint64_t ms)>;

inline loopback_reading loopback_reads_at(uint64_t per_second)
{
    return [=](uint64_t ms) { return per_second * ms / 1000; };
}

// Bursts of burst_ms every period_ms, per_second on average.
inline loopback_reading loopback_reads_in_bursts(uint64_t per_second, uint64_t burst_ms, uint64_t period_ms)
{
    return [=](uint64_t ms) {
        uint64_t per_burst = per_second * period_ms / 1000;
        uint64_t in_burst = ms % period_ms < burst_ms ? ms % period_ms : burst_ms;
        return ms / period_ms * per_burst + per_burst * in_burst / burst_ms;
    };
}

// A system that takes fill at once, then opens its window each time its
// reader has freed the first of a pair since the last step and takes the
// second (the pairs in turn, the last again and again).
using loopback_step = std::pair<uint64_t, uint64_t>;

inline std::function<uint64_t(uint64_t ms)> loopback_window(uint64_t fill, std::vector<loopback_step> steps,
                                                           loopback_reading read)
{
    return [=](uint64_t ms) {
        uint64_t taken = fill, freed = 0, have = read(ms);
        for (size_t i = 0;; i = i + 1 < steps.size() ? i + 1 : i) {
            if (have < freed + steps[i].first)
                return taken;
            freed += steps[i].first;
            taken += steps[i].second;
        }
    };
}

// Measured: a 4 MB receive buffer (the most a program may ask for here,
// which holds 8.3 MB) takes 8.3 MB at once, then 520-785 KB each time its
// reader has freed as much (at 6.6 KB/s, 79 s apart, 119 s before the
// largest steps); the default buffer 128 KB at once, 67 KB once 66 KB are
// read, 95 KB only once 130 KB are (the buffer read empty), then 95 KB at a
// time.
constexpr uint64_t LOOPBACK_4MB_FILL = 8318003;
inline std::vector<loopback_step> loopback_4mb_steps()
{
    return {{532828, 532828}, {784260, 784260}};
}
constexpr uint64_t LOOPBACK_DEFAULT_FILL = 128000;
inline std::vector<loopback_step> loopback_default_steps()
{
    return {{66000, 67584}, {130000, 95232}, {95232, 95232}};
}
