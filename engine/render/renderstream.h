#pragma once
// The render stream: spent command buffers and audio blocks, optionally
// recorded to a file.

#include <stdint.h>

struct threadstream;

enum { RENDERSTREAM_KIND_AUDIO = 0, RENDERSTREAM_KIND_FRAME = 1 };

extern uint32_t renderstream_start_ticks;

bool renderstream_init();
// Takes ownership of a spent buffer; none is accepted.
void renderstream_submit_buffer(threadstream *buf);
void renderstream_close();
