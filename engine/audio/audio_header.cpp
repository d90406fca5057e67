#include "audio/audio_header.h"

#include <SDL.h>
#include <ogg/ogg.h>
#include <string.h>
#include <vorbis/codec.h>

#include <vector>

#include "audio/audio_decoder.h"
#include "audio/audio_state.h"

int64_t audio_id3_size(const unsigned char head[10])
{
    return 10 + ((int64_t)(head[6] & 0x7F) << 21 | (head[7] & 0x7F) << 14 | (head[8] & 0x7F) << 7 | (head[9] & 0x7F)) +
           (head[5] & 0x10 ? 10 : 0);
}

// The most Ogg pages looked at to tell an Ogg Vorbis header's size.
static constexpr int AUDIO_HEADER_MOST_PAGES = 64;

bool audio_header_larger(SDL_RWops *rw, int64_t most)
{
    unsigned char head[27 + 255];
    bool larger = false;
    if (SDL_RWseek(rw, 0, RW_SEEK_SET) == 0 && SDL_RWread(rw, head, 10, 1) == 1) {
        if (memcmp(head, "ID3", 3) == 0) {
            larger = audio_id3_size(head) > most;
        } else if (memcmp(head, "OggS", 4) == 0) {
            // The pages from the start: the identification packet, then the
            // comment packet, which must end within most bytes. Only the
            // pages' headers are read, and only so many: a header spread over
            // more pages (an encoder's are 4 KB, so 128 KB fill 32) counts as
            // larger, so that a file of tiny pages costs a few reads, not
            // thousands.
            int64_t at = 0;
            int packets = 0;
            int pages = 0;
            larger = true;
            while (at < most && packets < 2 && pages++ < AUDIO_HEADER_MOST_PAGES) {
                if (SDL_RWseek(rw, at, RW_SEEK_SET) != at || SDL_RWread(rw, head, 27, 1) != 1 ||
                    memcmp(head, "OggS", 4) != 0 || (head[26] && SDL_RWread(rw, head + 27, head[26], 1) != 1)) {
                    larger = false;  // the decoder will say what is wrong with it
                    break;
                }
                int64_t body = 0;
                for (int i = 0; i < head[26] && packets < 2; i++) {
                    body += head[27 + i];
                    if (head[27 + i] < 255 && ++packets == 2)
                        larger = at + 27 + head[26] + body > most;
                }
                at += 27 + head[26] + body;
            }
        }
    }
    SDL_RWseek(rw, 0, RW_SEEK_SET);
    return larger;
}

// ---------------------------------------------------------------- WAV

// A WAV file has a handful of chunks before its data; one with more is
// taken for damage rather than walked for ever.
static constexpr int AUDIO_WAV_MOST_CHUNKS = 1024;

