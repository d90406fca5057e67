/*
 * Defines ZUB::Runtime::Draw#draw_sprite natively and sends each sprite to one of the FFI::Draw
 * calls, drawing it directly when that call is the engine's own draw_sprite_4. draw_sprite_body
 * does the routing: a draw_override, then an OpenEntity's as_hash, then triangle, Hash or
 * four-sided sprite by whether w or h is set. Both entry points run that body protected and pass
 * any exception to raise_conversion_for_rendering_failed. draw_dispatch_register must run first:
 * it fills the shared symbol names and the cached interpreter methods that the body uses.
 */
#include "render/draw_dispatch.h"

#include <mruby/class.h>
#include <mruby/error.h>
#include <mruby/proc.h>
#include <mruby/string.h>
#include <mruby/variable.h>

#include "render/draw.h"
#include "render/primitive_encoders.h"
#include "ruby/array_primitive.h"
#include "ruby/ffi.h"
#include "ruby/ruby_call.h"

namespace {

struct dispatch_names {
    mrb_sym ffi_draw_ivar, respond_to, respond_to_missing, to_s, as_hash;
    mrb_sym draw_triangle, draw_sprite_hash, draw_sprite_4, raise_conversion, sprite;
    // The interpreter's own Kernel#respond_to? and String#to_s, as start-up
    // found them: what they would answer is worked out without the call.
    mrb_method_t kernel_respond_to, string_to_s;
};

// Filled only by draw_dispatch_register. It stays zero when the framework has no Runtime::Draw
// module, and then draw_sprite is never defined here either.
dispatch_names names;

// obj.respond_to?(name), as Kernel#respond_to? answers it: the method, or
// else a respond_to_missing? that says yes.
bool responds_to(mrb_state *mrb, mrb_value obj, mrb_sym name)
{
    mrb_value sym = mrb_symbol_value(name);
    // An undefined cache, or an object whose respond_to? is not the interpreter's own, gets the
    // real call, so a Ruby override always gives the answer.
    if (MRB_METHOD_UNDEF_P(names.kernel_respond_to) ||
        ruby_method_of(mrb, obj, names.respond_to) != names.kernel_respond_to)
        return mrb_test(ruby_send(mrb, obj, names.respond_to, 1, &sym));
    if (ruby_responds(mrb, obj, name)) return true;
    if (!ruby_responds(mrb, obj, names.respond_to_missing)) return false;
    // false as the second argument leaves private methods out, as a plain respond_to?(name) call
    // does.
    mrb_value args[2] = {sym, mrb_false_value()};
    return mrb_test(ruby_send(mrb, obj, names.respond_to_missing, 2, args));
}

// s.name, kept from the collector until the method returns (an attribute
// method called later may drop it from s).
mrb_value attr(mrb_state *mrb, mrb_value s, draw_attr a)
{
    mrb_value v = array_primitive_read(mrb, s, draw_symbols.attrs[a].method);
    // Immediate values are not heap objects and need no protection.
    if (!mrb_immediate_p(v)) mrb_gc_protect(mrb, v);
    return v;
}

// (path || "pixel").to_s
mrb_value path_text(mrb_state *mrb, mrb_value path)
{
    if (!mrb_test(path)) return mrb_str_new_lit(mrb, "pixel");
    // Only an exact String whose to_s is still the interpreter's C function is returned as it is.
    // A subclass or a redefined to_s gets the real call.
    if (mrb_string_p(path) && mrb_obj_class(mrb, path) == mrb->string_class &&
        !MRB_METHOD_UNDEF_P(names.string_to_s) && ruby_method_of(mrb, path, names.to_s) == names.string_to_s)
        return path;
    mrb_value text = ruby_send(mrb, path, names.to_s, 0, nullptr);
    mrb_gc_protect(mrb, text);
    return text;
}

// How an attribute read is passed on to FFI::Draw: as read; replaced when
// nil or false (by 255, 1 or "pixel"); the path as the text of (path or
// "pixel"); true or false; or a size read before (w, h).
enum pass_as { AS_READ, OR_255, OR_1, OR_PIXEL, PATH_TEXT, TRUTH, SIZE_READ };

struct attr_arg {
    draw_attr attr;
    pass_as as;
};

const attr_arg triangle_args[] = {
    {DRAW_X, AS_READ},         {DRAW_Y, AS_READ},          {DRAW_X2, AS_READ},        {DRAW_Y2, AS_READ},
    {DRAW_X3, AS_READ},        {DRAW_Y3, AS_READ},         {DRAW_R, OR_255},          {DRAW_G, OR_255},
    {DRAW_B, OR_255},          {DRAW_A, OR_255},           {DRAW_PATH, OR_PIXEL},     {DRAW_SOURCE_X, AS_READ},
    {DRAW_SOURCE_Y, AS_READ},  {DRAW_SOURCE_X2, AS_READ},  {DRAW_SOURCE_Y2, AS_READ}, {DRAW_SOURCE_X3, AS_READ},
    {DRAW_SOURCE_Y3, AS_READ}, {DRAW_BLENDMODE_ENUM, OR_1},
};

const attr_arg sprite_4_args[] = {
    {DRAW_X, AS_READ},       {DRAW_Y, AS_READ},       {DRAW_W, SIZE_READ},    {DRAW_H, SIZE_READ},
    {DRAW_PATH, PATH_TEXT},  {DRAW_ANGLE, AS_READ},   {DRAW_A, AS_READ},      {DRAW_R, AS_READ},
    {DRAW_G, AS_READ},       {DRAW_B, AS_READ},       {DRAW_TILE_X, AS_READ}, {DRAW_TILE_Y, AS_READ},
    {DRAW_TILE_W, AS_READ},  {DRAW_TILE_H, AS_READ},  {DRAW_FLIP_HORIZONTALLY, TRUTH},
    {DRAW_FLIP_VERTICALLY, TRUTH},                    {DRAW_ANGLE_ANCHOR_X, AS_READ},
    {DRAW_ANGLE_ANCHOR_Y, AS_READ},                   {DRAW_SOURCE_X, AS_READ},
    {DRAW_SOURCE_Y, AS_READ},                         {DRAW_SOURCE_W, AS_READ},
    {DRAW_SOURCE_H, AS_READ},                         {DRAW_BLENDMODE_ENUM, OR_1},
};

// The arguments of one FFI::Draw call, each attribute asked of s in the
// order of the list; sizes holds w and h as read before.
template <size_t N>
void read_args(mrb_state *mrb, mrb_value s, const attr_arg (&list)[N], const mrb_value *sizes, mrb_value *out)
{
    for (size_t i = 0; i < N; i++) {
        if (list[i].as == AS_READ) {
            out[i] = attr(mrb, s, list[i].attr);
            continue;
        }
        if (list[i].as == SIZE_READ) {
            // SIZE_READ entries take sizes in list order, so sprite_4_args' w (index 2) gets
            // sizes[0] and h gets sizes[1]. triangle_args has none, which is why it can pass null.
            out[i] = *sizes++;
            continue;
        }
        mrb_value v = attr(mrb, s, list[i].attr);
        switch (list[i].as) {
        // Only nil and false are replaced: an r of 0 is truthy in Ruby and stays 0, while an r of
        // nil becomes 255.
        case OR_255: v = mrb_test(v) ? v : mrb_fixnum_value(255); break;
        case OR_1: v = mrb_test(v) ? v : mrb_fixnum_value(1); break;
        case OR_PIXEL: v = mrb_test(v) ? v : mrb_str_new_lit(mrb, "pixel"); break;
        case PATH_TEXT: v = path_text(mrb, v); break;
        case TRUTH: v = mrb_bool_value(mrb_test(v)); break;
        default: break;
        }
        out[i] = v;
    }
}

mrb_value draw_triangle(mrb_state *mrb, mrb_value ffi_draw, mrb_value s)
{
    // triangle_args has 18 entries, so the call passes 18 arguments in that order.
    mrb_value args[sizeof triangle_args / sizeof triangle_args[0]];
    read_args(mrb, s, triangle_args, nullptr, args);
    return ruby_send(mrb, ffi_draw, names.draw_triangle, (mrb_int)(sizeof args / sizeof args[0]), args);
}

// draw_sprite_4 is carried out without the call when @ffi_draw has the
// engine's.
mrb_value draw_sprite_4(mrb_state *mrb, mrb_value ffi_draw, mrb_value s, mrb_value w, mrb_value h)
{
    mrb_value a[sizeof sprite_4_args / sizeof sprite_4_args[0]];
    const mrb_value sizes[2] = {w, h};
    // Every attribute is read before the method check, so the primitive sees the same calls in the
    // same order whichever branch runs.
    read_args(mrb, s, sprite_4_args, sizes, a);
    if (!draw_is_sprite_4(ruby_method_of(mrb, ffi_draw, names.draw_sprite_4)))
        return ruby_send(mrb, ffi_draw, names.draw_sprite_4, (mrb_int)(sizeof a / sizeof a[0]), a);
    // The positions follow sprite_4_args: a[4] is the path and must be a String here, a[6] is
    // alpha (it comes before r, g, b), and a[14] and a[15] are the flips, turned into flags.
    render_sprite_values v = {a[0],  a[1],  a[2],  a[3],  mrb_ensure_string_type(mrb, a[4]),
                              a[5],  a[6],  a[7],  a[8],  a[9],
                              a[10], a[11], a[12], a[13], draw_value_flag(a[14]),
                              draw_value_flag(a[15]), a[16], a[17], a[18], a[19],
                              a[20], a[21], a[22]};
    draw_sprite_values(&v);
    return mrb_nil_value();
}

struct sprite_job {
    mrb_value self, primitive;
};

mrb_value draw_sprite_body(mrb_state *mrb, void *data)
{
    sprite_job *job = (sprite_job *)data;
    mrb_value ffi_draw = mrb_iv_get(mrb, job->self, names.ffi_draw_ivar);
    mrb_value s = job->primitive;
    // A draw_override wins over every other rule, the OpenEntity case included.
    if (responds_to(mrb, s, draw_symbols.draw_override))
        return ruby_send(mrb, s, draw_symbols.draw_override, 1, &ffi_draw);
    if (ruby_kind_of_plain(mrb, s, engine_runtime.open_entity_class)) {
        s = ruby_send(mrb, s, names.as_hash, 0, nullptr);
        // Until the method returns, only this local holds the as_hash result, so it is kept from
        // the collector.
        mrb_gc_protect(mrb, s);
    }
    mrb_value w = attr(mrb, s, DRAW_W);
    mrb_value h = attr(mrb, s, DRAW_H);
    // The sprite is a triangle only when both are nil or false. For example, w nil with h 0 goes
    // on to the next tests, because 0 is truthy.
    if (!mrb_test(w) && !mrb_test(h)) return draw_triangle(mrb, ffi_draw, s);
    // A Hash is passed whole, and the w and h just read are dropped. Any other object goes on with
    // them, so they are not asked for twice.
    if (mrb_hash_p(s)) return ruby_send(mrb, ffi_draw, names.draw_sprite_hash, 1, &s);
    return draw_sprite_4(mrb, ffi_draw, s, w, h);
}

// draw_sprite's body, run protected; what it raised is raised again as the
// conversion failure.
mrb_value draw_sprite_of(mrb_state *mrb, mrb_value self, mrb_value primitive)
{
    if (mrb_nil_p(primitive)) return mrb_nil_value();
    sprite_job job = {self, primitive};
    mrb_bool failed = FALSE;
    // When failed is set, result holds the caught exception rather than a return value.
    mrb_value result = mrb_protect_error(mrb, draw_sprite_body, &job, &failed);
    if (!failed) return result;
    mrb_value args[3] = {primitive, result, mrb_symbol_value(names.sprite)};
    // The value of raise_conversion_for_rendering_failed, if it returns, becomes draw_sprite's
    // result.
    return ruby_send(mrb, self, names.raise_conversion, 3, args);
}

} // namespace

