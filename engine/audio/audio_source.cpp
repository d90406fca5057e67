#include "audio/audio_source.h"

#define AL_ALEXT_PROTOTYPES
#include <AL/alext.h>
#include <stdlib.h>
#include <string.h>

#include <atomic>

#include "audio/audio_buffer.h"
#include "audio/audio_decoder.h"
#include "audio/audio_stream.h"
#include "core/janitor.h"
#include "core/log.h"
#include "render/renderstream.h"

static uint64_t audio_next_serial = 1;

// Runs on SDL's audio thread: OpenAL mixes straight into SDL's block, which
// then goes to the render stream.
static void SDLCALL audio_sdl_callback(void *userdata, Uint8 *stream, int len)
{
    alcRenderSamplesSOFT((ALCdevice *)userdata, stream, len / AUDIO_MIX_FRAME_BYTES);
    renderstream_audio_tap(stream, len);
}

// A hook the implementation offers replaces its no-op.
template <typename T>
static void audio_fetch_hook(T *hook, void *address)
{
    if (address)
        *hook = (T)address;
}

// What opening a mixer found: the audio state's device half, made apart
// from audio_main so that a thread other than the simulation thread can
// open it while the tick goes on.
struct audio_mixer {
    ALCdevice *device;
    ALCcontext *context;
    int32_t float32;
    ALenum format_mono_float32;
    ALenum format_stereo_float32;
    void *trace[6];  // device label, context label, push, pop, message, buffer label
    audio_buffer_storage_fn buffer_storage;
    audio_map_buffer_fn map_buffer;
    audio_unmap_buffer_fn unmap_buffer;
};

// The context on a loopback device, made current, and what it offers.
static bool audio_mixer_make(ALCdevice *device, audio_mixer *m)
{
    memset(m, 0, sizeof *m);
    // A loopback context needs its format; without attributes it fails.
    const ALCint attributes[] = {
        ALC_FORMAT_CHANNELS_SOFT, ALC_STEREO_SOFT, ALC_FORMAT_TYPE_SOFT, ALC_FLOAT_SOFT,
        ALC_FREQUENCY, AUDIO_MIX_FREQUENCY, 0,
    };
    ALCcontext *context = alcCreateContext(device, attributes);
    if (!context)
        return false;
    m->device = device;
    m->context = context;
    alcMakeContextCurrent(context);
    if (alIsExtensionPresent("AL_EXT_FLOAT32")) {
        m->float32 = 1;
        m->format_mono_float32 = alGetEnumValue("AL_FORMAT_MONO_FLOAT32");
        m->format_stereo_float32 = alGetEnumValue("AL_FORMAT_STEREO_FLOAT32");
    }
    if (alcIsExtensionPresent(device, "ALC_EXT_trace_info")) {
        m->trace[0] = alcGetProcAddress(device, "alcTraceDeviceLabel");
        m->trace[1] = alcGetProcAddress(device, "alcTraceContextLabel");
    }
    if (alIsExtensionPresent("AL_EXT_trace_info")) {
        m->trace[2] = alGetProcAddress("alTracePushScope");
        m->trace[3] = alGetProcAddress("alTracePopScope");
        m->trace[4] = alGetProcAddress("alTraceMessage");
        m->trace[5] = alGetProcAddress("alTraceBufferLabel");
    }
    if (alIsExtensionPresent("AL_SOFTX_map_buffer")) {
        m->buffer_storage = (audio_buffer_storage_fn)alGetProcAddress("alBufferStorageSOFT");
        m->map_buffer = (audio_map_buffer_fn)alGetProcAddress("alMapBufferSOFT");
        m->unmap_buffer = (audio_unmap_buffer_fn)alGetProcAddress("alUnmapBufferSOFT");
    }
    return true;
}

// OpenAL Soft's float formats, which the sound-file cache counts on while
// the device still opens (it reads headers then); the open confirms them.
static void audio_presume_float32(void)
{
    audio_main.float32 = 1;
    audio_main.format_mono_float32 = AL_FORMAT_MONO_FLOAT32;
    audio_main.format_stereo_float32 = AL_FORMAT_STEREO_FLOAT32;
}

