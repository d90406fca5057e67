/*
 * Carries out one frame's render command stream on the main thread, and decides whether a new
 * stream can be skipped as a repeat of the last one. render_run_commands skips the two-word frame
 * header, then reads opcode words and hands each to run_command. run_command decodes the record
 * with the render_cmd readers and either acts on it or, under redraw, only consumes its fields;
 * PASSES goes to render_passes_run with the skip mode. The one-shot commands change shared state:
 * the texture cache, the cursor caches, SDL window and mouse state, and the render_context's grid
 * fields.
 */
#include "render/render_commands.h"

#include <string.h>

#include "core/log.h"
#include "core/threadstream.h"
#include "platform/host_file.h"
#include "render/cursor_cache.h"
#include "render/image.h"
#include "render/render_cmd.h"
#include "render/render_context.h"
#include "render/render_pass.h"
#include "render/texture_cache.h"

// Invalid mouse-grab values are logged a limited number of times.
static log_limiter mouse_grab_limiter = 0;

render_capture_rect render_screenshot_rect(const render_context *ctx, float x, float y, float w, float h,
                                           int32_t texture_w, int32_t texture_h)
{
    render_capture_rect out = {0, 0, 0, 0};
    render_view view = render_view_of(ctx);
    // The letterbox offsets count whether or not the grid is on.
    SDL_FRect r = render_view_rect(&view, x, y, w, h, false);
    r.x += (float)view.letterbox_x;
    r.y += (float)view.letterbox_y;
    // Edges are kept in 64 bits, so left plus width cannot wrap before the clamps below.
    int64_t left = render_float_to_i32(r.x), top = render_float_to_i32(r.y);
    int64_t right = left + render_float_to_i32(r.w), bottom = top + render_float_to_i32(r.h);
    // Only pixels of the texture can be read; the rest would be garbage.
    if (left < 0) left = 0;
    if (top < 0) top = 0;
    if (right > texture_w) right = texture_w;
    if (bottom > texture_h) bottom = texture_h;
    // Example on a 100x100 texture: left -10 and width 50 clamp to left 0 and right 40, giving w
    // 40. Left 120 clamps right to 100, which is not past left, so the zeroed rect comes back.
    if (right <= left || bottom <= top) return out;
    out.x = (int32_t)left;
    out.y = (int32_t)top;
    out.w = (int32_t)(right - left);
    out.h = (int32_t)(bottom - top);
    return out;
}

void render_screenshot_key(uint8_t *pixels, uint64_t pixel_count, int32_t tolerance, int32_t r, int32_t g, int32_t b,
                           int32_t a)
{
    // A negative tolerance is the "no colour key" marker: an empty range.
    if (tolerance < 0) return;
    // The bounds are worked out in 64 bits, so they may leave 0..255 without wrapping. With
    // tolerance 10 and r 5, the red range is -5..15, which still matches a red byte of 0.
    int64_t t = tolerance;
    int64_t cr = render_clamp_channel(r), cg = render_clamp_channel(g), cb = render_clamp_channel(b);
    uint8_t ca = render_clamp_channel(a);
    for (uint64_t i = 0; i < pixel_count; i++) {
        // Bytes are taken as R, G, B, A, which is how an ABGR8888 read lays them out on a
        // little-endian host.
        uint8_t *p = pixels + i * 4;
        if (p[0] >= cr - t && p[0] <= cr + t && p[1] >= cg - t && p[1] <= cg + t && p[2] >= cb - t && p[2] <= cb + t)
            p[3] = ca;
    }
}

