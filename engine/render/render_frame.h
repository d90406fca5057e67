#pragma once
// One iteration of the main thread's loop.

struct render_context;

void render_frame(render_context *ctx);
