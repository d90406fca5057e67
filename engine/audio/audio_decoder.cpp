#include "audio/audio_decoder.h"

#include <AL/al.h>
#include <SDL.h>
#include <errno.h>
#include <mpg123.h>
#include <stdlib.h>
#include <string.h>

#include <mutex>

#include <vorbis/vorbisfile.h>

#include "audio/audio_header.h"
#include "audio/audio_state.h"
#include "core/vfs.h"

// OpenAL takes sizes as a signed 32-bit count.
static_assert(AUDIO_WHOLE_MAX_BYTES <= 0x7FFFFFFFull, "a whole sound must fit OpenAL's size");

void audio_samples_clean(float *samples, size_t count)
{
    for (size_t i = 0; i < count; i++)
        samples[i] = audio_sample_clean(samples[i]);
}

// ---------------------------------------------------------------- reading

static size_t SDLCALL audio_rw_write(SDL_RWops *, const void *, size_t, size_t)
{
    return 0;
}

// A read-only stream of the engine's own over data.
static SDL_RWops *audio_rw_make(void *data, Sint64(SDLCALL *size)(SDL_RWops *),
                                Sint64(SDLCALL *seek)(SDL_RWops *, Sint64, int),
                                size_t(SDLCALL *read)(SDL_RWops *, void *, size_t, size_t),
                                int(SDLCALL *close)(SDL_RWops *))
{
    SDL_RWops *rw = SDL_AllocRW();
    if (!rw)
        return nullptr;
    rw->size = size;
    rw->seek = seek;
    rw->read = read;
    rw->write = audio_rw_write;
    rw->close = close;
    rw->type = SDL_RWOPS_UNKNOWN;
    rw->hidden.unknown.data1 = data;
    return rw;
}

// Decoders read a few bytes at a time (libmpg123 byte by byte while it
// looks for a frame); each read of a virtual-file-system stream is a call
// into the archive layer under its lock, so reads go through a buffer.
struct audio_rw_buffer {
    SDL_RWops *base;
    Sint64 position;  // where the reader is
    Sint64 at;        // where the buffered bytes start
    size_t held;
    Sint64 base_at;     // where the file itself is; -1 when not known
    Sint64 head_end;    // how far the file has been read from its start
    int64_t allowance;  // bytes the file may still give; -1 without a limit
    bool archived;      // the allowance also pays for what a seek inflates
    bool timed;         // reads fail once the tick's budget is spent
    bool overrun;       // a read was cut short by the allowance or the budget
    unsigned char *bytes;
    size_t capacity;
    bool own_bytes;     // bytes are freed with it
    // The guard (audio_rw_guard): the file as it was seen, and what the
    // decoder has been handed since it last made progress.
    bool guarded;
    char *path;          // SDL's allocator; null: no file to look at
    bool on_host;        // path is the host's own (one call a look)
    vfs_stamp seen;
    int64_t served;      // bytes
    int64_t served_base; // ... at most, before what seeks add
    int64_t served_most; // ... at most
    int32_t empty_reads; // reads that gave nothing
    // The places of the file sought since the last progress, a bit each
    // (SDL's allocator, made at the first such seek; null without one).
    uint64_t *sought;
    size_t sought_words;
    bool sought_any;
    int64_t guarded_size;  // the file's size when the guard began
    bool failed;           // every read fails from here on
};

// Bytes a decoder may take without progress: several times the file (a
// decoder's open reads its start, its end and a few bisections), and reads
// that give nothing (each end of the file is met a few times).
static constexpr int64_t AUDIO_RW_REPEAT_TIMES = 8;
static constexpr int64_t AUDIO_RW_REPEAT_SLACK = 4 << 20;
static constexpr int32_t AUDIO_RW_MOST_EMPTY_READS = 1024;
// ... and more for each place of the file it seeks to that it had not
// sought since its last progress: a decoder that goes over the same bytes
// again and again seeks back to the same places, while libvorbisfile's
// open of a chained file bisects once for every link, reading about 80 KB
// around 4 to 6 new places a link (measured on chains of 100 to 1,000
// links). Places are told apart every AUDIO_RW_PLACE_BYTES, so the most a
// decoder is handed between two steps of progress stays bounded: 8 times
// the file, 4 MB, and 128 times the file for its seeks.
static constexpr int64_t AUDIO_RW_SEEK_GRANT = 64 << 10;
static constexpr int64_t AUDIO_RW_PLACE_BYTES = 512;

// What a decoder's stream reads from the file at a time.
static constexpr size_t AUDIO_RW_BUFFER_BYTES = 64 * 1024;

// Takes n bytes from the allowance; false (overrun) when it has fewer.
static bool audio_rw_spend(audio_rw_buffer *b, int64_t n)
{
    if (b->allowance < 0)
        return true;
    if (b->timed && b->allowance > 0 && audio_tick_budget_left() <= 0.0)
        b->allowance = 0;
    if (n > b->allowance) {
        b->overrun = true;
        return false;
    }
    b->allowance -= n;
    return true;
}

// Moves the file itself to the reader's position. Inside an archive a
// compressed file is inflated up to where a seek goes, from its start when
// the seek goes back, and that costs as a read of those bytes would.
static bool audio_rw_base_seek(audio_rw_buffer *b)
{
    if (b->base_at == b->position)
        return true;
    if (b->archived && b->allowance >= 0) {
        int64_t passed = b->base_at >= 0 && b->position >= b->base_at ? b->position - b->base_at : b->position;
        if (!audio_rw_spend(b, passed))
            return false;
    }
    b->base_at = SDL_RWseek(b->base, b->position, RW_SEEK_SET);
    return b->base_at == b->position;
}

// Whether the guarded file is still the one seen; once it is not, every
// read fails.
static bool audio_rw_still_seen(audio_rw_buffer *b)
{
    if (b->failed)
        return false;
    if (!b->guarded || !b->path)
        return true;
    vfs_stamp now = b->on_host ? vfs_host_stamp(b->path) : vfs_file_stamp(b->path);
    if (!vfs_stamp_same(now, b->seen))
        b->failed = true;
    return !b->failed;
}