static void run_screenshot(render_context *ctx, const render_screenshot_record *rec)
{
    // The pixels come from the capture texture, not the window, so a missing capture texture,
    // screenshot directory or path saves nothing.
    SDL_Texture *capture = ctx->capture_texture;
    const char *dir = render_screenshot_dir();
    if (!capture || !dir || !rec->path || !rec->path[0]) return;
    int tw = 0, th = 0;
    if (SDL_QueryTexture(capture, nullptr, nullptr, &tw, &th) != 0) return;
    render_capture_rect rect = render_screenshot_rect(ctx, rec->x, rec->y, rec->w, rec->h, tw, th);
    if (rect.w <= 0 || rect.h <= 0) return;

    uint64_t count = (uint64_t)rect.w * (uint64_t)rect.h;
    // This keeps count * 4 within size_t for the allocation below.
    if (count > SIZE_MAX / 4) return;
    uint8_t *pixels = (uint8_t *)SDL_calloc((size_t)count, 4);
    if (!pixels) return;
    SDL_Rect area = {rect.x, rect.y, rect.w, rect.h};
    // SDL can only read pixels from the current target, so the capture texture is bound for the
    // read and the default target is set again right after.
    SDL_SetRenderTarget(ctx->renderer, capture);
    int read = SDL_RenderReadPixels(ctx->renderer, &area, SDL_PIXELFORMAT_ABGR8888, pixels, rect.w * 4);
    SDL_SetRenderTarget(ctx->renderer, nullptr);
    // If the read fails, nothing is keyed or saved, and the buffer is still freed below.
    if (read == 0) {
        render_screenshot_key(pixels, count, rec->tolerance, rec->r, rec->g, rec->b, rec->a);
        size_t png_size = 0;
        uint8_t *png = image_encode_png(pixels, rect.w, rect.h, &png_size);
        if (png) {
            host_save_file(false, dir, rec->path, png, png_size);
            SDL_free(png);
        }
    }
    SDL_free(pixels);
}

static void run_unload(render_context *ctx, const char *name)
{
    // The entry's texture is replaced with none rather than the entry being removed.
    if (!name || !name[0]) return;
    texture_cache_entry *entry = texture_cache_get(ctx, name);
    if (entry) texture_cache_entry_replace(entry, nullptr);
}

bool render_upload_size_ok(int32_t width, int32_t height, uint64_t length, int32_t max_width, int32_t max_height)
{
    if (width <= 0 || height <= 0) return false;
    // The product is taken in 64 bits and cannot overflow even for two INT32_MAX sides. Example:
    // 2x3 pixels needs exactly 24 bytes, so 23 or 25 are refused.
    if ((uint64_t)width * (uint64_t)height * 4 != length) return false;
    if (width > INT32_MAX / 4) return false;  // the row length must fit SDL's pitch
    if (max_width > 0 && width > max_width) return false;
    if (max_height > 0 && height > max_height) return false;
    return true;
}

static void run_upload(render_context *ctx, const render_upload_record *rec)
{
    if (!rec->name || !rec->name[0] || !rec->pixels) return;
    SDL_RendererInfo info;
    SDL_zero(info);
    if (SDL_GetRendererInfo(ctx->renderer, &info) != 0) return;
    if (!render_upload_size_ok(rec->width, rec->height, rec->pixels_length, info.max_texture_width,
                               info.max_texture_height))
        return;
    texture_cache_entry *entry = texture_cache_get(ctx, rec->name);
    if (!entry) return;
    // A cached texture of another size is dropped so a new one can be made. One of the same size
    // is updated in place.
    if (entry->texture) {
        int w = 0, h = 0;
        if (SDL_QueryTexture(entry->texture, nullptr, nullptr, &w, &h) != 0) return;
        if (w != rec->width || h != rec->height) texture_cache_entry_replace(entry, nullptr);
    }
    if (!entry->texture) {
        SDL_Texture *texture = SDL_CreateTexture(ctx->renderer, SDL_PIXELFORMAT_ABGR8888, SDL_TEXTUREACCESS_STATIC,
                                                 rec->width, rec->height);
        if (!texture) return;
        // Blending is turned on so the uploaded alpha channel shows when drawn.
        SDL_SetTextureBlendMode(texture, SDL_BLENDMODE_BLEND);
        texture_cache_entry_replace(entry, texture);
    }
    // The pitch rec->width * 4 fits an int because render_upload_size_ok checked the width.
    SDL_UpdateTexture(entry->texture, nullptr, rec->pixels, rec->width * 4);
}

