#pragma once
// The audio state that the sound-file cache and the sources share (device,
// context, float formats, the active list, the cache list) and the trace
// hooks through which every audio operation reports what it does. OpenAL
// Soft offers no trace extension here, so the hooks are usually the no-ops;
// failures also go to the log as warnings.

#include <AL/al.h>
#include <AL/alc.h>
#include <SDL.h>
#include <stdint.h>

struct audio_source;
struct audio_buffer;

typedef void (*audio_trace_device_label_fn)(ALCdevice *device, const char *text);
typedef void (*audio_trace_context_label_fn)(ALCcontext *context, const char *text);
typedef void (*audio_trace_text_fn)(const char *text);
typedef void (*audio_trace_pop_fn)(void);
typedef void (*audio_trace_buffer_label_fn)(ALuint buffer, const char *text);
// OpenAL Soft's buffer mapping ("AL_SOFTX_map_buffer").
typedef void (*audio_buffer_storage_fn)(ALuint buffer, ALenum format, const ALvoid *data, ALsizei size,
                                        ALsizei frequency, ALuint flags);
typedef void *(*audio_map_buffer_fn)(ALuint buffer, ALsizei offset, ALsizei length, ALuint access);
typedef void (*audio_unmap_buffer_fn)(ALuint buffer);
constexpr ALuint AUDIO_MAP_WRITE_BIT = 0x2;

struct audio_state {
    ALCdevice *device;
    ALCcontext *context;
    int32_t float32;
    ALenum format_mono_float32;
    ALenum format_stereo_float32;
    audio_source *sources;  // newest first, linked through prev
    audio_buffer *buffers;  // the sound-file cache, newest first
    audio_trace_device_label_fn trace_device_label;
    audio_trace_context_label_fn trace_context_label;
    audio_trace_text_fn trace_push_scope;
    audio_trace_pop_fn trace_pop_scope;
    audio_trace_text_fn trace_message;
    audio_trace_buffer_label_fn trace_buffer_label;
    SDL_AudioDeviceID sdl_device;  // 0 when the mixer is driven by hand
    // Null without the extension. A whole sound is copied into a mapped
    // buffer, so that OpenAL's buffer lock is not held while it copies (tens
    // of milliseconds for a long sound, in which the tick's own buffer calls
    // would wait).
    audio_buffer_storage_fn buffer_storage;
    audio_map_buffer_fn map_buffer;
    audio_unmap_buffer_fn unmap_buffer;
};

extern audio_state audio_main;

// OpenAL's format for 32-bit float samples of this many channels (1 or 2).
inline ALenum audio_float_format(uint32_t channels)
{
    return channels == 1 ? audio_main.format_mono_float32 : audio_main.format_stereo_float32;
}

// The janitor slot of the audio's decoding jobs: the first worker, which is
// not the one that writes the log and the render stream when there are two
// or more (a sound's blocks do not wait behind those writes); the only
// worker when there is one, the main thread's shared queue when there are
// none.
constexpr int AUDIO_JANITOR_SLOT = 1;

// The time a walk over args.audio may spend decoding the sounds it starts
// (opening their decoders, decoding their first blocks) and telling what
// files of kinds the header reader does not know are, all of them
// together, so that a sound is heard in the tick that adds it without
// holding that tick: short sounds are decoded whole, long ones their first
// block; a sound the budget does not reach starts from a worker instead.
// Reading the headers that give a file's length is not counted: every
// sound a walk adds has it. Counted in the simulation thread's own time:
// what it computes and what it waits for a file (a slow disk holds the tick
// as decoding does), but not what it waits for a CPU, so that a busy
// machine does not shrink it. Simulation thread only; outside a walk there
// is no limit.
constexpr double AUDIO_TICK_START_MS = 2.0;
// Reading the headers that give the length of each file a walk meets has an
// allowance of its own: the time the walk's thread waits for something
// other than a CPU (a slow disk, a network share), looked at once a
// millisecond. What reading headers computes (a few tens of microseconds a
// file, bounded by what each may read) and what the thread waits for a CPU
// do not spend it; once waits have, the rest of the walk's files are read
// by a worker.
constexpr double AUDIO_TICK_HEADERS_MS = 10.0;
// An MP3 that states no length learns it from a count of its frames, which
// reads the whole file: the files a walk counts so hold this many bytes at
// most, all of them together (about 0.2 ms a megabyte on a quiet machine;
// in bytes, which a busy machine does not shrink). The rest are counted by
// a worker, and their entries wait for it.
constexpr int64_t AUDIO_TICK_COUNT_BYTES = 4 << 20;
// Starts a walk: ms for its decoding, AUDIO_TICK_HEADERS_MS for its headers,
// AUDIO_TICK_COUNT_BYTES for its counts.
void audio_tick_budget_begin(double ms);
void audio_tick_budget_end(void);
// Milliseconds left; 0 once spent, a large number outside a walk.
double audio_tick_budget_left(void);
double audio_tick_headers_left(void);
// Takes bytes from the walk's counting allowance; false (nothing taken)
// when fewer are left. Outside a walk there is no limit.
bool audio_tick_count_take(int64_t bytes);
// The walk under way, counted from 1; 0 outside a walk.
uint64_t audio_tick_walk(void);
// True for the walk's first of a kind of work on the tick, false after:
// the first is always done, however slow the machine or the disk, so that
// a sound started alone learns its length and starts in its walk (a later
// one is left to a worker once its allowance is spent).
enum audio_tick_first_kind {
    AUDIO_TICK_FIRST_HEADER,  // reading a file's headers
    AUDIO_TICK_FIRST_START,   // opening a decoder to start a sound (bounded only by what it may read)
    AUDIO_TICK_FIRST_OTHER,   // the decoders' look at a file of a kind the header reader does not know,
                              // so that a file no decoder takes leaves args.audio in the walk that adds it
};
bool audio_tick_first(audio_tick_first_kind kind);
// Hands a job to the janitor workers (the queue slot), once the walk ends:
// workers that read files while the walk reads headers would hold the
// virtual file system's lock from it, and slow it several times. Outside a
// walk at once. A pool that refuses a job (it is stopping) runs it in the
// call that hands it over.
void audio_tick_submit(void (*job)(void *), void *arg, int slot);

// Work on the tick for the sounds a walk starts: its time is taken from the
// budget (once, when such work nests).
struct audio_tick_work {
    audio_tick_work();
    ~audio_tick_work();
    audio_tick_work(const audio_tick_work &) = delete;
    audio_tick_work &operator=(const audio_tick_work &) = delete;

private:
    bool outermost_;
};

// Trace hooks as the operations use them.
// Puts every hook back to its no-op.
void audio_trace_hooks_reset(void);
void audio_trace(const char *text);
// A failure: traced, and logged as a warning (subsystem "Audio"), with the
// path on a second line when there is one.
void audio_trace_failure(const char *text, const char *path);

struct audio_trace_scope {
    explicit audio_trace_scope(const char *name) { audio_main.trace_push_scope(name); }
    ~audio_trace_scope() { audio_main.trace_pop_scope(); }
    audio_trace_scope(const audio_trace_scope &) = delete;
    audio_trace_scope &operator=(const audio_trace_scope &) = delete;
};
