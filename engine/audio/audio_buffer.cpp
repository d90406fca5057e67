#include "audio/audio_buffer.h"

#include <AL/al.h>
#include <SDL.h>
#include <string.h>

#include <atomic>
#include <mutex>
#include <new>

#include "audio/audio_state.h"
#include "audio/audio_stream.h"
#include "core/janitor.h"
#include "core/vfs.h"
#include "platform/heap_trim.h"

// A decode step on the janitor takes about this long, so that other jobs
// (the log, the render stream) and, without workers, the main thread's
// frames go on between steps.
static constexpr double AUDIO_LOAD_STEP_MS = 4.0;
// The most a sound decoded whole on the tick may hold (5 s of 48 kHz
// 16-bit stereo): its copy into OpenAL is made on the tick too.
static constexpr uint64_t AUDIO_TICK_WHOLE_BYTES = 1u << 20;

// One decode in flight. The job owns whole; the entry's side reads the
// result once finished is set, without waiting for the lock. The lock keeps
// audio_quit from abandoning a load (and destroying the context) while its
// job uploads; once abandoned the job frees it.
struct audio_load {
    std::mutex lock;
    std::atomic<bool> finished{false};  // set under lock: the result below holds
    bool abandoned = false;             // under lock
    audio_whole whole;
    uint32_t state = AUDIO_BUFFER_FAILED;
    ALuint al_buffer = 0;
    audio_decoder_info info = {};
    uint64_t size = 0;
    // The sound's length once the decode knows it, before it finishes (an
    // MP3 that states none: its frames counted by the first step); -1 until
    // then.
    std::atomic<int64_t> frames{-1};
};

audio_buffer *audio_buffer_find(const char *path)
{
    for (audio_buffer *b = audio_main.buffers; b; b = b->next)
        if (strcmp(b->path, path) == 0)
            return b;
    return nullptr;
}

static void audio_load_free(audio_load *load)
{
    audio_whole_end(&load->whole);
    delete load;
}

// OpenAL copies the samples into the buffer. Mapped, the copy runs without
// OpenAL's buffer lock.
static void audio_load_upload(ALuint buffer, const audio_decoded &d)
{
    void *to = nullptr;
    if (audio_main.buffer_storage && audio_main.map_buffer && audio_main.unmap_buffer) {
        alGetError();
        audio_main.buffer_storage(buffer, d.format, nullptr, (ALsizei)d.size, (ALsizei)d.frequency,
                                  AUDIO_MAP_WRITE_BIT);
        to = alGetError() == AL_NO_ERROR ? audio_main.map_buffer(buffer, 0, (ALsizei)d.size, AUDIO_MAP_WRITE_BIT)
                                         : nullptr;
    }
    if (to) {
        memcpy(to, d.samples, (size_t)d.size);
        audio_main.unmap_buffer(buffer);
    } else {
        alBufferData(buffer, d.format, d.samples, (ALsizei)d.size, (ALsizei)d.frequency);
    }
}

// A new OpenAL buffer holding the samples; 0 when none could be made.
static ALuint audio_buffer_make(const audio_decoded &d)
{
    ALuint buffer = 0;
    alGenBuffers(1, &buffer);
    if (!buffer || !alIsBuffer(buffer))
        return 0;
    audio_load_upload(buffer, d);
    return buffer;
}

// Publishes the decode's result. A whole sound is handed to OpenAL here,
// off the tick: OpenAL keeps its own copy, and the upload of a long sound
// takes tens of milliseconds. Nothing touches load after its lock is let go,
// since the entry's side may free it from then on.
static void audio_load_finish(audio_load *load, audio_whole_result result)
{
    std::unique_lock<std::mutex> hold(load->lock);
    if (load->abandoned) {
        hold.unlock();
        if (result == AUDIO_WHOLE_DONE)
            load->whole.out.free_samples(load->whole.out.samples);
        audio_load_free(load);
        return;
    }
    load->info = load->whole.info;
    if (result == AUDIO_WHOLE_DONE) {
        audio_decoded &d = load->whole.out;
        load->al_buffer = audio_buffer_make(d);
        d.free_samples(d.samples);
        load->size = d.size;
        load->state = AUDIO_BUFFER_READY;
        // A decode of megabytes usually sits in the middle of the heap, where
        // free() keeps it: give the pages back, so a loaded sound costs its
        // samples once.
        heap_trim_after_free(d.size);
        memset(&d, 0, sizeof d);
    } else {
        load->state = result == AUDIO_WHOLE_STREAM ? AUDIO_BUFFER_STREAMED : AUDIO_BUFFER_FAILED;
    }
    audio_whole_end(&load->whole);
    load->finished.store(true, std::memory_order_release);
}

