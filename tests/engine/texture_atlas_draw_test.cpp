// Sprites drawn by the plain path of an image with resolution variants use
// the variant of the display's scale: the plain file on the dummy driver
// (100 percent), the @200 file on a 2560 x 1440 X screen in fullscreen
// (200 percent). A path that is no key is drawn as written.
#include <gtest/gtest.h>

#include <lodepng.h>
#include <stdlib.h>

#include <string>

#include "engine_expect.h"
#include "engine_harness.h"

namespace {

struct shot {
    unsigned width = 0, height = 0;
    unsigned char *pixels = nullptr;
    ~shot() { free(pixels); }
};

// "r,g,b" of the pixel at a fraction of the picture's width, half way up.
std::string colour_at(const shot &s, double fx)
{
    unsigned x = (unsigned)(s.width * fx), y = s.height / 2;
    const unsigned char *p = s.pixels + ((size_t)y * s.width + x) * 4;
    return std::to_string(p[0]) + "," + std::to_string(p[1]) + "," + std::to_string(p[2]);
}

bool tool_on_path(const char *tool)
{
    return std::system((std::string("command -v ") + tool + " >/dev/null 2>&1").c_str()) == 0;
}

const char *const RED = "255,0,0";
const char *const GREEN = "0,255,0";

void expect_halves(const std::string &dir, const char *left, const std::string &context)
{
    shot s;
    ASSERT_EQ(lodepng_decode32_file(&s.pixels, &s.width, &s.height, (dir + "/mygame/shot.png").c_str()), 0u)
        << context;
    EXPECT_EQ(colour_at(s, 0.25), left) << context;
    EXPECT_EQ(colour_at(s, 0.75), RED) << "the doubled slash is no key\n" << context;
}

} // namespace

TEST(TextureAtlasDraw, DummyDriverDrawsThePlainFile)
{
    std::string dir = harness_make_dir("atlas_draw");
    harness_result r = harness_run(dir);
    ASSERT_TRUE(harness_exited_cleanly(r));
    expect_halves(dir, RED, r.out + r.err);
    harness_remove_dir(dir);
}

TEST(TextureAtlasDraw, DoubleDensityScreenDrawsThe200Variant)
{
    if (!tool_on_path("xvfb-run")) GTEST_SKIP() << "needs xvfb-run (scripts/install-deps.sh installs it)";
    std::string dir = harness_make_dir("atlas_draw");
    harness_write_file(dir + "/run.sh", R"SH(
unset WAYLAND_DISPLAY
export SDL_VIDEODRIVER=x11 SDL_AUDIODRIVER=dummy SDL_RENDER_DRIVER=opengl
export ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0"
./quovant mygame --fullscreen > .stdout 2> .stderr < /dev/null
)SH");
    int rc = harness_run_x_script(dir, "run.sh", "2560x1440x24");
    std::string context =
        harness_read_file(dir + "/.stdout") + harness_read_file(dir + "/.stderr") + harness_read_file(dir + "/.driver");
    ASSERT_EQ(rc, 0) << context;
    expect_halves(dir, GREEN, context);
    harness_remove_dir(dir);
}
