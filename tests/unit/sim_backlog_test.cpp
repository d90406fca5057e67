// When the simulation waits for the main thread: only once a queued frame
// has waited a second or the queue holds its memory budget, never for a
// display that is slow but takes every queued frame each time it draws.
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
        {"nothing queued", {0, 0, 0}, false},
        {"a slow display in the middle of its frame", {33, 8 * mb, 550}, false},
        {"catch-up steps queued behind a slow frame", {90, 22 * mb, 600}, false},
        {"a frame waiting a second: stalled", {1, 64 * 1024, SIM_FRAME_WAIT_MAX_MS}, true},
        {"just short of a second", {59, 15 * mb, SIM_FRAME_WAIT_MAX_MS - 1}, false},
        {"the memory budget reached", {3, SIM_FRAMES_QUEUED_BYTES_MAX, 0}, true},
        {"just under it", {3, SIM_FRAMES_QUEUED_BYTES_MAX - 1, 0}, false},
    };
    for (const row &r : rows)
        EXPECT_EQ(sim_backlog_must_wait(r.backlog), r.wait) << r.name;
}