// A read of the file itself, within the allowance. Bytes of the file's
// start read again (a decoder goes back there after a look at the end) cost
// nothing more: what costs is what is new.
static size_t audio_rw_base_read(audio_rw_buffer *b, void *to, size_t n)
{
    int64_t again = 0;
    if (b->base_at >= 0 && b->base_at < b->head_end)
        again = b->head_end - b->base_at < (int64_t)n ? b->head_end - b->base_at : (int64_t)n;
    if (b->allowance >= 0) {
        // A spent budget allows nothing new: the decoder still finds what it
        // read before, so that it stops rather than looks on.
        if (b->timed && b->allowance > 0 && audio_tick_budget_left() <= 0.0) {
            b->allowance = 0;
            b->overrun = true;
        }
        if ((int64_t)n - again > b->allowance) {
            n = (size_t)(b->allowance + again);
            b->overrun = true;
        }
    }
    size_t got = n ? SDL_RWread(b->base, to, 1, n) : 0;
    // Nothing before the file's end is a read error, not its end (a file
    // system stream gives nothing at all for a read it cannot finish).
    if (n && !got && b->base_at >= 0) {
        Sint64 size = SDL_RWsize(b->base);
        if (size >= 0 && b->base_at < size)
            b->failed = true;
    }
    // Bytes read after the file changed are not handed over.
    if (!audio_rw_still_seen(b)) {
        b->base_at = -1;
        return 0;
    }
    if (b->allowance >= 0 && (int64_t)got > again)
        b->allowance -= (int64_t)got - again;
    if (b->base_at >= 0) {
        if (b->base_at <= b->head_end && b->base_at + (Sint64)got > b->head_end)
            b->head_end = b->base_at + (Sint64)got;
        b->base_at += (Sint64)got;
    }
    return got;
}

static audio_rw_buffer *audio_rw_of(SDL_RWops *rw)
{
    return (audio_rw_buffer *)rw->hidden.unknown.data1;
}

static Sint64 SDLCALL audio_rw_size(SDL_RWops *rw)
{
    return SDL_RWsize(audio_rw_of(rw)->base);
}

// A guarded decoder seeks to a place: one it had not sought since its last
// progress allows it AUDIO_RW_SEEK_GRANT more bytes.
static void audio_rw_sought(audio_rw_buffer *b, Sint64 to)
{
    int64_t last = (b->guarded_size > 0 ? b->guarded_size : 0) / AUDIO_RW_PLACE_BYTES;
    int64_t place = to < b->guarded_size ? to / AUDIO_RW_PLACE_BYTES : last;
    if (!b->sought) {
        b->sought_words = (size_t)(last / 64 + 1);
        b->sought = (uint64_t *)SDL_calloc(b->sought_words, sizeof *b->sought);
        if (!b->sought)
            return;  // no more than the plain bound
    }
    uint64_t bit = 1ull << (place % 64);
    uint64_t &word = b->sought[place / 64];
    if (word & bit)
        return;
    word |= bit;
    b->sought_any = true;
    b->served_most += AUDIO_RW_SEEK_GRANT;
}

// The decoder has made progress: what it is handed counts from here.
static void audio_rw_fresh(audio_rw_buffer *b)
{
    b->served = 0;
    b->empty_reads = 0;
    b->served_most = b->served_base;
    if (b->sought_any) {
        memset(b->sought, 0, b->sought_words * sizeof *b->sought);
        b->sought_any = false;
    }
}

static Sint64 SDLCALL audio_rw_seek(SDL_RWops *rw, Sint64 offset, int whence)
{
    audio_rw_buffer *b = audio_rw_of(rw);
    if (b->failed)
        return SDL_SetError("The file changed while it was read");
    Sint64 from = whence == RW_SEEK_SET ? 0 : whence == RW_SEEK_CUR ? b->position : SDL_RWsize(b->base);
    if (from < 0 || (offset < 0 && -offset > from))
        return SDL_SetError("Seek before the start");
    Sint64 to = from + offset;
    if (b->guarded && to != b->position)
        audio_rw_sought(b, to);
    b->position = to;
    return b->position;
}

static size_t SDLCALL audio_rw_read(SDL_RWops *rw, void *to, size_t size, size_t count)
{
    audio_rw_buffer *b = audio_rw_of(rw);
    if (size == 0 || count > SIZE_MAX / size)
        return 0;
    if (b->failed) {
        SDL_SetError("The file changed while it was read");
        return 0;
    }
    size_t want = size * count, done = 0;
    while (done < want) {
        if (b->position >= b->at && b->position < b->at + (Sint64)b->held) {
            size_t from = (size_t)(b->position - b->at);
            size_t n = b->held - from < want - done ? b->held - from : want - done;
            memcpy((unsigned char *)to + done, b->bytes + from, n);
            done += n;
            b->position += (Sint64)n;
            continue;
        }
        if (!audio_rw_base_seek(b))
            break;
        if (want - done >= b->capacity) {
            // Large reads go straight through.
            size_t n = audio_rw_base_read(b, (unsigned char *)to + done, want - done);
            done += n;
            b->position += (Sint64)n;
            break;
        }
        b->at = b->position;
        b->held = audio_rw_base_read(b, b->bytes, b->capacity);
        if (b->held == 0)
            break;
    }
    // Whole items only; the position follows what was handed over.
    size_t items = done / size;
    b->position -= (Sint64)(done - items * size);
    if (b->guarded) {
        b->served += (int64_t)done;
        if (done == 0)
            b->empty_reads++;
        if (b->served > b->served_most || b->empty_reads > AUDIO_RW_MOST_EMPTY_READS)
            b->failed = true;
        if (b->failed) {
            SDL_SetError("The file changed while it was read");
            return 0;
        }
    }
    return items;
}

static int SDLCALL audio_rw_close(SDL_RWops *rw)
{
    audio_rw_buffer *b = audio_rw_of(rw);
    int rc = SDL_RWclose(b->base);
    if (b->own_bytes)
        SDL_free(b->bytes);
    SDL_free(b->sought);
    SDL_free(b->path);
    SDL_free(b);
    SDL_FreeRW(rw);
    return rc;
}