static void audio_mixer_adopt(const audio_mixer &m)
{
    bool as_presumed = m.float32 && m.format_mono_float32 == audio_main.format_mono_float32 &&
                       m.format_stereo_float32 == audio_main.format_stereo_float32;
    audio_main.device = m.device;
    audio_main.context = m.context;
    audio_main.float32 = m.float32;
    audio_main.format_mono_float32 = m.format_mono_float32;
    audio_main.format_stereo_float32 = m.format_stereo_float32;
    audio_trace_hooks_reset();
    audio_fetch_hook(&audio_main.trace_device_label, m.trace[0]);
    audio_fetch_hook(&audio_main.trace_context_label, m.trace[1]);
    audio_fetch_hook(&audio_main.trace_push_scope, m.trace[2]);
    audio_fetch_hook(&audio_main.trace_pop_scope, m.trace[3]);
    audio_fetch_hook(&audio_main.trace_message, m.trace[4]);
    audio_fetch_hook(&audio_main.trace_buffer_label, m.trace[5]);
    audio_main.buffer_storage = m.buffer_storage;
    audio_main.map_buffer = m.map_buffer;
    audio_main.unmap_buffer = m.unmap_buffer;
    audio_main.trace_device_label(m.device, "Main output device");
    audio_main.trace_context_label(m.context, "Main output context");
    // Headers read while it opened, under other formats, are read again.
    if (!as_presumed)
        audio_buffer_forget_looked();
}

bool audio_mixer_open(ALCdevice *device)
{
    audio_mixer m;
    if (!audio_mixer_make(device, &m))
        return false;
    audio_mixer_adopt(m);
    return true;
}

void audio_mixer_render(void *out, int frames)
{
    alcRenderSamplesSOFT(audio_main.device, out, frames);
}

// SDL's audio subsystem is up (audio_init started it); audio_quit stops it.
static bool audio_subsystem_up = false;

// The device's open beside the tick: OpenAL's set-up and the context take
// tens of milliseconds (more on a busy machine), a sound server more. The
// thread fills audio_opened and then sets audio_open_state; the simulation
// thread adopts it at its next walk.
enum audio_open_status : int { AUDIO_OPEN_NONE, AUDIO_OPEN_RUNNING, AUDIO_OPEN_DONE, AUDIO_OPEN_FAILED };
static std::atomic<int> audio_open_state{AUDIO_OPEN_NONE};
// How long quitting waits for an open still under way before it goes on
// without the device.
static constexpr Uint32 AUDIO_QUIT_OPEN_WAIT_MS = 1000;
static SDL_Thread *audio_open_thread = nullptr;
static audio_mixer audio_opened;
static SDL_AudioDeviceID audio_opened_id = 0;

// One attempt with the driver SDL picked; undoes itself on failure, leaving
// the subsystem up.
static bool audio_open_device(audio_mixer *m, SDL_AudioDeviceID *id_out)
{
    // A loopback device takes no name.
    ALCdevice *device = alcLoopbackOpenDeviceSOFT(nullptr);
    if (!device)
        return false;
    SDL_AudioSpec want, have;
    SDL_zero(want);
    want.freq = AUDIO_MIX_FREQUENCY;
    want.format = AUDIO_F32SYS;
    want.channels = AUDIO_MIX_CHANNELS;
    want.samples = AUDIO_MIX_FRAMES;
    want.callback = audio_sdl_callback;
    want.userdata = device;
    // No allowed changes: SDL converts to the device, so the callback always
    // gets 1,024 stereo float frames.
    SDL_AudioDeviceID id = SDL_OpenAudioDevice(nullptr, 0, &want, &have, 0);
    if (id == 0) {
        alcCloseDevice(device);
        return false;
    }
    if (!audio_mixer_make(device, m)) {
        SDL_CloseAudioDevice(id);
        alcCloseDevice(device);
        return false;
    }
    *id_out = id;
    SDL_PauseAudioDevice(id, 0);
    return true;
}

