#include "core/sim.h"

#include <SDL.h>
#include <mruby.h>
#include <mruby/array.h>
#include <mruby/compile.h>
#include <mruby/irep.h>
#include <mruby/string.h>
#include <stdio.h>
#include <string.h>
#include <strings.h>

#include <string>

#include "audio/audio_sync.h"
#include "core/device_events.h"
#include "input/controller.h"
#include "core/engine.h"
#include "core/fps_counter.h"
#include "core/log.h"
#include "core/main_wake.h"
#include "core/metadata.h"
#include "core/quit_watchdog.h"
#include "core/threadstream.h"
#include "core/vfs.h"
#include "platform/precise_sleep.h"
#include "net/http_client.h"
#include "net/httpserver_ruby.h"
#include "render/frame_outputs.h"
#include "render/render_context.h"
#include "render/renderstream.h"
#include "ruby/ffi_mrb.h"
#include "ruby/log_origin.h"
#include "ruby/ruby_call.h"
#include "ruby/runtime.h"

sim_schedule sim_schedule_make(uint64_t frequency)
{
    sim_schedule s;
    s.frequency = frequency;
    s.step = frequency / 60;
    s.ms = (int64_t)(frequency / 1000);
    return s;
}

int64_t sim_schedule_remaining(uint64_t target, uint64_t now)
{
    return (int64_t)(target - now);
}

int64_t sim_schedule_sleep_ns(const sim_schedule &s, uint64_t target, uint64_t now)
{
    int64_t sleep = sim_schedule_remaining(target, now) - s.ms / 50;
    if (sleep <= 0 || s.frequency == 0)
        return 0;
    // At most a second, so the product below stays inside 64 bits.
    if ((uint64_t)sleep > s.frequency)
        sleep = (int64_t)s.frequency;
    return (int64_t)((uint64_t)sleep * 1000000000u / s.frequency);
}

bool sim_schedule_too_far_behind(const sim_schedule &s, uint64_t target, uint64_t now)
{
    return -sim_schedule_remaining(target, now) > SIM_CATCH_UP_STEPS_MAX * (int64_t)s.step;
}

sim_backlog_wait sim_backlog_check(const sim_frame_backlog &b)
{
    if (b.frames <= 0)
        return SIM_GO;
    if (b.oldest_ms >= SIM_FRAME_WAIT_MAX_MS || b.bytes >= SIM_FRAMES_QUEUED_BYTES_MAX)
        return SIM_WAIT_STALLED;
    if (b.unskippable >= SIM_UNSKIPPABLE_FRAMES_MAX)
        return SIM_WAIT_AHEAD;
    return SIM_GO;
}

static sim_frame_backlog sim_backlog_of(render_context *ctx)
{
    threadstream_queue_summary q = threadstream_queue_summarise(ctx->frame_queue);
    sim_frame_backlog b = {q.buffers, q.bytes, 0, q.unskippable};
    // The oldest buffer's stamp is its hand-over time on the render-stream
    // clock; read before the clock, so the difference is never negative.
    if (q.buffers > 0 && q.first_known)
        b.oldest_ms = SDL_GetTicks() - renderstream_clock() - q.first;
    return b;
}

// A main thread that stopped drawing is a paused game: the simulation waits
// until it takes the queued frames, rather than queue one frame a step for
// as long as it lasts; and a main thread that draws frames it cannot skip
// more slowly than the game makes them sets the game's pace. True when it
// waited; the schedule then starts again from now. A wait long enough to be
// seen is logged once it ends; a shorter one for a stall at debug level
// (each moves the game's schedule), with what it waited for, and one for
// the pace only at spam level, as it may come every step.
static bool sim_wait_for_main_thread(render_context *ctx)
{
    if (!ctx)
        return false;
    sim_frame_backlog b = sim_backlog_of(ctx);
    sim_backlog_wait why = sim_backlog_check(b);
    if (why == SIM_GO)
        return false;
    if (why == SIM_WAIT_STALLED)
        log_debug("Engine", "The simulation waits for the main thread: %d frames (%llu KB) queued, the oldest for %u ms.",
                  b.frames, (unsigned long long)(b.bytes >> 10), b.oldest_ms);
    else
        log_spam("Engine", "The simulation waits for the main thread to draw into render targets: %d frames queued.",
                 b.unskippable);
    uint64_t started = SDL_GetTicks64();
    while (sim_backlog_check(sim_backlog_of(ctx)) != SIM_GO && !SDL_AtomicGet(&engine_quit))
        SDL_Delay(1);
    uint64_t waited = SDL_GetTicks64() - started;
    if (waited >= 1000)
        log_info("Engine", "The simulation waited %llu ms for the main thread, which drew no frame meanwhile.",
                 (unsigned long long)waited);
    else if (why == SIM_WAIT_STALLED)
        log_debug("Engine", "The simulation waited %llu ms for the main thread, which drew no frame meanwhile.",
                  (unsigned long long)waited);
    return true;
}

