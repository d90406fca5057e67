// The render context: display scale and letterbox, window size, fallback
// texture, creation on SDL's dummy display, and the main-thread frame.
#include "render_canvas.h"

#include "core/engine.h"
#include "render/render_frame.h"

namespace fs = std::filesystem;

namespace {

// Tests the render context at three levels: the size arithmetic of render_scale_compute,
// render_window_size and render_fallback_pixels; render_context_create on SDL's dummy video driver
// with a temporary mounted game folder; and render_frame on the RenderCanvas fixture. The frame
// tests push buffers onto ctx_->frame_queue and check which one becomes last_frame, when it is run
// again in redraw mode, when the screen is cleared and when drawing is left out. The create
// fixture saves and restores game_metadata, and the event test puts back the engine flags it
// changes. Each scale_case holds one display's inputs and the expected scale, percent and
// letterbox for a 1280 x 720 game.
struct scale_case {
    bool hd;
    int window_w, output_w, output_h;
    bool allscreen;
    int allscreen_max;
    float scale;
    int percent, letterbox_x, letterbox_y;
};

}  // namespace

TEST(RenderScale, TableOfDisplays)
{
    // E.g. 1366 x 768 keeps scale 1, so the 1280 x 720 picture leaves (1366 - 1280) / 2 = 43 and
    // (768 - 720) / 2 = 24 on each side; 1000 x 700 scales to 0.75, a 960 x 540 picture with
    // letterbox 20 and 80; a window half as wide as its output means density 2, so the scale
    // doubles.
    const scale_case cases[] = {
        {false, 2560, 2560, 1440, false, 0, 1.0f, 100, 0, 0},
        {true, 2560, 2560, 1440, false, 0, 2.0f, 200, 0, 0},
        {true, 1366, 1366, 768, false, 0, 1.0f, 100, 43, 24},
        {true, 1280, 2560, 1440, false, 0, 2.0f, 200, 0, 0},  // density 2
        {true, 3840, 3840, 2160, true, 150, 1.5f, 150, 960, 540},
        {true, 3840, 3840, 2160, true, 175, 3.0f, 300, 0, 0},  // not a step: unchanged
        {true, 3840, 3840, 2160, true, 400, 3.0f, 300, 0, 0},
        {true, 1000, 1000, 700, false, 0, 0.75f, 100, 20, 80},
        {true, 100, 100, 100, false, 0, 0.078125f, 100, 0, 21},  // below 0.1: kept as it is
        {true, 1600, 1600, 900, false, 0, 1.25f, 125, 0, 0},
        {true, 0, 1280, 720, false, 0, 1.0f, 100, 0, 0},  // no window size: density 1
    };
    for (const scale_case &c : cases) {
        // The game size is fixed at 1280 x 720 here; only the display inputs vary.
        render_scale r =
            render_scale_compute(c.hd, 1280, 720, c.window_w, c.output_w, c.output_h, c.allscreen, c.allscreen_max);
        EXPECT_FLOAT_EQ(r.scale, c.scale) << c.output_w << "x" << c.output_h;
        EXPECT_EQ(r.scale_percent, c.percent) << c.output_w << "x" << c.output_h;
        EXPECT_EQ(r.letterbox_x, c.letterbox_x) << c.output_w << "x" << c.output_h;
        EXPECT_EQ(r.letterbox_y, c.letterbox_y) << c.output_w << "x" << c.output_h;
    }
}

TEST(RenderScale, WindowFitsTheDisplayInTheGamesAspect)
{
    // E.g. 1920 x 700 bounds give height 700 and width 1280 * 700 / 720 = 1244.4, cut to 1244; the
    // portrait game in 1080 rows gives 607.5, cut to 607; zero bounds keep the game size.
    struct window_case {
        int game_w, game_h, bounds_w, bounds_h, w, h;
    } cases[] = {
        {1280, 720, 1920, 1080, 1280, 720}, {1280, 720, 1024, 768, 1024, 576}, {1280, 720, 1920, 700, 1244, 700},
        {720, 1280, 1920, 1080, 607, 1080}, {1280, 720, 0, 0, 1280, 720},      {1280, 720, 1280, 720, 1280, 720},
    };
    for (const window_case &c : cases) {
        int w = 0, h = 0;
        render_window_size(c.game_w, c.game_h, c.bounds_w, c.bounds_h, &w, &h);
        EXPECT_EQ(w, c.w) << c.bounds_w << "x" << c.bounds_h;
        EXPECT_EQ(h, c.h) << c.bounds_w << "x" << c.bounds_h;
    }
}

