#pragma once
// One iteration of the main thread's loop.

struct render_context;

// True when it drew and presented; false when there was nothing new to draw
// and the window did not need its picture again.
bool render_frame(render_context *ctx);
