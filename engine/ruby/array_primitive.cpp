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

// The kinds of Array primitive and the modules each marking includes, in
// order; a module the Array already has is skipped, and one included later
// takes precedence (the kind's own module comes before those it shares).
enum mark_kind { KIND_COMMON, KIND_POINT, KIND_RECT, KIND_SOLID, KIND_BORDER, KIND_LINE, KIND_LABEL,
                 KIND_SPRITE, KIND_TRIANGLE, KIND_COUNT };

enum { MAX_KIND_STEPS = 5 };

struct RClass *primitive_modules::*const kind_steps[KIND_COUNT][MAX_KIND_STEPS] = {
    {&primitive_modules::common},
    {&primitive_modules::common, &primitive_modules::point},
    {&primitive_modules::common, &primitive_modules::point, &primitive_modules::rect},
    {&primitive_modules::common, &primitive_modules::solid, &primitive_modules::color, &primitive_modules::point,
     &primitive_modules::rect},
    {&primitive_modules::common, &primitive_modules::border, &primitive_modules::color, &primitive_modules::point,
     &primitive_modules::rect},
    {&primitive_modules::common, &primitive_modules::point, &primitive_modules::line, &primitive_modules::color},
    {&primitive_modules::common, &primitive_modules::label, &primitive_modules::point},
    {&primitive_modules::common, &primitive_modules::sprite, &primitive_modules::point, &primitive_modules::rect},
    {&primitive_modules::common, &primitive_modules::triangle},
};

// Including a module into the singleton class of an Array puts the module's
// include classes between that singleton class and the Array's former class.
// An Array without a singleton class of its own can point straight at the
// top of such a chain instead: its ancestors, is_a? and method lookups are
// what the singleton class would give, and Ruby that later asks for the
// singleton class (singleton_class, def a.m, extend) gets a fresh one on top
// of the chain. Each chain is made once, on a private template Array, and
// shared from then on: marking allocates nothing per Array, and every Array
// marked the same way has the same class, so the interpreter's method cache
// serves all of them.
struct class_pair_hash {
    size_t operator()(const std::pair<struct RClass *, uintptr_t> &k) const
    {
        return std::hash<uintptr_t>()((uintptr_t)k.first * 31u + k.second);
    }
};

using class_steps = std::unordered_map<std::pair<struct RClass *, uintptr_t>, struct RClass *, class_pair_hash>;

// The last marking's step from one class to the kind's chain.
struct marking_step {
    struct RClass *from, *to;
    mark_kind kind;
};

struct array_primitive_state {
    mrb_state *mrb = nullptr;
    class_steps includes;  // (class, module) -> class after including it
    class_steps markings;  // (class, kind) -> class after the kind's marking
    marking_step last_marking;
    mrb_value templates;   // keeps each chain's template Array (and class) alive
    primitive_modules mods;
    mrb_sym warn_global, warn_method, flatten, aref;
};

array_primitive_state state;

struct RClass *chain_after_include(mrb_state *mrb, struct RClass *from, struct RClass *mod)
{
    auto key = std::make_pair(from, (uintptr_t)mod);
    auto it = state.includes.find(key);
    if (it != state.includes.end()) return it->second;

    int ai = mrb_gc_arena_save(mrb);
    mrb_value templ = mrb_ary_new(mrb);
    mrb_basic_ptr(templ)->c = from;
    struct RClass *sc = mrb_class_ptr(mrb_singleton_class(mrb, templ));
    mrb_include_module(mrb, sc, mod);
    struct RClass *to = sc->super;
    mrb_ary_push(mrb, state.templates, templ);
    mrb_gc_arena_restore(mrb, ai);
    state.includes[key] = to;
    return to;
}

// Whether an object of class c is a kind of mod (mrb_obj_is_kind_of's test).
bool class_has(struct RClass *c, struct RClass *mod)
{
    for (; c; c = c->super)
        if (c == mod || c->mt == mod->mt) return true;
    return false;
}

// The kind's chain from class from. A chain is made from what from has when
// it is first needed; a kind's module that Array itself includes later is
// then in the chain twice, which changes no method's answer.
struct RClass *chain_after_marking(mrb_state *mrb, struct RClass *from, mark_kind kind)
{
    // Most markings repeat the one before (the same kind on plain Arrays).
    marking_step &last = state.last_marking;
    if (last.from == from && last.kind == kind && last.to) return last.to;
    auto key = std::make_pair(from, (uintptr_t)kind);
    auto it = state.markings.find(key);
    struct RClass *c = from;
    if (it != state.markings.end()) {
        c = it->second;
    } else {
        for (struct RClass *primitive_modules::*step : kind_steps[kind]) {
            struct RClass *mod = step ? state.mods.*step : nullptr;
            if (mod && !class_has(c, mod)) c = chain_after_include(mrb, c, mod);
        }
        // A class that already had every module is kept alive here: the
        // table holds its address.
        mrb_ary_push(mrb, state.templates, mrb_obj_value(from));
        state.markings[key] = c;
    }
    last = {from, c, kind};
    return c;
}

