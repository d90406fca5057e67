// Pass drawing: the coordinate transforms and small tables, then targets,
// clears, primitives, blend modes, sprites, triangles, labels, letterbox bars
// and the screenshot capture, drawn on a headless canvas and read back.
#include "render_canvas.h"

#include "render/render_pass.h"

namespace {

// Packed as 0xRRGGBBAA, the same layout write_png unpacks, so these constants serve both as PNG
// pixels and as the values rgb_of is compared with.
const uint32_t RED = rgba(255, 0, 0), GREEN = rgba(0, 255, 0), BLUE = rgba(0, 0, 255), WHITE = rgba(255, 255, 255),
               BLACK = rgba(0, 0, 0);

// Compares only the three high bytes (red, green, blue) and ignores the low alpha byte; each
// channel may differ by at most tolerance, so near(rgba(150, 50, 50), rgba(151, 49, 50), 2) is
// true.
bool near(uint32_t a, uint32_t b, int tolerance)
{
    for (int shift = 8; shift < 32; shift += 8) {
        int d = (int)(a >> shift & 255) - (int)(b >> shift & 255);
        if (d < -tolerance || d > tolerance) return false;
    }
    return true;
}

// A 64 x 64 image in four colours: top-left red, top-right green,
// bottom-left blue, bottom-right white.
std::vector<uint32_t> quadrants()
{
    // PNG rows run from the top, so y < 32 is the image's upper half.
    std::vector<uint32_t> px(64 * 64);
    for (int y = 0; y < 64; y++)
        for (int x = 0; x < 64; x++) px[y * 64 + x] = y < 32 ? (x < 32 ? RED : GREEN) : (x < 32 ? BLUE : WHITE);
    return px;
}

}  // namespace

TEST(RenderView, RectanglesFollowTheGridAndFlipOnNegativeSizes)
{
    // The view fields are used in this order: on flag, scale, origin x and y, y direction (-1
    // upwards, 1 downwards), letterbox x and y.
    struct rect_case {
        render_view view;
        float x, y, w, h;
        bool letterbox;
        SDL_FRect out;
    } cases[] = {
        // The usual grid: origin at the bottom, y upwards, anchor bottom-left.
        {{1, 1.0f, 0, 720, -1, 0, 0}, 200, 0, -100, 50, false, {100, 670, 100, 50}},
        {{1, 1.0f, 0, 720, -1, 0, 0}, 0, 0, 10, -50, false, {0, 720, 10, 50}},
        {{1, 1.0f, 0, 360, -1, 0, 0}, 0, 0, 10, 50, false, {0, 310, 10, 50}},
        // y downwards from the origin.
        {{1, 1.0f, 10, 20, 1, 0, 0}, 5, 5, 10, 10, false, {15, 25, 10, 10}},
        // Scale and letterbox (only when asked for).
        {{1, 2.0f, 0, 720, -1, 40, 20}, 10, 10, 5, 5, true, {60, 1430, 10, 10}},
        {{1, 2.0f, 0, 720, -1, 40, 20}, 10, 10, 5, 5, false, {20, 1410, 10, 10}},
        // Transform off: everything collapses.
        {{0, 2.0f, 0, 720, -1, 40, 20}, 10, 10, 5, 5, true, {0, 0, 0, 0}},
    };
    // Trace of the first case: the negative width moves x to 200 - 100 = 100 and makes w 100; the
    // top edge is 720 - (0 + 50) = 670. In the scaled case, x = 10 * 2 + 40 = 60 and y = (720 - 10
    // - 5) * 2 + 20 = 1430. Without letterbox, the 40 and 20 are dropped.
    for (const rect_case &c : cases) {
        SDL_FRect r = render_view_rect(&c.view, c.x, c.y, c.w, c.h, c.letterbox);
        EXPECT_FLOAT_EQ(r.x, c.out.x) << c.x << "," << c.y;
        EXPECT_FLOAT_EQ(r.y, c.out.y) << c.x << "," << c.y;
        EXPECT_FLOAT_EQ(r.w, c.out.w) << c.x << "," << c.y;
        EXPECT_FLOAT_EQ(r.h, c.out.h) << c.x << "," << c.y;
    }
    // Trace: x = (5 + 10) * 2 + 3 = 33 and y = (720 - 20) * 2 + 4 = 1404, the same arithmetic as
    // the rectangles without a height.
    render_view v = {1, 2.0f, 5, 720, -1, 3, 4};
    SDL_FPoint p = render_view_point(&v, 10, 20, true);
    EXPECT_FLOAT_EQ(p.x, 33);
    EXPECT_FLOAT_EQ(p.y, 1404);
    // With the transform off, the point collapses to the origin even though the other fields are
    // unchanged.
    v.on = 0;
    p = render_view_point(&v, 10, 20, true);
    EXPECT_FLOAT_EQ(p.x, 0);
    EXPECT_FLOAT_EQ(p.y, 0);
}

TEST(RenderView, SmallTables)
{
    // Values 0 to 4 map to the SDL modes in this order; any other value, here 5 and -1, falls back
    // to ordinary alpha blending.
    const std::pair<int32_t, SDL_BlendMode> blends[] = {{0, SDL_BLENDMODE_NONE}, {1, SDL_BLENDMODE_BLEND},
                                                        {2, SDL_BLENDMODE_ADD},  {3, SDL_BLENDMODE_MOD},
                                                        {4, SDL_BLENDMODE_MUL},  {5, SDL_BLENDMODE_BLEND},
                                                        {-1, SDL_BLENDMODE_BLEND}};
    for (auto [value, mode] : blends) EXPECT_EQ(render_blend_mode(value), mode) << value;

    // With the second argument 0, each percentage maps to value / 100.
    const std::pair<int32_t, float> scales[] = {{100, 1.0f}, {125, 1.25f}, {150, 1.5f}, {200, 2.0f},
                                                {250, 2.5f}, {300, 3.0f},  {400, 4.0f}, {175, 1.75f}};
    for (auto [value, ts] : scales) EXPECT_FLOAT_EQ(render_texture_scale(value, 0, 1.75f), ts) << value;
    EXPECT_FLOAT_EQ(render_texture_scale(200, 1, 1.75f), 1.75f);  // render targets follow the display

    // The pairs follow 22 + 2 * size with the half-step dropped towards 22: 0.5 gives 23 and -0.25
    // gives 22. NaN counts as 0.
    const std::pair<float, int32_t> sizes[] = {{0, 22}, {1, 24}, {0.5f, 23}, {-1, 20}, {-0.25f, 22}, {NAN, 22}};
    for (auto [size_enum, px] : sizes) EXPECT_EQ(render_label_pixel_size(size_enum), px) << size_enum;

    EXPECT_EQ(render_clamp_channel(-5), 0);
    EXPECT_EQ(render_clamp_channel(300), 255);
    EXPECT_EQ(render_clamp_channel(77), 77);
    // Conversion truncates towards zero, turns NaN into 0, and saturates at the int32 limits
    // instead of overflowing.
    EXPECT_EQ(render_float_to_i32(-3.9f), -3);
    EXPECT_EQ(render_float_to_i32(NAN), 0);
    EXPECT_EQ(render_float_to_i32(1e30f), INT32_MAX);
    EXPECT_EQ(render_float_to_i32(-INFINITY), INT32_MIN);
}

