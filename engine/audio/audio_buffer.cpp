#include "audio/audio_buffer.h"

#include <AL/al.h>
#include <SDL.h>
#include <malloc.h>
#include <mpg123.h>
#include <stdlib.h>
#include <string.h>

#define STB_VORBIS_HEADER_ONLY
#include <stb/stb_vorbis.h>

#include "audio/audio_source.h"
#include "core/vfs.h"

// OpenAL takes sizes as a signed 32-bit count.
static constexpr uint64_t AUDIO_MAX_BYTES = 0x7FFFFFFFull;
// Decodes at least this big hand their freed pages back to the system.
static constexpr uint64_t AUDIO_TRIM_BYTES = 1u << 20;

audio_buffer *audio_buffer_find(const char *path)
{
    for (audio_buffer *b = audio_main.buffers; b; b = b->next)
        if (strcmp(b->path, path) == 0)
            return b;
    return nullptr;
}

static void audio_free_wav(void *samples)
{
    SDL_FreeWAV((Uint8 *)samples);
}

static void audio_free_libc(void *samples)
{
    free(samples);
}

bool audio_decode_wav(const char *path, audio_decoded *out)
{
    SDL_RWops *rw = vfs_rwops_open_read(path);
    if (!rw)
        return false;
    SDL_AudioSpec spec;
    Uint8 *data = nullptr;
    Uint32 length = 0;
    if (!SDL_LoadWAV_RW(rw, 1, &spec, &data, &length))
        return false;
    int channels = spec.channels;
    int format = 0;
    uint32_t bits = 0;
    if (channels == 1 || channels == 2) {
        if (spec.format == AUDIO_U8) {
            format = channels == 1 ? AL_FORMAT_MONO8 : AL_FORMAT_STEREO8;
            bits = 8;
        } else if (spec.format == AUDIO_S16LSB) {
            format = channels == 1 ? AL_FORMAT_MONO16 : AL_FORMAT_STEREO16;
            bits = 16;
        } else if (spec.format == AUDIO_F32LSB && audio_main.float32) {
            format = channels == 1 ? audio_main.format_mono_float32 : audio_main.format_stereo_float32;
            bits = 32;
        }
    }
    if (!bits || length > AUDIO_MAX_BYTES || spec.freq <= 0) {
        SDL_FreeWAV(data);
        return false;
    }
    *out = {data, audio_free_wav, length, format, bits, (uint32_t)channels, (uint32_t)spec.freq};
    return true;
}

bool audio_decode_ogg(const void *bytes, size_t length, audio_decoded *out)
{
    if (length > (size_t)INT32_MAX)
        return false;
    int error = 0;
    stb_vorbis *v = stb_vorbis_open_memory((const unsigned char *)bytes, (int)length, &error, nullptr);
    if (!v)
        return false;
    stb_vorbis_info info = stb_vorbis_get_info(v);
    int channels = info.channels;
    uint64_t frames = stb_vorbis_stream_length_in_samples(v);
    uint64_t size = frames * (uint64_t)(channels > 0 ? channels : 0) * 2;
    if ((channels != 1 && channels != 2) || frames == 0 || size > AUDIO_MAX_BYTES || info.sample_rate == 0) {
        stb_vorbis_close(v);
        return false;
    }
    // Sized from the stream's length up front, so the decode never holds two
    // copies of the samples while it grows.
    short *samples = (short *)malloc((size_t)size);
    if (!samples) {
        stb_vorbis_close(v);
        return false;
    }
    uint64_t total = 0, wanted = frames * (uint64_t)channels;
    while (total < wanted) {
        int n = stb_vorbis_get_samples_short_interleaved(v, channels, samples + total, (int)(wanted - total));
        if (n <= 0)
            break;
        total += (uint64_t)n * (uint64_t)channels;
    }
    stb_vorbis_close(v);
    if (total == 0) {
        free(samples);
        return false;
    }
    *out = {samples, audio_free_libc, total * 2, channels == 1 ? AL_FORMAT_MONO16 : AL_FORMAT_STEREO16, 16,
            (uint32_t)channels, info.sample_rate};
    return true;
}

