#pragma once
// The simulation thread: a fixed 60 Hz schedule that runs one tick per step.

#include <stddef.h>
#include <stdint.h>

// Pacing arithmetic, kept pure so it can be tested without a clock.
struct sim_schedule {
    uint64_t frequency;  // counts per second
    uint64_t step;       // counts per 1/60 s
    int64_t ms;          // counts per millisecond
};
sim_schedule sim_schedule_make(uint64_t frequency);
// Counter values are compared as signed differences: an overrun must never
// wrap into a huge wait.
int64_t sim_schedule_remaining(uint64_t target, uint64_t now);
// How long to sleep, in nanoseconds, before the step is due: all of the
// remaining time but 20 microseconds, which are spun so the tick starts on
// time when the sleep wakes on the dot. 0: spin (or go).
int64_t sim_schedule_sleep_ns(const sim_schedule &s, uint64_t target, uint64_t now);

// A step more than this many steps late (a tick that blocked for a second or
// more: a long command, a debugger) starts the schedule again from now, as
// after a stall: made up back to back, that second would play in fast
// forward. Anything shorter is made up step by step.
constexpr int64_t SIM_CATCH_UP_STEPS_MAX = 60;
bool sim_schedule_too_far_behind(const sim_schedule &s, uint64_t target, uint64_t now);

// Logs that the schedule started again behind_ms late (now_ms on the
// millisecond clock): the first time, then at most once every
// SIM_BEHIND_LOG_INTERVAL_MS with how often and how much it fell behind
// since the line before.
constexpr uint64_t SIM_BEHIND_LOG_INTERVAL_MS = 60 * 1000;
struct log_interval;
void sim_log_behind(log_interval *site, uint64_t now_ms, uint64_t behind_ms);

int sim_thread_main(void *unused);

// When the simulation waits for the main thread. It queues a command buffer
// a step, and each frame the main thread draws takes every buffer queued
// (the older ones run without drawing to the screen): a slow display shows
// fewer frames while the game keeps its speed, and no queued buffer waits
// longer than one of its frames. The simulation waits when a buffer has
// waited SIM_FRAME_WAIT_MAX_MS, a second of frames (the display is stalled:
// a hung compositor, a stopped X server; or it takes longer than that a
// frame, as a main thread that cannot keep up under a heavy load does), or
// when the queued buffers hold SIM_FRAMES_QUEUED_BYTES_MAX, whichever comes
// first.
constexpr uint32_t SIM_FRAME_WAIT_MAX_MS = 1000;
constexpr uint64_t SIM_FRAMES_QUEUED_BYTES_MAX = 64ull << 20;
// A frame that draws into a render target it keeps cannot be skipped: the
// main thread draws every such frame, also those it does not show. Queued
// without a limit they would put seconds between the game and the screen
// and between a key and the tick that sees it, wherever the main thread
// draws them more slowly than the game makes them (a slow display, a large
// target, a busy machine). So the simulation runs at most this many of them
// ahead of the main thread, a tenth of a second of the game, and slows to
// the main thread's pace rather than fall further ahead.
constexpr int SIM_UNSKIPPABLE_FRAMES_MAX = 6;

// What the simulation sees of the frames waiting for the main thread.
struct sim_frame_backlog {
    int frames;          // command buffers queued
    uint64_t bytes;      // memory they hold
    uint32_t oldest_ms;  // how long the oldest of them has waited
    int unskippable;     // those the main thread must draw, shown or not
};
// Why the simulation must wait before its next tick, if it must.
enum sim_backlog_wait { SIM_GO = 0, SIM_WAIT_STALLED, SIM_WAIT_AHEAD };
sim_backlog_wait sim_backlog_check(const sim_frame_backlog &b);

struct render_context;

// The twelve values reported to the runtime after a size change, in argument
// order; the eleventh (native_scale) is a Float and kept apart.
struct sim_render_sizes {
    int32_t values[12];
    float native_scale;
};
sim_render_sizes sim_render_sizes_compute(const render_context *ctx, bool allscreen);

// One simulation step: 1 to go on, 0 to end the simulation.
int sim_tick();

// The process's exit code once the simulation has ended: non-zero when it
// ended because of a failure rather than a quit.
extern int sim_exit_code;