SDL_RWops *audio_rw_buffered(SDL_RWops *base, void *bytes, size_t capacity)
{
    if (!base)
        return nullptr;
    audio_rw_buffer *b = (audio_rw_buffer *)SDL_calloc(1, sizeof *b);
    if (b) {
        b->own_bytes = !bytes;
        b->capacity = bytes ? capacity : AUDIO_RW_BUFFER_BYTES;
        b->bytes = bytes ? (unsigned char *)bytes : (unsigned char *)SDL_malloc(b->capacity);
    }
    SDL_RWops *rw = b && b->bytes ? audio_rw_make(b, audio_rw_size, audio_rw_seek, audio_rw_read, audio_rw_close)
                                  : nullptr;
    if (!rw) {
        if (b && b->own_bytes)
            SDL_free(b->bytes);
        SDL_free(b);
        SDL_RWclose(base);
        return nullptr;
    }
    b->base = base;
    b->base_at = SDL_RWtell(base);
    b->allowance = -1;
    return rw;
}

void audio_rw_allow(SDL_RWops *rw, int64_t bytes, bool archived, bool timed)
{
    if (!rw || rw->read != audio_rw_read)
        return;
    audio_rw_buffer *b = audio_rw_of(rw);
    b->allowance = bytes;
    b->archived = archived;
    b->timed = timed;
    b->overrun = false;
}

void audio_rw_allow_more(SDL_RWops *rw, int64_t bytes)
{
    if (!rw || rw->read != audio_rw_read)
        return;
    audio_rw_buffer *b = audio_rw_of(rw);
    if (b->allowance >= 0)
        b->allowance += bytes;
}

bool audio_rw_overrun(SDL_RWops *rw)
{
    return rw && rw->read == audio_rw_read && audio_rw_of(rw)->overrun;
}

vfs_stamp audio_rw_guard(SDL_RWops *rw, const char *path, const vfs_stamp &seen, const char *host_path)
{
    if (!rw || rw->read != audio_rw_read)
        return seen;
    audio_rw_buffer *b = audio_rw_of(rw);
    b->guarded = true;
    Sint64 size = SDL_RWsize(b->base);
    b->guarded_size = size > 0 ? size : 0;
    b->served_base = AUDIO_RW_REPEAT_TIMES * b->guarded_size + AUDIO_RW_REPEAT_SLACK;
    SDL_free(b->sought);
    b->sought = nullptr;
    b->sought_any = false;
    audio_rw_fresh(b);
    SDL_free(b->path);
    b->path = nullptr;
    b->seen = seen;
    // A file inside an archive cannot change while it is mounted.
    if (!path || seen.archived)
        return seen;
    // Found in the search path once: each later look is one call on the
    // host's file, not a search (a stream looks after every read).
    std::string host = seen.exists && host_path ? host_path : "";
    vfs_stamp now = host.empty() ? vfs_file_stamp(path, &host) : vfs_host_stamp(host.c_str());
    // Never seen before (its first reader is this one): as it is now. One
    // whose stamp cannot be taken has nothing to be compared with.
    if (!seen.exists)
        b->seen = now;
    if (!b->seen.exists)
        return b->seen;
    b->on_host = !host.empty();
    b->path = SDL_strdup(b->on_host ? host.c_str() : path);
    if (!vfs_stamp_same(now, b->seen))
        b->failed = true;
    return b->seen;
}

void audio_rw_progress(SDL_RWops *rw)
{
    if (!rw || rw->read != audio_rw_read)
        return;
    audio_rw_fresh(audio_rw_of(rw));
}

bool audio_rw_failed(SDL_RWops *rw)
{
    return rw && rw->read == audio_rw_read && audio_rw_of(rw)->failed;
}

bool audio_rw_look(SDL_RWops *rw)
{
    if (!rw || rw->read != audio_rw_read)
        return true;
    return audio_rw_still_seen(audio_rw_of(rw));
}

SDL_RWops *audio_rw_open(const char *path, int *error, void *bytes, size_t capacity)
{
    *error = 0;
    SDL_RWops *file = vfs_rwops_open_read(path);
    if (!file) {
        *error = vfs_open_errno(path);
        return nullptr;
    }
    SDL_RWops *rw = audio_rw_buffered(file, bytes, capacity);
    if (!rw)
        *error = ENOMEM;
    return rw;
}

bool audio_open_failed_for_now(int error)
{
    return error == EMFILE || error == ENFILE || error == ENOMEM;
}

// ---------------------------------------------------------------- WAV

// A stream that reads as its base, with the size fields of the RIFF and
// data chunks cut to what the file holds.
struct audio_wav_patch {
    SDL_RWops *base;
    int64_t at[2];  // field offsets, -1 for none
    unsigned char bytes[2][4];
};

static Sint64 SDLCALL audio_patch_size(SDL_RWops *rw)
{
    return SDL_RWsize(((audio_wav_patch *)rw->hidden.unknown.data1)->base);
}

static Sint64 SDLCALL audio_patch_seek(SDL_RWops *rw, Sint64 offset, int whence)
{
    return SDL_RWseek(((audio_wav_patch *)rw->hidden.unknown.data1)->base, offset, whence);
}

static size_t SDLCALL audio_patch_read(SDL_RWops *rw, void *to, size_t size, size_t count)
{
    audio_wav_patch *p = (audio_wav_patch *)rw->hidden.unknown.data1;
    Sint64 from = SDL_RWtell(p->base);
    if (size == 0 || from < 0)
        return 0;
    // Whole items only, as SDL's own streams read them.
    size_t bytes = SDL_RWread(p->base, to, 1, size * count);
    size_t items = bytes / size;
    if (bytes != items * size)
        SDL_RWseek(p->base, from + (Sint64)(items * size), RW_SEEK_SET);
    for (int f = 0; f < 2; f++) {
        for (int i = 0; i < 4; i++) {
            int64_t at = p->at[f] + i - from;
            if (p->at[f] >= 0 && at >= 0 && (uint64_t)at < items * size)
                ((unsigned char *)to)[at] = p->bytes[f][i];
        }
    }
    return items;
}

