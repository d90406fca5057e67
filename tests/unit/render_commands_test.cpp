// The command interpreter on a headless canvas: top-level commands, the
// reading rules for bad opcodes and damaged buffers, skip and redraw modes,
// pixel uploads and screenshots.
#include "render_canvas.h"

namespace fs = std::filesystem;

namespace {

// Runs command buffers through the interpreter with the RenderCanvas fixture's run helper, and
// checks what they leave in the context, the texture cache, the screen and the screenshot folder.
// cmd_buffer starts each buffer with a frame header, and its helpers append records;
// screenshot_frame puts a one-pass screen frame ahead of each screenshot record. The tests pin
// down how damage is read: a bad top-level opcode or a truncated record ends the buffer but keeps
// what already ran, while a stray word inside a pass is skipped. run's last two flags select skip
// mode, in which one-shot commands such as uploads, unloads and screenshots are still carried out,
// and redraw mode, in which they are left out. The screenshot colour key and the upload size check
// are also tested directly.
const uint32_t RED = rgba(255, 0, 0), GREEN = rgba(0, 255, 0), BLUE = rgba(0, 0, 255), WHITE = rgba(255, 255, 255),
               BLACK = rgba(0, 0, 0);

void write_screenshot(cmd_buffer &b, const char *path, float x, float y, float w, float h,
                      int32_t tolerance = RENDER_SCREENSHOT_NO_KEY, int32_t r = 0, int32_t g = 0, int32_t bl = 0,
                      int32_t a = 0)
{
    render_screenshot_record s = {path, x, y, w, h, tolerance, r, g, bl, a};
    // The writer's result is ignored, so a failed write shows up only later, as a missing file.
    render_cmd_write_screenshot(b.buf, &s);
}

// A frame asking for a screenshot: a screen pass of background (1, 2, 3)
// with a white 20 x 20 square whose bottom-left corner is at (10, 10).
void screenshot_frame(cmd_buffer &b)
{
    b.grid();
    render_cmd_write_passes(b.buf, 1, 1);
    b.pass(nullptr, 1, 2, 3);
    b.solid(10, 10, 20, 20, WHITE);
    b.end_pass();
}

}  // namespace

using RenderCommands = RenderCanvas;

TEST_F(RenderCommands, HeaderOnlyBufferDoesNothing)
{
    cmd_buffer b;
    // read_pos 8 is just past the two-word header; no error and the transform still off mean an
    // empty body is a valid frame.
    run(b);
    EXPECT_EQ(b.buf->read_pos, 8u);
    EXPECT_FALSE(b.buf->error);
    EXPECT_EQ(SDL_AtomicGet(&ctx_->transform_on), 0);

    // Not even the header: nothing is read and nothing breaks.
    threadstream *empty = threadstream_get();
    // A stream with no bytes at all and a null stream are both accepted without failing.
    render_run_commands(ctx_, empty, 0, 0);
    render_run_commands(ctx_, nullptr, 0, 0);
    threadstream_release(empty);
}

TEST_F(RenderCommands, SetGridTruncatesTheOriginAndTurnsTheTransformOn)
{
    cmd_buffer b;
    // The origin is truncated toward zero, so 640.9 gives 640 and 360.2 gives 360; the y direction
    // is stored as given.
    b.grid(640.9f, 360.2f, -1);
    run(b);
    EXPECT_EQ(SDL_AtomicGet(&ctx_->origin_x), 640);
    EXPECT_EQ(SDL_AtomicGet(&ctx_->origin_y), 360);
    EXPECT_EQ(ctx_->y_direction, -1);
    EXPECT_EQ(SDL_AtomicGet(&ctx_->transform_on), 1);
    EXPECT_EQ(SDL_AtomicGet(&ctx_->sizes_changed), 1);

    // Out-of-range and NaN origins stay defined.
    cmd_buffer c;
    // NaN is expected to become 0, and 1e20, beyond the int range, to saturate at INT32_MAX,
    // avoiding an out-of-range float-to-int conversion.
    c.grid(NAN, 1e20f, 1);
    run(c);
    EXPECT_EQ(SDL_AtomicGet(&ctx_->origin_x), 0);
    EXPECT_EQ(SDL_AtomicGet(&ctx_->origin_y), INT32_MAX);
}

