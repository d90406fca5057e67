// The render command stream: what one simulation tick asks the main thread
// to draw or change, as a threadstream of 4-aligned little-endian records.
//
// Buffer layout:
//   render_frame_header  i32 timestamp (render-stream clock), i32 kind
//                        (RENDERSTREAM_KIND_FRAME); the reader skips both
//   top-level records    i32 opcode, then the opcode's fields
//
// Field order after each opcode word ("str" is a threadstream byte record;
// its absent form stands for "none"):
//
//   0  NOP              top level   -
//   1  SOLID            in a pass   x y z w h (f) r g b a blendmode (i)
//   2  SPRITE           in a pass   path (str) x y z w h angle_x angle_y angle (f)
//                                   r g b a (i) tile_x tile_y tile_w tile_h
//                                   source_x source_y source_w source_h (f)
//                                   flip_horizontally flip_vertically (i)
//                                   angle_anchor_x angle_anchor_y (f)
//                                   blendmode texture_scale (i)
//   3  LABEL            in a pass   x y z (f) text font (str) size_enum (f)
//                                   alignment r g b a vertical_alignment
//                                   blendmode (i)
//   4  LINE             in a pass   x y z x2 y2 (f) r g b a blendmode (i)
//   5  BORDER           in a pass   as SOLID
//   6  SCREENSHOT       top level   path (str) x y w h (f) tolerance r g b a (i)
//   7  SET_GRID         top level   origin_x origin_y (f) y_direction (i)
//   8  PASSES           top level   pass_count take_screenshot (i), then
//                                   pass_count times: render_pass_header,
//                                   in-pass records, END_PASS
//   9  END_PASS         in a pass   -
//  10  UNLOAD_TEXTURE   top level   name (str)
//  11  SHOW_CURSOR      top level   shown (i)
//  12  SET_FULLSCREEN   top level   enable (i)
//  13  UPLOAD_PIXELS    top level   name (str) width height (i) pixels (str,
//                                   width * height * 4 RGBA bytes)
//  14  OPEN_URL         top level   url (str)
//  15  SET_CURSOR_IMAGE top level   path (str) hot_x hot_y (i)
//  16  SET_SYSTEM_CURSOR top level  name (str)
//  17  TRIANGLE         in a pass   x y z x2 y2 z2 x3 y3 z3 (f) r g b a (i)
//                                   path (str) source_x source_y source_x2
//                                   source_y2 source_x3 source_y3 (f)
//                                   blendmode texture_scale (i)
//  18  MOUSE_GRAB       top level   mode (i)
//
// render_pass_header: background r g b a (i), target (str, none = screen),
// render_width render_height render_transient clear_before_render (i).
//
// Reading rules: at top level an opcode that is not a top-level command (an
// in-pass opcode or anything outside 0..18) ends the buffer; inside a pass an
// opcode that is not an in-pass one consumes only its own word. A read past
// the written length sets the buffer's error flag, and a record whose fields
// ran past the end is never carried out.
#pragma once

#include <stdint.h>

struct threadstream;

enum render_cmd : int32_t {
    RENDER_CMD_NOP = 0,
    RENDER_CMD_SOLID = 1,
    RENDER_CMD_SPRITE = 2,
    RENDER_CMD_LABEL = 3,
    RENDER_CMD_LINE = 4,
    RENDER_CMD_BORDER = 5,
    RENDER_CMD_SCREENSHOT = 6,
    RENDER_CMD_SET_GRID = 7,
    RENDER_CMD_PASSES = 8,
    RENDER_CMD_END_PASS = 9,
    RENDER_CMD_UNLOAD_TEXTURE = 10,
    RENDER_CMD_SHOW_CURSOR = 11,
    RENDER_CMD_SET_FULLSCREEN = 12,
    RENDER_CMD_UPLOAD_PIXELS = 13,
    RENDER_CMD_OPEN_URL = 14,
    RENDER_CMD_SET_CURSOR_IMAGE = 15,
    RENDER_CMD_SET_SYSTEM_CURSOR = 16,
    RENDER_CMD_TRIANGLE = 17,
    RENDER_CMD_MOUSE_GRAB = 18,
};

constexpr int32_t RENDER_CMD_COUNT = 19;

// A negative colour-key tolerance keys no pixel: the screenshot is saved as
// drawn. Writers put it when the primitive gives no r, g, b or a.
constexpr int32_t RENDER_SCREENSHOT_NO_KEY = -1;

bool render_cmd_is_top_level(uint32_t op);
bool render_cmd_is_in_pass(uint32_t op);

// Records as read from a buffer. Texts point into the buffer (valid until it
// is written again or released) and are null for an absent record.

struct render_rect_record {  // SOLID and BORDER
    float x, y, z, w, h;
    int32_t r, g, b, a;
    int32_t blendmode;
};

struct render_sprite_record {
    const char *path;
    float x, y, z, w, h;
    float angle_x, angle_y, angle;
    int32_t r, g, b, a;
    float tile_x, tile_y, tile_w, tile_h;
    float source_x, source_y, source_w, source_h;
    int32_t flip_horizontally, flip_vertically;
    float angle_anchor_x, angle_anchor_y;
    int32_t blendmode;
    int32_t texture_scale;
};

