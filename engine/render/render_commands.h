#pragma once
// Executes one command buffer on the main thread.

struct render_context;
struct threadstream;

// skip: screen passes and transient targets are not drawn; redraw: one-shot
// commands are left out.
void render_run_commands(render_context *ctx, threadstream *buf, int skip, int redraw);
