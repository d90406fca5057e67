#pragma once
// The renderer's single state record: window, renderer, the queues between
// the main and simulation threads, sizes, scale and letterbox.

#include <SDL.h>
#include <stdint.h>

#include "core/fps_counter.h"
#include "core/threadstream.h"

struct touch_finger;
struct cursor_cache;
struct texture_cache;
struct font;
struct font_cache;

struct render_context {
    threadstream_queue *frame_queue;
    threadstream_queue *event_queue;
    threadstream *last_frame;
    SDL_Window *window;
    SDL_Renderer *renderer;
    SDL_Texture *fallback_texture;
    SDL_Texture *capture_texture;         // screenshot target at the output size, made on first use
    struct cursor_cache *cursor_cache;    // made on first use
    struct texture_cache *texture_cache;  // made on first use
    struct font *default_font;            // "font.ttf"
    struct font_cache *font_cache;
    uint32_t window_id;
    // Fields the simulation thread reads while the main thread may change
    // them on a resize are atomics.
    SDL_atomic_t letterbox_x, letterbox_y;
    SDL_atomic_t logical_width, logical_height;
    SDL_atomic_t output_width, output_height;
    SDL_atomic_t scale_bits;  // float bits
    SDL_atomic_t scale_percent;
    int32_t game_width, game_height;
    SDL_atomic_t keyboard_focus;
    SDL_atomic_t mouse_focus;
    int32_t screen_uncleared;
    // Main thread only: the window needs its picture again (shown, exposed,
    // resized) although no new command buffer came. Set at creation.
    int32_t redraw_wanted;
    // Main thread only: the frame after the simulation ended runs its
    // commands (screenshots and the like) but is never shown, so it does
    // not wait for the display.
    int32_t final_frame;
    // Main thread only: frames in a row that repeated the last picture and
    // were not drawn again.
    int32_t repeated_frames;
    int32_t landscape;
    uint8_t clear_red, clear_green, clear_blue;
    SDL_atomic_t origin_x, origin_y;
    int32_t y_direction;
    SDL_atomic_t transform_on;
    fps_counter render_fps_counter;
    SDL_atomic_t render_fps;
    touch_finger *primary_finger;
    touch_finger *fingers;
    int32_t next_finger_id;
    SDL_atomic_t sizes_changed;
};

// The one context, once start-up made it.
extern render_context *render_context_current;

extern int32_t renderer_fullscreen;
extern int32_t renderer_start_headless;
extern int32_t renderer_vsync;
extern uint32_t renderer_background_sleep;

int render_register_cvars();
render_context *render_context_create();
void render_context_update_scale(render_context *ctx);
void render_context_destroy(render_context *ctx);

float render_context_scale(const render_context *ctx);

// The result of a scale computation, kept pure for tests.
struct render_scale {
    float scale;
    int32_t scale_percent;
    int32_t letterbox_x, letterbox_y;
};
// hd: with HD the engine scales by itself; window and output sizes in points
// and pixels; allscreen_max: 0 when allscreen is off.
render_scale render_scale_compute(bool hd, int game_w, int game_h, int window_w, int output_w,
                                  int output_h, bool allscreen, int allscreen_max);

// The window size for a display of bounds_w x bounds_h: the game size, shrunk
// to fit the display while keeping the game's aspect ratio. Unreadable (0)
// bounds keep the game size.
void render_window_size(int game_w, int game_h, int bounds_w, int bounds_h, int *width, int *height);

// Fills a 256 x 256 ABGR8888 checkerboard with a red frame.
void render_fallback_pixels(uint32_t *pixels);
