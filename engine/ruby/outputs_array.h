#pragma once
// Native methods of ZUB::OutputsArray, the collections of args.outputs:
// add_dwim flattens what the game adds into ready primitives, resolved?
// tells whether a value is one.

#include <mruby.h>

#include "core/engine.h"

// Defines resolved? and add_dwim on ZUB::OutputsArray (when the framework
// has the class) and interns the names they use.
void outputs_array_register(engine_runtime_record *rt);

// A Hash, a ZUB::OpenEntity or a Struct; anything that answers
// draw_override; or anything whose primitive_marker is neither nil nor
// :pending. May call primitive_marker (and raise what it raises).
bool outputs_array_resolved(mrb_state *mrb, mrb_value obj);

// ZUB::OutputsArray#resolved?(obj) and #add_dwim(obj).
mrb_value outputs_array_resolved_p(mrb_state *mrb, mrb_value self);
mrb_value outputs_array_add_dwim(mrb_state *mrb, mrb_value self);
