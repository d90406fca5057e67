/*
 * Implements the FFI::Draw methods that Ruby code calls to queue drawing and window commands, plus
 * the helpers that turn mruby values into record fields. draw_intern_symbols runs once the
 * interpreter exists: it interns the attribute names and fills an open-addressed table that
 * draw_attr_of_symbol searches. Each method reads its arguments, converts them with the
 * draw_value_* helpers, and writes one record to the current command stream. It gets that stream
 * from draw_pass_buffer or draw_top_level_buffer, which return null unless draw_place_set has put
 * the output step at the matching place. draw_register defines the methods on a class.
 */
#include "render/draw.h"

#include <SDL.h>
#include <float.h>
#include <mruby/array.h>
#include <mruby/class.h>
#include <mruby/proc.h>
#include <mruby/string.h>
#include <string.h>

#include "core/engine.h"
#include "core/threadstream.h"
#include "render/primitive_encoders.h"
#include "render/render_context.h"
#include "render/texture_atlas.h"
#include "ruby/ffi.h"

// Filled by draw_intern_symbols; its ready flag is set only after every field is filled.
draw_symbol_table draw_symbols;

// A name's position here is its index in draw_symbols.attrs and the value draw_attr_of_symbol
// returns, so the order fixes those numbers.
static const char *const draw_attr_names[DRAW_ATTR_COUNT] = {
    "path",     "x",        "y",        "w",        "h",
    "angle",    "r",        "g",        "b",        "a",
    "tile_x",   "tile_y",   "tile_w",   "tile_h",   "source_x",
    "source_y", "source_w", "source_h", "flip_horizontally", "flip_vertically",
    "angle_anchor_x", "angle_anchor_y", "blendmode_enum", "x2", "y2",
    "x3",       "y3",       "source_x2", "source_y2", "source_x3",
    "source_y3",
};

void draw_intern_symbols(void)
{
    mrb_state *mrb = engine_runtime.mrb;
    // Without an interpreter nothing is interned and ready is left as it was.
    if (!mrb) return;
    for (int i = 0; i < DRAW_ATTR_COUNT; i++) {
        char ivar[32];
        // The 32-byte buffer fits the longest name, "flip_horizontally", plus "@" and the
        // terminator.
        SDL_snprintf(ivar, sizeof ivar, "@%s", draw_attr_names[i]);
        draw_attribute &a = draw_symbols.attrs[i];
        a.method = mrb_intern_cstr(mrb, draw_attr_names[i]);
        a.ivar = mrb_intern_cstr(mrb, ivar);
        // The same symbol wrapped as an mrb_value, ready for use as a hash key.
        a.key = mrb_symbol_value(a.method);
    }
    // Zero marks an empty slot for both insertion and lookup, so the table is cleared before
    // anything is inserted.
    for (int i = 0; i < DRAW_ATTR_SLOTS; i++)
        draw_symbols.attr_slot_sym[i] = 0;
    for (int i = 0; i < DRAW_ATTR_COUNT; i++) {
        // Multiplies and keeps the top seven bits of the 32-bit product, giving a slot from 0 to
        // 127. A taken slot moves the insertion to the next one, wrapping at DRAW_ATTR_SLOTS.
        uint32_t slot = ((uint32_t)draw_symbols.attrs[i].method * 2654435761u) >> 25;
        while (draw_symbols.attr_slot_sym[slot])
            slot = (slot + 1) % DRAW_ATTR_SLOTS;
        draw_symbols.attr_slot_sym[slot] = draw_symbols.attrs[i].method;
        draw_symbols.attr_slot_index[slot] = (int8_t)i;
    }
    draw_symbols.sprite = mrb_intern_lit(mrb, "sprite");
    draw_symbols.line = mrb_intern_lit(mrb, "line");
    draw_symbols.primitives = mrb_intern_lit(mrb, "primitives");
    draw_symbols.primitive_marker = mrb_intern_lit(mrb, "primitive_marker");
    draw_symbols.draw_override = mrb_intern_lit(mrb, "draw_override");
    draw_symbols.hash_ivar = mrb_intern_lit(mrb, "@hash");
    draw_symbols.as_hash = mrb_intern_lit(mrb, "as_hash");
    draw_symbols.draw_sprite = mrb_intern_lit(mrb, "draw_sprite");
    draw_symbols.draw_line = mrb_intern_lit(mrb, "draw_line");
    draw_symbols.default_method = mrb_intern_lit(mrb, "default");
    struct RClass *hash_class = mrb->hash_class;
    // Hash#default is resolved once here, after the symbols it needs exist.
    draw_symbols.hash_default = mrb_method_search_vm(mrb, &hash_class, draw_symbols.default_method);
    draw_symbols.ffi_draw = &engine_runtime.ffi_draw;
    draw_symbols.ready = true;
}

