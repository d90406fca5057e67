#include "render/render_cmd.h"

#include <string.h>

#include "core/threadstream.h"
#include "render/renderstream.h"

bool render_cmd_is_top_level(uint32_t op)
{
    switch (op) {
    case RENDER_CMD_NOP:
    case RENDER_CMD_SCREENSHOT:
    case RENDER_CMD_SET_GRID:
    case RENDER_CMD_PASSES:
    case RENDER_CMD_UNLOAD_TEXTURE:
    case RENDER_CMD_SHOW_CURSOR:
    case RENDER_CMD_SET_FULLSCREEN:
    case RENDER_CMD_UPLOAD_PIXELS:
    case RENDER_CMD_OPEN_URL:
    case RENDER_CMD_SET_CURSOR_IMAGE:
    case RENDER_CMD_SET_SYSTEM_CURSOR:
    case RENDER_CMD_MOUSE_GRAB:
        return true;
    default:
        return false;
    }
}

bool render_cmd_is_in_pass(uint32_t op)
{
    switch (op) {
    case RENDER_CMD_SOLID:
    case RENDER_CMD_SPRITE:
    case RENDER_CMD_LABEL:
    case RENDER_CMD_LINE:
    case RENDER_CMD_BORDER:
    case RENDER_CMD_END_PASS:
    case RENDER_CMD_TRIANGLE:
        return true;
    default:
        return false;
    }
}

// ---------------------------------------------------------------------------
// Reading. Each reader takes every field in order even after an overrun (the
// reads then yield 0 and leave the position alone), so the result is defined
// either way; the error flag tells the caller not to act on it.

static int32_t rd_i(threadstream *buf) { return (int32_t)threadstream_read_int(buf); }
static float rd_f(threadstream *buf) { return threadstream_read_float(buf); }
static const char *rd_s(threadstream *buf) { return threadstream_read_string(buf, nullptr); }
static bool rd_ok(const threadstream *buf) { return buf && !buf->error; }

bool render_cmd_read_rect(threadstream *buf, render_rect_record *o)
{
    o->x = rd_f(buf);
    o->y = rd_f(buf);
    o->z = rd_f(buf);
    o->w = rd_f(buf);
    o->h = rd_f(buf);
    o->r = rd_i(buf);
    o->g = rd_i(buf);
    o->b = rd_i(buf);
    o->a = rd_i(buf);
    o->blendmode = rd_i(buf);
    return rd_ok(buf);
}

bool render_cmd_read_sprite(threadstream *buf, render_sprite_record *o)
{
    o->path = rd_s(buf);
    o->x = rd_f(buf);
    o->y = rd_f(buf);
    o->z = rd_f(buf);
    o->w = rd_f(buf);
    o->h = rd_f(buf);
    o->angle_x = rd_f(buf);
    o->angle_y = rd_f(buf);
    o->angle = rd_f(buf);
    o->r = rd_i(buf);
    o->g = rd_i(buf);
    o->b = rd_i(buf);
    o->a = rd_i(buf);
    o->tile_x = rd_f(buf);
    o->tile_y = rd_f(buf);
    o->tile_w = rd_f(buf);
    o->tile_h = rd_f(buf);
    o->source_x = rd_f(buf);
    o->source_y = rd_f(buf);
    o->source_w = rd_f(buf);
    o->source_h = rd_f(buf);
    o->flip_horizontally = rd_i(buf);
    o->flip_vertically = rd_i(buf);
    o->angle_anchor_x = rd_f(buf);
    o->angle_anchor_y = rd_f(buf);
    o->blendmode = rd_i(buf);
    o->texture_scale = rd_i(buf);
    return rd_ok(buf);
}

bool render_cmd_read_label(threadstream *buf, render_label_record *o)
{
    o->x = rd_f(buf);
    o->y = rd_f(buf);
    o->z = rd_f(buf);
    o->text = rd_s(buf);
    o->font = rd_s(buf);
    o->size_enum = rd_f(buf);
    o->alignment = rd_i(buf);
    o->r = rd_i(buf);
    o->g = rd_i(buf);
    o->b = rd_i(buf);
    o->a = rd_i(buf);
    o->vertical_alignment = rd_i(buf);
    o->blendmode = rd_i(buf);
    return rd_ok(buf);
}