// Without a sound card SDL's ALSA driver initialises, but its device does
// not open. SDL reads the variable only when the subsystem starts.
static bool audio_restart_dummy(void)
{
    SDL_QuitSubSystem(SDL_INIT_AUDIO);
    setenv("SDL_AUDIODRIVER", "dummy", 1);
    audio_subsystem_up = SDL_InitSubSystem(SDL_INIT_AUDIO) == 0;
    return audio_subsystem_up;
}

static void audio_log_driver(void)
{
    const char *driver = SDL_GetCurrentAudioDriver();
    log_info("Audio", "Audio driver: %s", driver ? driver : "(none)");
}

// A driver that lists no output device cannot open its default one either.
static bool audio_driver_has_output(void)
{
    const char *driver = SDL_GetCurrentAudioDriver();
    if (driver && (strcmp(driver, "dummy") == 0 || strcmp(driver, "disk") == 0))
        return true;
    return SDL_GetNumAudioDevices(0) != 0;
}

// The open, falling back once to the "dummy" driver (logged as it is at
// start-up). Not on the simulation thread.
static bool audio_open_with_fallback(audio_mixer *m, SDL_AudioDeviceID *id)
{
    if (audio_open_device(m, id))
        return true;
    if (audio_restart_dummy() && audio_open_device(m, id)) {
        audio_log_driver();
        return true;
    }
    return false;
}

static int SDLCALL audio_open_main(void *)
{
    bool opened = audio_open_with_fallback(&audio_opened, &audio_opened_id);
    if (!opened)
        audio_trace_failure("Couldn't open an audio device", nullptr);
    audio_open_state.store(opened ? AUDIO_OPEN_DONE : AUDIO_OPEN_FAILED, std::memory_order_release);
    return 0;
}

// Takes over what the open made, once it has finished.
static void audio_open_take(void)
{
    if (audio_open_state.load(std::memory_order_acquire) != AUDIO_OPEN_DONE || audio_main.context)
        return;
    audio_mixer_adopt(audio_opened);
    audio_main.sdl_device = audio_opened_id;
}

int audio_init(void)
{
    janitor_submit([](void *) { audio_decoder_warm(); }, nullptr, AUDIO_JANITOR_SLOT, false);
    audio_open_state.store(AUDIO_OPEN_NONE);
    audio_subsystem_up = SDL_InitSubSystem(SDL_INIT_AUDIO) == 0;
    if (!audio_subsystem_up || !audio_driver_has_output()) {
        if (!audio_restart_dummy())
            return 0;
    }
    // A render stream records the mixed blocks from the start, so it opens
    // the device here.
    if (renderstream_requested()) {
        audio_mixer m;
        SDL_AudioDeviceID id = 0;
        if (!audio_open_device(&m, &id) && !(audio_restart_dummy() && audio_open_device(&m, &id))) {
            SDL_QuitSubSystem(SDL_INIT_AUDIO);
            audio_subsystem_up = false;
            return 0;
        }
        audio_mixer_adopt(m);
        audio_main.sdl_device = id;
        audio_log_driver();
        return 1;
    }
    // Otherwise the device, its mixing thread and the context open beside
    // the game's first load (audio_open_begin), so that neither the first
    // frame nor the first sound waits for them.
    audio_log_driver();
    audio_presume_float32();
    audio_open_state.store(AUDIO_OPEN_RUNNING);
    return 1;
}

void audio_open_begin(void)
{
    if (audio_open_state.load() != AUDIO_OPEN_RUNNING || audio_open_thread)
        return;
    audio_open_thread = SDL_CreateThread(audio_open_main, "audio open", nullptr);
    if (!audio_open_thread)
        audio_open_main(nullptr);
}

audio_device_status audio_device_poll(void)
{
    if (audio_main.context)
        return AUDIO_DEVICE_OPEN;
    switch (audio_open_state.load(std::memory_order_acquire)) {
    case AUDIO_OPEN_RUNNING: return AUDIO_DEVICE_OPENING;
    case AUDIO_OPEN_DONE: audio_open_take(); return AUDIO_DEVICE_OPEN;
    default: return AUDIO_DEVICE_NONE;
    }
}