// SDL's reader allocates what a chunk claims before it reads it, so every
// chunk before the data chunk must fit in the file (a few hundred bytes
// claiming gigabytes would cost gigabytes); the data chunk itself is taken
// as far as the file holds it, as a WAV written to a pipe or still being
// written is. SDL also reads a file that starts at "WAVE", without its RIFF
// header.
audio_wav_walk audio_wav_read_header(SDL_RWops *rw, audio_wav_header *h)
{
    memset(h, 0, sizeof *h);
    h->riff_size_at = h->data_size_at = -1;
    Sint64 size = SDL_RWsize(rw);
    unsigned char head[12];
    Sint64 at = 0;
    if (size >= 12 && SDL_RWseek(rw, 0, RW_SEEK_SET) == 0 && SDL_RWread(rw, head, 12, 1) == 1) {
        if (memcmp(head, "RIFF", 4) == 0 && memcmp(head + 8, "WAVE", 4) == 0) {
            at = 12;
            h->riff_size_at = 4;
            h->riff_claimed = audio_le(head + 4, 4);
        } else if (memcmp(head, "WAVE", 4) == 0) {
            at = 4;
        }
    }
    audio_wav_walk walk = at ? AUDIO_WAV_FOUND : AUDIO_WAV_NOT;
    unsigned char chunk[8];
    int chunks = 0;
    while (at && at + 8 <= size && SDL_RWseek(rw, at, RW_SEEK_SET) == at && SDL_RWread(rw, chunk, 8, 1) == 1) {
        if (++chunks > AUDIO_WAV_MOST_CHUNKS) {
            walk = AUDIO_WAV_DAMAGED;
            break;
        }
        Sint64 length = audio_le(chunk + 4, 4);
        Sint64 room = size - at - 8;
        if (memcmp(chunk, "data", 4) == 0) {
            h->data_size_at = at + 4;
            h->data_at = at + 8;
            h->data_claimed = (uint32_t)length;
            h->data_bytes = length < room ? length : room;
            break;
        }
        if (length > room) {
            walk = AUDIO_WAV_DAMAGED;
            break;
        }
        unsigned char fmt[40];
        if (memcmp(chunk, "fmt ", 4) == 0 && length >= 16 &&
            SDL_RWread(rw, fmt, (size_t)(length < 40 ? length : 40), 1) == 1) {
            h->tag = audio_le(fmt, 2);
            h->channels = audio_le(fmt + 2, 2);
            h->frequency = audio_le(fmt + 4, 4);
            h->block_align = audio_le(fmt + 12, 2);
            h->bits = audio_le(fmt + 14, 2);
            h->extension = length >= 18 ? audio_le(fmt + 16, 2) : 0;
            h->extensible = h->tag == 0xFFFE;
            if (h->extensible)  // the sub-format's first two bytes
                h->tag = length >= 40 ? audio_le(fmt + 24, 2) : 0;
            else if (length >= 20 && h->extension >= 2)
                h->samples_per_block = audio_le(fmt + 18, 2);
        }
        at += 8 + length + (length & 1);
    }
    return SDL_RWseek(rw, 0, RW_SEEK_SET) == 0 ? walk : AUDIO_WAV_DAMAGED;
}

bool audio_wav_plain(const audio_wav_header &h)
{
    bool pcm = h.tag == 1 && (h.bits == 8 || h.bits == 16);
    bool floats = h.tag == 3 && h.bits == 32 && audio_main.float32;
    return (pcm || floats) && (h.channels == 1 || h.channels == 2) && h.data_size_at >= 0 && h.frequency != 0 &&
           h.frequency <= AUDIO_MAX_FREQUENCY && h.block_align == h.channels * h.bits / 8;
}

// The frames SDL's reader decodes from a compressed WAV (A-law, mu-law, IMA
// or MS ADPCM) as it is set up by default (the fact chunk ignored, an
// incomplete last block dropped), when it takes the file as its format
// chunk says; -1 when it would refuse it or its settings differ.
static int64_t audio_wav_compressed_frames(const audio_wav_header &h)
{
    if (SDL_GetHint(SDL_HINT_WAVE_TRUNCATION) || SDL_GetHint(SDL_HINT_WAVE_FACT_CHUNK) ||
        SDL_GetHint(SDL_HINT_WAVE_RIFF_CHUNK_SIZE) || h.data_size_at < 0 || h.block_align == 0 ||
        (h.channels != 1 && h.channels != 2) || h.frequency == 0 || h.frequency > AUDIO_MAX_FREQUENCY)
        return -1;
    // SDL looks for the data chunk within what the RIFF chunk claims.
    if (h.riff_size_at >= 0 && h.riff_claimed != 0 && (int64_t)h.riff_claimed + 8 < h.data_at)
        return -1;
    int64_t blocks = h.data_bytes / h.block_align;
    uint32_t per_block = 0;
    switch (h.tag) {
    case 6:
    case 7:  // A-law, mu-law: a byte a sample
        if (h.bits != 8 || h.block_align != h.channels)
            return -1;
        per_block = 1;
        break;
    case 0x11: {  // IMA ADPCM: a 4-byte header a channel, then 4-bit samples
        uint32_t header = 4 * h.channels;
        if (h.bits != 4 || h.block_align < header || h.block_align % 4)
            return -1;
        uint32_t data_samples = (h.block_align - header) * 8 / (4 * h.channels);
        per_block = h.samples_per_block ? h.samples_per_block : data_samples + 1;
        if (data_samples + 1 < per_block)
            return -1;
        break;
    }
    case 2: {  // MS ADPCM: a 7-byte header a channel, then 4-bit samples
        uint32_t header = 7 * h.channels;
        if (h.bits != 4 || h.extensible || h.extension < 4 || h.block_align < header)
            return -1;
        uint32_t data_samples = (h.block_align - header) * 8 / (4 * h.channels);
        per_block = h.samples_per_block ? h.samples_per_block : data_samples + 2;
        if (per_block == 1 || data_samples + 2 < per_block)
            return -1;
        break;
    }
    default: return -1;
    }
    int64_t frames = blocks * per_block;
    // What the whole decode holds at most (16-bit samples).
    if (h.data_bytes > (int64_t)(AUDIO_WHOLE_MAX_BYTES / 4) ||
        (uint64_t)frames * h.channels * 2 > AUDIO_WHOLE_MAX_BYTES ||
        frames > AUDIO_WHOLE_SECONDS * (int64_t)h.frequency)
        return -1;
    return frames;
}

