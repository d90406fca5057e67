#pragma once
// What a sound file is, read from its headers without a decoder: a WAV
// file's chunks, an MP3's first frame (or, when it states no length, every
// frame's header), an Ogg Vorbis file's three header packets, its first
// audio page and its last page. The length it gives is the one the decoders
// play, so that the walk that adds a sound can write it at once; a file
// whose length needs more than the read allows (a long MP3 that states
// none, a chained Ogg file, a header past what the stream allows) is left
// to the decoders.

#include <SDL_rwops.h>
#include <stdint.h>

inline uint32_t audio_le(const unsigned char *p, int bytes)
{
    uint32_t v = 0;
    for (int i = bytes - 1; i >= 0; i--)
        v = v << 8 | p[i];
    return v;
}

inline uint32_t audio_be(const unsigned char *p, int bytes)
{
    uint32_t v = 0;
    for (int i = 0; i < bytes; i++)
        v = v << 8 | p[i];
    return v;
}

// The bytes of an ID3v2 tag from its 10-byte header: its synchsafe size,
// the header and the footer when it has one.
int64_t audio_id3_size(const unsigned char head[10]);

// Whether the file's header holds more than most bytes before its sound
// (an MP3's ID3v2 tag, an Ogg Vorbis comment packet), learnt from a few
// small reads at its start (of rw itself, unbuffered; inside an archive
// none beyond most). The stream is put back at its start.
bool audio_header_larger(SDL_RWops *rw, int64_t most);

// A WAV file's chunks up to its data chunk.
struct audio_wav_header {
    uint32_t tag;  // 1 PCM, 3 float (an extensible file's sub-format), 0 none seen
    uint32_t channels, frequency, block_align, bits;
    uint32_t extension;          // the format chunk's extension bytes (cbSize)
    bool extensible;             // a WAVE_FORMAT_EXTENSIBLE chunk: tag is its sub-format's
    uint32_t samples_per_block;  // ADPCM: from the format chunk's extension; 0 without one
    int64_t riff_size_at;        // -1 without a RIFF header
    uint32_t riff_claimed;       // what the RIFF chunk says
    int64_t data_size_at;        // -1 without a data chunk
    int64_t data_at;
    uint32_t data_claimed;  // what the data chunk says
    int64_t data_bytes;     // what the file holds of it
};

enum audio_wav_walk { AUDIO_WAV_NOT, AUDIO_WAV_DAMAGED, AUDIO_WAV_FOUND };

// Walks the chunks up to the data chunk (each before it must fit in the
// file); the data chunk is taken as far as the file holds it. The stream is
// put back at its start.
audio_wav_walk audio_wav_read_header(SDL_RWops *rw, audio_wav_header *h);
// Plain 8- and 16-bit PCM or 32-bit float (with float output), mono or
// stereo: read as it is.
bool audio_wav_plain(const audio_wav_header &h);

// What an MP3's first frame (after an ID3v2 tag) says of its sound, in
// samples a channel, as both the header's reader and the decoder take it.
struct audio_mp3_start {
    // Where the frames of sound begin: after a Xing, Info or VBRI frame
    // (which holds none; libmpg123 is given the frames of sound alone), else
    // at the first frame.
    int64_t audio_at;
    // The length a Xing, Info or VBRI frame's count gives, when the file can
    // hold it, less what a LAME tag says the encoder added; -1 otherwise.
    int64_t stated;
    // What the decode of those frames holds before the sound the encoder was
    // given, when a LAME tag says: its delay and the decoder's own; else 0.
    int64_t skip;
};
// False when the file does not begin with a frame (a look that reads it
// anyway starts at its beginning). The stream is left anywhere.
bool audio_mp3_read_start(SDL_RWops *rw, audio_mp3_start *out);

enum audio_header_result : uint32_t {
    AUDIO_HEADER_KNOWN,  // out holds what the file is and its length
    AUDIO_HEADER_LATER,  // a sound file whose length needs more than the read allowed
    AUDIO_HEADER_OTHER,  // not one this reader is sure of: the decoders tell
    AUDIO_HEADER_REFUSED,  // a sound file of a format no decoder takes
};

struct audio_header_info {
    uint32_t kind;  // an audio_decoder_kind
    uint32_t channels;
    uint32_t frequency;
    int64_t frames;  // > 0
};

// Reads what the file is from rw (a stream of audio_rw_buffered's, whose
// allowance bounds the read; a read it cuts makes the answer LATER), and
// puts the stream back at its start. count_long: an MP3 that states no
// length and is larger than the allowance has its frames counted all the
// same, within the walk's counting allowance (AUDIO_TICK_COUNT_BYTES).
audio_header_result audio_header_read(SDL_RWops *rw, audio_header_info *out, bool count_long = false);