// Waits up to AUDIO_QUIT_OPEN_WAIT_MS for an open still under way; false
// when it is still under way then (a sound server that hangs, a disk driver
// writing into a FIFO nobody reads): the opening thread is left to itself,
// and nothing it may still open is touched.
static bool audio_open_wait(void)
{
    if (!audio_open_thread)
        return true;
    Uint64 until = SDL_GetTicks64() + AUDIO_QUIT_OPEN_WAIT_MS;
    while (audio_open_state.load(std::memory_order_acquire) == AUDIO_OPEN_RUNNING && SDL_GetTicks64() < until)
        SDL_Delay(1);
    bool ended = audio_open_state.load(std::memory_order_acquire) != AUDIO_OPEN_RUNNING;
    if (ended) {
        SDL_WaitThread(audio_open_thread, nullptr);
    } else {
        SDL_DetachThread(audio_open_thread);
        log_warn("Audio", "The audio device did not open within a second of quitting; quitting without it.");
    }
    audio_open_thread = nullptr;
    return ended;
}

void audio_quit(void)
{
    // An open still under way (a game that quit at once) finishes first,
    // unless it does not finish.
    if (!audio_open_wait()) {
        // No source was made without the device: only headers read while
        // it opened go. SDL's audio subsystem is left as it is, since the
        // opening thread is inside it.
        audio_open_state.store(AUDIO_OPEN_NONE);
        audio_buffer_free_all();
        audio_subsystem_up = false;
        audio_main.float32 = 0;
        return;
    }
    audio_open_take();
    audio_open_state.store(AUDIO_OPEN_NONE);
    audio_trace_scope scope("audio_quit");
    // Closing SDL's device joins the audio thread, so nothing mixes below.
    if (audio_main.sdl_device) {
        SDL_CloseAudioDevice(audio_main.sdl_device);
        audio_main.sdl_device = 0;
    }
    if (audio_subsystem_up) {
        SDL_QuitSubSystem(SDL_INIT_AUDIO);
        audio_subsystem_up = false;
    }
    if (audio_main.context) {
        alListenerf(AL_GAIN, 0.0f);
        while (audio_main.sources)
            audio_stop_source(audio_main.sources);
        audio_buffer_free_all();
        alcMakeContextCurrent(nullptr);
        alcDestroyContext(audio_main.context);
        audio_main.context = nullptr;
    } else {
        audio_buffer_free_all();  // headers read while the device opened
    }
    if (audio_main.device) {
        alcCloseDevice(audio_main.device);
        audio_main.device = nullptr;
    }
    audio_main.float32 = 0;
    audio_main.format_mono_float32 = 0;
    audio_main.format_stereo_float32 = 0;
    audio_main.buffer_storage = nullptr;
    audio_main.map_buffer = nullptr;
    audio_main.unmap_buffer = nullptr;
}

// The furthest frame a seek asks a stream for: past the end of any file,
// and far from overflowing 64-bit arithmetic (the decoders' too).
static constexpr double AUDIO_SEEK_FRAME_MOST = 9007199254740992.0;  // 2**53

// Empties a streamed source's queue and asks its stream for the sound from
// t seconds on (t >= 0; a stream of no known length is not clamped above,
// so t may be infinite); it plays again once blocks come.
static void audio_stream_restart(audio_source *s, float t)
{
    alSourceStop(s->al_source);
    alSourcei(s->al_source, AL_BUFFER, 0);
    s->queue_start[0] = s->queue_start[1] = -1;
    double frame = (double)t * s->frequency;
    audio_stream_seek(s->stream, (int64_t)(frame < AUDIO_SEEK_FRAME_MOST ? frame : AUDIO_SEEK_FRAME_MOST));
}

// Seeks to the asked play position when it changed. OpenAL Soft refuses an
// offset equal to the length (the source would play on), so a seek to the
// end of a sound that does not loop stops the source instead and returns
// true: the caller counts it as stopped (a stop does not change a source
// that never played).
static bool audio_seek(audio_source *s)
{
    if (s->playtime == s->last_playtime)
        return false;
    float t = s->playtime;
    bool at_end = false;
    if (!(t > 0.0f)) {
        t = 0.0f;  // NaN too
    } else if (t >= s->duration) {
        if (s->looping) {
            t = 0.0f;
        } else {
            t = s->duration;
            at_end = s->duration > 0.0f;
        }
    }
    if (at_end)
        alSourceStop(s->al_source);
    else if (s->stream)
        audio_stream_restart(s, t);
    else
        alSourcef(s->al_source, AL_SEC_OFFSET, t);
    s->last_playtime = t;
    return at_end;
}