static void audio_load_job(void *arg)
{
    audio_load *load = (audio_load *)arg;
    bool abandoned;
    {
        std::lock_guard<std::mutex> hold(load->lock);
        abandoned = load->abandoned;
    }
    if (abandoned) {
        audio_load_free(load);
        return;
    }
    audio_whole_result r = audio_whole_step(&load->whole, AUDIO_LOAD_STEP_MS);
    if (r == AUDIO_WHOLE_MORE)
        load->frames.store(load->whole.info.frames, std::memory_order_release);
    // A pool that refuses the next step (it is stopping) leaves the rest to
    // this call.
    if (r == AUDIO_WHOLE_MORE && janitor_submit(audio_load_job, load, AUDIO_JANITOR_SLOT, false))
        return;
    if (r == AUDIO_WHOLE_MORE)
        r = audio_whole_step(&load->whole, 0);
    audio_load_finish(load, r);
}

static void audio_buffer_unlink(audio_buffer *entry)
{
    for (audio_buffer **at = &audio_main.buffers; *at; at = &(*at)->next) {
        if (*at == entry) {
            *at = entry->next;
            break;
        }
    }
    entry->next = nullptr;
}

static void audio_buffer_free(audio_buffer *entry)
{
    audio_stream_close(entry->first_stream);
    if (entry->al_buffer)
        alDeleteBuffers(1, &entry->al_buffer);
    SDL_free(entry->path);
    SDL_free(entry);
}

static const char *audio_loaded_text(uint32_t kind)
{
    static const char *const loaded[] = {"Loaded a .wav file", "Loaded an .ogg file", "Loaded an .mp3 file"};
    return loaded[kind <= AUDIO_DECODER_MP3 ? kind : 0];
}

// Starts the whole decode of entry's file on the janitor; for a streamed
// entry it serves later plays. When the pool cannot take it, it runs here,
// and false says that the entry has settled (freed when it failed).
static bool audio_buffer_decode_later(audio_buffer *entry)
{
    audio_load *load = new (std::nothrow) audio_load;
    SDL_RWops *rw = load ? audio_rw_buffered(vfs_rwops_open_read(entry->path)) : nullptr;
    if (!rw) {
        delete load;
        if (entry->state == AUDIO_BUFFER_STREAMED)
            return true;  // it streams, and is never held
        audio_trace_failure("Unsupported or corrupted audio file.", entry->path);
        audio_buffer_unlink(entry);
        audio_buffer_free(entry);  // no source uses it yet
        return false;
    }
    audio_whole_begin(&load->whole, rw);
    entry->load = load;
    if (janitor_submit(audio_load_job, load, AUDIO_JANITOR_SLOT, false))
        return true;
    audio_load_finish(load, audio_whole_step(&load->whole, 0));
    return audio_buffer_settle(entry) != AUDIO_BUFFER_FAILED;
}

// A sound decoded whole on the tick: its OpenAL buffer, which keeps its own
// copy, so the decoded samples are freed.
static void audio_buffer_hold(audio_buffer *entry, audio_decoded *d)
{
    ALuint buffer = audio_buffer_make(*d);
    entry->state = AUDIO_BUFFER_READY;
    entry->al_buffer = buffer;
    entry->size = (uint32_t)d->size;
    d->free_samples(d->samples);
    memset(d, 0, sizeof *d);
    if (buffer)
        audio_main.trace_buffer_label(buffer, entry->path);
    else
        audio_trace_failure("Failed to generate AL buffer!", entry->path);
}

audio_buffer *audio_buffer_load(const char *path)
{
    audio_trace_scope scope("cachenew_buffer");
    audio_trace("Load new audio file:");
    audio_trace(path);
    audio_buffer *entry = (audio_buffer *)SDL_calloc(1, sizeof *entry);
    if (entry)
        entry->path = SDL_strdup(path);
    if (!entry || !entry->path) {
        if (entry)
            SDL_free(entry->path);
        SDL_free(entry);
        audio_trace_failure("Out of memory!", path);
        return nullptr;
    }
    // What the file is comes from its header, read here: the walk that
    // adds the sound learns its length, or that no decoder takes it. A
    // short sound is decoded whole at once; a longer one starts streaming
    // with what the tick's budget decoded, while its whole decode (when it
    // fits one) goes on off the tick for later plays.
    SDL_RWops *rw = audio_rw_buffered(vfs_rwops_open_read(path));
    audio_whole w;
    audio_whole_begin(&w, rw, true);
    w.stop_bytes = AUDIO_TICK_WHOLE_BYTES;
    audio_whole_result r = rw ? audio_whole_step(&w, 1.0) : AUDIO_WHOLE_FAILED;  // the header only
    if (r == AUDIO_WHOLE_MORE) {
        // A sound longer than the tick holds (or of a length not known yet)
        // gets its first quarter second here, which its stream plays first.
        uint64_t frame_bytes = (uint64_t)w.info.channels * w.info.bits / 8;
        if (w.info.frames < 0 || (uint64_t)w.info.frames * frame_bytes > AUDIO_TICK_WHOLE_BYTES)
            w.stop_bytes = w.info.frequency / 4 * frame_bytes;
        audio_tick_decoding decoding;
        // Read once: a step of 0 ms would be one without a limit.
        double left = audio_tick_budget_left();
        if (left > 0.0)
            r = audio_whole_step(&w, left);
    }
    if (r == AUDIO_WHOLE_FAILED) {
        audio_whole_end(&w);
        audio_trace_failure("Unsupported or corrupted audio file.", path);
        SDL_free(entry->path);
        SDL_free(entry);
        return nullptr;
    }
    entry->next = audio_main.buffers;
    audio_main.buffers = entry;
    entry->frames = -1;
    if (r == AUDIO_WHOLE_LATER) {
        // Only a whole decode tells: the sound starts once it has loaded.
        audio_whole_end(&w);
        entry->state = AUDIO_BUFFER_LOADING;
        return audio_buffer_decode_later(entry) ? entry : nullptr;
    }
    const audio_decoder_info info = w.info;
    entry->probed = true;
    entry->bits = info.bits;
    entry->channels = info.channels;
    entry->frequency = info.frequency;
    entry->frames = info.frames;
    audio_trace(audio_loaded_text(info.kind));
    if (r == AUDIO_WHOLE_DONE) {
        audio_buffer_hold(entry, &w.out);
        audio_whole_end(&w);
        return entry;
    }
    entry->state = AUDIO_BUFFER_STREAMED;
    void *samples = nullptr;
    int64_t frames = 0;
    audio_decoder *decoder = audio_whole_detach(&w, &samples, &frames);
    audio_whole_end(&w);
    entry->first_stream = audio_stream_adopt(decoder, info, samples, frames, false);
    if (r == AUDIO_WHOLE_MORE)
        audio_buffer_decode_later(entry);
    return entry;
}

