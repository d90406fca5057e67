// The framework is compiled by the build's own compiler, whose Float reader
// is the one games' code is read with: the framework's Float results equal
// the same expressions written in a game, value for value.
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "engine_expect.h"
#include "engine_harness.h"

TEST(FrameworkFloats, EqualTheSameExpressionsInAGame)
{
    harness_game run = harness_run_fixture("framework_floats");
    EXPECT_TRUE(harness_exited_cleanly(run.r)) << run.r.out << run.r.err;
    std::map<std::string, std::string> cases = harness_cases(run.r.out);
    const char *const names[] = {
        "font_size_cell", "font_size_xl", "font_size_lg", "font_size_med",      "font_size_sm", "font_size_xs", "font_size",
        "font_relative_size_enum", "font_pt_to_px", "font_px_to_pt", "SCREEN_Y_DIRECTION", "ease cube", "ease final", "spline",
    };
    for (const char *name : names) {
        auto it = cases.find(name);
        if (it == cases.end()) {
            ADD_FAILURE() << "no result for \"" << name << "\"\n" << run.r.out << run.r.err;
            continue;
        }
        EXPECT_EQ(it->second.rfind("\"same ", 0), 0u) << name << ": " << it->second;
    }
    // 1.33333 read correctly rounded; the system's reader gave 36.000090000225.
    EXPECT_EQ(cases["font_size_cell"], "\"same 36.000090000225015\"");
    harness_remove_dir(run.dir);
}
