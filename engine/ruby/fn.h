#pragma once
// The top-level class Fn: native walks over an Array that call back into Ruby
// once per element, either a named method on a receiver or the block.

#include <mruby.h>

#include "core/engine.h"

// Defines Fn (superclass Object) with its five class methods and stores it in
// rt->fn_ruby_class. Safe to call again: the class is reopened.
void fn_register(engine_runtime_record *rt);

// Fn.each_send(array, receiver, method): receiver.method(e) for each element.
mrb_value fn_each_send(mrb_state *mrb, mrb_value self);
// Fn.each_with_index_send(array, receiver, method): receiver.method(e, i).
mrb_value fn_each_with_index_send(mrb_state *mrb, mrb_value self);
// Fn.each(array, &block): block.call(e).
mrb_value fn_each(mrb_state *mrb, mrb_value self);
// Fn.each_with_index(array, &block): block.call(e, i).
mrb_value fn_each_with_index(mrb_state *mrb, mrb_value self);
// Fn.map(array, &block): a new Array of block.call(e).
mrb_value fn_map(mrb_state *mrb, mrb_value self);
