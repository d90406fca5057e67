/*
 * Turns the Ruby attribute values of one sprite, textured triangle or line into one record
 * appended to a command buffer. A reader supplies each attribute through a render_attr_get
 * callback (the Hash reader here, or a caller's), the *_attrs functions gather them into value
 * structs in a fixed order, record builders fill in defaults, and the render_cmd writers append
 * the result. Sprites and triangles also resolve their texture text and its scale through
 * resolve_path, and are dropped when their alpha fails render_alpha_visible. A Hash is read either
 * in one pass over its entries or key by key, chosen once per Hash.
 */
#include "render/primitive_encoders.h"

#include <mruby/class.h>
#include <mruby/hash.h>

#include "core/engine.h"
#include "core/threadstream.h"
#include "render/draw.h"
#include "render/render_cmd.h"
#include "render/texture_atlas.h"

// The flips are plain ints rather than Ruby values, so they clear to 0 while everything else
// becomes nil, which render_sprite_record_of later turns into the default.
void render_sprite_values_clear(render_sprite_values *v)
{
    mrb_value nil = mrb_nil_value();
    v->x = v->y = v->w = v->h = v->path = v->angle = v->a = v->r = v->g = v->b = nil;
    v->tile_x = v->tile_y = v->tile_w = v->tile_h = nil;
    v->flip_horizontally = v->flip_vertically = 0;
    v->angle_anchor_x = v->angle_anchor_y = nil;
    v->source_x = v->source_y = v->source_w = v->source_h = nil;
    v->blendmode_enum = nil;
}

// Same as the sprite form, with no flags to clear.
void render_triangle_values_clear(render_triangle_values *v)
{
    mrb_value nil = mrb_nil_value();
    v->x = v->y = v->x2 = v->y2 = v->x3 = v->y3 = v->r = v->g = v->b = v->a = v->path = nil;
    v->source_x = v->source_y = v->source_x2 = v->source_y2 = v->source_x3 = v->source_y3 = nil;
    v->blendmode_enum = nil;
}

// Static storage, so the render_text that resolve_path returns for it still points at valid bytes
// after the call.
static const char pixel_path[] = "pixel";

// The texture a sprite or triangle names and the scale its file was made
// for: an atlas variant for the current display scale, a String as written,
// a Symbol's name, or the white pixel for anything else.
static render_text resolve_path(mrb_value path, const texture_atlas_variants *variants, int32_t scale_percent,
                                int32_t *scale_enum)
{
    *scale_enum = 100;
    // With no variants, a negative slot or an empty slot, the String itself is used at scale 100.
    if (mrb_string_p(path)) {
        int slot = variants ? texture_atlas_scale_slot(scale_percent) : -1;
        if (slot >= 0 && variants->pairs[slot].path) {
            // The variant's scale is 64-bit; one outside the int32 range becomes 100 rather than
            // being truncated, e.g. 3000000000 gives 100.
            int64_t s = variants->pairs[slot].scale_enum;
            *scale_enum = (s >= INT32_MIN && s <= INT32_MAX) ? (int32_t)s : 100;
            return render_text_of(variants->pairs[slot].path);
        }
        return draw_value_name(engine_runtime.mrb, path);
    }
    // Only a Symbol with a name is used; one for which draw_value_name gives no bytes, like nil,
    // numbers and other values, falls to the white pixel.
    if (mrb_symbol_p(path)) {
        render_text t = draw_value_name(engine_runtime.mrb, path);
        if (t.bytes) return t;
    }
    return render_text_of(pixel_path);
}

