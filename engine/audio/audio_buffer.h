#pragma once
// The sound-file cache: one entry per distinct path. The first play of a
// path opens the file and decodes it on the janitor workers (on the main
// thread after each frame when there are none), never on the simulation
// tick: the entry then holds one OpenAL buffer with the whole sound, or, for
// a sound longer than a whole decode may hold, only its shape, and its
// sources stream the file. Entries are never evicted (audio_quit frees
// them); a file no decoder takes leaves the cache, so a later play of it
// tries again.

#include <stddef.h>
#include <stdint.h>

#include "audio/audio_decoder.h"

enum audio_buffer_state : uint32_t {
    AUDIO_BUFFER_LOADING,   // its decode runs; nothing plays yet
    AUDIO_BUFFER_READY,     // al_buffer holds the sound (0 when none could be made)
    AUDIO_BUFFER_STREAMED,  // too long to hold: sources stream the file
    AUDIO_BUFFER_FAILED,    // no decoder takes it; out of the cache
};

struct audio_load;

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
    int64_t frames;      // the sound's length; -1 when a streamed file gives none
    audio_load *load;    // while loading
};

// The cache entry for path (exact comparison), or null.
audio_buffer *audio_buffer_find(const char *path);
// Opens path and starts its decode in a new entry at the head of the cache;
// null (the path not cached) when the file cannot be opened or memory runs
// out. When the pool cannot take the decode it runs here, and the entry
// comes back settled (null when it failed).
audio_buffer *audio_buffer_load(const char *path);
// Takes a finished decode into its entry and returns the entry's state.
// A failed one is traced and logged, leaves the cache and, when no source
// uses it, is freed at once: the caller must not touch it then.
uint32_t audio_buffer_settle(audio_buffer *entry);
// A source stops using the entry.
void audio_buffer_release(audio_buffer *entry);
// The sound's length in seconds; 0 when it is not known.
float audio_buffer_duration(const audio_buffer *entry);
// Deletes every entry and its OpenAL buffer; decodes still running are
// abandoned (they free themselves).
void audio_buffer_free_all(void);