int draw_attr_of_symbol(mrb_sym sym)
{
    if (!sym) return -1;
    // Uses the same slot function as the insertion loop. The walk ends on a match or on the first
    // empty slot, and a zero symbol is rejected first because it would match an empty slot.
    uint32_t slot = ((uint32_t)sym * 2654435761u) >> 25;
    for (;;) {
        mrb_sym here = draw_symbols.attr_slot_sym[slot];
        if (here == sym) return draw_symbols.attr_slot_index[slot];
        if (!here) return -1;
        slot = (slot + 1) % DRAW_ATTR_SLOTS;
    }
}

bool render_alpha_visible(mrb_value a)
{
    if (mrb_nil_p(a)) return true;
    // Only the low 32 bits count: 256 is visible, while 4294967296 counts as 0 and is hidden.
    if (mrb_integer_p(a)) return (uint32_t)(uint64_t)mrb_integer(a) != 0;
    if (mrb_float_p(a)) {
        // A NaN compares false both ways and so counts as visible.
        mrb_float f = mrb_float(a);
        // Floats strictly between -1 and 1 are hidden, so 0.5 is hidden and 1.0 is shown. nil is
        // visible, and any other type, such as false or a String, is hidden.
        return !(f > -1.0 && f < 1.0);
    }
    return false;
}

float draw_value_float(mrb_value v, float fallback)
{
    // Integers beyond float precision are rounded by the conversion.
    if (mrb_integer_p(v)) return (float)mrb_integer(v);
    if (mrb_float_p(v)) {
        mrb_float f = mrb_float(v);
        // NaN, infinities and finite values float cannot hold take the default.
        if (!(f >= -FLT_MAX && f <= FLT_MAX)) return fallback;
        return (float)f;
    }
    return fallback;
}

int32_t draw_value_int(mrb_value v, int32_t fallback)
{
    // Keeps the low 32 bits as a signed value: 4294967297 gives 1.
    if (mrb_integer_p(v)) return (int32_t)(uint32_t)(uint64_t)mrb_integer(v);
    if (mrb_float_p(v)) {
        mrb_float f = mrb_float(v);
        // The open bounds keep truncation toward zero inside int32: -2147483648.9 gives
        // -2147483648, and 2147483648.0 takes the fallback.
        if (!(f > -2147483649.0 && f < 2147483648.0)) return fallback;
        return (int32_t)f;
    }
    return fallback;
}

int32_t draw_value_flag(mrb_value v)
{
    // Only nil and false give 0.
    return mrb_test(v) ? 1 : 0;
}

render_text draw_value_text(mrb_value v)
{
    render_text t = {nullptr, 0};
    if (mrb_string_p(v)) {
        // Points into the Ruby String's own bytes, so the record has to be written while the
        // String is alive and unchanged.
        t.bytes = RSTRING_PTR(v);
        t.length = (uint64_t)RSTRING_LEN(v);
    }
    return t;
}

render_text draw_value_name(mrb_state *mrb, mrb_value v)
{
    render_text t = {nullptr, 0};
    if (mrb_string_p(v)) {
        const char *p = RSTRING_PTR(v);
        // The text stops at the first NUL byte: "ab\0c" gives a length of 2.
        const void *nul = memchr(p, 0, (size_t)RSTRING_LEN(v));
        t.bytes = p;
        t.length = nul ? (uint64_t)((const char *)nul - p) : (uint64_t)RSTRING_LEN(v);
    } else if (mrb_symbol_p(v)) {
        mrb_int len = 0;
        const char *name = mrb_sym_name_len(mrb, mrb_symbol(v), &len);
        if (name) {
            t.bytes = name;
            t.length = (uint64_t)len;
        }
    }
    return t;
}

int32_t draw_scale_percent(void)
{
    render_context *ctx = render_context_current;
    // Returns 100 when no render context is current.
    return ctx ? SDL_AtomicGet(&ctx->scale_percent) : 100;
}

// Only the simulation thread (or start-up, before it exists) writes records.
static draw_place draw_current_place = DRAW_PLACE_TOP_LEVEL;

// Decides which of the two buffer getters below returns the tick's stream.
void draw_place_set(draw_place place) { draw_current_place = place; }

draw_place draw_place_get(void) { return draw_current_place; }

