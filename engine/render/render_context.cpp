/*
 * Builds, sizes and tears down the renderer's one context: the window, SDL renderer, thread
 * queues, fallback texture and fonts, plus the cvars that steer them. render_context_create fills
 * the context in order and hands any partly built context to render_context_destroy when a step
 * fails. render_context_update_scale turns the window and output sizes into the scale, percent and
 * letterbox that the simulation thread reads through atomics. The sizing helpers are pure
 * functions of their arguments, so they can be tested without a window.
 */
#include "render/render_context.h"

#include <math.h>
#include <string.h>

#include "core/cvar.h"
#include "core/metadata.h"
#include "render/cursor_cache.h"
#include "render/font.h"
#include "render/image.h"
#include "render/texture_cache.h"

render_context *render_context_current = nullptr;

int32_t renderer_fullscreen = 0;
int32_t renderer_start_headless = 0;
int32_t renderer_vsync = 1;
uint32_t renderer_background_sleep = 50;

// Returns 0 at the first registration that fails, leaving any later cvars unregistered; 1 when all
// four are in.
int render_register_cvars()
{
    if (!cvar_register_bool("renderer.fullscreen", "True if we should use the whole display", &renderer_fullscreen, false))
        return 0;
    if (!cvar_register_bool("renderer.start_headless", "True if we shouldn't show a window at startup", &renderer_start_headless, false))
        return 0;
    if (!cvar_register_bool("renderer.vsync", "True if we should sync-to-vblank when presenting", &renderer_vsync, true))
        return 0;
    if (!cvar_register_uint("renderer.background_sleep", "Milliseconds to sleep per frame when in the background (zero to disable)", &renderer_background_sleep, 50))
        return 0;
    return 1;
}

float render_context_scale(const render_context *ctx)
{
    // The float travels as its raw bits in an int atomic, so a reader on another thread gets a
    // whole value. The const_cast is there only because SDL_AtomicGet takes a non-const pointer.
    int bits = SDL_AtomicGet(const_cast<SDL_atomic_t *>(&ctx->scale_bits));
    float f;
    memcpy(&f, &bits, sizeof f);
    return f;
}

static void set_scale(render_context *ctx, float f)
{
    int bits;
    memcpy(&bits, &f, sizeof bits);
    SDL_AtomicSet(&ctx->scale_bits, bits);
}

static const float scale_steps[] = {0.1f, 0.25f, 0.5f, 0.75f, 1.0f, 1.25f, 1.5f, 2.0f, 2.5f, 3.0f, 4.0f};

// Rounds down to the largest step not above s, so 1.9 gives 1.5 and 5.0 gives 4.0. A scale below
// 0.1 passes through unchanged.
static float snap_scale(float s)
{
    if (s < 0.1f) return s;
    float r = scale_steps[0];
    for (float step : scale_steps)
        if (s >= step) r = step;
    return r;
}

// Rounds up to a percent step: 1.1 gives 125 and anything at or under 1.0 gives 100.
static int percent_of_scale(float s)
{
    if (s <= 1.0f) return 100;
    if (s <= 1.25f) return 125;
    if (s <= 1.5f) return 150;
    if (s <= 2.0f) return 200;
    if (s <= 2.5f) return 250;
    if (s <= 3.0f) return 300;
    return 400;
}

// Rounds down to a percent step, so 180 gives 150.
static int percent_step(int p)
{
    if (p < 125) return 100;
    if (p < 150) return 125;
    if (p < 200) return 150;
    if (p < 250) return 200;
    if (p < 300) return 250;
    if (p < 400) return 300;
    return 400;
}