uint32_t audio_buffer_settle(audio_buffer *entry)
{
    audio_load *load = entry->load;
    if (!load)
        return entry->state;
    if (!load->finished.load(std::memory_order_acquire)) {
        // A streamed MP3 that states no length knows it once its frames
        // are counted, long before its decode ends.
        if (entry->state == AUDIO_BUFFER_STREAMED && entry->frames < 0)
            entry->frames = load->frames.load(std::memory_order_acquire);
        return entry->state;
    }
    // The job let go of the lock right after setting finished; taking it
    // once makes sure it has.
    { std::lock_guard<std::mutex> hold(load->lock); }
    entry->load = nullptr;
    // A streamed entry's sources play already; its decode only serves
    // later plays.
    bool streamed = entry->state == AUDIO_BUFFER_STREAMED;
    uint32_t state = load->state;
    const audio_decoder_info info = load->info;
    ALuint al_buffer = load->al_buffer;
    uint64_t size = load->size;
    delete load;

    audio_trace_scope scope("cachenew_buffer");
    if (state == AUDIO_BUFFER_FAILED) {
        audio_trace_failure("Unsupported or corrupted audio file.", entry->path);
        if (streamed)
            return entry->state;  // its streams play up to the damage
        entry->state = AUDIO_BUFFER_FAILED;
        audio_buffer_unlink(entry);
        if (entry->use_count == 0)
            audio_buffer_free(entry);
        return AUDIO_BUFFER_FAILED;
    }
    entry->state = state;
    entry->bits = info.bits;
    entry->channels = info.channels;
    entry->frequency = info.frequency;
    // A streamed MP3 that states no length has learnt it.
    if (info.frames >= 0)
        entry->frames = info.frames;
    if (!streamed)
        audio_trace(audio_loaded_text(info.kind));
    if (state == AUDIO_BUFFER_READY) {
        entry->al_buffer = al_buffer;
        entry->size = (uint32_t)size;
        audio_stream_close(entry->first_stream);  // no source took it
        entry->first_stream = nullptr;
        if (entry->al_buffer)
            audio_main.trace_buffer_label(entry->al_buffer, entry->path);
        else
            audio_trace_failure("Failed to generate AL buffer!", entry->path);
    }
    return entry->state;
}

void audio_buffer_release(audio_buffer *entry)
{
    if (!entry)
        return;
    if (entry->use_count > 0)
        entry->use_count--;
    // A failed entry has left the cache already; its last source frees it.
    if (entry->state == AUDIO_BUFFER_FAILED && entry->use_count == 0)
        audio_buffer_free(entry);
}

float audio_buffer_duration(const audio_buffer *entry)
{
    if (entry->frames <= 0 || entry->frequency == 0)
        return 0.0f;
    return (float)((double)entry->frames / (double)entry->frequency);
}

void audio_buffer_free_all(void)
{
    audio_buffer *b = audio_main.buffers;
    while (b) {
        audio_buffer *next = b->next;
        if (audio_load *load = b->load) {
            std::unique_lock<std::mutex> hold(load->lock);
            if (load->finished) {
                // Done but never taken: its buffer is this entry's to delete.
                hold.unlock();
                b->al_buffer = load->al_buffer;
                delete load;
            } else {
                load->abandoned = true;
            }
        }
        audio_buffer_free(b);
        b = next;
    }
    audio_main.buffers = nullptr;
}