TEST(RenderView, SpriteSourceRectangles)
{
    struct source_case {
        float tile[4], source[4], ts;
        SDL_FRect out;
    } cases[] = {
        {{0, 0, -1, -1}, {0, 0, -1, -1}, 1, {0, 0, 64, 64}},   // whole texture
        {{0, 0, -1, -1}, {0, 0, 16, 16}, 1, {0, 48, 16, 16}},  // bottom-left corner
        {{0, 0, 16, 16}, {5, 5, 5, 5}, 1, {0, 0, 16, 16}},     // a tile wins, from the top
        {{0, 0, -1, -1}, {0, 0, 16, 16}, 2, {0, 32, 32, 32}},  // a 200% atlas variant
        {{8, 4, -1, 10}, {0, 0, 0, 0}, 1, {8, 4, 64, 10}},     // tile with the texture's width
        {{0, 0, -1, -1}, {4, 70, 8, -1}, 1, {4, -70, 8, 64}},  // above the texture: drawn, SDL clips
    };
    // A width or height of -1 means the texture's own. A source rectangle counts from the bottom:
    // source y 0 and h 16 give a top of 64 - 16 = 48. At scale 2 the source becomes 32 high, so
    // its top is 64 - 32 = 32. A tile counts from the top and takes precedence over the source.
    // The last case gives 64 - 70 - 64 = -70.
    for (const source_case &c : cases) {
        render_sprite_record sp = render_sprite_defaults();
        sp.tile_x = c.tile[0], sp.tile_y = c.tile[1], sp.tile_w = c.tile[2], sp.tile_h = c.tile[3];
        sp.source_x = c.source[0], sp.source_y = c.source[1], sp.source_w = c.source[2], sp.source_h = c.source[3];
        SDL_FRect r = render_sprite_source(&sp, c.ts, 64, 64);
        EXPECT_FLOAT_EQ(r.x, c.out.x);
        EXPECT_FLOAT_EQ(r.y, c.out.y);
        EXPECT_FLOAT_EQ(r.w, c.out.w);
        EXPECT_FLOAT_EQ(r.h, c.out.h);
    }
}

class RenderPass : public RenderCanvas {
protected:
    // Bounding box of the screen's pixels whose red is above 128.
    bool drawn_box(int *min_x, int *min_y, int *max_x, int *max_y)
    {
        // Reads at the 1280 x 720 screen size. On a little-endian host, the first byte of each
        // ABGR8888 pixel is red, which is the byte tested below.
        std::vector<uint8_t> px(1280 * 720 * 4);
        if (SDL_RenderReadPixels(ctx_->renderer, nullptr, SDL_PIXELFORMAT_ABGR8888, px.data(), 1280 * 4) != 0)
            return false;
        *min_x = *min_y = 9999;
        *max_x = *max_y = -1;
        for (int y = 0; y < 720; y++)
            for (int x = 0; x < 1280; x++)
                if (px[(y * 1280 + x) * 4] > 128) {
                    *min_x = std::min(*min_x, x), *max_x = std::max(*max_x, x);
                    *min_y = std::min(*min_y, y), *max_y = std::max(*max_y, y);
                }
        // The -1 sentinel survives only when no pixel matched, which makes the result false.
        return *max_x >= 0;
    }
};

TEST_F(RenderPass, ScreenPassClearsAndSolidsFollowTheGrid)
{
    cmd_buffer b;
    b.one_pass(nullptr, 10, 20, 30, 255 + 256);  // the clear uses each channel's low 8 bits
    b.solid(200, 0, -100, 50, RED);
    b.end_pass();
    // Set by hand so the test can see the screen pass clear it.
    ctx_->screen_uncleared = 1;
    run(b);
    EXPECT_EQ(ctx_->screen_uncleared, 0);
    EXPECT_EQ(ctx_->clear_red, 10);
    EXPECT_EQ(ctx_->clear_blue, 30);
    // The solid at x 200 with width -100 covers columns 100 to 199 and rows 670 to 719, as traced
    // in the view test; the checks at 99, 200 and row 669 fall just outside.
    EXPECT_EQ(rgb_of(150, 695), RED);
    EXPECT_EQ(rgb_of(100, 670), RED);
    EXPECT_EQ(rgb_of(199, 719), RED);
    EXPECT_EQ(rgb_of(99, 695), rgba(10, 20, 30));
    EXPECT_EQ(rgb_of(200, 695), rgba(10, 20, 30));
    EXPECT_EQ(rgb_of(150, 669), rgba(10, 20, 30));
}

TEST_F(RenderPass, NothingVisibleBeforeTheFirstGrid)
{
    cmd_buffer b;
    // No grid command comes before this pass, so the full-screen red solid must not reach the
    // screen.
    b.screen_with_solid(BLACK, 0, 0, 1280, 720, RED);
    run(b);
    EXPECT_EQ(rgb_of(0, 0), BLACK);
    EXPECT_EQ(rgb_of(640, 360), BLACK);
}

TEST_F(RenderPass, BordersAndLines)
{
    cmd_buffer b;
    b.one_pass(nullptr, 0, 0, 0);
    // y 570 with height 50 puts the top edge at 720 - 620 = 100.
    render_rect_record border = {100, 570, 0, 50, 50, 0, 255, 0, 255, 1};  // output (100, 100, 50, 50)
    render_cmd_write_border(b.buf, &border);
    // Both ends are at grid y 10, so the line lies on row 720 - 10 = 710; row 712 is left black.
    render_line_record line = {10, 10, 0, 300, 10, 255, 255, 255, 255, 1};  // output row 710
    render_cmd_write_line(b.buf, &line);
    b.end_pass();
    run(b);
    EXPECT_EQ(rgb_of(100, 100), GREEN);
    EXPECT_EQ(rgb_of(149, 149), GREEN);
    // A border paints only its outline: (125, 100) lies on the top edge, while (125, 125) inside
    // keeps the black clear colour.
    EXPECT_EQ(rgb_of(125, 100), GREEN);
    EXPECT_EQ(rgb_of(125, 125), BLACK);
    EXPECT_EQ(rgb_of(150, 710), WHITE);
    EXPECT_EQ(rgb_of(150, 712), BLACK);
}