threadstream *draw_pass_buffer(void)
{
    // Pass-only records are dropped, by getting a null buffer, when the output step is not inside
    // a pass.
    return draw_current_place == DRAW_PLACE_PASS ? render_current_commands : nullptr;
}

threadstream *draw_top_level_buffer(void)
{
    return draw_current_place == DRAW_PLACE_TOP_LEVEL ? render_current_commands : nullptr;
}

// ---------------------------------------------------------------------------
// FFI::Draw. Every method reads its arguments first (a wrong count or type
// raises before anything is written) and then writes one record to the tick's
// buffer, or nothing when there is none or the record does not belong where
// the output step stands (draw_pass_buffer, draw_top_level_buffer). Texts
// are read by pointer and length: a String with a NUL byte must not raise
// in the tick.

static mrb_value nil_result(void) { return mrb_nil_value(); }

// Solids and borders: x, y, w, h, r, g, b, a, then blendmode_enum and z for
// the longer forms.
static void write_rect(render_cmd op, mrb_value x, mrb_value y, mrb_value w, mrb_value h, mrb_value r,
                       mrb_value g, mrb_value b, mrb_value a, mrb_value blend, mrb_value z)
{
    // An invisible alpha writes nothing. For a nil alpha the record gets a of 255; blend defaults
    // to 1, and colours and z default to 0.
    if (!render_alpha_visible(a)) return;
    render_rect_record rec;
    rec.x = draw_value_float(x, 0);
    rec.y = draw_value_float(y, 0);
    rec.z = draw_value_float(z, 0);
    rec.w = draw_value_float(w, 0);
    rec.h = draw_value_float(h, 0);
    rec.r = draw_value_int(r, 0);
    rec.g = draw_value_int(g, 0);
    rec.b = draw_value_int(b, 0);
    rec.a = draw_value_int(a, 255);
    rec.blendmode = draw_value_int(blend, 1);
    if (op == RENDER_CMD_SOLID)
        render_cmd_write_solid(draw_pass_buffer(), &rec);
    else
        render_cmd_write_border(draw_pass_buffer(), &rec);
}

static mrb_value rect_method(mrb_state *mrb, render_cmd op, int form)
{
    // blend and z start as nil, so shorter forms take the record defaults.
    mrb_value x, y, w, h, r, g, b, a, blend = mrb_nil_value(), z = mrb_nil_value();
    // Form 0 takes 8 arguments, form 1 adds blendmode (9), and form 2 adds z (10).
    if (form == 0)
        mrb_get_args(mrb, "oooooooo", &x, &y, &w, &h, &r, &g, &b, &a);
    else if (form == 1)
        mrb_get_args(mrb, "ooooooooo", &x, &y, &w, &h, &r, &g, &b, &a, &blend);
    else
        mrb_get_args(mrb, "oooooooooo", &x, &y, &w, &h, &r, &g, &b, &a, &blend, &z);
    write_rect(op, x, y, w, h, r, g, b, a, blend, z);
    return nil_result();
}

static mrb_value draw_solid(mrb_state *mrb, mrb_value) { return rect_method(mrb, RENDER_CMD_SOLID, 0); }
static mrb_value draw_solid_2(mrb_state *mrb, mrb_value) { return rect_method(mrb, RENDER_CMD_SOLID, 1); }
static mrb_value draw_vr_solid(mrb_state *mrb, mrb_value) { return rect_method(mrb, RENDER_CMD_SOLID, 2); }
static mrb_value draw_border(mrb_state *mrb, mrb_value) { return rect_method(mrb, RENDER_CMD_BORDER, 0); }
static mrb_value draw_border_2(mrb_state *mrb, mrb_value) { return rect_method(mrb, RENDER_CMD_BORDER, 1); }
static mrb_value draw_vr_border(mrb_state *mrb, mrb_value) { return rect_method(mrb, RENDER_CMD_BORDER, 2); }

static mrb_value draw_line(mrb_state *mrb, mrb_value)
{
    mrb_value x, y, x2, y2, r, g, b, a;
    mrb_get_args(mrb, "oooooooo", &x, &y, &x2, &y2, &r, &g, &b, &a);
    if (!render_alpha_visible(a)) return nil_result();
    mrb_value none = mrb_nil_value();
    // nil fills the places this form has no value for, and a nil blend is passed on as well.
    render_encode_line(draw_pass_buffer(), x, y, none, none, x2, y2, r, g, b, a, none);
    return nil_result();
}

