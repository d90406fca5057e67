#pragma once
// Sound-file decoders over a stream, a block at a time: WAV (SDL's reader
// for a whole file; plain PCM and float read directly when a file streams),
// Ogg Vorbis through libvorbisfile and MP3 through libmpg123. A whole decode
// is bounded by the length the file gives and by AUDIO_WHOLE_SECONDS of
// audio; a longer sound is left to stream. Float samples come out finite
// and within [-1, 1], whatever the file holds.

#include <SDL_rwops.h>
#include <stddef.h>
#include <stdint.h>

// The most audio a sound decoded whole may hold; longer ones stream.
constexpr int64_t AUDIO_WHOLE_SECONDS = 600;
// ... and the most bytes, so that a file claiming a very high rate streams
// too (10 minutes of 48 kHz stereo float fit).
constexpr uint64_t AUDIO_WHOLE_MAX_BYTES = 256ull << 20;
// Rates above this are taken for damage, whichever reader takes the file.
constexpr uint32_t AUDIO_MAX_FREQUENCY = 384000;
// What a look at a file on the simulation tick may read of it (headers, an
// Ogg file's last page, the first and last frames of an MP3; inside an
// archive also what its seeks inflate): a file that needs more is looked at
// off the tick.
constexpr int64_t AUDIO_PROBE_BYTES = 256 << 10;
// A header larger than this (an MP3's ID3v2 tag, an Ogg Vorbis comment
// packet: where cover art goes) is not read on the tick at all.
constexpr int64_t AUDIO_PROBE_HEADER_BYTES = 128 << 10;
// The most a sound that a first look on the tick decodes whole may hold (5 s
// of 48 kHz 16-bit stereo); a longer one gets its first quarter second and
// streams.
constexpr uint64_t AUDIO_PROBE_WHOLE_BYTES = 1u << 20;
// A WAV file that only SDL's reader takes (A-law, mu-law, ADPCM) is decoded
// on the tick when its data chunk is no larger than this.
constexpr int64_t AUDIO_PROBE_SDL_WAV_BYTES = 64 << 10;

// Decoded samples of a sound file in memory.
struct audio_decoded {
    void *samples;  // freed with free_samples
    void (*free_samples)(void *samples);
    uint64_t size;  // bytes
    int format;     // an OpenAL format
    uint32_t bits;
    uint32_t channels;
    uint32_t frequency;
};

enum audio_decoder_kind : uint32_t { AUDIO_DECODER_WAV, AUDIO_DECODER_OGG, AUDIO_DECODER_MP3 };

struct audio_decoder_info {
    uint32_t kind;  // an audio_decoder_kind
    int format;     // an OpenAL format
    uint32_t bits;  // 8, 16 or 32
    uint32_t channels;
    uint32_t frequency;
    int64_t frames;  // the length the file gives; -1 when it gives none to rely on
};

struct audio_decoder;
struct vfs_stamp;

// A stream that reads base through a buffer of its own (decoders read a few
// bytes at a time), or through the caller's bytes (capacity of them, which
// must outlive it); it closes base. Null, base closed, when it cannot.
SDL_RWops *audio_rw_buffered(SDL_RWops *base, void *bytes = nullptr, size_t capacity = 0);
// Reads of such a stream's file fail once bytes more have been read (in an
// archive, also once a seek would inflate more than that), or, when timed,
// once the tick's budget is spent, and mark it overrun; -1 lifts the limit
// (and the mark).
void audio_rw_allow(SDL_RWops *rw, int64_t bytes, bool archived = false, bool timed = false);
// Adds bytes to what such a stream may still read (nothing without a limit).
void audio_rw_allow_more(SDL_RWops *rw, int64_t bytes);
bool audio_rw_overrun(SDL_RWops *rw);
// Reads of such a stream fail once its file is no longer the one seen
// (path's size, modification time or host file differ from seen; looked at
// now and after every read of the file itself), as they do once a decoder
// has been handed several times the file's bytes without making progress (a
// decoder that looks for what a changed file no longer holds goes over the
// same bytes for ever; seeks to places it had not sought since its last
// progress allow it more, as a chained Ogg file's open bisects once for
// every link), and once a read of the file itself gives nothing before the
// file's end (a read error, not its end). A failed read is an error for
// every decoder, so that its open or read ends at once. path null: only
// the progress bound. A seen that was never taken (it does not exist) is
// taken now. host: where seen was taken on the host (vfs_file_stamp's),
// which spares a search. Returns the stamp the reader is held to.
vfs_stamp audio_rw_guard(SDL_RWops *rw, const char *path, const vfs_stamp &seen, const char *host = nullptr);
// The decoder has made progress (it decoded samples, or sought): the bound
// counts again from here.
void audio_rw_progress(SDL_RWops *rw);
// Whether a read of such a stream failed for one of those reasons.
bool audio_rw_failed(SDL_RWops *rw);
// Looks at the guarded file now, as after a read: false, every read failing
// from then on, once it is not the one seen (or a read failed already).
bool audio_rw_look(SDL_RWops *rw);
// A buffered stream (audio_rw_buffered) over the file at path; null when it
// cannot be opened, with *error the system's reason (vfs_open_errno; ENOMEM
// when the stream itself could not be made).
SDL_RWops *audio_rw_open(const char *path, int *error, void *bytes = nullptr, size_t capacity = 0);
// Whether an open failed for want of descriptors or memory (EMFILE, ENFILE,
// ENOMEM), which says nothing of the file: a later open may well succeed.
bool audio_open_failed_for_now(int error);

