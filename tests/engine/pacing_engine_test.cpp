// The game keeps the engine's schedule: every step reaches the game's tick
// however late the step before it ran, and a slow display only shows fewer
// frames. A game whose every frame draws into a render target, which the
// main thread cannot skip, stays close to its screen and its input instead.
// Counted, never timed: the game's ticks against the engine's step numbers,
// presses and presented pictures.
#include <gtest/gtest.h>

#include <cctype>
#include <cstdlib>
#include <regex>
#include <set>
#include <string>

#include "core/sim.h"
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

namespace {

struct target_case {
    const char *what;
    int present_ms;  // added to every present
    int target_ms;   // added to every switch to a render target
    long max_lag;    // ticks a key may take to reach the game
};

// A display that takes half a second a picture: the game runs at most a
// few frames ahead of it, so a key pressed meanwhile is seen within those.
// A main thread that takes 50 ms to draw each frame's target: it takes the
// events between the frames it draws, and the game's next tick has them.
const target_case TARGET_CASES[] = {
    {"display slow to present", 500, 0, SIM_UNSKIPPABLE_FRAMES_MAX + 2},
    {"render target slow to draw", 0, 50, 3},
};

void PrintTo(const target_case &c, std::ostream *os) { *os << c.what; }

class PacingTarget : public ::testing::TestWithParam<target_case> {};

}  // namespace

// Six presses, each shown for 20 ticks: every one reaches the game within
// a few ticks of the script's note that it pressed, and every colour is in
// a picture the display presented.
TEST_P(PacingTarget, KeysReachTheGameAndEveryShownColourTheScreen)
{
    const target_case &c = GetParam();
    std::string dir = harness_make_dir("pace_target_input");
    std::string game = dir + "/mygame/";
    std::string script = "0 go " + game + "ready\n";
    for (int n = 1; n <= 6; n++) {
        std::string press = std::to_string(n);
        script += "0 key 97 1\n0 write " + game + "pressed_" + press + " 1\n20 key 97 0\n";
        if (n < 6) script += "0 go " + game + "shown_" + press + "\n";
    }
    harness_write_file(dir + "/script.txt", script);
    harness_options o = harness_input_script_options(dir + "/script.txt");
    o.env["LD_PRELOAD"] += std::string(" ") + QUOVANT_SLOW_PRESENT_LIB;
    o.env["QUOVANT_PRESENT_MS"] = std::to_string(c.present_ms);
    o.env["QUOVANT_TARGET_MS"] = std::to_string(c.target_ms);
    o.env["QUOVANT_PRESENT_PROBE"] = "640 360";
    o.timeout_seconds = 300;
    harness_result r = harness_run(dir, o);
    EXPECT_TRUE(harness_exited_cleanly(r)) << r.out << r.err;
    std::string out = harness_without_log_headers(r.out);

    std::set<std::string> presented;
    static const std::regex present_line("presented (\\d+,\\d+,\\d+) at");
    for (const std::string &line : harness_split_lines(r.err)) {
        std::smatch m;
        if (std::regex_search(line, m, present_line)) presented.insert(m[1]);
    }
    ASSERT_TRUE(presented.count(harness_value_of(out, "background"))) << "the probe sees the target\n" << r.err;
    for (int n = 1; n <= 6; n++) {
        std::string press = std::to_string(n);
        std::string lag = harness_value_of(out, ("lag" + press).c_str());
        ASSERT_TRUE(!lag.empty() && (isdigit((unsigned char)lag[0]) || lag[0] == '-')) << out;
        EXPECT_LE(std::atol(lag.c_str()), c.max_lag) << "press " << n << " reached the game late\n" << out;
        std::string colour = harness_value_of(out, ("colour" + press).c_str());
        EXPECT_TRUE(presented.count(colour)) << "press " << n << "'s colour " << colour << " never reached the screen\n"
                                             << r.err;
    }
    harness_remove_dir(dir);
}

INSTANTIATE_TEST_SUITE_P(Displays, PacingTarget, ::testing::ValuesIn(TARGET_CASES),
                         [](const ::testing::TestParamInfo<target_case> &info) {
                             std::string name;
                             for (const char *p = info.param.what; *p; p++)
                                 name += isalnum((unsigned char)*p) ? *p : '_';
                             return name;
                         });
