#pragma once
// One iteration of the main thread's loop.

struct render_context;

// A picture repeated by the game is drawn again at least this often.
enum { RENDER_FRAME_MAX_REPEATS = 30 };

// True when it drew and presented; false when there was nothing new to draw
// and the window did not need its picture again.
bool render_frame(render_context *ctx);