TEST_F(RenderCommands, BadTopLevelOpcodesStopTheBuffer)
{
    // Each of these at top level ends the buffer: the grid after it never runs.
    for (int32_t op : {1, 2, 3, 4, 5, 9, 17, 19, -1}) {
        SDL_AtomicSet(&ctx_->transform_on, 0);
        cmd_buffer b;
        b.word(RENDER_CMD_NOP);
        b.word(op);
        b.grid();
        run(b);
        EXPECT_EQ(SDL_AtomicGet(&ctx_->transform_on), 0) << op;
        EXPECT_EQ(b.buf->read_pos, 16u) << op;
    }
}

TEST_F(RenderCommands, TruncatedTopLevelRecordIsNotCarriedOut)
{
    cmd_buffer b;
    b.word(RENDER_CMD_SET_GRID);
    threadstream_write_float(b.buf, 100);
    // Only two of the three grid words exist, so the record fails as a whole: error is set and
    // none of its values are applied.
    threadstream_write_float(b.buf, 200);  // y_direction missing
    run(b);
    EXPECT_TRUE(b.buf->error);
    EXPECT_EQ(SDL_AtomicGet(&ctx_->transform_on), 0);
    EXPECT_EQ(SDL_AtomicGet(&ctx_->origin_x), 0);
}

TEST_F(RenderCommands, ForeignOpcodeInAPassIsSkippedAsOneWord)
{
    cmd_buffer b;
    b.one_pass(nullptr, 0, 0, 0);
    b.word(RENDER_CMD_SET_FULLSCREEN);  // not an in-pass opcode: one word
    b.word(RENDER_CMD_NOP);
    // 99 is no opcode at all; inside a pass it is also skipped as a single word, and the solid
    // after it still draws.
    b.word(99);
    b.solid(0, 0, 100, 100, RED);
    b.end_pass();
    b.grid(5, 720, -1);
    run(b);
    EXPECT_FALSE(b.buf->error);
    EXPECT_EQ(rgb_of(50, 670), RED);
    EXPECT_EQ(SDL_AtomicGet(&ctx_->origin_x), 5);  // the record after the passes ran
}

TEST_F(RenderCommands, PassWithoutEndStopsTheBufferAndKeepsWhatRan)
{
    cmd_buffer b;
    b.grid();
    b.upload("early", 1, 1, {RED});
    // Two passes are announced, but the only one written never ends, so the run fails while the
    // earlier upload survives.
    render_cmd_write_passes(b.buf, 2, 0);
    b.pass("rt", 0, 0, 255, 255, 100, 100);
    b.solid(0, 0, 10, 10, RED);  // no END_PASS, and the buffer ends
    run(b);
    EXPECT_TRUE(b.buf->error);
    EXPECT_NE(entry("early")->texture, nullptr);
    // Drawing goes back to the screen even though the pass broke off.
    EXPECT_EQ(SDL_GetRenderTarget(ctx_->renderer), nullptr);
}

TEST_F(RenderCommands, PassesWithNoPassConsumeOnlyTheirCounts)
{
    cmd_buffer b;
    // With zero passes only the count words are read, and the grid record after them still runs.
    render_cmd_write_passes(b.buf, 0, 1);
    b.grid(7, 720, -1);
    run(b);
    EXPECT_FALSE(b.buf->error);
    EXPECT_EQ(SDL_AtomicGet(&ctx_->origin_x), 7);
}

