// The controller configuration screen in the real executable: a raw virtual
// joystick (played by a library preloaded into the engine) is taught part
// by part, saved as a mapping and then drives player one.
#include <gtest/gtest.h>

#include <string>

#include "engine_expect.h"
#include "engine_harness.h"

namespace {

// Steps far enough apart that the main thread sees every value on its own.
std::string teaching_script(const std::string &go)
{
    std::string s = "0 go " + go + "\n0 raw Script, Stick\n";
    int t = 3000;
    auto at = [&](const std::string &command) { s += std::to_string(t) + " " + command + "\n"; t += 150; };
    for (int b = 0; b < 4; b++) {
        at("button 0 " + std::to_string(b) + " 1");
        at("button 0 " + std::to_string(b) + " 0");
    }
    // Left stick left, then right: one axis, "leftx:a0".
    for (int v : {-1000, -30000, 0, 30000, 0})
        at("axis 0 0 " + std::to_string(v));
    // Skip the 19 other parts with space; then try the hat; then save.
    for (int i = 0; i < 19; i++) {
        at("key 32 1");
        at("key 32 0");
    }
    at("hat 0 0 1");
    at("hat 0 0 0");
    at("key 32 1");
    at("key 32 0");
    // After the fade-out the game's own tick sees the pad.
    t += 2500;
    at("button 0 0 1");
    at("button 0 0 0");
    return s;
}

}  // namespace

TEST(ControllerConfigEngine, AnUnknownJoystickIsTaughtSavedAndDrivesPlayerOne)
{
    std::string dir = harness_make_dir("ctl_config");
    harness_write_file(dir + "/script.txt", teaching_script(dir + "/mygame/go.txt"));
    harness_options o = harness_input_script_options(dir + "/script.txt");
    o.timeout_seconds = 60;
    harness_result r = harness_run(dir, o);
    ASSERT_TRUE(harness_exited_cleanly(r));

    std::string guid = harness_line_after(r.out, "Opened joystick 'Script, Stick': ");
    size_t at = guid.find("guid='");
    ASSERT_NE(at, std::string::npos) << r.out;
    guid = guid.substr(at + 6, 32);
    ASSERT_EQ(guid.size(), 32u);
    // SDL matches mappings with the GUID's CRC cleared.
    guid.replace(4, 4, "0000");
    EXPECT_EQ(harness_read_file(dir + "/user_controller_mappings.txt"),
              guid + ",Script  Stick,platform:Linux,a:b0,b:b1,x:b2,y:b3,leftx:a0\r\n")
        << r.out;
    EXPECT_TRUE(harness_contains(r.out, "  Assigned to: player 1")) << r.out;
    // The game's tick waited for the whole screen: two fades of 90 ticks.
    std::string held = harness_line_after(r.out, "held back ");
    ASSERT_NE(held, "<missing>") << r.out;
    EXPECT_GE(std::stoi(held), 180) << r.out;
    EXPECT_TRUE(harness_contains(r.out, "player one pressed a")) << r.out;
    EXPECT_FALSE(harness_contains(r.out, "EXCEPTION")) << r.out;
    harness_remove_dir(dir);
}

// Mapping strings, refused bindings, backspace, escape and an unplugged
// target: checks the fixture game runs on a screen of its own; and a pad's
// press kept for the game tick that has not run yet.
TEST(ControllerConfigEngine, ScreenRules)
{
    harness_game g = harness_run_fixture("ctl_config_checks");
    EXPECT_TRUE(harness_exited_cleanly(g.r));
    EXPECT_TRUE(harness_contains(g.r.out, "checks done")) << g.r.out << g.r.err;
    EXPECT_EQ(harness_count_of(g.r.out, "] ok "), 27u) << g.r.out;
    EXPECT_FALSE(harness_contains(g.r.out, "FAIL ")) << g.r.out;
    EXPECT_FALSE(harness_contains(g.r.out, "EXCEPTION")) << g.r.out;
    harness_remove_dir(g.dir);
}