render_sprite_record render_sprite_record_of(const render_sprite_values *v)
{
    // What is missing or no number takes the writers' default.
    render_sprite_record rec = render_sprite_defaults();
    rec.x = draw_value_float(v->x, rec.x);
    rec.y = draw_value_float(v->y, rec.y);
    rec.w = draw_value_float(v->w, rec.w);
    rec.h = draw_value_float(v->h, rec.h);
    rec.angle = draw_value_float(v->angle, rec.angle);
    rec.r = draw_value_int(v->r, rec.r);
    rec.g = draw_value_int(v->g, rec.g);
    rec.b = draw_value_int(v->b, rec.b);
    rec.a = draw_value_int(v->a, rec.a);
    rec.tile_x = draw_value_float(v->tile_x, rec.tile_x);
    rec.tile_y = draw_value_float(v->tile_y, rec.tile_y);
    rec.tile_w = draw_value_float(v->tile_w, rec.tile_w);
    rec.tile_h = draw_value_float(v->tile_h, rec.tile_h);
    rec.source_x = draw_value_float(v->source_x, rec.source_x);
    rec.source_y = draw_value_float(v->source_y, rec.source_y);
    rec.source_w = draw_value_float(v->source_w, rec.source_w);
    rec.source_h = draw_value_float(v->source_h, rec.source_h);
    // Any nonzero flag is stored as 1, so the record only ever holds 0 or 1.
    rec.flip_horizontally = v->flip_horizontally ? 1 : 0;
    rec.flip_vertically = v->flip_vertically ? 1 : 0;
    rec.angle_anchor_x = draw_value_float(v->angle_anchor_x, rec.angle_anchor_x);
    rec.angle_anchor_y = draw_value_float(v->angle_anchor_y, rec.angle_anchor_y);
    rec.blendmode = draw_value_int(v->blendmode_enum, rec.blendmode);
    return rec;
}

void render_encode_sprite(threadstream *buf, const texture_atlas_variants *variants, int32_t scale_percent,
                          const render_sprite_values *v)
{
    // The alpha test comes before the buffer check, so an invisible sprite returns without
    // touching the buffer.
    if (!render_alpha_visible(v->a)) return;
    if (!buf || buf->error) return;
    render_sprite_record rec = render_sprite_record_of(v);
    // Runs after render_sprite_record_of, so the resolved scale replaces the default texture_scale
    // of 100.
    render_text path = resolve_path(v->path, variants, scale_percent, &rec.texture_scale);
    render_cmd_write_sprite_text(buf, &rec, path);
}

void render_encode_triangle(threadstream *buf, const texture_atlas_variants *variants, int32_t scale_percent,
                            const render_triangle_values *v)
{
    if (!render_alpha_visible(v->a)) return;
    if (!buf || buf->error) return;
    // rec is not zeroed: every field the triangle writer uses is set below, and path stays null
    // because the text travels separately.
    render_triangle_record rec;
    render_text path = resolve_path(v->path, variants, scale_percent, &rec.texture_scale);
    rec.path = nullptr;
    rec.x = draw_value_float(v->x, 0);
    rec.y = draw_value_float(v->y, 0);
    rec.z = 0;
    rec.x2 = draw_value_float(v->x2, 0);
    rec.y2 = draw_value_float(v->y2, 0);
    rec.z2 = 0;
    rec.x3 = draw_value_float(v->x3, 0);
    rec.y3 = draw_value_float(v->y3, 0);
    rec.z3 = 0;
    // Triangle defaults are set here, not taken from render_sprite_defaults: white, opaque,
    // blendmode 1, every z 0.
    rec.r = draw_value_int(v->r, 255);
    rec.g = draw_value_int(v->g, 255);
    rec.b = draw_value_int(v->b, 255);
    rec.a = draw_value_int(v->a, 255);
    rec.source_x = draw_value_float(v->source_x, 0);
    rec.source_y = draw_value_float(v->source_y, 0);
    rec.source_x2 = draw_value_float(v->source_x2, 0);
    rec.source_y2 = draw_value_float(v->source_y2, 0);
    rec.source_x3 = draw_value_float(v->source_x3, 0);
    rec.source_y3 = draw_value_float(v->source_y3, 0);
    rec.blendmode = draw_value_int(v->blendmode_enum, 1);
    render_cmd_write_triangle_text(buf, &rec, path);
}

void render_encode_line(threadstream *buf, mrb_value x, mrb_value y, mrb_value w, mrb_value h, mrb_value x2,
                        mrb_value y2, mrb_value r, mrb_value g, mrb_value b, mrb_value a, mrb_value blendmode_enum)
{
    // Lines have no alpha test; only a null or failed buffer stops them.
    if (!buf || buf->error) return;
    render_line_record rec;
    rec.x = draw_value_float(x, 0);
    rec.y = draw_value_float(y, 0);
    rec.z = 0;
    // The choice rests on y2 alone. Example: x 10, y 20, w 5, h 3 with y2 nil gives an end of (15,
    // 23) even when x2 is 100; with y2 given and x2 nil, x2 reads as 0.
    if (mrb_nil_p(y2)) {
        // No end point: it comes from the size, summed in single precision.
        rec.x2 = rec.x + draw_value_float(w, 0);
        rec.y2 = rec.y + draw_value_float(h, 0);
    } else {
        rec.x2 = draw_value_float(x2, 0);
        rec.y2 = draw_value_float(y2, 0);
    }
    // Unlike sprites and triangles, a line's colour defaults to black, with alpha 255.
    rec.r = draw_value_int(r, 0);
    rec.g = draw_value_int(g, 0);
    rec.b = draw_value_int(b, 0);
    rec.a = draw_value_int(a, 255);
    rec.blendmode = draw_value_int(blendmode_enum, 1);
    render_cmd_write_line(buf, &rec);
}

