#include "ruby/array_primitive.h"

#include <stdint.h>

#include <array>
#include <unordered_map>
#include <utility>

#include <mruby/array.h>
#include <mruby/class.h>
#include <mruby/proc.h>
#include <mruby/variable.h>

#include "ruby/ffi.h"
#include "ruby/ruby_call.h"

namespace {

struct primitive_modules {
    struct RClass *common, *point, *rect, *solid, *border, *color, *line, *label, *sprite, *triangle;
};

// Including a module into the singleton class of an Array puts the module's
// include classes between that singleton class and the Array's former class.
// An Array without a singleton class of its own can point straight at the
// top of such a chain instead: its ancestors, is_a? and method lookups are
// what the singleton class would give, and Ruby that later asks for the
// singleton class (singleton_class, def a.m, extend) gets a fresh one on top
// of the chain. Each chain is made once per (class, module) step, on a
// private template Array, and shared from then on: marking allocates
// nothing per Array, and every Array marked the same way has the same class,
// so the interpreter's method cache serves all of them.
struct include_step_hash {
    size_t operator()(const std::pair<struct RClass *, struct RClass *> &k) const
    {
        return std::hash<uintptr_t>()((uintptr_t)k.first * 31u + (uintptr_t)k.second);
    }
};

struct array_primitive_state {
    mrb_state *mrb = nullptr;
    std::unordered_map<std::pair<struct RClass *, struct RClass *>, struct RClass *, include_step_hash> steps;
    mrb_value templates;  // keeps each chain's template Array alive
    primitive_modules mods;
    mrb_sym warn_global, warn_method, flatten, aref;
};

array_primitive_state state;

struct RClass *chain_after_include(mrb_state *mrb, struct RClass *from, struct RClass *mod)
{
    auto key = std::make_pair(from, mod);
    auto it = state.steps.find(key);
    if (it != state.steps.end()) return it->second;