TEST_F(RenderPass, BlendModesOfSolids)
{
    struct blend_case {
        int32_t blendmode, r, g, b, a;
        uint32_t expected;
    } cases[] = {
        {1, 200, 0, 0, 128, rgba(150, 50, 50)},
        {2, 50, 0, 0, 255, rgba(150, 100, 100)},
        {3, 128, 255, 0, 255, rgba(50, 100, 0)},
        {0, 200, 10, 0, 0, rgba(200, 10, 0)},
        {99, 200, 0, 0, 128, rgba(150, 50, 50)},
        {1, 999, -5, 0, 1000, rgba(255, 0, 0)},  // channels clamped
    };
    for (const blend_case &c : cases) {
        cmd_buffer b;
        b.one_pass(nullptr, 100, 100, 100);
        render_rect_record s = {0, 0, 0, 100, 100, c.r, c.g, c.b, c.a, c.blendmode};
        render_cmd_write_solid(b.buf, &s);
        b.end_pass();
        run(b);
        // (50, 670) lies inside the solid's output of columns 0 to 99 and rows 620 to 719; the
        // tolerance of 2 absorbs rounding in the blend arithmetic.
        EXPECT_TRUE(near(rgb_of(50, 670), c.expected, 2)) << c.blendmode << " got " << std::hex << rgb_of(50, 670);
    }
}

TEST_F(RenderPass, RenderTargetPassDrawsIntoANamedTextureThatSpritesUse)
{
    cmd_buffer b;
    b.grid();
    // Two passes follow: the target pass, then the screen pass. The 0 means no screenshot pass.
    render_cmd_write_passes(b.buf, 2, 0);
    b.pass("rt", 0, 0, 255, 255, 100, 100);
    b.solid(0, 0, 50, 50, RED);  // bottom-left quarter of the target
    b.end_pass();
    b.pass(nullptr, 0, 0, 0);
    render_sprite_record sp = render_sprite_defaults();
    sp.path = "rt";
    sp.w = 100;
    sp.h = 100;
    render_cmd_write_sprite(b.buf, &sp);
    b.solid(500, 0, 10, 10, GREEN);  // the screen's origin is back at the bottom
    b.end_pass();
    run(b);

    texture_cache_entry *rt = entry("rt");
    ASSERT_NE(rt->texture, nullptr);
    EXPECT_EQ(rt->render_target, 1);
    // Inside the target, the red quarter fills rows 50 to 99, the target's own bottom. The sprite
    // draws the target upright at the screen's bottom-left, so red appears at row 700 and the blue
    // clear appears at row 640 above it.
    EXPECT_EQ(rgb_of(25, 75, rt->texture), RED);
    EXPECT_EQ(rgb_of(75, 25, rt->texture), BLUE);
    EXPECT_EQ(rgb_of(25, 700), RED);
    EXPECT_EQ(rgb_of(75, 700), BLUE);
    EXPECT_EQ(rgb_of(25, 640), BLUE);
    EXPECT_EQ(rgb_of(505, 715), GREEN);
    // After the target pass, the screen's origin is back at the full height of 720.
    EXPECT_EQ(SDL_AtomicGet(&ctx_->origin_y), 720);
    EXPECT_EQ(SDL_GetRenderTarget(ctx_->renderer), nullptr);

    // Another size re-makes the texture; the same size keeps it.
    SDL_Texture *first = rt->texture;
    // Running the same buffer again asks for the same 100 x 100 size, so the same texture pointer
    // must survive.
    run(b);
    EXPECT_EQ(rt->texture, first);
    cmd_buffer c;
    c.one_pass("rt", 0, 0, 0, 255, 40, 30);
    c.end_pass();
    run(c);
    int w = 0, h = 0;
    SDL_QueryTexture(rt->texture, nullptr, nullptr, &w, &h);
    EXPECT_EQ(w, 40);
    EXPECT_EQ(h, 30);
}

// A target's texture is made only once something draws from it; until then
// its size is still reported, and a later clearing pass replaces the kept
// one unseen.
TEST_F(RenderPass, ATargetIsMadeWhenFirstDrawnFrom)
{
    cmd_buffer b;
    b.one_pass("lazy", 255, 0, 0, 255, 20, 10);
    b.end_pass();
    run(b);
    // Two clearing passes have run, yet no texture exists, because nothing has drawn from the
    // target yet.
    EXPECT_EQ(texture_cache_get(ctx_, "lazy")->texture, nullptr);
    int32_t w = 0, h = 0;
    ASSERT_TRUE(texture_size_query(ctx_, "lazy", &w, &h));
    EXPECT_EQ(w, 20);
    EXPECT_EQ(h, 10);

    cmd_buffer c;
    c.one_pass("lazy", 0, 255, 0, 255, 20, 10);
    c.end_pass();
    run(c);
    EXPECT_EQ(texture_cache_get(ctx_, "lazy")->texture, nullptr);

    cmd_buffer d;
    d.one_pass(nullptr, 0, 0, 255);
    render_sprite_record sp = render_sprite_defaults();
    sp.path = "lazy";
    sp.w = 20;
    sp.h = 10;
    render_cmd_write_sprite(d.buf, &sp);
    d.solid(100, 0, 10, 10, RED);  // after the switch, still on the screen
    d.end_pass();
    run(d);
    ASSERT_NE(texture_cache_get(ctx_, "lazy")->texture, nullptr);
    // The sprite shows the green of the last clearing pass, not the red of the first; (50, 700)
    // lies beyond the sprite's 20-pixel width, so it shows the screen's blue clear.
    EXPECT_EQ(rgb_of(5, 715), GREEN);
    EXPECT_EQ(rgb_of(105, 715), RED);
    EXPECT_EQ(rgb_of(50, 700), BLUE);
    EXPECT_EQ(SDL_GetRenderTarget(ctx_->renderer), nullptr);
}

TEST_F(RenderPass, RenderTargetKeepsItsPictureWithoutClearBeforeRender)
{
    cmd_buffer b;
    b.one_pass("keep", 0, 0, 255, 255, 10, 10);
    b.end_pass();
    run(b);
    cmd_buffer c;
    // The trailing zeros turn off the clearing, so the red given here must never reach the
    // texture.
    c.one_pass("keep", 255, 0, 0, 255, 10, 10, 0, 0);
    c.solid(0, 0, 5, 5, GREEN);
    c.end_pass();
    run(c);
    // The 5 x 5 solid covers the target's columns 0 to 4 and rows 5 to 9, its bottom-left corner.
    // The rest keeps the blue of the first frame.
    EXPECT_EQ(rgb_of(2, 8, entry("keep")->texture), GREEN);
    EXPECT_EQ(rgb_of(8, 2, entry("keep")->texture), BLUE);
}