mrb_value draw_dispatch_sprite(mrb_state *mrb, mrb_value self)
{
    mrb_value primitive;
    mrb_get_args(mrb, "o", &primitive);
    return draw_sprite_of(mrb, self, primitive);
}

void draw_dispatch_sprite_call(mrb_state *mrb, mrb_value runtime, mrb_value value)
{
    // Comparing the C function tells this file's draw_sprite apart from a Ruby redefinition. Only
    // the latter takes the interpreter call.
    if (ruby_method_cfunc(ruby_method_of(mrb, runtime, draw_symbols.draw_sprite)) != draw_dispatch_sprite) {
        ruby_call_id(mrb, runtime, draw_symbols.draw_sprite, 1, &value);
        return;
    }
    if (mrb_nil_p(value)) return;
    sprite_job job = {runtime, value};
    if (!ruby_protect(mrb, draw_sprite_body, &job, nullptr)) return;
    // The caught exception is taken out of mrb->exc and passed as an argument. What stays pending
    // afterwards is whatever raise_conversion_for_rendering_failed leaves.
    mrb_value args[3] = {value, mrb_obj_value(mrb->exc), mrb_symbol_value(names.sprite)};
    mrb->exc = nullptr;
    ruby_call_id(mrb, runtime, names.raise_conversion, 3, args);
}

