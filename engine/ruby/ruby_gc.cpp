#include "ruby/ruby_gc.h"

#include <SDL.h>
#include <mruby/gc.h>

#include "platform/heap_trim.h"
#include "ruby/ruby_call.h"

// Objects made since the last cycle before the tick starts another, so an
// idle game does not mark the whole framework every tick.
static const size_t RUBY_GC_START_BUDGET = 4096;

// Resident memory when the last cycle finished.
static uint64_t resident_after_cycle = 0;
// The heap's slack after the last trim here.
static uint64_t slack_after_trim = 0;

// A cycle has just finished: what it freed went back to the heap, where it
// stays resident; when that is a burst (the Strings of large requests, a
// level let go), its pages go back.
static void cycle_finished(void)
{
    heap_trim_slack(&slack_after_trim);
    resident_after_cycle = heap_resident_bytes();
}

void ruby_gc_init(mrb_state *mrb)
{
    // In the generational mode a major cycle is paced by allocation alone,
    // and every write into an old object grays it again: a game that fills
    // its outputs with new Hashes grays faster than marking goes, and the
    // cycle never ends. The plain incremental collector, stepped by the tick
    // below, always finishes. The interpreter's own switch also turns every
    // old object white again, as the plain mode expects.
    struct RClass *gc_module = mrb ? ruby_class_get(mrb, "GC") : nullptr;
    if (!gc_module)
        return;
    mrb_value off = mrb_false_value();
    ruby_call(mrb, mrb_obj_value(gc_module), "generational_mode=", 1, &off);
    report_ruby_exception(mrb);
}

void ruby_gc_tick(mrb_state *mrb)
{
    // Whoever asked for the heap's pages back (this collector, the web
    // server, the buffer pool), the trim starts here once it is due.
    heap_trim_poll();
    mrb_gc *gc = &mrb->gc;
    if (gc->disabled || gc->iterating)
        return;
    // What the last finished cycle left: live_after_mark counts down to it
    // while a sweep runs, and keeps it until the next sweep starts.
    size_t left = gc->live_after_mark;
    if (gc->state != MRB_GC_STATE_SWEEP && gc->live >= RUBY_GC_FULL_MIN && gc->live / RUBY_GC_FULL_FACTOR > left) {
        mrb_full_gc(mrb);
        cycle_finished();
        return;
    }
    if (gc->state == MRB_GC_STATE_ROOT && gc->live < left + RUBY_GC_START_BUDGET &&
        heap_resident_bytes() < resident_after_cycle + RUBY_GC_GROWTH_BYTES)
        return;
    uint64_t started = SDL_GetPerformanceCounter();
    uint64_t slice = (uint64_t)RUBY_GC_SLICE_NS * SDL_GetPerformanceFrequency() / 1000000000u;
    // One step marks or sweeps a bounded amount; the slice is checked
    // between steps.
    do {
        mrb_incremental_gc(mrb);
    } while (gc->state != MRB_GC_STATE_ROOT && SDL_GetPerformanceCounter() - started < slice);
    if (gc->state == MRB_GC_STATE_ROOT)
        cycle_finished();
}