TEST_F(RenderPass, SkipModeDrawsOnlyLastingTargets)
{
    paint_screen(GREEN);
    cmd_buffer b;
    b.grid();
    render_cmd_write_passes(b.buf, 3, 0);
    b.pass("lasting", 255, 0, 0, 255, 10, 10);
    b.end_pass();
    // The extra 1 marks this target as not lasting, so it is left undrawn by the run below whose
    // second argument is 1, the skipped frame the test's name describes.
    b.pass("transient", 255, 0, 0, 255, 10, 10, 1);
    b.end_pass();
    b.pass(nullptr, 0, 0, 255);
    b.end_pass();
    ctx_->screen_uncleared = 1;
    run(b, 1, 0);
    EXPECT_EQ(rgb_of(5, 5, entry("lasting")->texture), RED);
    ASSERT_NE(entry("transient")->texture, nullptr);  // made, but not drawn
    EXPECT_NE(rgb_of(5, 5, entry("transient")->texture), RED);
    // The screen pass is skipped too: the green painted before the run stays, and screen_uncleared
    // is not reset.
    EXPECT_EQ(rgb_of(640, 360), GREEN);
    EXPECT_EQ(ctx_->screen_uncleared, 1);

    run(b, 0, 0);
    EXPECT_EQ(rgb_of(5, 5, entry("transient")->texture), RED);
    EXPECT_EQ(rgb_of(640, 360), BLUE);
}

TEST_F(RenderPass, UnmakeableTargetLeavesItsPassUndrawnAndOthersAlone)
{
    cmd_buffer b;
    b.grid();
    render_cmd_write_passes(b.buf, 2, 0);
    // A zero width cannot make a texture. The full-screen red solid in this pass must then go
    // nowhere instead of onto the screen.
    b.pass("broken", 255, 0, 0, 255, 0, 10);  // zero width: no texture
    b.solid(0, 0, 1280, 720, RED);
    b.end_pass();
    b.pass(nullptr, 0, 0, 255);
    b.solid(0, 0, 10, 10, GREEN);
    b.end_pass();
    run(b);
    // The failed target must not mark the command buffer as broken; the next pass still clears
    // blue and draws its green solid.
    EXPECT_FALSE(b.buf->error);
    EXPECT_EQ(entry("broken")->texture, nullptr);
    EXPECT_EQ(rgb_of(640, 360), BLUE);
    EXPECT_EQ(rgb_of(5, 715), GREEN);
}

TEST_F(RenderPass, SpritesPickTheirSourceFlipAndTurn)
{
    write_png("quad.png", 64, 64, quadrants());
    struct sprite_case {
        float tile[4], source[4];
        int32_t flip_h, flip_v;
        float angle;
        uint32_t top_left, bottom_right;
    } cases[] = {
        {{0, 0, -1, -1}, {0, 0, -1, -1}, 0, 0, 0, RED, WHITE},
        {{0, 0, -1, -1}, {0, 0, -1, -1}, 1, 0, 0, GREEN, BLUE},
        {{0, 0, -1, -1}, {0, 0, -1, -1}, 0, 1, 0, BLUE, GREEN},
        {{0, 0, -1, -1}, {0, 0, -1, -1}, 0, 0, 180, WHITE, RED},
        {{0, 0, -1, -1}, {0, 0, -1, -1}, 0, 0, 90, GREEN, BLUE},  // counter-clockwise
        {{0, 0, -1, -1}, {0, 0, 32, 32}, 0, 0, 0, BLUE, BLUE},    // bottom-left quadrant
        {{0, 0, 32, 32}, {0, 0, -1, -1}, 0, 0, 0, RED, RED},      // top-left tile
        {{32, 0, 32, 32}, {0, 0, 32, 32}, 0, 0, 0, GREEN, GREEN},
    };
    for (const sprite_case &c : cases) {
        cmd_buffer b;
        b.one_pass(nullptr, 0, 0, 0);
        render_sprite_record sp = render_sprite_defaults();
        sp.path = "quad.png";
        sp.w = sp.h = 128;  // output (0, 592, 128, 128)
        sp.tile_x = c.tile[0], sp.tile_y = c.tile[1], sp.tile_w = c.tile[2], sp.tile_h = c.tile[3];
        sp.source_x = c.source[0], sp.source_y = c.source[1], sp.source_w = c.source[2], sp.source_h = c.source[3];
        sp.flip_horizontally = c.flip_h;
        sp.flip_vertically = c.flip_v;
        sp.angle = c.angle;
        render_cmd_write_sprite(b.buf, &sp);
        b.end_pass();
        run(b);
        EXPECT_EQ(rgb_of(20, 612), c.top_left) << c.flip_h << c.flip_v << " " << c.angle << " " << c.tile[2];
        EXPECT_EQ(rgb_of(108, 700), c.bottom_right) << c.flip_h << c.flip_v << " " << c.angle << " " << c.tile[2];
    }
}

TEST_F(RenderPass, SpriteColourAlphaAndMissingTextures)
{
    write_png("quad.png", 64, 64, quadrants());
    cmd_buffer b;
    b.one_pass(nullptr, 0, 0, 0);
    render_sprite_record sp = render_sprite_defaults();
    sp.path = "quad.png";
    sp.w = sp.h = 64;
    // With g and b at 0, only the red channel passes the modulation: white and red stay red, while
    // green and blue turn black.
    sp.g = 0, sp.b = 0;  // white becomes red, green black
    render_cmd_write_sprite(b.buf, &sp);
    render_sprite_record missing = render_sprite_defaults();
    missing.path = "nope.png";
    missing.x = 300, missing.w = missing.h = 256;  // output (300, 464)
    render_cmd_write_sprite(b.buf, &missing);
    missing.path = nullptr;
    missing.x = 600;
    render_cmd_write_sprite(b.buf, &missing);
    b.end_pass();
    log_capture logs;
    run(b);
    // The 64 x 64 sprite covers rows 656 to 719: (50, 700) is the image's bottom-right white, now
    // red, and (50, 670) is its top-right green, now black.
    EXPECT_EQ(rgb_of(50, 700), RED);
    EXPECT_EQ(rgb_of(50, 670), BLACK);
    for (int x0 : {300, 600}) {
        // Both a missing file and a null path draw the fallback texture; 720 - 256 = 464 is the
        // top row of its 256-pixel output.
        EXPECT_EQ(rgb_of(x0, 464), RED) << x0;           // the fallback's frame
        EXPECT_EQ(rgb_of(x0 + 1, 465), WHITE) << x0;     // its checkerboard
        EXPECT_EQ(rgb_of(x0 + 17, 465), BLACK) << x0;
    }
    // A sprite drawn with the fallback must not produce a boundary warning.
    EXPECT_EQ(logs.count("boundaries"), 0);
}

