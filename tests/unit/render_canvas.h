#pragma once
// A headless 1280 x 720 render context for the command interpreter and pass
// drawing tests: SDL's dummy video driver, a software renderer drawing into a
// surface, the real fallback texture, both queues, and a temporary folder
// mounted first in PhysicsFS that also takes the screenshots.

#include <SDL.h>
#include <gtest/gtest.h>
#include <lodepng.h>
#include <physfs.h>
#include <stdlib.h>
#include <string.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "core/log.h"
#include "core/metadata.h"
#include "core/threadstream.h"
#include "render/font.h"
#include "render/image.h"
#include "render/render_cmd.h"
#include "render/render_commands.h"
#include "render/render_context.h"
#include "render/render_pass.h"
#include "render/texture_cache.h"
#include "temp_folder.h"

// Colours are compared as 0xRRGGBBAA words.
constexpr uint32_t rgba(uint8_t r, uint8_t g, uint8_t b, uint8_t a = 255)
{
    return (uint32_t)r << 24 | (uint32_t)g << 16 | (uint32_t)b << 8 | a;
}

// One command buffer with its frame header written.
struct cmd_buffer {
    threadstream *buf;
    cmd_buffer() : buf(threadstream_get()) { render_cmd_write_frame_header(buf, 0); }
    ~cmd_buffer() { threadstream_release(buf); }
    cmd_buffer(const cmd_buffer &) = delete;
    cmd_buffer &operator=(const cmd_buffer &) = delete;
    // Hands the buffer over (to a queue); the destructor then leaves it alone.
    threadstream *take()
    {
        threadstream *b = buf;
        buf = nullptr;
        return b;
    }
    void word(int32_t v) { threadstream_write_int(buf, v); }
    // The framework's usual grid: origin at the bottom-left, y upwards.
    void grid(float ox = 0, float oy = 720, int32_t ydir = -1)
    {
        render_grid_record g = {ox, oy, ydir};
        render_cmd_write_grid(buf, &g);
    }
    void pass(const char *target, int32_t r, int32_t g, int32_t b, int32_t a = 255, int32_t w = 1280,
              int32_t h = 720, int32_t transient = 0, int32_t clear = 1)
    {
        render_pass_header hdr = {r, g, b, a, target, w, h, transient, clear};
        render_cmd_write_pass_header(buf, &hdr);
    }
    void end_pass() { render_cmd_write_op(buf, RENDER_CMD_END_PASS); }
    // The usual grid, then a frame of one pass (its header written; end_pass
    // closes it).
    void one_pass(const char *target, int32_t r, int32_t g, int32_t b, int32_t a = 255, int32_t w = 1280,
                  int32_t h = 720, int32_t transient = 0, int32_t clear = 1)
    {
        grid();
        render_cmd_write_passes(buf, 1, 0);
        pass(target, r, g, b, a, w, h, transient, clear);
    }
    void solid(float x, float y, float w, float h, uint32_t colour, int32_t blend = 1)
    {
        render_rect_record s = {x, y, 0, w, h, (int32_t)(colour >> 24), (int32_t)(colour >> 16 & 255),
                                (int32_t)(colour >> 8 & 255), (int32_t)(colour & 255), blend};
        render_cmd_write_solid(buf, &s);
    }
    // A single screen pass holding one solid.
    void screen_with_solid(uint32_t bg, float x, float y, float w, float h, uint32_t colour)
    {
        render_cmd_write_passes(buf, 1, 0);
        pass(nullptr, bg >> 24, bg >> 16 & 255, bg >> 8 & 255);
        solid(x, y, w, h, colour);
        end_pass();
    }
    void upload(const char *name, int32_t w, int32_t h, const std::vector<uint32_t> &pixels, int32_t cut = 0)
    {
        std::vector<uint8_t> bytes;
        for (uint32_t p : pixels) {
            bytes.push_back((uint8_t)(p >> 24));
            bytes.push_back((uint8_t)(p >> 16));
            bytes.push_back((uint8_t)(p >> 8));
            bytes.push_back((uint8_t)p);
        }
        render_upload_record u = {name, w, h, bytes.data(), (uint32_t)(bytes.size() - (size_t)cut)};
        render_cmd_write_upload(buf, &u);
    }
};