// A WAV file of a format that only SDL's reader takes, which it turns into
// samples no OpenAL format holds (more than two channels, 24- or 32-bit
// integers, 64-bit floats, floats without float output) or refuses (no
// rate, or one above the limit): no decoder plays it, whatever its data.
static bool audio_wav_refused(const audio_wav_header &h)
{
    bool sdl_reads = h.tag == 1 || h.tag == 3 || h.tag == 2 || h.tag == 6 || h.tag == 7 || h.tag == 0x11;
    if (!sdl_reads)
        return false;
    return (h.channels != 1 && h.channels != 2) || h.frequency == 0 || h.frequency > AUDIO_MAX_FREQUENCY ||
           (h.tag == 1 && h.bits != 8 && h.bits != 16) || (h.tag == 3 && (h.bits != 32 || !audio_main.float32));
}

// ---------------------------------------------------------------- MP3

struct audio_mp3_frame {
    uint32_t frequency;
    uint32_t channels;
    uint32_t bytes;    // the whole frame, header included
    uint32_t samples;  // a channel's samples in it
    uint32_t layer;    // 1, 2 or 3
    bool mpeg1;
    bool crc;
    uint32_t format;   // version, layer and rate bits: the same in every frame of a stream
    unsigned char head[4];
};

// An MPEG audio frame header (free-format frames, whose size the header
// does not give, are not taken).
static bool audio_mp3_frame_parse(const unsigned char h[4], audio_mp3_frame *f)
{
    if (h[0] != 0xFF || (h[1] & 0xE0) != 0xE0)
        return false;
    uint32_t version = (h[1] >> 3) & 3;  // 0 MPEG-2.5, 2 MPEG-2, 3 MPEG-1
    uint32_t layer_bits = (h[1] >> 1) & 3;
    uint32_t rate_index = (h[2] >> 4) & 15;
    uint32_t frequency_index = (h[2] >> 2) & 3;
    if (version == 1 || layer_bits == 0 || rate_index == 0 || rate_index == 15 || frequency_index == 3)
        return false;
    static const uint16_t kbits[2][3][14] = {
        // MPEG-1: layers I, II, III
        {{32, 64, 96, 128, 160, 192, 224, 256, 288, 320, 352, 384, 416, 448},
         {32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384},
         {32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320}},
        // MPEG-2 and 2.5
        {{32, 48, 56, 64, 80, 96, 112, 128, 144, 160, 176, 192, 224, 256},
         {8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160},
         {8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160}},
    };
    static const uint32_t rates[3] = {44100, 48000, 32000};
    f->mpeg1 = version == 3;
    f->layer = 4 - layer_bits;
    f->frequency = rates[frequency_index] >> (version == 3 ? 0 : version == 2 ? 1 : 2);
    f->channels = (h[3] >> 6) == 3 ? 1 : 2;
    f->crc = !(h[1] & 1);
    uint32_t bitrate = kbits[f->mpeg1 ? 0 : 1][f->layer - 1][rate_index - 1] * 1000u;
    uint32_t padding = (h[2] >> 1) & 1;
    if (f->layer == 1) {
        f->samples = 384;
        f->bytes = (12 * bitrate / f->frequency + padding) * 4;
    } else {
        f->samples = f->layer == 3 && !f->mpeg1 ? 576 : 1152;
        f->bytes = f->samples / 8 * bitrate / f->frequency + padding;
    }
    f->format = (uint32_t)(h[1] & 0x1E) << 8 | (h[2] & 0x0C);
    memcpy(f->head, h, 4);
    return f->bytes > 4;
}

