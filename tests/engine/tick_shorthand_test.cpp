// Games written with the TICK shorthand, run in the real executable: what
// the helpers put in the scene, and the scene scaled up in screenshots.
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "engine_expect.h"
#include "engine_harness.h"
#include "engine_picture.h"

namespace {

struct shorthand_run {
    harness_game g;
    std::map<std::string, std::string> values;
};

shorthand_run *run = nullptr;

// One run shared by the tests of a process; its folder goes at exit.
const shorthand_run &run_shorthand()
{
    if (run) return *run;
    run = new shorthand_run;
    run->g = harness_run_fixture("tick_shorthand");
    run->values = harness_values(harness_without_log_headers(run->g.r.out));
    atexit([] { harness_remove_dir(run->g.dir); });
    return *run;
}

std::string value_of(const shorthand_run &r, const std::string &name)
{
    auto it = r.values.find(name);
    return it == r.values.end() ? "<missing>" : it->second;
}

// A sprite Hash as printed, from its x on.
std::string pixel(const std::string &rest)
{
    return "{:x=>" + rest + "}";
}

}  // namespace

TEST(TickShorthand, SolidSpritesByParameterCount)
{
    const shorthand_run &r = run_shorthand();
    ASSERT_TRUE(harness_exited_cleanly(r.g.r));
    const std::string white = ":path=>:pixel, :r=>255, :g=>255, :b=>255, :a=>255";
    struct row {
        const char *name;
        std::string want;
    } rows[] = {
        {"sld_xy", pixel("10, :y=>20, :w=>1, :h=>1, " + white)},
        // Within a colour a missing g takes r, a missing b takes g.
        {"sld_colour_r", pixel("1, :y=>2, :w=>1, :h=>1, :path=>:pixel, :r=>10, :g=>10, :b=>10, :a=>255")},
        {"sld_colour_rg", pixel("1, :y=>2, :w=>1, :h=>1, :path=>:pixel, :r=>10, :g=>20, :b=>20, :a=>255")},
        {"sld_colour_rgba", pixel("1, :y=>2, :w=>1, :h=>1, :path=>:pixel, :r=>10, :g=>20, :b=>30, :a=>40")},
        {"sld_colour_empty", pixel("1, :y=>2, :w=>1, :h=>1, " + white)},
        {"sld_rect", pixel("1, :y=>2, :w=>3, :h=>4, " + white)},
        {"sld_rect_colour", pixel("1, :y=>2, :w=>3, :h=>4, :path=>:pixel, :r=>5, :g=>6, :b=>7, :a=>255")},
        {"sld_seven", pixel("1, :y=>2, :w=>3, :h=>4, :path=>:pixel, :r=>5, :g=>6, :b=>7, :a=>255")},
        {"sld_eight", pixel("1, :y=>2, :w=>3, :h=>4, :path=>:pixel, :r=>5, :g=>6, :b=>7, :a=>255")},
        {"sld_one", "raised \"I don't know how to render [1] with reasonable defaults.\""},
        {"sld_three_plain", "raised \"I don't know how to render [1, 2, 3] with reasonable defaults.\""},
        {"sld_five_plain", "raised \"I don't know how to render [1, 2, 3, 4, 5] with reasonable defaults.\""},
        {"sld_six", "raised \"I don't know how to render [1, 2, 3, 4, 5, 6] with reasonable defaults.\""},
        {"slds_many",
         "[" + pixel("1, :y=>2, :w=>1, :h=>1, " + white) + ", " + pixel("3, :y=>4, :w=>5, :h=>6, " + white) + "]"},
        {"slds_numeric", "[" + pixel("7, :y=>8, :w=>1, :h=>1, :path=>:pixel, :r=>9, :g=>9, :b=>9, :a=>255") + "]"},
    };
    for (const row &w : rows)
        EXPECT_EQ(value_of(r, w.name), w.want) << w.name;
}

