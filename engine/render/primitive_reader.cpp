#include "render/primitive_reader.h"

#include <mruby/class.h>
#include <mruby/hash.h>
#include <mruby/variable.h>

#include "core/engine.h"
#include "core/threadstream.h"
#include "render/draw.h"
#include "render/primitive_encoders.h"
#include "render/texture_atlas.h"
#include "ruby/ruby_call.h"

namespace {

// Attribute calls of the plain-object form. A call that raised yields its
// exception object; the exception is taken off the interpreter (a pending
// one would be raised again by the next Ruby call) and the last one is put
// back when the reading is done.
struct method_reader {
    mrb_state *mrb;
    mrb_value obj;
    struct RObject *raised;

    mrb_value call(mrb_sym method)
    {
        mrb_value v = ruby_call_id(mrb, obj, method, 0, nullptr);
        if (mrb->exc) {
            raised = mrb->exc;
            mrb->exc = nullptr;
            v = mrb_obj_value(raised);
        }
        mrb_gc_protect(mrb, v);
        return v;
    }

    mrb_value attr(draw_attr a) { return call(draw_symbols.attrs[a].method); }

    void finish()
    {
        if (raised) mrb->exc = raised;
    }
};

mrb_value ivar(mrb_state *mrb, mrb_value obj, draw_attr a)
{
    return mrb_iv_get(mrb, obj, draw_symbols.attrs[a].ivar);
}

bool kind_of(mrb_state *mrb, mrb_value v, struct RClass *cls)
{
    return cls && mrb_obj_is_kind_of(mrb, v, cls);
}

// Hash lookups may run a Hash's default block: read the Hash protected and
// leave what it raised pending.
void encode_hash_protected(mrb_state *mrb, mrb_value hash, bool sprite)
{
    struct job {
        mrb_value hash;
        bool sprite;
    } j = {hash, sprite};
    ruby_protect(mrb, [](mrb_state *, void *d) -> mrb_value {
        job *p = (job *)d;
        if (p->sprite)
            render_encode_sprite_hash(p->hash);
        else
            render_encode_line_hash(p->hash);
        return mrb_nil_value();
    }, &j, nullptr);
}

void encode_strict_entity(mrb_state *mrb, mrb_value e)
{
    mrb_value source_x3 = ivar(mrb, e, DRAW_SOURCE_X3);
    mrb_value path = ivar(mrb, e, DRAW_PATH);
    texture_atlas_variants variants;
    bool found = texture_atlas_lookup(path, &variants);
    int32_t scale = draw_scale_percent();
    mrb_value x = ivar(mrb, e, DRAW_X);
    mrb_value y = ivar(mrb, e, DRAW_Y);
    if (!mrb_nil_p(source_x3)) {
        render_triangle_values t;
        t.x = x;
        t.y = y;
        t.x2 = ivar(mrb, e, DRAW_X2);
        t.y2 = ivar(mrb, e, DRAW_Y2);
        t.x3 = ivar(mrb, e, DRAW_X3);
        t.y3 = ivar(mrb, e, DRAW_Y3);
        t.r = ivar(mrb, e, DRAW_R);
        t.g = ivar(mrb, e, DRAW_G);
        t.b = ivar(mrb, e, DRAW_B);
        t.a = ivar(mrb, e, DRAW_A);
        t.path = path;
        t.source_x = ivar(mrb, e, DRAW_SOURCE_X);
        t.source_y = ivar(mrb, e, DRAW_SOURCE_Y);
        t.source_x2 = ivar(mrb, e, DRAW_SOURCE_X2);
        t.source_y2 = ivar(mrb, e, DRAW_SOURCE_Y2);
        t.source_x3 = source_x3;
        t.source_y3 = ivar(mrb, e, DRAW_SOURCE_Y3);
        t.blendmode_enum = ivar(mrb, e, DRAW_BLENDMODE_ENUM);
        render_encode_triangle(render_current_commands, found ? &variants : nullptr, scale, &t);
        return;
    }
    render_sprite_values s;
    s.x = x;
    s.y = y;
    s.w = ivar(mrb, e, DRAW_W);
    s.h = ivar(mrb, e, DRAW_H);
    s.path = path;
    s.angle = ivar(mrb, e, DRAW_ANGLE);
    s.a = ivar(mrb, e, DRAW_A);
    s.r = ivar(mrb, e, DRAW_R);
    s.g = ivar(mrb, e, DRAW_G);
    s.b = ivar(mrb, e, DRAW_B);
    s.tile_x = ivar(mrb, e, DRAW_TILE_X);
    s.tile_y = ivar(mrb, e, DRAW_TILE_Y);
    s.tile_w = ivar(mrb, e, DRAW_TILE_W);
    s.tile_h = ivar(mrb, e, DRAW_TILE_H);
    s.flip_horizontally = draw_value_flag(ivar(mrb, e, DRAW_FLIP_HORIZONTALLY));
    s.flip_vertically = draw_value_flag(ivar(mrb, e, DRAW_FLIP_VERTICALLY));
    s.angle_anchor_x = ivar(mrb, e, DRAW_ANGLE_ANCHOR_X);
    s.angle_anchor_y = ivar(mrb, e, DRAW_ANGLE_ANCHOR_Y);
    s.source_x = ivar(mrb, e, DRAW_SOURCE_X);
    s.source_y = ivar(mrb, e, DRAW_SOURCE_Y);
    s.source_w = ivar(mrb, e, DRAW_SOURCE_W);
    s.source_h = ivar(mrb, e, DRAW_SOURCE_H);
    s.blendmode_enum = ivar(mrb, e, DRAW_BLENDMODE_ENUM);
    render_encode_sprite(render_current_commands, found ? &variants : nullptr, scale, &s);
}

void encode_sprite_object(mrb_state *mrb, mrb_value obj)
{
    method_reader rd = {mrb, obj, nullptr};
    mrb_value w = rd.attr(DRAW_W);
    mrb_value h = rd.attr(DRAW_H);
    mrb_value path = rd.attr(DRAW_PATH);
    texture_atlas_variants variants;
    bool found = texture_atlas_lookup(path, &variants);
    int32_t scale = draw_scale_percent();
    mrb_value x = rd.attr(DRAW_X);
    mrb_value y = rd.attr(DRAW_Y);
    if (mrb_nil_p(w) && mrb_nil_p(h)) {
        render_triangle_values t;
        t.x = x;
        t.y = y;
        t.path = path;
        t.x2 = rd.attr(DRAW_X2);
        t.y2 = rd.attr(DRAW_Y2);
        t.x3 = rd.attr(DRAW_X3);
        t.y3 = rd.attr(DRAW_Y3);
        t.r = rd.attr(DRAW_R);
        t.g = rd.attr(DRAW_G);
        t.b = rd.attr(DRAW_B);
        t.a = rd.attr(DRAW_A);
        t.source_x = rd.attr(DRAW_SOURCE_X);
        t.source_y = rd.attr(DRAW_SOURCE_Y);
        t.source_x2 = rd.attr(DRAW_SOURCE_X2);
        t.source_y2 = rd.attr(DRAW_SOURCE_Y2);
        t.source_x3 = rd.attr(DRAW_SOURCE_X3);
        t.source_y3 = rd.attr(DRAW_SOURCE_Y3);
        t.blendmode_enum = rd.attr(DRAW_BLENDMODE_ENUM);
        render_encode_triangle(render_current_commands, found ? &variants : nullptr, scale, &t);
        rd.finish();
        return;
    }
    render_sprite_values s;
    s.x = x;
    s.y = y;
    s.path = path;
    // The size is asked again; the second answers are the ones drawn.
    s.w = rd.attr(DRAW_W);
    s.h = rd.attr(DRAW_H);
    s.angle = rd.attr(DRAW_ANGLE);
    s.a = rd.attr(DRAW_A);
    s.r = rd.attr(DRAW_R);
    s.g = rd.attr(DRAW_G);
    s.b = rd.attr(DRAW_B);
    s.tile_x = rd.attr(DRAW_TILE_X);
    s.tile_y = rd.attr(DRAW_TILE_Y);
    s.tile_w = rd.attr(DRAW_TILE_W);
    s.tile_h = rd.attr(DRAW_TILE_H);
    s.flip_horizontally = draw_value_flag(rd.attr(DRAW_FLIP_HORIZONTALLY));
    s.flip_vertically = draw_value_flag(rd.attr(DRAW_FLIP_VERTICALLY));
    s.angle_anchor_x = rd.attr(DRAW_ANGLE_ANCHOR_X);
    s.angle_anchor_y = rd.attr(DRAW_ANGLE_ANCHOR_Y);
    s.source_x = rd.attr(DRAW_SOURCE_X);
    s.source_y = rd.attr(DRAW_SOURCE_Y);
    s.source_w = rd.attr(DRAW_SOURCE_W);
    s.source_h = rd.attr(DRAW_SOURCE_H);
    s.blendmode_enum = rd.attr(DRAW_BLENDMODE_ENUM);
    render_encode_sprite(render_current_commands, found ? &variants : nullptr, scale, &s);
    rd.finish();
}

void encode_line_object(mrb_state *mrb, mrb_value obj)
{
    method_reader rd = {mrb, obj, nullptr};
    mrb_value x = rd.attr(DRAW_X);
    mrb_value y = rd.attr(DRAW_Y);
    mrb_value w = rd.attr(DRAW_W);
    mrb_value h = rd.attr(DRAW_H);
    mrb_value x2 = rd.attr(DRAW_X2);
    mrb_value y2 = rd.attr(DRAW_Y2);
    mrb_value r = rd.attr(DRAW_R);
    mrb_value g = rd.attr(DRAW_G);
    mrb_value b = rd.attr(DRAW_B);
    mrb_value a = rd.attr(DRAW_A);
    mrb_value blend = rd.attr(DRAW_BLENDMODE_ENUM);
    render_encode_line(render_current_commands, x, y, w, h, x2, y2, r, g, b, a, blend);
    rd.finish();
}

// Hands the primitive to the framework's Ruby drawing (Arrays) and reports
// what it raised.
void framework_draw(mrb_state *mrb, mrb_sym method, mrb_value value)
{
    ruby_call_id(mrb, engine_runtime.runtime, method, 1, &value);
    report_ruby_exception(mrb);
}

void draw_override(mrb_state *mrb, mrb_value value)
{
    mrb_value ffi_draw = draw_symbols.ffi_draw ? *draw_symbols.ffi_draw : mrb_nil_value();
    ruby_call_id(mrb, value, draw_symbols.draw_override, 1, &ffi_draw);
}

bool reader_ready(mrb_state *mrb)
{
    if (!mrb || !draw_symbols.ready) return false;
    // A pending exception would be raised again by the first Ruby call
    // below and blamed on this primitive; it is reported as what it is.
    report_ruby_exception(mrb);
    return true;
}

} // namespace