void sim_log_behind(log_interval *site, uint64_t now_ms, uint64_t behind_ms)
{
    uint64_t count = 0, lost_ms = 0;
    uint64_t since_ms = now_ms - site->last_ms;
    if (!log_interval_due(site, now_ms, SIM_BEHIND_LOG_INTERVAL_MS, behind_ms, &count, &lost_ms))
        return;
    if (count <= 1)
        log_info("Engine", "The simulation fell %llu ms behind its schedule and goes on from now.",
                 (unsigned long long)behind_ms);
    else
        log_info("Engine",
                 "The simulation fell %llu ms behind its schedule and goes on from now. It fell behind %llu times "
                 "in the %llu s since the last such line, %llu ms in all.",
                 (unsigned long long)behind_ms, (unsigned long long)count, (unsigned long long)(since_ms / 1000),
                 (unsigned long long)lost_ms);
}

// The number of the schedule's step under way; the framework's rate gate
// runs each number once.
static uint64_t sim_step_number = 0;

int sim_thread_main(void *)
{
    SDL_SetThreadPriority(SDL_THREAD_PRIORITY_TIME_CRITICAL);
    precise_sleep_prepare_thread();
    sim_schedule s = sim_schedule_make(SDL_GetPerformanceFrequency());
    uint64_t next = SDL_GetPerformanceCounter();

    while (!SDL_AtomicGet(&engine_quit)) {
        if (SDL_AtomicGet(&engine_flags.start_gate_request) == 1) {
            SDL_AtomicSet(&engine_flags.start_gate, 0);
            while (SDL_AtomicGet(&engine_flags.start_gate) == 0)
                SDL_Delay(1);
            SDL_AtomicSet(&engine_flags.start_gate_request, 0);
            SDL_Delay(1);
            // The schedule starts once the gate opens: counted from before
            // the wait, the first ticks would make up for the wait itself,
            // back to back.
            next = SDL_GetPerformanceCounter();
        }
        // As after a return to the foreground, the steps missed while
        // waiting are not made up: the next tick runs now.
        if (sim_wait_for_main_thread(render_context_current))
            next = SDL_GetPerformanceCounter();
        sim_step_number++;
        if (!sim_tick())
            break;
        uint64_t target;
        if (SDL_AtomicGet(&engine_flags.reset_pacing)) {
            target = SDL_GetPerformanceCounter() - (uint64_t)s.ms;
            SDL_AtomicSet(&engine_flags.reset_pacing, 0);
        } else {
            next += s.step;
            target = next;
            uint64_t now = SDL_GetPerformanceCounter();
            if (sim_schedule_too_far_behind(s, target, now)) {
                static log_interval behind;
                sim_log_behind(&behind, SDL_GetTicks64(), (now - target) / (uint64_t)(s.ms > 0 ? s.ms : 1));
                target = now;
            }
        }
        // An overrun (up to a second) shows as a negative remainder and the
        // next tick runs at once, until the schedule is reached again.
        // Sleeping until just before the step keeps an idle game off the
        // processor; the last 20 microseconds are spun.
        for (;;) {
            uint64_t now = SDL_GetPerformanceCounter();
            if (sim_schedule_remaining(target, now) <= 0)
                break;
            int64_t ns = sim_schedule_sleep_ns(s, target, now);
            if (ns > 0)
                precise_sleep_ns(ns);
        }
        next = target;
    }
    SDL_AtomicSet(&engine_quit, 1);
    // A quit the game asked for itself is bounded from here on.
    quit_watchdog_tick_ended();
    // The main loop may be waiting for a frame: it ends now, not at its next
    // event poll.
    main_wake_post();
    return 0;
}

int sim_exit_code = 0;

