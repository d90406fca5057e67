#pragma once
// The tick's audio pass: starts, refreshes and stops the playing sources
// from the game's args.audio Hash and writes :cptr, :length and :playtime
// back into its entries. Simulation thread only.

#include <mruby.h>

#include "audio/audio_source.h"

// One walk over runtime.audio. A value that is not a Hash (a tick that
// raised before the framework reset it) leaves every source as it is.
void audio_sync(mrb_state *mrb, mrb_value runtime);

// The dynamic sources' callback: data points at the callable (a Ruby value);
// the next block from its call, or null when it answers something other
// than a non-empty Array, raises (reported) or does not answer call.
float *audio_input_callback(void *data, int *count);

// Copies an entry's :x, :y, :z, :gain, :pitch, :playtime, :looping, :paused
// and, for a dynamic source, the callable (the third element of :input)
// into a parameter block or a live source.
void audio_source_from_hash(mrb_state *mrb, mrb_value entry, audio_source *source);

// A sample or number from Ruby: an Integer or Float its value, else 0.
float audio_number(mrb_value v);
