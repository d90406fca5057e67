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
// Each record's fields are listed once, in stream order, and walked either by
// a reader or by a writer, so a record always reads back as it was written.

namespace {

// Takes every field in order even after an overrun (the reads then yield 0
// and leave the position alone; each returns true, so a field list never
// stops early), so the record is defined either way; the buffer's error
// flag tells the caller not to act on it.
struct field_reader {
    threadstream *buf;

    bool i(int32_t &v)
    {
        v = (int32_t)threadstream_read_int(buf);
        return true;
    }
    bool f(float &v)
    {
        v = threadstream_read_float(buf);
        return true;
    }
    bool str(const char *&v)
    {
        v = threadstream_read_string(buf, nullptr);
        return true;
    }
    bool bytes(const uint8_t *&v, uint32_t &length)
    {
        v = threadstream_read_bytes(buf, &length);
        return true;
    }
};

// Reads fields from bytes already known to lie within the written length,
// so a fixed-size run of fields needs one bounds check instead of one each.
struct span_reader {
    const uint8_t *at;

    uint32_t word()
    {
        // Little-endian whatever the host, as the threadstream stores it.
        uint32_t v = (uint32_t)at[0] | ((uint32_t)at[1] << 8) | ((uint32_t)at[2] << 16) | ((uint32_t)at[3] << 24);
        at += 4;
        return v;
    }
    bool i(int32_t &v)
    {
        v = (int32_t)word();
        return true;
    }
    bool f(float &v)
    {
        uint32_t bits = word();
        memcpy(&v, &bits, sizeof v);
        return true;
    }
};

// Counts the bytes of a run of four-byte fields at compile time.
struct span_counter {
    uint64_t bytes = 0;

    constexpr bool i(int32_t &)
    {
        bytes += 4;
        return true;
    }
    constexpr bool f(float &)
    {
        bytes += 4;
        return true;
    }
};

// Writes a run of four-byte fields into room already reserved.
struct span_writer {
    uint8_t *at;

    void word(uint32_t v)
    {
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
        memcpy(at, &v, 4);
#else
        at[0] = (uint8_t)v;
        at[1] = (uint8_t)(v >> 8);
        at[2] = (uint8_t)(v >> 16);
        at[3] = (uint8_t)(v >> 24);
#endif
        at += 4;
    }
    bool i(int32_t v)
    {
        word((uint32_t)v);
        return true;
    }
    bool f(float v)
    {
        uint32_t bits;
        memcpy(&bits, &v, sizeof bits);
        word(bits);
        return true;
    }
};

// Stops at the first failed write; the buffer's error flag then keeps it
// from ever being queued. Texts are taken from the caller's list in stream
// order rather than from the record, as they may come with their lengths.
struct field_writer {
    threadstream *buf;
    const render_text *texts;