TEST_F(RenderPass, BoundaryWarningOncePerLoadedTexture)
{
    write_png("quad.png", 64, 64, quadrants());
    log_capture logs;
    auto frame = [&](bool unload) {
        cmd_buffer b;
        if (unload) render_cmd_write_text_command(b.buf, RENDER_CMD_UNLOAD_TEXTURE, "quad.png");
        b.one_pass(nullptr, 0, 0, 0);
        render_sprite_record sp = render_sprite_defaults();
        sp.path = "quad.png";
        sp.w = sp.h = 64;
        // A 128-wide source on a 64-wide texture passes the texture's edge, which is what triggers
        // the warning.
        sp.source_w = 128;
        sp.source_h = 64;
        render_cmd_write_sprite(b.buf, &sp);
        render_cmd_write_sprite(b.buf, &sp);
        b.end_pass();
        run(b);
    };
    // Two frames, with two such sprites each, must produce the warning only once in total.
    frame(false);
    frame(false);
    EXPECT_EQ(logs.count("* WARNING: You are rendering passed the boundaries of the =quad.png=.\n"
                         "This will cause stretching of the sprite.\n"
                         "=quad.png='s ~w~ and ~h~ are: ~w: 64, h: 64~.\n"
                         "The ~rect~ you requested was: ~x: 0.000000, y: 0.000000, w: 128.000000, h: 64.000000]~."),
              1);
    frame(true);  // unloaded and loaded again: armed again
    EXPECT_EQ(logs.count("boundaries"), 1);
}

TEST_F(RenderPass, TrianglesTakeTheirColourFromTheVerticesAlone)
{
    cmd_buffer b;
    b.upload("white", 1, 1, {WHITE});
    b.one_pass(nullptr, 100, 0, 0);
    // A sprite leaves a colour modulation and a blend mode on the texture.
    render_sprite_record sp = render_sprite_defaults();
    sp.path = "white";
    sp.x = 1000, sp.w = sp.h = 10, sp.r = 0, sp.blendmode = 0;
    render_cmd_write_sprite(b.buf, &sp);
    // Vertices (0, 0), (200, 0) and (0, 200) in opaque green, all texture coordinates at the
    // texture's middle, blend mode 2 (additive).
    render_triangle_record t = {0,    0,    0,    200,  0,    0,    0,    200,  0, 0, 255, 0, 255, "white",
                                0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 2,    100};
    render_cmd_write_triangle(b.buf, &t);
    b.end_pass();
    run(b);
    // The sprite before the triangle left red at 0 and no blending on the shared texture. The
    // triangle must ignore both: opaque green is added to the red background of 100. The sprite
    // itself shows as cyan at x 1000.
    EXPECT_EQ(rgb_of(20, 700), rgba(100, 255, 0));  // additive over the background
    // 190 + 190 is more than 200, so this point lies outside the hypotenuse and keeps the
    // background.
    EXPECT_EQ(rgb_of(190, 530), rgba(100, 0, 0));   // outside the triangle
    EXPECT_EQ(rgb_of(1005, 715), rgba(0, 255, 255));
}

TEST_F(RenderPass, SpritesSharingATextureEachGetTheirOwnColourAndBlend)
{
    cmd_buffer b;
    b.upload("white", 1, 1, {WHITE});
    b.one_pass(nullptr, 100, 0, 0);
    auto sprite = [&](const char *path, float x, int32_t r, int32_t g, int32_t bl, int32_t a, int32_t blend) {
        render_sprite_record sp = render_sprite_defaults();
        sp.path = path;
        sp.x = x, sp.w = sp.h = 10;
        sp.r = r, sp.g = g, sp.b = bl, sp.a = a, sp.blendmode = blend;
        render_cmd_write_sprite(b.buf, &sp);
    };
    sprite("white", 0, 0, 255, 255, 255, 1);
    sprite("white", 20, 0, 255, 255, 255, 1);   // the same again
    sprite("white", 40, 255, 255, 255, 255, 1);
    sprite("white", 60, 255, 255, 255, 0, 1);   // transparent
    sprite("white", 80, 0, 255, 0, 255, 2);     // additive
    sprite("white", 100, 0, 255, 0, 255, 0);    // no blending
    // A triangle on the same texture resets its modulation and blend mode;
    // the sprite after it must put its own back.
    sprite("white", 120, 0, 0, 255, 255, 0);
    render_triangle_record t = {300,  0,    0,    400,  0,    0,    300,  100,  0, 0, 255, 0, 255, "white",
                                0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 2,    100};
    render_cmd_write_triangle(b.buf, &t);
    sprite("white", 140, 0, 0, 255, 255, 0);
    // The fallback texture follows the same rule.
    sprite("gone.png", 160, 0, 0, 255, 255, 0);
    sprite("gone.png", 180, 255, 255, 255, 128, 2);
    sprite("gone.png", 200, 0, 0, 255, 255, 0);
    b.end_pass();
    run(b);
    // Expected results in order: a cyan modulation, its repeat, plain white, an alpha of 0 that
    // leaves the background of 100 red, additive green over that background, and green copied
    // without blending. (125, 715) and (145, 715) must both show the blue sprites on either side
    // of the triangle.
    EXPECT_EQ(rgb_of(5, 715), rgba(0, 255, 255));
    EXPECT_EQ(rgb_of(25, 715), rgba(0, 255, 255));
    EXPECT_EQ(rgb_of(45, 715), WHITE);
    EXPECT_EQ(rgb_of(65, 715), rgba(100, 0, 0));
    EXPECT_EQ(rgb_of(85, 715), rgba(100, 255, 0));
    EXPECT_EQ(rgb_of(105, 715), rgba(0, 255, 0));
    EXPECT_EQ(rgb_of(125, 715), rgba(0, 0, 255));
    EXPECT_EQ(rgb_of(310, 715), rgba(100, 255, 0));
    EXPECT_EQ(rgb_of(145, 715), rgba(0, 0, 255));
    // The same texels at the same offsets: the third fallback sprite looks
    // like the first, not like the additive one between them.
    for (int dx = 0; dx < 10; dx++)
        for (int y = 710; y < 720; y++) {
            // Every pixel of the third fallback sprite must match the first, so the additive
            // sprite at 180 cannot leave its modulation or blend behind.
            EXPECT_EQ(rgb_of(200 + dx, y), rgb_of(160 + dx, y)) << dx << " " << y;
            EXPECT_EQ(rgb_of(160 + dx, y) & 0xFFFF0000u, 0u) << dx << " " << y;  // blue only
        }
    EXPECT_NE(rgb_of(185, 715), rgb_of(165, 715));

    // A new frame starts from nothing known: plain white is drawn white.
    cmd_buffer next;
    next.one_pass(nullptr, 100, 0, 0);
    render_sprite_record sp = render_sprite_defaults();
    sp.path = "white";
    sp.w = sp.h = 10;
    render_cmd_write_sprite(next.buf, &sp);
    next.end_pass();
    run(next);
    // Default colour and blending draw the white texel white, even though the last sprite of the
    // previous frame changed the texture's modulation.
    EXPECT_EQ(rgb_of(5, 715), WHITE);
}

