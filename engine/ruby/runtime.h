#pragma once
// The runtime object: ARGV, the call that builds ZUBRuntime, the cvar mirror
// into $cvars, and the per-tick call.

#include <mruby.h>
#include <stdint.h>

#include "core/cvar.h"
#include "core/engine.h"

enum { RUNTIME_ARGV_BYTES = 255 };

// Fills the 255-byte ARGV image; returns how many arguments were left out.
int runtime_build_argv(int argc, char **argv, char out[RUNTIME_ARGV_BYTES]);

mrb_value runtime_prepare(engine_runtime_record *rt, int argc, char **argv);
// Ends the process with exit code -1 when the constructor raises.
void runtime_create(engine_runtime_record *rt, int argc, char **argv, int logical_width, int logical_height,
                    int landscape);
void runtime_mirror_cvar(void *rt, const char *name, const char *description, cvar_type type);
// The framework's step for one step of the simulation's schedule: the
// current millisecond time and the step's number (1, 2, 3 ... for every step
// the schedule makes, catch-up steps included), by which the framework's
// rate gate tells a new step from one it has already run.
mrb_value runtime_tick(engine_runtime_record *rt, uint64_t step);

// The interned __sdl_tick__.
extern mrb_sym runtime_tick_symbol;