TEST_F(RenderCommands, UploadMakesATextureOfTheRecordsSize)
{
    cmd_buffer b;
    b.upload("px", 2, 1, {RED, GREEN});
    b.upload("short", 2, 1, {RED, GREEN}, 4);  // 4 bytes missing: ignored
    // A zero width makes no texture.
    b.upload("zero", 0, 1, {});
    b.upload(nullptr, 1, 1, {RED});
    // Neither a null name nor an empty name gives a texture; only the empty one can be looked up
    // below, as the entry named "".
    b.upload("", 1, 1, {RED});
    run(b);
    int w = 0, h = 0;
    ASSERT_NE(entry("px")->texture, nullptr);
    SDL_QueryTexture(entry("px")->texture, nullptr, nullptr, &w, &h);
    EXPECT_EQ(w, 2);
    EXPECT_EQ(h, 1);
    EXPECT_EQ(entry("short")->texture, nullptr);
    EXPECT_EQ(entry("zero")->texture, nullptr);
    EXPECT_EQ(entry("")->texture, nullptr);

    // Drawn as a sprite: left half red, right half green.
    cmd_buffer d;
    d.one_pass(nullptr, 0, 0, 0);
    render_sprite_record sp = render_sprite_defaults();
    sp.path = "px";
    sp.w = 200;
    sp.h = 100;
    // The 2 x 1 texture is stretched to 200 x 100, so each source pixel covers 100 columns: x 50
    // samples red and x 150 samples green.
    render_cmd_write_sprite(d.buf, &sp);
    d.end_pass();
    run(d);
    EXPECT_EQ(rgb_of(50, 650), RED);
    EXPECT_EQ(rgb_of(150, 650), GREEN);

    // The same name with another size gets a new texture of that size.
    cmd_buffer again;
    // A 3 x 2 upload under a name that already has a 2 x 1 texture leaves a texture of the new
    // size.
    again.upload("px", 3, 2, {BLUE, BLUE, BLUE, BLUE, BLUE, BLUE});
    run(again);
    SDL_QueryTexture(entry("px")->texture, nullptr, nullptr, &w, &h);
    EXPECT_EQ(w, 3);
    EXPECT_EQ(h, 2);
}

TEST_F(RenderCommands, RedrawLeavesOutOneShotCommandsButSkipCarriesThemOut)
{
    cmd_buffer b;
    b.upload("once", 1, 1, {RED});
    // An unload record written by hand: the opcode word, then the name as a stream string.
    b.word(RENDER_CMD_UNLOAD_TEXTURE);
    threadstream_write_string(b.buf, "gone");
    b.grid(3, 720, -1);
    // A real texture is cached under "gone" beforehand, so the unload has something to remove.
    SDL_Texture *gone = SDL_CreateTexture(ctx_->renderer, SDL_PIXELFORMAT_ABGR8888, SDL_TEXTUREACCESS_STATIC, 1, 1);
    texture_cache_entry_replace(entry("gone"), gone);

    // Redraw mode: neither the upload nor the unload happens, but the grid still runs.
    run(b, 0, 1);
    EXPECT_EQ(entry("once")->texture, nullptr);
    EXPECT_EQ(entry("gone")->texture, gone);
    EXPECT_EQ(SDL_AtomicGet(&ctx_->origin_x), 3);  // the grid runs again

    // Skip mode on the same buffer carries out both one-shot commands.
    run(b, 1, 0);
    EXPECT_NE(entry("once")->texture, nullptr);
    EXPECT_EQ(entry("gone")->texture, nullptr);
    EXPECT_STREQ(entry("gone")->name, "gone");  // the entry stays
}

TEST_F(RenderCommands, InvalidMouseGrabIsLoggedThirtyTimes)
{
    log_capture logs;
    cmd_buffer b;
    // 35 grab commands with the invalid value 3, more than the logging limit.
    for (int i = 0; i < 35; i++) render_cmd_write_int_command(b.buf, RENDER_CMD_MOUSE_GRAB, 3);
    run(b);
    const std::string grab = "App tried to set an invalid mouse grab value of 3, ignoring";
    const std::string notice = "(Too many logs entries like this, not logging it again.)";
    std::vector<std::string> lines = logs.take();
    int grabs = 0, notices = 0, last_grab = -1, notice_at = -1;
    for (int i = 0; i < (int)lines.size(); i++) {
        if (lines[i].find(grab) != std::string::npos) grabs++, last_grab = i;
        if (lines[i].find(notice) != std::string::npos) notices++, notice_at = i;
    }
    EXPECT_EQ(grabs, 30);
    // The thirtieth line is followed by the notice, once.
    EXPECT_EQ(notices, 1);
    // The notice comes on the line right after the last logged grab.
    EXPECT_EQ(notice_at, last_grab + 1);

    cmd_buffer valid;
    // 0, 1 and 2 are valid grab values: none of them fails the buffer or logs a grab message.
    for (int mode : {0, 1, 2, 0}) render_cmd_write_int_command(valid.buf, RENDER_CMD_MOUSE_GRAB, mode);
    run(valid);
    EXPECT_FALSE(valid.buf->error);
    EXPECT_EQ(logs.count("mouse grab"), 0);
}

