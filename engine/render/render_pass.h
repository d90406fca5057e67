// Drawing of a RENDER_CMD_PASSES record: render targets, clears, the
// primitives of each pass and the letterbox bars, plus the capture of the
// last pass for screenshots. Main thread only.
#pragma once

#include <SDL.h>
#include <stdint.h>

#include "render/render_cmd.h"

struct render_context;
struct texture_cache_entry;
struct threadstream;

// The grid and output state a pass draws with: logical units go through
// origin and y direction, then the display scale, then (screen passes only)
// the letterbox offsets.
struct render_view {
    int32_t on;  // 0 before the first grid command: everything collapses to 0
    float scale;
    int32_t origin_x, origin_y;
    int32_t y_direction;
    int32_t letterbox_x, letterbox_y;
};

render_view render_view_of(const render_context *ctx);

// A rectangle anchored at (x, y); a negative size flips it to the other side
// of its anchor. letterbox: add the letterbox offsets.
SDL_FRect render_view_rect(const render_view *view, float x, float y, float w, float h, bool letterbox);
SDL_FPoint render_view_point(const render_view *view, float x, float y, bool letterbox);

// blendmode_enum: 0 none, 1 blend, 2 add, 3 modulate, 4 multiply, else blend.
SDL_BlendMode render_blend_mode(int32_t blendmode);
uint8_t render_clamp_channel(int32_t value);
// Truncation toward zero that never overflows: NaN gives 0, values beyond
// the i32 range the nearest end of it.
int32_t render_float_to_i32(float value);
// Source pixels per unit of a sprite or triangle's source fields: the display
// scale for a render target, else the atlas variant's scale.
float render_texture_scale(int32_t texture_scale_enum, int32_t render_target, float display_scale);
// Label size in pixels: the integer part of 2 * size_enum, plus 22.
int32_t render_label_pixel_size(float size_enum);

// The sprite's source rectangle in texture pixels, before truncation: the
// tile (from the top edge) when one is given, else the source fields (from
// the bottom edge); -1 sizes mean the whole texture.
SDL_FRect render_sprite_source(const render_sprite_record *sprite, float ts, int32_t texture_w, int32_t texture_h);

// Executes the fields of a RENDER_CMD_PASSES record (the opcode word already
// read). skip: screen passes (unless a screenshot is asked for) and transient
// targets are read without drawing. Leaves the screen selected.
void render_passes_run(render_context *ctx, threadstream *buf, int skip);

// A render target's first pass is kept undrawn until something draws from
// the target (texture_cache_entry's deferred_pass). This draws it into the
// target's new texture now and puts the renderer's target back; nothing
// happens for an entry without one.
void render_pass_draw_deferred(render_context *ctx, texture_cache_entry *entry);

// Reads a RENDER_CMD_PASSES record (the opcode word already read) without
// drawing; true when drawing it again over its own last picture changes
// nothing: no screenshot, and every render target is cleared first.
bool render_passes_repeatable(threadstream *buf);
