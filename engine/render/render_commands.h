#pragma once
// Executes one command buffer on the main thread: the top-level commands
// (grid, passes, screenshots, textures, cursors, fullscreen, URLs, mouse
// grab) in order.

#include <stdint.h>

struct render_context;
struct threadstream;

// What render_run_commands leaves undrawn: RENDER_SKIP_FRAME (also 1) skips
// screen passes (unless a screenshot is asked for) and transient targets, as
// for a frame that another replaces before it is shown; RENDER_SKIP_SCREEN
// only the screen passes (unless a screenshot is asked for), as for the last
// frame, which is never shown.
enum { RENDER_SKIP_NONE = 0, RENDER_SKIP_FRAME = 1, RENDER_SKIP_SCREEN = 2 };

// Runs buf from its read position (the start of its frame header). skip: a
// RENDER_SKIP_ value; what is skipped is read without drawing. redraw: the one-shot commands (screenshot, unload,
// cursor, fullscreen, upload, URL, mouse grab) are read but not carried out.
// Stops at a command that is not a top-level one or a damaged record; the
// read position is left where execution stopped.
void render_run_commands(render_context *ctx, threadstream *buf, int skip, int redraw);

// A screenshot's rectangle in pixels of a capture texture of the given size:
// the game rectangle through the grid, scale and letterbox, clamped to the
// texture. w or h 0 when nothing of it lies on the texture.
struct render_capture_rect {
    int32_t x, y, w, h;
};
render_capture_rect render_screenshot_rect(const render_context *ctx, float x, float y, float w, float h,
                                           int32_t texture_w, int32_t texture_h);

// Gives every RGBA pixel whose red, green and blue lie within tolerance of
// r, g, b (channels clamped to 0..255) the alpha a. A negative tolerance keys
// nothing.
void render_screenshot_key(uint8_t *pixels, uint64_t pixel_count, int32_t tolerance, int32_t r, int32_t g, int32_t b,
                           int32_t a);

// Whether an upload of width x height pixels with length bytes may be made
// into a texture: positive sizes, exactly width x height x 4 bytes (taken in
// 64 bits), a row length that fits SDL's pitch, and no side beyond the
// renderer's maximum texture size (0 meaning no limit).
bool render_upload_size_ok(int32_t width, int32_t height, uint64_t length, int32_t max_width, int32_t max_height);

// The SDL system cursor of "arrow", "ibeam", "wait" or "hand"; -1 for any
// other name (letter case counts) and for none.
int32_t render_system_cursor_id(const char *name);

// True when buffer draws exactly the picture previous drew and carrying it out
// again would change nothing else: the same bytes after the frame header, and
// only grid settings and passes that clear what they draw into (no
// screenshot, upload, cursor, URL or other one-shot command). Reads both
// buffers from their start and leaves their read positions at 0.
bool render_commands_repeat_of(threadstream *buffer, threadstream *previous);
