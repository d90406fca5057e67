#pragma once
// The sound player: an OpenAL Soft loopback device mixed on SDL's audio
// thread, and the playing sources the simulation tick keeps in step with
// args.audio. Every operation but audio_init and audio_quit runs on the
// simulation thread; OpenAL's own lock guards what the mixer reads.

#include <AL/al.h>
#include <AL/alc.h>
#include <SDL.h>
#include <mruby.h>
#include <stdint.h>

#include "audio/audio_state.h"

struct audio_buffer;
struct audio_stream;

enum audio_source_kind : uint32_t {
    AUDIO_SOURCE_FILE = 0,
    AUDIO_SOURCE_STATIC_PROCEDURAL = 1,
    AUDIO_SOURCE_DYNAMIC_PROCEDURAL = 2,
};

// Returns a block of float samples from SDL's allocator (interleaved when
// stereo) and their count over all channels, or null when it has no block.
// The caller frees the block.
typedef float *(*audio_procedural_callback)(void *data, int *count);

// One sound being played; also the parameter block audio_play_source copies.
struct audio_source {
    uint32_t kind;  // an audio_source_kind
    // file: the path (a playing source points at its cache entry's copy);
    // static: the caller's float samples (read only during creation);
    // dynamic: the audio_procedural_callback.
    void *data;
    union {
        audio_buffer *buffer;  // file: the cache entry
        struct {
            uint32_t count;      // floats over all channels
            uint32_t al_buffer;  // made by creation
        } samples;               // static
        void *callback_data;     // dynamic
    } kind_data;
    mrb_value callable;  // dynamic: answers call with the next block
    int32_t draining;    // dynamic: the callback refused; queue no more
    uint32_t queue_buffers[2];
    int32_t channels;   // 1 or 2
    int32_t frequency;  // frames per second
    float duration;     // seconds; 0 for the dynamic kind
    float x, y, z;      // OpenAL gets (x, 0, y); z is carried only
    float gain;
    float pitch;
    float playtime;       // the position the game asks for
    float last_playtime;  // the position last set or read back
    int32_t looping;      // not applied to the dynamic kind
    int32_t paused;
    int32_t finished;  // stopped by itself, or could not start
    uint32_t al_source;
    audio_source *next;  // newer
    audio_source *prev;  // older
    // Unique for the run: an FFI::CPtr names a source by address and serial,
    // so a stale entry cannot take over a source that reuses an address.
    uint64_t serial;
    // file: its cache entry still loads; it starts once the entry settles.
    // Meanwhile duration is the file's length (0 while a worker still reads
    // what the file is) and last_playtime holds the asked position.
    int32_t loading;
    // file: a sound too long to hold, read from the file as it plays
    // through the two queue buffers.
    audio_stream *stream;
    int64_t queue_start[2];  // stream: the frame each queue buffer starts at; -1 when not queued
    int32_t queue_head;      // stream: the queue buffer OpenAL plays first
};

// Fixed mixing format, also the render stream's audio format.
constexpr int AUDIO_MIX_FREQUENCY = 48000;
constexpr int AUDIO_MIX_CHANNELS = 2;
constexpr int AUDIO_MIX_FRAMES = 1024;
constexpr int AUDIO_MIX_FRAME_BYTES = AUDIO_MIX_CHANNELS * 4;

// 1 when sound can be played, 0 otherwise. Starts SDL's audio subsystem,
// falling back to the "dummy" driver when the chosen one lists no output,
// and logs the driver. The device, its mixing thread and the mixer open
// later on a thread of their own (audio_open_begin; at once when a render
// stream is named); an open that fails retries once with the "dummy"
// driver.
int audio_init(void);
// Starts the open audio_init left for later, on a thread of its own: start-up
// calls it once the first frame is drawn, beside the game's first load.
void audio_open_begin(void);
enum audio_device_status : uint32_t {
    AUDIO_DEVICE_OPENING,  // audio_init's open is still under way
    AUDIO_DEVICE_OPEN,     // sounds play
    AUDIO_DEVICE_NONE,     // no device could be opened
};
// Where the device's open stands; the first call after it has finished
// takes over what it opened. Simulation thread.
audio_device_status audio_device_poll(void);
// Waits for an open still under way, then closes everything.
void audio_quit(void);

// The OpenAL half of the device's open on a loopback device the caller
// opened: context, float32 formats, trace hooks, labels. Tests drive the
// mixer by hand with it and audio_mixer_render.
bool audio_mixer_open(ALCdevice *device);
// Mixes frames of the fixed format into out.
void audio_mixer_render(void *out, int frames);

audio_source *audio_play_source(const audio_source *params);
void audio_update_source(audio_source *source);
void audio_stop_source(audio_source *source);
// Takes a source off the active list without stopping it.
void audio_source_unlink(audio_source *source);
int fill_procedural_buffer(audio_source *source, ALuint buffer);
