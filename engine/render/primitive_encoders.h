#pragma once
// Encoders: the attribute values of one sprite, textured triangle or line,
// as Ruby values, become one record at the end of a command buffer. Sprites
// and triangles get their defaults, their visibility test and their texture
// path resolved here (a texture-atlas variant for the display scale, a
// Symbol's name, or "pixel" for anything that is no path).
//
// Nothing here calls Ruby except the attribute readers: a caller's get, or
// the Hash key lookups, which may run a Hash's default block. Every
// attribute is read before writing, so a raise leaves no partial record
// behind.

#include <mruby.h>
#include <stdint.h>

#include "render/draw.h"

struct threadstream;
struct texture_atlas_variants;

// A sprite's attributes in the encoder's argument order; nil when not given.
struct render_sprite_values {
    mrb_value x, y, w, h, path, angle, a, r, g, b;
    mrb_value tile_x, tile_y, tile_w, tile_h;
    int32_t flip_horizontally, flip_vertically;  // already flags
    mrb_value angle_anchor_x, angle_anchor_y;
    mrb_value source_x, source_y, source_w, source_h;
    mrb_value blendmode_enum;
};

struct render_triangle_values {
    mrb_value x, y, x2, y2, x3, y3, r, g, b, a, path;
    mrb_value source_x, source_y, source_x2, source_y2, source_x3, source_y3;
    mrb_value blendmode_enum;
};

// Every value nil and both flips 0.
void render_sprite_values_clear(render_sprite_values *v);
void render_triangle_values_clear(render_triangle_values *v);

// The record fields of a sprite's values, each one that is missing or no
// number at the writers' default (render_sprite_defaults): path null, z and
// angle_x and angle_y 0, texture_scale 100.
render_sprite_record render_sprite_record_of(const render_sprite_values *v);

// variants: the path's texture-atlas entry or null. Nothing is written when
// a fails render_alpha_visible, or for a none or failed buffer.
void render_encode_sprite(threadstream *buf, const texture_atlas_variants *variants, int32_t scale_percent,
                          const render_sprite_values *v);
void render_encode_triangle(threadstream *buf, const texture_atlas_variants *variants, int32_t scale_percent,
                            const render_triangle_values *v);

// No visibility test. With y2 nil the end point is (x + w, y + h) and x2 is
// ignored; otherwise x2 and y2 are used as given.
void render_encode_line(threadstream *buf, mrb_value x, mrb_value y, mrb_value w, mrb_value h, mrb_value x2,
                        mrb_value y2, mrb_value r, mrb_value g, mrb_value b, mrb_value a, mrb_value blendmode_enum);

// One attribute of a primitive, read from the caller's source (a Hash, an
// object's instance variables or its methods).
typedef mrb_value (*render_attr_get)(void *source, draw_attr attr);

// A sprite, or a triangle when triangle is set, written to
// render_current_commands while a pass is open (draw_pass_buffer): path as
// the caller read it, then x, y and every other attribute the record uses
// asked of get, always in the same order (a method's side effects may
// depend on it).
void render_encode_sprite_attrs(mrb_value path, bool triangle, render_attr_get get, void *source);
// A line's attributes asked of get in the same way.
void render_encode_line_attrs(render_attr_get get, void *source);

// Read a Hash by its Symbol keys and write to render_current_commands while
// a pass is open; a value that is not a Hash writes nothing. The sprite
// reader encodes a triangle when :source_x3 is not nil.
void render_encode_sprite_hash(mrb_value hash);
void render_encode_line_hash(mrb_value hash);