static mrb_value draw_line_2(mrb_state *mrb, mrb_value)
{
    mrb_value x, y, x2, y2, r, g, b, a, blend;
    mrb_get_args(mrb, "ooooooooo", &x, &y, &x2, &y2, &r, &g, &b, &a, &blend);
    if (!render_alpha_visible(a)) return nil_result();
    mrb_value none = mrb_nil_value();
    render_encode_line(draw_pass_buffer(), x, y, none, none, x2, y2, r, g, b, a, blend);
    return nil_result();
}

static mrb_value draw_vr_line(mrb_state *mrb, mrb_value)
{
    mrb_value x, y, x2, y2, r, g, b, a, blend, z;
    mrb_get_args(mrb, "oooooooooo", &x, &y, &x2, &y2, &r, &g, &b, &a, &blend, &z);
    if (!render_alpha_visible(a)) return nil_result();
    // Written as given: no end point derived from a size.
    render_line_record rec;
    rec.x = draw_value_float(x, 0);
    rec.y = draw_value_float(y, 0);
    rec.z = draw_value_float(z, 0);
    rec.x2 = draw_value_float(x2, 0);
    rec.y2 = draw_value_float(y2, 0);
    rec.r = draw_value_int(r, 0);
    rec.g = draw_value_int(g, 0);
    rec.b = draw_value_int(b, 0);
    rec.a = draw_value_int(a, 255);
    rec.blendmode = draw_value_int(blend, 1);
    render_cmd_write_line(draw_pass_buffer(), &rec);
    return nil_result();
}

// Labels: x, y, text, size_enum, alignment_enum, r, g, b, a, font, then
// vertical_alignment_enum, blendmode_enum and z for the longer forms.
static mrb_value label_method(mrb_state *mrb, int form)
{
    mrb_value x, y, text, size, align, r, g, b, a, font;
    mrb_value valign = mrb_nil_value(), blend = mrb_nil_value(), z = mrb_nil_value();
    switch (form) {
    case 0:
        // "S" raises unless text is a String; the other arguments take any value.
        mrb_get_args(mrb, "ooSooooooo", &x, &y, &text, &size, &align, &r, &g, &b, &a, &font);
        break;
    case 1:
        mrb_get_args(mrb, "ooSoooooooo", &x, &y, &text, &size, &align, &r, &g, &b, &a, &font, &valign);
        break;
    case 2:
        mrb_get_args(mrb, "ooSooooooooo", &x, &y, &text, &size, &align, &r, &g, &b, &a, &font, &valign, &blend);
        break;
    default:
        mrb_get_args(mrb, "ooSoooooooooo", &x, &y, &text, &size, &align, &r, &g, &b, &a, &font, &valign, &blend,
                     &z);
        break;
    }
    if (!render_alpha_visible(a)) return nil_result();
    render_label_record rec;
    rec.x = draw_value_float(x, 0);
    rec.y = draw_value_float(y, 0);
    rec.z = draw_value_float(z, 0);
    rec.text = nullptr;
    rec.font = nullptr;
    // size_enum is kept as a float; vertical alignment defaults to 2 and blendmode to 1 below.
    rec.size_enum = draw_value_float(size, 0);
    rec.alignment = draw_value_int(align, 0);
    rec.r = draw_value_int(r, 0);
    rec.g = draw_value_int(g, 0);
    rec.b = draw_value_int(b, 0);
    rec.a = draw_value_int(a, 255);
    rec.vertical_alignment = draw_value_int(valign, 2);
    rec.blendmode = draw_value_int(blend, 1);
    // A font that is not a String (or a Symbol naming one) selects the
    // default font rather than being read as text.
    render_cmd_write_label_text(draw_pass_buffer(), &rec, draw_value_text(text), draw_value_name(mrb, font));
    return nil_result();
}

static mrb_value draw_label(mrb_state *mrb, mrb_value) { return label_method(mrb, 0); }
static mrb_value draw_label_2(mrb_state *mrb, mrb_value) { return label_method(mrb, 1); }
static mrb_value draw_label_3(mrb_state *mrb, mrb_value) { return label_method(mrb, 2); }
static mrb_value draw_vr_label(mrb_state *mrb, mrb_value) { return label_method(mrb, 3); }

