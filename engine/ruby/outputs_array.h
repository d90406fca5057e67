#pragma once
// Native methods of ZUB::OutputsArray, the collections of args.outputs:
// add_dwim flattens what the game adds into ready primitives, resolved?
// tells whether a value is one, array_primitive? whether an Array is one
// primitive in array form, and mark_and_id! marks such an Array. The last
// two run for every Array primitive pushed: in Ruby they cost more than the
// push itself.

#include <mruby.h>

#include "core/engine.h"

// Defines resolved?, add_dwim, array_primitive?, mark_and_id! and
// __zub_value_reader__ on ZUB::OutputsArray (when the framework has the
// class) and interns the names they use.
void outputs_array_register(engine_runtime_record *rt);

// A Hash, a ZUB::OpenEntity or a Struct; anything that answers
// draw_override; or anything whose primitive_marker is neither nil nor
// :pending. May call primitive_marker (and raise what it raises).
bool outputs_array_resolved(mrb_state *mrb, mrb_value obj);

// ZUB::OutputsArray#resolved?(obj) and #add_dwim(obj).
mrb_value outputs_array_resolved_p(mrb_state *mrb, mrb_value self);
mrb_value outputs_array_add_dwim(mrb_state *mrb, mrb_value self);

// ZUB::OutputsArray#array_primitive?(os), os an Array: its last element or
// any element is a ValueType; or its element 1 is an Array of 3 Numerics
// (a colour); or its element 0 is an Array of 2 Numerics (a point).
mrb_value outputs_array_array_primitive_p(mrb_state *mrb, mrb_value self);

// ZUB::OutputsArray#mark_and_id!(o): counts an Array in
// $perf_counter_primitive_is_array; registers o under a truthy o.id in
// outputs_with_ids; nil when resolved?(o), else o.send(mark_method).
mrb_value outputs_array_mark_and_id(mrb_state *mrb, mrb_value self);

// ZUB::OutputsArray#__zub_value_reader__(name, value): defines the singleton
// method name answering value, as a C function (mark_method is asked for
// every Array primitive pushed; a block would be an interpreter call).
mrb_value outputs_array_value_reader(mrb_state *mrb, mrb_value self);