class RenderCanvas : public ::testing::Test {
protected:
    void SetUp() override
    {
        setenv("SDL_VIDEODRIVER", "dummy", 1);
        ASSERT_EQ(SDL_InitSubSystem(SDL_INIT_VIDEO), 0) << SDL_GetError();
        ASSERT_TRUE(mount_temp_folder("quovant-canvas", &dir_));

        saved_metadata_ = game_metadata;
        game_metadata.hd = 0;
        game_metadata.allscreen = 0;

        surface_ = SDL_CreateRGBSurfaceWithFormat(0, 1280, 720, 32, SDL_PIXELFORMAT_ABGR8888);
        ASSERT_NE(surface_, nullptr) << SDL_GetError();
        ctx_ = (render_context *)SDL_calloc(1, sizeof(render_context));
        ASSERT_NE(ctx_, nullptr);
        ctx_->redraw_wanted = 1;  // as render_context_create leaves it
        ctx_->renderer = SDL_CreateSoftwareRenderer(surface_);
        ASSERT_NE(ctx_->renderer, nullptr) << SDL_GetError();
        ctx_->frame_queue = threadstream_queue_create();
        ctx_->event_queue = threadstream_queue_create();
        std::vector<uint32_t> fallback(256 * 256);
        render_fallback_pixels(fallback.data());
        ctx_->fallback_texture =
            SDL_CreateTexture(ctx_->renderer, SDL_PIXELFORMAT_ABGR8888, SDL_TEXTUREACCESS_STATIC, 256, 256);
        ASSERT_NE(ctx_->fallback_texture, nullptr) << SDL_GetError();
        SDL_UpdateTexture(ctx_->fallback_texture, nullptr, fallback.data(), 256 * 4);
        SDL_SetTextureBlendMode(ctx_->fallback_texture, SDL_BLENDMODE_BLEND);
        ctx_->game_width = 1280;
        ctx_->game_height = 720;
        ctx_->landscape = 1;
        ctx_->y_direction = 1;
        SDL_AtomicSet(&ctx_->keyboard_focus, 1);
        SDL_AtomicSet(&ctx_->mouse_focus, 1);
        SDL_SetRenderDrawBlendMode(ctx_->renderer, SDL_BLENDMODE_BLEND);
        render_context_update_scale(ctx_);
        render_set_screenshot_dir(ctx_, dir_.c_str());
    }

    void TearDown() override
    {
        render_context_destroy(ctx_);  // renderer, caches, fonts, queues, last frame
        if (surface_) SDL_FreeSurface(surface_);
        render_set_screenshot_dir(nullptr, nullptr);
        game_metadata = saved_metadata_;
        unmount_temp_folder(dir_);
        SDL_QuitSubSystem(SDL_INIT_VIDEO);
    }

    void with_fonts()
    {
        write_file("font.ttf", read_host_file(QUOVANT_FONT));
        ctx_->font_cache = font_cache_create();
        ASSERT_NE(ctx_->font_cache, nullptr);
        ctx_->default_font = font_load(ctx_->renderer, "font.ttf");
        ASSERT_NE(ctx_->default_font, nullptr) << SDL_GetError();
    }

    void run(cmd_buffer &b, int skip = 0, int redraw = 0)
    {
        b.buf->read_pos = 0;
        render_run_commands(ctx_, b.buf, skip, redraw);
    }

    // Fills the screen with one colour, outside any command buffer.
    void paint_screen(uint32_t c)
    {
        SDL_SetRenderTarget(ctx_->renderer, nullptr);
        SDL_SetRenderDrawColor(ctx_->renderer, c >> 24, c >> 16 & 255, c >> 8 & 255, c & 255);
        SDL_RenderClear(ctx_->renderer);
    }

