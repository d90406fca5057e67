// Message buffers between the engine's threads: a growable byte buffer of
// 4-aligned little-endian records, a process-wide pool of spent buffers and a
// FIFO queue that hands a buffer from its producer to its consumer.
//
// Ownership: whoever takes a buffer from the pool is its only user while it
// writes; a buffer whose error flag is set is released, never queued; pushing
// it on a queue hands it to the consumer, which releases it (or hands it on).
#pragma once

#include <SDL.h>
#include <mruby.h>
#include <stdint.h>

// Length word of an absent byte record (a null text or byte pointer).
constexpr uint32_t THREADSTREAM_NULL_LENGTH = 0xFFFFFFFFu;

// Capacity of a freshly made buffer; growth only ever doubles it.
constexpr uint64_t THREADSTREAM_INITIAL_CAPACITY = 1024;

// Spent buffers the pool keeps for reuse, each at its grown size; a buffer
// released beyond these is freed. A steady stream of frames needs a few.
constexpr int THREADSTREAM_POOL_KEEP = 8;

struct threadstream {
    uint8_t *data;       // capacity bytes
    uint64_t read_pos;   // offset of the next record to read
    uint64_t length;     // bytes written so far (the write position)
    uint64_t capacity;   // allocated size of data; a multiple of 4
    int32_t error;       // sticky: growth failed or a read overran length
    threadstream *next;  // pool free list or queue link; clear while in use
    // Work its consumer carries out even when it skips the buffer (for a
    // command buffer: passes into render targets that are kept, and a
    // screenshot's capture), counted by its producer; 0 again on release.
    // The queue counts the buffers that hold some.
    uint32_t unskippable;
};

struct threadstream_queue {
    SDL_mutex *mutex;
    threadstream *head;
    threadstream *tail;
    SDL_atomic_t count;  // readable without the mutex
    // Under the mutex: capacity of the queued buffers, and how many of them
    // hold unskippable work.
    uint64_t bytes;
    int unskippable;
};

// What a queue holds at one moment, read under one lock.
struct threadstream_queue_summary {
    int buffers;
    uint64_t bytes;       // their capacities
    int unskippable;      // buffers holding unskippable work
    bool first_known;     // the oldest buffer holds a 4-byte record:
    uint32_t first;       // its first one
};

// The buffer receiving the current tick's render commands; none between
// ticks, and every render-command writer does nothing while it is none.
extern threadstream *render_current_commands;

// Pool. Any thread may get and release buffers once the pool is up.
bool threadstream_pool_init(void);
threadstream *threadstream_get(void);
void threadstream_release(threadstream *buf);
void threadstream_pool_quit(void);
// How many spent buffers the pool holds now.
int threadstream_pool_size(void);

// Writers: true on success; false without writing when buf is none or its
// error flag is set; false with the flag set when the buffer cannot grow.
bool threadstream_reserve(threadstream *buf, uint64_t n);
bool threadstream_write_int(threadstream *buf, int32_t value);
bool threadstream_write_float(threadstream *buf, float value);
bool threadstream_write_ptr(threadstream *buf, const void *ptr);
bool threadstream_write_bytes(threadstream *buf, const void *bytes, uint64_t length);
bool threadstream_write_string(threadstream *buf, const char *text);

// Ruby-value writers, one 4-byte record each (the byte record for strings).
bool threadstream_write_rb_int(threadstream *buf, mrb_value value);
bool threadstream_write_rb_int_or(threadstream *buf, mrb_value value, int32_t fallback);
bool threadstream_write_rb_float(threadstream *buf, mrb_value value);
bool threadstream_write_rb_float_or(threadstream *buf, mrb_value value, float fallback);
bool threadstream_write_rb_string(threadstream *buf, mrb_value value);

// Readers, bounded by length. An overrun sets the error flag and yields 0,
// 0.0, null or the empty text without moving past the value. Byte records
// return a pointer into data (followed by a 0 byte) that stays valid until
// the buffer is written again or released; an absent record returns null.
uint32_t threadstream_read_int(threadstream *buf);
float threadstream_read_float(threadstream *buf);
void *threadstream_read_ptr(threadstream *buf);
const uint8_t *threadstream_read_bytes(threadstream *buf, uint32_t *out_length);
const char *threadstream_read_string(threadstream *buf, uint32_t *out_length);
bool threadstream_at_end(const threadstream *buf);

// Queue. Destroy only when no other thread can use it; it releases every
// buffer still queued.
threadstream_queue *threadstream_queue_create(void);
void threadstream_queue_destroy(threadstream_queue *queue);
void threadstream_queue_push(threadstream_queue *queue, threadstream *buf);
threadstream *threadstream_queue_pop(threadstream_queue *queue);
int threadstream_queue_count(threadstream_queue *queue);
// The queue's buffers, their memory, those with unskippable work and the
// oldest one's first record (left in place); all zero for none.
threadstream_queue_summary threadstream_queue_summarise(threadstream_queue *queue);