bool render_cmd_read_line(threadstream *buf, render_line_record *o)
{
    o->x = rd_f(buf);
    o->y = rd_f(buf);
    o->z = rd_f(buf);
    o->x2 = rd_f(buf);
    o->y2 = rd_f(buf);
    o->r = rd_i(buf);
    o->g = rd_i(buf);
    o->b = rd_i(buf);
    o->a = rd_i(buf);
    o->blendmode = rd_i(buf);
    return rd_ok(buf);
}

bool render_cmd_read_triangle(threadstream *buf, render_triangle_record *o)
{
    o->x = rd_f(buf);
    o->y = rd_f(buf);
    o->z = rd_f(buf);
    o->x2 = rd_f(buf);
    o->y2 = rd_f(buf);
    o->z2 = rd_f(buf);
    o->x3 = rd_f(buf);
    o->y3 = rd_f(buf);
    o->z3 = rd_f(buf);
    o->r = rd_i(buf);
    o->g = rd_i(buf);
    o->b = rd_i(buf);
    o->a = rd_i(buf);
    o->path = rd_s(buf);
    o->source_x = rd_f(buf);
    o->source_y = rd_f(buf);
    o->source_x2 = rd_f(buf);
    o->source_y2 = rd_f(buf);
    o->source_x3 = rd_f(buf);
    o->source_y3 = rd_f(buf);
    o->blendmode = rd_i(buf);
    o->texture_scale = rd_i(buf);
    return rd_ok(buf);
}

bool render_cmd_read_screenshot(threadstream *buf, render_screenshot_record *o)
{
    o->path = rd_s(buf);
    o->x = rd_f(buf);
    o->y = rd_f(buf);
    o->w = rd_f(buf);
    o->h = rd_f(buf);
    o->tolerance = rd_i(buf);
    o->r = rd_i(buf);
    o->g = rd_i(buf);
    o->b = rd_i(buf);
    o->a = rd_i(buf);
    return rd_ok(buf);
}

bool render_cmd_read_grid(threadstream *buf, render_grid_record *o)
{
    o->origin_x = rd_f(buf);
    o->origin_y = rd_f(buf);
    o->y_direction = rd_i(buf);
    return rd_ok(buf);
}

bool render_cmd_read_upload(threadstream *buf, render_upload_record *o)
{
    o->name = rd_s(buf);
    o->width = rd_i(buf);
    o->height = rd_i(buf);
    o->pixels = threadstream_read_bytes(buf, &o->pixels_length);
    return rd_ok(buf);
}

bool render_cmd_read_cursor_image(threadstream *buf, render_cursor_image_record *o)
{
    o->path = rd_s(buf);
    o->hot_x = rd_i(buf);
    o->hot_y = rd_i(buf);
    return rd_ok(buf);
}

bool render_cmd_read_pass_header(threadstream *buf, render_pass_header *o)
{
    o->r = rd_i(buf);
    o->g = rd_i(buf);
    o->b = rd_i(buf);
    o->a = rd_i(buf);
    o->target = rd_s(buf);
    o->render_width = rd_i(buf);
    o->render_height = rd_i(buf);
    o->render_transient = rd_i(buf);
    o->clear_before_render = rd_i(buf);
    return rd_ok(buf);
}

// ---------------------------------------------------------------------------
// Writing. Every writer stops at the first failed write; the buffer's error
// flag then keeps it from ever being queued.

static bool wr_i(threadstream *buf, int32_t v) { return threadstream_write_int(buf, v); }
static bool wr_f(threadstream *buf, float v) { return threadstream_write_float(buf, v); }
static bool wr_s(threadstream *buf, const char *s) { return threadstream_write_string(buf, s); }
static bool wr_t(threadstream *buf, render_text t) { return threadstream_write_bytes(buf, t.bytes, t.length); }

bool render_cmd_write_frame_header(threadstream *buf, int32_t timestamp)
{
    return wr_i(buf, timestamp) && wr_i(buf, RENDERSTREAM_KIND_FRAME);
}