TEST(RenderScale, FallbackPixelsAreAFramedCheckerboard)
{
    std::vector<uint32_t> px(256 * 256);
    // The buffer must hold 256 x 256 words, the size these indexes assume.
    render_fallback_pixels(px.data());
    // ABGR8888 words: red is the low byte.
    const uint32_t red = 0xFF0000FFu, white = 0xFFFFFFFFu, black = 0xFF000000u;
    // The outer one-pixel border is red on every side.
    EXPECT_EQ(px[0], red);
    EXPECT_EQ(px[128 * 256 + 255], red);
    EXPECT_EQ(px[255 * 256 + 7], red);
    EXPECT_EQ(px[1 * 256 + 1], white);
    EXPECT_EQ(px[1 * 256 + 17], black);
    EXPECT_EQ(px[16 * 256 + 1], black);
    // Sampled every 7th row and 5th column inside the border; a square is white when y / 16 + (x -
    // 1) / 16 is even, e.g. (17, 1) gives 0 + 1 = 1, so it is black.
    for (int y = 1; y < 255; y += 7)
        for (int x = 1; x < 255; x += 5)
            EXPECT_EQ(px[y * 256 + x], (y / 16 + (x - 1) / 16) % 2 == 0 ? white : black) << x << "," << y;
}

// Creation on SDL's dummy display (1024 x 768), with "font.ttf" in the
// virtual file system.
class RenderContextCreate : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The dummy driver gives a 1024 x 768 display; video must be up before
        // render_context_create is called.
        setenv("SDL_VIDEODRIVER", "dummy", 1);
        ASSERT_EQ(SDL_InitSubSystem(SDL_INIT_VIDEO), 0) << SDL_GetError();
        ASSERT_TRUE(mount_temp_folder("quovant-ctx", &dir_));
        // The global metadata is copied, then cleared so that each test starts with no
        // orientation, icon or title.
        saved_ = game_metadata;
        game_metadata.hd = 0;
        game_metadata.orientation = nullptr;
        game_metadata.icon = nullptr;
        game_metadata.gametitle = nullptr;
    }
    void TearDown() override
    {
        // Runs even when ctx_ is null, as after the failed create below.
        render_context_destroy(ctx_);
        game_metadata = saved_;
        unmount_temp_folder(dir_);
        SDL_QuitSubSystem(SDL_INIT_VIDEO);
    }
    void add_font()
    {
        // create needs font.ttf in the mounted folder; tests that leave this out see it fail.
        write_host_file(dir_ / "font.ttf", read_host_file(QUOVANT_FONT));
    }
    std::filesystem::path dir_;
    render_context *ctx_ = nullptr;
    game_metadata_values saved_{};
};

TEST_F(RenderContextCreate, OpensAFittedWindowWithFontAndFallback)
{
    add_font();
    // An icon that is no image is ignored.
    std::ofstream(dir_ / "icon.png") << "not a png";
    char icon[] = "icon.png";
    game_metadata.icon = icon;
    // The icon file is not an image, yet creation must still succeed.
    ctx_ = render_context_create();
    ASSERT_NE(ctx_, nullptr) << SDL_GetError();
    int w = 0, h = 0;
    SDL_GetWindowSize(ctx_->window, &w, &h);
    // 1280 x 720 fitted to the 1024 x 768 display gives 1024 x 576.
    EXPECT_EQ(w, 1024);
    EXPECT_EQ(h, 576);
    EXPECT_EQ(ctx_->window_id, SDL_GetWindowID(ctx_->window));
    EXPECT_NE(ctx_->default_font, nullptr);
    EXPECT_NE(ctx_->font_cache, nullptr);
    EXPECT_NE(ctx_->fallback_texture, nullptr);
    EXPECT_EQ(ctx_->landscape, 1);
    EXPECT_EQ(SDL_AtomicGet(&ctx_->logical_width), 1280);
    EXPECT_EQ(SDL_AtomicGet(&ctx_->keyboard_focus), 1);
    EXPECT_EQ(SDL_AtomicGet(&ctx_->sizes_changed), 1);
    // The renderer's logical size stays the game size, whatever the window size.
    SDL_RenderGetLogicalSize(ctx_->renderer, &w, &h);
    EXPECT_EQ(w, 1280);
    EXPECT_EQ(h, 720);
}