// The size every frame of a stream of constant bit rate has, unpadded:
// that of the first frame of sound after the Info frame at at, when there
// is one of its format, else the Info frame's own (an encoder may give
// that one a higher rate, to hold its tag).
static uint32_t audio_mp3_constant_bytes(SDL_RWops *rw, int64_t at, const audio_mp3_frame &info)
{
    unsigned char head[4];
    audio_mp3_frame one = info;
    int64_t after = at + info.bytes;
    if (SDL_RWseek(rw, after, RW_SEEK_SET) == after && SDL_RWread(rw, head, 4, 1) == 1 &&
        audio_mp3_frame_parse(head, &one) && one.format == info.format)
        return one.bytes - ((head[2] >> 1) & 1);
    return info.bytes - ((info.head[2] >> 1) & 1);
}

// Whether a stated frame count fits the bytes that follow the frame that
// states it (at). In an Info frame's stream (constant bit rate) every frame
// has the first frame's size (its padding byte aside), so the count must
// fill the bytes after it at that size, allowing a frame cut short at the
// end. Otherwise (a Xing or VBRI frame) each frame lies between its
// smallest (the lowest bit rate of its version and layer, at its sample
// rate) and its largest (the highest, padded). Neither may leave more bytes
// than its frames at the highest rate, a frame cut short and an ID3v1 tag.
// A count of 1 over a hundred frames, 0xFFFFFFFF over a few, or an Info
// frame's whole count over half of its frames (a download cut short) is not
// the file's.
static bool audio_mp3_count_fits(SDL_RWops *rw, int64_t at, const audio_mp3_frame &f, int64_t count,
                                 bool constant)
{
    Sint64 size = SDL_RWsize(rw);
    if (size < 0)
        return true;  // nothing to tell it by
    unsigned char low[4], high[4];
    memcpy(low, f.head, 4);
    memcpy(high, f.head, 4);
    low[2] = (unsigned char)((low[2] & 0x0D) | 0x10);   // the lowest rate, no padding
    high[2] = (unsigned char)((high[2] & 0x0D) | 0xE2); // the highest rate, padded
    audio_mp3_frame least, most;
    if (!audio_mp3_frame_parse(low, &least) || !audio_mp3_frame_parse(high, &most))
        return false;
    int64_t bytes = size - (at + f.bytes);
    if (bytes > (count + 1) * (int64_t)most.bytes + 128)
        return false;
    if (!constant)
        return count * (int64_t)least.bytes <= bytes + most.bytes;
    int64_t one = audio_mp3_constant_bytes(rw, at, f);
    return count * one <= bytes + one + 1;
}

// The decoder's own delay, in samples a channel, that a LAME tag's encoder
// delay leaves out: a layer III decode starts this late.
static constexpr int64_t AUDIO_MP3_DECODER_DELAY = 529;

// What a layer III file's first frame holds: a Xing or Info frame's frame
// count and the LAME tag after it (the encoder's delay and padding), or a
// VBRI frame's count. None holds sound.
struct audio_mp3_info_frame {
    bool found;     // a Xing or Info frame, or a VBRI frame with a count
    bool constant;  // an Info frame: constant bit rate
    int64_t count;  // frames stated after it; 0 none
    int64_t delay;  // the LAME tag's, samples a channel; -1 without one
    int64_t padding;
};