    int ai = mrb_gc_arena_save(mrb);
    mrb_value templ = mrb_ary_new(mrb);
    mrb_basic_ptr(templ)->c = from;
    struct RClass *sc = mrb_class_ptr(mrb_singleton_class(mrb, templ));
    mrb_include_module(mrb, sc, mod);
    struct RClass *to = sc->super;
    mrb_ary_push(mrb, state.templates, templ);
    mrb_gc_arena_restore(mrb, ai);
    state.steps[key] = to;
    return to;
}

// singleton_class.include(mod), sharing the chain where the Array has no
// singleton class of its own.
void include_into_singleton(mrb_state *mrb, mrb_value self, struct RClass *mod)
{
    struct RBasic *obj = mrb_basic_ptr(self);
    // An Array with a singleton class of its own keeps it; a frozen one
    // fails as its singleton class would; neither shares a chain.
    if (!mrb_array_p(self) || obj->c->tt == MRB_TT_SCLASS || mrb_frozen_p(obj) || state.mrb != mrb) {
        mrb_include_module(mrb, mrb_class_ptr(mrb_singleton_class(mrb, self)), mod);
        return;
    }
    struct RClass *to = chain_after_include(mrb, obj->c, mod);
    obj->c = to;
    mrb_field_write_barrier(mrb, obj, (struct RBasic *)to);
}

void mark_with(mrb_state *mrb, mrb_value self, struct RClass *mod)
{
    if (mod && !mrb_obj_is_kind_of(mrb, self, mod)) include_into_singleton(mrb, self, mod);
}

bool holds_array(mrb_state *mrb, mrb_value self)
{
    if (!mrb_array_p(self)) return false;
    for (mrb_int i = 0; i < RARRAY_LEN(self); i++)
        if (mrb_obj_is_kind_of(mrb, RARRAY_PTR(self)[i], mrb->array_class)) return true;
    return false;
}

// The first step of every marking: in a development build the first use is
// reported (by the framework, which knows the call stack), then nested
// Arrays become elements (flatten! copies the Array even when nothing is
// nested, so it runs only when something is) and Common is included.
void mark_common(mrb_state *mrb, mrb_value self)
{
    if (!state.mods.common || mrb_obj_is_kind_of(mrb, self, state.mods.common)) return;
    if (mrb_test(mrb_gv_get(mrb, state.warn_global))) ruby_send(mrb, self, state.warn_method, 0, nullptr);
    if (holds_array(mrb, self)) ruby_send(mrb, self, state.flatten, 0, nullptr);
    include_into_singleton(mrb, self, state.mods.common);
}

void mark_point(mrb_state *mrb, mrb_value self)
{
    mark_common(mrb, self);
    mark_with(mrb, self, state.mods.point);
}

void mark_rect(mrb_state *mrb, mrb_value self)
{
    mark_point(mrb, self);
    mark_with(mrb, self, state.mods.rect);
}

mrb_value mark_as_common(mrb_state *mrb, mrb_value self)
{
    mrb_get_args(mrb, "");
    mark_common(mrb, self);
    return self;
}

mrb_value mark_as_primitive(mrb_state *mrb, mrb_value self)
{
    mrb_value mod;
    mrb_get_args(mrb, "o", &mod);
    if (mrb_type(mod) != MRB_TT_MODULE) mrb_raise(mrb, E_TYPE_ERROR, "wrong argument type (expected Module)");
    mark_with(mrb, self, mrb_class_ptr(mod));
    return self;
}

mrb_value mark_as_point(mrb_state *mrb, mrb_value self)
{
    mrb_get_args(mrb, "");
    mark_point(mrb, self);
    return self;
}

mrb_value mark_as_rect(mrb_state *mrb, mrb_value self)
{
    mrb_get_args(mrb, "");
    mark_rect(mrb, self);
    return self;
}

// A later module takes precedence: the kind's own module comes before the
// ones it shares with others.
mrb_value mark_as_solid(mrb_state *mrb, mrb_value self)
{
    mrb_get_args(mrb, "");
    mark_common(mrb, self);
    mark_with(mrb, self, state.mods.solid);
    mark_with(mrb, self, state.mods.color);
    mark_rect(mrb, self);
    return self;
}

mrb_value mark_as_border(mrb_state *mrb, mrb_value self)
{
    mrb_get_args(mrb, "");
    mark_common(mrb, self);
    mark_with(mrb, self, state.mods.border);
    mark_with(mrb, self, state.mods.color);
    mark_rect(mrb, self);
    return self;
}

mrb_value mark_as_line(mrb_state *mrb, mrb_value self)
{
    mrb_get_args(mrb, "");
    mark_point(mrb, self);
    mark_with(mrb, self, state.mods.line);
    mark_with(mrb, self, state.mods.color);
    return self;
}

mrb_value mark_as_label(mrb_state *mrb, mrb_value self)
{
    mrb_get_args(mrb, "");
    mark_common(mrb, self);
    mark_with(mrb, self, state.mods.label);
    mark_point(mrb, self);
    return self;
}

mrb_value mark_as_sprite(mrb_state *mrb, mrb_value self)
{
    mrb_get_args(mrb, "");
    mark_common(mrb, self);
    mark_with(mrb, self, state.mods.sprite);
    mark_rect(mrb, self);
    return self;
}

mrb_value mark_as_triangle(mrb_state *mrb, mrb_value self)
{
    mrb_get_args(mrb, "");
    mark_common(mrb, self);
    mark_with(mrb, self, state.mods.triangle);
    return self;
}

// Fixed-position readers: what self[index] gives (an Array's element, nil
// past its end; another receiver's own []). A size reads 0 for nil or
// false.
mrb_value element_of(mrb_state *mrb, mrb_value self, mrb_int index)
{
    if (mrb_array_p(self)) return mrb_ary_entry(self, index);
    mrb_value i = mrb_fixnum_value(index);
    return ruby_send(mrb, self, state.aref, 1, &i);
}

mrb_value size_or_zero(mrb_value v)
{
    return mrb_test(v) ? v : mrb_fixnum_value(0);
}

// Readers take no arguments; mrb_get_args would cost more than the read.
void no_arguments(mrb_state *mrb)
{
    mrb_int given = mrb_get_argc(mrb);
    if (given) mrb_raisef(mrb, E_ARGUMENT_ERROR, "wrong number of arguments (given %i, expected 0)", given);
}

template <mrb_int I>
mrb_value element_reader(mrb_state *mrb, mrb_value self)
{
    no_arguments(mrb);
    return element_of(mrb, self, I);
}

template <mrb_int I>
mrb_value size_reader(mrb_state *mrb, mrb_value self)
{
    no_arguments(mrb);
    return size_or_zero(element_of(mrb, self, I));
}

enum { ELEMENT_READERS = 23 };

template <mrb_int... I>
constexpr std::array<mrb_func_t, sizeof...(I)> element_reader_table(std::integer_sequence<mrb_int, I...>)
{
    return {{element_reader<I>...}};
}

constexpr std::array<mrb_func_t, ELEMENT_READERS> element_readers =
    element_reader_table(std::make_integer_sequence<mrb_int, ELEMENT_READERS>());

// Which reader a method's function is, so array_primitive_read can read in
// place what the call would answer: open-addressed slots keyed by the
// function's address.
struct reader_info {
    mrb_func_t fn;  // null: empty slot
    mrb_int index;
    bool size;
};

enum { READER_SLOTS = 64 };

struct reader_table {
    reader_info slots[READER_SLOTS];
};

size_t reader_slot(mrb_func_t fn)
{
    return (size_t)(((uint64_t)(uintptr_t)fn * 0x9E3779B97F4A7C15ull) >> 58);
}

void reader_table_add(reader_table &t, reader_info info)
{
    size_t i = reader_slot(info.fn);
    while (t.slots[i].fn) i = (i + 1) % READER_SLOTS;
    t.slots[i] = info;
}

const reader_table &readers_known()
{
    static const reader_table table = [] {
        reader_table t = {};
        for (mrb_int i = 0; i < ELEMENT_READERS; i++)
            reader_table_add(t, {element_readers[(size_t)i], i, false});
        reader_table_add(t, {size_reader<2>, 2, true});
        reader_table_add(t, {size_reader<3>, 3, true});
        return t;
    }();
    return table;
}

const reader_info *reader_of(mrb_func_t fn)
{
    const reader_table &t = readers_known();
    for (size_t i = reader_slot(fn);; i = (i + 1) % READER_SLOTS) {
        if (t.slots[i].fn == fn) return &t.slots[i];
        if (!t.slots[i].fn) return nullptr;
    }
}

// primitive_marker of the kinds, and of every other object (nil, as its id
// is): asked of every value added to an outputs collection, so answered
// without entering the interpreter.
enum marker_answer { MARKER_NONE, MARKER_PENDING, MARKER_SOLID, MARKER_BORDER, MARKER_LINE, MARKER_LABEL,
                     MARKER_SPRITE, MARKER_TRIANGLE, MARKER_ANSWERS };

mrb_sym marker_symbols[MARKER_ANSWERS];

template <int K>
mrb_value marker_reader(mrb_state *mrb, mrb_value)
{
    no_arguments(mrb);
    return K == MARKER_NONE ? mrb_nil_value() : mrb_symbol_value(marker_symbols[K]);
}

struct reader_def {
    struct RClass *primitive_modules::*module;
    const char *name;
    mrb_func_t fn;
};

struct RClass *module_under(mrb_state *mrb, struct RClass *outer, const char *name)
{
    struct RClass *c = outer ? ruby_class_get_under(mrb, outer, name) : nullptr;
    return c && c->tt == MRB_TT_MODULE ? c : nullptr;
}

} // namespace

