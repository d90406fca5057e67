#include "core/threadstream.h"

#include <mruby.h>
#include <mruby/string.h>

#include <cstdint>
#include <cstring>

#include "platform/heap_trim.h"

threadstream *render_current_commands = nullptr;

// Free list of spent buffers. The head is changed only under pool_mutex; it
// is also read and written atomically so a reader on another core never sees
// a torn pointer.
static void *pool_head = nullptr;
static SDL_mutex *pool_mutex = nullptr;
// Both under pool_mutex: buffers on the free list, and bytes freed since the
// heap was last trimmed.
static int pool_size = 0;
static uint64_t pool_freed_bytes = 0;

static const char threadstream_empty_text[1] = "";

// ---------------------------------------------------------------------------
// Little-endian encoding, spelled out so the byte layout does not depend on
// the host's byte order.

static void threadstream_put_u32(uint8_t *at, uint32_t v) {
    at[0] = (uint8_t)v;
    at[1] = (uint8_t)(v >> 8);
    at[2] = (uint8_t)(v >> 16);
    at[3] = (uint8_t)(v >> 24);
}

static uint32_t threadstream_get_u32(const uint8_t *at) {
    return (uint32_t)at[0] | ((uint32_t)at[1] << 8) | ((uint32_t)at[2] << 16) |
           ((uint32_t)at[3] << 24);
}

static uint64_t threadstream_round4(uint64_t n) { return (n + 3) & ~(uint64_t)3; }

// Size of the byte record holding `length` bytes: length word, the bytes,
// the terminating 0 and padding to a multiple of 4.
static uint64_t threadstream_bytes_record_size(uint64_t length) {
    return 4 + threadstream_round4(length + 1);
}

// True when `n` more bytes can be read at read_pos without passing length.
static bool threadstream_readable(const threadstream *buf, uint64_t n) {
    return buf->read_pos <= buf->length && buf->length - buf->read_pos >= n;
}

// ---------------------------------------------------------------------------
// Pool

static threadstream *threadstream_new(void) {
    threadstream *buf = (threadstream *)SDL_calloc(1, sizeof(threadstream));
    if (!buf) return nullptr;
    buf->data = (uint8_t *)SDL_malloc(THREADSTREAM_INITIAL_CAPACITY);
    if (!buf->data) {
        SDL_free(buf);
        return nullptr;
    }
    buf->capacity = THREADSTREAM_INITIAL_CAPACITY;
    return buf;
}

static void threadstream_free(threadstream *buf) {
    SDL_free(buf->data);
    SDL_free(buf);
}

bool threadstream_pool_init(void) {
    // A second init must not strand the buffers already pooled.
    if (pool_mutex) threadstream_pool_quit();
    SDL_AtomicSetPtr(&pool_head, nullptr);
    pool_size = 0;
    pool_freed_bytes = 0;
    pool_mutex = SDL_CreateMutex();
    return pool_mutex != nullptr;
}

threadstream *threadstream_get(void) {
    threadstream *buf = nullptr;
    if (pool_mutex) {
        SDL_LockMutex(pool_mutex);
        buf = (threadstream *)SDL_AtomicGetPtr(&pool_head);
        if (buf) {
            SDL_AtomicSetPtr(&pool_head, buf->next);
            buf->next = nullptr;
            pool_size--;
        }
        SDL_UnlockMutex(pool_mutex);
    }
    return buf ? buf : threadstream_new();
}

void threadstream_release(threadstream *buf) {
    if (!buf) return;
    // Without a pool (not yet started, or already shut down) there is no
    // list to keep the buffer on; freeing it is the only way not to leak.
    if (!pool_mutex) {
        threadstream_free(buf);
        return;
    }
    buf->read_pos = 0;
    buf->length = 0;
    buf->error = 0;
    buf->unskippable = 0;
    bool keep = false, trim = false;
    SDL_LockMutex(pool_mutex);
    if (pool_size < THREADSTREAM_POOL_KEEP) {
        buf->next = (threadstream *)SDL_AtomicGetPtr(&pool_head);
        SDL_AtomicSetPtr(&pool_head, buf);
        pool_size++;
        keep = true;
    } else {
        pool_freed_bytes += buf->capacity;
        // Counted across releases, so the memory of a burst (frames queued
        // during a stall) goes back to the system.
        if (pool_freed_bytes >= HEAP_TRIM_BYTES) {
            pool_freed_bytes = 0;
            trim = true;
        }
    }
    SDL_UnlockMutex(pool_mutex);
    if (keep)
        return;
    // More buffers than a steady stream needs were in flight (a main thread
    // that stalled while frames queued): they go, and with them their pages.
    threadstream_free(buf);
    if (trim)
        heap_trim_now();
}