// The first decoder that takes the stream (WAV, Ogg Vorbis, then MP3 when
// float samples can be played); null when none does. The stream is the
// decoder's from then on, and closed with it (or at once on failure).
// *overrun, when given, says whether a read was cut by the stream's
// allowance (audio_rw_allow); *failed whether a null result is its
// reader's failure (audio_rw_failed) rather than the file's content.
audio_decoder *audio_decoder_open(SDL_RWops *rw, audio_decoder_info *info, bool *overrun = nullptr,
                                  bool *failed = nullptr);
// Up to frames frames into out; the count read, 0 at the end of the audio,
// -1 when the file is damaged from here on or its reader failed
// (audio_decoder_reader_failed tells which).
int64_t audio_decoder_read(audio_decoder *d, void *out, int64_t frames);
// False when the position lies past the audio, or the reader failed.
bool audio_decoder_seek(audio_decoder *d, int64_t frame);
bool audio_decoder_reader_failed(const audio_decoder *d);
// Looks at the decoder's file now (audio_rw_look): false once it is not the
// one its reader is held to.
bool audio_decoder_look(audio_decoder *d);
// Whether a seek costs little wherever it goes: a WAV's is arithmetic, an
// Ogg Vorbis file's a bisection over its pages; an MP3's frames vary in
// size, so its decoder reads every frame before the position.
bool audio_decoder_seeks_quickly(const audio_decoder *d);
void audio_decoder_close(audio_decoder *d);

// The first MP3 a process opens costs a millisecond or two more than later
// ones (libmpg123's tables, its code paged in): a decode of a few silent
// frames, beside the tick at start-up, pays that before a game's first MP3.
void audio_decoder_warm(void);

// Silence in a format of bits a sample (8-bit samples are unsigned).
void audio_silence(void *to, uint64_t bytes, uint32_t bits);

// NaN becomes 0, everything else is clamped to [-1, 1].
inline float audio_sample_clean(float v)
{
    return v > 1.0f ? 1.0f : v < -1.0f ? -1.0f : v == v ? v : 0.0f;
}
void audio_samples_clean(float *samples, size_t count);

// A whole decode, done in steps so that each takes about a time budget.
enum audio_whole_result : uint32_t {
    AUDIO_WHOLE_MORE,    // call audio_whole_step again
    AUDIO_WHOLE_DONE,    // out holds the samples
    AUDIO_WHOLE_STREAM,  // too long to hold: info says what the stream is
    AUDIO_WHOLE_FAILED,  // no decoder takes it
    AUDIO_WHOLE_LATER,   // on the tick: only a decode off the tick can tell
};

struct audio_whole {
    SDL_RWops *rw;           // the file, until a decoder takes it
    audio_decoder *decoder;  // while decoding
    audio_decoder_info info; // AUDIO_WHOLE_DONE: frames is what out holds
    audio_decoded out;       // AUDIO_WHOLE_DONE: the caller's to free
    uint64_t capacity;       // bytes allocated for out.samples
    int64_t limit;           // frames it may hold
    int64_t frames;          // frames held
    bool started;
    // A first look, so that the sound can start playing: on the tick a
    // sound of up to AUDIO_PROBE_WHOLE_BYTES is decoded whole, a longer one
    // (and on a worker any) only its first quarter second (a step ends once
    // out holds stop_bytes) and its decoder is kept open for its stream; an
    // MP3 that states no length is not scanned for it unless count_frames is
    // set.
    bool probe;
    bool count_frames;
    // A first look on the simulation tick: the file's stream has an
    // allowance (audio_rw_allow), and a read it cut gives AUDIO_WHOLE_LATER;
    // a compressed WAV is decoded only when small.
    bool on_tick;
    uint64_t stop_bytes;
    // The frames the sound plays, as its entries were told (-1 when not
    // known): a decode holds exactly that many, cut there or made up with
    // silence, whatever the file's audio runs to.
    int64_t target;
    // AUDIO_WHOLE_FAILED: its reader failed (audio_rw_failed), rather than
    // no decoder taking what the file holds.
    bool reader_failed;
};

// Takes rw (closed by the decode). target: the frames the sound plays, or -1.
void audio_whole_begin(audio_whole *w, SDL_RWops *rw, bool probe = false, bool on_tick = false,
                       int64_t target = -1);
// After AUDIO_WHOLE_MORE: whether a first look has decoded what it decodes.
bool audio_whole_stopped(const audio_whole *w);
// One step of about budget_ms milliseconds (0: to the end). The first step
// only reads what the file is (info) and chooses how it is read.
audio_whole_result audio_whole_step(audio_whole *w, double budget_ms);
// A decode on the tick that goes on as a stream (after AUDIO_WHOLE_MORE or
// AUDIO_WHOLE_STREAM): the decoder, and in *samples (SDL's allocator, null
// when none) the *frames decoded so far from the start.
audio_decoder *audio_whole_detach(audio_whole *w, void **samples, int64_t *frames);
// Frees what the decode still holds (not a finished out).
void audio_whole_end(audio_whole *w);
