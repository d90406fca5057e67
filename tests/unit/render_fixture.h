/*
 * Sets up each render test on SDL's video subsystem with no window: a 64 x 64 ARGB8888 surface, a
 * software renderer drawing into it, and a zeroed render_context that holds that renderer and a
 * fallback texture. Tests write PNGs and fonts into the mounted folder through the helpers below.
 * with_fonts must run before anything draws a label. TearDown releases the context's caches, fonts
 * and fallback texture before the renderer that made them, and only then the surface, the mount
 * and the video subsystem.
 */
#pragma once
// A headless render context for the texture, cursor, image and font tests:
// SDL's dummy video driver, a software renderer drawing into a surface, a
// fallback texture, and a temporary folder mounted first in PhysicsFS.

#include <SDL.h>
#include <gtest/gtest.h>
#include <lodepng.h>
#include <physfs.h>
#include <stdlib.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "render/cursor_cache.h"
#include "render/font.h"
#include "render/render_context.h"
#include "render/texture_cache.h"
#include "temp_folder.h"

class RenderFixture : public ::testing::Test {
protected:
    void SetUp() override {
        // SDL reads SDL_VIDEODRIVER when the video subsystem starts, so it must be set before the
        // next line; the last argument 1 replaces any value inherited from the environment.
        setenv("SDL_VIDEODRIVER", "dummy", 1);
        ASSERT_EQ(SDL_InitSubSystem(SDL_INIT_VIDEO), 0) << SDL_GetError();
        ASSERT_TRUE(mount_temp_folder("quovant-render", &dir_));

        surface_ = SDL_CreateRGBSurfaceWithFormat(0, 64, 64, 32, SDL_PIXELFORMAT_ARGB8888);
        ASSERT_NE(surface_, nullptr) << SDL_GetError();
        renderer_ = SDL_CreateSoftwareRenderer(surface_);
        ASSERT_NE(renderer_, nullptr) << SDL_GetError();
        // SDL_calloc zeroes every field, so the caches, fonts and flags a test does not set begin
        // as null or 0.
        ctx_ = (render_context *)SDL_calloc(1, sizeof(render_context));
        ctx_->redraw_wanted = 1;
        ASSERT_NE(ctx_, nullptr);
        ctx_->renderer = renderer_;
        // The fallback texture is created here without pixel data; its square size comes from
        // TEXTURE_FALLBACK_SIZE.
        ctx_->fallback_texture = SDL_CreateTexture(renderer_, SDL_PIXELFORMAT_ABGR8888, SDL_TEXTUREACCESS_STATIC,
                                                   TEXTURE_FALLBACK_SIZE, TEXTURE_FALLBACK_SIZE);
        ASSERT_NE(ctx_->fallback_texture, nullptr) << SDL_GetError();
    }

    // Gives the context its font cache and "font.ttf" (DejaVu Sans) as the
    // default font, as the render context's creation does.
    void with_fonts() {
        copy_font("font.ttf");
        ctx_->font_cache = font_cache_create();
        ASSERT_NE(ctx_->font_cache, nullptr);
        ctx_->default_font = font_load(renderer_, "font.ttf");
        ASSERT_NE(ctx_->default_font, nullptr) << SDL_GetError();
    }

    // gtest still calls TearDown when an ASSERT in SetUp returns early, which is why each pointer
    // is checked before it is released.
    void TearDown() override {
        if (ctx_) {
            font_cache_destroy(ctx_->font_cache);
            texture_cache_destroy(ctx_->texture_cache);
            cursor_cache_destroy(ctx_->cursor_cache);
            font_free(ctx_->default_font);
            if (ctx_->fallback_texture) SDL_DestroyTexture(ctx_->fallback_texture);
            SDL_free(ctx_);
        }
        if (renderer_) SDL_DestroyRenderer(renderer_);
        if (surface_) SDL_FreeSurface(surface_);
        unmount_temp_folder(dir_);
        SDL_QuitSubSystem(SDL_INIT_VIDEO);
    }

    void write_file(const std::string &name, const std::string &bytes) { write_host_file(dir_ / name, bytes); }

    void remove_file(const std::string &name) { std::filesystem::remove(dir_ / name); }

    // An RGBA8 PNG from w x h pixels given as 0xRRGGBBAA words.
    void write_png(const std::string &name, unsigned w, unsigned h, const std::vector<uint32_t> &rgba) {
        // Each word is split most significant byte first, so 0xRRGGBBAA gives the byte order R, G,
        // B, A that LCT_RGBA at depth 8 expects; for example, 0xFF000080 gives 255, 0, 0, 128.
        std::vector<unsigned char> bytes;
        for (uint32_t p : rgba) {
            bytes.push_back((unsigned char)(p >> 24));
            bytes.push_back((unsigned char)(p >> 16));
            bytes.push_back((unsigned char)(p >> 8));
            bytes.push_back((unsigned char)p);
        }
        write_png_raw(name, bytes, w, h, LCT_RGBA, 8);
    }

    void write_png_raw(const std::string &name, const std::vector<unsigned char> &raw, unsigned w, unsigned h,
                       LodePNGColorType type, unsigned depth) {
        unsigned char *png = nullptr;
        size_t size = 0;
        // lodepng returns 0 on success and allocates the encoded buffer with malloc, which is why
        // free releases it below.
        ASSERT_EQ(lodepng_encode_memory(&png, &size, raw.data(), w, h, type, depth), 0u);
        write_file(name, std::string((const char *)png, size));
        free(png);
    }

    // Reads the file at QUOVANT_FONT straight from the host; copy_font stores those bytes under a
    // new name in the mounted folder.
    static std::string system_font_bytes() { return read_host_file(QUOVANT_FONT); }

    void copy_font(const std::string &name) { write_file(name, system_font_bytes()); }

    // Host path of the temporary folder, filled in by mount_temp_folder and later used by
    // write_file and remove_file.
    std::filesystem::path dir_;
    SDL_Surface *surface_ = nullptr;
    SDL_Renderer *renderer_ = nullptr;
    render_context *ctx_ = nullptr;
};