void render_encode_sprite_primitive(mrb_value value)
{
    mrb_state *mrb = engine_runtime.mrb;
    if (!reader_ready(mrb) || mrb_nil_p(value)) return;
    if (mrb_hash_p(value)) {
        encode_hash_protected(mrb, value, true);
    } else if (kind_of(mrb, value, engine_runtime.open_entity_class)) {
        // Straight from the instance variable: no as_hash, no warning.
        mrb_value hash = mrb_iv_get(mrb, value, draw_symbols.hash_ivar);
        encode_hash_protected(mrb, hash, true);
    } else if (kind_of(mrb, value, engine_runtime.strict_entity_class)) {
        encode_strict_entity(mrb, value);
    } else if (mrb_array_p(value)) {
        framework_draw(mrb, draw_symbols.draw_sprite, value);
    } else if (mrb_respond_to(mrb, value, draw_symbols.draw_override)) {
        draw_override(mrb, value);
    } else {
        encode_sprite_object(mrb, value);
    }
}

void render_encode_line_primitive(mrb_value value)
{
    mrb_state *mrb = engine_runtime.mrb;
    if (!reader_ready(mrb) || mrb_nil_p(value)) return;
    if (mrb_hash_p(value)) {
        encode_hash_protected(mrb, value, false);
    } else if (kind_of(mrb, value, engine_runtime.open_entity_class)) {
        mrb_value hash = ruby_call_id(mrb, value, draw_symbols.as_hash, 0, nullptr);
        if (mrb->exc) {
            report_ruby_exception(mrb);
            return;
        }
        encode_hash_protected(mrb, hash, false);
    } else if (mrb_array_p(value)) {
        framework_draw(mrb, draw_symbols.draw_line, value);
    } else if (mrb_respond_to(mrb, value, draw_symbols.draw_override)) {
        draw_override(mrb, value);
    } else {
        encode_line_object(mrb, value);
    }
}
