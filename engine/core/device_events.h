#pragma once
// Device events collected by the main thread, delivered on the simulation
// thread to the runtime object.

struct threadstream;
struct render_context;

// Delivers every event of one batch; the batch is then released.
void device_events_deliver_batch(render_context *ctx, threadstream *batch);
// Drains the render context's event queue, oldest batch first.
void device_events_drain(render_context *ctx);
