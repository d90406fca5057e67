// The controller screen's stick attempts, its refusal to save an empty
// mapping and the backing of its key help, checked by a fixture game on a
// screen of its own (a stand-in runtime records the engine calls).
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "engine_expect.h"
#include "engine_harness.h"

TEST(ControllerConfigRules, StickAttemptsEmptyMappingsAndKeyHelp)
{
    harness_game g = harness_run_fixture("ctl_config_rules");
    EXPECT_TRUE(harness_exited_cleanly(g.r));
    ASSERT_TRUE(harness_contains(g.r.out, "rules done")) << g.r.out << g.r.err;
    std::map<std::string, std::string> cases = harness_cases(g.r.out);
    const std::map<std::string, std::string> want = {
        // Left binds, left again is refused, right then binds the other half.
        {"a refused push leaves the other way open", R"([{4=>"-a0", 5=>"+a0"}, 6])"},
        {"a refused push binds nothing", R"([{4=>"-a0"}, 5])"},
        {"a stick first seen at its end binds the way it was pushed", R"([{4=>"-a0", 5=>"+a0"}, 6])"},
        {"a stick first seen at its end, pushed both ways, binds left to left", R"([{4=>"-a0", 5=>"+a0"}, 6])"},
        {"a stick crossing to the other side binds that side", R"([{4=>"-a0", 5=>"+a0"}, 6])"},
        {"a stick held out from the part before binds only a new push", R"([{3=>"b3", 4=>"+a0"}, 5])"},
        {"a stick held out from the part before and moved there binds only a new push", R"([{3=>"b3", 4=>"+a0"}, 5])"},
        {"a trigger first seen at its end, pressed halfway, binds the way it was pressed", R"([{15=>"+a1"}, 16])"},
        {"a trigger first seen at rest binds the way it was pressed", R"([{15=>"+a1"}, 16])"},
        // Space with nothing bound: no engine call, the screen stays, and says why.
        {"an empty mapping is not saved", "[true, true, [], true]"},
        {"the refusal stays on screen", "true"},
        {"one binding is saved", "[:add_controller_config, :convert_rawjoystick_to_controller]"},
        // While asking and while trying the mapping.
        {"key help on a white band", "[true, true]"},
    };
    for (const auto &w : want) EXPECT_EQ(cases[w.first], w.second) << w.first;
    harness_remove_dir(g.dir);
}