TEST_F(RenderContextCreate, OnlyTheExactWordSelectsPortrait)
{
    add_font();
    // Only the lower-case word gives portrait; any other value stays landscape.
    const std::pair<const char *, int> cases[] = {{"portrait", 0}, {"Portrait", 1}, {"landscape", 1}};
    for (auto [word, landscape] : cases) {
        std::string copy = word;
        game_metadata.orientation = copy.data();
        ctx_ = render_context_create();
        ASSERT_NE(ctx_, nullptr) << SDL_GetError();
        EXPECT_EQ(ctx_->landscape, landscape) << word;
        // Portrait swaps the game's width and height.
        EXPECT_EQ(ctx_->game_width, landscape ? 1280 : 720) << word;
        EXPECT_EQ(SDL_AtomicGet(&ctx_->logical_height), landscape ? 720 : 1280) << word;
        render_context_destroy(ctx_);
        ctx_ = nullptr;
    }
}

TEST_F(RenderContextCreate, FailsWithoutTheDefaultFont)
{
    // No font was added, so creation returns null and the SDL error names the missing file.
    ctx_ = render_context_create();
    EXPECT_EQ(ctx_, nullptr);
    EXPECT_NE(std::string(SDL_GetError()).find("font.ttf"), std::string::npos) << SDL_GetError();
}

// The frame on a canvas: queued buffers, skip and redraw, clearing.
using RenderFrame = RenderCanvas;

TEST_F(RenderFrame, OlderBuffersAreSkippedAndTheNewestDrawn)
{
    const uint32_t colours[3] = {rgba(255, 0, 0), rgba(0, 255, 0), rgba(0, 0, 255)};
    const char *names[3] = {"one", "two", "three"};
    threadstream *newest = nullptr;
    for (int i = 0; i < 3; i++) {
        cmd_buffer b;
        b.upload(names[i], 1, 1, {colours[i]});
        b.grid();
        b.screen_with_solid(colours[i], 0, 0, 10, 10, rgba(9, 9, 9));
        newest = b.take();
        // Three buffers are queued before a single frame, each uploading a texture under its own
        // name.
        threadstream_queue_push(ctx_->frame_queue, newest);
    }
    SDL_AtomicSet(&engine_flags.start_gate, 0);
    render_frame(ctx_);
    // The frame is expected to open the start gate.
    EXPECT_EQ(SDL_AtomicGet(&engine_flags.start_gate), 1);
    EXPECT_EQ(threadstream_queue_count(ctx_->frame_queue), 0);
    // The older buffers are run in skip mode, which still uploads, so all three textures exist;
    // only the newest is kept, rewound to 0 for later redraws.
    EXPECT_EQ(ctx_->last_frame, newest);
    EXPECT_EQ(ctx_->last_frame->read_pos, 0u);
    for (const char *name : names) EXPECT_NE(entry(name)->texture, nullptr) << name;
    // The clear colour comes from the newest buffer's screen pass, which is blue.
    EXPECT_EQ(ctx_->clear_blue, 255);
    EXPECT_EQ(ctx_->clear_red, 0);

    // Nothing new and nothing asked for: nothing is drawn at all.
    ctx_->screen_uncleared = 7;
    EXPECT_FALSE(render_frame(ctx_));
    // screen_uncleared unchanged shows the call returned before touching the screen.
    EXPECT_EQ(ctx_->screen_uncleared, 7);

    // Nothing new but the window wants its picture: the last buffer is drawn
    // again without its upload.
    texture_cache_entry_replace(entry("three"), nullptr);
    ctx_->redraw_wanted = 1;
    EXPECT_TRUE(render_frame(ctx_));
    EXPECT_EQ(ctx_->last_frame, newest);
    EXPECT_EQ(entry("three")->texture, nullptr);
    EXPECT_EQ(ctx_->screen_uncleared, 0);
}