static audio_mp3_info_frame audio_mp3_info_read(SDL_RWops *rw, int64_t at, const audio_mp3_frame &f)
{
    audio_mp3_info_frame info = {false, false, 0, -1, -1};
    if (f.layer != 3)
        return info;
    // Header, CRC, side information, then the Xing fields (flags; frames,
    // bytes, table of contents and quality when flagged) and the LAME tag's
    // first 24 bytes.
    unsigned char b[4 + 2 + 32 + 8 + 4 + 4 + 100 + 4 + 24];
    uint32_t have = f.bytes < sizeof b ? f.bytes : (uint32_t)sizeof b;
    memset(b, 0, sizeof b);
    if (SDL_RWseek(rw, at, RW_SEEK_SET) != at || SDL_RWread(rw, b, have, 1) != 1)
        return info;
    uint32_t side = f.mpeg1 ? (f.channels == 1 ? 17 : 32) : (f.channels == 1 ? 9 : 17);
    const unsigned char *xing = b + 4 + (f.crc ? 2 : 0) + side;
    if (memcmp(xing, "Xing", 4) == 0 || memcmp(xing, "Info", 4) == 0) {
        info.found = true;
        info.constant = memcmp(xing, "Info", 4) == 0;
        uint32_t flags = audio_be(xing + 4, 4);
        info.count = flags & 1 ? (int64_t)audio_be(xing + 8, 4) : 0;
        const unsigned char *lame =
            xing + 8 + (flags & 1 ? 4 : 0) + (flags & 2 ? 4 : 0) + (flags & 4 ? 100 : 0) + (flags & 8 ? 4 : 0);
        // The tag begins with its encoder's name ("LAME3.100", "Lavc"): an
        // encoder that wrote none wrote no delay either.
        bool named = lame + 24 <= b + have;
        for (int i = 0; i < 4 && named; i++)
            named = lame[i] >= 0x20 && lame[i] < 0x7F;
        if (named) {
            info.delay = (int64_t)(audio_be(lame + 21, 3) >> 12);
            info.padding = (int64_t)(audio_be(lame + 21, 3) & 0xFFF);
        }
        return info;
    }
    // A VBRI frame without a count is decoded as sound, as libmpg123 does.
    if (memcmp(b + 36, "VBRI", 4) == 0) {
        info.count = (int64_t)audio_be(b + 36 + 14, 4);
        info.found = info.count > 0;
    }
    return info;
}

// The first frame after an ID3v2 tag: its offset and header; false when
// the file does not begin so.
static bool audio_mp3_first_frame(SDL_RWops *rw, int64_t *at, audio_mp3_frame *f)
{
    unsigned char head[10];
    *at = 0;
    if (SDL_RWseek(rw, 0, RW_SEEK_SET) != 0 || SDL_RWread(rw, head, sizeof head, 1) != 1)
        return false;
    if (memcmp(head, "ID3", 3) == 0) {
        *at = audio_id3_size(head);
        if (SDL_RWseek(rw, *at, RW_SEEK_SET) != *at || SDL_RWread(rw, head, 4, 1) != 1)
            return false;
    }
    return audio_mp3_frame_parse(head, f);
}

// What the first frame (at) says, with the frame itself in *first.
static bool audio_mp3_start_read(SDL_RWops *rw, audio_mp3_start *out, int64_t *at, audio_mp3_frame *first)
{
    *out = {0, -1, 0};
    if (!audio_mp3_first_frame(rw, at, first))
        return false;
    audio_mp3_info_frame info = audio_mp3_info_read(rw, *at, *first);
    if (!info.found) {
        out->audio_at = *at;
        return true;
    }
    // libmpg123 is given the frames of sound alone: what the frame says is
    // taken here, believed or not, the same for the header's reader and
    // the decoder.
    out->audio_at = *at + first->bytes;
    bool believed = info.count > 0 && audio_mp3_count_fits(rw, *at, *first, info.count, info.constant);
    int64_t samples = believed ? info.count * first->samples : -1;
    if (info.delay >= 0) {
        // The encoder's delay and padding (the samples it added before and
        // after the sound it was given), as libmpg123's gapless mode takes
        // them: its decode starts the decoder's delay late, and ends where
        // the stream does when the padding is shorter than that delay. The
        // padding lies at the end of the frames the count states; in a file
        // whose count is not believed (cut short) it went with its end.
        int64_t skip = info.delay + AUDIO_MP3_DECODER_DELAY;
        int64_t tail = info.padding > AUDIO_MP3_DECODER_DELAY ? info.padding : AUDIO_MP3_DECODER_DELAY;
        if (samples < 0 || samples > info.delay + tail) {
            out->skip = skip;
            if (samples > 0)
                samples -= info.delay + tail;
        }
    }
    out->stated = samples;
    return true;
}

