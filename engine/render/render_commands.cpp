#include "render/render_commands.h"

#include "core/threadstream.h"
#include "render/render_context.h"

void render_run_commands(render_context *ctx, threadstream *buf, int skip, int redraw)
{
    (void)ctx;
    (void)skip;
    (void)redraw;
    // Only the frame header is read until the command interpreter lands.
    buf->read_pos = 0;
    threadstream_read_int(buf);
    threadstream_read_int(buf);
}
