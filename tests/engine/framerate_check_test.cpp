// The tick-rate check on the real executable: a game held at 30 ticks a
// second warns with its text, a steady one is measured at its rate and never
// warned about, and (against a clock the game advances) each check looks at
// its own window of steps.
#include <gtest/gtest.h>

#include <stdio.h>
#include <string.h>

#include <string>

#include "engine_expect.h"
#include "engine_harness.h"

namespace {

const char *const WARNING_START =
    "* WARNING:\nYour average framerate dropped below 60 fps for two seconds.\n\nThe average FPS was ";
const char *const WARNING_REST =
    ".\n\n** How To Disable Warning\nIf this warning is getting annoying put the following in your tick method:\n\n"
    "#+begin_src\n  args.zub.log_level = :off\n#+end_src\n\n* INFO: Framerate Diagnostics\n";

std::string between(const std::string &text, const std::string &from, const std::string &to)
{
    size_t a = text.find(from);
    size_t b = text.find(to, a == std::string::npos ? 0 : a);
    if (a == std::string::npos || b == std::string::npos)
        return "<missing>";
    return text.substr(a, b - a);
}

}  // namespace

TEST(FramerateCheck, SlowOldGameWarnsWithTheText)
{
    harness_options o;
    o.timeout_seconds = 40;
    harness_game g = harness_run_fixture("dev_framerate", o);
    ASSERT_TRUE(harness_exited_cleanly(g.r));
    const std::string out = harness_without_log_headers(g.r.out);
    ASSERT_TRUE(harness_contains(out, WARNING_START)) << out;
    std::string after = out.substr(out.find(WARNING_START) + strlen(WARNING_START));
    EXPECT_EQ(after.find(WARNING_REST), after.find(".\n")) << after;
    EXPECT_TRUE(harness_contains(after, "** Primitive Counts")) << after;
    // The rate given is below 50.
    EXPECT_LT(std::stod(after.substr(0, after.find(".\n"))), 50.0) << after;
    harness_remove_dir(g.dir);
}

// On the real clock a game at full rate is measured at its rate, within a
// window and for the whole window, and never warned about. A machine too
// busy to hold 60 steps a second makes the game truly slow: then only the
// measurement is checked.
TEST(FramerateCheck, SteadyGameIsMeasuredAtItsRateAndNeverWarned)
{
    harness_options o;
    o.timeout_seconds = 60;
    harness_game g = harness_run_fixture("dev_framerate_steady", o);
    ASSERT_TRUE(harness_exited_cleanly(g.r)) << g.r.out;
    const std::string out = harness_without_log_headers(g.r.out);
    bool steady = true;
    size_t samples = 0;
    for (const std::string &line : harness_split_lines(out)) {
        double reported = 0, own = 0;
        if (sscanf(line.c_str(), "rate reported=%lf own=%lf", &reported, &own) != 2)
            continue;
        samples++;
        steady = steady && own >= 55.0;
        // A rate above 58 is reported as 60.
        const double expected = own > 58.0 ? 60.0 : own;
        EXPECT_NEAR(reported, expected, expected * 0.1) << line << "\n" << out;
    }
    EXPECT_GE(samples, 4u) << out;
    if (steady) {
        EXPECT_FALSE(harness_contains(out, WARNING_START)) << out;
    }
    harness_remove_dir(g.dir);
}

TEST(FramerateCheck, EachCheckAveragesItsOwnWindow)
{
    harness_options o;
    o.args = {"mygame", "--eval", "app/clock.rb", "--no-tick"};
    o.timeout_seconds = 20;
    harness_game g = harness_run_fixture("dev_framerate", o);
    ASSERT_TRUE(harness_exited_cleanly(g.r));
    const std::string out = harness_without_log_headers(g.r.out);
    struct {
        const char *scenario;
        size_t warnings;
    } cases[] = {{"drop after minutes", 1}, {"young game", 0}, {"console open", 0}};
    const char *next[] = {"scenario young game", "scenario console open", "scenario end"};
    for (size_t i = 0; i < 3; i++) {
        std::string part = between(out, std::string("scenario ") + cases[i].scenario, next[i]);
        EXPECT_EQ(harness_count_of(part, WARNING_START), cases[i].warnings) << cases[i].scenario << "\n" << part;
    }
    // 121 steps over 6 whole seconds.
    EXPECT_TRUE(harness_contains(out, std::string(WARNING_START) + "20.16")) << out;
    EXPECT_TRUE(harness_contains(out, "rate 20.17 delta 0.17")) << out;
    // The diagnostics panel: 93 pixels from the top of 720, labels 15 apart.
    EXPECT_TRUE(harness_contains(out, "panel solid 0,627 500x93 a=128  \n"
                                      "panel label 5,715 x a=255 -2 More Info via Quovant Console: "
                                      "$zub.framerate_diagnostics\n"
                                      "panel label 5,700 x a=255 -2 FPS: 60.00\n"
                                      "panel label 5,685 x a=255 -2 Draw Calls: 3\n"
                                      "panel label 5,670 x a=255 -2 Array Primitives: 4\n"
                                      "panel label 5,655 x a=255 -2 Mouse: "))
        << out;
    harness_remove_dir(g.dir);
}