TEST_F(RenderPass, LabelsAlignOnTheirAnchor)
{
    with_fonts();
    struct label_case {
        int32_t alignment, vertical;
    } cases[] = {{1, 2}, {0, 0}, {2, 1}};
    for (const label_case &c : cases) {
        cmd_buffer b;
        b.one_pass(nullptr, 0, 0, 0);
        render_label_record lb = {640, 360, 0, "ab", nullptr, 0, c.alignment, 255, 255, 255, 255, c.vertical, 1};
        render_cmd_write_label(b.buf, &lb);
        b.end_pass();
        run(b);

        int min_x, min_y, max_x, max_y;
        ASSERT_TRUE(drawn_box(&min_x, &min_y, &max_x, &max_y)) << "nothing drawn";
        // "ab" at 22 pixels is roughly 25 wide and 17 tall.
        EXPECT_GT(max_x - min_x, 15);
        EXPECT_LT(max_x - min_x, 40);
        // Picks the edge or centre that the alignment says should land at x 640.
        double anchored_x = c.alignment == 1 ? (min_x + max_x) / 2.0 : c.alignment == 2 ? max_x : min_x;
        EXPECT_NEAR(anchored_x, 640, 3) << c.alignment;
        if (c.vertical == 2) {
            EXPECT_NEAR(min_y, 360, 6);  // top edge at y
        } else if (c.vertical == 0) {
            EXPECT_NEAR(max_y, 360, 8);  // bottom edge at y
        }
        if (c.vertical == 1) {
            EXPECT_LT(min_y, 360);
            EXPECT_GT(max_y, 360);
        }

        // The screen's scaling and clipping are back as they were.
        int lw = 0, lh = 0;
        // Label drawing may change the logical size and clipping, but these checks require both to
        // be back at 1280 x 720 with no clip.
        SDL_RenderGetLogicalSize(ctx_->renderer, &lw, &lh);
        EXPECT_EQ(lw, 1280);
        EXPECT_EQ(lh, 720);
        EXPECT_FALSE(SDL_RenderIsClipEnabled(ctx_->renderer));
    }
}

TEST_F(RenderPass, LabelSizesAndMissingFonts)
{
    with_fonts();
    auto height_of = [&](float size_enum, const char *font) {
        cmd_buffer b;
        b.one_pass(nullptr, 0, 0, 0);
        render_label_record lb = {100, 360, 0, "H", font, size_enum, 0, 255, 255, 255, 255, 0, 1};
        render_cmd_write_label(b.buf, &lb);
        b.end_pass();
        run(b);
        int min_x, min_y, max_x, max_y;
        return drawn_box(&min_x, &min_y, &max_x, &max_y) ? max_y - min_y + 1 : 0;
    };
    // Size 0 gives 22 pixels and size 10 gives 22 + 2 * 10 = 42, following the table in
    // SmallTables.
    int small = height_of(0, nullptr);
    int big = height_of(10, nullptr);
    EXPECT_GT(small, 10);
    EXPECT_GT(big, small + 8);  // 42 pixels against 22
    EXPECT_EQ(height_of(0, "missing.ttf"), small);  // the default font stands in
}

TEST_F(RenderPass, LetterboxBarsCoverTheOutsideOfAScaledScreen)
{
    // At scale 0.5 with bars of 320 and 180, the game area is columns 320 to 959 and rows 180 to
    // 539. The solid reaches from -200 * 0.5 + 320 = 220 to 1400 * 0.5 + 320 = 1020.
    set_scale(0.5f);
    SDL_AtomicSet(&ctx_->letterbox_x, 320);
    SDL_AtomicSet(&ctx_->letterbox_y, 180);
    SDL_RenderSetLogicalSize(ctx_->renderer, 1280, 720);
    for (int allscreen : {0, 1}) {
        game_metadata.allscreen = allscreen;
        cmd_buffer b;
        b.one_pass(nullptr, 0, 0, 255);
        b.solid(-200, 0, 1600, 720, RED);  // reaches into the bars
        b.end_pass();
        run(b);
        EXPECT_EQ(rgb_of(640, 360), RED) << allscreen;
        EXPECT_EQ(rgb_of(321, 181), RED) << allscreen;
        // Without allscreen, the bar columns at 250 and 1000 show the clear colour. With
        // allscreen, the solid's overflow into the bars stays visible.
        EXPECT_EQ(rgb_of(250, 360), allscreen ? RED : BLUE) << allscreen;
        EXPECT_EQ(rgb_of(1000, 360), allscreen ? RED : BLUE) << allscreen;
        // The solid ends at grid y 720, which is output row 180, so row 100 in the top bar is
        // never drawn.
        EXPECT_EQ(rgb_of(640, 100), BLUE) << allscreen;  // nothing drawn up there
    }
}

TEST_F(RenderPass, ScreenshotPassIsCapturedThenDrawnAgain)
{
    set_scale(0.5f);
    SDL_AtomicSet(&ctx_->letterbox_x, 320);
    SDL_AtomicSet(&ctx_->letterbox_y, 180);
    SDL_RenderSetLogicalSize(ctx_->renderer, 1280, 720);
    cmd_buffer b;
    b.grid();
    // The 1 asks for a screenshot of the screen pass.
    render_cmd_write_passes(b.buf, 2, 1);
    b.pass("rt", 0, 0, 255, 255, 10, 10);
    b.solid(0, 0, 10, 10, GREEN);
    b.end_pass();
    b.pass(nullptr, 255, 0, 0);
    b.solid(0, 0, 100, 100, WHITE);  // output (320, 490, 50, 50)
    b.solid(-200, 0, 100, 100, GREEN);  // under the left bar
    b.end_pass();
    // The run's second argument 1 makes this a skipped frame, yet the screen pass still reaches
    // the capture texture.
    run(b, 1, 0);  // skipped, yet the screenshot pass is drawn
    ASSERT_NE(ctx_->capture_texture, nullptr);
    int w = 0, h = 0;
    SDL_QueryTexture(ctx_->capture_texture, nullptr, nullptr, &w, &h);
    EXPECT_EQ(w, 1280);
    EXPECT_EQ(h, 720);
    EXPECT_EQ(rgb_of(340, 520, ctx_->capture_texture), WHITE);
    // The capture is 1280 x 720, the full output. (250, 520) lies in its left bar, which holds the
    // red clear colour, not the green solid drawn under it.
    EXPECT_EQ(rgb_of(250, 520, ctx_->capture_texture), RED);  // a bar in the capture
    EXPECT_EQ(rgb_of(640, 360, ctx_->capture_texture), RED);

    paint_screen(BLACK);
    run(b, 0, 0);
    // In the unskipped run, the screen gets the same white square at column 320 and row 490 as the
    // capture did.
    EXPECT_EQ(rgb_of(340, 520), WHITE);  // and the screen
    EXPECT_EQ(SDL_GetRenderTarget(ctx_->renderer), nullptr);
}