bool audio_mp3_read_start(SDL_RWops *rw, audio_mp3_start *out)
{
    int64_t at = 0;
    audio_mp3_frame first;
    return audio_mp3_start_read(rw, out, &at, &first);
}

// What a frame count reads of the file at a time.
static constexpr size_t AUDIO_MP3_COUNT_BLOCK = 64 << 10;

// Counts the frames of an MP3 that states no length, header by header from
// from, reading the file in large blocks: its length when the frames run
// to its end (or to an ID3v1 tag there) and keep their format; -1
// otherwise. A last frame cut short (a download that stopped, a file still
// being written) is not counted: libmpg123 decodes no frame it cannot read
// whole.
static int64_t audio_mp3_count_frames(SDL_RWops *rw, int64_t from, const audio_mp3_frame &first)
{
    Sint64 size = SDL_RWsize(rw);
    if (size <= from)
        return 0;
    std::vector<unsigned char> block(size - from < (int64_t)AUDIO_MP3_COUNT_BLOCK ? (size_t)(size - from)
                                                                                  : AUDIO_MP3_COUNT_BLOCK);
    int64_t block_at = 0, held = 0;
    int64_t frames = 0;
    int64_t at = from;
    while (at < size) {
        if (size - at < 4)
            return frames;  // a header cut short
        if (at + 4 > block_at + held) {
            size_t want = size - at < (int64_t)block.size() ? (size_t)(size - at) : block.size();
            if (SDL_RWseek(rw, at, RW_SEEK_SET) != at)
                return -1;
            held = (int64_t)SDL_RWread(rw, block.data(), 1, want);
            block_at = at;
            if (held < 4)
                return -1;
        }
        const unsigned char *h = block.data() + (at - block_at);
        if (size - at == 128)
            return memcmp(h, "TAG", 3) == 0 ? frames : -1;
        audio_mp3_frame f;
        if (!audio_mp3_frame_parse(h, &f) || f.format != first.format || f.channels != first.channels)
            return -1;
        if (at + f.bytes > size)
            return frames;
        frames++;
        at += f.bytes;
    }
    return frames;
}

// An MP3 states its length in a Xing, Info or VBRI frame; one that states
// none (or one not believed) has its frames counted: a small one within the
// read's allowance, a larger one (count_long) within the walk's counting
// allowance. Any other is left to the decoders, whose count reads every
// frame's header through the file: an estimate from the file's size could
// differ from what is played (frames of one bit rate differ in size by their
// padding byte, and nothing tells a constant bit rate from a variable one
// without reading every frame). What a LAME tag says the encoder added is
// taken off either length, as the decoder leaves it out.
static audio_header_result audio_mp3_header(SDL_RWops *rw, audio_header_info *out, bool count_long)
{
    if (!audio_main.float32)
        return AUDIO_HEADER_OTHER;  // no MP3 decoder then
    int64_t at = 0;
    audio_mp3_frame f;
    audio_mp3_start start;
    if (!audio_mp3_start_read(rw, &start, &at, &f))
        return AUDIO_HEADER_OTHER;
    int64_t samples = start.stated;
    if (samples < 0) {
        Sint64 size = SDL_RWsize(rw);
        if (size < 0)
            return AUDIO_HEADER_LATER;
        if (size - start.audio_at > AUDIO_PROBE_BYTES) {
            if (!count_long || !audio_tick_count_take(size - start.audio_at))
                return AUDIO_HEADER_LATER;
            audio_rw_allow_more(rw, size - start.audio_at);
        }
        int64_t frames = audio_mp3_count_frames(rw, start.audio_at, f);
        if (frames < 0)
            return AUDIO_HEADER_LATER;
        samples = frames * f.samples - start.skip;
    }
    if (samples <= 0)
        return AUDIO_HEADER_OTHER;
    *out = {AUDIO_DECODER_MP3, f.channels, f.frequency, samples};
    return AUDIO_HEADER_KNOWN;
}

// ---------------------------------------------------------------- Ogg Vorbis