void render_encode_sprite_attrs(mrb_value path, bool triangle, render_attr_get get, void *source)
{
    texture_atlas_variants variants;
    // The atlas lookup happens before any attribute is read; when it finds nothing, the encoders
    // get null variants and use the path as written.
    bool found = texture_atlas_lookup(path, &variants);
    int32_t scale = draw_scale_percent();
    mrb_value x = get(source, DRAW_X);
    mrb_value y = get(source, DRAW_Y);
    // A triangle never reads w, h, angle, tile, flip or anchor attributes, so a getter with side
    // effects sees a shorter sequence than for a sprite.
    if (triangle) {
        render_triangle_values t;
        t.x = x;
        t.y = y;
        t.path = path;
        t.x2 = get(source, DRAW_X2);
        t.y2 = get(source, DRAW_Y2);
        t.x3 = get(source, DRAW_X3);
        t.y3 = get(source, DRAW_Y3);
        t.r = get(source, DRAW_R);
        t.g = get(source, DRAW_G);
        t.b = get(source, DRAW_B);
        t.a = get(source, DRAW_A);
        t.source_x = get(source, DRAW_SOURCE_X);
        t.source_y = get(source, DRAW_SOURCE_Y);
        t.source_x2 = get(source, DRAW_SOURCE_X2);
        t.source_y2 = get(source, DRAW_SOURCE_Y2);
        t.source_x3 = get(source, DRAW_SOURCE_X3);
        t.source_y3 = get(source, DRAW_SOURCE_Y3);
        t.blendmode_enum = get(source, DRAW_BLENDMODE_ENUM);
        // If draw_pass_buffer gives null, the encoder writes nothing.
        render_encode_triangle(draw_pass_buffer(), found ? &variants : nullptr, scale, &t);
        return;
    }
    render_sprite_values s;
    s.x = x;
    s.y = y;
    s.path = path;
    s.w = get(source, DRAW_W);
    s.h = get(source, DRAW_H);
    s.angle = get(source, DRAW_ANGLE);
    // Alpha is asked before r, g and b here but after them for a triangle; this fixed order is
    // what getters with side effects observe.
    s.a = get(source, DRAW_A);
    s.r = get(source, DRAW_R);
    s.g = get(source, DRAW_G);
    s.b = get(source, DRAW_B);
    s.tile_x = get(source, DRAW_TILE_X);
    s.tile_y = get(source, DRAW_TILE_Y);
    s.tile_w = get(source, DRAW_TILE_W);
    s.tile_h = get(source, DRAW_TILE_H);
    // The flips become flags at once, since render_sprite_values holds them as ints.
    s.flip_horizontally = draw_value_flag(get(source, DRAW_FLIP_HORIZONTALLY));
    s.flip_vertically = draw_value_flag(get(source, DRAW_FLIP_VERTICALLY));
    s.angle_anchor_x = get(source, DRAW_ANGLE_ANCHOR_X);
    s.angle_anchor_y = get(source, DRAW_ANGLE_ANCHOR_Y);
    s.source_x = get(source, DRAW_SOURCE_X);
    s.source_y = get(source, DRAW_SOURCE_Y);
    s.source_w = get(source, DRAW_SOURCE_W);
    s.source_h = get(source, DRAW_SOURCE_H);
    s.blendmode_enum = get(source, DRAW_BLENDMODE_ENUM);
    render_encode_sprite(draw_pass_buffer(), found ? &variants : nullptr, scale, &s);
}