static int SDLCALL audio_patch_close(SDL_RWops *rw)
{
    SDL_FreeRW(rw);
    return 0;
}

static void audio_free_wav(void *samples)
{
    SDL_FreeWAV((Uint8 *)samples);
}

// SDL's reader over the file with its chunk sizes cut to the file. Leaves
// rw open.
static bool audio_decode_wav_sdl(SDL_RWops *rw, const audio_wav_header &h, audio_decoded *out)
{
    audio_wav_patch patch = {rw, {-1, -1}, {}};
    if (h.data_size_at >= 0 && h.data_claimed > h.data_bytes) {
        patch.at[0] = h.data_size_at;
        for (int i = 0; i < 4; i++)
            patch.bytes[0][i] = (unsigned char)((uint64_t)h.data_bytes >> (8 * i));
        Sint64 riff = SDL_RWsize(rw) - 8;
        if (h.riff_size_at >= 0 && riff >= 0 && riff <= 0xFFFFFFFF) {
            patch.at[1] = h.riff_size_at;
            for (int i = 0; i < 4; i++)
                patch.bytes[1][i] = (unsigned char)((uint64_t)riff >> (8 * i));
        }
    }
    SDL_RWops *patched = audio_rw_make(&patch, audio_patch_size, audio_patch_seek, audio_patch_read, audio_patch_close);
    if (!patched)
        return false;

    SDL_AudioSpec spec;
    Uint8 *data = nullptr;
    Uint32 length = 0;
    bool loaded = SDL_LoadWAV_RW(patched, 1, &spec, &data, &length) != nullptr;
    if (!loaded)
        return false;
    uint32_t channels = spec.channels;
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
            format = audio_float_format(channels);
            bits = 32;
        }
    }
    // Not more than a whole sound may hold (a long plain WAV streams before
    // it gets here).
    uint64_t frames = bits ? length / (channels * bits / 8) : 0;
    if (!bits || spec.freq <= 0 || spec.freq > (int)AUDIO_MAX_FREQUENCY || length > AUDIO_WHOLE_MAX_BYTES ||
        frames > (uint64_t)AUDIO_WHOLE_SECONDS * (uint64_t)spec.freq) {
        SDL_FreeWAV(data);
        return false;
    }
    if (bits == 32)
        audio_samples_clean((float *)data, length / 4);
    *out = {data, audio_free_wav, length, format, bits, channels, (uint32_t)spec.freq};
    return true;
}

// Plain 8- and 16-bit PCM and 32-bit float read as they are.
static bool audio_wav_plain(const audio_wav_header &h, audio_decoder_info *info)
{
    if (!audio_wav_plain(h))
        return false;
    info->kind = AUDIO_DECODER_WAV;
    info->bits = h.bits;
    info->channels = h.channels;
    info->frequency = h.frequency;
    info->format = h.bits == 8    ? (h.channels == 1 ? AL_FORMAT_MONO8 : AL_FORMAT_STEREO8)
                   : h.bits == 16 ? (h.channels == 1 ? AL_FORMAT_MONO16 : AL_FORMAT_STEREO16)
                                  : audio_float_format(h.channels);
    info->frames = h.data_bytes / h.block_align;
    return true;
}

// ---------------------------------------------------------------- decoders

// libmpg123 reads the file from its first frame of sound on: a Xing, Info
// or VBRI frame before it is passed over. skip: what its decode holds
// before the sound (the encoder's delay and the decoder's, when a LAME tag
// gives them), never played: the decoder's frame 0 is libmpg123's skip.
// end: where the encoder's padding begins, when the tag and a believed
// count give it (-1 otherwise); the decode ends there, as libmpg123's
// gapless mode does.
struct audio_mp3_source {
    SDL_RWops *rw;
    int64_t from;
    int64_t skip;
    int64_t end;
};

struct audio_decoder {
    SDL_RWops *rw;
    audio_decoder_info info;
    uint32_t frame_bytes;
    // WAV
    int64_t data_at;
    int64_t position;  // frames (MP3: kept only to know its end)
    // Ogg Vorbis
    OggVorbis_File vf;
    // MP3
    mpg123_handle *mh;
    audio_mp3_source mp3;
};

static size_t audio_ogg_read(void *to, size_t size, size_t count, void *source)
{
    errno = 0;
    size_t got = SDL_RWread((SDL_RWops *)source, to, size, count);
    // A read cut short by the tick's allowance is an error, not the file's
    // end: libvorbisfile looks for the last page backwards from the end for
    // as long as reads end quietly, which would be for ever.
    if (got == 0 && (audio_rw_overrun((SDL_RWops *)source) || audio_rw_failed((SDL_RWops *)source)))
        errno = EIO;
    return got;
}

static int audio_ogg_seek(void *source, ogg_int64_t offset, int whence)
{
    if (whence != SEEK_SET && whence != SEEK_CUR && whence != SEEK_END)
        return -1;
    return SDL_RWseek((SDL_RWops *)source, offset, whence) < 0 ? -1 : 0;
}

static long audio_ogg_tell(void *source)
{
    return (long)SDL_RWtell((SDL_RWops *)source);
}

static bool audio_ogg_open(audio_decoder *d)
{
    ov_callbacks callbacks = {audio_ogg_read, audio_ogg_seek, nullptr, audio_ogg_tell};
    if (ov_open_callbacks(d->rw, &d->vf, nullptr, 0, callbacks) != 0)
        return false;  // the library has cleaned up after itself
    vorbis_info *info = ov_info(&d->vf, -1);
    long channels = info ? info->channels : 0;
    long rate = info ? info->rate : 0;
    if ((channels != 1 && channels != 2) || rate <= 0 || rate > (long)AUDIO_MAX_FREQUENCY) {
        ov_clear(&d->vf);
        return false;
    }
    ogg_int64_t total = ov_pcm_total(&d->vf, -1);
    d->info = {AUDIO_DECODER_OGG, channels == 1 ? AL_FORMAT_MONO16 : AL_FORMAT_STEREO16, 16, (uint32_t)channels,
               (uint32_t)rate, total >= 0 ? (int64_t)total : -1};
    return true;
}