int32_t render_system_cursor_id(const char *name)
{
    if (!name) return -1;
    if (strcmp(name, "arrow") == 0) return SDL_SYSTEM_CURSOR_ARROW;
    if (strcmp(name, "ibeam") == 0) return SDL_SYSTEM_CURSOR_IBEAM;
    if (strcmp(name, "wait") == 0) return SDL_SYSTEM_CURSOR_WAIT;
    if (strcmp(name, "hand") == 0) return SDL_SYSTEM_CURSOR_HAND;
    return -1;
}

static void run_mouse_grab(render_context *ctx, int32_t mode)
{
    // Mode 0 frees the mouse, mode 1 confines it to the window, and mode 2 switches to relative
    // mode with the window grab released first. Any other value changes nothing and is logged
    // under the limiter.
    switch (mode) {
    case 0:
        SDL_SetRelativeMouseMode(SDL_FALSE);
        if (ctx->window) SDL_SetWindowGrab(ctx->window, SDL_FALSE);
        break;
    case 1:
        SDL_SetRelativeMouseMode(SDL_FALSE);
        if (ctx->window) SDL_SetWindowGrab(ctx->window, SDL_TRUE);
        break;
    case 2:
        if (ctx->window) SDL_SetWindowGrab(ctx->window, SDL_FALSE);
        SDL_SetRelativeMouseMode(SDL_TRUE);
        break;
    default:
        log_rate_limited(&mouse_grab_limiter, "Engine", LOG_ERROR,
                         "App tried to set an invalid mouse grab value of %d, ignoring", mode);
        break;
    }
}

// Carries out one top-level command whose opcode word was read. False when
// the buffer must stop: not a top-level opcode, or its fields ran past the
// end (a damaged command is never carried out).
static bool run_command(render_context *ctx, threadstream *buf, uint32_t op, int skip, int redraw)
{
    switch (op) {
    case RENDER_CMD_NOP:
        return true;
    case RENDER_CMD_SET_GRID: {
        render_grid_record rec;
        if (!render_cmd_read_grid(buf, &rec)) return false;
        // The origin is stored as whole numbers in atomics. Every SET_GRID turns the transform on
        // and marks sizes changed, even when the values are the same as before.
        SDL_AtomicSet(&ctx->origin_x, render_float_to_i32(rec.origin_x));
        SDL_AtomicSet(&ctx->origin_y, render_float_to_i32(rec.origin_y));
        ctx->y_direction = rec.y_direction;
        SDL_AtomicSet(&ctx->transform_on, 1);
        SDL_AtomicSet(&ctx->sizes_changed, 1);
        return true;
    }
    case RENDER_CMD_PASSES:
        render_passes_run(ctx, buf, skip);
        // render_passes_run reports a damaged pass only through the buffer's error flag, so that
        // flag decides whether reading goes on.
        return !buf->error;
    case RENDER_CMD_SCREENSHOT: {
        render_screenshot_record rec;
        if (!render_cmd_read_screenshot(buf, &rec)) return false;
        // Under redraw, the fields are still read, so the read position lands on the next opcode
        // word.
        if (!redraw) run_screenshot(ctx, &rec);
        return true;
    }
    case RENDER_CMD_UNLOAD_TEXTURE: {
        const char *name = threadstream_read_string(buf, nullptr);
        if (buf->error) return false;
        if (!redraw) run_unload(ctx, name);
        return true;
    }
    case RENDER_CMD_SHOW_CURSOR: {
        int32_t shown = (int32_t)threadstream_read_int(buf);
        if (buf->error) return false;
        // Any nonzero value shows the cursor.
        if (!redraw) SDL_ShowCursor(shown ? SDL_ENABLE : SDL_DISABLE);
        return true;
    }
    case RENDER_CMD_SET_FULLSCREEN: {
        int32_t enable = (int32_t)threadstream_read_int(buf);
        if (buf->error) return false;
        // Nonzero switches to desktop fullscreen, and 0 returns to windowed.
        if (!redraw && ctx->window) SDL_SetWindowFullscreen(ctx->window, enable ? SDL_WINDOW_FULLSCREEN_DESKTOP : 0);
        return true;
    }
    case RENDER_CMD_UPLOAD_PIXELS: {
        render_upload_record rec;
        if (!render_cmd_read_upload(buf, &rec)) return false;
        if (!redraw) run_upload(ctx, &rec);
        return true;
    }
    case RENDER_CMD_OPEN_URL: {
        const char *url = threadstream_read_string(buf, nullptr);
        if (buf->error) return false;
        if (!redraw && url && url[0]) SDL_OpenURL(url);
        return true;
    }
    case RENDER_CMD_SET_CURSOR_IMAGE: {
        render_cursor_image_record rec;
        if (!render_cmd_read_cursor_image(buf, &rec)) return false;
        if (!redraw) SDL_SetCursor(cursor_from_image(ctx, rec.path, rec.hot_x, rec.hot_y));
        return true;
    }
    case RENDER_CMD_SET_SYSTEM_CURSOR: {
        const char *name = threadstream_read_string(buf, nullptr);
        if (buf->error) return false;
        int32_t id = render_system_cursor_id(name);
        // An unknown cursor name is consumed and ignored.
        if (!redraw && id >= 0) SDL_SetCursor(cursor_system(ctx, id));
        return true;
    }
    case RENDER_CMD_MOUSE_GRAB: {
        int32_t mode = (int32_t)threadstream_read_int(buf);
        if (buf->error) return false;
        if (!redraw) run_mouse_grab(ctx, mode);
        return true;
    }
    default:
        // In-pass opcodes and unknown values end the buffer.
        return false;
    }
}

