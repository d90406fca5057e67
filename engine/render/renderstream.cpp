#include "render/renderstream.h"

#include "core/cvar.h"
#include "core/threadstream.h"

uint32_t renderstream_start_ticks = 0;
static char *renderstream_filename = nullptr;

bool renderstream_init()
{
    renderstream_start_ticks = 0;
    return cvar_register("renderstream.filename", CVAR_STRING,
                         "Filename to save render stream to. If empty, no stream is saved.",
                         &renderstream_filename, "");
}

void renderstream_submit_buffer(threadstream *buf)
{
    // Recording to a file comes later; spent buffers go back to the pool.
    threadstream_release(buf);
}

void renderstream_close()
{
}