// An Array with a singleton class of its own keeps it, and a frozen one
// fails as its singleton class would: neither shares a chain.
bool shares_chain(mrb_state *mrb, mrb_value self)
{
    struct RBasic *obj = mrb_basic_ptr(self);
    return mrb_array_p(self) && obj->c->tt != MRB_TT_SCLASS && !mrb_frozen_p(obj) && state.mrb == mrb;
}

void point_at(mrb_state *mrb, mrb_value self, struct RClass *to)
{
    struct RBasic *obj = mrb_basic_ptr(self);
    if (obj->c == to) return;
    obj->c = to;
    mrb_field_write_barrier(mrb, obj, (struct RBasic *)to);
}

// singleton_class.include(mod) unless self is already a kind of mod.
void mark_with(mrb_state *mrb, mrb_value self, struct RClass *mod)
{
    if (!mod || mrb_obj_is_kind_of(mrb, self, mod)) return;
    if (shares_chain(mrb, self))
        point_at(mrb, self, chain_after_include(mrb, mrb_basic_ptr(self)->c, mod));
    else
        mrb_include_module(mrb, mrb_class_ptr(mrb_singleton_class(mrb, self)), mod);
}

bool holds_array(mrb_value self)
{
    if (!mrb_array_p(self)) return false;
    for (mrb_int i = 0; i < RARRAY_LEN(self); i++)
        if (mrb_array_p(RARRAY_PTR(self)[i])) return true;
    return false;
}

// The first marking of an Array: in a development build the use is
// reported (by the framework, which knows the call stack), then nested
// Arrays become elements (flatten! copies the Array even when nothing is
// nested, so it runs only when something is).
void first_marking(mrb_state *mrb, mrb_value self)
{
    if (mrb_test(mrb_gv_get(mrb, state.warn_global))) ruby_send(mrb, self, state.warn_method, 0, nullptr);
    if (holds_array(self)) ruby_send(mrb, self, state.flatten, 0, nullptr);
}

// Marking: the first marking's steps, then the kind's modules.
void mark(mrb_state *mrb, mrb_value self, mark_kind kind)
{
    if (!state.mods.common) return;
    if (shares_chain(mrb, self)) {
        struct RClass *from = mrb_basic_ptr(self)->c;
        if (!class_has(from, state.mods.common)) first_marking(mrb, self);
        // The report may have given the Array a singleton class of its own.
        if (mrb_basic_ptr(self)->c == from) {
            point_at(mrb, self, chain_after_marking(mrb, from, kind));
            return;
        }
    } else if (!mrb_obj_is_kind_of(mrb, self, state.mods.common)) {
        first_marking(mrb, self);
    }
    for (struct RClass *primitive_modules::*step : kind_steps[kind])
        if (step) mark_with(mrb, self, state.mods.*step);
}

template <mark_kind K>
mrb_value mark_as(mrb_state *mrb, mrb_value self)
{
    mrb_get_args(mrb, "");
    mark(mrb, self, K);
    return self;
}

const mrb_func_t markings[KIND_COUNT] = {
    mark_as<KIND_COMMON>, mark_as<KIND_POINT>, mark_as<KIND_RECT>,   mark_as<KIND_SOLID>,    mark_as<KIND_BORDER>,
    mark_as<KIND_LINE>,   mark_as<KIND_LABEL>, mark_as<KIND_SPRITE>, mark_as<KIND_TRIANGLE>,
};

