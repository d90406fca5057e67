// The sample game in mygame/ and the screen's first row and column, run by
// the real executable on the dummy video driver (SDL's software renderer).
#include <gtest/gtest.h>

#include <lodepng.h>
#include <stdlib.h>

#include <string>
#include <vector>

#include "engine_expect.h"
#include "engine_harness.h"

namespace {

// The RGB of a screenshot pixel, (x, y) counted from the top-left corner.
struct screenshot {
    unsigned width = 0, height = 0;
    std::vector<unsigned char> px;

    bool load(const std::string &path) {
        unsigned char *data = nullptr;
        if (lodepng_decode32_file(&data, &width, &height, path.c_str()) != 0) return false;
        px.assign(data, data + (size_t)width * height * 4);
        free(data);
        return true;
    }
    std::vector<int> at(unsigned x, unsigned y) const {
        size_t i = ((size_t)y * width + x) * 4;
        return {px[i], px[i + 1], px[i + 2]};
    }
};

TEST(SampleGame, RunsAndDrawsItsSpriteWithNoExceptions) {
    // The game as shipped, plus a wrapper that takes a picture and quits.
    std::string dir = harness_make_dir("../../mygame");
    std::string main = dir + "/mygame/app/main.rb";
    harness_write_file(main, harness_read_file(main) +
                                 "\nalias sample_game_tick tick\n"
                                 "def tick args\n"
                                 "  sample_game_tick args\n"
                                 "  args.outputs.screenshots << { x: 0, y: 0, w: 1280, h: 720, path: \"shot.png\" } "
                                 "if args.state.tick_count == 10\n"
                                 "  $zub.request_quit if args.state.tick_count == 12\n"
                                 "end\n");
    harness_result r = harness_run(dir);
    EXPECT_TRUE(harness_exited_cleanly(r));
    EXPECT_TRUE(harness_contains(r.out, "The sample game booted.")) << r.out;
    EXPECT_FALSE(harness_contains(r.out, "EXCEPTION")) << r.out;
    screenshot shot;
    ASSERT_TRUE(shot.load(dir + "/mygame/shot.png"));
    // The blob (its own sprite, not the fallback texture) in the middle,
    // the background around it.
    EXPECT_EQ(shot.at(640, 360), (std::vector<int>{72, 196, 170}));
    EXPECT_EQ(shot.at(300, 360), (std::vector<int>{30, 30, 46}));
    harness_remove_dir(dir);
}

// As scripts/run-sample.sh runs it: the game folder given by its absolute
// path, away from the executable's folder; saving its main file while it
// runs reloads it.
TEST(SampleGame, RunFromItsOwnFolderReloadsAnEditOfItsMainFile) {
    const std::string base = harness_make_dir("");
    const std::string games = harness_make_dir("../../mygame");
    const std::string game = games + "/mygame";
    const std::string main = game + "/app/main.rb";
    const std::string edited = harness_read_file(main) +
                               "\nalias sample_game_tick tick\n"
                               "def tick args\n"
                               "  sample_game_tick args\n"
                               "  puts \"edited version ticked\"\n"
                               "  $zub.request_quit\n"
                               "end\n";
    harness_write_file(game + "/app/edited.txt", edited);
    harness_write_file(main, harness_read_file(main) +
                                 "\nalias sample_game_tick tick\n"
                                 "def tick args\n"
                                 "  sample_game_tick args\n"
                                 "  $zub.write_file \"app/main.rb\", $zub.read_file(\"app/edited.txt\") "
                                 "if args.state.tick_count == 5\n"
                                 "end\n");
    harness_options o;
    o.args = {game};
    o.timeout_seconds = 60;
    harness_result r = harness_run(base, o);
    ASSERT_FALSE(r.timed_out) << r.out;
    EXPECT_TRUE(harness_exited_cleanly(r));
    EXPECT_TRUE(harness_contains(r.out, "edited version ticked")) << r.out;
    EXPECT_FALSE(harness_contains(r.out, "EXCEPTION")) << r.out;
    EXPECT_EQ(harness_read_file(main), edited);
    EXPECT_FALSE(harness_file_exists(base + "/mygame"));
    harness_remove_dir(games);
    harness_remove_dir(base);
}

TEST(ScreenEdges, SolidsInTheCornersReachTheFirstRowAndColumn) {
    // Empty letterbox bars once painted column 0 and row 0 with the
    // background on this renderer.
    harness_game g = harness_run_fixture("corner_solid");
    EXPECT_TRUE(harness_exited_cleanly(g.r));
    screenshot shot;
    ASSERT_TRUE(shot.load(g.dir + "/mygame/corners.png"));
    EXPECT_EQ(shot.at(0, 719), (std::vector<int>{255, 0, 0}));
    EXPECT_EQ(shot.at(7, 712), (std::vector<int>{255, 0, 0}));
    EXPECT_EQ(shot.at(1279, 0), (std::vector<int>{0, 255, 0}));
    EXPECT_EQ(shot.at(640, 0), (std::vector<int>{0, 0, 255}));
    EXPECT_EQ(shot.at(0, 360), (std::vector<int>{0, 0, 255}));
    harness_remove_dir(g.dir);
}

// The last frame is never shown, so its screen passes are not drawn; a
// screenshot asked for on the tick that quits still shows the screen.
TEST(SampleGame, AScreenshotOnTheQuittingTickShowsTheScreen)
{
    std::string dir = harness_make_dir("corner_solid");
    harness_write_file(dir + "/mygame/app/main.rb",
                       "def tick args\n"
                       "  args.outputs.background_color = [0, 0, 255]\n"
                       "  args.outputs.solids << { x: 0, y: 0, w: 8, h: 8, r: 255, g: 0, b: 0 }\n"
                       "  args.outputs.sprites << { x: 100, y: 100, w: 8, h: 8, path: :pixel, r: 0, g: 255, b: 0 }\n"
                       "  return unless args.state.tick_count == 3\n"
                       "  args.outputs.screenshots << { x: 0, y: 0, w: 1280, h: 720, path: \"last.png\" }\n"
                       "  $zub.request_quit\n"
                       "end\n");
    harness_result r = harness_run(dir);
    EXPECT_TRUE(harness_exited_cleanly(r)) << r.out << r.err;
    screenshot shot;
    ASSERT_TRUE(shot.load(dir + "/mygame/last.png")) << r.out;
    EXPECT_EQ(shot.at(0, 719), (std::vector<int>{255, 0, 0}));
    EXPECT_EQ(shot.at(104, 615), (std::vector<int>{0, 255, 0}));
    EXPECT_EQ(shot.at(640, 360), (std::vector<int>{0, 0, 255}));
    harness_remove_dir(dir);
}

}  // namespace