int threadstream_pool_size(void) {
    if (!pool_mutex) return 0;
    SDL_LockMutex(pool_mutex);
    int n = pool_size;
    SDL_UnlockMutex(pool_mutex);
    return n;
}

void threadstream_pool_quit(void) {
    if (pool_mutex) SDL_LockMutex(pool_mutex);
    threadstream *buf = (threadstream *)SDL_AtomicGetPtr(&pool_head);
    SDL_AtomicSetPtr(&pool_head, nullptr);
    pool_size = 0;
    if (pool_mutex) SDL_UnlockMutex(pool_mutex);
    while (buf) {
        threadstream *next = buf->next;
        threadstream_free(buf);
        buf = next;
    }
    if (pool_mutex) SDL_DestroyMutex(pool_mutex);
    pool_mutex = nullptr;
}

// ---------------------------------------------------------------------------
// Writing

// Makes room for `extra` bytes after length. All arithmetic is 64-bit and
// checked, so a huge request fails cleanly instead of wrapping.
static bool threadstream_grow(threadstream *buf, uint64_t extra) {
    if (!buf || buf->error) return false;
    if (extra > UINT64_MAX - buf->length) {
        buf->error = 1;
        return false;
    }
    uint64_t needed = buf->length + extra;
    if (buf->data && needed <= buf->capacity) return true;

    uint64_t capacity = buf->capacity ? buf->capacity : THREADSTREAM_INITIAL_CAPACITY;
    while (capacity < needed) {
        if (capacity > (uint64_t)SIZE_MAX / 2) {
            buf->error = 1;
            return false;
        }
        capacity *= 2;
    }
    void *grown = SDL_realloc(buf->data, (size_t)capacity);
    if (!grown) {
        buf->error = 1;  // data and its contents stay as they were
        return false;
    }
    buf->data = (uint8_t *)grown;
    buf->capacity = capacity;
    return true;
}

static void threadstream_append_u32(threadstream *buf, uint32_t v) {
    threadstream_put_u32(buf->data + buf->length, v);
    buf->length += 4;
}

bool threadstream_reserve(threadstream *buf, uint64_t n) { return threadstream_grow(buf, n); }

bool threadstream_write_int(threadstream *buf, int32_t value) {
    if (!threadstream_grow(buf, 4)) return false;
    threadstream_append_u32(buf, (uint32_t)value);
    return true;
}

bool threadstream_write_float(threadstream *buf, float value) {
    if (!threadstream_grow(buf, 4)) return false;
    uint32_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    threadstream_append_u32(buf, bits);
    return true;
}

bool threadstream_write_ptr(threadstream *buf, const void *ptr) {
    if (!threadstream_grow(buf, 8)) return false;
    uint64_t address = (uint64_t)(uintptr_t)ptr;
    threadstream_append_u32(buf, (uint32_t)address);
    threadstream_append_u32(buf, (uint32_t)(address >> 32));
    return true;
}