mrb_value mark_as_primitive(mrb_state *mrb, mrb_value self)
{
    mrb_value mod;
    mrb_get_args(mrb, "o", &mod);
    if (mrb_type(mod) != MRB_TT_MODULE) mrb_raise(mrb, E_TYPE_ERROR, "wrong argument type (expected Module)");
    mark_with(mrb, self, mrb_class_ptr(mod));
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

// The C functions of this file that answer a call without arguments, so
// array_primitive_answer can carry out what the call would: open-addressed
// slots keyed by the function's address, filled at registration.
enum own_role { OWN_NONE, OWN_ELEMENT, OWN_SIZE, OWN_MARKER, OWN_MARKING };

struct own_method {
    mrb_func_t fn;  // null: empty slot
    own_role role;
    int index;      // element position, marker answer or marking kind
};

enum { OWN_SLOTS = 256 };

own_method own_methods[OWN_SLOTS];

size_t own_slot(mrb_func_t fn)
{
    return (size_t)(((uint64_t)(uintptr_t)fn * 0x9E3779B97F4A7C15ull) >> 56);
}

void own_add(mrb_func_t fn, own_role role, int index)
{
    size_t i = own_slot(fn);
    while (own_methods[i].fn && own_methods[i].fn != fn) i = (i + 1) & (OWN_SLOTS - 1);
    own_methods[i] = {fn, role, index};
}

const own_method *own_method_of(mrb_func_t fn)
{
    for (size_t i = own_slot(fn);; i = (i + 1) & (OWN_SLOTS - 1)) {
        if (own_methods[i].fn == fn) return &own_methods[i];
        if (!own_methods[i].fn) return nullptr;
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

const mrb_func_t marker_readers[MARKER_ANSWERS] = {
    marker_reader<MARKER_NONE>,   marker_reader<MARKER_PENDING>, marker_reader<MARKER_SOLID>,
    marker_reader<MARKER_BORDER>, marker_reader<MARKER_LINE>,    marker_reader<MARKER_LABEL>,
    marker_reader<MARKER_SPRITE>, marker_reader<MARKER_TRIANGLE>,
};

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

bool array_primitive_answer(mrb_state *mrb, mrb_value obj, mrb_method_t m, mrb_value *result)
{
    mrb_func_t fn = ruby_method_cfunc(m);
    const own_method *own = fn ? own_method_of(fn) : nullptr;
    if (!own) return false;
    switch (own->role) {
    case OWN_ELEMENT:
    case OWN_SIZE: {
        if (!mrb_array_p(obj)) return false;  // another receiver's own [] is called
        mrb_value v = mrb_ary_entry(obj, own->index);
        *result = own->role == OWN_SIZE ? size_or_zero(v) : v;
        return true;
    }
    case OWN_MARKER:
        *result = own->index == MARKER_NONE ? mrb_nil_value() : mrb_symbol_value(marker_symbols[own->index]);
        return true;
    case OWN_MARKING:
        mark(mrb, obj, (mark_kind)own->index);
        *result = obj;
        return true;
    default:
        return false;
    }
}

mrb_value array_primitive_read(mrb_state *mrb, mrb_value obj, mrb_sym method)
{
    mrb_method_t m = ruby_method_of(mrb, obj, method);
    mrb_value v;
    if (array_primitive_answer(mrb, obj, m, &v)) return v;
    if (MRB_METHOD_UNDEF_P(m)) return ruby_send(mrb, obj, method, 0, nullptr);
    return mrb_funcall_argv(mrb, obj, method, 0, nullptr);
}

void array_primitive_register(engine_runtime_record *rt)
{
    mrb_state *mrb = rt->mrb;
    for (int i = 0; i < ELEMENT_READERS; i++)
        own_add(element_readers[(size_t)i], OWN_ELEMENT, i);
    own_add(size_reader<2>, OWN_SIZE, 2);
    own_add(size_reader<3>, OWN_SIZE, 3);
    for (int k = 0; k < MARKER_ANSWERS; k++)
        own_add(marker_readers[k], OWN_MARKER, k);
    for (int k = 0; k < KIND_COUNT; k++)
        own_add(markings[k], OWN_MARKING, k);

    ffi_define_method(mrb, mrb->object_class, "primitive_marker", marker_readers[MARKER_NONE], false);
    ffi_define_method(mrb, mrb->object_class, "id", marker_readers[MARKER_NONE], false);

    struct RClass *primitive = rt->zub_module ? module_under(mrb, rt->zub_module, "Primitive") : nullptr;
    struct RClass *caps = module_under(mrb, primitive, "ConversionCapabilities");
    if (!caps) return;

    // Chains belong to one interpreter: those of an earlier one are gone.
    state.includes.clear();
    state.markings.clear();
    state.last_marking = {};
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
        {"mark_as_common!", markings[KIND_COMMON], false},  {"mark_as_primitive!", mark_as_primitive, true},
        {"mark_as_point!", markings[KIND_POINT], false},    {"mark_as_rect!", markings[KIND_RECT], false},
        {"mark_as_solid!", markings[KIND_SOLID], false},    {"mark_as_border!", markings[KIND_BORDER], false},
        {"mark_as_line!", markings[KIND_LINE], false},      {"mark_as_label!", markings[KIND_LABEL], false},
        {"mark_as_sprite!", markings[KIND_SPRITE], false},  {"mark_as_triangle!", markings[KIND_TRIANGLE], false},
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
        {m.common, marker_readers[MARKER_PENDING]}, {m.solid, marker_readers[MARKER_SOLID]},
        {m.border, marker_readers[MARKER_BORDER]},  {m.line, marker_readers[MARKER_LINE]},
        {m.label, marker_readers[MARKER_LABEL]},    {m.sprite, marker_readers[MARKER_SPRITE]},
        {m.triangle, marker_readers[MARKER_TRIANGLE]},
    };
    for (const auto &d : markers)
        if (d.module) ffi_define_method(mrb, d.module, "primitive_marker", d.fn, false);
}