// The most an Ogg file's tail is read for its last page: one page holds at
// most 65,307 bytes.
static constexpr int AUDIO_OGG_TAIL_BYTES = 72 << 10;
static constexpr int AUDIO_OGG_TAIL_FIRST = 8 << 10;

// Feeds bytes of rw from its position into sync; false at its end.
static bool audio_ogg_feed(SDL_RWops *rw, ogg_sync_state *sync, size_t bytes)
{
    char *to = ogg_sync_buffer(sync, (long)bytes);
    size_t got = to ? SDL_RWread(rw, to, 1, bytes) : 0;
    ogg_sync_wrote(sync, (long)got);
    return got > 0;
}

struct audio_ogg_look {
    ogg_sync_state sync;
    ogg_stream_state stream;
    vorbis_info info;
    vorbis_comment comment;
    bool stream_made = false;
    audio_ogg_look()
    {
        ogg_sync_init(&sync);
        vorbis_info_init(&info);
        vorbis_comment_init(&comment);
    }
    ~audio_ogg_look()
    {
        if (stream_made)
            ogg_stream_clear(&stream);
        vorbis_comment_clear(&comment);
        vorbis_info_clear(&info);
        ogg_sync_clear(&sync);
    }
    audio_ogg_look(const audio_ogg_look &) = delete;
    audio_ogg_look &operator=(const audio_ogg_look &) = delete;
};

// The three header packets, then the offset at which the stream's first
// samples lie, as libvorbisfile counts it: the granule position of the
// first audio page less what its packets decode to (0 for a stream that
// starts at its beginning).
static audio_header_result audio_ogg_start(SDL_RWops *rw, audio_ogg_look *o, int64_t *start)
{
    int headers = 0;
    long last_block = -1;
    int64_t counted = 0;
    int64_t read = 0;
    for (;;) {
        ogg_page page;
        int got = ogg_sync_pageout(&o->sync, &page);
        if (got == 0) {
            if (read >= AUDIO_PROBE_HEADER_BYTES)
                return AUDIO_HEADER_LATER;  // a comment holding cover art
            if (!audio_ogg_feed(rw, &o->sync, 4096))
                return audio_rw_overrun(rw) ? AUDIO_HEADER_LATER : AUDIO_HEADER_OTHER;
            read += 4096;
            continue;
        }
        if (got < 0)
            return AUDIO_HEADER_OTHER;
        if (!o->stream_made) {
            ogg_stream_init(&o->stream, ogg_page_serialno(&page));
            o->stream_made = true;
        } else if (ogg_page_serialno(&page) != o->stream.serialno) {
            return AUDIO_HEADER_OTHER;  // another stream beside it
        }
        // The page that ends the headers is not the first audio page, even
        // when audio packets follow them on it (they are counted).
        bool audio_page = headers == 3;
        ogg_stream_pagein(&o->stream, &page);
        ogg_packet packet;
        for (int out; (out = ogg_stream_packetout(&o->stream, &packet)) != 0;) {
            if (out < 0) {
                if (headers < 3)
                    return AUDIO_HEADER_OTHER;
                continue;  // a hole in the audio
            }
            if (headers < 3) {
                if ((headers == 0 && vorbis_synthesis_idheader(&packet) != 1) ||
                    vorbis_synthesis_headerin(&o->info, &o->comment, &packet) != 0)
                    return AUDIO_HEADER_OTHER;
                headers++;
                continue;
            }
            long block = vorbis_packet_blocksize(&o->info, &packet);
            if (block >= 0) {
                if (last_block != -1)
                    counted += (last_block + block) >> 2;
                last_block = block;
            }
        }
        if (audio_page && ogg_page_granulepos(&page) != -1) {
            int64_t at = ogg_page_granulepos(&page) - counted;
            *start = at > 0 ? at : 0;
            return AUDIO_HEADER_KNOWN;
        }
    }
}