static int64_t audio_ogg_decode(audio_decoder *d, char *out, int64_t frames)
{
    int64_t got = 0;
    while (got < frames) {
        int64_t want = (frames - got) * d->frame_bytes;
        int section = 0;
        long n = ov_read(&d->vf, out + got * d->frame_bytes, (int)(want < (1 << 20) ? want : (1 << 20)), 0, 2, 1,
                         &section);
        if (n == OV_HOLE)
            continue;  // a gap in the data; what follows still decodes
        if (n < 0)
            return got ? got : -1;
        if (n == 0)
            break;
        // One format per sound: a chained file that changes it ends there.
        vorbis_info *now = ov_info(&d->vf, section);
        if (!now || now->channels != (int)d->info.channels || now->rate != (long)d->info.frequency)
            return got ? got : -1;
        got += n / d->frame_bytes;
    }
    return got;
}

static ssize_t audio_mp3_read(void *source, void *to, size_t bytes)
{
    SDL_RWops *rw = ((audio_mp3_source *)source)->rw;
    size_t got = SDL_RWread(rw, to, 1, bytes);
    return got == 0 && audio_rw_failed(rw) ? -1 : (ssize_t)got;
}

static off_t audio_mp3_seek(void *source, off_t offset, int whence)
{
    const audio_mp3_source *m = (const audio_mp3_source *)source;
    Sint64 at = SDL_RWseek(m->rw, whence == SEEK_SET ? offset + m->from : offset, whence);
    return at < m->from ? -1 : (off_t)(at - m->from);
}

static std::once_flag audio_mp3_initialised;

static bool audio_mp3_open(audio_decoder *d)
{
    if (!audio_main.float32)
        return false;
    audio_mp3_start start;
    audio_mp3_read_start(d->rw, &start);
    d->mp3 = {d->rw, start.audio_at, start.skip, start.skip > 0 ? start.stated : -1};
    if (SDL_RWseek(d->rw, d->mp3.from, RW_SEEK_SET) != d->mp3.from)
        return false;
    std::call_once(audio_mp3_initialised, [] { mpg123_init(); });
    d->mh = mpg123_new(nullptr, nullptr);
    if (!d->mh)
        return false;
    // Not libmpg123's gapless mode (on by default, which these flags
    // replace): it never sees the frame that holds the LAME tag, and the
    // encoder's delay and padding are left out here, as the header's reader
    // takes them, so that the decode and the length agree whether or not
    // the frame's count is believed.
    mpg123_param(d->mh, MPG123_FLAGS, MPG123_FORCE_FLOAT | MPG123_QUIET, 0.0);
    // Only 32-bit float output, mono or stereo, at whatever rate.
    mpg123_format_none(d->mh);
    const long *rates = nullptr;
    size_t rate_count = 0;
    mpg123_rates(&rates, &rate_count);
    for (size_t i = 0; i < rate_count; i++)
        mpg123_format(d->mh, rates[i], MPG123_MONO | MPG123_STEREO, MPG123_ENC_FLOAT_32);
    long rate = 0;
    int channels = 0, encoding = 0;
    if (mpg123_replace_reader_handle(d->mh, audio_mp3_read, audio_mp3_seek, nullptr) != MPG123_OK ||
        mpg123_open_handle(d->mh, &d->mp3) != MPG123_OK ||
        mpg123_getformat(d->mh, &rate, &channels, &encoding) != MPG123_OK || encoding != MPG123_ENC_FLOAT_32 ||
        (channels != 1 && channels != 2) || rate <= 0 || rate > (long)AUDIO_MAX_FREQUENCY ||
        (d->mp3.skip > 0 && mpg123_seek(d->mh, (off_t)d->mp3.skip, SEEK_SET) != (off_t)d->mp3.skip)) {
        mpg123_delete(d->mh);
        d->mh = nullptr;
        return false;
    }
    // Without a stated length libmpg123's would be a guess from the size.
    d->info = {AUDIO_DECODER_MP3, audio_float_format((uint32_t)channels), 32, (uint32_t)channels, (uint32_t)rate,
               start.stated};
    return true;
}

void audio_decoder_warm(void)
{
    // Three silent frames (MPEG-1 layer III, 128 kbit/s, 44.1 kHz, 417
    // bytes each): a header, then zeros.
    static unsigned char frames[3 * 417];
    for (int i = 0; i < 3; i++) {
        const unsigned char header[4] = {0xFF, 0xFB, 0x90, 0x64};
        memcpy(frames + i * 417, header, 4);
    }
    std::call_once(audio_mp3_initialised, [] { mpg123_init(); });
    mpg123_handle *mh = mpg123_new(nullptr, nullptr);
    SDL_RWops *rw = SDL_RWFromConstMem(frames, sizeof frames);
    audio_mp3_source source = {rw, 0, 0, -1};
    if (mh && rw && mpg123_param(mh, MPG123_FLAGS, MPG123_FORCE_FLOAT | MPG123_QUIET, 0.0) == MPG123_OK &&
        mpg123_replace_reader_handle(mh, audio_mp3_read, audio_mp3_seek, nullptr) == MPG123_OK &&
        mpg123_open_handle(mh, &source) == MPG123_OK) {
        float out[1152 * 2];
        size_t done = 0;
        mpg123_read(mh, out, sizeof out, &done);
    }
    if (mh)
        mpg123_delete(mh);
    if (rw)
        SDL_RWclose(rw);
}

// The length of an MP3 that states none (or one not believed), learnt by
// reading every frame's header through the file (nothing is decoded), less
// the encoder's delay a LAME tag gives; the decoder goes back to the start.
static void audio_mp3_scan(audio_decoder *d)
{
    if (mpg123_scan(d->mh) != MPG123_OK)
        return;
    off_t length = mpg123_length(d->mh);
    if (length >= 0)
        d->info.frames = (int64_t)length > d->mp3.skip ? (int64_t)length - d->mp3.skip : 0;
    mpg123_seek(d->mh, (off_t)d->mp3.skip, SEEK_SET);
}

