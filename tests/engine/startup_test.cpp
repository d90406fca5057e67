// Runs the real executable headless on small fixture games.
#include <gtest/gtest.h>

#include <regex>

#include "engine_harness.h"

TEST(EngineRun, TicksAtSixtyHertzAndQuitsWhenTheGameAsks)
{
    std::string dir = harness_make_dir("ticks60");
    harness_result r = harness_run(dir);
    EXPECT_FALSE(r.timed_out);
    EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
    EXPECT_NE(r.out.find("boot tick_count=-1"), std::string::npos) << r.out;
    std::smatch m;
    ASSERT_TRUE(std::regex_search(r.out, m, std::regex("ticks=120 elapsed=(\\d+)"))) << r.out << r.err;
    int ms = std::stoi(m[1]);
    // 120 ticks at 60 Hz take two seconds; allow a loaded machine some slack.
    EXPECT_GT(ms, 1800);
    EXPECT_LT(ms, 2600);
    harness_remove_dir(dir);
}

TEST(EngineRun, QuitsCleanlyOnSigterm)
{
    std::string dir = harness_make_dir("ticks60");
    harness_options o;
    o.sigterm_after_ms = 700;
    harness_result r = harness_run(dir, o);
    EXPECT_FALSE(r.timed_out);
    EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
    EXPECT_EQ(r.out.find("ticks=120"), std::string::npos);
    harness_remove_dir(dir);
}