bool threadstream_write_bytes(threadstream *buf, const void *bytes, uint64_t length) {
    if (!buf || buf->error) return false;
    if (!bytes) {
        if (!threadstream_grow(buf, 4)) return false;
        threadstream_append_u32(buf, THREADSTREAM_NULL_LENGTH);
        return true;
    }
    // A length the 32-bit length word cannot carry (the all-ones word means
    // "absent") would desynchronise the reader: fail the whole buffer.
    if (length >= THREADSTREAM_NULL_LENGTH) {
        buf->error = 1;
        return false;
    }
    // The source may lie inside this very buffer; growing can move it.
    const uint8_t *src = (const uint8_t *)bytes;
    bool inside = buf->data && src >= buf->data && src < buf->data + buf->capacity;
    uint64_t inside_offset = inside ? (uint64_t)(src - buf->data) : 0;

    uint64_t record = threadstream_bytes_record_size(length);
    if (!threadstream_grow(buf, record)) return false;
    if (inside) src = buf->data + inside_offset;

    uint8_t *at = buf->data + buf->length;
    threadstream_put_u32(at, (uint32_t)length);
    std::memmove(at + 4, src, (size_t)length);
    // Terminating 0 and padding, all zeros.
    std::memset(at + 4 + length, 0, (size_t)(record - 4 - length));
    buf->length += record;
    return true;
}

bool threadstream_write_string(threadstream *buf, const char *text) {
    return threadstream_write_bytes(buf, text, text ? std::strlen(text) : 0);
}

// ---------------------------------------------------------------------------
// Ruby-value writers

// Truncation toward zero; NaN and anything outside the i32 range give
// INT32_MIN instead of an undefined conversion.
static int32_t threadstream_float_to_i32(double d) {
    if (!(d > -2147483649.0 && d < 2147483648.0)) return INT32_MIN;
    return (int32_t)d;
}

// Reads an Integer or Float; false for every other value.
static bool threadstream_rb_to_i32(mrb_value value, int32_t *out) {
    if (mrb_integer_p(value)) {
        *out = (int32_t)(uint32_t)(uint64_t)mrb_integer(value);  // low 32 bits
        return true;
    }
    if (mrb_float_p(value)) {
        *out = threadstream_float_to_i32((double)mrb_float(value));
        return true;
    }
    return false;
}

static bool threadstream_rb_to_float(mrb_value value, float *out) {
    if (mrb_float_p(value)) {
        *out = (float)mrb_float(value);
        return true;
    }
    if (mrb_integer_p(value)) {
        *out = (float)mrb_integer(value);
        return true;
    }
    return false;
}

bool threadstream_write_rb_int(threadstream *buf, mrb_value value) {
    return threadstream_write_rb_int_or(buf, value, 0);
}

bool threadstream_write_rb_int_or(threadstream *buf, mrb_value value, int32_t fallback) {
    int32_t v;
    if (!threadstream_rb_to_i32(value, &v)) v = fallback;
    return threadstream_write_int(buf, v);
}

bool threadstream_write_rb_float(threadstream *buf, mrb_value value) {
    return threadstream_write_rb_float_or(buf, value, 0.0f);
}

bool threadstream_write_rb_float_or(threadstream *buf, mrb_value value, float fallback) {
    float v;
    if (!threadstream_rb_to_float(value, &v)) v = fallback;
    return threadstream_write_float(buf, v);
}

bool threadstream_write_rb_string(threadstream *buf, mrb_value value) {
    // Anything but a String is written as absent so the record sequence
    // stays intact for the reader.
    if (!mrb_string_p(value)) return threadstream_write_bytes(buf, nullptr, 0);
    return threadstream_write_bytes(buf, RSTRING_PTR(value), (uint64_t)RSTRING_LEN(value));
}

// ---------------------------------------------------------------------------
// Reading

uint32_t threadstream_read_int(threadstream *buf) {
    if (!buf) return 0;
    if (!threadstream_readable(buf, 4)) {
        buf->error = 1;
        return 0;
    }
    uint32_t v = threadstream_get_u32(buf->data + buf->read_pos);
    buf->read_pos += 4;
    return v;
}

float threadstream_read_float(threadstream *buf) {
    if (!buf) return 0.0f;
    if (!threadstream_readable(buf, 4)) {
        buf->error = 1;
        return 0.0f;
    }
    uint32_t bits = threadstream_get_u32(buf->data + buf->read_pos);
    buf->read_pos += 4;
    float v;
    std::memcpy(&v, &bits, sizeof v);
    return v;
}