    bool i(int32_t v) { return threadstream_write_int(buf, v); }
    bool f(float v) { return threadstream_write_float(buf, v); }
    bool str(const char *)
    {
        render_text t = *texts++;
        return threadstream_write_bytes(buf, t.bytes, t.length);
    }
    bool bytes(const uint8_t *v, uint32_t length) { return threadstream_write_bytes(buf, v, length); }
};

// Io is a field_reader or a field_writer; R the record, const when writing.

template <typename Io, typename R> constexpr bool rgba_fields(Io &io, R &o)
{
    return io.i(o.r) && io.i(o.g) && io.i(o.b) && io.i(o.a);
}

template <typename Io, typename R> constexpr bool rect_fields(Io &io, R &o)
{
    return io.f(o.x) && io.f(o.y) && io.f(o.z) && io.f(o.w) && io.f(o.h) && rgba_fields(io, o) &&
           io.i(o.blendmode);
}

// The sprite's fields after its path: all four bytes wide.
template <typename Io, typename R> constexpr bool sprite_tail_fields(Io &io, R &o)
{
    return io.f(o.x) && io.f(o.y) && io.f(o.z) && io.f(o.w) && io.f(o.h) && io.f(o.angle_x) && io.f(o.angle_y) &&
           io.f(o.angle) && rgba_fields(io, o) && io.f(o.tile_x) && io.f(o.tile_y) && io.f(o.tile_w) &&
           io.f(o.tile_h) && io.f(o.source_x) && io.f(o.source_y) && io.f(o.source_w) && io.f(o.source_h) &&
           io.i(o.flip_horizontally) && io.i(o.flip_vertically) && io.f(o.angle_anchor_x) &&
           io.f(o.angle_anchor_y) && io.i(o.blendmode) && io.i(o.texture_scale);
}

template <typename Io, typename R> bool sprite_fields(Io &io, R &o)
{
    return io.str(o.path) && sprite_tail_fields(io, o);
}

template <typename Io, typename R> bool label_fields(Io &io, R &o)
{
    return io.f(o.x) && io.f(o.y) && io.f(o.z) && io.str(o.text) && io.str(o.font) && io.f(o.size_enum) &&
           io.i(o.alignment) && rgba_fields(io, o) && io.i(o.vertical_alignment) && io.i(o.blendmode);
}

template <typename Io, typename R> constexpr bool line_fields(Io &io, R &o)
{
    return io.f(o.x) && io.f(o.y) && io.f(o.z) && io.f(o.x2) && io.f(o.y2) && rgba_fields(io, o) &&
           io.i(o.blendmode);
}

template <typename Io, typename R> bool triangle_fields(Io &io, R &o)
{
    return io.f(o.x) && io.f(o.y) && io.f(o.z) && io.f(o.x2) && io.f(o.y2) && io.f(o.z2) && io.f(o.x3) &&
           io.f(o.y3) && io.f(o.z3) && rgba_fields(io, o) && io.str(o.path) && io.f(o.source_x) &&
           io.f(o.source_y) && io.f(o.source_x2) && io.f(o.source_y2) && io.f(o.source_x3) && io.f(o.source_y3) &&
           io.i(o.blendmode) && io.i(o.texture_scale);
}

template <typename Io, typename R> bool screenshot_fields(Io &io, R &o)
{
    return io.str(o.path) && io.f(o.x) && io.f(o.y) && io.f(o.w) && io.f(o.h) && io.i(o.tolerance) &&
           rgba_fields(io, o);
}

template <typename Io, typename R> bool grid_fields(Io &io, R &o)
{
    return io.f(o.origin_x) && io.f(o.origin_y) && io.i(o.y_direction);
}

template <typename Io, typename R> bool upload_fields(Io &io, R &o)
{
    return io.str(o.name) && io.i(o.width) && io.i(o.height) && io.bytes(o.pixels, o.pixels_length);
}

template <typename Io, typename R> bool cursor_image_fields(Io &io, R &o)
{
    return io.str(o.path) && io.i(o.hot_x) && io.i(o.hot_y);
}

template <typename Io, typename R> bool pass_header_fields(Io &io, R &o)
{
    return rgba_fields(io, o) && io.str(o.target) && io.i(o.render_width) && io.i(o.render_height) &&
           io.i(o.render_transient) && io.i(o.clear_before_render);
}

template <typename R> bool read_fields(threadstream *buf, R *o, bool (*fields)(field_reader &, R &))
{
    field_reader rd = {buf};
    fields(rd, *o);
    return buf && !buf->error;
}

// Bytes of a run of four-byte fields.
template <typename R> constexpr uint64_t span_bytes(bool (*fields)(span_counter &, R &))
{
    span_counter counter;
    R record{};
    fields(counter, record);
    return counter.bytes;
}

// Reads a run of four-byte fields with one bounds check when the whole run
// was written; otherwise field by field, so a cut record reads exactly as
// before (the fields up to the cut, zeros after, the error flag set).
template <typename R>
void read_span(threadstream *buf, R *o, bool (*fields)(span_reader &, R &), bool (*checked)(field_reader &, R &),
               uint64_t bytes)
{
    if (buf && buf->read_pos <= buf->length && buf->length - buf->read_pos >= bytes) {
        span_reader rd = {buf->data + buf->read_pos};
        fields(rd, *o);
        buf->read_pos += bytes;
        return;
    }
    field_reader rd = {buf};
    checked(rd, *o);
}

// texts: the record's texts in stream order (none for a record without).
template <typename R>
bool write_fields(threadstream *buf, const R *o, bool (*fields)(field_writer &, const R &),
                  const render_text *texts = nullptr)
{
    field_writer wr = {buf, texts};
    return fields(wr, *o);
}

bool write_i(threadstream *buf, int32_t v) { return threadstream_write_int(buf, v); }

// A run of four-byte fields with one room check instead of one per field;
// the bytes are the same.
template <typename R>
bool write_span(threadstream *buf, const R *o, bool (*fields)(span_writer &, const R &), uint64_t bytes)
{
    if (!threadstream_reserve(buf, bytes)) return false;
    span_writer wr = {buf->data + buf->length};
    fields(wr, *o);
    buf->length += bytes;
    return true;
}

} // namespace

bool render_cmd_read_rect(threadstream *buf, render_rect_record *o)
{
    constexpr uint64_t bytes = span_bytes<render_rect_record>(rect_fields);
    read_span(buf, o, rect_fields, rect_fields, bytes);
    return buf && !buf->error;
}

bool render_cmd_read_sprite(threadstream *buf, render_sprite_record *o)
{
    constexpr uint64_t bytes = span_bytes<render_sprite_record>(sprite_tail_fields);
    static_assert(bytes == 26 * 4, "a sprite has 26 fields after its path");
    o->path = threadstream_read_string(buf, nullptr);
    read_span(buf, o, sprite_tail_fields, sprite_tail_fields, bytes);
    return buf && !buf->error;
}

bool render_cmd_read_label(threadstream *buf, render_label_record *o) { return read_fields(buf, o, label_fields); }

bool render_cmd_read_line(threadstream *buf, render_line_record *o)
{
    constexpr uint64_t bytes = span_bytes<render_line_record>(line_fields);
    read_span(buf, o, line_fields, line_fields, bytes);
    return buf && !buf->error;
}

bool render_cmd_read_triangle(threadstream *buf, render_triangle_record *o)
{
    return read_fields(buf, o, triangle_fields);
}

