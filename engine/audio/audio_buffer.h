#pragma once
// The sound-file cache: one entry per distinct path. The first time a walk
// meets a path it reads the file's headers on the simulation tick, without
// a decoder and within a small byte allowance, so that every entry a walk
// adds knows its length (or that no decoder takes its file) in that walk;
// a file whose length needs more than that small read (a large header, a
// far seek inside an archive, an MP3 that states none beyond what the walk
// counts of such files) is looked at by a worker, and its entries wait for
// it. Its first play starts decoding:
// within the walk's budget (audio_tick_budget_left) a short sound is
// decoded whole there, in one OpenAL buffer, a longer one streams from the
// file (its first play with what the tick decoded) while its whole decode,
// when it fits one, runs on the janitor workers (on the main thread after
// each frame when there are none) for later plays; a play the budget does
// not reach starts from a worker. Entries are never evicted (audio_quit
// frees them). A file no decoder takes leaves the cache and is remembered
// as refused, by its size and modification time, until it changes: a later
// play of it fails at once and quietly.

#include <stddef.h>
#include <stdint.h>

#include "audio/audio_decoder.h"
#include "core/vfs.h"

enum audio_buffer_state : uint32_t {
    AUDIO_BUFFER_LOADING,   // a worker reads it (what it is, and what its first play needs); nothing plays yet
    AUDIO_BUFFER_READY,     // al_buffer holds the sound (0 when none could be made)
    AUDIO_BUFFER_STREAMED,  // sources stream the file (while load runs, until it is held)
    AUDIO_BUFFER_FAILED,    // no decoder takes it; out of the cache
    AUDIO_BUFFER_LOOKED,    // what it is is known; nothing is decoded until it plays
};

struct audio_load;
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
    uint32_t kind;       // an audio_decoder_kind
    // The sound's length, as its headers (or, when they do not say, its
    // decoder) gave it first; -1 while it is not known.
    int64_t frames;
    audio_load *load;    // while a worker reads it
    // The stream the header's reader began, with what the tick decoded:
    // the first source of a streamed entry takes it.
    audio_stream *first_stream;
    // Its header was read on the tick within its bounds, so streams of it
    // may read theirs there too.
    bool probed;
    // Whether the file lies inside an archive; its size and time are taken
    // when it is refused.
    vfs_stamp stamp;
    char *host;          // owned; where stamp was taken on the host, or null
};

// The cache entry for path (exact comparison), or null.
audio_buffer *audio_buffer_find(const char *path);
// The entry a play of path uses: the cached one (a LOOKED one starts
// loading), else a new one at the head of the cache, READY or STREAMED, or
// LOADING when a worker reads it. Null when the file cannot be played: one
// no decoder takes is refused (logged the first time, then remembered until
// it changes), and so is one that cannot be opened, unless for want of
// descriptors or memory (logged as that, once until it opens again, and
// not remembered); an entry whose OpenAL buffer could not be made is not
// played either.
audio_buffer *audio_buffer_get(const char *path);

// What a walk learns of path before it plays it: its length, read as
// audio_buffer_get reads it (a new entry is made, LOOKED, or LOADING while
// a worker finds the length).
enum audio_look_result : uint32_t {
    AUDIO_LOOK_KNOWN,    // *seconds is its length
    AUDIO_LOOK_LATER,    // not known yet: a worker reads it
    AUDIO_LOOK_REFUSED,  // no decoder takes it, or it cannot be opened
};
audio_look_result audio_buffer_look(const char *path, float *seconds);

// Forgets the files looked at while the device opened (the device offers
// other formats than were counted on): they are read again when they play.
void audio_buffer_forget_looked(void);

// Takes a finished load into its entry and returns the entry's state. A
// failed one is traced and logged; a loading entry then leaves the cache and,
// when no source uses it, is freed at once: the caller must not touch it
// then. A streamed entry goes on streaming.
uint32_t audio_buffer_settle(audio_buffer *entry);
// A stream of the entry ended on an error. When its reader failed (the
// file changed under it, a read error) or its file changed since the walk
// that met it, the entry leaves the cache as a whole decode's failure makes
// it leave: warned once, its sources end, and the next start of the path
// reads the file as it is then (a file that did not change is refused until
// it does). A damaged file's streams play up to the damage.
void audio_buffer_stream_failed(audio_buffer *entry, bool reader);
// A stream of path was opened (error 0), or not (error: the system's
// reason): one that could not be opened for want of descriptors or memory
// is said so (once until an open of path succeeds). False when it failed
// otherwise, which the caller says.
bool audio_buffer_stream_opened(const char *path, int error);
// A source stops using the entry.
void audio_buffer_release(audio_buffer *entry);
// The sound's length in seconds; 0 when it is not known.
float audio_buffer_duration(const audio_buffer *entry);
// Deletes every entry and its OpenAL buffer and forgets refused files;
// loads still running are abandoned (they free themselves).
void audio_buffer_free_all(void);

// Files refused and remembered at most; the oldest is forgotten first.
constexpr size_t AUDIO_REFUSED_MOST = 256;
