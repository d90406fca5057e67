#pragma once
// Pacing of the interpreter's garbage collector: the engine gives it a slice
// of each tick so every cycle finishes, whatever the game allocates.

#include <mruby.h>
#include <stdint.h>

// Longest slice of incremental work one tick gives a cycle in progress.
constexpr int64_t RUBY_GC_SLICE_NS = 1000000;
// The safety net: a full collection once live objects exceed this many
// times what the last finished cycle left, and at least RUBY_GC_FULL_MIN.
constexpr size_t RUBY_GC_FULL_FACTOR = 2;
constexpr size_t RUBY_GC_FULL_MIN = 100000;
// Resident growth since the last finished cycle that starts a cycle however
// few objects were made (a few Strings of megabytes are few objects). A
// finished cycle gives the heap's free pages back (heap_trim_slack).
constexpr uint64_t RUBY_GC_GROWTH_BYTES = 8u << 20;

// Incremental collection with the generational mode off. Call once the
// framework has loaded, before the first tick.
void ruby_gc_init(mrb_state *mrb);

// The tick's share of collection: a cycle in progress gets incremental steps
// until it ends or the slice is spent; otherwise a cycle starts once enough
// objects were made since the last, or resident memory grew by
// RUBY_GC_GROWTH_BYTES; the safety net runs a full collection.
void ruby_gc_tick(mrb_state *mrb);