sim_render_sizes sim_render_sizes_compute(const render_context *ctx, bool allscreen)
{
    render_context *c = const_cast<render_context *>(ctx);
    float scale = render_context_scale(ctx);
    // A minimised or headless window can report a scale of 0.
    float safe = scale > 0.0f ? scale : 1.0f;
    int32_t lx = (int32_t)((float)SDL_AtomicGet(&c->letterbox_x) / safe);
    int32_t ly = (int32_t)((float)SDL_AtomicGet(&c->letterbox_y) / safe);
    bool centred = SDL_AtomicGet(&c->origin_x) == 640;
    sim_render_sizes r;
    if (allscreen) {
        r.values[0] = (centred ? -640 : 0) - lx;
        r.values[1] = lx + 1280;
        r.values[2] = ly + 720;
        r.values[3] = (centred ? -360 : 0) - ly;
        r.values[4] = (int32_t)((float)SDL_AtomicGet(&c->logical_width) / safe);
        r.values[5] = (int32_t)((float)SDL_AtomicGet(&c->logical_height) / safe);
        r.values[6] = lx;
        r.values[7] = ly;
    } else {
        const int32_t plain[8] = {0, 1280, 720, 0, 1280, 720, 0, 0};
        for (int i = 0; i < 8; i++)
            r.values[i] = plain[i];
    }
    r.values[8] = SDL_AtomicGet(&c->output_width);
    r.values[9] = SDL_AtomicGet(&c->output_height);
    r.values[10] = 0;
    r.values[11] = SDL_AtomicGet(&c->scale_percent);
    r.native_scale = scale;
    return r;
}
static fps_counter sim_fps_counter;
static uint64_t fps_report_ticks = 1000;

// Tells the framework that a queued file did not run, so it is reported as
// failed rather than as reloaded. error is the exception it raised or a
// String saying why it was not run.
static void report_load_failure(mrb_state *mrb, mrb_value runtime, const char *name, mrb_value error)
{
    mrb_value args[2] = {mrb_str_new_cstr(mrb, name), error};
    ruby_call(mrb, runtime, "reload_failed", 2, args);
    report_ruby_exception(mrb);
}

// After a load that raised (or left an exception pending, which is how the
// loaders report one): the engine logs it, then the framework hears of it.
static void report_load_exception(mrb_state *mrb, mrb_value runtime, const char *name)
{
    if (!mrb->exc)
        return;
    mrb_value exc = mrb_obj_value(mrb->exc);
    mrb_gc_protect(mrb, exc);
    report_ruby_exception(mrb);
    report_load_failure(mrb, runtime, name, exc);
}

// Loads one queued Ruby file: bytecode for ".rbc", source otherwise.
static void load_ruby_file(mrb_state *mrb, mrb_value runtime, const char *name)
{
    size_t size = 0;
    char *bytes = vfs_read_file(name, &size);
    if (!bytes) {
        report_load_failure(mrb, runtime, name, mrb_str_new_lit(mrb, "The file could not be read."));
        return;
    }
    const char *dot = strrchr(name, '.');
    if (dot && strcasecmp(dot, ".rbc") == 0) {
        // Only bytecode of this interpreter's format; never read past the file.
        if (size >= 20 && memcmp(bytes, "RITE0300", 8) == 0) {
            struct load { const char *b; size_t n; };
            load l = {bytes, size};
            ruby_protect(mrb, [](mrb_state *m, void *d) -> mrb_value {
                load *x = (load *)d;
                return mrb_load_irep_buf(m, x->b, x->n);
            }, &l, nullptr);
            report_load_exception(mrb, runtime, name);
        } else {
            report_load_failure(mrb, runtime, name,
                                mrb_str_new_lit(mrb, "The file is not bytecode of this Ruby (RITE0300)."));
        }
        SDL_free(bytes);
        return;
    }

    mrbc_context *cxt = mrbc_context_new(mrb);
    cxt->capture_errors = TRUE;
    mrbc_filename(mrb, cxt, name);
    struct parse { const char *text; size_t n; mrbc_context *cxt; mrb_parser_state *p; };
    parse pa = {bytes, size, cxt, nullptr};
    ruby_protect(mrb, [](mrb_state *m, void *d) -> mrb_value {
        parse *x = (parse *)d;
        x->p = mrb_parse_nstring(m, x->text, x->n, x->cxt);
        return mrb_nil_value();
    }, &pa, nullptr);
    mrb_parser_state *p = pa.p;
    if (!p) {
        if (mrb->exc)
            report_load_exception(mrb, runtime, name);
        else
            report_load_failure(mrb, runtime, name, mrb_str_new_lit(mrb, "The file could not be parsed."));
    } else if (p->nerr > 0) {
        char text[FFI_MRB_PARSE_REPORT_BYTES];
        ffi_mrb_format_errors(p, text);
        SDL_Log("* Failed to reload %s\n%s", name, text);
        mrb_parser_free(p);
        report_load_failure(mrb, runtime, name, mrb_str_new_cstr(mrb, text));
    } else {
        struct run { mrb_parser_state *p; mrbc_context *cxt; };
        run r = {p, cxt};
        // mrb_load_exec frees the parser and leaves an exception the file
        // raised pending instead of raising it.
        ruby_protect(mrb, [](mrb_state *m, void *d) -> mrb_value {
            run *x = (run *)d;
            return mrb_load_exec(m, x->p, x->cxt);
        }, &r, nullptr);
        report_load_exception(mrb, runtime, name);
    }
    mrbc_context_free(mrb, cxt);
    SDL_free(bytes);
}