TEST_F(RenderFrame, ScreenIsClearedWhenNoScreenPassDid)
{
    cmd_buffer first;
    first.grid();
    first.screen_with_solid(rgba(7, 8, 9), 0, 0, 1, 1, rgba(7, 8, 9));
    threadstream_queue_push(ctx_->frame_queue, first.take());
    render_frame(ctx_);

    cmd_buffer targets_only;
    targets_only.one_pass("rt", 255, 0, 0, 255, 10, 10);
    targets_only.end_pass();
    threadstream_queue_push(ctx_->frame_queue, targets_only.take());
    // Grey paint shows whether the screen was cleared: the targets-only frame has no screen pass,
    // so the previous frame's clear colour (7, 8, 9) must appear.
    paint_screen(rgba(200, 200, 200));
    render_frame(ctx_);
    EXPECT_EQ(ctx_->screen_uncleared, 1);
    EXPECT_EQ(rgb_of(640, 360), rgba(7, 8, 9));
}

TEST_F(RenderFrame, NothingEverQueuedClearsToBlack)
{
    paint_screen(rgba(200, 200, 200));
    render_frame(ctx_);
    EXPECT_EQ(ctx_->last_frame, nullptr);
    EXPECT_EQ(rgb_of(3, 3), rgba(0, 0, 0));
    // A null context is accepted without effect.
    render_frame(nullptr);
}

TEST_F(RenderFrame, EventsGoToTheSimulationInOneBatch)
{
    // Drain whatever the display reported so far.
    render_frame(ctx_);
    while (threadstream *old = threadstream_queue_pop(ctx_->event_queue)) threadstream_release(old);
    render_frame(ctx_);
    EXPECT_EQ(threadstream_queue_count(ctx_->event_queue), 0);

    engine_flags_record saved = engine_flags;
    SDL_Event ev;
    SDL_zero(ev);
    // Entering the background should pause the simulation, the size change should mark the window
    // resized and refresh the scale, and the user event only passes through.
    ev.type = SDL_APP_WILLENTERBACKGROUND;
    SDL_PushEvent(&ev);
    SDL_zero(ev);
    ev.type = SDL_WINDOWEVENT;
    ev.window.windowID = ctx_->window_id;
    ev.window.event = SDL_WINDOWEVENT_SIZE_CHANGED;
    SDL_PushEvent(&ev);
    SDL_zero(ev);
    ev.type = SDL_USEREVENT;
    ev.user.code = 77;
    SDL_PushEvent(&ev);
    SDL_AtomicSet(&engine_flags.reset_pacing, 1);
    SDL_AtomicSet(&engine_flags.window_resized, 0);
    SDL_AtomicSet(&ctx_->sizes_changed, 0);
    render_frame(ctx_);

    EXPECT_EQ(SDL_AtomicGet(&engine_flags.pause_simulation), 1);
    EXPECT_EQ(SDL_AtomicGet(&engine_flags.reset_pacing), 0);
    EXPECT_EQ(SDL_AtomicGet(&engine_flags.window_resized), 1);
    EXPECT_EQ(SDL_AtomicGet(&ctx_->sizes_changed), 1);  // the scale was updated
    ASSERT_EQ(threadstream_queue_count(ctx_->event_queue), 1);
    threadstream *batch = threadstream_queue_pop(ctx_->event_queue);
    uint64_t count = 0;
    // A batch is an 8-byte event count followed by each SDL_Event at 56 bytes, so the third starts
    // at 8 + 2 * 56 = 120.
    memcpy(&count, batch->data, 8);
    ASSERT_EQ(count, 3u);
    EXPECT_EQ(batch->length, 8u + 3u * 56u);
    SDL_Event last;
    memcpy(&last, batch->data + 8 + 2 * 56, 56);
    EXPECT_EQ(last.type, (uint32_t)SDL_USEREVENT);
    EXPECT_EQ(last.user.code, 77);
    threadstream_release(batch);

    // Puts back the engine flags this test changed.
    SDL_AtomicSet(&engine_flags.pause_simulation, SDL_AtomicGet(&saved.pause_simulation));
    SDL_AtomicSet(&engine_flags.reset_pacing, SDL_AtomicGet(&saved.reset_pacing));
    SDL_AtomicSet(&engine_flags.window_resized, SDL_AtomicGet(&saved.window_resized));
}