void draw_dispatch_register(engine_runtime_record *rt)
{
    mrb_state *mrb = rt->mrb;
    struct RClass *runtime = rt->zub_module ? ruby_class_get_under(mrb, rt->zub_module, "Runtime") : nullptr;
    struct RClass *draw = runtime ? ruby_class_get_under(mrb, runtime, "Draw") : nullptr;
    // Without the module, nothing is interned or defined.
    if (!draw || draw->tt != MRB_TT_MODULE) return;

    names.ffi_draw_ivar = mrb_intern_lit(mrb, "@ffi_draw");
    names.respond_to = mrb_intern_lit(mrb, "respond_to?");
    names.respond_to_missing = mrb_intern_lit(mrb, "respond_to_missing?");
    names.to_s = mrb_intern_lit(mrb, "to_s");
    names.as_hash = mrb_intern_lit(mrb, "as_hash");
    names.draw_triangle = mrb_intern_lit(mrb, "draw_triangle");
    names.draw_sprite_hash = mrb_intern_lit(mrb, "draw_sprite_hash");
    names.draw_sprite_4 = mrb_intern_lit(mrb, "draw_sprite_4");
    names.raise_conversion = mrb_intern_lit(mrb, "raise_conversion_for_rendering_failed");
    names.sprite = mrb_intern_lit(mrb, "sprite");
    // Only the interpreter's own C functions are known: a Ruby redefinition
    // of either is always called.
    struct RClass *object = mrb->object_class, *string = mrb->string_class;
    names.kernel_respond_to = mrb_method_search_vm(mrb, &object, names.respond_to);
    // A value-initialized method makes responds_to always make the real call.
    if (!MRB_METHOD_CFUNC_P(names.kernel_respond_to)) names.kernel_respond_to = mrb_method_t();
    names.string_to_s = mrb_method_search_vm(mrb, &string, names.to_s);
    if (!MRB_METHOD_CFUNC_P(names.string_to_s)) names.string_to_s = mrb_method_t();

    // Defined last, so the names and caches are set before draw_sprite can be reached.
    ffi_define_method(mrb, draw, "draw_sprite", draw_dispatch_sprite, true);
}