render_scale render_scale_compute(bool hd, int game_w, int game_h, int window_w, int output_w,
                                  int output_h, bool allscreen, int allscreen_max)
{
    render_scale r = {1.0f, 100, 0, 0};
    if (!hd)
        return r;
    // Density is output pixels per window point. For example, a 1280-point window with 2560-pixel
    // output gives 2.
    float density = window_w > 0 ? (float)output_w / (float)window_w : 1.0f;
    if (!(density > 0.0f) || !isfinite(density))
        density = 1.0f;
    // The scale is worked out in points and turned back into pixels further down. Example: a
    // 1280x720 game on 1920x1200 output at density 1 takes min(1.5, 1.667) = 1.5.
    float s = fminf((float)output_w / (float)game_w, (float)output_h / (float)game_h) / density;
    s = snap_scale(s);
    int percent = percent_of_scale(s);
    // Caps the scale at allscreen_max. An allscreen_max that is not one of the seven steps matches
    // nothing and leaves the scale as it was.
    if (allscreen && percent > allscreen_max) {
        static const int steps[] = {100, 125, 150, 200, 250, 300, 400};
        static const float step_scale[] = {1.0f, 1.25f, 1.5f, 2.0f, 2.5f, 3.0f, 4.0f};
        for (int i = 0; i < 7; i++)
            if (steps[i] == allscreen_max) {
                s = snap_scale(step_scale[i]);
                percent = percent_of_scale(s);
            }
    }
    r.scale = s * density;
    // Continuing the density-2 example: s = 1 and percent 100 become scale 2 and percent_step(200)
    // = 200.
    r.scale_percent = percent_step((int)floorf((float)percent * density));
    // Half the unused output on each side. In the 1.5 example that is (1200 - 1080) / 2 = 60 rows
    // top and bottom, with no side bars.
    r.letterbox_x = (int)(((float)output_w - (float)game_w * r.scale) * 0.5f);
    r.letterbox_y = (int)(((float)output_h - (float)game_h * r.scale) * 0.5f);
    return r;
}

void render_context_update_scale(render_context *ctx)
{
    if (!ctx) return;
    int gw = ctx->game_width, gh = ctx->game_height;
    // Without HD, SDL's logical size does the scaling, so every size is the game's and the scale
    // stays 1.
    if (!game_metadata.hd) {
        SDL_AtomicSet(&ctx->logical_width, gw);
        SDL_AtomicSet(&ctx->logical_height, gh);
        SDL_AtomicSet(&ctx->output_width, gw);
        SDL_AtomicSet(&ctx->output_height, gh);
        set_scale(ctx, 1.0f);
        SDL_AtomicSet(&ctx->scale_percent, 100);
        SDL_AtomicSet(&ctx->letterbox_x, 0);
        SDL_AtomicSet(&ctx->letterbox_y, 0);
        SDL_AtomicSet(&ctx->sizes_changed, 1);
        SDL_RenderSetLogicalSize(ctx->renderer, gw, gh);
        return;
    }
    int ww = 0, wh = 0, ow = 0, oh = 0;
    SDL_GetWindowSize(ctx->window, &ww, &wh);
    SDL_GetRendererOutputSize(ctx->renderer, &ow, &oh);
    // A minimised window has no output: keep the last sizes until it comes
    // back rather than scale the game down to nothing.
    if (ow <= 0 || oh <= 0) return;
    render_scale r = render_scale_compute(true, gw, gh, ww, ow, oh, game_metadata.allscreen != 0,
                                          game_metadata.allscreen_max_scale);
    set_scale(ctx, r.scale);
    SDL_AtomicSet(&ctx->scale_percent, r.scale_percent);
    SDL_AtomicSet(&ctx->logical_width, gw);
    SDL_AtomicSet(&ctx->logical_height, gh);
    SDL_AtomicSet(&ctx->output_width, ow);
    SDL_AtomicSet(&ctx->output_height, oh);
    SDL_AtomicSet(&ctx->letterbox_x, r.letterbox_x);
    SDL_AtomicSet(&ctx->letterbox_y, r.letterbox_y);
    // With HD the logical size is the output size, so one drawing unit is one output pixel, and
    // the engine's own scale and letterbox place the game.
    SDL_RenderSetLogicalSize(ctx->renderer, ow, oh);
    SDL_AtomicSet(&ctx->sizes_changed, 1);
}

// The buffer must hold 256 x 256 pixels. Bit 16 of y flips the starting colour every 16 rows, and
// the colour also flips along each row. A one-pixel red frame is then drawn over the edges.
void render_fallback_pixels(uint32_t *pixels)
{
    // ABGR8888 in memory is R, G, B, A bytes.
    const uint32_t white = 0xFFFFFFFFu, black = 0xFF000000u, red = 0xFF0000FFu;
    for (int y = 0; y < 256; y++) {
        uint32_t colour = (y & 16) ? white : black;
        for (int x = 0; x < 256; x++) {
            pixels[y * 256 + x] = colour;
            if (x % 16 == 0)
                colour = colour == white ? black : white;
        }
    }
    for (int i = 0; i < 256; i++) {
        pixels[i] = red;
        pixels[255 * 256 + i] = red;
        pixels[i * 256] = red;
        pixels[i * 256 + 255] = red;
    }
}