TEST_F(RenderPass, TrianglesWithoutAPathAreDrawnUntextured)
{
    cmd_buffer b;
    b.one_pass(nullptr, 255, 0, 0);
    // Green over red: plain (blend 1) on the left, additive on the right.
    render_triangle_record plain = {0, 0, 0, 200, 0, 0, 0, 200, 0, 0, 255, 0, 255, nullptr,
                                    0, 0, 0, 0, 0, 0, 1, 100};
    render_cmd_write_triangle(b.buf, &plain);
    render_triangle_record added = plain;
    added.x = added.x3 = 400;
    added.x2 = 600;
    added.blendmode = 2;
    render_cmd_write_triangle(b.buf, &added);
    b.end_pass();
    run(b);
    // With no path, the vertex colour is drawn as is: the plain triangle is opaque green, and the
    // additive one gives 255 red plus 255 green, which is yellow.
    EXPECT_EQ(rgb_of(20, 700), GREEN);  // the fallback's red corner would make it black
    EXPECT_EQ(rgb_of(420, 700), rgba(255, 255, 0));
    EXPECT_EQ(rgb_of(190, 530), RED);  // outside
}

TEST_F(RenderPass, RenderTargetPassesLeaveTheGridOriginAlone)
{
    // A grid whose origin is the middle of the screen's height.
    for (int32_t shot : {0, 1}) {
        cmd_buffer b;
        // Origin y 360, with y pointing upwards from there.
        b.grid(0, 360, -1);
        render_cmd_write_passes(b.buf, 2, shot);
        b.pass("rt", 0, 0, 255, 255, 100, 100);
        b.solid(0, 0, 50, 50, RED);  // the target's own bottom-left quarter
        b.end_pass();
        b.pass(nullptr, 0, 0, 0);
        b.solid(0, 0, 10, 10, GREEN);  // just above the grid's origin
        b.solid(0, -10, 10, 10, WHITE);  // just below it
        b.end_pass();
        run(b);
        // The target still places its red quarter at its own bottom, even though the grid's origin
        // is at y 360.
        EXPECT_EQ(rgb_of(25, 75, entry("rt")->texture), RED) << shot;
        // Grid y 0 to 10 above the origin maps to rows 350 to 359, and y -10 to 0 maps to rows 360
        // to 369; row 715 keeps the black clear.
        EXPECT_EQ(rgb_of(5, 355), GREEN) << shot;
        EXPECT_EQ(rgb_of(5, 365), WHITE) << shot;
        EXPECT_EQ(rgb_of(5, 715), BLACK) << shot;
        // Checked for both frames, with and without the screenshot pass: neither the target pass
        // nor the capture may move the origin.
        EXPECT_EQ(SDL_AtomicGet(&ctx_->origin_y), 360) << shot;
        if (shot) {
            ASSERT_NE(ctx_->capture_texture, nullptr);
            EXPECT_EQ(rgb_of(5, 355, ctx_->capture_texture), GREEN);
            EXPECT_EQ(rgb_of(5, 365, ctx_->capture_texture), WHITE);
        }
    }

    // A frame of render targets only leaves the origin as the grid set it.
    cmd_buffer targets;
    targets.grid(0, 360, -1);
    render_cmd_write_passes(targets.buf, 1, 0);
    targets.pass("rt", 0, 0, 255, 255, 100, 100);
    targets.end_pass();
    run(targets);
    EXPECT_EQ(SDL_AtomicGet(&ctx_->origin_y), 360);
    EXPECT_EQ(SDL_GetRenderTarget(ctx_->renderer), nullptr);
}

TEST_F(RenderPass, CaptureTextureIsTheSizeOfTheScreenPassAndFollowsIt)
{
    // A 640 x 360 game shown at twice its size: the screen pass draws
    // 1280 x 720 output pixels, and the screenshot holds all of them.
    SDL_AtomicSet(&ctx_->logical_width, 640);
    SDL_AtomicSet(&ctx_->logical_height, 360);
    // At scale 2, the 640 x 360 game fills 1280 x 720 output pixels, which sets the capture's
    // size.
    set_scale(2.0f);
    cmd_buffer b;
    b.grid(0, 360, -1);
    render_cmd_write_passes(b.buf, 1, 1);
    b.pass(nullptr, 0, 0, 255, 255, 640, 360);
    b.solid(600, 320, 40, 40, RED);  // the top-right corner of the game
    b.end_pass();
    // Saves the full 640 x 360 game area to hd.png. RENDER_SCREENSHOT_NO_KEY keeps every colour.
    render_screenshot_record s = {"hd.png", 0, 0, 640, 360, RENDER_SCREENSHOT_NO_KEY, 0, 0, 0, 0};
    render_cmd_write_screenshot(b.buf, &s);
    run(b);
    ASSERT_NE(ctx_->capture_texture, nullptr);
    int w = 0, h = 0;
    SDL_QueryTexture(ctx_->capture_texture, nullptr, nullptr, &w, &h);
    EXPECT_EQ(w, 1280);
    EXPECT_EQ(h, 720);
    unsigned pw = 0, ph = 0;
    std::vector<uint32_t> px;
    ASSERT_TRUE(read_png("hd.png", &pw, &ph, &px));
    ASSERT_EQ(pw, 1280u);
    ASSERT_EQ(ph, 720u);
    // The solid at game x 600 to 640 and y 320 to 360 maps to output columns 1200 to 1279 and rows
    // 0 to 79, so pixel (1270, 10) is red while the bottom-left (10, 700) keeps the blue clear.
    EXPECT_EQ(px[10 * 1280 + 1270], RED);
    EXPECT_EQ(px[700 * 1280 + 10], BLUE);

    // The output changes size: the capture is made again at the new size.
    SDL_AtomicSet(&ctx_->output_width, 1000);
    // The capture texture must follow these output sizes.
    SDL_AtomicSet(&ctx_->output_height, 500);
    run(b);
    SDL_QueryTexture(ctx_->capture_texture, nullptr, nullptr, &w, &h);
    EXPECT_EQ(w, 1000);
    EXPECT_EQ(h, 500);
}