void *threadstream_read_ptr(threadstream *buf) {
    if (!buf) return nullptr;
    if (!threadstream_readable(buf, 8)) {
        buf->error = 1;
        return nullptr;
    }
    const uint8_t *at = buf->data + buf->read_pos;
    uint64_t address = (uint64_t)threadstream_get_u32(at) | ((uint64_t)threadstream_get_u32(at + 4) << 32);
    buf->read_pos += 8;
    return (void *)(uintptr_t)address;
}

const char *threadstream_read_string(threadstream *buf, uint32_t *out_length) {
    if (out_length) *out_length = 0;
    if (!buf) return threadstream_empty_text;
    if (!threadstream_readable(buf, 4)) {
        buf->error = 1;
        return threadstream_empty_text;
    }
    uint32_t length = threadstream_get_u32(buf->data + buf->read_pos);
    buf->read_pos += 4;
    if (length == THREADSTREAM_NULL_LENGTH) return nullptr;
    if (!threadstream_readable(buf, (uint64_t)length + 1)) {
        buf->error = 1;
        return threadstream_empty_text;
    }
    const char *text = (const char *)(buf->data + buf->read_pos);
    buf->read_pos = threadstream_round4(buf->read_pos + (uint64_t)length + 1);
    if (out_length) *out_length = length;
    return text;
}

const uint8_t *threadstream_read_bytes(threadstream *buf, uint32_t *out_length) {
    return (const uint8_t *)threadstream_read_string(buf, out_length);
}

bool threadstream_at_end(const threadstream *buf) {
    return !buf || buf->read_pos >= buf->length || buf->error;
}

// ---------------------------------------------------------------------------
// Queue

threadstream_queue *threadstream_queue_create(void) {
    threadstream_queue *queue = (threadstream_queue *)SDL_calloc(1, sizeof(threadstream_queue));
    if (!queue) return nullptr;
    queue->mutex = SDL_CreateMutex();
    if (!queue->mutex) {
        SDL_free(queue);
        return nullptr;
    }
    return queue;
}

void threadstream_queue_destroy(threadstream_queue *queue) {
    if (!queue) return;
    threadstream *buf = queue->head;
    while (buf) {
        threadstream *next = buf->next;
        buf->next = nullptr;
        threadstream_release(buf);
        buf = next;
    }
    queue->head = queue->tail = nullptr;
    queue->bytes = 0;
    queue->unskippable = 0;
    SDL_AtomicSet(&queue->count, 0);
    SDL_DestroyMutex(queue->mutex);
    SDL_free(queue);
}

void threadstream_queue_push(threadstream_queue *queue, threadstream *buf) {
    if (!queue || !buf) return;
    buf->next = nullptr;
    SDL_LockMutex(queue->mutex);
    if (queue->tail)
        queue->tail->next = buf;
    else
        queue->head = buf;
    queue->tail = buf;
    queue->bytes += buf->capacity;
    if (buf->unskippable) queue->unskippable++;
    SDL_AtomicAdd(&queue->count, 1);
    SDL_UnlockMutex(queue->mutex);
}

threadstream *threadstream_queue_pop(threadstream_queue *queue) {
    if (!queue) return nullptr;
    SDL_LockMutex(queue->mutex);
    threadstream *buf = queue->head;
    if (buf) {
        queue->head = buf->next;
        if (!queue->head) queue->tail = nullptr;
        buf->next = nullptr;
        queue->bytes -= buf->capacity;
        if (buf->unskippable) queue->unskippable--;
        SDL_AtomicAdd(&queue->count, -1);
    }
    SDL_UnlockMutex(queue->mutex);
    return buf;
}

int threadstream_queue_count(threadstream_queue *queue) {
    return queue ? SDL_AtomicGet(&queue->count) : 0;
}

threadstream_queue_summary threadstream_queue_summarise(threadstream_queue *queue) {
    threadstream_queue_summary s = {0, 0, 0, false, 0};
    if (!queue) return s;
    SDL_LockMutex(queue->mutex);
    s.buffers = SDL_AtomicGet(&queue->count);
    s.bytes = queue->bytes;
    s.unskippable = queue->unskippable;
    threadstream *head = queue->head;
    s.first_known = head && head->length >= 4;
    if (s.first_known) memcpy(&s.first, head->data, 4);
    SDL_UnlockMutex(queue->mutex);
    return s;
}
