#include "render/render_frame.h"

#include <SDL.h>
#include <string.h>

#include "core/engine.h"
#include "render/main_requests.h"
#include "render/render_commands.h"
#include "render/render_context.h"
#include "render/renderstream.h"

static const uint64_t EVENT_SIZE = 56;
static_assert(sizeof(SDL_Event) == 56, "event batches carry SDL's 56-byte event images");

// When SDL's queue was last pumped, on the performance counter.
static uint64_t last_pump = 0;

// Pumps SDL's queue straight into one batch for the simulation thread and
// reacts to the few events the main thread handles itself.
static void pump_events(render_context *ctx)
{
    last_pump = SDL_GetPerformanceCounter();
    threadstream *batch = threadstream_get();
    if (!batch) {
        // Leave SDL's queue alone: the events wait for the next frame.
        return;
    }
    uint64_t count_at = batch->length;
    if (!threadstream_reserve(batch, 8)) {
        threadstream_release(batch);
        return;
    }
    batch->length += 8;
    uint64_t count = 0;
    for (;;) {
        if (!threadstream_reserve(batch, EVENT_SIZE))
            break;
        SDL_Event *ev = (SDL_Event *)(batch->data + batch->length);
        if (!SDL_PollEvent(ev))
            break;
        batch->length += EVENT_SIZE;
        count++;
        switch (ev->type) {
        case SDL_APP_WILLENTERBACKGROUND:
            SDL_AtomicSet(&engine_flags.pause_simulation, 1);
            SDL_AtomicSet(&engine_flags.reset_pacing, 0);
            break;
        case SDL_WINDOWEVENT:
            if (ev->window.windowID != ctx->window_id)
                break;
            if (ev->window.event == SDL_WINDOWEVENT_SIZE_CHANGED) {
                SDL_AtomicSet(&engine_flags.window_resized, 1);
                render_context_update_scale(ctx);
            }
            if (ev->window.event == SDL_WINDOWEVENT_SIZE_CHANGED || ev->window.event == SDL_WINDOWEVENT_EXPOSED ||
                ev->window.event == SDL_WINDOWEVENT_SHOWN || ev->window.event == SDL_WINDOWEVENT_RESTORED ||
                ev->window.event == SDL_WINDOWEVENT_MAXIMIZED)
                ctx->redraw_wanted = 1;
            break;
        case SDL_APP_DIDENTERFOREGROUND:
            SDL_AtomicSet(&engine_flags.pause_simulation, 0);
            SDL_AtomicSet(&engine_flags.reset_pacing, 1);
            break;
        default:
            break;
        }
    }
    memcpy(batch->data + count_at, &count, 8);
    if (batch->error || count == 0)
        threadstream_release(batch);
    else
        threadstream_queue_push(ctx->event_queue, batch);
}

// Pumps again once a couple of milliseconds have passed since the last pump:
// called between the buffers a frame carries out, so input reaches the game
// at its next tick however long the frame takes to draw (a long run of
// frames drawing into render targets), without a pump per cheap buffer.
static void pump_events_when_due(render_context *ctx)
{
    if (SDL_GetPerformanceCounter() - last_pump < SDL_GetPerformanceFrequency() / 500)
        return;
    pump_events(ctx);
}

bool render_frame(render_context *ctx)
{
    // First, so a simulation thread waiting on the clipboard is answered
    // even when there is nothing to draw.
    main_requests_serve(ctx);
    if (!ctx) return false;
    pump_events(ctx);

    int n = threadstream_queue_count(ctx->frame_queue);
    SDL_AtomicSet(&engine_flags.start_gate, 1);
    // Drawing the same picture again would only cost a core: the window
    // keeps what was presented until it asks for it again.
    if (n == 0 && !ctx->redraw_wanted)
        return false;
    const bool wanted = ctx->redraw_wanted != 0;
    ctx->redraw_wanted = 0;
    SDL_SetRenderTarget(ctx->renderer, nullptr);

    threadstream *frame = nullptr;
    int redraw = 0;
    if (n > 0) {
        threadstream *previous = ctx->last_frame;
        ctx->last_frame = nullptr;
        frame = threadstream_queue_pop(ctx->frame_queue);
        // The same picture as the last, with nothing else to carry out: the
        // window still shows it. Drawn all the same now and then, so a
        // sprite whose file appears or changes shows up.
        if (n == 1 && !wanted && frame && ctx->repeated_frames < RENDER_FRAME_MAX_REPEATS &&
            render_commands_repeat_of(frame, previous)) {
            renderstream_submit_buffer(previous);
            ctx->last_frame = frame;
            ctx->repeated_frames++;
            SDL_AtomicSet(&ctx->render_fps, (int)fps_counter_update(&ctx->render_fps_counter));
            return false;
        }
        ctx->repeated_frames = 0;
        renderstream_submit_buffer(previous);
        for (int i = 1; i < n && frame; i++) {
            render_run_commands(ctx, frame, RENDER_SKIP_FRAME, 0);
            renderstream_submit_buffer(frame);
            // Before the pop that lets a simulation waiting on this queue
            // go on, so its next tick has the events.
            pump_events_when_due(ctx);
            frame = threadstream_queue_pop(ctx->frame_queue);
        }
    } else {
        frame = ctx->last_frame;
        redraw = 1;
    }

    if (frame) {
        ctx->screen_uncleared = 1;
        // The last frame is never presented: its screen passes would only
        // keep the renderer busy at shutdown. Targets, screenshots and the
        // one-shot commands are carried out as usual.
        render_run_commands(ctx, frame, ctx->final_frame ? RENDER_SKIP_SCREEN : RENDER_SKIP_NONE, redraw);
        if (ctx->screen_uncleared && !ctx->final_frame) {
            SDL_SetRenderDrawColor(ctx->renderer, ctx->clear_red, ctx->clear_green, ctx->clear_blue, 255);
            SDL_RenderClear(ctx->renderer);
        }
        // A damaged buffer stopped where the damage was; its redraw starts
        // afresh and draws again what this run drew.
        frame->read_pos = 0;
        frame->error = 0;
        ctx->last_frame = frame;
        // The present may take a while on a slow display.
        pump_events_when_due(ctx);
    } else if (!ctx->final_frame) {
        SDL_SetRenderDrawColor(ctx->renderer, 0, 0, 0, 255);
        SDL_RenderClear(ctx->renderer);
    }

    if (!ctx->final_frame)
        SDL_RenderPresent(ctx->renderer);

    if (SDL_AtomicGet(&ctx->keyboard_focus) == 0 && renderer_background_sleep != 0)
        SDL_Delay(renderer_background_sleep);

    SDL_AtomicSet(&ctx->render_fps, (int)fps_counter_update(&ctx->render_fps_counter));
    return true;
}
