// The minimum rate of a transfer, step by step: peers whose progress comes
// in large steps seconds (or minutes) apart keep it, peers that trickle or
// stop do not; and when a transfer has stopped, whatever it banked: what
// its largest step lasts at the rate, twice, within its bounds.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "loopback_steps.h"
#include "net/transfer_pace.h"

namespace {

constexpr uint64_t KB = 1024;
constexpr uint64_t MB = 1024 * KB;
constexpr uint64_t NEVER = UINT64_MAX;
// Just over the minimum rate, in bytes a second.
constexpr uint64_t AT_THE_RATE = TRANSFER_PACE_BYTES * 1000 / TRANSFER_PACE_WINDOW_MS + 1;
// A 4 MB buffer's fill and steps of 532, 784 and 784 KB: whole after the
// third of them.
constexpr uint64_t FOUR_MB_DONE = LOOPBACK_4MB_FILL + 532828 + 2 * 784260;

// What a peer has moved by ms after the start.
using progress = std::function<uint64_t(uint64_t ms)>;

// Moves step bytes each time it has read that many at per_second (the way a
// reader's system opens its window), and the last bytes late_ms after it
// could have had them.
progress steps(uint64_t total, uint64_t per_second, uint64_t step, uint64_t late_ms = 0)
{
    return [=](uint64_t ms) {
        uint64_t read = per_second * ms / 1000;
        uint64_t taken = (read / step + 1) * step;
        if (taken < total)
            return taken;
        return per_second * (ms > late_ms ? ms - late_ms : 0) / 1000 >= total - step ? total : taken - step;
    };
}

TEST(TransferPace, StepsAtTheRateKeepItTricklesAndStopsDoNot)
{
    struct row {
        const char *name;
        uint64_t total;
        progress moved;
        uint64_t run_ms;
        uint64_t behind_after, behind_by;  // first behind within these (NEVER: never)
        uint64_t too_slow_after, too_slow_by;
        uint64_t stopped_after, stopped_by;
    };
    const row rows[] = {
        {"20 MB at 10 KB/s in 95 KB steps", 20 * MB, steps(20 * MB, 10 * KB, 95 * KB), 2100000, NEVER, NEVER, NEVER,
         NEVER, NEVER, NEVER},
        {"20 MB at 20 KB/s, the last bytes once 600 KB held are read", 20 * MB, steps(20 * MB, 20 * KB, 95 * KB, 30000),
         1100000, NEVER, NEVER, NEVER, NEVER, NEVER, NEVER},
        // Its system's second step comes 40 s after the 400 KB it took at
        // once: a step that large earns that long and more.
        {"20 MB at 10 KB/s in 400 KB steps", 20 * MB, steps(20 * MB, 10 * KB, 400 * KB), 2100000, NEVER, NEVER, NEVER,
         NEVER, NEVER, NEVER},
        {"10 KB/s in reads of 60 KB on loopback", 20 * MB, loopback_steps_at_10kb, 2100000, NEVER, NEVER, NEVER, NEVER,
         NEVER, NEVER},
        // A 4 MB receive buffer: 8.3 MB at once, then 520-785 KB each time
        // its reader has freed as much, 35-51 s apart at 15 KB/s, 81 and
        // 120 s apart at the rate, or after bursts of a second each 9 s.
        {"a 4 MB buffer read at 15 KB/s", FOUR_MB_DONE, loopback_window(LOOPBACK_4MB_FILL, loopback_4mb_steps(),
                                                                         loopback_reads_at(15 * KB)),
         600000, NEVER, NEVER, NEVER, NEVER, NEVER, NEVER},
        {"a 4 MB buffer read at the rate", FOUR_MB_DONE, loopback_window(LOOPBACK_4MB_FILL, loopback_4mb_steps(),
                                                                         loopback_reads_at(AT_THE_RATE)),
         600000, NEVER, NEVER, NEVER, NEVER, NEVER, NEVER},
        {"a 4 MB buffer read in 1 s bursts with 8 s silences, 11.7 KB/s", FOUR_MB_DONE,
         loopback_window(LOOPBACK_4MB_FILL, loopback_4mb_steps(), loopback_reads_in_bursts(11980, 1000, 9000)),
         600000, NEVER, NEVER, NEVER, NEVER, NEVER, NEVER},
        // The default buffer waits for its reader to read it empty once:
        // 130 KB freed at the rate, 20 s, before it takes 95 KB.
        {"the default buffer read at the rate", MB, loopback_window(LOOPBACK_DEFAULT_FILL, loopback_default_steps(),
                                                                    loopback_reads_at(AT_THE_RATE)),
         600000, NEVER, NEVER, NEVER, NEVER, NEVER, NEVER},
        {"1 KB a second", 20 * MB, [](uint64_t ms) { return ms; }, 60000, 0, 1000, 10000, 15000, NEVER, NEVER},
        {"nothing after the start", 500000, [](uint64_t) { return 0; }, 60000, TRANSFER_PACE_GRACE_MS,
         TRANSFER_PACE_GRACE_MS + 100, TRANSFER_PACE_GRACE_MS + 10000, TRANSFER_PACE_GRACE_MS + 10100, 10000, 10100},
        // Less than a window's bytes: whole within a window is enough...
        {"100 bytes in 9 s", 100, [](uint64_t ms) { return ms / 90; }, 20000, NEVER, NEVER, NEVER, NEVER, NEVER, NEVER},
        // ...a window late is not.
        {"100 bytes, none of them sent", 100, [](uint64_t) { return 0; }, 20000, 10000, 10500, 10000, 10500, 10000,
         10100},
        // What it banked lasts two and a half minutes at the rate, not for
        // ever; whatever it banked, it has stopped once it has taken nothing
        // for twice its first step at the rate: 39 s for the default
        // buffer's 128 KB, at most 90 s.
        {"128 KB at once, then nothing", 20 * MB, [](uint64_t) { return 128000; }, 600000, 19000, 21000, 29000, 31000,
         39000, 39200},
        {"1 MB at once, then nothing", 20 * MB, [](uint64_t) { return MB; }, 600000, 149000, 151000, 159000, 161000,
         90000, 90100},
        {"4 MB at once, then nothing", 20 * MB, [](uint64_t ms) { return ms < 1000 ? 4 * MB * ms / 1000 : 4 * MB; },
         600000, 150000, 152000, 160000, 162000, 91000, 91100},
        {"19 MB at once, then nothing", 20 * MB, [](uint64_t ms) { return ms < 1000 ? 19 * MB * ms / 1000 : 19 * MB; },
         600000, 150000, 152000, 160000, 162000, 91000, 91100},
        // A later step earns what its largest lasts at the rate, twice, at
        // most 150 s: here its first, 1 MB.
        {"1 MB at once, 64 KB at 5 s, then nothing", 20 * MB,
         [](uint64_t ms) { return ms < 1000 ? MB * ms / 1000 : ms < 5000 ? MB : MB + 64 * KB; }, 600000, 45000, 50000,
         55000, 60000, 155000, 155100},
    };
    for (const row &r : rows) {
        transfer_pace p;
        transfer_pace_start(&p, 5000, r.total, 0);
        uint64_t behind = NEVER, too_slow = NEVER, stopped = NEVER;
        for (uint64_t ms = 0; ms <= r.run_ms && p.moved < r.total; ms += 100) {
            transfer_pace_update(&p, 5000 + ms, std::min(r.moved(ms), r.total));
            if (behind == NEVER && transfer_pace_ahead(&p, 5000 + ms) < 0)
                behind = ms;
            if (stopped == NEVER && transfer_pace_stopped(&p, 5000 + ms))
                stopped = ms;
            if (too_slow == NEVER && transfer_pace_too_slow(&p, 5000 + ms)) {
                too_slow = ms;
                transfer_pace_report report = transfer_pace_behind(&p, 5000 + ms);
                EXPECT_GT(report.ms, 0u) << r.name;
                EXPECT_GT(report.owed, report.moved) << r.name;
            }
        }
        if (r.behind_after == NEVER) {
            EXPECT_EQ(behind, NEVER) << r.name << ": behind at " << behind << " ms";
            EXPECT_EQ(p.moved, r.total) << r.name;
        } else {
            EXPECT_GE(behind, r.behind_after) << r.name;
            EXPECT_LE(behind, r.behind_by) << r.name;
        }
        if (r.too_slow_after == NEVER) {
            EXPECT_EQ(too_slow, NEVER) << r.name << ": too slow at " << too_slow << " ms";
        } else {
            EXPECT_GE(too_slow, r.too_slow_after) << r.name;
            EXPECT_LE(too_slow, r.too_slow_by) << r.name;
        }
        if (r.stopped_after == NEVER) {
            EXPECT_EQ(stopped, NEVER) << r.name << ": stopped at " << stopped << " ms";
        } else {
            EXPECT_GE(stopped, r.stopped_after) << r.name;
            EXPECT_LE(stopped, r.stopped_by) << r.name;
        }
    }
}

}  // namespace
