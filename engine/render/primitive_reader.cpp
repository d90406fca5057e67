#include "render/primitive_reader.h"

#include <mruby/class.h>
#include <mruby/hash.h>
#include <mruby/variable.h>

#include "core/engine.h"
#include "render/draw.h"
#include "render/draw_dispatch.h"
#include "render/primitive_encoders.h"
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

mrb_value method_attr(void *reader, draw_attr a) { return ((method_reader *)reader)->attr(a); }

struct ivar_source {
    mrb_state *mrb;
    mrb_value obj;
};

mrb_value ivar_attr(void *source, draw_attr a)
{
    ivar_source *e = (ivar_source *)source;
    return mrb_iv_get(e->mrb, e->obj, draw_symbols.attrs[a].ivar);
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
    ivar_source src = {mrb, e};
    mrb_value source_x3 = ivar_attr(&src, DRAW_SOURCE_X3);
    mrb_value path = ivar_attr(&src, DRAW_PATH);
    render_encode_sprite_attrs(path, !mrb_nil_p(source_x3), ivar_attr, &src);
}

void encode_sprite_object(mrb_state *mrb, mrb_value obj)
{
    method_reader rd = {mrb, obj, nullptr};
    mrb_value w = rd.attr(DRAW_W);
    mrb_value h = rd.attr(DRAW_H);
    mrb_value path = rd.attr(DRAW_PATH);
    // Without a size it is a triangle. A sprite's size is asked again; the
    // second answers are the ones drawn.
    render_encode_sprite_attrs(path, mrb_nil_p(w) && mrb_nil_p(h), method_attr, &rd);
    rd.finish();
}

void encode_line_object(mrb_state *mrb, mrb_value obj)
{
    method_reader rd = {mrb, obj, nullptr};
    render_encode_line_attrs(method_attr, &rd);
    rd.finish();
}

// Hands the primitive to the framework's drawing (Arrays) and reports what
// it raised.
void framework_draw(mrb_state *mrb, mrb_sym method, mrb_value value)
{
    if (method == draw_symbols.draw_sprite)
        draw_dispatch_sprite_call(mrb, engine_runtime.runtime, value);
    else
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
    } else if (ruby_kind_of_plain(mrb, value, engine_runtime.open_entity_class)) {
        // Straight from the instance variable: no as_hash, no warning.
        mrb_value hash = mrb_iv_get(mrb, value, draw_symbols.hash_ivar);
        encode_hash_protected(mrb, hash, true);
    } else if (ruby_kind_of_plain(mrb, value, engine_runtime.strict_entity_class)) {
        encode_strict_entity(mrb, value);
    } else if (mrb_array_p(value)) {
        framework_draw(mrb, draw_symbols.draw_sprite, value);
    } else if (ruby_responds(mrb, value, draw_symbols.draw_override)) {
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
    } else if (ruby_kind_of_plain(mrb, value, engine_runtime.open_entity_class)) {
        mrb_value hash = ruby_call_id(mrb, value, draw_symbols.as_hash, 0, nullptr);
        if (mrb->exc) {
            report_ruby_exception(mrb);
            return;
        }
        encode_hash_protected(mrb, hash, false);
    } else if (mrb_array_p(value)) {
        framework_draw(mrb, draw_symbols.draw_line, value);
    } else if (ruby_responds(mrb, value, draw_symbols.draw_override)) {
        draw_override(mrb, value);
    } else {
        encode_line_object(mrb, value);
    }
}
