#include "core/device_events.h"

#include <SDL.h>
#include <string.h>

#include "core/engine.h"
#include "core/threadstream.h"
#include "render/render_context.h"

static const uint64_t EVENT_SIZE = 56;

static void handle_event(render_context *ctx, const SDL_Event *ev)
{
    (void)ctx;
    switch (ev->type) {
    case SDL_QUIT:
        engine_runtime.controller_key_states[0][QUIT_REQUEST_SLOT] = 1;
        break;
    default:
        // The other device events reach the runtime with the input bridge.
        break;
    }
}

void device_events_deliver_batch(render_context *ctx, threadstream *batch)
{
    uint64_t count = 0;
    if (batch->length - batch->read_pos < 8 || batch->read_pos > batch->length) {
        batch->error = 1;
    } else {
        memcpy(&count, batch->data + batch->read_pos, 8);
        batch->read_pos += 8;
    }
    // Every record is checked against the written length, whatever the
    // count claims.
    for (uint64_t i = 0; i < count && !batch->error; i++) {
        if (batch->length - batch->read_pos < EVENT_SIZE) {
            batch->error = 1;
            break;
        }
        SDL_Event ev;
        memcpy(&ev, batch->data + batch->read_pos, EVENT_SIZE);
        batch->read_pos += EVENT_SIZE;
        handle_event(ctx, &ev);
    }
    threadstream_release(batch);
}

void device_events_drain(render_context *ctx)
{
    if (!ctx) return;
    while (threadstream *batch = threadstream_queue_pop(ctx->event_queue))
        device_events_deliver_batch(ctx, batch);
}