static int64_t audio_mp3_decode(audio_decoder *d, unsigned char *out, int64_t frames)
{
    if (d->mp3.end >= 0 && frames > d->mp3.end - d->position)
        frames = d->mp3.end - d->position;
    if (frames <= 0)
        return 0;
    int64_t got = 0;
    int idle = 0;  // reads that gave nothing without ending
    bool damaged = false;
    while (got < frames && !damaged) {
        int64_t want = (frames - got) * d->frame_bytes;
        size_t done = 0;
        int rc = mpg123_read(d->mh, out + got * d->frame_bytes, (size_t)(want < (1 << 20) ? want : (1 << 20)),
                             &done);
        got += (int64_t)(done / d->frame_bytes);
        if (rc == MPG123_NEW_FORMAT) {
            // One format per sound: a stream that changes it ends there.
            long r = 0;
            int c = 0, e = 0;
            mpg123_getformat(d->mh, &r, &c, &e);
            damaged = r != (long)d->info.frequency || c != (int)d->info.channels || e != MPG123_ENC_FLOAT_32;
            continue;
        }
        if (rc == MPG123_DONE)
            break;
        damaged = rc != MPG123_OK;
        if (done == 0 && ++idle > 16)
            break;
    }
    audio_samples_clean((float *)out, (size_t)(got * d->info.channels));
    d->position += got;
    return damaged && got == 0 ? -1 : got;
}

// What the decoder's library holds (not the stream).
static void audio_decoder_free_state(audio_decoder *d)
{
    if (d->info.kind == AUDIO_DECODER_OGG)
        ov_clear(&d->vf);
    else if (d->info.kind == AUDIO_DECODER_MP3)
        mpg123_delete(d->mh);
    d->mh = nullptr;
}

audio_decoder *audio_decoder_open(SDL_RWops *rw, audio_decoder_info *info, bool *overrun, bool *failed)
{
    if (overrun)
        *overrun = false;
    if (failed)
        *failed = false;
    if (!rw)
        return nullptr;
    audio_decoder *d = (audio_decoder *)SDL_calloc(1, sizeof *d);
    if (!d) {
        SDL_RWclose(rw);
        return nullptr;
    }
    d->rw = rw;
    audio_wav_header h;
    bool opened = false;
    if (audio_wav_read_header(rw, &h) == AUDIO_WAV_FOUND && audio_wav_plain(h, &d->info)) {
        d->data_at = h.data_at;
        opened = true;
    }
    opened = opened || (SDL_RWseek(rw, 0, RW_SEEK_SET) == 0 && audio_ogg_open(d));
    opened = opened || (SDL_RWseek(rw, 0, RW_SEEK_SET) == 0 && audio_mp3_open(d));
    if (overrun)
        *overrun = audio_rw_overrun(rw);
    // A decoder that took bytes its reader had no right to give is no
    // decoder of the file.
    if (opened && audio_rw_failed(rw)) {
        audio_decoder_free_state(d);
        opened = false;
    }
    if (!opened) {
        if (failed)
            *failed = audio_rw_failed(rw);
        SDL_RWclose(rw);
        SDL_free(d);
        return nullptr;
    }
    // Opening is progress: what decoding reads counts from here.
    audio_rw_progress(rw);
    d->frame_bytes = d->info.channels * d->info.bits / 8;
    *info = d->info;
    return d;
}

static int64_t audio_decoder_take(audio_decoder *d, void *out, int64_t frames)
{
    switch (d->info.kind) {
    case AUDIO_DECODER_WAV: {
        int64_t left = d->info.frames - d->position;
        if (frames > left)
            frames = left;
        if (frames <= 0)
            return 0;
        if (SDL_RWseek(d->rw, d->data_at + d->position * d->frame_bytes, RW_SEEK_SET) < 0)
            return -1;
        int64_t got = (int64_t)SDL_RWread(d->rw, out, d->frame_bytes, (size_t)frames);
        if (got <= 0)
            return -1;  // the file shrank under us
        if (d->info.bits == 32)
            audio_samples_clean((float *)out, (size_t)(got * d->info.channels));
        d->position += got;
        return got;
    }
    case AUDIO_DECODER_OGG: return audio_ogg_decode(d, (char *)out, frames);
    default: return audio_mp3_decode(d, (unsigned char *)out, frames);
    }
}

int64_t audio_decoder_read(audio_decoder *d, void *out, int64_t frames)
{
    if (frames <= 0)
        return 0;
    int64_t got = audio_decoder_take(d, out, frames);
    // Once the reader has failed, what a decoder makes of it (an end, some
    // frames) is not the file's: the libraries take a failed read for the
    // end of the stream.
    if (audio_rw_failed(d->rw))
        return -1;
    if (got > 0)
        audio_rw_progress(d->rw);
    return got;
}

bool audio_decoder_reader_failed(const audio_decoder *d)
{
    return audio_rw_failed(d->rw);
}

bool audio_decoder_look(audio_decoder *d)
{
    return audio_rw_look(d->rw);
}

static bool audio_decoder_go(audio_decoder *d, int64_t frame)
{
    switch (d->info.kind) {
    case AUDIO_DECODER_WAV:
        if (frame > d->info.frames)
            return false;
        d->position = frame;
        return true;
    case AUDIO_DECODER_OGG: return ov_pcm_seek(&d->vf, frame) == 0;
    default:
        if (mpg123_seek(d->mh, (off_t)(frame + d->mp3.skip), SEEK_SET) < 0)
            return false;
        d->position = frame;
        return true;
    }
}

bool audio_decoder_seek(audio_decoder *d, int64_t frame)
{
    // A seek reads as far as it goes (an MP3's from the start): the bound
    // counts from it.
    audio_rw_progress(d->rw);
    bool went = audio_decoder_go(d, frame < 0 ? 0 : frame) && !audio_rw_failed(d->rw);
    if (went)
        audio_rw_progress(d->rw);
    return went;
}