TEST_F(RenderCommands, SystemCursorNamesAreExact)
{
    // Names must match exactly: a change of case, an empty string or null gives -1.
    EXPECT_EQ(render_system_cursor_id("arrow"), SDL_SYSTEM_CURSOR_ARROW);
    EXPECT_EQ(render_system_cursor_id("ibeam"), SDL_SYSTEM_CURSOR_IBEAM);
    EXPECT_EQ(render_system_cursor_id("wait"), SDL_SYSTEM_CURSOR_WAIT);
    EXPECT_EQ(render_system_cursor_id("hand"), SDL_SYSTEM_CURSOR_HAND);
    EXPECT_EQ(render_system_cursor_id("Hand"), -1);
    EXPECT_EQ(render_system_cursor_id(""), -1);
    EXPECT_EQ(render_system_cursor_id(nullptr), -1);

    // Cursor commands of every kind read cleanly on a headless display.
    cmd_buffer b;
    render_cmd_write_text_command(b.buf, RENDER_CMD_SET_SYSTEM_CURSOR, "hand");
    render_cmd_write_text_command(b.buf, RENDER_CMD_SET_SYSTEM_CURSOR, "Hand");
    // A cursor image whose file does not exist, then the same record with a null path, must both
    // be read and passed over without failing.
    render_cursor_image_record c = {"missing.png", 1, 2};
    render_cmd_write_cursor_image(b.buf, &c);
    c.path = nullptr;
    render_cmd_write_cursor_image(b.buf, &c);
    render_cmd_write_int_command(b.buf, RENDER_CMD_SHOW_CURSOR, 1);
    render_cmd_write_int_command(b.buf, RENDER_CMD_SET_FULLSCREEN, 1);  // no window: nothing
    // The grid goes last: origin 9 being set shows that every cursor command before it was read to
    // its end.
    b.grid(9, 720, -1);
    run(b);
    EXPECT_FALSE(b.buf->error);
    EXPECT_EQ(SDL_AtomicGet(&ctx_->origin_x), 9);
}

TEST_F(RenderCommands, ScreenshotWritesTheCapturedRectangleAsDrawn)
{
    cmd_buffer b;
    screenshot_frame(b);
    // A nested path: the missing folders below the screenshot folder are expected to be created.
    write_screenshot(b, "shots/deep/a.png", 0, 0, 100, 50);
    run(b);
    ASSERT_FALSE(b.buf->error);

    unsigned w = 0, h = 0;
    std::vector<uint32_t> px;
    ASSERT_TRUE(read_png("shots/deep/a.png", &w, &h, &px));
    ASSERT_EQ(w, 100u);
    ASSERT_EQ(h, 50u);
    // Rows from the top: the square covers rows 20..39 and columns 10..29.
    EXPECT_EQ(px[25 * 100 + 15], WHITE);
    // (1, 2, 3) is the pass background, seen above and to the left of the square.
    EXPECT_EQ(px[5 * 100 + 50], rgba(1, 2, 3));
    EXPECT_EQ(px[45 * 100 + 9], rgba(1, 2, 3));
    // (29, 39) is the square's far corner; both bounds are inclusive.
    EXPECT_EQ(px[39 * 100 + 29], WHITE);
    // The screen got the same picture.
    EXPECT_EQ(rgb_of(15, 695), WHITE);
}

