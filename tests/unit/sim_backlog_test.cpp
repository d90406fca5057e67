// When the simulation waits for the main thread: only for a stalled display
// or a backlog past its memory budget, never for a display that is slow.
#include <gtest/gtest.h>

#include "core/sim.h"

TEST(SimBacklog, WaitsForAStalledDisplayOrTooMuchMemoryOnly)
{
    const uint64_t mb = 1024 * 1024;
    struct row {
        const char *name;
        sim_frame_backlog backlog;
        bool wait;
    } rows[] = {
        {"an idle main thread with nothing queued", {0, 0, 10000}, false},
        {"a slow display on a busy machine, mid-frame", {90, 40 * mb, 1500}, false},
        {"catch-up steps while frames finish", {300, 60 * mb, 5}, false},
        {"frames waiting, the main thread silent", {1, 64 * 1024, SIM_DISPLAY_STALL_MS}, true},
        {"just short of a stall", {119, 119 * 64 * 1024, SIM_DISPLAY_STALL_MS - 1}, false},
        {"the memory budget reached", {3, SIM_FRAMES_QUEUED_BYTES_MAX, 0}, true},
        {"just under it", {3, SIM_FRAMES_QUEUED_BYTES_MAX - 1, 0}, false},
    };
    for (const row &r : rows)
        EXPECT_EQ(sim_backlog_must_wait(r.backlog), r.wait) << r.name;
}