TEST_F(RenderFrame, RedrawOfADamagedBufferDrawsWhatItsFirstRunDrew)
{
    cmd_buffer b;
    b.grid();
    b.screen_with_solid(rgba(0, 0, 255), 0, 0, 100, 100, rgba(255, 0, 0));
    // A grid opcode with none of its words: the first run stops here, after the square was drawn.
    b.word(RENDER_CMD_SET_GRID);  // cut short: the buffer breaks off here
    threadstream_queue_push(ctx_->frame_queue, b.take());
    render_frame(ctx_);
    ASSERT_NE(ctx_->last_frame, nullptr);
    EXPECT_EQ(rgb_of(50, 670), rgba(255, 0, 0));
    // The kept buffer is rewound, and its error flag cleared, so it can be run again.
    EXPECT_EQ(ctx_->last_frame->read_pos, 0u);
    EXPECT_EQ(ctx_->last_frame->error, 0);

    // Two redraws check that the cleared error holds: each one draws the square and the blue
    // screen again.
    for (int redraw = 0; redraw < 2; redraw++) {
        paint_screen(rgba(200, 200, 200));
        ctx_->redraw_wanted = 1;
        render_frame(ctx_);
        EXPECT_EQ(rgb_of(50, 670), rgba(255, 0, 0)) << redraw;
        EXPECT_EQ(rgb_of(640, 360), rgba(0, 0, 255)) << redraw;
        EXPECT_EQ(ctx_->screen_uncleared, 0) << redraw;
    }
}

TEST_F(RenderFrame, ZeroSizedOutputKeepsTheLastScale)
{
    game_metadata.hd = 1;
    // With hd set, the 1280 x 720 canvas output gives scale 1.
    render_context_update_scale(ctx_);
    ASSERT_FLOAT_EQ(render_context_scale(ctx_), 1.0f);
    ASSERT_EQ(SDL_AtomicGet(&ctx_->output_width), 1280);

    // A minimised window: the renderer's output is 0 x 0.
    SDL_Surface *none = SDL_CreateRGBSurfaceWithFormat(0, 0, 0, 32, SDL_PIXELFORMAT_ABGR8888);
    ASSERT_NE(none, nullptr) << SDL_GetError();
    SDL_Renderer *minimised = SDL_CreateSoftwareRenderer(none);
    ASSERT_NE(minimised, nullptr) << SDL_GetError();
    int ow = -1, oh = -1;
    SDL_GetRendererOutputSize(minimised, &ow, &oh);
    ASSERT_EQ(ow, 0);
    ASSERT_EQ(oh, 0);
    SDL_Renderer *real = ctx_->renderer;
    // The real renderer is swapped out only for this call and put back before any check.
    ctx_->renderer = minimised;
    SDL_AtomicSet(&ctx_->sizes_changed, 0);
    render_context_update_scale(ctx_);
    ctx_->renderer = real;
    SDL_DestroyRenderer(minimised);
    SDL_FreeSurface(none);

    // None of the stored sizes change, and sizes_changed stays 0, so no size change is announced.
    EXPECT_FLOAT_EQ(render_context_scale(ctx_), 1.0f);
    EXPECT_EQ(SDL_AtomicGet(&ctx_->scale_percent), 100);
    EXPECT_EQ(SDL_AtomicGet(&ctx_->output_width), 1280);
    EXPECT_EQ(SDL_AtomicGet(&ctx_->output_height), 720);
    EXPECT_EQ(SDL_AtomicGet(&ctx_->letterbox_x), 0);
    EXPECT_EQ(SDL_AtomicGet(&ctx_->letterbox_y), 0);
    EXPECT_EQ(SDL_AtomicGet(&ctx_->sizes_changed), 0);
    int lw = 0, lh = 0;
    SDL_RenderGetLogicalSize(ctx_->renderer, &lw, &lh);
    EXPECT_EQ(lw, 1280);
    EXPECT_EQ(lh, 720);
}

