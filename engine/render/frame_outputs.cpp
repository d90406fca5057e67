/*
 * Turns what the game put into its outputs into render commands for one frame. frame_outputs_write
 * builds an outputs_step, interns its symbols, uploads pixel arrays at top level, then writes one
 * RENDER_CMD_PASSES record holding the pass count, the screenshot flag and every pass. For each
 * pass, outputs_step::pass writes a header, then either lets the runtime's primitives method emit
 * the records or walks the sixteen collections in table order, and closes with END_PASS. Every
 * Ruby call goes through call, which GC-protects the result and reports any exception;
 * draw_place_set marks which records may be written at each stage.
 */
#include "render/frame_outputs.h"

#include <mruby.h>
#include <mruby/array.h>

#include "core/engine.h"
#include "core/threadstream.h"
#include "render/draw.h"
#include "render/primitive_reader.h"
#include "render/render_cmd.h"
#include "ruby/ruby_call.h"

namespace {

// Chooses, in entry(), whether an entry is encoded directly or passed to one of the runtime's draw
// methods.
enum entry_kind { ENTRY_SOLID, ENTRY_SPRITE, ENTRY_PRIMITIVE, ENTRY_LABEL, ENTRY_LINE, ENTRY_BORDER, ENTRY_DEBUG,
                  ENTRY_RESERVED };

struct collection {
    const char *name;
    entry_kind kind;
};

// Index i means the same collection in pass_collections and in outputs_step::collections, so both
// arrays are sized by this.
constexpr int COLLECTION_COUNT = 16;

// A pass's collections in the order they are drawn.
const collection pass_collections[COLLECTION_COUNT] = {
    {"solids", ENTRY_SOLID},         {"static_solids", ENTRY_SOLID},
    {"sprites", ENTRY_SPRITE},       {"static_sprites", ENTRY_SPRITE},
    {"primitives", ENTRY_PRIMITIVE}, {"static_primitives", ENTRY_PRIMITIVE},
    {"labels", ENTRY_LABEL},         {"static_labels", ENTRY_LABEL},
    {"lines", ENTRY_LINE},           {"static_lines", ENTRY_LINE},
    {"borders", ENTRY_BORDER},       {"static_borders", ENTRY_BORDER},
    {"debug", ENTRY_DEBUG},          {"static_debug", ENTRY_DEBUG},
    {"reserved", ENTRY_RESERVED},    {"static_reserved", ENTRY_RESERVED},
};

// State for writing one frame; intern must run before any other member, since every call and walk
// uses the symbols it fills.
struct outputs_step {
    mrb_state *mrb;
    mrb_value runtime;
    bool production;
    mrb_sym draw_solid, draw_label, draw_border, draw_primitive, primitive_marker, primitives;
    mrb_sym target, render_transient, render_width, render_height, background_color, clear_before_render;
    mrb_sym collections[COLLECTION_COUNT];
    mrb_value sprite_marker, line_marker;

    void intern()
    {
        draw_solid = ruby_sym(mrb, "draw_solid");
        draw_label = ruby_sym(mrb, "draw_label");
        draw_border = ruby_sym(mrb, "draw_border");
        draw_primitive = ruby_sym(mrb, "draw_primitive");
        target = ruby_sym(mrb, "target");
        render_transient = ruby_sym(mrb, "render_transient");
        render_width = ruby_sym(mrb, "render_width");
        render_height = ruby_sym(mrb, "render_height");
        background_color = ruby_sym(mrb, "background_color");
        clear_before_render = ruby_sym(mrb, "clear_before_render");
        for (int i = 0; i < COLLECTION_COUNT; i++)
            collections[i] = ruby_sym(mrb, pass_collections[i].name);
        // These come from draw_symbols, which frame_outputs_write checks is ready before building
        // this step.
        primitive_marker = draw_symbols.primitive_marker;
        primitives = draw_symbols.primitives;
        sprite_marker = mrb_symbol_value(draw_symbols.sprite);
        line_marker = mrb_symbol_value(draw_symbols.line);
    }