void render_run_commands(render_context *ctx, threadstream *buf, int skip, int redraw)
{
    if (!ctx || !buf) return;
    // The timestamp and kind words of the frame header are read and thrown away. A buffer holding
    // nothing past them does nothing.
    threadstream_read_int(buf);
    threadstream_read_int(buf);
    if (buf->error || buf->read_pos >= buf->length) return;
    for (;;) {
        // The opcode is read as unsigned, so a negative word falls outside 0..18 and ends the
        // buffer in run_command.
        uint32_t op = threadstream_read_int(buf);
        if (buf->error) return;
        if (!run_command(ctx, buf, op, skip, redraw)) return;
        // The loop stops at the written length, on a read error, or when run_command says the
        // buffer must stop, leaving read_pos at that point.
        if (buf->read_pos >= buf->length || buf->error) return;
    }
}

bool render_commands_repeat_of(threadstream *buffer, threadstream *previous)
{
    // 8 bytes are the two i32 words of the frame header. Only the timestamp and kind may differ
    // between the two buffers.
    const uint64_t header = 8;
    if (!buffer || !previous || buffer->error || previous->error) return false;
    if (buffer->length != previous->length || buffer->length < header) return false;
    if (memcmp(buffer->data + header, previous->data + header, buffer->length - header) != 0) return false;
    buffer->read_pos = header;
    bool repeatable = true;
    // Only buffer is walked, because previous has the same bytes. Any command other than NOP,
    // SET_GRID or PASSES stops the walk, and render_passes_repeatable judges each pass group.
    while (repeatable && buffer->read_pos < buffer->length) {
        uint32_t op = threadstream_read_int(buffer);
        if (buffer->error) break;
        switch (op) {
        case RENDER_CMD_NOP:
            break;
        case RENDER_CMD_SET_GRID: {
            render_grid_record rec;
            repeatable = render_cmd_read_grid(buffer, &rec);
            break;
        }
        case RENDER_CMD_PASSES:
            repeatable = render_passes_repeatable(buffer);
            break;
        default:
            repeatable = false;
            break;
        }
    }
    repeatable = repeatable && !buffer->error;
    // The read position and error flag are reset even when the walk failed, so buffer can next be
    // run from its start.
    buffer->read_pos = 0;
    buffer->error = 0;
    return repeatable;
}