// Sprites: the argument lists grow by prefix; what a shorter form lacks is
// nil and takes the record default.
static mrb_value sprite_method(mrb_state *mrb, int form)
{
    render_sprite_values v;
    // Clears every field to nil, so whatever a shorter form does not read takes the encoder's
    // defaults.
    render_sprite_values_clear(&v);
    mrb_bool flip_h = FALSE, flip_v = FALSE;
    switch (form) {
    case 1:
        mrb_get_args(mrb, "ooooS", &v.x, &v.y, &v.w, &v.h, &v.path);
        break;
    case 2:
        mrb_get_args(mrb, "ooooSoo", &v.x, &v.y, &v.w, &v.h, &v.path, &v.angle, &v.a);
        break;
    case 3:
        // "b" turns the two flip arguments into mrb_bool, which is then stored as 0 or 1.
        mrb_get_args(mrb, "ooooSooooooooobboooooo", &v.x, &v.y, &v.w, &v.h, &v.path, &v.angle, &v.a, &v.r, &v.g,
                     &v.b, &v.tile_x, &v.tile_y, &v.tile_w, &v.tile_h, &flip_h, &flip_v, &v.angle_anchor_x,
                     &v.angle_anchor_y, &v.source_x, &v.source_y, &v.source_w, &v.source_h);
        break;
    default:
        mrb_get_args(mrb, "ooooSooooooooobbooooooo", &v.x, &v.y, &v.w, &v.h, &v.path, &v.angle, &v.a, &v.r, &v.g,
                     &v.b, &v.tile_x, &v.tile_y, &v.tile_w, &v.tile_h, &flip_h, &flip_v, &v.angle_anchor_x,
                     &v.angle_anchor_y, &v.source_x, &v.source_y, &v.source_w, &v.source_h, &v.blendmode_enum);
        break;
    }
    v.flip_horizontally = flip_h ? 1 : 0;
    v.flip_vertically = flip_v ? 1 : 0;
    // The alpha test here covers forms 2 and 3; form 1 takes no alpha.
    if ((form == 2 || form == 3) && !render_alpha_visible(v.a)) return nil_result();
    draw_sprite_values(&v);
    return nil_result();
}

void draw_sprite_values(const render_sprite_values *v)
{
    texture_atlas_variants variants;
    // When the path has no texture-atlas variants, a null pointer goes to the encoder.
    bool found = texture_atlas_lookup(v->path, &variants);
    render_encode_sprite(draw_pass_buffer(), found ? &variants : nullptr, draw_scale_percent(), v);
}

static mrb_value draw_sprite(mrb_state *mrb, mrb_value) { return sprite_method(mrb, 1); }
static mrb_value draw_sprite_2(mrb_state *mrb, mrb_value) { return sprite_method(mrb, 2); }
static mrb_value draw_sprite_3(mrb_state *mrb, mrb_value) { return sprite_method(mrb, 3); }
static mrb_value draw_sprite_4(mrb_state *mrb, mrb_value) { return sprite_method(mrb, 4); }

bool draw_is_sprite_4(mrb_method_t m)
{
    // Lets callers recognise draw_sprite_4 behind a method, and only when the method is backed by
    // a C function.
    return MRB_METHOD_FUNC_P(m) && MRB_METHOD_FUNC(m) == draw_sprite_4;
}

static mrb_value draw_sprite_hash(mrb_state *mrb, mrb_value)
{
    mrb_value hash;
    mrb_get_args(mrb, "o", &hash);
    render_encode_sprite_hash(hash);
    return nil_result();
}

static mrb_value draw_vr_sprite(mrb_state *mrb, mrb_value)
{
    render_sprite_values v;
    mrb_value z, angle_x, angle_y;
    mrb_bool flip_h = FALSE, flip_v = FALSE;
    // 26 arguments: form 4's 23, then z, angle_x and angle_y.
    mrb_get_args(mrb, "ooooSooooooooobboooooooooo", &v.x, &v.y, &v.w, &v.h, &v.path, &v.angle, &v.a, &v.r, &v.g,
                 &v.b, &v.tile_x, &v.tile_y, &v.tile_w, &v.tile_h, &flip_h, &flip_v, &v.angle_anchor_x,
                 &v.angle_anchor_y, &v.source_x, &v.source_y, &v.source_w, &v.source_h, &v.blendmode_enum, &z,
                 &angle_x, &angle_y);
    v.flip_horizontally = flip_h ? 1 : 0;
    v.flip_vertically = flip_v ? 1 : 0;
    if (!render_alpha_visible(v.a)) return nil_result();
    // The path is written as given: no texture-atlas variant.
    render_sprite_record rec = render_sprite_record_of(&v);
    rec.z = draw_value_float(z, 0);
    rec.angle_x = draw_value_float(angle_x, 0);
    rec.angle_y = draw_value_float(angle_y, 0);
    render_cmd_write_sprite_text(draw_pass_buffer(), &rec, draw_value_text(v.path));
    return nil_result();
}