static void audio_apply_placement(const audio_source *s)
{
    alSource3f(s->al_source, AL_POSITION, s->x, 0.0f, s->y);
    alSourcef(s->al_source, AL_GAIN, s->gain);
    alSourcef(s->al_source, AL_PITCH, s->pitch);
}

// A file source whose entry has settled: attaches the whole sound or opens
// the stream (the entry's first one, which the header's reader began, when
// no source took it yet). False when the stream cannot be opened, said
// here.
static bool audio_file_begin(audio_source *s)
{
    audio_buffer *entry = s->kind_data.buffer;
    s->channels = (int32_t)entry->channels;
    s->frequency = (int32_t)entry->frequency;
    s->duration = audio_buffer_duration(entry);
    if (entry->state == AUDIO_BUFFER_STREAMED) {
        s->stream = entry->first_stream;
        entry->first_stream = nullptr;
        int error = 0;
        if (s->stream)
            audio_stream_set_looping(s->stream, s->looping != 0);
        else
            s->stream = audio_stream_open(entry->path, s->looping != 0, entry->probed, entry->stamp.archived,
                                          entry->stamp, entry->frames, &error);
        if (!audio_buffer_stream_opened(entry->path, error))
            audio_trace_failure("get_buffer failed!", entry->path);
        if (!s->stream)
            return false;
        alGenBuffers(2, s->queue_buffers);
        return true;
    }
    alSourcei(s->al_source, AL_BUFFER, (ALint)entry->al_buffer);
    alSourcei(s->al_source, AL_LOOPING, s->looping ? AL_TRUE : AL_FALSE);
    return true;
}

// A loading file source: true once its entry has settled and it plays from
// now on. Until then the asked position is held; a file that failed ends
// the source.
static bool audio_file_settle(audio_source *s)
{
    audio_buffer *entry = s->kind_data.buffer;
    uint32_t state = audio_buffer_settle(entry);
    if (state == AUDIO_BUFFER_LOOKED) {
        // A worker has said what the file is (the device was still opening
        // then): it starts loading now.
        audio_buffer_get(entry->path);
        state = entry->state;
    }
    if (state == AUDIO_BUFFER_LOADING) {
        s->last_playtime = s->playtime;
        return false;
    }
    s->loading = 0;
    if (state == AUDIO_BUFFER_FAILED || (state == AUDIO_BUFFER_READY && !entry->al_buffer)) {
        // Its file's failure was logged once, not once per source.
        audio_trace("get_buffer failed!");
        s->finished = 1;
        return false;
    }
    if (!audio_file_begin(s)) {
        s->finished = 1;
        return false;
    }
    s->last_playtime = 0.0f;  // so that the asked position is sought now
    return true;
}

// A streamed file source: hands the played queue buffers back and queues
// the blocks its stream has ready. Returns the state to go on with: a queue
// that ran dry while blocks still come counts as paused (it plays again),
// one whose stream has ended as stopped, and one still waiting for its
// first blocks as AL_NONE (neither played nor finished).
static ALint audio_stream_pump(audio_source *s, ALint state)
{
    ALint processed = 0;
    alGetSourcei(s->al_source, AL_BUFFERS_PROCESSED, &processed);
    for (; processed > 0; processed--) {
        ALuint buffer = 0;
        alSourceUnqueueBuffers(s->al_source, 1, &buffer);
        int i = buffer == s->queue_buffers[0] ? 0 : 1;
        s->queue_start[i] = -1;
        s->queue_head = 1 - i;
    }
    bool ended = false;
    for (int i = 0; i < 2; i++) {
        int slot = (s->queue_head + i) % 2;
        if (s->queue_start[slot] >= 0)
            continue;
        audio_stream_block b;
        if (!audio_stream_take(s->stream, &b, &ended))
            break;
        alBufferData(s->queue_buffers[slot], b.format, b.samples, (ALsizei)b.bytes, (ALsizei)b.frequency);
        audio_stream_give_back(s->stream, &b);
        alSourceQueueBuffers(s->al_source, 1, &s->queue_buffers[slot]);
        if (s->queue_start[1 - slot] < 0)
            s->queue_head = slot;
        s->queue_start[slot] = b.start;
    }
    bool queued = s->queue_start[0] >= 0 || s->queue_start[1] >= 0;
    if (state != AL_STOPPED && state != AL_INITIAL)
        return state;
    if (queued) {
        if (state == AL_STOPPED)
            audio_trace("Streaming source appears to have suffered buffer queue starvation.");
        return AL_PAUSED;
    }
    return ended ? AL_STOPPED : AL_NONE;
}

