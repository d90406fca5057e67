// Long texts from Ruby lent to the engine log instead of copied: the log
// entry, the console's hand-over and a file append read the String's own
// bytes. A copy of a text of megabytes costs the tick tens of milliseconds
// in fresh pages alone; lending costs a frozen String that shares them.
#pragma once

#include <mruby.h>

#include <cstddef>

#include "core/log.h"

// A log_text of the String's bytes: a frozen copy of the String that shares
// them (no bytes copied), rooted until the log lets go of the last
// reference, which can happen on any thread. *origin is that String's
// object, for the entry's hand-over. A String whose bytes cannot be lent
// (they are not its own to keep, or lack a terminating zero) is copied, and
// *origin is then null. Null when memory runs out. Simulation thread only.
log_text *log_origin_lend(mrb_state *mrb, mrb_value string, void **origin);

// Lets the collector have the Strings the log no longer reads. Called on
// the simulation thread, once a tick.
void log_origin_collect(mrb_state *mrb);