static int load_reload_list(mrb_state *mrb, mrb_value runtime)
{
    mrb_value list = ruby_call(mrb, runtime, "get_ruby_reload_list", 0, nullptr);
    report_ruby_exception(mrb);
    // Only an Array is walked; anything else means nothing to load.
    if (!mrb_array_p(list))
        return 0;
    int count = (int)RARRAY_LEN(list);
    while (mrb_array_p(list) && RARRAY_LEN(list) > 0) {
        int ai = mrb_gc_arena_save(mrb);
        mrb_value first = ruby_call(mrb, list, "shift", 0, nullptr);
        if (mrb->exc) {
            report_ruby_exception(mrb);
            mrb_gc_arena_restore(mrb, ai);
            break;
        }
        mrb_value str = ruby_call(mrb, first, "to_s", 0, nullptr);
        if (mrb_string_p(str)) {
            // A name with a zero byte in it names no file; reading it as a C
            // string would raise outside any protection.
            std::string name(RSTRING_PTR(str), (size_t)RSTRING_LEN(str));
            if (name.find('\0') == std::string::npos)
                load_ruby_file(mrb, runtime, name.c_str());
            else
                report_load_failure(mrb, runtime, name.c_str(), mrb_str_new_lit(mrb, "The file name is not valid."));
        } else {
            report_ruby_exception(mrb);
        }
        mrb_gc_arena_restore(mrb, ai);
    }
    return count;
}

static void hand_over_log_entries(mrb_state *mrb, mrb_value runtime)
{
    log_origin_collect(mrb);
    log_entry *list = log_take_entries();
    if (!list)
        return;
    for (log_entry *e = list; e; e = e->next) {
        // Printed text rides with the lines for standard output's order; it
        // is no line of the log.
        if (e->stdout_only)
            continue;
        int ai = mrb_gc_arena_save(mrb);
        // A message can be as long as anything Ruby logged; making its
        // String may fail, and then the entry only reaches the log file.
        const char *subsystem = e->subsystem ? e->subsystem : "";
        const char *message = e->message ? e->message : "";
        mrb_value args[4] = {
            mrb_fixnum_value(e->level),
            mrb_fixnum_value((mrb_int)e->ticks),
            ruby_str_new(mrb, subsystem, strlen(subsystem)),
            mrb_nil_value(),
        };
        // A long text from Ruby comes as the String it was lent by (rooted
        // while the entry lives), not as another copy of it.
        if (e->origin)
            args[3] = mrb_obj_value(e->origin);
        else if (!mrb->exc)
            args[3] = ruby_str_new(mrb, message, strlen(message));
        if (!mrb->exc)
            ruby_call(mrb, runtime, "new_log_entry", 4, args);
        report_ruby_exception(mrb);
        mrb_gc_arena_restore(mrb, ai);
    }
    // Published off the tick. When too much is waiting already, the tick
    // waits for the janitor to take it (and publishes it itself only when
    // the janitor is held up).
    if (!log_publish_later(list)) {
        static log_limiter limiter;
        log_rate_limited(&limiter, "Engine", LOG_ERROR,
                         "Failed to start janitor job to publish logs, have to do it immediately on the simulation thread...");
    }
}