bool audio_decode_mp3(const void *bytes, size_t length, audio_decoded *out)
{
    if (!audio_main.float32)
        return false;
    static bool initialised = false;
    if (!initialised) {
        mpg123_init();
        initialised = true;
    }
    mpg123_handle *mh = mpg123_new(nullptr, nullptr);
    if (!mh)
        return false;
    mpg123_param(mh, MPG123_FLAGS, MPG123_FORCE_FLOAT | MPG123_QUIET, 0.0);
    // Only 32-bit float output, mono or stereo, at whatever rate.
    mpg123_format_none(mh);
    const long *rates = nullptr;
    size_t rate_count = 0;
    mpg123_rates(&rates, &rate_count);
    for (size_t i = 0; i < rate_count; i++)
        mpg123_format(mh, rates[i], MPG123_MONO | MPG123_STEREO, MPG123_ENC_FLOAT_32);

    float *samples = nullptr;
    uint64_t used = 0, capacity = 0;  // bytes
    long rate = 0;
    int channels = 0, encoding = 0;
    bool ok = mpg123_open_feed(mh) == MPG123_OK && mpg123_feed(mh, (const unsigned char *)bytes, length) == MPG123_OK;
    while (ok) {
        unsigned char chunk[16384];
        size_t done = 0;
        int rc = mpg123_read(mh, chunk, sizeof chunk, &done);
        if (rc == MPG123_NEW_FORMAT) {
            // One format per sound: a stream that changes it midway is refused.
            long r = 0;
            int c = 0, e = 0;
            mpg123_getformat(mh, &r, &c, &e);
            if (channels && (r != rate || c != channels || e != encoding))
                ok = false;
            rate = r;
            channels = c;
            encoding = e;
            continue;
        }
        if (rc != MPG123_OK && rc != MPG123_DONE && rc != MPG123_NEED_MORE) {
            ok = false;
            break;
        }
        if (done > 0) {
            if (used + done > AUDIO_MAX_BYTES) {
                ok = false;
                break;
            }
            if (used + done > capacity) {
                uint64_t grown = capacity ? capacity * 2 : 1u << 20;
                while (grown < used + done)
                    grown *= 2;
                if (grown > AUDIO_MAX_BYTES)
                    grown = AUDIO_MAX_BYTES;
                float *more = (float *)realloc(samples, (size_t)grown);
                if (!more) {
                    ok = false;
                    break;
                }
                samples = more;
                capacity = grown;
            }
            memcpy((unsigned char *)samples + used, chunk, done);
            used += done;
        }
        if (rc != MPG123_OK)
            break;  // the whole file has been fed: done or out of input
    }
    mpg123_delete(mh);
    uint64_t frame_bytes = (uint64_t)(channels > 0 ? channels : 1) * 4;
    used -= used % frame_bytes;
    if (!ok || used == 0 || encoding != MPG123_ENC_FLOAT_32 || (channels != 1 && channels != 2) || rate <= 0) {
        free(samples);
        return false;
    }
    // Give back what the doubling reserved beyond the samples.
    if (float *fit = (float *)realloc(samples, (size_t)used))
        samples = fit;
    *out = {samples, audio_free_libc, used,
            channels == 1 ? audio_main.format_mono_float32 : audio_main.format_stereo_float32, 32,
            (uint32_t)channels, (uint32_t)rate};
    return true;
}

// Tries the decoders in order.
static bool audio_decode(const char *path, audio_decoded *out)
{
    if (audio_decode_wav(path, out)) {
        audio_trace("Loaded a .wav file");
        return true;
    }
    size_t length = 0;
    char *bytes = vfs_read_file(path, &length);
    if (!bytes)
        return false;
    bool ok = false;
    if (audio_decode_ogg(bytes, length, out)) {
        audio_trace("Loaded an .ogg file");
        ok = true;
    } else if (audio_decode_mp3(bytes, length, out)) {
        audio_trace("Loaded an .mp3 file");
        ok = true;
    }
    SDL_free(bytes);
    return ok;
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
        SDL_free(entry);
        audio_trace_failure("Out of memory!", path);
        return nullptr;
    }
    audio_decoded d;
    if (!audio_decode(path, &d)) {
        audio_trace_failure("Unsupported or corrupted audio file.", path);
        SDL_free(entry->path);
        SDL_free(entry);
        return nullptr;
    }
    alGetError();
    ALuint buffer = 0;
    alGenBuffers(1, &buffer);
    if (alGetError() != AL_NO_ERROR || buffer == 0) {
        buffer = 0;
        audio_trace_failure("Failed to generate AL buffer!", path);
    } else {
        audio_main.trace_buffer_label(buffer, path);
        alBufferData(buffer, d.format, d.samples, (ALsizei)d.size, (ALsizei)d.frequency);
    }
    d.free_samples(d.samples);
    // OpenAL keeps its own copy. A decode of megabytes usually sits in the
    // middle of the heap, where free() keeps it: give the pages back, so a
    // loaded sound costs its samples once.
    if (d.size >= AUDIO_TRIM_BYTES)
        malloc_trim(0);
    entry->al_buffer = buffer;
    entry->size = (uint32_t)d.size;
    entry->bits = d.bits;
    entry->channels = d.channels;
    entry->frequency = d.frequency;
    entry->next = audio_main.buffers;
    audio_main.buffers = entry;
    return entry;
}

void audio_buffer_free_all(void)
{
    audio_buffer *b = audio_main.buffers;
    while (b) {
        audio_buffer *next = b->next;
        if (b->al_buffer)
            alDeleteBuffers(1, &b->al_buffer);
        SDL_free(b->path);
        SDL_free(b);
        b = next;
    }
    audio_main.buffers = nullptr;
}