TEST(TickShorthand, SceneSpriteSizesPaletteAndHelpers)
{
    const shorthand_run &r = run_shorthand();
    ASSERT_TRUE(harness_exited_cleanly(r.g.r));
    struct row {
        const char *name;
        const char *want;
    } rows[] = {
        {"scene_size", "[160, 90, [0, 0, 0, 0]]"},
        {"tweet_scene", "{:x=>0, :y=>0, :w=>1280, :h=>720, :path=>:scene}"},
        // Each tick starts from the 160 x 90 scene; a scene sprite set to nil
        // is made again.
        {"scene_size_next_tick", "[160, 90]"},
        {"tweet_scene_again", "{:x=>0, :y=>0, :w=>1280, :h=>720, :path=>:scene}"},
        {"scene_320", "[[0.0, 0.0, 1280.0, 720.0], 320, 180]"},
        // The scale is the smaller of 1280 / w and 720 / h as numbers, not
        // whole ones (7.2 here); centred.
        {"scene_square", "[280.0, 0.0, 720.0, 720.0]"},
        {"scene_scaled", "[540.0, 260.0, 200.0, 200.0]"},
        // A scene larger than the grid is drawn smaller (2/3), never at 0.
        {"scene_larger_than_the_grid", "[0.0, 0.0, 1280.0, 720.0]"},
        {"scene_wide", "[0.0, 40.0, 1280.0, 640.0]"},
        {"scene_empty", "raised \"scene! needs a width and a height above 0, not 0 x 90.\""},
        {"scene_default", "[[0.0, 0.0, 1280.0, 720.0], 1280, 720]"},
        {"no_clr", "false"},
        {"palette", "[32, [0, 0, 0], [251, 242, 54], [255, 255, 255], [138, 111, 48]]"},
        {"palette_made_once", "true"},
        {"trig", "[1.0, 1.0, 0.5, -1.0, 0.0, 1.0]"},
        {"tc", "[1, 1]"},
    };
    for (const row &w : rows)
        EXPECT_EQ(value_of(r, w.name), w.want) << w.name;
}

TEST(TickShorthand, OneScenePixelIsAnEightByEightBlockOnScreen)
{
    const shorthand_run &r = run_shorthand();
    ASSERT_TRUE(harness_exited_cleanly(r.g.r));
    harness_picture pic, bg;
    ASSERT_TRUE(harness_picture_load(&pic, r.g.dir + "/mygame/pixel.png")) << r.g.r.out;
    ASSERT_TRUE(harness_picture_load(&bg, r.g.dir + "/mygame/bg.png")) << r.g.r.out;
    // sld!(10, 20) covers screen x 80..87, y 160..167 of the 160 x 90 scene
    // scaled by 8.
    struct spot {
        int x, y, grey;
    } spots[] = {
        {80, 160, 255}, {87, 167, 255}, {83, 163, 255},
        {79, 163, 0},   {88, 163, 0},   {83, 159, 0},   {83, 168, 0},
    };
    for (const spot &s : spots) {
        harness_rgba p = harness_picture_at(pic, s.x, s.y);
        EXPECT_TRUE(p.r == s.grey && p.g == s.grey && p.b == s.grey)
            << "(" << s.x << ", " << s.y << ") got " << p.r << "," << p.g << "," << p.b << " want grey " << s.grey;
    }
    // bg! alone is white.
    harness_rgba p = harness_picture_at(bg, 640, 600);
    EXPECT_TRUE(p.r == 255 && p.g == 255 && p.b == 255) << p.r << "," << p.g << "," << p.b;
    // Nothing the game did not draw: no logo flashes in the bottom left
    // after the start-up load.
    const harness_rgba logo_ring = {255, 196, 64, 255};
    EXPECT_FALSE(harness_picture_any(bg, 0, 0, 60, 45, logo_ring, 40)) << "the logo over the game";
}

// A reload that defines a top-level tick replaces a TICK block, and a reload
// that calls TICK replaces a "def tick" game.
TEST(TickShorthand, ReloadSwitchesBetweenTickBlockAndTickMethod)
{
    harness_options o;
    o.timeout_seconds = 60;
    harness_game g = harness_run_fixture("tick_switch", o);
    ASSERT_FALSE(g.r.timed_out) << g.r.out;
    EXPECT_TRUE(harness_exited_cleanly(g.r)) << g.r.out;
    const std::string out = g.r.out;
    const size_t first = out.find("TICK version ticked");
    const size_t second = out.find("def tick version ticked");
    const size_t third = out.find("TICK version ticked again");
    ASSERT_NE(first, std::string::npos) << out;
    ASSERT_NE(second, std::string::npos) << out;
    ASSERT_NE(third, std::string::npos) << out;
    EXPECT_LT(first, second);
    EXPECT_LT(second, third);
    harness_remove_dir(g.dir);
}