int sim_tick()
{
    if (SDL_AtomicGet(&engine_flags.pause_simulation))
        return 1;
    render_current_commands = threadstream_get();
    if (!render_current_commands) {
        log_error("Engine", "No command buffer could be had for the simulation tick; ending the simulation.");
        sim_exit_code = 1;
        return 0;
    }
    threadstream_write_int(render_current_commands, 0);
    threadstream_write_int(render_current_commands, RENDERSTREAM_KIND_FRAME);

    render_context *ctx = render_context_current;
    uint32_t sim_fps = fps_counter_update(&sim_fps_counter);
    uint32_t render_fps = ctx ? (uint32_t)SDL_AtomicGet(&ctx->render_fps) : 0;
    if ((int64_t)(fps_report_ticks - SDL_GetTicks64()) <= 0) {
        fps_report_ticks += 1000;
        log_spam("Engine", "Simulation fps: %u", sim_fps);
        log_spam("Render", "Render fps: %u", render_fps);
    }

    mrb_state *mrb = engine_runtime.mrb;
    mrb_value runtime = engine_runtime.runtime;
    int ai = mrb_gc_arena_save(mrb);

    int reload_count = load_reload_list(mrb, runtime);

    mrb_value fps_args[2] = {mrb_fixnum_value(sim_fps), mrb_fixnum_value(render_fps)};
    ruby_call(mrb, runtime, "current_fps", 2, fps_args);
    report_ruby_exception(mrb);

    for (int player = 1; player <= PLAYER_COUNT; player++)
        controller_fire_key_events(engine_runtime.controller_key_states[player - 1], player);

    device_events_drain(ctx);

    for (int player = 1; player <= PLAYER_COUNT; player++)
        controller_poll(player);

    // The sixteen stick methods are named once; they are called every tick.
    static mrb_sym stick_methods[PLAYER_COUNT][4];
    if (!stick_methods[0][0]) {
        static const char *const sticks[] = {"left_analog_x_player_", "left_analog_y_player_",
                                             "right_analog_x_player_", "right_analog_y_player_"};
        for (int player = 0; player < PLAYER_COUNT; player++)
            for (int axis = 0; axis < 4; axis++) {
                char method[40];
                snprintf(method, sizeof method, "%s%d", sticks[axis], player + 1);
                stick_methods[player][axis] = mrb_intern_cstr(mrb, method);
            }
    }
    for (int player = 0; player < PLAYER_COUNT; player++) {
        for (int axis = 0; axis < 4; axis++) {
            mrb_value v = mrb_fixnum_value(engine_runtime.controller_axes[player][axis]);
            ruby_call_id(mrb, runtime, stick_methods[player][axis], 1, &v);
            report_ruby_exception(mrb);
        }
    }
    mrb_value pose[6];
    for (auto &p : pose)
        p = mrb_float_value(mrb, 0.0);
    ruby_call(mrb, runtime, "left_controller_position", 6, pose);
    ruby_call(mrb, runtime, "right_controller_position", 6, pose);
    ruby_call(mrb, runtime, "headset_position", 6, pose);

    httpserver_ruby_deliver(mrb, runtime);

    if (ctx) {
        if (SDL_AtomicGet(&ctx->transform_on) && SDL_AtomicGet(&ctx->sizes_changed)) {
            sim_render_sizes sizes = sim_render_sizes_compute(ctx, game_metadata.allscreen != 0);
            mrb_value v[12];
            for (int i = 0; i < 12; i++)
                v[i] = mrb_fixnum_value(sizes.values[i]);
            v[10] = mrb_float_value(mrb, sizes.native_scale);
            ruby_call(mrb, runtime, "device_and_render_sizes", 12, v);
            SDL_AtomicSet(&ctx->sizes_changed, 0);
        }
        mrb_value resized = mrb_bool_value(SDL_AtomicGet(&engine_flags.window_resized) == 1);
        ruby_call(mrb, runtime, "set_resize_occurred", 1, &resized);
        SDL_AtomicSet(&engine_flags.window_resized, 0);
    }

    runtime_tick(&engine_runtime, sim_step_number);

    if (reload_count > 0) {
        ruby_call(mrb, runtime, "reload_complete", 0, nullptr);
        report_ruby_exception(mrb);
    }

    frame_outputs_write(&engine_runtime);

    threadstream *buf = render_current_commands;
    if (buf->error) {
        threadstream_release(buf);
    } else {
        uint32_t start = renderstream_clock();
        uint32_t stamp = SDL_GetTicks() - start;
        memcpy(buf->data, &stamp, 4);
        if (ctx) {
            threadstream_queue_push(ctx->frame_queue, buf);
            main_wake_post();
        } else
            threadstream_release(buf);
    }
    render_current_commands = nullptr;

    audio_sync(mrb, runtime);
    http_pump();

    mrb_value quit = ruby_call(mrb, runtime, "quit_requested?", 0, nullptr);
    report_ruby_exception(mrb);
    bool quit_wanted = mrb_test(quit);
    if (quit_wanted) {
        // The framework's exit status (Kernel#exit, a failed batch run).
        mrb_value code = ruby_call(mrb, runtime, "exit_code", 0, nullptr);
        report_ruby_exception(mrb);
        if (mrb_integer_p(code))
            sim_exit_code = (int)(mrb_integer(code) & 0xff);
    }
    int quit_flag = engine_runtime.controller_key_states[0][QUIT_REQUEST_SLOT];

    hand_over_log_entries(mrb, runtime);

    mrb_gc_arena_restore(mrb, ai);
    return quit_flag || quit_wanted ? 0 : 1;
}
