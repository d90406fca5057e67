// What start-up hands to ZUBRuntime.new, seen from a fixture game.
#include <gtest/gtest.h>

#include <string>

#include "engine_expect.h"
#include "engine_harness.h"

// With the fixture's own metadata, the runtime gets a 1280x720 landscape size, development mode,
// vrmode 0 and no remote hotload.
TEST(RuntimeCreate, LandscapeGamePassesItsSizeOrientationAndFlags)
{
    harness_game g = harness_run_fixture("core_runtime_args");
    EXPECT_TRUE(harness_exited_cleanly(g.r));
    EXPECT_EQ(harness_line_after(g.r.out, "[Game] runtime args: "),
              "platform=\"Linux\" production=false vrmode=0 logical_width=1280 logical_height=720 y_offset=-43.0 "
              "orientation=:landscape remote_hotload_enabled=false")
        << g.r.out;
    // Only the end of the executable path is checked, so the check holds wherever the run's folder
    // lies.
    EXPECT_EQ(harness_line_after(g.r.out, "[Game] binary path ends with quovant: "), "true") << g.r.out;
    harness_remove_dir(g.dir);
}

TEST(RuntimeCreate, PortraitGameWithRemoteHotloadMarkerAndArguments)
{
    std::string dir = harness_make_dir("core_runtime_args");
    // Replacing the metadata with orientation=portrait swaps the logical size to 720x1280, as the
    // later expectation shows.
    harness_write_file(dir + "/mygame/metadata/game_metadata.txt",
                       "devid=quovant\ndevtitle=Quovant Tests\ngameid=runtimeargs\ngametitle=Runtime Args\n"
                       "version=1.0\norientation=portrait\n");
    // This marker file turns remote_hotload_enabled true and makes the engine log "Remote Hotload:
    // yes".
    harness_write_file(dir + "/mygame/metadata/QUOVANT_REMOTE_HOTLOAD", "127.0.0.1");
    harness_options o;
    // These arguments must reach ARGV in this order, which the game prints joined by |.
    o.args = {"mygame", "-x", "--set", "log.level", "debug"};
    harness_result r = harness_run(dir, o);
    EXPECT_TRUE(harness_exited_cleanly(r));
    EXPECT_EQ(harness_line_after(r.out, "[Engine] Remote Hotload: "), "yes") << r.out;
    EXPECT_EQ(harness_line_after(r.out, "[Game] runtime args: "),
              "platform=\"Linux\" production=false vrmode=0 logical_width=720 logical_height=1280 y_offset=-43.0 "
              "orientation=:portrait remote_hotload_enabled=true")
        << r.out;
    // ARGV carries every argument after the program path, in order.
    EXPECT_EQ(harness_line_after(r.out, "[Game] argv: "), "mygame|-x|--set|log.level|debug") << r.out;
    harness_remove_dir(dir);
}