    // A pixel of the screen (texture nullptr) or of a target texture.
    uint32_t pixel(int x, int y, SDL_Texture *texture = nullptr)
    {
        SDL_Texture *was = SDL_GetRenderTarget(ctx_->renderer);
        SDL_SetRenderTarget(ctx_->renderer, texture);
        uint8_t p[4] = {0, 0, 0, 0};
        SDL_Rect r = {x, y, 1, 1};
        EXPECT_EQ(SDL_RenderReadPixels(ctx_->renderer, &r, SDL_PIXELFORMAT_ABGR8888, p, 4), 0) << SDL_GetError();
        SDL_SetRenderTarget(ctx_->renderer, was);
        return rgba(p[0], p[1], p[2], p[3]);
    }
    uint32_t rgb_of(int x, int y, SDL_Texture *texture = nullptr) { return pixel(x, y, texture) | 0xFF; }

    void set_scale(float s)
    {
        int bits;
        memcpy(&bits, &s, sizeof bits);
        SDL_AtomicSet(&ctx_->scale_bits, bits);
    }

    void write_file(const std::string &name, const std::string &bytes) { write_host_file(dir_ / name, bytes); }

    // An RGBA PNG from 0xRRGGBBAA words, rows from the top.
    void write_png(const std::string &name, unsigned w, unsigned h, const std::vector<uint32_t> &px)
    {
        std::vector<unsigned char> raw;
        for (uint32_t p : px) {
            raw.push_back((unsigned char)(p >> 24));
            raw.push_back((unsigned char)(p >> 16));
            raw.push_back((unsigned char)(p >> 8));
            raw.push_back((unsigned char)p);
        }
        unsigned char *png = nullptr;
        size_t size = 0;
        ASSERT_EQ(lodepng_encode32(&png, &size, raw.data(), w, h), 0u);
        write_file(name, std::string((const char *)png, size));
        free(png);
    }

    // Decodes a PNG written below the folder; false when it is missing.
    bool read_png(const std::string &name, unsigned *w, unsigned *h, std::vector<uint32_t> *px)
    {
        std::string bytes = read_host_file(dir_ / name);
        if (bytes.empty()) return false;
        unsigned char *raw = nullptr;
        if (lodepng_decode32(&raw, w, h, (const unsigned char *)bytes.data(), bytes.size()) != 0) return false;
        px->clear();
        for (size_t i = 0; i < (size_t)*w * *h; i++)
            px->push_back(rgba(raw[i * 4], raw[i * 4 + 1], raw[i * 4 + 2], raw[i * 4 + 3]));
        free(raw);
        return true;
    }

    // A target's kept first pass is drawn first, as a draw from it would.
    texture_cache_entry *entry(const char *name)
    {
        texture_cache_entry *e = texture_cache_get(ctx_, name);
        render_pass_draw_deferred(ctx_, e);
        return e;
    }

    std::filesystem::path dir_;
    SDL_Surface *surface_ = nullptr;
    render_context *ctx_ = nullptr;
    game_metadata_values saved_metadata_{};
};

// Log lines queued while a test runs, for the warning and error checks.
struct log_capture {
    log_capture()
    {
        log_quit();
        log_init();
    }
    ~log_capture() { log_free_entries(log_take_entries()); log_quit(); }
    // Number of queued lines containing text, taking them off the queue.
    int count(const std::string &text)
    {
        int n = 0;
        for (const std::string &line : take())
            if (line.find(text) != std::string::npos) n++;
        return n;
    }
    // The queued lines, oldest first, taken off the queue.
    std::vector<std::string> take()
    {
        std::vector<std::string> lines;
        log_entry *list = log_take_entries();
        for (const log_entry *e = list; e; e = e->next) lines.push_back(e->message);
        log_free_entries(list);
        return lines;
    }
};