struct render_label_record {
    float x, y, z;
    const char *text;
    const char *font;
    float size_enum;
    int32_t alignment;
    int32_t r, g, b, a;
    int32_t vertical_alignment;
    int32_t blendmode;
};

struct render_line_record {
    float x, y, z, x2, y2;
    int32_t r, g, b, a;
    int32_t blendmode;
};

struct render_triangle_record {
    float x, y, z, x2, y2, z2, x3, y3, z3;
    int32_t r, g, b, a;
    const char *path;
    float source_x, source_y, source_x2, source_y2, source_x3, source_y3;
    int32_t blendmode;
    int32_t texture_scale;
};

struct render_screenshot_record {
    const char *path;
    float x, y, w, h;
    int32_t tolerance;
    int32_t r, g, b, a;
};

struct render_grid_record {
    float origin_x, origin_y;
    int32_t y_direction;
};

struct render_upload_record {
    const char *name;
    int32_t width, height;
    const uint8_t *pixels;
    uint32_t pixels_length;
};

struct render_cursor_image_record {
    const char *path;
    int32_t hot_x, hot_y;
};

struct render_pass_header {
    int32_t r, g, b, a;
    const char *target;
    int32_t render_width, render_height;
    int32_t render_transient;
    int32_t clear_before_render;
};

// Readers: the fields after the opcode word. Each returns false when the
// record ran past the written length (the buffer's error flag is then set).
bool render_cmd_read_rect(threadstream *buf, render_rect_record *out);
bool render_cmd_read_sprite(threadstream *buf, render_sprite_record *out);
bool render_cmd_read_label(threadstream *buf, render_label_record *out);
bool render_cmd_read_line(threadstream *buf, render_line_record *out);
bool render_cmd_read_triangle(threadstream *buf, render_triangle_record *out);
bool render_cmd_read_screenshot(threadstream *buf, render_screenshot_record *out);
bool render_cmd_read_grid(threadstream *buf, render_grid_record *out);
bool render_cmd_read_upload(threadstream *buf, render_upload_record *out);
bool render_cmd_read_cursor_image(threadstream *buf, render_cursor_image_record *out);
bool render_cmd_read_pass_header(threadstream *buf, render_pass_header *out);

// Writers: the opcode word and the fields. They follow the threadstream
// writers' rules: nothing happens for a none or failed buffer, and a buffer
// that cannot grow gets its error flag.
bool render_cmd_write_frame_header(threadstream *buf, int32_t timestamp);
bool render_cmd_write_op(threadstream *buf, render_cmd op);  // NOP, END_PASS
bool render_cmd_write_solid(threadstream *buf, const render_rect_record *rec);
bool render_cmd_write_border(threadstream *buf, const render_rect_record *rec);
bool render_cmd_write_sprite(threadstream *buf, const render_sprite_record *rec);
bool render_cmd_write_label(threadstream *buf, const render_label_record *rec);
bool render_cmd_write_line(threadstream *buf, const render_line_record *rec);
bool render_cmd_write_triangle(threadstream *buf, const render_triangle_record *rec);
bool render_cmd_write_screenshot(threadstream *buf, const render_screenshot_record *rec);
bool render_cmd_write_grid(threadstream *buf, const render_grid_record *rec);
bool render_cmd_write_passes(threadstream *buf, int32_t pass_count, int32_t take_screenshot);
bool render_cmd_write_pass_header(threadstream *buf, const render_pass_header *hdr);
bool render_cmd_write_text_command(threadstream *buf, render_cmd op, const char *text);  // 10, 14, 16
bool render_cmd_write_int_command(threadstream *buf, render_cmd op, int32_t value);      // 11, 12, 18
bool render_cmd_write_upload(threadstream *buf, const render_upload_record *rec);
bool render_cmd_write_cursor_image(threadstream *buf, const render_cursor_image_record *rec);

// A text of known length for the writers below: Ruby Strings need not end
// in a NUL byte, and a Symbol's name is given with its length. A null bytes
// pointer writes the absent record.
struct render_text {
    const char *bytes;
    uint64_t length;
};

// The text up to its terminating NUL; null stays absent.
render_text render_text_of(const char *text);

// As the writers above, with the record's texts given with their lengths
// (the record's own text pointers are not read).
bool render_cmd_write_sprite_text(threadstream *buf, const render_sprite_record *rec, render_text path);
bool render_cmd_write_triangle_text(threadstream *buf, const render_triangle_record *rec, render_text path);
bool render_cmd_write_label_text(threadstream *buf, const render_label_record *rec, render_text text,
                                 render_text font);
bool render_cmd_write_screenshot_text(threadstream *buf, const render_screenshot_record *rec, render_text path);
bool render_cmd_write_pass_header_text(threadstream *buf, const render_pass_header *hdr, render_text target);

// Defaults a writer starts a sprite from: white, opaque, whole texture, no
// tile, centred anchor, alpha blending, a plain image (scale 100).
render_sprite_record render_sprite_defaults(void);