// A streamed source's play position: the head buffer's start in the file
// and the offset into it.
static void audio_stream_position(audio_source *s)
{
    int64_t start = s->queue_start[s->queue_head];
    if (start < 0 || s->frequency <= 0)
        return;  // nothing queued: the last position holds
    ALint offset = 0;
    alGetSourcei(s->al_source, AL_SAMPLE_OFFSET, &offset);
    s->last_playtime = (float)((double)(start + offset) / s->frequency);
}

audio_source *audio_play_source(const audio_source *params)
{
    audio_trace_scope scope("audio_play_source");
    const char *path = params->kind == AUDIO_SOURCE_FILE ? (const char *)params->data : nullptr;
    switch (params->kind) {
    case AUDIO_SOURCE_DYNAMIC_PROCEDURAL: audio_trace("dynamic procedural audio"); break;
    case AUDIO_SOURCE_STATIC_PROCEDURAL: audio_trace("static procedural audio"); break;
    case AUDIO_SOURCE_FILE: audio_trace("audio from a file"); break;
    default: audio_trace_failure("unkown audio source input type?!", nullptr); return nullptr;
    }

    audio_buffer *entry = nullptr;
    if (params->kind != AUDIO_SOURCE_FILE) {
        bool sized = params->kind != AUDIO_SOURCE_STATIC_PROCEDURAL ||
                     (uint64_t)params->kind_data.samples.count * 4 <= 0x7FFFFFFFull;
        if (!audio_main.float32 || !params->data || (params->channels != 1 && params->channels != 2) ||
            params->frequency <= 0 || !sized) {
            audio_trace_failure("bogus params supplied", nullptr);
            return nullptr;
        }
    } else {
        if (!path) {
            audio_trace_failure("get_buffer failed!", nullptr);
            return nullptr;
        }
        entry = audio_buffer_get(path);
        if (!entry) {
            // Why was logged where it happened, once for the file: a refused
            // file started again costs no further warning.
            audio_trace("get_buffer failed!");
            return nullptr;
        }
    }

    audio_source *s = (audio_source *)SDL_malloc(sizeof *s);
    if (!s) {
        audio_trace_failure("Out of memory!", path);
        return nullptr;
    }
    *s = *params;
    alGetError();
    alGenSources(1, &s->al_source);
    if (alGetError() != AL_NO_ERROR) {
        // OpenAL Soft has a fixed number of sources.
        SDL_free(s);
        audio_trace_failure("Failed to generate AL source!", path);
        return nullptr;
    }
    s->finished = 0;
    s->serial = audio_next_serial++;
    s->next = s->prev = nullptr;
    s->loading = 0;
    s->stream = nullptr;
    s->queue_start[0] = s->queue_start[1] = -1;
    s->queue_head = 0;
    // Stereo sounds play as they are, not panned about the listener.
    alSourcei(s->al_source, AL_DIRECT_CHANNELS_SOFT, AL_TRUE);

    switch (s->kind) {
    case AUDIO_SOURCE_DYNAMIC_PROCEDURAL:
        alGenBuffers(2, s->queue_buffers);
        s->draining = 0;
        s->duration = 0.0f;
        if (!fill_procedural_buffer(s, s->queue_buffers[0])) {
            audio_trace_failure("Failed to fill first procedural buffer!", nullptr);
            s->paused = 1;
            s->finished = 1;
        } else if (!fill_procedural_buffer(s, s->queue_buffers[1])) {
            // A stream of one block: it plays out and ends.
            audio_trace("Failed to fill second procedural buffer!");
            s->draining = 1;
        }
        break;
    case AUDIO_SOURCE_STATIC_PROCEDURAL: {
        ALuint buffer = 0;
        alGenBuffers(1, &buffer);
        uint32_t count = s->kind_data.samples.count;
        alBufferData(buffer, audio_float_format(s->channels), s->data, (ALsizei)(count * 4), s->frequency);
        s->kind_data.samples.al_buffer = buffer;
        s->duration = (float)(count / (uint32_t)s->channels) / (float)s->frequency;
        alSourcei(s->al_source, AL_BUFFER, (ALint)buffer);
        alSourcei(s->al_source, AL_LOOPING, s->looping ? AL_TRUE : AL_FALSE);
        break;
    }
    default:
        s->data = entry->path;
        s->kind_data.buffer = entry;
        entry->use_count++;
        s->duration = audio_buffer_duration(entry);
        if (entry->state == AUDIO_BUFFER_LOADING) {
            s->loading = 1;
        } else if (!audio_file_begin(s)) {
            alDeleteSources(1, &s->al_source);
            audio_buffer_release(entry);
            SDL_free(s);
            return nullptr;
        }
        break;
    }

    audio_apply_placement(s);
    if (s->loading) {
        // It starts, at the asked position, once its file has loaded.
        s->last_playtime = s->playtime;
    } else if (audio_seek(s)) {
        audio_trace("Marking source as finished.");
        s->finished = 1;
    } else if (s->stream) {
        ALint state = audio_stream_pump(s, AL_INITIAL);
        if (state == AL_PAUSED && !s->paused)
            alSourcePlay(s->al_source);
    } else if (!s->paused) {
        alSourcePlay(s->al_source);
    }

    s->prev = audio_main.sources;
    if (audio_main.sources)
        audio_main.sources->next = s;
    audio_main.sources = s;
    return s;
}