TEST_F(RenderFrame, UrlIsOpenedOnceThoughTheFrameIsRedrawn)
{
    // SDL opens URLs with xdg-open from PATH: a stub notes each call.
    fs::path bin = dir_ / "bin";
    fs::create_directories(bin);
    fs::path opened = dir_ / "opened.txt";
    // The stub appends its first argument to opened.txt, one line per call.
    write_host_file(bin / "xdg-open", "#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" + opened.string() + "'\n");
    fs::permissions(bin / "xdg-open", fs::perms::owner_all);
    const char *old_path = getenv("PATH");
    std::string saved_path = old_path ? old_path : "";
    // The stub folder goes first on PATH, so the stub is the one found.
    setenv("PATH", (bin.string() + ":" + saved_path).c_str(), 1);

    cmd_buffer b;
    render_cmd_write_text_command(b.buf, RENDER_CMD_OPEN_URL, "https://example.invalid/quovant");
    b.grid();
    b.screen_with_solid(rgba(0, 0, 0), 0, 0, 10, 10, rgba(255, 0, 0));
    threadstream *buffer = b.take();
    threadstream_queue_push(ctx_->frame_queue, buffer);
    // The first frame runs the buffer; the three after it are redraws, which leave the URL command
    // out.
    for (int i = 0; i < 4; i++) render_frame(ctx_);  // one run, then redraws
    EXPECT_EQ(ctx_->last_frame, buffer);

    // The stub runs in a process of its own: wait for it, then a little more
    // for any second call.
    for (int waited = 0; waited < 5000 && !fs::exists(opened); waited += 20) SDL_Delay(20);
    SDL_Delay(500);
    // PATH is put back before the check, so a failure does not leave it changed.
    setenv("PATH", saved_path.c_str(), 1);
    EXPECT_EQ(read_host_file(opened), "https://example.invalid/quovant\n");
}

// A game that shows the same picture tick after tick is not drawn again; a
// frame that differs, carries a one-shot command or draws into a target that
// keeps its content is.
TEST_F(RenderFrame, RepeatedPicturesAreNotDrawnAgain)
{
    enum kind { SAME, OTHER_SOLID, WITH_UPLOAD, KEPT_TARGET };
    struct repeat_case {
        const char *name;
        kind k;
        bool drawn;
    };
    const repeat_case cases[] = {
        {"the same picture", SAME, false},
        {"another solid", OTHER_SOLID, true},
        {"a pixel upload (one-shot) in it", WITH_UPLOAD, true},
        {"a target drawn without clearing", KEPT_TARGET, true},
    };
    // second changes the buffer only in the OTHER_SOLID case, where the solid grows from 100 to
    // 200 wide; the other kinds build the same bytes twice.
    auto make = [](kind k, bool second) {
        cmd_buffer b;
        if (k == WITH_UPLOAD) b.upload("up", 1, 1, {0xff0000ffu});
        b.grid();
        if (k == KEPT_TARGET) {
            render_cmd_write_passes(b.buf, 2, 0);
            // The kept target is the case where the picture depends on more than this buffer, so
            // it must be drawn even when the buffer repeats.
            b.pass("kept", 0, 0, 0, 255, 10, 10, 0, 0);
            b.end_pass();
        } else {
            render_cmd_write_passes(b.buf, 1, 0);
        }
        b.pass(nullptr, 0, 0, 255);
        b.solid(0, 0, (k == OTHER_SOLID && second) ? 200 : 100, 100, rgba(255, 0, 0));
        b.end_pass();
        return b.take();
    };
    for (const repeat_case &c : cases) {
        threadstream_queue_push(ctx_->frame_queue, make(c.k, false));
        ctx_->redraw_wanted = 1;  // the first of the pair is always drawn
        EXPECT_TRUE(render_frame(ctx_)) << c.name;
        // Grey paint shows whether the second frame drew: the centre stays grey only if drawing
        // was left out.
        paint_screen(rgba(200, 200, 200));
        threadstream_queue_push(ctx_->frame_queue, make(c.k, true));
        EXPECT_EQ(render_frame(ctx_), c.drawn) << c.name;
        EXPECT_EQ(rgb_of(640, 360) == rgba(200, 200, 200), !c.drawn) << c.name;
        EXPECT_EQ(threadstream_queue_count(ctx_->frame_queue), 0) << c.name;
    }

    // Now and then the same picture is drawn all the same, and a window that
    // asks for its picture gets it.
    int drawn = 0;
    // RENDER_FRAME_MAX_REPEATS + 1 identical frames in a row: exactly one of them is drawn.
    for (int i = 0; i < RENDER_FRAME_MAX_REPEATS + 1; i++) {
        threadstream_queue_push(ctx_->frame_queue, make(SAME, true));
        drawn += render_frame(ctx_) ? 1 : 0;
    }
    EXPECT_EQ(drawn, 1);
    threadstream_queue_push(ctx_->frame_queue, make(SAME, true));
    // Asking for a redraw forces a draw even of a repeated picture.
    ctx_->redraw_wanted = 1;
    EXPECT_TRUE(render_frame(ctx_));
}
