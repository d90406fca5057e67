// The controller configuration screen in the real executable: a raw virtual
// joystick (played by a library preloaded into the engine) is taught part
// by part, saved as a mapping and then drives player one.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine_expect.h"
#include "engine_harness.h"

namespace {

// Each step waits for the screen to show that the one before took effect
// (the fixture prints the screen's state into the run's output). left: the
// values of the left stick's x axis that answer "left stick left", right:
// those that answer "left stick right"; before: commands played while the
// screen fades in, which it does not take.
std::string teaching_script(const std::string &go, const std::vector<int> &left = {-1000, -30000, 0},
                            const std::string &before = "", const std::vector<int> &right = {30000, 0})
{
    std::string s = "0 go " + go + "\n0 raw Script, Stick\n";
    auto step = [&](const std::string &command) { s += "0 " + command + "\n"; };
    if (!before.empty()) step(before);
    auto wait_for = [&](int part, bool playing, const char *space = "none") {
        step("wait .stdout config part=" + std::to_string(part) + " fading=0 playing=" + (playing ? "true" : "false") +
             " space=" + space);
    };
    wait_for(0, false);
    for (int b = 0; b < 4; b++) {
        step("button 0 " + std::to_string(b) + " 1");
        wait_for(b + 1, false);
        step("button 0 " + std::to_string(b) + " 0");
    }
    // Left stick left, then right: one axis, "leftx:a0".
    for (int v : left)
        step("axis 0 0 " + std::to_string(v));
    wait_for(5, false);
    for (int v : right)
        step("axis 0 0 " + std::to_string(v));
    wait_for(6, false);
    // Skip the 19 other parts with space, each press released before the
    // next; then try the hat; then save.
    for (int part = 7; part <= 25; part++) {
        step("key 32 1");
        wait_for(part < 25 ? part : 24, part == 25, "down");
        step("key 32 0");
        wait_for(part < 25 ? part : 24, part == 25, "up");
    }
    step("hat 0 0 1");
    step("hat 0 0 0");
    step("key 32 1");
    step("wait .stdout fading=-1 playing=false");
    step("key 32 0");
    // After the fade-out the game's own tick sees the pad.
    step("wait .stdout player one connected");
    step("button 0 0 1");
    step("wait .stdout player one pressed a");
    step("button 0 0 0");
    return s;
}

}  // namespace

// The mapping line the screen saved for the script's joystick.
std::string expected_mapping(const harness_result &r, const std::string &entries)
{
    std::string guid = harness_line_after(r.out, "Opened joystick 'Script, Stick': ");
    size_t at = guid.find("guid='");
    if (at == std::string::npos) return "<no guid in the output>";
    guid = guid.substr(at + 6, 32);
    // SDL matches mappings with the GUID's CRC cleared.
    if (guid.size() == 32) guid.replace(4, 4, "0000");
    return guid + ",Script  Stick,platform:Linux," + entries + "\r\n";
}

TEST(ControllerConfigEngine, AnUnknownJoystickIsTaughtSavedAndDrivesPlayerOne)
{
    std::string dir = harness_make_dir("ctl_config");
    harness_write_file(dir + "/script.txt", teaching_script(dir + "/mygame/go.txt"));
    harness_options o = harness_input_script_options(dir + "/script.txt");
    o.timeout_seconds = 60;
    harness_result r = harness_run(dir, o);
    ASSERT_TRUE(harness_exited_cleanly(r));

    EXPECT_EQ(harness_read_file(dir + "/user_controller_mappings.txt"),
              expected_mapping(r, "a:b0,b:b1,x:b2,y:b3,leftx:a0"))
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

// The teaching script with these values of the left stick's x axis (see
// teaching_script) saves the axis as it is: "leftx:a0", left to left.
static void expect_left_stick_taught_as_it_is(const std::vector<int> &left, const std::string &before,
                                              const std::vector<int> &right)
{
    std::string dir = harness_make_dir("ctl_config");
    harness_write_file(dir + "/script.txt", teaching_script(dir + "/mygame/go.txt", left, before, right));
    harness_options o = harness_input_script_options(dir + "/script.txt");
    harness_result r = harness_run(dir, o);
    ASSERT_TRUE(harness_exited_cleanly(r));
    EXPECT_EQ(harness_read_file(dir + "/user_controller_mappings.txt"),
              expected_mapping(r, "a:b0,b:b1,x:b2,y:b3,leftx:a0"))
        << r.out;
    harness_remove_dir(dir);
}

// A stick pushed left while the screen faded in and further left after it:
// the screen first sees it at its end, not at rest. Let go and pushed left
// again, it binds left, and the right push then binds the other half.
TEST(ControllerConfigEngine, AStickFirstSeenAtItsEndBindsTheWayItWasPushed)
{
    expect_left_stick_taught_as_it_is({-32768, 0, -32768}, "axis 0 0 -20000", {30000, 0});
}

// Held left when the screen first sees it, let go, pushed right, let go and
// pushed left: "left stick left" binds the push it was held in, "left stick
// right" the right one (the last push left, asked for "left stick up", is
// refused), so the pair is the axis as it is.
TEST(ControllerConfigEngine, AStickFirstSeenAtItsEndAndPushedBothWaysBindsLeftToLeft)
{
    expect_left_stick_taught_as_it_is({-32768, 0}, "", {32767, 0, -32768, 0});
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