mrb_value array_primitive_read(mrb_state *mrb, mrb_value obj, mrb_sym method)
{
    struct RClass *c = mrb_class(mrb, obj);
    mrb_method_t m = mrb_method_search_vm(mrb, &c, method);
    if (MRB_METHOD_UNDEF_P(m)) return ruby_send(mrb, obj, method, 0, nullptr);
    if (MRB_METHOD_FUNC_P(m) && mrb_array_p(obj)) {
        if (const reader_info *r = reader_of(MRB_METHOD_FUNC(m))) {
            mrb_value v = mrb_ary_entry(obj, r->index);
            return r->size ? size_or_zero(v) : v;
        }
    }
    return mrb_funcall_argv(mrb, obj, method, 0, nullptr);
}

void array_primitive_register(engine_runtime_record *rt)
{
    mrb_state *mrb = rt->mrb;
    ffi_define_method(mrb, mrb->object_class, "primitive_marker", marker_reader<MARKER_NONE>, false);
    ffi_define_method(mrb, mrb->object_class, "id", marker_reader<MARKER_NONE>, false);

    struct RClass *primitive = rt->zub_module ? module_under(mrb, rt->zub_module, "Primitive") : nullptr;
    struct RClass *caps = module_under(mrb, primitive, "ConversionCapabilities");
    if (!caps) return;

    // Chains belong to one interpreter: those of an earlier one are gone.
    state.steps.clear();
    state.templates = mrb_ary_new(mrb);
    mrb_gc_register(mrb, state.templates);
    state.mrb = mrb;
    state.warn_global = mrb_intern_lit(mrb, "$warn_array_primitives");
    state.warn_method = mrb_intern_lit(mrb, "__zub_warn_array_primitive__");
    state.flatten = mrb_intern_lit(mrb, "flatten!");
    state.aref = mrb_intern_lit(mrb, "[]");

    primitive_modules &m = state.mods;
    m.common = module_under(mrb, primitive, "Common");
    m.point = module_under(mrb, primitive, "Point");
    m.rect = module_under(mrb, primitive, "Rect");
    m.solid = module_under(mrb, primitive, "Solid");
    m.border = module_under(mrb, primitive, "Border");
    m.color = module_under(mrb, primitive, "Color");
    m.line = module_under(mrb, primitive, "Line");
    m.label = module_under(mrb, primitive, "Label");
    m.sprite = module_under(mrb, primitive, "Sprite");
    m.triangle = module_under(mrb, primitive, "Triangle");

    const struct {
        const char *name;
        mrb_func_t fn;
        bool takes_args;
    } marks[] = {
        {"mark_as_common!", mark_as_common, false},   {"mark_as_primitive!", mark_as_primitive, true},
        {"mark_as_point!", mark_as_point, false},     {"mark_as_rect!", mark_as_rect, false},
        {"mark_as_solid!", mark_as_solid, false},     {"mark_as_border!", mark_as_border, false},
        {"mark_as_line!", mark_as_line, false},       {"mark_as_label!", mark_as_label, false},
        {"mark_as_sprite!", mark_as_sprite, false},   {"mark_as_triangle!", mark_as_triangle, false},
    };
    for (const auto &d : marks)
        ffi_define_method(mrb, caps, d.name, d.fn, d.takes_args);

    using P = primitive_modules;
    const reader_def readers[] = {
        {&P::point, "x", element_readers[0]},
        {&P::point, "y", element_readers[1]},
        {&P::point, "w", size_reader<2>},
        {&P::point, "h", size_reader<3>},
        {&P::line, "x1", element_readers[0]},
        {&P::line, "y1", element_readers[1]},
        {&P::line, "x2", element_readers[2]},
        {&P::line, "y2", element_readers[3]},
        {&P::line, "blendmode_enum", element_readers[8]},
        {&P::solid, "blendmode_enum", element_readers[8]},
        {&P::border, "blendmode_enum", element_readers[8]},
        {&P::label, "text", element_readers[2]},
        {&P::label, "font", element_readers[9]},
        {&P::label, "vertical_alignment_enum", element_readers[10]},
        {&P::label, "blendmode_enum", element_readers[11]},
        {&P::sprite, "path", element_readers[4]},
        {&P::sprite, "angle", element_readers[5]},
        {&P::sprite, "a", element_readers[6]},
        {&P::sprite, "r", element_readers[7]},
        {&P::sprite, "g", element_readers[8]},
        {&P::sprite, "b", element_readers[9]},
        {&P::sprite, "tile_x", element_readers[10]},
        {&P::sprite, "tile_y", element_readers[11]},
        {&P::sprite, "tile_w", element_readers[12]},
        {&P::sprite, "tile_h", element_readers[13]},
        {&P::sprite, "flip_horizontally", element_readers[14]},
        {&P::sprite, "flip_vertically", element_readers[15]},
        {&P::sprite, "angle_anchor_x", element_readers[16]},
        {&P::sprite, "angle_anchor_y", element_readers[17]},
        {&P::sprite, "source_x", element_readers[18]},
        {&P::sprite, "source_y", element_readers[19]},
        {&P::sprite, "source_w", element_readers[20]},
        {&P::sprite, "source_h", element_readers[21]},
        {&P::sprite, "blendmode_enum", element_readers[22]},
    };
    for (const reader_def &d : readers)
        if (m.*d.module) ffi_define_method(mrb, m.*d.module, d.name, d.fn, false);

    const char *const marker_names[MARKER_ANSWERS] = {"", "pending", "solid", "border",
                                                      "line", "label", "sprite", "triangle"};
    for (int i = 1; i < MARKER_ANSWERS; i++)
        marker_symbols[i] = mrb_intern_cstr(mrb, marker_names[i]);
    const struct {
        struct RClass *module;
        mrb_func_t fn;
    } markers[] = {
        {m.common, marker_reader<MARKER_PENDING>}, {m.solid, marker_reader<MARKER_SOLID>},
        {m.border, marker_reader<MARKER_BORDER>},  {m.line, marker_reader<MARKER_LINE>},
        {m.label, marker_reader<MARKER_LABEL>},    {m.sprite, marker_reader<MARKER_SPRITE>},
        {m.triangle, marker_reader<MARKER_TRIANGLE>},
    };
    for (const auto &d : markers)
        if (d.module) ffi_define_method(mrb, d.module, "primitive_marker", d.fn, false);
}