// All eleven attributes are read before anything is written, x2 included even when y2 turns out
// nil, so a getter that raises leaves no partial record.
void render_encode_line_attrs(render_attr_get get, void *source)
{
    mrb_value x = get(source, DRAW_X);
    mrb_value y = get(source, DRAW_Y);
    mrb_value w = get(source, DRAW_W);
    mrb_value h = get(source, DRAW_H);
    mrb_value x2 = get(source, DRAW_X2);
    mrb_value y2 = get(source, DRAW_Y2);
    mrb_value r = get(source, DRAW_R);
    mrb_value g = get(source, DRAW_G);
    mrb_value b = get(source, DRAW_B);
    mrb_value a = get(source, DRAW_A);
    mrb_value blend = get(source, DRAW_BLENDMODE_ENUM);
    render_encode_line(draw_pass_buffer(), x, y, w, h, x2, y2, r, g, b, a, blend);
}

namespace {

// The source passed to hash_attr for one Hash; values is meaningful only once read_once is set,
// indexed by draw_attr.
struct hash_source {
    mrb_state *mrb;
    mrb_value hash;
    bool read_once;                      // values holds every attribute
    mrb_value values[DRAW_ATTR_COUNT];
};

// Callback of mrb_hash_foreach: keys that are not Symbols, or Symbols that name no draw attribute,
// are skipped, and returning 0 lets the walk go on.
int collect_attr(mrb_state *, mrb_value key, mrb_value value, void *data)
{
    if (!mrb_symbol_p(key)) return 0;
    mrb_sym sym = mrb_symbol(key);
    hash_source *h = (hash_source *)data;
    int i = draw_attr_of_symbol(sym);
    if (i >= 0)
        h->values[i] = value;
    return 0;
}

// Looking each key up costs a method search per key compared; when a
// missing key can only read as nil (no default of the Hash's own, and its
// class answers with Hash#default), one pass over the entries gives the
// same values.
void hash_source_init(hash_source *src, mrb_state *mrb, mrb_value hash)
{
    src->mrb = mrb;
    src->hash = hash;
    src->read_once = false;
    // A Hash with its own default, or no known Hash#default to compare against, keeps the
    // key-by-key lookup, since a missing key might not read as nil.
    if (MRB_RHASH_DEFAULT_P(hash) || !draw_symbols.hash_default) return;
    struct RClass *cls = mrb_class(mrb, hash);
    // A class that overrides default, even a subclass of Hash, also keeps the per-key lookup.
    if (mrb_method_search_vm(mrb, &cls, draw_symbols.default_method) != draw_symbols.hash_default) return;
    // Attributes absent from the Hash stay nil, as mrb_hash_get would give them under
    // Hash#default.
    for (mrb_value &v : src->values)
        v = mrb_nil_value();
    mrb_hash_foreach(mrb, mrb_hash_ptr(hash), collect_attr, src);
    // Set only after the walk completes, so hash_attr never reads a half-filled table.
    src->read_once = true;
}

mrb_value hash_attr(void *source, draw_attr attr)
{
    hash_source *h = (hash_source *)source;
    if (h->read_once) return h->values[attr];
    // Can run Ruby: mrb_hash_get may reach a default block.
    return mrb_hash_get(h->mrb, h->hash, draw_symbols.attrs[attr].key);
}

} // namespace

void render_encode_sprite_hash(mrb_value hash)
{
    mrb_state *mrb = engine_runtime.mrb;
    // Without an interpreter or its symbols, or for a non-Hash, nothing is read or written.
    if (!mrb || !draw_symbols.ready || !mrb_hash_p(hash)) return;
    hash_source src;
    hash_source_init(&src, mrb, hash);
    // source_x3 and path are read first because source_x3 picks the shape; e.g. a Hash with w, h
    // and source_x3: 5 is still encoded as a triangle.
    mrb_value source_x3 = hash_attr(&src, DRAW_SOURCE_X3);
    mrb_value path = hash_attr(&src, DRAW_PATH);
    render_encode_sprite_attrs(path, !mrb_nil_p(source_x3), hash_attr, &src);
}

void render_encode_line_hash(mrb_value hash)
{
    mrb_state *mrb = engine_runtime.mrb;
    // The same guards as the sprite reader; a line has no path or shape choice, so every attribute
    // goes through render_encode_line_attrs.
    if (!mrb || !draw_symbols.ready || !mrb_hash_p(hash)) return;
    hash_source src;
    hash_source_init(&src, mrb, hash);
    render_encode_line_attrs(hash_attr, &src);
}