    // A call followed by the report of what it raised.
    mrb_value call(mrb_value self, mrb_sym method, mrb_int argc, const mrb_value *argv)
    {
        mrb_value v = ruby_call_id(mrb, self, method, argc, argv);
        // Protected in the GC arena so the value survives later calls; the arena restore in walk
        // or frame_outputs_write releases it.
        mrb_gc_protect(mrb, v);
        report_ruby_exception(mrb);
        return v;
    }

    mrb_value call(mrb_value self, const char *method, mrb_int argc = 0, const mrb_value *argv = nullptr)
    {
        return call(self, ruby_sym(mrb, method), argc, argv);
    }

    void draw_with(mrb_sym method, mrb_value entry)
    {
        call(runtime, method, 1, &entry);
    }

    void primitive_entry(mrb_value entry)
    {
        // Only a Hash is asked for its marker; any other entry goes straight to draw_primitive.
        if (mrb_hash_p(entry)) {
            mrb_value marker = ruby_call_id(mrb, entry, primitive_marker, 0, nullptr);
            // Not reported: draw_primitive asks the marker again and reports
            // whatever it raises itself.
            mrb->exc = nullptr;
            // A sprite- or line-marked hash is encoded the same way as an entry of the sprites or
            // lines collection, without a call into Ruby.
            if (mrb_obj_equal(mrb, marker, sprite_marker)) {
                render_encode_sprite_primitive(entry);
                report_ruby_exception(mrb);
                return;
            }
            if (mrb_obj_equal(mrb, marker, line_marker)) {
                render_encode_line_primitive(entry);
                report_ruby_exception(mrb);
                return;
            }
        }
        draw_with(draw_primitive, entry);
    }

    void entry(entry_kind kind, mrb_value e)
    {
        // Sprite entries go to the encoder before the nil test, so the nil skip below applies only
        // to the other kinds.
        if (kind == ENTRY_SPRITE) {
            render_encode_sprite_primitive(e);
            report_ruby_exception(mrb);
            return;
        }
        if (mrb_nil_p(e)) return;
        switch (kind) {
        case ENTRY_SOLID:
            draw_with(draw_solid, e);
            break;
        case ENTRY_PRIMITIVE:
            primitive_entry(e);
            break;
        case ENTRY_LABEL:
            draw_with(draw_label, e);
            break;
        case ENTRY_LINE:
            render_encode_line_primitive(e);
            report_ruby_exception(mrb);
            break;
        case ENTRY_BORDER:
            draw_with(draw_border, e);
            break;
        // Debug and reserved entries have no draw method of their own and are drawn as generic
        // primitives.
        case ENTRY_DEBUG:
        case ENTRY_RESERVED:
            draw_with(draw_primitive, e);
            break;
        case ENTRY_SPRITE:
            break;
        }
    }

    // Walked in place by index over the length the collection had when the
    // walk began; an index no longer inside the Array reads as nil.
    void walk(mrb_value pass, int index)
    {
        const collection &c = pass_collections[index];
        // In production both debug collections are skipped entirely, without even asking the pass
        // for them.
        if (c.kind == ENTRY_DEBUG && production) return;
        mrb_value list = call(pass, collections[index], 0, nullptr);
        if (!mrb_array_p(list)) return;
        mrb_int n = RARRAY_LEN(list);
        for (mrb_int i = 0; i < n; i++) {
            // Restoring the arena after each entry keeps objects made while drawing one entry from
            // piling up over a long collection.
            int ai = mrb_gc_arena_save(mrb);
            entry(c.kind, mrb_ary_entry(list, i));
            mrb_gc_arena_restore(mrb, ai);
        }
    }

