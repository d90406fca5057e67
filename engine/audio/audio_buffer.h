#pragma once
// The sound-file cache: one entry per distinct path. The first play of a
// path reads the file's header on the simulation tick, so that the walk
// that adds the sound knows its length or that no decoder takes it. A short
// sound is decoded whole there, within the tick's budget: the entry holds
// one OpenAL buffer with it. A longer one streams from the file (its first
// play with what the tick decoded), while its whole decode, when it fits
// one, runs on the janitor workers (on the main thread after each frame
// when there are none) for later plays. A file whose header the tick cannot
// read within its bounds loads off the tick before it plays. Entries are
// never evicted (audio_quit frees them); a file no decoder takes leaves the
// cache, so a later play of it tries again.

#include <stddef.h>
#include <stdint.h>

#include "audio/audio_decoder.h"

enum audio_buffer_state : uint32_t {
    AUDIO_BUFFER_LOADING,   // only its decode tells what it is; nothing plays yet
    AUDIO_BUFFER_READY,     // al_buffer holds the sound (0 when none could be made)
    AUDIO_BUFFER_STREAMED,  // sources stream the file (while load runs, until it is held)
    AUDIO_BUFFER_FAILED,    // no decoder takes it; out of the cache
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
    int64_t frames;      // the sound's length; -1 while it is not known
    audio_load *load;    // while a whole decode runs
    // The stream the header's reader began, with what the tick decoded:
    // the first source of a streamed entry takes it.
    audio_stream *first_stream;
    // Its header was read on the tick within its bounds, so streams of it
    // may read theirs there too.
    bool probed;
};

// The cache entry for path (exact comparison), or null.
audio_buffer *audio_buffer_find(const char *path);
// Reads path's header and makes a new entry at the head of the cache, READY
// or STREAMED (LOADING when only a decode off the tick can tell); null (the
// path not cached, the failure logged) when the file cannot be opened, no
// decoder takes it or memory runs out.
audio_buffer *audio_buffer_load(const char *path);
// Takes a finished whole decode into its entry and returns the entry's
// state. A failed one is traced and logged; a loading entry then leaves the
// cache and, when no source uses it, is freed at once: the caller must not
// touch it then. A streamed entry goes on streaming.
uint32_t audio_buffer_settle(audio_buffer *entry);
// A source stops using the entry.
void audio_buffer_release(audio_buffer *entry);
// The sound's length in seconds; 0 when it is not known.
float audio_buffer_duration(const audio_buffer *entry);
// Deletes every entry and its OpenAL buffer; decodes still running are
// abandoned (they free themselves).
void audio_buffer_free_all(void);