TEST_F(RenderCommands, ScreenshotColourKeyMakesMatchingPixelsTransparent)
{
    // Each case gives a tolerance and a key colour, then what the white square and the background
    // become; a pixel within tolerance on every channel takes the key's alpha, e.g. at tolerance 3
    // the background (1, 2, 3) is within 3 of black on each channel, so it gets alpha 7.
    struct key_case {
        int32_t tolerance, r, g, b, a;
        uint32_t white_becomes, background_becomes;
    } cases[] = {
        {0, 255, 255, 255, 0, rgba(255, 255, 255, 0), rgba(1, 2, 3)},
        {2, 0, 0, 0, 7, WHITE, rgba(1, 2, 3)},     // blue 3 is not within 2 of black...
        {3, 0, 0, 0, 7, WHITE, rgba(1, 2, 3, 7)},  // ... but within 3 it is
        {0, 300, 999, 256, -5, rgba(255, 255, 255, 0), rgba(1, 2, 3)},  // channels clamped
        {RENDER_SCREENSHOT_NO_KEY, 255, 255, 255, 0, WHITE, rgba(1, 2, 3)},
        {INT32_MIN, 0, 0, 0, 0, WHITE, rgba(1, 2, 3)},
        {INT32_MAX, 0, 0, 0, 9, rgba(255, 255, 255, 9), rgba(1, 2, 3, 9)},
    };
    int n = 0;
    for (const key_case &c : cases) {
        // Each case writes its own file, so a file left from an earlier case cannot pass a later
        // check.
        std::string name = "key" + std::to_string(n++) + ".png";
        cmd_buffer b;
        screenshot_frame(b);
        write_screenshot(b, name.c_str(), 0, 0, 100, 50, c.tolerance, c.r, c.g, c.b, c.a);
        run(b);
        unsigned w = 0, h = 0;
        std::vector<uint32_t> px;
        ASSERT_TRUE(read_png(name, &w, &h, &px)) << name;
        EXPECT_EQ(px[25 * 100 + 15], c.white_becomes) << name;
        EXPECT_EQ(px[5 * 100 + 50], c.background_becomes) << name;
    }
}

TEST_F(RenderCommands, ScreenshotRectangleIsClampedToTheCapture)
{
    cmd_buffer b;
    screenshot_frame(b);
    // Only 50 of the 100 columns lie on screen, so the file is 50 wide, and screen x 15, inside
    // the square, lands at column 15.
    write_screenshot(b, "left.png", -50, 0, 100, 50);     // half off the left edge
    // y 700 with height 100 reaches past the 720-row top, so only 20 rows remain.
    write_screenshot(b, "top.png", 0, 700, 10, 100);      // reaches above the top
    write_screenshot(b, "off.png", 2000, 0, 100, 50);     // entirely off screen
    write_screenshot(b, "empty.png", 10, 10, 0, 50);      // no width
    // Negative sizes are expected to be normalised to the rectangle (0, 0, 100, 50).
    write_screenshot(b, "flipped.png", 100, 50, -100, -50);  // negative sizes: same place
    run(b);
    unsigned w = 0, h = 0;
    std::vector<uint32_t> px;
    ASSERT_TRUE(read_png("left.png", &w, &h, &px));
    EXPECT_EQ(w, 50u);
    EXPECT_EQ(h, 50u);
    EXPECT_EQ(px[25 * 50 + 15], WHITE);
    ASSERT_TRUE(read_png("top.png", &w, &h, &px));
    EXPECT_EQ(w, 10u);
    EXPECT_EQ(h, 20u);
    EXPECT_FALSE(fs::exists(dir_ / "off.png"));
    EXPECT_FALSE(fs::exists(dir_ / "empty.png"));
    ASSERT_TRUE(read_png("flipped.png", &w, &h, &px));
    EXPECT_EQ(w, 100u);
    EXPECT_EQ(h, 50u);
    EXPECT_EQ(px[25 * 100 + 15], WHITE);
}

TEST_F(RenderCommands, ScreenshotPathsStayBelowTheGameFolder)
{
    // A sibling of the screenshot folder, reached below through "..".
    fs::path outside = dir_.parent_path() / (dir_.filename().string() + "-escape.png");
    cmd_buffer b;
    screenshot_frame(b);
    std::string escape = "../" + outside.filename().string();
    write_screenshot(b, escape.c_str(), 0, 0, 10, 10);
    write_screenshot(b, (dir_ / "abs.png").c_str(), 0, 0, 10, 10);
    write_screenshot(b, "back\\slash.png", 0, 0, 10, 10);
    // The escape, the absolute path, the backslash and the null path are each refused without
    // failing the buffer, and ok.png after them is still written.
    write_screenshot(b, nullptr, 0, 0, 10, 10);
    write_screenshot(b, "ok.png", 0, 0, 10, 10);
    run(b);
    EXPECT_FALSE(b.buf->error);
    EXPECT_FALSE(fs::exists(outside));
    EXPECT_FALSE(fs::exists(dir_ / "abs.png"));
    EXPECT_FALSE(fs::exists(dir_ / "back\\slash.png"));
    EXPECT_TRUE(fs::exists(dir_ / "ok.png"));
    // Removes the file in case the escape was written after all.
    fs::remove(outside);
}

