// The console in the real executable on an X server: real keys from
// xdotool, the clipboard from xclip, the engine's own screenshot.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <filesystem>
#include <string>
#include <vector>

#include "engine_harness.h"
#include "engine_picture.h"

namespace {

// Every key is held until the game shows what it did, then let go; the next
// key waits until the game saw the release.
const char *const CONSOLE_DRIVER_BODY = R"SH(
# Holds the keys (with modifiers, "ctrl Left", the last one is the key)
# until the game printed the text.
press_until() {
  text=$1; shift
  for k in "$@"; do xdotool keydown "$k"; done
  wait_for "$text"
  for k in "$@"; do xdotool keyup "$k"; done
  wait_for "probe up "
}
wait_for "probe ready"
press_until "probe game-key [:a" a
press_until "probe shot" grave
xdotool type --delay 40 "x = 40"; wait_for 'line="x = 40"'; press_until "=> 40" Return
xdotool type --delay 40 "x + 2"; wait_for 'line="x + 2"'; press_until "=> 42" Return
xdotool type --delay 40 "args.inp"; wait_for 'line="args.inp"'
press_until "| inputs |" Tab
press_until 'line="args.inputs"' Tab
press_until 'line="" cursor=0' Escape
press_until 'line="x + 2"' Up
press_until 'line="x + 2" cursor=4' ctrl Left
press_until 'line="" cursor=0' Escape
printf 'pasted' | xclip -selection clipboard
press_until 'line="pasted"' ctrl v
press_until 'line="" cursor=0' Escape
# Chords whose four key events come at once, as from a macro, and chords
# whose presses the game saw before both releases came at once: each one
# scrolls a page.
for key in b f b f b f b f b f b f b f b f; do
  xdotool key --delay 0 ctrl+$key; wait_for "probe up "
done
for key in b f b f b f b f b f b f b f; do
  xdotool keydown ctrl keydown $key; wait_for "probe down "
  xdotool keyup $key keyup ctrl; wait_for "probe up "
done
press_until "probe console visible=false" grave
press_until "probe game-key [:b" b
xdotool keydown q
wait $pid
)SH";

bool tool_on_path(const char *tool)
{
    return std::system((std::string("command -v ") + tool + " >/dev/null 2>&1").c_str()) == 0;
}

std::string find_file(const std::string &dir, const std::string &name)
{
    for (const auto &entry : std::filesystem::recursive_directory_iterator(dir))
        if (entry.path().filename() == name) return entry.path().string();
    return "";
}

}  // namespace

TEST(ConsoleX11, BacktickOpensRunsCompletesAndCloses)
{
    if (!tool_on_path("xvfb-run") || !tool_on_path("xdotool") || !tool_on_path("xclip"))
        GTEST_SKIP() << "needs xvfb-run, xdotool and xclip (scripts/install-deps.sh installs them)";
    std::string dir = harness_make_dir("console_x11");
    harness_write_file(dir + "/drive.sh", harness_x_game_driver("^Quovant Console Probe$", CONSOLE_DRIVER_BODY));
    int rc = harness_run_x_script(dir, "drive.sh", "1600x900x24");
    std::string out = harness_read_file(dir + "/.stdout");
    std::string context = out + harness_read_file(dir + "/.stderr") + harness_read_file(dir + "/.driver");
    ASSERT_EQ(rc, 0) << context;

    // Evaluation and completion printed into the log.
    EXPECT_TRUE(harness_contains(out, "-> x + 2")) << out;
    EXPECT_TRUE(harness_contains(out, "* AUTOCOMPLETE CANDIDATES: args.inp..")) << out;
    EXPECT_TRUE(harness_contains(out, "+--------+")) << out;
    EXPECT_FALSE(harness_contains(out, "EXCEPTION")) << out;
    // Thirty quick Control+B and Control+F chords, thirty page scrolls.
    EXPECT_EQ(harness_value_of(harness_without_log_headers(out), "scrolls"), "30") << out;

    // Nothing typed reaches the game while the console is open; keys do
    // before and after.
    bool open = false, seen_open = false, a_before = false, b_after = false;
    for (const std::string &line : harness_split_lines(out)) {
        if (harness_contains(line, "probe console visible=true")) open = seen_open = true;
        if (harness_contains(line, "probe console visible=false")) open = false;
        bool game_input = harness_contains(line, "probe game-key") || harness_contains(line, "probe game-text");
        if (open) {
            EXPECT_FALSE(game_input) << line;
        }
        if (!seen_open && harness_contains(line, "probe game-key [:a")) a_before = true;
        if (seen_open && !open && harness_contains(line, "probe game-key [:b")) b_after = true;
    }
    EXPECT_TRUE(a_before) << out;
    EXPECT_TRUE(b_after) << out;

    // The open panel covers the green game: black at the middle and top.
    harness_picture pic;
    ASSERT_TRUE(harness_picture_load(&pic, find_file(dir, "open.png"))) << context;
    harness_rgba mid = harness_picture_at(pic, 640, 360);
    harness_rgba top = harness_picture_at(pic, 640, 700);
    EXPECT_LT(mid.g, 40) << mid.r << "," << mid.g << "," << mid.b;
    EXPECT_LT(top.g, 40) << top.r << "," << top.g << "," << top.b;

    // The history, oldest first, written at quit.
    std::string history = find_file(dir, "console_history.txt");
    ASSERT_FALSE(history.empty()) << context;
    EXPECT_EQ(harness_read_file(history), "x = 40\nx + 2\n");
    harness_remove_dir(dir);
}
