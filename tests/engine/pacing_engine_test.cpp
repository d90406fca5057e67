// The game keeps the engine's schedule: every step reaches the game's tick
// however late the step before it ran, and a slow display only shows fewer
// frames. Counted, never timed: the game's ticks against the engine's step
// numbers.
#include <gtest/gtest.h>

#include <cstdlib>
#include <regex>
#include <string>

#include "engine_expect.h"
#include "engine_harness.h"

namespace {

long value_of(const std::string &out, const char *name)
{
    return std::atol(harness_value_of(out, name).c_str());
}

}  // namespace

// Ticks of 40 and 100 ms make the engine run the following steps back to
// back, a few milliseconds apart: each of them is a game tick. A tick of
// 1.5 s is not made up in fast forward: the schedule starts again.
TEST(Pacing, StepsAfterLongTicksAllReachTheGame)
{
    harness_options o;
    o.timeout_seconds = 300;
    harness_game g = harness_run_fixture("pace_long_ticks", o);
    EXPECT_TRUE(harness_exited_cleanly(g.r)) << g.r.out << g.r.err;
    std::string out = harness_without_log_headers(g.r.out);
    ASSERT_EQ(value_of(out, "ticks"), 300) << out;
    EXPECT_EQ(value_of(out, "steps"), 300) << out;
    EXPECT_GE(harness_count_of(out, "The simulation fell "), 1u) << out;
    harness_remove_dir(g.dir);
}

// Frames that take half a second to present: the simulation does not wait
// for the main thread (each frame takes every buffer queued meanwhile, so
// none waits a second), no step is lost, and the queued frames do not pile
// up in memory: kept, the 480 frames between the two readings would hold
// about 15 MB. A machine so busy that the main thread's own work stretches
// a frame past a second may make it wait, and only then.
TEST(Pacing, ASlowDisplayKeepsEveryStepAndMemoryFlat)
{
    harness_options o = harness_slow_present_options(500);
    o.args = {"mygame", "--set", "log.level", "debug"};
    o.timeout_seconds = 300;
    // Under the sanitizer a small quarantine, so freed frames do not read as
    // growth.
    o.env["ASAN_OPTIONS"] += ":quarantine_size_mb=4";
    harness_game g = harness_run_fixture("pace_slow_display", o);
    EXPECT_TRUE(harness_exited_cleanly(g.r)) << g.r.out << g.r.err;
    std::string out = harness_without_log_headers(g.r.out);
    EXPECT_GE(harness_count_of(g.r.err, "slow present"), 2u) << g.r.err;
    ASSERT_EQ(value_of(out, "ticks"), 600) << out;
    EXPECT_EQ(value_of(out, "steps"), 600) << out;
    static const std::regex wait_line("The simulation waits for the main thread: (\\d+) frames \\((\\d+) KB\\) "
                                      "queued, the oldest for (\\d+) ms\\.");
    for (const std::string &line : harness_split_lines(out)) {
        std::smatch m;
        if (std::regex_search(line, m, wait_line)) {
            EXPECT_TRUE(std::stol(m[3]) >= 1000 || std::stol(m[2]) >= 64 * 1024) << line;
        }
    }
    long early = value_of(out, "rss120"), late = value_of(out, "rss600");
    ASSERT_GT(early, 0) << out;
    EXPECT_LT(late, early + 8 * 1024) << "tick 120: " << early << " kB, tick 600: " << late << " kB";
    harness_remove_dir(g.dir);
}
