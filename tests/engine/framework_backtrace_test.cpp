/*
 * Runs the framework_backtrace fixture and checks that the backtrace names framework files from
 * the framework folder down, not by a full path.
 */
#include <gtest/gtest.h>

#include "engine_expect.h"
#include "engine_harness.h"

namespace {

TEST(FrameworkBacktrace, NamesFrameworkFilesByTheirPlaceInTheFramework) {
    harness_game g = harness_run_fixture("framework_backtrace");
    EXPECT_TRUE(harness_exited_cleanly(g.r));
    std::string trace = harness_line_after(g.r.out, "backtrace=");
    EXPECT_TRUE(harness_contains(trace, "|ostrel/runtime.rb:")) << trace;
    // No folder of the machine that built the executable.
    EXPECT_FALSE(harness_contains(trace, QUOVANT_FIXTURES)) << trace;
    // Together with the check above, this means the framework folder only ever opens an entry and
    // never follows a slash.
    EXPECT_FALSE(harness_contains(trace, "/ostrel/")) << trace;
    harness_remove_dir(g.dir);
}

}  // namespace