int fill_procedural_buffer(audio_source *source, ALuint buffer)
{
    audio_trace_scope scope("fill_procedural_buffer");
    if (!audio_main.float32) {
        audio_trace_failure("uhoh, no float32 support!", nullptr);
        return 0;
    }
    if (source->kind != AUDIO_SOURCE_DYNAMIC_PROCEDURAL) {
        audio_trace_failure("uhoh, not a procedural source!", nullptr);
        return 0;
    }
    int count = 0;
    float *block = ((audio_procedural_callback)source->data)(source->kind_data.callback_data, &count);
    // Only whole frames: an odd stereo count loses its last float.
    if (block && count > 0)
        count -= count % source->channels;
    if (!block || count <= 0) {
        SDL_free(block);
        // The normal end of a stream, so no warning.
        audio_trace("Procedural callback returned NULL, we're done.");
        return 0;
    }
    alBufferData(buffer, audio_float_format(source->channels), block, (ALsizei)((int64_t)count * 4),
                 source->frequency);
    SDL_free(block);
    alSourceQueueBuffers(source->al_source, 1, &buffer);
    return 1;
}

static void audio_source_refresh(audio_source *s);

void audio_update_source(audio_source *s)
{
    audio_trace_scope scope("audio_update_source");
    if (!s->loading) {
        audio_source_refresh(s);
        return;
    }
    // A sound whose file a worker has read starts within the walk's budget:
    // a walk that finds many ready leaves the rest to the next.
    if (audio_tick_budget_left() <= 0.0) {
        s->last_playtime = s->playtime;
        return;
    }
    audio_tick_work work;
    if (audio_file_settle(s))
        audio_source_refresh(s);
}

