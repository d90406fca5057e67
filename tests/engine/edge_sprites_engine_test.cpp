// Sprites that cross the edge of the output (or of a render target) are
// drawn as far as they show and in order with the sprites inside, both on
// the software renderer (dummy driver) and on OpenGL under Xvfb.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <string>
#include <vector>

#include "engine_expect.h"
#include "engine_harness.h"
#include "engine_picture.h"

namespace {

// Only red, green and blue are kept, so a spot matches on those three channels and a pixel's alpha
// never counts.
struct rgba {
    int r, g, b;
};

// A 1280 x 720 screenshot read with the game's coordinates (origin at the
// bottom left).
using picture = harness_picture;

// Returns what harness_picture_load returns, and expect_edge_picture asserts on it, so a shot that
// cannot be loaded stops the check before any pixel is read.
bool picture_load(picture *pic, const std::string &path)
{
    return harness_picture_load(pic, path);
}

// Drops the alpha channel of the harness pixel, and keeps the game's coordinates, so (0, 0) is the
// bottom-left pixel.
rgba picture_at(const picture &pic, int x, int y)
{
    harness_rgba p = harness_picture_at(pic, x, y);
    return {p.r, p.g, p.b};
}

// The colour wherever no sprite draws; spots that expect it prove a sprite stops where it should
// and does not spill over.
const rgba BACKGROUND = {10, 20, 30};
const rgba RED = {255, 0, 0};
const rgba GREEN = {0, 255, 0};
const rgba BLUE = {0, 0, 255};
const rgba WHITE = {255, 255, 255};
const rgba YELLOW = {255, 255, 0};
const rgba MAGENTA = {255, 0, 255};
const rgba ORANGE = {255, 128, 0};

// One pixel to check, with the text printed when it fails.
struct spot {
    const char *what;
    int x, y;
    rgba colour;
    // SDL's software renderer leaves out the outermost column or row of a
    // scaled sprite it clips at the left or top edge of the output; such
    // spots are checked on OpenGL only, their inward neighbours on both.
    bool opengl_only;
};

// Spots come in pairs that pin each sprite's boundary to a single pixel: on the left edge x = 49
// must be GREEN and x = 50 BACKGROUND, and on the right edge x = 1230 must be RED and x = 1229
// BACKGROUND. An off-by-one in clipping therefore fails exactly one spot of the pair. The first
// four spots check that edge and inside sprites are drawn in the order given.
const spot SPOTS[] = {
    {"inside sprite below an edge sprite", 75, 125, ORANGE, false},
    {"edge sprite over an inside one", 25, 125, WHITE, false},
    {"inside sprite over an edge sprite", 20, 170, MAGENTA, false},
    {"edge sprite around the one above it", 40, 190, GREEN, false},

    {"inside, top left", 325, 375, RED, false},
    {"inside, top right", 375, 375, GREEN, false},
    {"inside, bottom left", 325, 325, BLUE, false},
    {"inside, bottom right", 375, 325, WHITE, false},
    {"second inside", 425, 375, RED, false},
    {"third inside", 575, 325, WHITE, false},
    {"last inside", 325, 575, RED, false},
    {"last inside", 375, 525, WHITE, false},
    {"empty middle", 640, 360, BACKGROUND, false},

    {"left edge, top", 25, 375, GREEN, false},
    {"left edge, bottom", 25, 325, WHITE, false},
    {"left edge, first column", 0, 375, GREEN, true},
    {"left edge, second column", 1, 375, GREEN, false},
    {"left edge, last column of the sprite", 49, 375, GREEN, false},
    {"right of the left edge sprite", 50, 375, BACKGROUND, false},

    {"right edge, top", 1255, 375, RED, false},
    {"right edge, bottom", 1255, 325, BLUE, false},
    {"right edge, last column", 1279, 375, RED, false},
    {"right edge, first column of the sprite", 1230, 375, RED, false},
    {"left of the right edge sprite", 1229, 375, BACKGROUND, false},

    {"bottom edge, left", 625, 25, RED, false},
    {"bottom edge, right", 675, 25, GREEN, false},
    {"bottom edge, first row", 625, 0, RED, false},
    {"above the bottom edge sprite", 625, 50, BACKGROUND, false},

    {"top edge, left", 625, 695, BLUE, false},
    {"top edge, right", 675, 695, WHITE, false},
    {"top edge, last row", 625, 719, BLUE, true},
    {"top edge, last row but one", 625, 718, BLUE, false},
    {"below the top edge sprite", 625, 669, BACKGROUND, false},

    {"bottom left corner", 25, 25, GREEN, false},
    {"bottom left corner, corner pixel", 0, 0, GREEN, true},
    {"bottom left corner, bottom row", 1, 0, GREEN, false},
    {"top right corner", 1255, 695, BLUE, false},
    {"top right corner, corner pixel", 1279, 719, BLUE, true},
    {"top right corner, right column", 1279, 718, BLUE, false},

    {"half turn at the left edge, bottom", 25, 525, RED, false},
    {"half turn at the left edge, top", 25, 575, BLUE, false},

    {"diamond at the top edge, centre", 1000, 700, YELLOW, false},
    {"diamond at the top edge, lower point", 1000, 660, YELLOW, false},
    {"diamond at the top edge, left part", 960, 715, YELLOW, false},
    {"diamond at the top edge, off its left side", 950, 670, BACKGROUND, false},
    {"diamond at the top edge, off its right side", 1050, 690, BACKGROUND, false},

    {"quarter turn inside, top left", 725, 375, GREEN, false},
    {"quarter turn inside, top right", 775, 375, WHITE, false},
    {"quarter turn inside, bottom left", 725, 325, RED, false},
    {"quarter turn inside, bottom right", 775, 325, BLUE, false},

    {"render target, the part of its sprite inside it", 875, 525, RED, false},
    {"render target, left of its sprite", 825, 525, BACKGROUND, false},
    {"render target, above its sprite", 875, 575, BACKGROUND, false},
    {"render target, above and left", 825, 575, BACKGROUND, false},
};

// An ASSERT here returns from this helper only, so the test that calls it still goes on to remove
// its folder. The size is asserted first, so every spot up to (1279, 719) lies inside the picture.
void expect_edge_picture(const std::string &dir, bool opengl, const std::string &context)
{
    picture pic;
    ASSERT_TRUE(picture_load(&pic, dir + "/mygame/shot.png")) << context;
    ASSERT_EQ(pic.width, 1280);
    ASSERT_EQ(pic.height, 720);
    for (const spot &s : SPOTS) {
        // With opengl false, spots flagged opengl_only are skipped; their inward neighbours in
        // SPOTS are still checked.
        if (s.opengl_only && !opengl) continue;
        rgba p = picture_at(pic, s.x, s.y);
        // All three channels must match exactly; the message gives the spot, its place, and the
        // colour found against the colour wanted.
        EXPECT_TRUE(p.r == s.colour.r && p.g == s.colour.g && p.b == s.colour.b)
            << s.what << " at (" << s.x << ", " << s.y << ") got " << p.r << "," << p.g << "," << p.b << " want "
            << s.colour.r << "," << s.colour.g << "," << s.colour.b;
    }
}

// The shell's "command -v" exits with 0 only when it finds the tool; its output is thrown away and
// only the exit status is used.
bool tool_on_path(const char *tool)
{
    return std::system((std::string("command -v ") + tool + " >/dev/null 2>&1").c_str()) == 0;
}

// Runs the game on an X server of the output's size with SDL's OpenGL
// renderer, which is Mesa's software OpenGL there.
const char *const X_RUN = R"SH(
unset WAYLAND_DISPLAY
export SDL_VIDEODRIVER=x11 SDL_AUDIODRIVER=dummy SDL_RENDER_DRIVER=opengl
# The GL driver SDL loads for X keeps allocations to the end; the engine's
# own leaks are checked by the runs on the dummy driver.
export ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0"
./quovant > .stdout 2> .stderr < /dev/null
)SH";

} // namespace

