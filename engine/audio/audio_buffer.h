#pragma once
// The sound-file cache: one entry per distinct path. The first play of a
// path reads the file's header on the simulation tick, within the walk's
// budget (audio_tick_budget_left) and a byte allowance, so that the walk
// that adds the sound knows its length or that no decoder takes it. A short
// sound is decoded whole there: the entry holds one OpenAL buffer with it. A
// longer one streams from the file (its first play with what the tick
// decoded), while its whole decode, when it fits one, runs on the janitor
// workers (on the main thread after each frame when there are none) for
// later plays. A file whose header the tick cannot read within its bounds
// (a large header, a far seek inside an archive, a budget already spent) is
// looked at by a worker, and its sounds start a walk or two later. Entries
// are never evicted (audio_quit frees them). A file no decoder takes leaves
// the cache and is remembered as refused, by its size and modification
// time, until it changes: a later play of it fails at once and quietly.

#include <stddef.h>
#include <stdint.h>

#include "audio/audio_decoder.h"
#include "core/vfs.h"

enum audio_buffer_state : uint32_t {
    AUDIO_BUFFER_LOADING,   // a worker reads it (its header and first block, or all of it); nothing plays yet
    AUDIO_BUFFER_READY,     // al_buffer holds the sound (0 when none could be made)
    AUDIO_BUFFER_STREAMED,  // sources stream the file (while load runs, until it is held)
    AUDIO_BUFFER_FAILED,    // no decoder takes it; out of the cache
    // Looked at while the device opened: its header was read on the tick
    // (looked holds it), or is left to a worker; it is decoded once it plays.
    AUDIO_BUFFER_LOOKED,
};

struct audio_load;
struct audio_look;
struct audio_stream;

struct audio_buffer {
    char *path;          // owned copy
    uint32_t al_buffer;  // 0 when none could be made
    uint32_t use_count;  // sources using it
    uint32_t size;       // decoded bytes (0 when streamed)
    uint32_t bits;       // 8, 16 or 32
    uint32_t channels;
    uint32_t frequency;
    audio_buffer *next;
    uint32_t state;      // an audio_buffer_state; simulation thread only
    int64_t frames;      // the sound's length; -1 while it is not known
    audio_load *load;    // while a worker reads it
    // The stream the header's reader began, with what the tick decoded:
    // the first source of a streamed entry takes it.
    audio_stream *first_stream;
    // Its header was read on the tick within its bounds, so streams of it
    // may read theirs there too.
    bool probed;
    vfs_stamp stamp;      // the file as it was when first read
    audio_look *looked;  // AUDIO_BUFFER_LOOKED: the header the tick read, or null
};

// The cache entry for path (exact comparison), or null.
audio_buffer *audio_buffer_find(const char *path);
// The entry a play of path uses: the cached one (a looked-at one begins to
// load), else a new one at the head of the cache, READY or STREAMED, or
// LOADING when a worker reads it. Null when the file cannot be played: one
// no decoder takes is refused (logged the first time, then remembered until
// it changes), and so is one that cannot be opened; an entry whose OpenAL
// buffer could not be made is not played either.
audio_buffer *audio_buffer_get(const char *path);

// Before the device has opened: what a walk can learn of path without
// playing it, which it plays once the device is open. Its header is read as
// a play would read it (within the walk's budget, else by a worker then).
enum audio_look_result : uint32_t {
    AUDIO_LOOK_KNOWN,    // *seconds is its length (0 when the file states none)
    AUDIO_LOOK_LATER,    // not known yet
    AUDIO_LOOK_REFUSED,  // no decoder takes it, or it cannot be opened
};
audio_look_result audio_buffer_look(const char *path, float *seconds);

// Forgets the headers read while the device opened (the device offers other
// formats than were counted on): they are read again when they play.
void audio_buffer_forget_looked(void);

// Takes a finished load into its entry and returns the entry's state. A
// failed one is traced and logged; a loading entry then leaves the cache and,
// when no source uses it, is freed at once: the caller must not touch it
// then. A streamed entry goes on streaming.
uint32_t audio_buffer_settle(audio_buffer *entry);
// A source stops using the entry.
void audio_buffer_release(audio_buffer *entry);
// The sound's length in seconds; 0 when it is not known.
float audio_buffer_duration(const audio_buffer *entry);
// A loading entry's length once a worker's look has found it, before the
// entry has taken the look in; 0 until then.
float audio_buffer_read_duration(const audio_buffer *entry);
// Deletes every entry and its OpenAL buffer and forgets refused files;
// loads still running are abandoned (they free themselves).
void audio_buffer_free_all(void);

// Files refused and remembered at most; the oldest is forgotten first.
constexpr size_t AUDIO_REFUSED_MOST = 256;