// A file source whose entry has failed (its file changed under a reader,
// its stream's reader failed): what plays is not the file its entry was told
// of, so it ends now. True when it has.
static bool audio_file_failed(audio_source *s)
{
    if (s->kind != AUDIO_SOURCE_FILE)
        return false;
    audio_buffer *entry = s->kind_data.buffer;
    bool reader = false;
    if (s->stream && audio_stream_failed(s->stream, &reader))
        audio_buffer_stream_failed(entry, reader);
    if (entry->state != AUDIO_BUFFER_FAILED)
        return false;
    alSourceStop(s->al_source);
    s->finished = 1;
    return true;
}

// The update of a source that plays (or is paused).
static void audio_source_refresh(audio_source *s)
{
    if (s->kind == AUDIO_SOURCE_FILE && s->kind_data.buffer->load)
        audio_buffer_settle(s->kind_data.buffer);  // a whole decode for later plays
    if (audio_file_failed(s))
        return;
    if (s->stream)
        audio_stream_set_looping(s->stream, s->looping != 0);  // a queue is never looped by OpenAL
    else if (s->kind != AUDIO_SOURCE_DYNAMIC_PROCEDURAL)
        alSourcei(s->al_source, AL_LOOPING, s->looping ? AL_TRUE : AL_FALSE);
    bool sought = s->playtime != s->last_playtime;
    bool ended = audio_seek(s);
    audio_apply_placement(s);
    ALint state = AL_STOPPED;
    alGetSourcei(s->al_source, AL_SOURCE_STATE, &state);
    if (s->stream) {
        state = audio_stream_pump(s, state);
        // A seek made here may have found its reader failed.
        if (sought && audio_file_failed(s))
            return;
    }
    if (ended)
        state = AL_STOPPED;
    if (s->paused) {
        if (state == AL_PLAYING) {
            alSourcePause(s->al_source);
        } else if (state == AL_STOPPED) {
            audio_trace("Marking source as finished.");
            s->finished = 1;
        }
    } else {
        if (s->kind == AUDIO_SOURCE_DYNAMIC_PROCEDURAL && !s->draining) {
            ALint processed = 0;
            alGetSourcei(s->al_source, AL_BUFFERS_PROCESSED, &processed);
            for (; processed > 0; processed--) {
                ALuint buffer = 0;
                alSourceUnqueueBuffers(s->al_source, 1, &buffer);
                if (!fill_procedural_buffer(s, buffer)) {
                    audio_trace("Procedural buffer says stop. Marking source as draining so we don't queue more.");
                    s->draining = 1;
                } else if (state == AL_STOPPED) {
                    audio_trace("Streaming source appears to have suffered buffer queue starvation.");
                    state = AL_PAUSED;
                }
            }
        }
        if (state == AL_INITIAL || state == AL_PAUSED) {
            alSourcePlay(s->al_source);
        } else if (state == AL_STOPPED) {
            audio_trace("Marking source as finished.");
            s->finished = 1;
        }
    }
    if (s->stream) {
        audio_stream_position(s);
        s->playtime = s->last_playtime;
        return;
    }
    ALfloat offset = 0.0f;
    alGetSourcef(s->al_source, AL_SEC_OFFSET, &offset);
    s->last_playtime = offset;
    s->playtime = offset;
}

void audio_source_unlink(audio_source *s)
{
    if (s->prev)
        s->prev->next = s->next;
    if (s->next)
        s->next->prev = s->prev;
    if (audio_main.sources == s)
        audio_main.sources = s->prev;
    s->next = s->prev = nullptr;
}

void audio_stop_source(audio_source *s)
{
    if (!s)
        return;
    audio_trace_scope scope("audio_stop_source");
    audio_source_unlink(s);
    alSourceStop(s->al_source);
    alSourcei(s->al_source, AL_BUFFER, 0);
    alDeleteSources(1, &s->al_source);
    switch (s->kind) {
    case AUDIO_SOURCE_DYNAMIC_PROCEDURAL: alDeleteBuffers(2, s->queue_buffers); break;
    case AUDIO_SOURCE_STATIC_PROCEDURAL: alDeleteBuffers(1, &s->kind_data.samples.al_buffer); break;
    default:
        if (s->stream) {
            audio_stream_close(s->stream);
            alDeleteBuffers(2, s->queue_buffers);
        }
        audio_buffer_release(s->kind_data.buffer);
        break;
    }
    SDL_free(s);
}