// The out_edges fixture draws its sprites and leaves mygame/shot.png in the run folder; that
// picture is then checked without the opengl_only spots.
TEST(EdgeSpritesEngine, SoftwareRendererDrawsWhatShowsOfEdgeSprites)
{
    std::string dir = harness_make_dir("out_edges");
    harness_result r = harness_run(dir);
    // EXPECT rather than ASSERT, so the picture is still checked and its failures still show after
    // a bad exit.
    EXPECT_TRUE(harness_exited_cleanly(r)) << r.out << r.err;
    // A clean exit alone does not rule out an error the game printed, so stdout and stderr are
    // also searched for "EXCEPTION".
    EXPECT_FALSE(harness_contains(r.out + r.err, "EXCEPTION")) << r.out << r.err;
    expect_edge_picture(dir, false, r.out + r.err);
    harness_remove_dir(dir);
}

TEST(EdgeSpritesEngine, OpenGlUnderXvfbDrawsWhatShowsOfEdgeSprites)
{
    // Without xvfb-run the test is skipped rather than failed.
    if (!tool_on_path("xvfb-run")) GTEST_SKIP() << "needs xvfb-run (scripts/install-deps.sh installs it)";
    std::string dir = harness_make_dir("out_edges");
    // The script is written into the run folder and run there on a 1280x720x24 screen, which
    // matches the size the picture must have.
    harness_write_file(dir + "/run.sh", X_RUN);
    int rc = harness_run_x_script(dir, "run.sh", "1280x720x24");
    // The script sends the game's stdout and stderr to files rather than to the harness, so they
    // are read back and joined with .driver to explain any failure.
    std::string context =
        harness_read_file(dir + "/.stdout") + harness_read_file(dir + "/.stderr") + harness_read_file(dir + "/.driver");
    ASSERT_EQ(rc, 0) << context;
    EXPECT_FALSE(harness_contains(context, "EXCEPTION")) << context;
    expect_edge_picture(dir, true, context);
    harness_remove_dir(dir);
}