TEST_F(RenderPass, RenderTargetNamedLikeAnImageReplacesIt)
{
    write_png("quad.png", 64, 64, quadrants());
    texture_ref image = texture_cache_load(ctx_, "quad.png");
    ASSERT_NE(image.entry, nullptr);
    ASSERT_EQ(image.render_target, 0);
    cmd_buffer b;
    b.one_pass("quad.png", 0, 255, 0, 255, 20, 10);
    b.end_pass();
    run(b);
    texture_ref target = texture_cache_load(ctx_, "quad.png");
    // The cache entry for the image is reused in place: the same entry pointer now holds a 20 x 10
    // target texture cleared green.
    EXPECT_EQ(target.entry, image.entry);
    EXPECT_EQ(target.render_target, 1);
    int w = 0, h = 0, access = -1;
    SDL_QueryTexture(target.texture, nullptr, &access, &w, &h);
    EXPECT_EQ(access, SDL_TEXTUREACCESS_TARGET);
    EXPECT_EQ(w, 20);
    EXPECT_EQ(h, 10);
    EXPECT_EQ(rgb_of(5, 5, target.texture), GREEN);
}

TEST_F(RenderPass, LabelsBelowOnePixelAreNotDrawn)
{
    with_fonts();
    auto drawn = [&](float size_enum) {
        cmd_buffer b;
        b.one_pass(nullptr, 0, 0, 0);
        render_label_record lb = {100, 360, 0, "HHHH", nullptr, size_enum, 1, 255, 255, 255, 255, 1, 1};
        render_cmd_write_label(b.buf, &lb);
        b.end_pass();
        run(b);
        int min_x, min_y, max_x, max_y;
        return drawn_box(&min_x, &min_y, &max_x, &max_y);
    };
    // Size -11 gives 22 - 22 = 0 pixels; anything smaller, even -1e30, must also draw nothing.
    EXPECT_FALSE(drawn(-11));   // 0 pixels
    EXPECT_FALSE(drawn(-30));   // below 0
    EXPECT_FALSE(drawn(-1e30f));
    // None of the three calls may load any glyph from the default font.
    EXPECT_EQ(ctx_->default_font->glyphs->pages, nullptr);  // nothing was rasterised
    EXPECT_TRUE(drawn(0));

    // 22 pixels on a screen scaled to a hundredth: below one output pixel.
    set_scale(0.01f);
    // 22 pixels times 0.01 is 0.22 of an output pixel, so the label is skipped even at the normal
    // size.
    EXPECT_FALSE(drawn(0));
}

TEST_F(RenderPass, EmptyBarsAndRectanglesPaintNoPixel)
{
    // No letterbox: the software renderer would fill each empty bar as one
    // pixel at the screen's first row and column.
    cmd_buffer b;
    b.one_pass(nullptr, 0, 0, 255);
    b.solid(0, 0, 1280, 720, RED);
    b.solid(640, 360, 0, 100, GREEN);   // no width
    b.solid(700, 360, 100, 0, GREEN);   // no height
    b.end_pass();
    run(b);
    // The full-screen red must survive at the corners and next to both empty rectangles, so no
    // stray pixel was painted over it.
    EXPECT_EQ(rgb_of(0, 719), RED);
    EXPECT_EQ(rgb_of(0, 0), RED);
    EXPECT_EQ(rgb_of(1279, 0), RED);
    EXPECT_EQ(rgb_of(640, 359), RED);
    EXPECT_EQ(rgb_of(700, 359), RED);
    EXPECT_EQ(rgb_of(700, 360), RED);
}

TEST_F(RenderPass, TriangleOnOneTexelTakesThatTexelsColour)
{
    // Texture coordinates all at the bottom-left corner (v = 1, the edge):
    // the triangle is filled with the bottom-left texel.
    cmd_buffer b;
    // Rows run from the top, so the bottom-left texel is the third one, GREEN.
    b.upload("pixel", 2, 2, {RED, RED, GREEN, RED});
    b.one_pass(nullptr, 0, 0, 255);
    // White, opaque vertices with blend 1, so the sampled texel shows unchanged.
    render_triangle_record t = {0, 0, 0, 200, 0, 0, 0, 200, 255, 255, 255, 255, 255, "pixel",
                                0, 0, 0, 0, 0, 0, 1, 100};
    render_cmd_write_triangle(b.buf, &t);
    // Whole-texture coordinates keep sampling as before.
    render_triangle_record far = t;
    far.x = far.x3 = 400;
    far.x2 = 600;
    far.source_x = far.source_x2 = far.source_x3 = 2;
    far.source_y = far.source_y2 = far.source_y3 = 2;
    render_cmd_write_triangle(b.buf, &far);
    b.end_pass();
    run(b);
    EXPECT_EQ(rgb_of(20, 700), GREEN);
    EXPECT_EQ(rgb_of(420, 700), RED);  // the top-right texel
    EXPECT_EQ(rgb_of(190, 530), BLUE);
}

TEST_F(RenderPass, RenderTargetsKeepTheirOwnOriginUnderACentredGrid)
{
    // origin_center!: the screen's origin is its middle; a render target's
    // is its own bottom-left corner.
    cmd_buffer b;
    // Origin at the screen's middle, (640, 360), with y pointing upwards.
    b.grid(640, 360, -1);
    render_cmd_write_passes(b.buf, 2, 0);
    b.pass("rt", 0, 0, 255, 255, 100, 100);
    b.solid(0, 0, 50, 50, RED);
    b.end_pass();
    b.pass(nullptr, 0, 0, 0);
    b.solid(0, 0, 10, 10, GREEN);
    b.end_pass();
    run(b);
    EXPECT_EQ(rgb_of(25, 75, entry("rt")->texture), RED);
    EXPECT_EQ(rgb_of(75, 25, entry("rt")->texture), BLUE);
    // The 10 x 10 solid at grid (0, 0) covers columns 640 to 649 and rows 350 to 359.
    EXPECT_EQ(rgb_of(645, 355), GREEN);
    EXPECT_EQ(rgb_of(5, 355), BLACK);
    EXPECT_EQ(SDL_AtomicGet(&ctx_->origin_x), 640);
}

TEST_F(RenderPass, ScreenshotWithoutClearBeforeRenderShowsOnlyThisFrame)
{
    // The screen is cleared every frame whatever clear_before_render says;
    // its capture must be too, or earlier frames show through.
    for (float x : {0.0f, 600.0f}) {
        cmd_buffer b;
        b.grid();
        render_cmd_write_passes(b.buf, 1, 1);
        // The trailing zeros turn off clear_before_render on the screen pass, so the second frame
        // could otherwise keep the first frame's red square.
        b.pass(nullptr, 0, 0, 255, 255, 1280, 720, 0, 0);
        b.solid(x, 0, 100, 100, RED);
        b.end_pass();
        run(b);
    }
    ASSERT_NE(ctx_->capture_texture, nullptr);
    // The red square of the second frame, drawn from x 600, covers columns 600 to 699 and rows 620
    // to 719. Column 50 must show only the blue clear, both in the capture and on the screen.
    EXPECT_EQ(rgb_of(650, 670, ctx_->capture_texture), RED);
    EXPECT_EQ(rgb_of(50, 670, ctx_->capture_texture), BLUE);
    EXPECT_EQ(rgb_of(50, 670), BLUE);
}