// Triangles written as given: black unless coloured, the path unchanged
// (nil: the fallback texture), no texture-atlas variant.
static void write_triangle(mrb_state *mrb, const mrb_value *p, bool with_z)
{
    // p: x y [z] x2 y2 [z2] x3 y3 [z3] r g b a path sx sy sx2 sy2 sx3 sy3 blend
    int i = 0;
    render_triangle_record rec;
    rec.x = draw_value_float(p[i++], 0);
    rec.y = draw_value_float(p[i++], 0);
    // With z, p holds 21 values, and without it 18. i walks them in the order shown above.
    rec.z = with_z ? draw_value_float(p[i++], 0) : 0;
    rec.x2 = draw_value_float(p[i++], 0);
    rec.y2 = draw_value_float(p[i++], 0);
    rec.z2 = with_z ? draw_value_float(p[i++], 0) : 0;
    rec.x3 = draw_value_float(p[i++], 0);
    rec.y3 = draw_value_float(p[i++], 0);
    rec.z3 = with_z ? draw_value_float(p[i++], 0) : 0;
    rec.r = draw_value_int(p[i++], 0);
    rec.g = draw_value_int(p[i++], 0);
    rec.b = draw_value_int(p[i++], 0);
    mrb_value a = p[i++];
    // An invisible alpha ends the call before the path is read, so nothing is written.
    if (!render_alpha_visible(a)) return;
    rec.a = draw_value_int(a, 255);
    // A String is written as it is, a Symbol by its name; any other value
    // is no path at all.
    mrb_value path_value = p[i++];
    render_text path = mrb_symbol_p(path_value) ? draw_value_name(mrb, path_value) : draw_value_text(path_value);
    rec.path = nullptr;
    rec.source_x = draw_value_float(p[i++], 0);
    rec.source_y = draw_value_float(p[i++], 0);
    rec.source_x2 = draw_value_float(p[i++], 0);
    rec.source_y2 = draw_value_float(p[i++], 0);
    rec.source_x3 = draw_value_float(p[i++], 0);
    rec.source_y3 = draw_value_float(p[i++], 0);
    rec.blendmode = draw_value_int(p[i++], 1);
    // Fixed at 100 here, not taken from draw_scale_percent.
    rec.texture_scale = 100;
    render_cmd_write_triangle_text(draw_pass_buffer(), &rec, path);
}

static mrb_value draw_triangle(mrb_state *mrb, mrb_value)
{
    mrb_value p[18];
    mrb_get_args(mrb, "oooooooooooooooooo", &p[0], &p[1], &p[2], &p[3], &p[4], &p[5], &p[6], &p[7], &p[8], &p[9],
                 &p[10], &p[11], &p[12], &p[13], &p[14], &p[15], &p[16], &p[17]);
    write_triangle(mrb, p, false);
    return nil_result();
}

static mrb_value draw_vr_triangle(mrb_state *mrb, mrb_value)
{
    mrb_value p[21];
    mrb_get_args(mrb, "ooooooooooooooooooooo", &p[0], &p[1], &p[2], &p[3], &p[4], &p[5], &p[6], &p[7], &p[8],
                 &p[9], &p[10], &p[11], &p[12], &p[13], &p[14], &p[15], &p[16], &p[17], &p[18], &p[19], &p[20]);
    write_triangle(mrb, p, true);
    return nil_result();
}

static mrb_value draw_screenshot(mrb_state *mrb, mrb_value)
{
    mrb_value path, x, y, w, h, angle, a, r, g, b, tile_x, tile_y, tile_w, tile_h, ax, ay, sx, sy, sw, sh;
    mrb_bool flip_h = FALSE, flip_v = FALSE;
    mrb_get_args(mrb, "Sooooooooooooobboooooo", &path, &x, &y, &w, &h, &angle, &a, &r, &g, &b, &tile_x, &tile_y,
                 &tile_w, &tile_h, &flip_h, &flip_v, &ax, &ay, &sx, &sy, &sw, &sh);
    render_screenshot_record rec;
    rec.path = nullptr;
    rec.x = draw_value_float(x, 0);
    rec.y = draw_value_float(y, 0);
    rec.w = draw_value_float(w, 0);
    rec.h = draw_value_float(h, 0);
    // The angle argument is stored as the colour-key tolerance.
    rec.tolerance = draw_value_int(angle, 0);
    rec.r = draw_value_int(r, 0);
    rec.g = draw_value_int(g, 0);
    rec.b = draw_value_int(b, 0);
    // Unlike the drawing records, a nil alpha gives 0 here.
    rec.a = draw_value_int(a, 0);
    // Without any colour given there is nothing to key: the picture is
    // saved as drawn instead of turning its black pixels transparent.
    if (mrb_nil_p(r) && mrb_nil_p(g) && mrb_nil_p(b) && mrb_nil_p(a)) rec.tolerance = RENDER_SCREENSHOT_NO_KEY;
    // Screenshots go only to the top-level buffer, never into a pass.
    render_cmd_write_screenshot_text(draw_top_level_buffer(), &rec, draw_value_text(path));
    return nil_result();
}

