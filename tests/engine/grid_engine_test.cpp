// args.grid inside the real engine: the fixture prints one "name => result"
// line per case (the inspect text of the result, or what it raised).
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "engine_expect.h"
#include "engine_harness.h"

TEST(GridInEngine, OriginsTransformsAndGridCommands)
{
    harness_game run = harness_run_fixture("grid_cases");
    EXPECT_TRUE(harness_exited_cleanly(run.r)) << run.r.out << run.r.err;
    std::map<std::string, std::string> cases = harness_cases(run.r.out);
    const std::map<std::string, std::string> want = {
        {"bottom left transforms", "[0.0, 720.0, 0.0, 10.0]"},
        {"bottom left fields", "[:bottom_left, 0.0, 720, 0.0, 1280, 720, 0.0]"},
        // Halves are Floats, as Numeric#half gives them.
        {"halves and centre", "[640.0, 360.0, 640.0, 360.0, 640.0, 360.0]"},
        {"rect", "[0.0, 0.0, 1280, 720]"},
        {"bottom_right", "[1280, 0.0]"},
        {"x y w h", "[0, 0, 1280, 720]"},
        {"native", "[1280, 720]"},
        {"deprecated render_width", "[1280, 1280]"},
        // The second call changes nothing and sends nothing.
        {"origin_center! twice", "[nil, nil, [[640.0, 360.0, -1.0]]]"},
        {"center transforms", "[640.0, 360.0, 0.0]"},
        {"center fields", "[:center, -640.0, 640.0, 360.0, -360.0, 0.0, 0.0, 0.0]"},
        {"back to bottom left", "[nil, nil, 2, [0.0, 720, -1.0]]"},
    };
    for (const auto &[name, result] : want) {
        auto it = cases.find(name);
        if (it == cases.end()) {
            ADD_FAILURE() << "no result for \"" << name << "\"\n" << run.r.out << run.r.err;
            continue;
        }
        EXPECT_EQ(it->second, result) << name;
    }
    EXPECT_EQ(harness_count_of(run.r.out + run.r.err, "~Grid#render_width is deprecated. Use Grid#native_width instead."),
              1u)
        << run.r.out << run.r.err;
    harness_remove_dir(run.dir);
}
