/*
 * Runs the resize_kept fixture: the game reports a resize only at tick 5, false on the ticks just
 * before and after it.
 */
#include <gtest/gtest.h>

#include "engine_expect.h"
#include "engine_harness.h"

namespace {

TEST(ResizeEvent, ReportedUntilAGameTickSawIt) {
    harness_game g = harness_run_fixture("resize_kept");
    EXPECT_TRUE(harness_exited_cleanly(g.r));
    EXPECT_EQ(harness_line_after(g.r.out, "resize_at_4="), "false") << g.r.out;
    EXPECT_EQ(harness_line_after(g.r.out, "resize_at_5="), "true") << g.r.out;
    EXPECT_EQ(harness_line_after(g.r.out, "resize_at_6="), "false") << g.r.out;
    harness_remove_dir(g.dir);
}

}  // namespace
