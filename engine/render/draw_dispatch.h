#pragma once
// The framework's ZUB::Runtime::Draw#draw_sprite, defined natively: every
// Array sprite of every frame comes through it, and in Ruby its attribute
// calls and its 23-argument draw_sprite_4 call cost more than the rest of
// the sprite's road together.

#include <mruby.h>

#include "core/engine.h"

// Defines draw_sprite on ZUB::Runtime::Draw (when the framework has the
// module); after FFI::Draw's own methods.
void draw_dispatch_register(engine_runtime_record *rt);

// ZUB::Runtime::Draw#draw_sprite(primitive): nil for nil; an object that
// answers draw_override draws itself with @ffi_draw; a ZUB::OpenEntity is
// read through its as_hash. Without w and h (both nil or false) the sprite
// is a textured triangle (draw_triangle: r, g, b, a 255, path "pixel" and
// blendmode_enum 1 when missing), a Hash goes to draw_sprite_hash, anything
// else to draw_sprite_4 with its attributes as its methods answer them
// (path "pixel" when missing, then its to_s; the flips true or false;
// blendmode_enum 1 when missing). What fails is raised again by
// raise_conversion_for_rendering_failed with the kind :sprite. The calls
// go to @ffi_draw; when that is the engine's FFI::Draw, draw_sprite_4 is
// carried out without the call.
mrb_value draw_dispatch_sprite(mrb_state *mrb, mrb_value self);

// runtime.draw_sprite(value) from engine code, what it raised left pending:
// the draw_sprite above is carried out without the interpreter's call when
// it is the one the runtime answers with (every Array sprite of a frame
// comes here); any other is called.
void draw_dispatch_sprite_call(mrb_state *mrb, mrb_value runtime, mrb_value value);
