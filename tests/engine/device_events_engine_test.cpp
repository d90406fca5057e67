// The device-event bridge inside the real engine: a fixture game makes the
// bridge calls at the moment the engine makes its own and checks what each
// game tick sees in args.inputs.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <string>
#include <vector>

#include "engine_expect.h"
#include "engine_harness.h"

TEST(DeviceEventsEngine, BridgeFillsArgsInputsTickByTick)
{
    std::string dir = harness_make_dir("inputs_bridge");
    harness_result r = harness_run(dir);
    EXPECT_TRUE(harness_exited_cleanly(r));
    EXPECT_NE(r.out.find("inputs checks done"), std::string::npos) << r.out << r.err;
    EXPECT_EQ(r.out.find("FAIL "), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("EXCEPTION"), std::string::npos) << r.out;
    EXPECT_EQ(harness_count_of(r.out, "] ok "), 88u) << r.out;
    harness_remove_dir(dir);
}

TEST(DeviceEventsEngine, FingersSplitLeftAndRightAtHalfTheLogicalWidth)
{
    struct row {
        const char *orientation;
        const char *line;
    };
    const row rows[] = {
        {"landscape", "finger at 500 is left of a 1280 wide screen"},
        {"portrait", "finger at 500 is right of a 720 wide screen"},
    };
    for (const row &c : rows) {
        std::string dir = harness_make_dir("inputs_bridge");
        harness_write_file(dir + "/mygame/metadata/game_metadata.txt",
                           std::string("devid=quovant\ndevtitle=Quovant Tests\ngameid=inputsbridge\n"
                                       "gametitle=Inputs Bridge\nversion=1.0\norientation=") +
                               c.orientation + "\n");
        harness_result r = harness_run(dir);
        EXPECT_TRUE(harness_exited_cleanly(r));
        EXPECT_NE(r.out.find(c.line), std::string::npos) << c.orientation << "\n" << r.out;
        harness_remove_dir(dir);
    }
}

namespace {

// The game on an X server: once its window has the focus the driver types
// and clicks through XTEST, so the events come from the X server into SDL's
// queue like a user's. Each release waits for the game to show the press.
const char *const X_DRIVER_BODY = R"SH(
wait_for "probe ready"
xdotool keydown a; wait_for "down=0 held=1 up=0"; xdotool keyup a; wait_for "held=0 up=1"
xdotool keydown b; wait_for "probe b "; xdotool keyup b; wait_for "up=1"
xdotool keydown shift keydown 1; wait_for "probe bang"; xdotool keyup 1 keyup shift
xdotool mousedown 3; wait_for "probe click"; xdotool mouseup 3; wait_for "probe release"
xdotool click 5
wait $pid
)SH";

bool tool_on_path(const char *tool)
{
    return std::system((std::string("command -v ") + tool + " >/dev/null 2>&1").c_str()) == 0;
}

// The "probe <kind> ..." lines of a run, without the prefix.
std::vector<std::string> probe_lines(const std::string &out, const std::string &kind)
{
    std::vector<std::string> found;
    std::string marker = "probe " + kind + " ";
    for (const std::string &line : harness_split_lines(out)) {
        size_t at = line.find(marker);
        if (at != std::string::npos) found.push_back(line.substr(at + marker.size()));
    }
    return found;
}

// "t=12 down=1" -> the value of one "name=value" word.
int probe_int(const std::string &line, const std::string &name)
{
    size_t at = line.find(name + "=");
    if (at == std::string::npos) return -1000;
    return std::atoi(line.c_str() + at + name.size() + 1);
}

} // namespace

TEST(DeviceEventsEngine, RealKeyAndMouseEventsReachArgsInputs)
{
    if (!tool_on_path("xvfb-run") || !tool_on_path("xdotool"))
        GTEST_SKIP() << "needs xvfb-run and xdotool (scripts/install-deps.sh installs them)";
    std::string dir = harness_make_dir("inputs_x11");
    harness_write_file(dir + "/drive.sh", harness_x_game_driver("^Quovant Input Probe$", X_DRIVER_BODY));
    int rc = harness_run_x_script(dir, "drive.sh", "1600x900x24");
    std::string out = harness_read_file(dir + "/.stdout");
    std::string context = out + harness_read_file(dir + "/.stderr") + harness_read_file(dir + "/.driver");
    ASSERT_EQ(rc, 0) << context;
    ASSERT_TRUE(harness_contains(out, "probe done")) << context;
    EXPECT_FALSE(harness_contains(out, "EXCEPTION")) << out;

    // a: down in exactly one tick, held in the ticks after it, up in the
    // tick after the release, and nothing once up has passed.
    std::vector<std::string> a = probe_lines(out, "a");
    ASSERT_GE(a.size(), 3u) << out;
    EXPECT_EQ(a.front().substr(a.front().find(' ') + 1), "down=1 held=0 up=0") << out;
    for (size_t i = 1; i + 1 < a.size(); i++)
        EXPECT_EQ(a[i].substr(a[i].find(' ') + 1), "down=0 held=1 up=0") << out;
    EXPECT_EQ(a.back().substr(a.back().find(' ') + 1), "down=0 held=0 up=1") << out;
    for (size_t i = 1; i < a.size(); i++)
        EXPECT_EQ(probe_int(a[i], "t"), probe_int(a[i - 1], "t") + 1) << "consecutive ticks\n" << out;

    // b read with "!": truthy once, false when read again, and since the
    // read cleared it, never held; its release still shows.
    std::vector<std::string> b = probe_lines(out, "b");
    ASSERT_EQ(b.size(), 2u) << out;
    EXPECT_EQ(b[0].substr(b[0].find(' ') + 1), "first=1 second=0 held=0 up=0") << out;
    EXPECT_EQ(b[1].substr(b[1].find(' ') + 1), "first=0 second=0 held=0 up=1") << out;

    // Shift and 1: the shifted name (not :one) with shift, "!" as the char.
    std::vector<std::string> bang = probe_lines(out, "bang");
    ASSERT_EQ(bang.size(), 1u) << out;
    EXPECT_EQ(bang[0].substr(bang[0].find(' ') + 1), "shift=1 one=0 char=! raw=49") << out;
    EXPECT_EQ(harness_line_after(out, "probe typed="), "\"ab!\"") << out;

    // The pointer at window (300, 200) is game (300, 520): y counts up from
    // the bottom of the 720-high game.
    std::vector<std::string> click = probe_lines(out, "click");
    ASSERT_EQ(click.size(), 1u) << out;
    EXPECT_EQ(click[0].substr(click[0].find(' ') + 1), "x=300 y=520 bits=4 right=1") << out;
    std::vector<std::string> release = probe_lines(out, "release");
    ASSERT_EQ(release.size(), 1u) << out;
    EXPECT_EQ(release[0].substr(release[0].find(' ') + 1), "x=300 y=520 bits=0") << out;
    EXPECT_GT(probe_int(release[0], "t"), probe_int(click[0], "t")) << out;
    std::vector<std::string> wheel = probe_lines(out, "wheel");
    ASSERT_EQ(wheel.size(), 1u) << out;
    EXPECT_EQ(wheel[0].substr(wheel[0].find(' ') + 1), "x=0 y=-1") << out;
    harness_remove_dir(dir);
}
