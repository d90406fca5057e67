#pragma once
// The sound-file cache: one OpenAL buffer per distinct path, decoded whole
// (WAV, then Ogg Vorbis, then MP3) the first time a path is played. Entries
// are never evicted; audio_quit frees them.

#include <SDL_rwops.h>
#include <stddef.h>
#include <stdint.h>

struct audio_buffer {
    char *path;          // owned copy
    uint32_t al_buffer;  // 0 when none could be made
    uint32_t use_count;  // sources using it
    uint32_t size;       // decoded bytes
    uint32_t bits;       // 8, 16 or 32
    uint32_t channels;
    uint32_t frequency;
    audio_buffer *next;
};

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

// The cache entry for path (exact comparison), or null.
audio_buffer *audio_buffer_find(const char *path);
// Decodes path into a new cache entry at the head of the cache; null (the
// path not cached) when no decoder takes it or memory runs out.
audio_buffer *audio_buffer_load(const char *path);
// Deletes every entry and its OpenAL buffer.
void audio_buffer_free_all(void);

// The decoders, tried in this order; true with out filled when the bytes
// are a sound they take (1 or 2 channels, at most 2^31 - 1 bytes decoded).
bool audio_decode_wav(const char *path, audio_decoded *out);
// The same from a stream, which it closes.
bool audio_decode_wav_rw(SDL_RWops *rw, audio_decoded *out);
bool audio_decode_ogg(const void *bytes, size_t length, audio_decoded *out);
bool audio_decode_mp3(const void *bytes, size_t length, audio_decoded *out);