static float grid_float(mrb_float f)
{
    // NaN, infinities and values a float cannot hold become 0.
    return (f >= -FLT_MAX && f <= FLT_MAX) ? (float)f : 0.0f;
}

static mrb_value draw_set_grid(mrb_state *mrb, mrb_value)
{
    mrb_float ox = 0, oy = 0;
    mrb_int dir = 0;
    // "f" also accepts an Integer; a wrong type raises before anything is written.
    mrb_get_args(mrb, "ffi", &ox, &oy, &dir);
    render_grid_record rec;
    rec.origin_x = grid_float(ox);
    rec.origin_y = grid_float(oy);
    // Keeps the low 32 bits of the direction as a signed value.
    rec.y_direction = (int32_t)(uint32_t)(uint64_t)dir;
    render_cmd_write_grid(draw_top_level_buffer(), &rec);
    return nil_result();
}

// Commands with one text (a String, written up to its first NUL byte) or
// one true/false.
static mrb_value text_method(mrb_state *mrb, render_cmd op)
{
    mrb_value text;
    mrb_get_args(mrb, "S", &text);
    threadstream *buf = draw_top_level_buffer();
    render_text t = draw_value_name(mrb, text);
    // The text is written only if the command number was written first, and draw_value_name cuts
    // it at its first NUL byte.
    if (threadstream_write_int(buf, op)) threadstream_write_bytes(buf, t.bytes, t.length);
    return nil_result();
}

static mrb_value flag_method(mrb_state *mrb, render_cmd op)
{
    mrb_bool flag = FALSE;
    mrb_get_args(mrb, "b", &flag);
    render_cmd_write_int_command(draw_top_level_buffer(), op, flag ? 1 : 0);
    return nil_result();
}

static mrb_value draw_unload_sprite(mrb_state *mrb, mrb_value) { return text_method(mrb, RENDER_CMD_UNLOAD_TEXTURE); }
static mrb_value draw_set_system_cursor(mrb_state *mrb, mrb_value)
{
    return text_method(mrb, RENDER_CMD_SET_SYSTEM_CURSOR);
}
static mrb_value draw_openurl(mrb_state *mrb, mrb_value) { return text_method(mrb, RENDER_CMD_OPEN_URL); }
static mrb_value draw_toggle_cursor(mrb_state *mrb, mrb_value) { return flag_method(mrb, RENDER_CMD_SHOW_CURSOR); }
static mrb_value draw_toggle_fullscreen(mrb_state *mrb, mrb_value)
{
    return flag_method(mrb, RENDER_CMD_SET_FULLSCREEN);
}

static mrb_value draw_set_cursor(mrb_state *mrb, mrb_value)
{
    mrb_value path;
    mrb_int hot_x = 0, hot_y = 0;
    // "S!" also accepts nil, which gives a null text of length 0 and marks the path as absent.
    mrb_get_args(mrb, "S!ii", &path, &hot_x, &hot_y);
    // Fields: path (nil: absent), hot_x, hot_y.
    threadstream *buf = draw_top_level_buffer();
    render_text t = draw_value_name(mrb, path);
    // The chained writes stop at the first one that fails, so a partial command is not continued.
    if (threadstream_write_int(buf, RENDER_CMD_SET_CURSOR_IMAGE) && threadstream_write_bytes(buf, t.bytes, t.length) &&
        threadstream_write_int(buf, (int32_t)(uint32_t)(uint64_t)hot_x))
        threadstream_write_int(buf, (int32_t)(uint32_t)(uint64_t)hot_y);
    return nil_result();
}

static mrb_value draw_set_mouse_grab(mrb_state *mrb, mrb_value)
{
    mrb_int mode = 0;
    mrb_get_args(mrb, "i", &mode);
    render_cmd_write_int_command(draw_top_level_buffer(), RENDER_CMD_MOUSE_GRAB, (int32_t)(uint32_t)(uint64_t)mode);
    return nil_result();
}