// Example: a 1280x720 game on 1024x768 bounds becomes 1024x576. On 1920x600 bounds the height
// limits it instead, giving 1066x600.
void render_window_size(int game_w, int game_h, int bounds_w, int bounds_h, int *width, int *height)
{
    int w = game_w, h = game_h;
    if (bounds_w > 0 && bounds_h > 0 && game_w > 0 && game_h > 0) {
        if (bounds_w <= w) {
            w = bounds_w;
            h = (int)(bounds_w / ((double)game_w / game_h));
        }
        if (bounds_h <= h) {
            w = (int)(bounds_h / ((double)h / w));
            h = bounds_h;
        }
    }
    *width = w;
    *height = h;
}

// An unreadable icon is no failure: the window keeps the system's icon.
static void set_window_icon(SDL_Window *window)
{
    const char *icon = game_metadata.icon;
    if (!icon || !icon[0]) return;
    int32_t w = 0, h = 0;
    uint8_t *pixels = image_load(icon, &w, &h);
    if (!pixels) return;
    // The surface's pitch of w * 4 bytes has to fit in an int.
    if ((int64_t)w * 4 <= INT32_MAX) {
        SDL_Surface *surface =
            SDL_CreateRGBSurfaceWithFormatFrom(pixels, w, h, 32, w * 4, SDL_PIXELFORMAT_ABGR8888);
        if (surface) {
            SDL_SetWindowIcon(window, surface);
            // The surface points into the image's pixels, so it is freed before they are.
            SDL_FreeSurface(surface);
        }
    }
    image_free(pixels);
}