bool audio_decoder_seeks_quickly(const audio_decoder *d)
{
    return d->info.kind != AUDIO_DECODER_MP3;
}

void audio_decoder_close(audio_decoder *d)
{
    if (!d)
        return;
    audio_decoder_free_state(d);
    SDL_RWclose(d->rw);
    SDL_free(d);
}

// ---------------------------------------------------------------- whole

static void audio_free_sdl(void *samples)
{
    SDL_free(samples);
}

// The frames a sound of this shape may hold decoded whole.
static int64_t audio_whole_frames(const audio_decoder_info &info)
{
    uint64_t frame_bytes = (uint64_t)info.channels * info.bits / 8;
    uint64_t by_time = (uint64_t)AUDIO_WHOLE_SECONDS * info.frequency;
    uint64_t by_bytes = AUDIO_WHOLE_MAX_BYTES / frame_bytes;
    return (int64_t)(by_time < by_bytes ? by_time : by_bytes);
}

void audio_whole_begin(audio_whole *w, SDL_RWops *rw, bool probe, bool on_tick, int64_t target)
{
    memset(w, 0, sizeof *w);
    w->rw = rw;
    w->probe = probe || on_tick;
    w->on_tick = on_tick;
    w->target = target > 0 ? target : -1;
}

void audio_silence(void *to, uint64_t bytes, uint32_t bits)
{
    memset(to, bits == 8 ? 0x80 : 0, (size_t)bytes);
}

// Makes a finished decode hold the frames its sound plays: cut there, or
// made up with silence (no more than a file of that length would hold).
static bool audio_whole_fit(audio_whole *w)
{
    if (w->target <= 0 || w->info.frames == w->target)
        return true;
    uint64_t frame_bytes = (uint64_t)w->info.channels * w->info.bits / 8;
    uint64_t bytes = (uint64_t)w->target * frame_bytes;
    if (w->info.frames < w->target) {
        void *more = SDL_realloc(w->out.samples, (size_t)bytes);
        if (!more)
            return false;
        audio_silence((char *)more + w->out.size, bytes - w->out.size, w->info.bits);
        w->out.samples = more;
    }
    w->out.size = bytes;
    w->info.frames = w->target;
    return true;
}

bool audio_whole_stopped(const audio_whole *w)
{
    uint64_t frame_bytes = (uint64_t)w->info.channels * w->info.bits / 8;
    return w->stop_bytes && w->frames >= 0 && (uint64_t)w->frames * frame_bytes >= w->stop_bytes;
}

void audio_whole_end(audio_whole *w)
{
    if (w->rw)
        SDL_RWclose(w->rw);
    audio_decoder_close(w->decoder);
    if (w->capacity)
        SDL_free(w->out.samples);  // a decode that did not finish
    memset(w, 0, sizeof *w);
}

audio_decoder *audio_whole_detach(audio_whole *w, void **samples, int64_t *frames)
{
    audio_decoder *d = w->decoder;
    w->decoder = nullptr;
    *frames = w->capacity && w->frames > 0 ? w->frames : 0;
    *samples = *frames ? w->out.samples : nullptr;
    if (!*samples && w->capacity)
        SDL_free(w->out.samples);
    w->out.samples = nullptr;
    w->capacity = 0;
    w->frames = 0;
    return d;
}

// WAV format tags that SDL's reader decodes: PCM, IEEE float, MS ADPCM,
// A-law, mu-law, IMA ADPCM.
static bool audio_wav_sdl_reads(uint32_t tag)
{
    return tag == 1 || tag == 3 || tag == 2 || tag == 6 || tag == 7 || tag == 0x11;
}

// The decode fails; whether for its reader (audio_rw_failed) is noted.
static audio_whole_result audio_whole_fail(audio_whole *w, bool reader_failed)
{
    w->reader_failed = reader_failed;
    return AUDIO_WHOLE_FAILED;
}

