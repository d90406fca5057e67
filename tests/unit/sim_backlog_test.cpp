// When the simulation waits for the main thread: once a queued frame has
// waited a second or the queue holds its memory budget, never for a display
// that is slow but takes every queued frame each time it draws; and, for
// frames the main thread must draw whether it shows them or not, once a few
// of them are queued.
#include <gtest/gtest.h>

#include "core/sim.h"

TEST(SimBacklog, WaitsForAStalledDisplayTooMuchMemoryOrUnskippableFramesAhead)
{
    const uint64_t mb = 1024 * 1024;
    const int ahead = SIM_UNSKIPPABLE_FRAMES_MAX;
    struct row {
        const char *name;
        sim_frame_backlog backlog;
        sim_backlog_wait wait;
    } rows[] = {
        {"nothing queued", {0, 0, 0, 0}, SIM_GO},
        {"a slow display in the middle of its frame", {33, 8 * mb, 550, 0}, SIM_GO},
        {"catch-up steps queued behind a slow frame", {90, 22 * mb, 600, 0}, SIM_GO},
        {"a frame waiting a second: stalled", {1, 64 * 1024, SIM_FRAME_WAIT_MAX_MS, 0}, SIM_WAIT_STALLED},
        {"just short of a second", {59, 15 * mb, SIM_FRAME_WAIT_MAX_MS - 1, 0}, SIM_GO},
        {"the memory budget reached", {3, SIM_FRAMES_QUEUED_BYTES_MAX, 0, 0}, SIM_WAIT_STALLED},
        {"just under it", {3, SIM_FRAMES_QUEUED_BYTES_MAX - 1, 0, 0}, SIM_GO},
        {"frames drawing into kept targets, one short of the limit", {ahead - 1, mb, 80, ahead - 1}, SIM_GO},
        {"as many as the limit", {ahead, mb, 80, ahead}, SIM_WAIT_AHEAD},
        {"the limit among many skippable frames", {40, 4 * mb, 600, ahead}, SIM_WAIT_AHEAD},
        {"many skippable frames, few that are not", {40, 4 * mb, 600, ahead - 1}, SIM_GO},
        {"a stall also holding unskippable frames", {ahead, mb, SIM_FRAME_WAIT_MAX_MS, ahead}, SIM_WAIT_STALLED},
    };
    for (const row &r : rows)
        EXPECT_EQ(sim_backlog_check(r.backlog), r.wait) << r.name;
}
