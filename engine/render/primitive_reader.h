#pragma once
// The simulation thread's reader of sprite and line primitives: decides how
// a primitive's attributes are read (Hash keys, instance variables, method
// calls, or not at all when the framework draws it) and has the encoders
// append one record to render_current_commands.
//
// Both run every Ruby call protected. An exception raised by an attribute
// method does not stop the reading (the attribute then holds the exception,
// which no field accepts); the last such exception is left pending on the
// interpreter for the caller to report. Exceptions of the framework's
// draw_sprite and draw_line are reported here.

#include <mruby.h>

void render_encode_sprite_primitive(mrb_value value);
void render_encode_line_primitive(mrb_value value);
