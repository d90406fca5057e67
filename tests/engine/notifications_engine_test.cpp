// The notification bar, seen in the engine's own screenshots: a black bar
// with the message and the console logo at the bottom left, fading in and
// out; nothing in a production build.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <string>

#include "engine_expect.h"
#include "engine_harness.h"
#include "engine_picture.h"

namespace {

const harness_rgba WHITE = {255, 255, 255, 255};
const harness_rgba BLACK = {0, 0, 0, 255};
const harness_rgba LOGO_RING = {255, 196, 64, 255};

// A spot on the bar away from the message and the logo.
const int BAR_X = 1000, BAR_Y = 20;

::testing::AssertionResult grey_near(const harness_picture &pic, int x, int y, int want, int tolerance)
{
    harness_rgba p = harness_picture_at(pic, x, y);
    if (abs(p.r - want) <= tolerance && abs(p.g - want) <= tolerance && abs(p.b - want) <= tolerance)
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "at (" << x << ", " << y << ") got " << p.r << "," << p.g << "," << p.b
                                         << " want grey " << want;
}

}  // namespace

TEST(NotificationBar, FadesInShowsMessageAndLogoThenGoes)
{
    harness_game g = harness_run_fixture("rt_notify");
    ASSERT_TRUE(harness_exited_cleanly(g.r));
    harness_picture fading, full, gone;
    ASSERT_TRUE(harness_picture_load(&fading, g.dir + "/mygame/fading.png")) << g.r.out;
    ASSERT_TRUE(harness_picture_load(&full, g.dir + "/mygame/full.png")) << g.r.out;
    ASSERT_TRUE(harness_picture_load(&gone, g.dir + "/mygame/gone.png")) << g.r.out;

    // Seven ticks in: alpha 255 x 7 / 15 = 119 of black over white.
    EXPECT_TRUE(grey_near(fading, BAR_X, BAR_Y, 255 - 119, 3));

    // Full strength: the bar spans the width and is 40 high.
    EXPECT_TRUE(grey_near(full, BAR_X, BAR_Y, 0, 0));
    EXPECT_TRUE(grey_near(full, 1279, 0, 0, 0));
    EXPECT_TRUE(grey_near(full, BAR_X, 39, 0, 0));
    EXPECT_TRUE(grey_near(full, BAR_X, 40, 255, 0));
    EXPECT_TRUE(harness_picture_any(full, 60, 0, 300, 39, WHITE)) << "the message in white";
    // (The software renderer leaves the outermost column of the screen out.)
    EXPECT_FALSE(harness_picture_any(full, 1, 1, 55, 39, WHITE)) << "nothing white left of the message";
    EXPECT_TRUE(harness_picture_any(full, 10, 0, 49, 39, LOGO_RING)) << "the logo";
    EXPECT_FALSE(harness_picture_any(full, 0, 0, 9, 39, LOGO_RING)) << "the logo starts at x 10";

    // After its duration nothing of it is left.
    EXPECT_TRUE(grey_near(gone, BAR_X, BAR_Y, 255, 0));
    EXPECT_FALSE(harness_picture_any(gone, 0, 0, 100, 39, BLACK, 40));
    EXPECT_FALSE(harness_picture_any(gone, 0, 0, 100, 39, LOGO_RING, 40));

    // The same message while it shows is one notification; once gone, it
    // shows again.
    std::string printed = harness_without_log_headers(g.r.out);
    EXPECT_EQ(harness_value_of(printed, "lines_while_showing"), "1") << g.r.out;
    EXPECT_EQ(harness_value_of(printed, "lines_after_gone"), "2") << g.r.out;
    EXPECT_EQ(harness_value_of(printed, "showing_before_console"), "true") << g.r.out;
    EXPECT_EQ(harness_value_of(printed, "showing_with_console"), "false") << g.r.out;
    harness_remove_dir(g.dir);
}

TEST(NotificationBar, ProductionBuildShowsNothing)
{
    std::string dir = harness_make_dir("rt_notify");
    harness_write_file(dir + "/mygame/metadata/QUOVANT_PRODUCTION_BUILD", "1");
    harness_options o;
    o.env["XDG_DATA_HOME"] = dir + "/xdg";
    harness_result r = harness_run(dir, o);
    ASSERT_TRUE(harness_exited_cleanly(r));
    // A production build's game folder is its preference folder.
    harness_picture full;
    ASSERT_TRUE(harness_picture_load(&full, dir + "/xdg/rtnotify/full.png")) << r.out << r.err;
    EXPECT_TRUE(grey_near(full, BAR_X, BAR_Y, 255, 0));
    EXPECT_FALSE(harness_picture_any(full, 0, 0, 300, 39, BLACK, 40));
    EXPECT_FALSE(harness_picture_any(full, 0, 0, 100, 39, LOGO_RING, 40));
    harness_remove_dir(dir);
}
