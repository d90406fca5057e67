#include "audio/audio_buffer.h"

#include <AL/al.h>
#include <SDL.h>
#include <malloc.h>
#include <mpg123.h>
#include <stdlib.h>
#include <string.h>

#include <vorbis/vorbisfile.h>

#include "audio/audio_state.h"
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
    return rw && audio_decode_wav_rw(rw, out);
}

// SDL's WAV reader allocates what a chunk claims before it reads it, so a
// few hundred bytes claiming gigabytes would cost gigabytes. The chunks up to
// and including the data chunk must fit in the file; a file that holds less
// than its header says is damaged anyway. SDL also reads a file that starts
// at "WAVE", without its RIFF header; anything else is left to SDL to
// refuse. The stream is put back at its start.
static bool audio_wav_chunks_fit(SDL_RWops *rw)
{
    Sint64 size = SDL_RWsize(rw);
    unsigned char head[12];
    bool fit = true;
    Sint64 at = 0;  // the first chunk
    if (size >= 12 && SDL_RWread(rw, head, 12, 1) == 1) {
        if (memcmp(head, "RIFF", 4) == 0 && memcmp(head + 8, "WAVE", 4) == 0)
            at = 12;
        else if (memcmp(head, "WAVE", 4) == 0)
            at = 4;
    }
    if (at) {
        unsigned char chunk[8];
        while (at + 8 <= size && SDL_RWseek(rw, at, RW_SEEK_SET) == at && SDL_RWread(rw, chunk, 8, 1) == 1) {
            Sint64 length = (Sint64)chunk[4] | (Sint64)chunk[5] << 8 | (Sint64)chunk[6] << 16 | (Sint64)chunk[7] << 24;
            if (length > size - at - 8) {
                fit = false;
                break;
            }
            if (memcmp(chunk, "data", 4) == 0)
                break;
            at += 8 + length + (length & 1);
        }
    }
    return SDL_RWseek(rw, 0, RW_SEEK_SET) == 0 && fit;
}

bool audio_decode_wav_rw(SDL_RWops *rw, audio_decoded *out)
{
    if (!audio_wav_chunks_fit(rw)) {
        SDL_RWclose(rw);
        return false;
    }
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

// libvorbisfile reads the file from memory through these.
struct audio_memory_reader {
    const unsigned char *bytes;
    size_t length;
    size_t at;
};

static size_t audio_memory_read(void *to, size_t size, size_t count, void *source)
{
    audio_memory_reader *r = (audio_memory_reader *)source;
    if (size == 0)
        return 0;
    size_t items = (r->length - r->at) / size;
    if (items > count)
        items = count;
    memcpy(to, r->bytes + r->at, items * size);
    r->at += items * size;
    return items;
}

static int audio_memory_seek(void *source, ogg_int64_t offset, int whence)
{
    audio_memory_reader *r = (audio_memory_reader *)source;
    if (whence != SEEK_SET && whence != SEEK_CUR && whence != SEEK_END)
        return -1;
    ogg_int64_t from = whence == SEEK_CUR ? (ogg_int64_t)r->at : whence == SEEK_END ? (ogg_int64_t)r->length : 0;
    if (offset < -from || offset > (ogg_int64_t)r->length - from)
        return -1;
    r->at = (size_t)(from + offset);
    return 0;
}

static long audio_memory_tell(void *source)
{
    return (long)((audio_memory_reader *)source)->at;
}

// Grows samples to hold at least need bytes (at most AUDIO_MAX_BYTES) by
// doubling; false when it cannot.
static bool audio_grow(void **samples, uint64_t *capacity, uint64_t need)
{
    if (need <= *capacity)
        return true;
    if (need > AUDIO_MAX_BYTES)
        return false;
    uint64_t grown = *capacity ? *capacity * 2 : 1u << 16;
    while (grown < need)
        grown *= 2;
    if (grown > AUDIO_MAX_BYTES)
        grown = AUDIO_MAX_BYTES;
    void *more = realloc(*samples, (size_t)grown);
    if (!more)
        return false;
    *samples = more;
    *capacity = grown;
    return true;
}

// Gives back what growing reserved beyond the used bytes.
static void *audio_fit(void *samples, uint64_t used, uint64_t capacity)
{
    void *fit = used < capacity ? realloc(samples, (size_t)used) : nullptr;
    return fit ? fit : samples;
}

// The samples a Vorbis file may decode to, for each byte of it, at most: a
// length the file claims beyond this is not believed up front.
static constexpr uint64_t AUDIO_OGG_MAX_RATIO = 64;

bool audio_decode_ogg(const void *bytes, size_t length, audio_decoded *out)
{
    audio_memory_reader reader = {(const unsigned char *)bytes, length, 0};
    ov_callbacks callbacks = {audio_memory_read, audio_memory_seek, nullptr, audio_memory_tell};
    OggVorbis_File vf;
    if (ov_open_callbacks(&reader, &vf, nullptr, 0, callbacks) != 0)
        return false;  // the library has cleaned up after itself
    vorbis_info *info = ov_info(&vf, -1);
    int channels = info ? info->channels : 0;
    long rate = info ? info->rate : 0;
    if ((channels != 1 && channels != 2) || rate <= 0 || rate > INT32_MAX) {
        ov_clear(&vf);
        return false;
    }
    void *samples = nullptr;
    uint64_t used = 0, capacity = 0;  // bytes
    // Sized from the length the file gives, when it is plausible, so that
    // the decode never holds two copies of the samples while it grows.
    ogg_int64_t frames = ov_pcm_total(&vf, -1);
    if (frames > 0 && (uint64_t)frames <= AUDIO_MAX_BYTES / 4) {
        uint64_t claimed = (uint64_t)frames * (uint64_t)channels * 2;
        if (claimed <= (uint64_t)length * AUDIO_OGG_MAX_RATIO && !audio_grow(&samples, &capacity, claimed)) {
            ov_clear(&vf);
            return false;
        }
    }
    bool ok = true;
    for (;;) {
        char chunk[16384];
        int section = 0;
        long n = ov_read(&vf, chunk, (int)sizeof chunk, 0, 2, 1, &section);
        if (n == OV_HOLE)
            continue;  // a gap in the data; what follows still decodes
        if (n < 0) {
            ok = false;
            break;
        }
        if (n == 0)
            break;
        // One format per sound: a chained file that changes it is refused.
        vorbis_info *now = ov_info(&vf, section);
        if (!now || now->channels != channels || now->rate != rate || !audio_grow(&samples, &capacity, used + n)) {
            ok = false;
            break;
        }
        memcpy((char *)samples + used, chunk, (size_t)n);
        used += (uint64_t)n;
    }
    ov_clear(&vf);
    used -= used % ((uint64_t)channels * 2);
    if (!ok || used == 0) {
        free(samples);
        return false;
    }
    *out = {audio_fit(samples, used, capacity), audio_free_libc, used,
            channels == 1 ? AL_FORMAT_MONO16 : AL_FORMAT_STEREO16, 16, (uint32_t)channels, (uint32_t)rate};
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

    void *samples = nullptr;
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
            if (!audio_grow(&samples, &capacity, used + done)) {
                ok = false;
                break;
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
    *out = {audio_fit(samples, used, capacity), audio_free_libc, used,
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