TEST_F(RenderCommands, ScreenshotNeedsACaptureAndIsNotRepeatedOnRedraw)
{
    // No screenshot pass has ever run: no capture texture, no file.
    cmd_buffer first;
    first.grid();
    first.screen_with_solid(BLACK, 0, 0, 10, 10, WHITE);
    write_screenshot(first, "none.png", 0, 0, 10, 10);
    run(first);
    // With no screenshot pass run yet there is no capture texture, so the screenshot is dropped.
    EXPECT_EQ(ctx_->capture_texture, nullptr);
    EXPECT_FALSE(fs::exists(dir_ / "none.png"));

    cmd_buffer b;
    screenshot_frame(b);
    write_screenshot(b, "once.png", 0, 0, 10, 10);
    run(b);
    ASSERT_TRUE(fs::exists(dir_ / "once.png"));
    // Removing the file lets the next checks see whether another run writes it again.
    fs::remove(dir_ / "once.png");
    run(b, 0, 1);
    EXPECT_FALSE(fs::exists(dir_ / "once.png"));
    // A skipped (older) buffer still takes its screenshot.
    run(b, 1, 0);
    EXPECT_TRUE(fs::exists(dir_ / "once.png"));
}

TEST_F(RenderCommands, ScreenshotWithoutAFolderWritesNothing)
{
    // A null folder turns screenshots off without failing the buffer.
    render_set_screenshot_dir(ctx_, nullptr);
    cmd_buffer b;
    screenshot_frame(b);
    write_screenshot(b, "x.png", 0, 0, 10, 10);
    run(b);
    EXPECT_FALSE(b.buf->error);
    EXPECT_FALSE(fs::exists(dir_ / "x.png"));
}

TEST(RenderScreenshotKey, BoundsAreInclusiveAndWideTolerancesDoNotOverflow)
{
    // Three RGBA pixels, (10, 10, 10), (12, 8, 10) and (13, 10, 10), all opaque; against key (10,
    // 10, 10) with tolerance 2, the first two are within 2 on each channel and the third is 3 away
    // in red.
    uint8_t px[3 * 4] = {10, 10, 10, 255, 12, 8, 10, 255, 13, 10, 10, 255};
    render_screenshot_key(px, 3, 2, 10, 10, 10, 0);
    EXPECT_EQ(px[3], 0);
    EXPECT_EQ(px[7], 0);
    EXPECT_EQ(px[11], 255);
    // 13 minus -INT32_MAX does not fit in 32 bits; the expected match of every pixel shows the
    // bounds are computed without overflow.
    render_screenshot_key(px, 3, INT32_MAX, -INT32_MAX, 0, 0, 1);
    EXPECT_EQ(px[3], 1);
    EXPECT_EQ(px[11], 1);
}

TEST(RenderUploadSize, SizesAreCheckedIn64BitsAndAgainstTheRenderersLimits)
{
    // Arguments are width, height, byte length and the renderer's maximum width and height; 2 x 1
    // pixels need exactly 8 bytes, so 4 is too few.
    EXPECT_TRUE(render_upload_size_ok(2, 1, 8, 0, 0));
    EXPECT_FALSE(render_upload_size_ok(2, 1, 4, 0, 0));
    EXPECT_FALSE(render_upload_size_ok(0, 1, 0, 0, 0));
    EXPECT_FALSE(render_upload_size_ok(1, -1, 4, 0, 0));
    // 65536 x 65536 x 4 wraps to 0 in 32 bits; in 64 bits it is 2^34.
    EXPECT_FALSE(render_upload_size_ok(65536, 65536, 0, 0, 0));
    EXPECT_FALSE(render_upload_size_ok(INT32_MAX, 1, 4ull * INT32_MAX, 0, 0));  // no pitch for that row
    // Within the renderer's maximum texture size; 0 means none.
    EXPECT_TRUE(render_upload_size_ok(4096, 1, 4096 * 4, 4096, 4096));
    EXPECT_FALSE(render_upload_size_ok(4097, 1, 4097 * 4, 4096, 4096));
    EXPECT_FALSE(render_upload_size_ok(1, 4097, 4097 * 4, 4096, 4096));
    // With no limit, 20000 x 1 is accepted.
    EXPECT_TRUE(render_upload_size_ok(20000, 1, 20000 * 4, 0, 0));
}