    void pass_header(mrb_value pass)
    {
        mrb_value name = call(runtime, target, 1, &pass);
        mrb_value transient = call(runtime, render_transient, 1, &pass);
        mrb_value width = call(runtime, render_width, 1, &pass);
        mrb_value height = call(runtime, render_height, 1, &pass);
        mrb_value color = call(pass, background_color, 0, nullptr);
        mrb_value clear = call(pass, clear_before_render, 0, nullptr);

        render_pass_header hdr;
        // A colour that is not an Array gives 0 for all four channels; otherwise each of the first
        // four elements goes through draw_value_int with 0 as its default.
        int32_t *channels[4] = {&hdr.r, &hdr.g, &hdr.b, &hdr.a};
        for (int k = 0; k < 4; k++)
            *channels[k] = mrb_array_p(color) ? draw_value_int(mrb_ary_entry(color, k), 0) : 0;
        hdr.target = nullptr;
        hdr.render_width = draw_value_int(width, 0);
        hdr.render_height = draw_value_int(height, 0);
        hdr.render_transient = draw_value_flag(transient);
        hdr.clear_before_render = draw_value_flag(clear);
        // The target is written from its name as text, which is why hdr.target stays null.
        render_cmd_write_pass_header_text(render_current_commands, &hdr, draw_value_text(name));
    }

    // Primitive records are accepted only between the header and END_PASS.
    void pass(mrb_value pass_value)
    {
        pass_header(pass_value);
        draw_place_set(DRAW_PLACE_PASS);
        // A runtime that defines primitives emits the pass's records itself, so the collections
        // are not walked at all.
        if (mrb_respond_to(mrb, runtime, primitives)) {
            call(runtime, primitives, 1, &pass_value);
        } else {
            for (int i = 0; i < COLLECTION_COUNT; i++)
                walk(pass_value, i);
        }
        // Back to the between-passes state, so only the next header or END_PASS may follow.
        draw_place_set(DRAW_PLACE_PASSES);
        render_cmd_write_op(render_current_commands, RENDER_CMD_END_PASS);
    }
};

} // namespace

void frame_outputs_write(engine_runtime_record *rt)
{
    mrb_state *mrb = rt ? rt->mrb : nullptr;
    // With no runtime or unready draw symbols nothing is written, not even the PASSES record.
    if (!mrb || !draw_symbols.ready) return;
    int ai = mrb_gc_arena_save(mrb);

    outputs_step s;
    s.mrb = mrb;
    s.runtime = rt->runtime;
    s.production = rt->production != 0;
    s.intern();

    // Whatever the game's step left pending is reported before this step's
    // own calls, so it is not raised again inside them.
    report_ruby_exception(mrb);
    draw_place_set(DRAW_PLACE_TOP_LEVEL);

    // Pixel-array uploads run at top level, before the PASSES record opens.
    s.call(s.runtime, "pixel_arrays");

    render_cmd_write_op(render_current_commands, RENDER_CMD_PASSES);
    // From here to the last END_PASS only pass records belong in the buffer.
    draw_place_set(DRAW_PLACE_PASSES);
    mrb_value passes = s.call(s.runtime, "passes");
    // Anything but an Array counts as zero passes. The count is capped to fit its 32-bit field,
    // and the loop below uses the same capped n, so the written count always matches the passes
    // that follow.
    mrb_int n = mrb_array_p(passes) ? RARRAY_LEN(passes) : 0;
    if (n > INT32_MAX) n = INT32_MAX;
    threadstream_write_int(render_current_commands, (int32_t)n);
    mrb_value shot = s.call(s.runtime, "take_screenshot");
    // Written right after the pass count; the flag is 1 only when take_screenshot returned a
    // truthy value.
    threadstream_write_int(render_current_commands, mrb_test(shot) ? 1 : 0);
    // The capture is drawn even when the frame is skipped.
    if (mrb_test(shot) && render_current_commands) render_current_commands->unskippable++;

    for (mrb_int i = 0; i < n; i++) {
        mrb_value pass = mrb_array_p(passes) ? mrb_ary_entry(passes, i) : mrb_nil_value();
        s.pass(pass);
    }
    draw_place_set(DRAW_PLACE_TOP_LEVEL);

    // Screenshots are drawn after the last END_PASS, back at top level.
    if (mrb_test(shot)) s.call(s.runtime, "draw_screenshots");
    // Releases every value that call protected during this frame.
    mrb_gc_arena_restore(mrb, ai);
}