bool render_cmd_read_screenshot(threadstream *buf, render_screenshot_record *o)
{
    return read_fields(buf, o, screenshot_fields);
}

bool render_cmd_read_grid(threadstream *buf, render_grid_record *o) { return read_fields(buf, o, grid_fields); }

bool render_cmd_read_upload(threadstream *buf, render_upload_record *o)
{
    return read_fields(buf, o, upload_fields);
}

bool render_cmd_read_cursor_image(threadstream *buf, render_cursor_image_record *o)
{
    return read_fields(buf, o, cursor_image_fields);
}

bool render_cmd_read_pass_header(threadstream *buf, render_pass_header *o)
{
    return read_fields(buf, o, pass_header_fields);
}

bool render_cmd_write_frame_header(threadstream *buf, int32_t timestamp)
{
    return write_i(buf, timestamp) && write_i(buf, RENDERSTREAM_KIND_FRAME);
}

bool render_cmd_write_op(threadstream *buf, render_cmd op) { return write_i(buf, op); }

bool render_cmd_write_solid(threadstream *buf, const render_rect_record *o)
{
    return write_i(buf, RENDER_CMD_SOLID) && write_fields(buf, o, rect_fields);
}

bool render_cmd_write_border(threadstream *buf, const render_rect_record *o)
{
    return write_i(buf, RENDER_CMD_BORDER) && write_fields(buf, o, rect_fields);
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
    constexpr uint64_t tail = span_bytes<render_sprite_record>(sprite_tail_fields);
    return write_i(buf, RENDER_CMD_SPRITE) && threadstream_write_bytes(buf, path.bytes, path.length) &&
           write_span(buf, o, sprite_tail_fields, tail);
}

bool render_cmd_write_label(threadstream *buf, const render_label_record *o)
{
    return render_cmd_write_label_text(buf, o, render_text_of(o->text), render_text_of(o->font));
}

bool render_cmd_write_label_text(threadstream *buf, const render_label_record *o, render_text text,
                                 render_text font)
{
    const render_text texts[] = {text, font};
    return write_i(buf, RENDER_CMD_LABEL) && write_fields(buf, o, label_fields, texts);
}

bool render_cmd_write_line(threadstream *buf, const render_line_record *o)
{
    constexpr uint64_t bytes = span_bytes<render_line_record>(line_fields);
    return write_i(buf, RENDER_CMD_LINE) && write_span(buf, o, line_fields, bytes);
}

bool render_cmd_write_triangle(threadstream *buf, const render_triangle_record *o)
{
    return render_cmd_write_triangle_text(buf, o, render_text_of(o->path));
}

bool render_cmd_write_triangle_text(threadstream *buf, const render_triangle_record *o, render_text path)
{
    return write_i(buf, RENDER_CMD_TRIANGLE) && write_fields(buf, o, triangle_fields, &path);
}

bool render_cmd_write_screenshot(threadstream *buf, const render_screenshot_record *o)
{
    return render_cmd_write_screenshot_text(buf, o, render_text_of(o->path));
}

bool render_cmd_write_screenshot_text(threadstream *buf, const render_screenshot_record *o, render_text path)
{
    return write_i(buf, RENDER_CMD_SCREENSHOT) && write_fields(buf, o, screenshot_fields, &path);
}

bool render_cmd_write_grid(threadstream *buf, const render_grid_record *o)
{
    return write_i(buf, RENDER_CMD_SET_GRID) && write_fields(buf, o, grid_fields);
}

bool render_cmd_write_passes(threadstream *buf, int32_t pass_count, int32_t take_screenshot)
{
    return write_i(buf, RENDER_CMD_PASSES) && write_i(buf, pass_count) && write_i(buf, take_screenshot);
}

bool render_cmd_write_pass_header(threadstream *buf, const render_pass_header *o)
{
    return render_cmd_write_pass_header_text(buf, o, render_text_of(o->target));
}

bool render_cmd_write_pass_header_text(threadstream *buf, const render_pass_header *o, render_text target)
{
    if (!write_fields(buf, o, pass_header_fields, &target)) return false;
    // A target that is kept from frame to frame is drawn into even when the
    // frame is skipped for a newer one.
    if (target.bytes && !o->render_transient) buf->unskippable++;
    return true;
}

bool render_cmd_write_text_command(threadstream *buf, render_cmd op, const char *text)
{
    return write_i(buf, op) && threadstream_write_string(buf, text);
}

bool render_cmd_write_int_command(threadstream *buf, render_cmd op, int32_t value)
{
    return write_i(buf, op) && write_i(buf, value);
}

bool render_cmd_write_upload(threadstream *buf, const render_upload_record *o)
{
    render_text name = render_text_of(o->name);
    return write_i(buf, RENDER_CMD_UPLOAD_PIXELS) && write_fields(buf, o, upload_fields, &name);
}

bool render_cmd_write_cursor_image(threadstream *buf, const render_cursor_image_record *o)
{
    render_text path = render_text_of(o->path);
    return write_i(buf, RENDER_CMD_SET_CURSOR_IMAGE) && write_fields(buf, o, cursor_image_fields, &path);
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
