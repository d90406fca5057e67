#pragma once
// The render stream: an optional file of every executed command buffer and
// every mixed audio block. Spent buffers from the main thread and audio
// blocks from SDL's audio thread go to a janitor job that appends them to
// the file named by the cvar renderstream.filename and returns the buffers
// to the pool. The first job decides whether there is a stream at all.
//
// File (little-endian): "QVRENDER", u32 version 4, then records of u32 N and
// N payload bytes. A frame payload is the command buffer as executed (i32
// timestamp, i32 1, its records, padding included); an audio payload is i32
// timestamp, i32 0 and the mixed bytes (32-bit float stereo, 48,000 Hz).

#include <stdint.h>

struct threadstream;

enum { RENDERSTREAM_KIND_AUDIO = 0, RENDERSTREAM_KIND_FRAME = 1 };

constexpr uint32_t RENDERSTREAM_VERSION = 4;

// Registers the cvar and clears the stream state; false when the cvar
// cannot be registered.
bool renderstream_init();
// True when a stream file is named (it is decided on the first record).
bool renderstream_requested();
// The SDL millisecond count at which the stream clock started, starting it
// on first use (any thread).
uint32_t renderstream_clock();
// Takes ownership of a spent buffer (none does nothing): queued for the
// stream while a file is open or nothing is decided yet, otherwise released
// at once. 0 when the job could not be queued (the buffer is released).
int renderstream_submit_buffer(threadstream *buf);
// The janitor job: decides on the first run, appends one record, releases.
void renderstream_write_job(void *buf);
// Called on SDL's audio thread after each mixed block.
void renderstream_audio_tap(const void *bytes, int length);
// Closes the file when one is open; after the janitor has finished.
void renderstream_close();