// Chooses how the file is read: SDL's WAV reader whole, a decoder in steps,
// or a stream for a long sound.
static audio_whole_result audio_whole_start(audio_whole *w)
{
    w->started = true;
    if (!w->rw)
        return AUDIO_WHOLE_FAILED;
    audio_wav_header h;
    audio_wav_walk walk = audio_wav_read_header(w->rw, &h);
    if (w->on_tick && audio_rw_overrun(w->rw))
        return AUDIO_WHOLE_LATER;
    audio_decoder_info plain;
    if (walk == AUDIO_WAV_FOUND && h.frequency > AUDIO_MAX_FREQUENCY)
        return AUDIO_WHOLE_FAILED;
    if (walk == AUDIO_WAV_FOUND && !audio_wav_plain(h, &plain) && audio_wav_sdl_reads(h.tag)) {
        // Plain PCM and float are read by the decoder below. The rest
        // decodes whole at once: on the tick only when small, and a
        // compressed WAV only while what it decodes to (up to four times
        // its bytes) fits a whole sound.
        if (w->on_tick && h.data_bytes > AUDIO_PROBE_SDL_WAV_BYTES)
            return AUDIO_WHOLE_LATER;
        bool pcm = h.tag == 1 || h.tag == 3;
        audio_decoded d;
        if ((pcm || h.data_bytes <= (int64_t)(AUDIO_WHOLE_MAX_BYTES / 4)) && audio_decode_wav_sdl(w->rw, h, &d)) {
            SDL_RWclose(w->rw);
            w->rw = nullptr;
            w->info = {AUDIO_DECODER_WAV, d.format, d.bits, d.channels, d.frequency,
                       (int64_t)(d.size / (d.channels * d.bits / 8))};
            w->out = d;
            if (!audio_whole_fit(w)) {
                d.free_samples(d.samples);
                memset(&w->out, 0, sizeof w->out);
                return AUDIO_WHOLE_FAILED;
            }
            return AUDIO_WHOLE_DONE;
        }
        if (w->on_tick && audio_rw_overrun(w->rw))
            return AUDIO_WHOLE_LATER;
        // A WAV that SDL refused is refused.
        return audio_whole_fail(w, audio_rw_failed(w->rw));
    }
    // A plain WAV, Ogg Vorbis or MP3 (also an MP3 inside a WAV file).
    if (SDL_RWseek(w->rw, 0, RW_SEEK_SET) != 0)
        return audio_whole_fail(w, audio_rw_failed(w->rw));
    audio_decoder_info info;
    SDL_RWops *rw = w->rw;
    w->rw = nullptr;
    bool overrun = false, failed = false;
    w->decoder = audio_decoder_open(rw, &info, &overrun, &failed);
    if (w->on_tick && overrun) {
        // Cut reads may have misled the decoder: off the tick it reads all.
        audio_decoder_close(w->decoder);
        w->decoder = nullptr;
        return AUDIO_WHOLE_LATER;
    }
    if (!w->decoder)
        return audio_whole_fail(w, failed);
    audio_rw_allow(w->decoder->rw, -1);
    // The length its entries were told is the one it plays.
    if (w->target > 0)
        info.frames = w->target;
    if (info.kind == AUDIO_DECODER_MP3 && info.frames < 0 && (!w->probe || w->count_frames)) {
        audio_mp3_scan(w->decoder);
        info = w->decoder->info;
    }
    w->info = info;
    int64_t most = audio_whole_frames(info);
    if (info.frames > most)
        return AUDIO_WHOLE_STREAM;
    if (w->probe) {
        // A sound longer than a look on the tick holds (or of a length not
        // known yet) gets its first quarter second, which its stream plays
        // first; a worker's look stops there whatever the length, since its
        // sound waits for it.
        uint64_t frame_bytes = (uint64_t)info.channels * info.bits / 8;
        bool whole = w->on_tick && info.frames >= 0 &&
                     (uint64_t)info.frames * frame_bytes <= AUDIO_PROBE_WHOLE_BYTES;
        w->stop_bytes = whole ? 0 : info.frequency / 4 * frame_bytes;
    }
    // Bounded by the length the file gives, so that packets that decode to
    // more than it says are not held; without one, by the whole-sound cap.
    w->limit = info.frames >= 0 ? info.frames : most;
    return AUDIO_WHOLE_MORE;
}

audio_whole_result audio_whole_step(audio_whole *w, double budget_ms)
{
    if (!w->started) {
        audio_whole_result r = audio_whole_start(w);
        if (r != AUDIO_WHOLE_MORE || budget_ms > 0)
            return r;
    }
    if (!w->decoder)
        return AUDIO_WHOLE_FAILED;
    uint64_t frame_bytes = (uint64_t)w->info.channels * w->info.bits / 8;
    uint64_t most_bytes = (uint64_t)w->limit * frame_bytes;
    Uint64 start = SDL_GetPerformanceCounter();
    double per_ms = (double)SDL_GetPerformanceFrequency() / 1000.0;
    for (;;) {
        if (audio_whole_stopped(w))
            return AUDIO_WHOLE_MORE;
        int64_t want = w->limit - w->frames;
        if (want > 4096)
            want = 4096;
        if (want == 0) {
            // At the limit: a sound that goes on past the cap streams.
            unsigned char probe[8];
            int64_t more = w->info.frames < 0 ? audio_decoder_read(w->decoder, probe, 1) : 0;
            if (more > 0)
                return AUDIO_WHOLE_STREAM;
            if (more < 0 && audio_decoder_reader_failed(w->decoder))
                return audio_whole_fail(w, true);
            break;
        }
        uint64_t need = (uint64_t)(w->frames + want) * frame_bytes;
        if (need > w->capacity) {
            // Sized from the length the file gives, so that the decode
            // never holds two copies while it grows; else (and on the tick,
            // which decodes a little) by doubling.
            uint64_t grown = w->info.frames >= 0 && !w->probe ? most_bytes
                                                                : (w->capacity ? w->capacity * 2 : 1u << 16);
            while (grown < need)
                grown *= 2;
            if (grown > most_bytes)
                grown = most_bytes;
            void *more = SDL_realloc(w->out.samples, (size_t)grown);
            if (!more)
                return AUDIO_WHOLE_FAILED;
            w->out.samples = more;
            w->capacity = grown;
        }
        int64_t got = audio_decoder_read(w->decoder, (char *)w->out.samples + w->frames * frame_bytes, want);
        if (got < 0)
            return audio_whole_fail(w, audio_decoder_reader_failed(w->decoder));
        // The audio has ended (a reader that failed is never taken for that).
        if (got == 0)
            break;
        w->frames += got;
        if (budget_ms > 0 && (double)(SDL_GetPerformanceCounter() - start) / per_ms >= budget_ms)
            return AUDIO_WHOLE_MORE;
    }
    audio_decoder_close(w->decoder);
    w->decoder = nullptr;
    if (w->frames == 0)
        return AUDIO_WHOLE_FAILED;
    if (w->target > 0 && w->frames < w->target) {
        // Audio that ends before its stated length is made up with silence
        // to it (the capacity is that length's already, unless on the tick).
        uint64_t need = (uint64_t)w->target * frame_bytes;
        if (need > w->capacity) {
            void *more = SDL_realloc(w->out.samples, (size_t)need);
            if (!more)
                return AUDIO_WHOLE_FAILED;
            w->out.samples = more;
            w->capacity = need;
        }
        audio_silence((char *)w->out.samples + w->frames * frame_bytes, need - w->frames * frame_bytes,
                      w->info.bits);
        w->frames = w->target;
    }
    uint64_t used = (uint64_t)w->frames * frame_bytes;
    void *fit = used < w->capacity ? SDL_realloc(w->out.samples, (size_t)used) : nullptr;
    w->out = {fit ? fit : w->out.samples, audio_free_sdl, used, w->info.format, w->info.bits, w->info.channels,
              w->info.frequency};
    // What it holds, not what the file claimed.
    w->info.frames = w->frames;
    w->capacity = 0;
    return AUDIO_WHOLE_DONE;
}