render_context *render_context_create()
{
    // calloc leaves every pointer null and every counter zero, so each failure path can hand the
    // partly built context to render_context_destroy.
    render_context *ctx = (render_context *)SDL_calloc(1, sizeof(render_context));
    if (ctx)
        ctx->redraw_wanted = 1;
    if (!ctx) {
        SDL_OutOfMemory();
        return nullptr;
    }
    ctx->frame_queue = threadstream_queue_create();
    ctx->event_queue = threadstream_queue_create();
    if (!ctx->frame_queue || !ctx->event_queue) {
        render_context_destroy(ctx);
        SDL_OutOfMemory();
        return nullptr;
    }
    const char *orientation = game_metadata.orientation;
    // Any orientation other than "portrait", including none, gives a landscape 1280x720 game.
    if (orientation && strcmp(orientation, "portrait") == 0) {
        SDL_SetHint("SDL_IOS_ORIENTATIONS", "Portrait");
        ctx->landscape = 0;
        ctx->game_width = 720;
        ctx->game_height = 1280;
    } else {
        SDL_SetHint("SDL_IOS_ORIENTATIONS", "LandscapeRight");
        ctx->landscape = 1;
        ctx->game_width = 1280;
        ctx->game_height = 720;
    }
    SDL_AtomicSet(&ctx->logical_width, ctx->game_width);
    SDL_AtomicSet(&ctx->logical_height, ctx->game_height);
    set_scale(ctx, 1.0f);
    SDL_AtomicSet(&ctx->scale_percent, 100);
    SDL_AtomicSet(&ctx->sizes_changed, 0);
    ctx->y_direction = 1;

    Uint32 flags = renderer_fullscreen ? SDL_WINDOW_FULLSCREEN_DESKTOP : SDL_WINDOW_RESIZABLE;
    // The window stays hidden until the renderer exists and has presented black, so it never shows
    // uninitialised content.
    flags |= SDL_WINDOW_HIDDEN;
    if (game_metadata.hd && game_metadata.highdpi)
        flags |= SDL_WINDOW_ALLOW_HIGHDPI;

    SDL_SetHint(SDL_HINT_MOUSE_RELATIVE_MODE_WARP, "1");
    int q = game_metadata.scale_quality;
    SDL_SetHint(SDL_HINT_RENDER_SCALE_QUALITY, q == 1 ? "1" : q == 2 ? "2" : "0");

    int w = ctx->game_width, h = ctx->game_height;
    SDL_Rect bounds;
    // If the display bounds cannot be read, the window opens at the game size.
    if (SDL_GetDisplayBounds(0, &bounds) == 0)
        render_window_size(ctx->game_width, ctx->game_height, bounds.w, bounds.h, &w, &h);
    SDL_SetHint("SDL_RENDER_LINE_METHOD", "3");
    ctx->window = SDL_CreateWindow(game_metadata.gametitle ? game_metadata.gametitle : "", SDL_WINDOWPOS_CENTERED,
                                   SDL_WINDOWPOS_CENTERED, w, h, flags);
    if (!ctx->window) {
        render_context_destroy(ctx);
        return nullptr;
    }
    ctx->window_id = SDL_GetWindowID(ctx->window);
    set_window_icon(ctx->window);
    SDL_SetHint(SDL_HINT_RENDER_BATCHING, "1");
    // Tries a vsync renderer first (when the cvar asks for one), then any accelerated renderer,
    // then whatever SDL offers.
    if (renderer_vsync)
        ctx->renderer = SDL_CreateRenderer(ctx->window, -1, SDL_RENDERER_ACCELERATED | SDL_RENDERER_PRESENTVSYNC);
    if (!ctx->renderer)
        ctx->renderer = SDL_CreateRenderer(ctx->window, -1, SDL_RENDERER_ACCELERATED);
    if (!ctx->renderer)
        ctx->renderer = SDL_CreateRenderer(ctx->window, -1, 0);
    if (!ctx->renderer) {
        render_context_destroy(ctx);
        return nullptr;
    }
    SDL_RendererInfo renderer_info;
    if (SDL_GetRendererInfo(ctx->renderer, &renderer_info) == 0)
        image_set_max_size(renderer_info.max_texture_width, renderer_info.max_texture_height);
    if (!renderer_start_headless)
        SDL_ShowWindow(ctx->window);
    SDL_SetRenderDrawColor(ctx->renderer, 0, 0, 0, 255);
    SDL_RenderClear(ctx->renderer);
    SDL_RenderPresent(ctx->renderer);

    uint32_t *pixels = (uint32_t *)SDL_malloc(256 * 256 * 4);
    if (!pixels) {
        SDL_OutOfMemory();
        render_context_destroy(ctx);
        return nullptr;
    }
    render_fallback_pixels(pixels);
    // The texture is static, so the pixels are uploaded once and their buffer is freed straight
    // after.
    ctx->fallback_texture = SDL_CreateTexture(ctx->renderer, SDL_PIXELFORMAT_ABGR8888, SDL_TEXTUREACCESS_STATIC, 256, 256);
    bool ok = ctx->fallback_texture && SDL_UpdateTexture(ctx->fallback_texture, nullptr, pixels, 256 * 4) == 0;
    SDL_free(pixels);
    if (!ok) {
        render_context_destroy(ctx);
        return nullptr;
    }
    SDL_SetTextureBlendMode(ctx->fallback_texture, SDL_BLENDMODE_BLEND);

    ctx->font_cache = font_cache_create();
    if (!ctx->font_cache) {
        SDL_OutOfMemory();
        render_context_destroy(ctx);
        return nullptr;
    }
    ctx->default_font = font_load(ctx->renderer, "font.ttf");
    if (!ctx->default_font) {
        render_context_destroy(ctx);
        return nullptr;
    }

    SDL_SetRenderDrawBlendMode(ctx->renderer, SDL_BLENDMODE_BLEND);
    SDL_AtomicSet(&ctx->keyboard_focus, 1);
    SDL_AtomicSet(&ctx->mouse_focus, 1);
    // Run last, because the scale needs both the window and the renderer's output size.
    render_context_update_scale(ctx);
    return ctx;
}

void render_context_destroy(render_context *ctx)
{
    // Releases in reverse order of dependence: the caches and font while the renderer still
    // exists, then the textures, the renderer and the window. This order also works on a context
    // that failed partway through creation.
    if (!ctx) return;
    font_cache_destroy(ctx->font_cache);
    ctx->font_cache = nullptr;
    texture_cache_destroy(ctx->texture_cache);
    ctx->texture_cache = nullptr;
    cursor_cache_destroy(ctx->cursor_cache);
    ctx->cursor_cache = nullptr;
    font_free(ctx->default_font);
    ctx->default_font = nullptr;
    if (ctx->fallback_texture) SDL_DestroyTexture(ctx->fallback_texture);
    if (ctx->capture_texture) SDL_DestroyTexture(ctx->capture_texture);
    if (ctx->renderer) SDL_DestroyRenderer(ctx->renderer);
    if (ctx->window) SDL_DestroyWindow(ctx->window);
    if (ctx->last_frame) threadstream_release(ctx->last_frame);
    threadstream_queue_destroy(ctx->frame_queue);
    threadstream_queue_destroy(ctx->event_queue);
    // Clears the global so nothing is left pointing at freed memory.
    if (render_context_current == ctx) render_context_current = nullptr;
    SDL_free(ctx);
}
