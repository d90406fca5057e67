#pragma once
// Array primitives: marking an Array as a kind of primitive (the modules of
// that kind included into its singleton class) and the readers that give
// the attributes at fixed positions of it.

#include <mruby.h>

#include "core/engine.h"

// Defines Object#primitive_marker and Object#id (both nil); and, when the
// framework has them, the marking methods (mark_as_common!,
// mark_as_primitive!, mark_as_point! .. mark_as_triangle!) on
// ZUB::Primitive::ConversionCapabilities, the fixed-position readers on the
// kind modules (Point, Line, Solid, Border, Label, Sprite) and each kind's
// primitive_marker (:pending for Common).
void array_primitive_register(engine_runtime_record *rt);

// When m, the method obj runs for a call without arguments, is one of this
// file's own (a fixed-position reader, a primitive_marker, Object#id or a
// marking method), carries it out without the call: true and *result set.
// False, with nothing done, for any other method.
bool array_primitive_answer(mrb_state *mrb, mrb_value obj, mrb_method_t m, mrb_value *result);

// What obj.method (no arguments) answers. A reader defined here is read in
// place on an Array; any other method is called, and what it raises is
// raised.
mrb_value array_primitive_read(mrb_state *mrb, mrb_value obj, mrb_sym method);