bool render_cmd_write_op(threadstream *buf, render_cmd op) { return wr_i(buf, op); }

static bool write_rect(threadstream *buf, render_cmd op, const render_rect_record *o)
{
    return wr_i(buf, op) && wr_f(buf, o->x) && wr_f(buf, o->y) && wr_f(buf, o->z) && wr_f(buf, o->w) &&
           wr_f(buf, o->h) && wr_i(buf, o->r) && wr_i(buf, o->g) && wr_i(buf, o->b) && wr_i(buf, o->a) &&
           wr_i(buf, o->blendmode);
}

bool render_cmd_write_solid(threadstream *buf, const render_rect_record *o)
{
    return write_rect(buf, RENDER_CMD_SOLID, o);
}

bool render_cmd_write_border(threadstream *buf, const render_rect_record *o)
{
    return write_rect(buf, RENDER_CMD_BORDER, o);
}

render_text render_text_of(const char *text)
{
    render_text t = {text, text ? (uint64_t)strlen(text) : 0};
    return t;
}

bool render_cmd_write_sprite(threadstream *buf, const render_sprite_record *o)
{
    return render_cmd_write_sprite_text(buf, o, render_text_of(o->path));
}

bool render_cmd_write_sprite_text(threadstream *buf, const render_sprite_record *o, render_text path)
{
    return wr_i(buf, RENDER_CMD_SPRITE) && wr_t(buf, path) && wr_f(buf, o->x) && wr_f(buf, o->y) &&
           wr_f(buf, o->z) && wr_f(buf, o->w) && wr_f(buf, o->h) && wr_f(buf, o->angle_x) &&
           wr_f(buf, o->angle_y) && wr_f(buf, o->angle) && wr_i(buf, o->r) && wr_i(buf, o->g) &&
           wr_i(buf, o->b) && wr_i(buf, o->a) && wr_f(buf, o->tile_x) && wr_f(buf, o->tile_y) &&
           wr_f(buf, o->tile_w) && wr_f(buf, o->tile_h) && wr_f(buf, o->source_x) && wr_f(buf, o->source_y) &&
           wr_f(buf, o->source_w) && wr_f(buf, o->source_h) && wr_i(buf, o->flip_horizontally) &&
           wr_i(buf, o->flip_vertically) && wr_f(buf, o->angle_anchor_x) && wr_f(buf, o->angle_anchor_y) &&
           wr_i(buf, o->blendmode) && wr_i(buf, o->texture_scale);
}

bool render_cmd_write_label(threadstream *buf, const render_label_record *o)
{
    return render_cmd_write_label_text(buf, o, render_text_of(o->text), render_text_of(o->font));
}

bool render_cmd_write_label_text(threadstream *buf, const render_label_record *o, render_text text,
                                 render_text font)
{
    return wr_i(buf, RENDER_CMD_LABEL) && wr_f(buf, o->x) && wr_f(buf, o->y) && wr_f(buf, o->z) &&
           wr_t(buf, text) && wr_t(buf, font) && wr_f(buf, o->size_enum) && wr_i(buf, o->alignment) &&
           wr_i(buf, o->r) && wr_i(buf, o->g) && wr_i(buf, o->b) && wr_i(buf, o->a) &&
           wr_i(buf, o->vertical_alignment) && wr_i(buf, o->blendmode);
}

bool render_cmd_write_line(threadstream *buf, const render_line_record *o)
{
    return wr_i(buf, RENDER_CMD_LINE) && wr_f(buf, o->x) && wr_f(buf, o->y) && wr_f(buf, o->z) &&
           wr_f(buf, o->x2) && wr_f(buf, o->y2) && wr_i(buf, o->r) && wr_i(buf, o->g) && wr_i(buf, o->b) &&
           wr_i(buf, o->a) && wr_i(buf, o->blendmode);
}

bool render_cmd_write_triangle(threadstream *buf, const render_triangle_record *o)
{
    return render_cmd_write_triangle_text(buf, o, render_text_of(o->path));
}

