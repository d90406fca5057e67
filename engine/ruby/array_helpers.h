#pragma once
// Native methods the engine adds to Array: a_each, a_map and value.

#include <mruby.h>

#include "core/engine.h"

// Defines a_map, a_each and value on Array.
void array_helpers_register(engine_runtime_record *rt);

// Array#a_each(&block): block.call(e) for each element; nil.
mrb_value array_a_each(mrb_state *mrb, mrb_value self);
// Array#a_map(&block): a new Array of block.call(e).
mrb_value array_a_map(mrb_state *mrb, mrb_value self);
// Array#value(index): the element, counting a negative index from the end;
// nil outside the Array.
mrb_value array_value(mrb_state *mrb, mrb_value self);