static mrb_value draw_upload_pixel_array(mrb_state *mrb, mrb_value)
{
    mrb_value name;
    mrb_int width = 0, height = 0, count = 0;
    const mrb_value *pixels = nullptr;
    // "a" gives a pointer to the Array's elements and their count.
    mrb_get_args(mrb, "Siia", &name, &width, &height, &pixels, &count);
    // The size is checked in 64 bits before anything is allocated; an image
    // the Array does not fill exactly is not uploaded (the interpreter would
    // refuse a short one anyway, and reading past the Array is not allowed).
    if (width <= 0 || height <= 0 || width > INT32_MAX || height > INT32_MAX) return nil_result();
    uint64_t words = (uint64_t)width * (uint64_t)height;
    // The element count has to equal width times height, so a 2 by 3 image needs exactly 6
    // integers. The byte size, words * 4, has to stay below THREADSTREAM_NULL_LENGTH.
    if (words != (uint64_t)count || words > (uint64_t)(THREADSTREAM_NULL_LENGTH - 1) / 4) return nil_result();
    threadstream *buf = draw_top_level_buffer();
    // Tested before allocating, so no copy is made when nothing would be written.
    if (!buf || buf->error) return nil_result();
    uint8_t *block = (uint8_t *)SDL_malloc((size_t)words * 4);
    if (!block) return nil_result();
    for (uint64_t i = 0; i < words; i++) {
        mrb_value e = pixels[i];
        // Elements that are not Integers become 0, a fully transparent black pixel.
        uint32_t word = mrb_integer_p(e) ? (uint32_t)(uint64_t)mrb_integer(e) : 0;
        // Little-endian: 0xAABBGGRR gives the bytes R, G, B, A.
        block[i * 4 + 0] = (uint8_t)word;
        block[i * 4 + 1] = (uint8_t)(word >> 8);
        block[i * 4 + 2] = (uint8_t)(word >> 16);
        block[i * 4 + 3] = (uint8_t)(word >> 24);
    }
    // Fields: name, width, height, the pixel bytes.
    render_text t = draw_value_name(mrb, name);
    if (threadstream_write_int(buf, RENDER_CMD_UPLOAD_PIXELS) && threadstream_write_bytes(buf, t.bytes, t.length) &&
        threadstream_write_int(buf, (int32_t)width) && threadstream_write_int(buf, (int32_t)height))
        threadstream_write_bytes(buf, block, words * 4);
    SDL_free(block);
    return nil_result();
}

void draw_register(mrb_state *mrb, struct RClass *cls)
{
    // Both an interpreter and a class are needed; otherwise nothing is defined.
    if (!mrb || !cls) return;
    struct {
        const char *name;
        mrb_func_t fn;
    } const methods[] = {
        {"draw_triangle", draw_triangle},
        {"draw_solid", draw_solid},
        {"draw_solid_2", draw_solid_2},
        {"draw_sprite", draw_sprite},
        {"draw_sprite_2", draw_sprite_2},
        {"draw_sprite_3", draw_sprite_3},
        {"draw_sprite_4", draw_sprite_4},
        {"draw_sprite_hash", draw_sprite_hash},
        {"draw_label", draw_label},
        {"draw_label_2", draw_label_2},
        {"draw_label_3", draw_label_3},
        {"draw_line", draw_line},
        {"draw_line_2", draw_line_2},
        {"draw_border", draw_border},
        {"draw_border_2", draw_border_2},
        {"draw_screenshot", draw_screenshot},
        {"set_grid", draw_set_grid},
        {"unload_sprite", draw_unload_sprite},
        {"set_cursor", draw_set_cursor},
        {"set_system_cursor", draw_set_system_cursor},
        {"toggle_cursor", draw_toggle_cursor},
        {"set_mouse_grab", draw_set_mouse_grab},
        {"toggle_fullscreen", draw_toggle_fullscreen},
        {"upload_pixel_array", draw_upload_pixel_array},
        {"openurl", draw_openurl},
        {"draw_vr_border", draw_vr_border},
        {"draw_vr_line", draw_vr_line},
        {"draw_vr_solid", draw_vr_solid},
        {"draw_vr_sprite", draw_vr_sprite},
        {"draw_vr_label", draw_vr_label},
        {"draw_vr_triangle", draw_vr_triangle},
    };
    for (const auto &m : methods)
        ffi_define_method(mrb, cls, m.name, m.fn, true);
}