bool render_cmd_write_triangle_text(threadstream *buf, const render_triangle_record *o, render_text path)
{
    return wr_i(buf, RENDER_CMD_TRIANGLE) && wr_f(buf, o->x) && wr_f(buf, o->y) && wr_f(buf, o->z) &&
           wr_f(buf, o->x2) && wr_f(buf, o->y2) && wr_f(buf, o->z2) && wr_f(buf, o->x3) && wr_f(buf, o->y3) &&
           wr_f(buf, o->z3) && wr_i(buf, o->r) && wr_i(buf, o->g) && wr_i(buf, o->b) && wr_i(buf, o->a) &&
           wr_t(buf, path) && wr_f(buf, o->source_x) && wr_f(buf, o->source_y) && wr_f(buf, o->source_x2) &&
           wr_f(buf, o->source_y2) && wr_f(buf, o->source_x3) && wr_f(buf, o->source_y3) &&
           wr_i(buf, o->blendmode) && wr_i(buf, o->texture_scale);
}

bool render_cmd_write_screenshot(threadstream *buf, const render_screenshot_record *o)
{
    return render_cmd_write_screenshot_text(buf, o, render_text_of(o->path));
}

bool render_cmd_write_screenshot_text(threadstream *buf, const render_screenshot_record *o, render_text path)
{
    return wr_i(buf, RENDER_CMD_SCREENSHOT) && wr_t(buf, path) && wr_f(buf, o->x) && wr_f(buf, o->y) &&
           wr_f(buf, o->w) && wr_f(buf, o->h) && wr_i(buf, o->tolerance) && wr_i(buf, o->r) && wr_i(buf, o->g) &&
           wr_i(buf, o->b) && wr_i(buf, o->a);
}

bool render_cmd_write_grid(threadstream *buf, const render_grid_record *o)
{
    return wr_i(buf, RENDER_CMD_SET_GRID) && wr_f(buf, o->origin_x) && wr_f(buf, o->origin_y) &&
           wr_i(buf, o->y_direction);
}

bool render_cmd_write_passes(threadstream *buf, int32_t pass_count, int32_t take_screenshot)
{
    return wr_i(buf, RENDER_CMD_PASSES) && wr_i(buf, pass_count) && wr_i(buf, take_screenshot);
}

bool render_cmd_write_pass_header(threadstream *buf, const render_pass_header *o)
{
    return render_cmd_write_pass_header_text(buf, o, render_text_of(o->target));
}

bool render_cmd_write_pass_header_text(threadstream *buf, const render_pass_header *o, render_text target)
{
    return wr_i(buf, o->r) && wr_i(buf, o->g) && wr_i(buf, o->b) && wr_i(buf, o->a) && wr_t(buf, target) &&
           wr_i(buf, o->render_width) && wr_i(buf, o->render_height) && wr_i(buf, o->render_transient) &&
           wr_i(buf, o->clear_before_render);
}

bool render_cmd_write_text_command(threadstream *buf, render_cmd op, const char *text)
{
    return wr_i(buf, op) && wr_s(buf, text);
}

bool render_cmd_write_int_command(threadstream *buf, render_cmd op, int32_t value)
{
    return wr_i(buf, op) && wr_i(buf, value);
}

bool render_cmd_write_upload(threadstream *buf, const render_upload_record *o)
{
    return wr_i(buf, RENDER_CMD_UPLOAD_PIXELS) && wr_s(buf, o->name) && wr_i(buf, o->width) &&
           wr_i(buf, o->height) && threadstream_write_bytes(buf, o->pixels, o->pixels_length);
}

bool render_cmd_write_cursor_image(threadstream *buf, const render_cursor_image_record *o)
{
    return wr_i(buf, RENDER_CMD_SET_CURSOR_IMAGE) && wr_s(buf, o->path) && wr_i(buf, o->hot_x) &&
           wr_i(buf, o->hot_y);
}

render_sprite_record render_sprite_defaults(void)
{
    render_sprite_record s = {};
    s.r = s.g = s.b = s.a = 255;
    s.tile_w = s.tile_h = -1.0f;
    s.source_w = s.source_h = -1.0f;
    s.angle_anchor_x = s.angle_anchor_y = 0.5f;
    s.blendmode = 1;
    s.texture_scale = 100;
    return s;
}