// The granule position of the stream's last page, found in the file's tail
// (read once, larger only when its last page is large); false when the
// last page belongs to another stream (a chained file) or none is found.
static audio_header_result audio_ogg_end(SDL_RWops *rw, int serial, int64_t *granule)
{
    Sint64 size = SDL_RWsize(rw);
    if (size < 0)
        return AUDIO_HEADER_OTHER;
    for (int64_t tail = AUDIO_OGG_TAIL_FIRST;; tail = AUDIO_OGG_TAIL_BYTES) {
        int64_t from = size > tail ? size - tail : 0;
        ogg_sync_state sync;
        ogg_sync_init(&sync);
        bool fed = SDL_RWseek(rw, from, RW_SEEK_SET) == from && audio_ogg_feed(rw, &sync, (size_t)(size - from));
        int64_t found = -1;
        int last_serial = serial;
        ogg_page page;
        for (long step; fed && (step = ogg_sync_pageseek(&sync, &page)) != 0;) {
            if (step < 0)
                continue;  // bytes skipped to the next capture
            last_serial = ogg_page_serialno(&page);
            if (last_serial == serial && ogg_page_granulepos(&page) != -1)
                found = ogg_page_granulepos(&page);
        }
        ogg_sync_clear(&sync);
        if (audio_rw_overrun(rw))
            return AUDIO_HEADER_LATER;
        if (last_serial != serial)
            return AUDIO_HEADER_LATER;  // a chained file: its decoder adds its links
        if (found >= 0) {
            *granule = found;
            return AUDIO_HEADER_KNOWN;
        }
        if (from == 0 || tail == AUDIO_OGG_TAIL_BYTES)
            return AUDIO_HEADER_LATER;
    }
}

static audio_header_result audio_ogg_header(SDL_RWops *rw, audio_header_info *out)
{
    audio_ogg_look o;
    int64_t start = 0, end = 0;
    if (SDL_RWseek(rw, 0, RW_SEEK_SET) != 0)
        return AUDIO_HEADER_OTHER;
    audio_header_result r = audio_ogg_start(rw, &o, &start);
    if (r != AUDIO_HEADER_KNOWN)
        return r;
    // A Vorbis stream the Ogg decoder refuses is no other decoder's either.
    if (o.info.channels != 1 && o.info.channels != 2)
        return AUDIO_HEADER_REFUSED;
    if (o.info.rate <= 0 || o.info.rate > (long)AUDIO_MAX_FREQUENCY)
        return AUDIO_HEADER_REFUSED;
    r = audio_ogg_end(rw, o.stream.serialno, &end);
    if (r != AUDIO_HEADER_KNOWN)
        return r;
    if (end - start <= 0)
        return AUDIO_HEADER_LATER;
    *out = {AUDIO_DECODER_OGG, (uint32_t)o.info.channels, (uint32_t)o.info.rate, end - start};
    return AUDIO_HEADER_KNOWN;
}

// ---------------------------------------------------------------- all

audio_header_result audio_header_read(SDL_RWops *rw, audio_header_info *out, bool count_long)
{
    unsigned char head[4];
    audio_header_result r = AUDIO_HEADER_OTHER;
    if (SDL_RWseek(rw, 0, RW_SEEK_SET) == 0 && SDL_RWread(rw, head, 4, 1) == 1) {
        if (memcmp(head, "OggS", 4) == 0) {
            r = audio_ogg_header(rw, out);
        } else if (memcmp(head, "RIFF", 4) == 0 || memcmp(head, "WAVE", 4) == 0) {
            audio_wav_header h;
            int64_t frames = -1;
            audio_wav_walk walk = audio_wav_read_header(rw, &h);
            if (walk == AUDIO_WAV_FOUND)
                frames = audio_wav_plain(h) ? h.data_bytes / h.block_align : audio_wav_compressed_frames(h);
            if (frames > 0) {
                *out = {AUDIO_DECODER_WAV, h.channels, h.frequency, frames};
                r = AUDIO_HEADER_KNOWN;
            } else if (walk == AUDIO_WAV_FOUND && audio_wav_refused(h)) {
                r = AUDIO_HEADER_REFUSED;
            }
        } else {
            r = audio_mp3_header(rw, out, count_long);
        }
    }
    // A read the allowance cut (a large tag, a far seek inside an archive)
    // leaves the file to the decoders beside the tick.
    if (audio_rw_overrun(rw))
        r = AUDIO_HEADER_LATER;
    SDL_RWseek(rw, 0, RW_SEEK_SET);
    return r;
}
