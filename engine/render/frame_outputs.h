#pragma once
// The tick's output step: what the game put into args.outputs and its render
// targets becomes render commands in render_current_commands, in this order:
// the pixel-array uploads, one RENDER_CMD_PASSES record with every pass and
// its primitives, then the screenshots.

struct engine_runtime_record;

void frame_outputs_write(engine_runtime_record *rt);
