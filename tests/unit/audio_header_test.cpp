// What a sound file is, read from its headers without a decoder: the length
// the header reader gives must be the one the decoders then play, frame for
// frame, or the reader must leave the file to them.
#include "audio/audio_header.h"

#define AL_ALEXT_PROTOTYPES
#include <AL/alext.h>
#include <gtest/gtest.h>
#include <ogg/ogg.h>

#include <fstream>
#include <functional>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "audio/audio_decoder.h"
#include "audio/audio_state.h"
#include "sound_files.h"

namespace {

// The float formats the device offers, as the cache counts on them while it
// opens.
struct float_formats {
    float_formats()
    {
        audio_main.float32 = 1;
        audio_main.format_mono_float32 = AL_FORMAT_MONO_FLOAT32;
        audio_main.format_stereo_float32 = AL_FORMAT_STEREO_FLOAT32;
    }
};

SDL_RWops *buffered(const std::string &bytes, int64_t allowance = AUDIO_PROBE_BYTES)
{
    SDL_RWops *rw = audio_rw_buffered(SDL_RWFromConstMem(bytes.data(), (int)bytes.size()));
    audio_rw_allow(rw, allowance);
    return rw;
}

audio_header_result read_header(const std::string &bytes, audio_header_info *info, bool count_long = false)
{
    SDL_RWops *rw = buffered(bytes);
    audio_header_result r = audio_header_read(rw, info, count_long);
    SDL_RWclose(rw);
    return r;
}

// The frames the decoders play of the file, decoding all of it: the plain
// readers (WAV, Ogg Vorbis, MP3) to their end, SDL's WAV reader whole; -1
// when none takes it.
int64_t decoded_frames(const std::string &bytes)
{
    audio_whole w;
    audio_whole_begin(&w, buffered(bytes, -1));
    audio_whole_result r = audio_whole_step(&w, 1.0);  // what it is
    if (r == AUDIO_WHOLE_DONE) {
        int64_t frames = w.info.frames;
        w.out.free_samples(w.out.samples);
        audio_whole_end(&w);
        return frames;
    }
    audio_whole_end(&w);
    if (r == AUDIO_WHOLE_FAILED)
        return -1;
    audio_decoder_info info;
    audio_decoder *d = audio_decoder_open(buffered(bytes, -1), &info);
    if (!d)
        return -1;
    std::vector<char> out((size_t)4096 * info.channels * info.bits / 8);
    int64_t total = 0;
    for (int64_t got; (got = audio_decoder_read(d, out.data(), 4096)) > 0;)
        total += got;
    audio_decoder_close(d);
    return total;
}

void put_le(std::string &s, uint32_t v, int bytes)
{
    sound_put_le(s, v, bytes);
}

// A WAV file of an ADPCM format (tag 0x11 IMA, 2 MS) whose blocks hold
// noise: whole blocks, then trailing bytes of a block cut short; a fact
// chunk that claims fact frames (SDL ignores it by default).
std::string adpcm_wav(uint32_t tag, uint32_t channels, uint32_t block_align, uint32_t blocks, uint32_t trailing,
                      uint32_t fact = 0)
{
    bool ima = tag == 0x11;
    uint32_t header = (ima ? 4 : 7) * channels;
    uint32_t per_block = (block_align - header) * 8 / (4 * channels) + (ima ? 1 : 2);
    std::string fmt;
    put_le(fmt, tag, 2);
    put_le(fmt, channels, 2);
    put_le(fmt, 22050, 4);
    put_le(fmt, 22050 * block_align / per_block, 4);
    put_le(fmt, block_align, 2);
    put_le(fmt, 4, 2);
    if (ima) {
        put_le(fmt, 2, 2);
        put_le(fmt, per_block, 2);
    } else {
        static const int16_t coefficients[14] = {256, 0, 512, -256, 0, 0, 192, 64, 240, 0, 460, -208, 392, -232};
        put_le(fmt, 32, 2);
        put_le(fmt, per_block, 2);
        put_le(fmt, 7, 2);
        for (int16_t c : coefficients)
            put_le(fmt, (uint16_t)c, 2);
    }
    std::mt19937 random(tag + channels);
    std::string block;
    for (uint32_t c = 0; c < channels; c++)
        block += ima ? std::string("\0\0\0\0", 4) : std::string(1, '\0');
    if (!ima) {
        for (uint32_t c = 0; c < channels; c++)
            put_le(block, 16, 2);  // delta
        block += std::string(4 * channels, '\0');  // two samples a channel
    }
    std::string data;
    for (uint32_t b = 0; b <= blocks; b++) {
        std::string one = block;
        while (one.size() < block_align)
            one += (char)(random() & 0xFF);
        data += b < blocks ? one : one.substr(0, trailing);
    }
    std::string s = "RIFF";
    put_le(s, (uint32_t)(4 + 8 + fmt.size() + (fact ? 12 : 0) + 8 + data.size()), 4);
    s += "WAVEfmt ";
    put_le(s, (uint32_t)fmt.size(), 4);
    s += fmt;
    if (fact) {
        s += "fact";
        put_le(s, 4, 4);
        put_le(s, fact, 4);
    }
    s += "data";
    put_le(s, (uint32_t)data.size(), 4);
    return s + data;
}

// A WAV file of bytes of data in a format of whole bytes a sample (tag 1
// PCM, 3 float, 6 A-law, 7 mu-law), each data byte fill.
std::string simple_wav(uint32_t tag, uint32_t bits, uint32_t channels, uint32_t rate, uint32_t bytes, char fill)
{
    uint32_t align = channels * bits / 8;
    std::string s = "RIFF";
    put_le(s, 36 + bytes, 4);
    s += "WAVEfmt ";
    put_le(s, 16, 4);
    put_le(s, tag, 2);
    put_le(s, channels, 2);
    put_le(s, rate, 4);
    put_le(s, rate * align, 4);
    put_le(s, align, 2);
    put_le(s, bits, 2);
    s += "data";
    put_le(s, bytes, 4);
    return s + std::string(bytes, fill);
}

std::string law_wav(uint32_t tag, uint32_t channels, uint32_t bytes)
{
    return simple_wav(tag, 8, channels, 8000, bytes, '\x55');
}

std::string pcm_wav(uint32_t tag, uint32_t bits, uint32_t channels, uint32_t bytes)
{
    return simple_wav(tag, bits, channels, 44100, bytes, '\0');
}

// An Ogg stream cut out of a longer one: its audio pages' granule positions
// shifted by offset (less than the first page's: samples are trimmed from
// its start; more: it starts later than zero).
std::string ogg_shifted(const std::string &bytes, int64_t offset)
{
    return sound_ogg_pages(bytes, [offset](ogg_page *p) {
        if (ogg_page_granulepos(p) > 0)
            sound_set_granule(p, ogg_page_granulepos(p) + offset);
    });
}

std::string ogg_serial(const std::string &bytes, uint32_t serial)
{
    return sound_ogg_pages(bytes, [serial](ogg_page *p) {
        for (int i = 0; i < 4; i++)
            p->header[14 + i] = (unsigned char)(serial >> (8 * i));
    });
}

std::string mp3_frames(size_t *count)
{
    const std::string fixture = std::string(QUOVANT_FIXTURES) + "/audio_play/sounds/tone.mp3";
    return sound_tone_mp3(fixture, 5.0, false, count);
}

// tone.mp3's first frame (its Info frame) with what changes it.
std::string mp3_first_frame(const std::function<void(std::string &)> &change)
{
    std::string info = sound_tone_mp3(std::string(QUOVANT_FIXTURES) + "/audio_play/sounds/tone.mp3", 0.1, true);
    info = info.substr(0, 208);
    change(info);
    return info;
}

std::string big_endian(uint32_t v)
{
    std::string s;
    for (int i = 3; i >= 0; i--)
        s += (char)((v >> (8 * i)) & 0xFF);
    return s;
}

TEST(AudioHeader, TheLengthReadIsTheLengthTheDecodersPlay)
{
    float_formats formats;
    size_t frames = 0;
    const std::string audio = mp3_frames(&frames);
    const std::string tone = sound_tone_ogg(2.0, 44100, 2, 440.0);
    const std::string long_tone = sound_tone_ogg(20.0, 44100, 2, 440.0);
    const std::string fixture = std::string(QUOVANT_FIXTURES) + "/audio_play/sounds/tone.mp3";
    const std::string cbr = sound_fixture("gapless_cbr.mp3");
    const struct {
        const char *name;
        std::string bytes;
    } files[] = {
        {"8-bit WAV", pcm_wav(1, 8, 1, 44101)},
        {"16-bit stereo WAV, a frame cut short", pcm_wav(1, 16, 2, 40003)},
        {"float WAV", pcm_wav(3, 32, 2, 80000)},
        {"A-law", law_wav(6, 1, 8001)},
        {"mu-law stereo, a sample cut short", law_wav(7, 2, 8001)},
        {"IMA ADPCM", adpcm_wav(0x11, 1, 256, 40, 0)},
        {"IMA ADPCM stereo, a block cut short, a fact chunk", adpcm_wav(0x11, 2, 512, 40, 300, 99)},
        {"MS ADPCM", adpcm_wav(2, 1, 256, 40, 0)},
        {"MS ADPCM stereo, a block cut short, a fact chunk", adpcm_wav(2, 2, 512, 40, 100, 12345)},
        {"Ogg mono", sound_tone_ogg(1.5, 22050, 1, 440.0)},
        {"Ogg stereo", tone},
        {"Ogg of 48 kHz, an odd length", sound_tone_ogg(0.3333, 48000, 2, 440.0)},
        {"Ogg trimmed at its start", ogg_shifted(tone, -500)},
        {"Ogg starting late", ogg_shifted(tone, 70000)},
        {"Ogg cut short", long_tone.substr(0, long_tone.size() - 1000)},
        {"MP3 with an Info frame", sound_tone_mp3(std::string(QUOVANT_FIXTURES) + "/audio_play/sounds/tone.mp3",
                                                  5.0, true)},
        {"MP3 with a VBRI frame", mp3_first_frame([frames](std::string &f) {
             std::fill(f.begin() + 4, f.end(), '\0');
             f.replace(36, 4, "VBRI");
             f.replace(36 + 14, 4, big_endian((uint32_t)frames));
         }) + audio},
        {"small MP3, no length stated", audio},
        // Counts the file cannot hold are not believed: its frames are
        // counted, and the decoder starts after the frame that states them.
        {"MP3 whose Info frame states 1 frame", sound_mp3_stating(fixture, 2.6, 1, false)},
        {"MP3 whose Info frame states 0xFFFFFFFF frames", sound_mp3_stating(fixture, 2.6, 0xFFFFFFFF, false)},
        {"MP3 whose VBRI frame states 1 frame", sound_mp3_stating(fixture, 2.6, 1, true)},
        {"MP3 whose VBRI frame states 0xFFFFFFFF frames", sound_mp3_stating(fixture, 2.6, 0xFFFFFFFF, true)},
        {"small MP3, a Xing frame without a count", mp3_first_frame([](std::string &f) {
             f[f.find("Info") + 7] = 0;
         }) + audio},
        {"small MP3 from a later frame, an ID3v1 tag", audio.substr(208 + 209) + "TAG" + std::string(125, 'x')},
        // libmpg123 decodes no frame it cannot read whole.
        {"small MP3 whose last frame is cut short", audio.substr(0, audio.size() - 100)},
        {"small MP3 whose last frame's header is cut short", audio.substr(0, audio.size() - 206)},
        // LAME's files: the encoder's delay and padding, which its tag
        // states, are not played; a constant bit rate file cut to half
        // states twice the frames it holds, which are counted.
        {"LAME, constant bit rate", cbr},
        {"LAME, variable bit rate, stereo", sound_fixture("gapless_vbr.mp3")},
        {"LAME, constant bit rate, cut to half", cbr.substr(0, cbr.size() / 2)},
        {"small MP3 after an ID3v2 tag", std::string("ID3\x03\x00\x00\x00\x00\x01\x00", 10) +
                                             std::string(128, '\0') + audio},
    };
    for (const auto &f : files) {
        SCOPED_TRACE(f.name);
        audio_header_info info;
        ASSERT_EQ(read_header(f.bytes, &info), AUDIO_HEADER_KNOWN);
        EXPECT_GT(info.frames, 0);
        EXPECT_EQ(info.frames, decoded_frames(f.bytes));
    }
    // Longer than the read allows, an MP3 that states no length is counted
    // when asked, in blocks that frames cross from one to the next.
    const std::string minute =
        sound_tone_mp3(std::string(QUOVANT_FIXTURES) + "/audio_play/sounds/tone.mp3", 60.0, false);
    ASSERT_GT(minute.size(), (size_t)AUDIO_PROBE_BYTES);
    for (const std::string &bytes : {minute, minute.substr(208 + 209) + "TAG" + std::string(125, 'x')}) {
        audio_header_info info;
        ASSERT_EQ(read_header(bytes, &info, true), AUDIO_HEADER_KNOWN);
        EXPECT_EQ(info.frames, decoded_frames(bytes));
    }
}

// What needs more than a small read is left to the decoders beside the
// tick (LATER), and so is what the reader is not sure of (OTHER); the
// decoders' own look then says what the file is.
TEST(AudioHeader, WhatNeedsMoreThanASmallReadIsLeftToTheDecoders)
{
    float_formats formats;
    const std::string fixture = std::string(QUOVANT_FIXTURES) + "/audio_play/sounds/tone.mp3";
    const std::string tone = sound_tone_ogg(1.0, 44100, 1, 440.0);
    std::mt19937 random(5);
    std::string noise;
    for (int i = 0; i < 5000; i++)
        noise += (char)(random() & 0xFF);
    size_t frames = 0;
    std::string audio = mp3_frames(&frames);
    const struct {
        const char *name;
        std::string bytes;
        audio_header_result result;
    } files[] = {
        {"a long MP3 that states no length", sound_tone_mp3(fixture, 60.0, false), AUDIO_HEADER_LATER},
        {"a small MP3 followed by junk", audio + std::string(300, '\0'), AUDIO_HEADER_LATER},
        {"an Ogg file whose comment holds cover art", sound_tone_ogg(1.0, 44100, 1, 440.0, 200 << 10),
         AUDIO_HEADER_LATER},
        {"a chained Ogg file", tone + ogg_serial(tone, 99), AUDIO_HEADER_LATER},
        {"junk before an MP3", std::string(300, 'x') + audio, AUDIO_HEADER_OTHER},
        {"A-law claiming 16 bits a sample", simple_wav(6, 16, 1, 8000, 3000, '\x55'), AUDIO_HEADER_OTHER},
        {"noise", noise, AUDIO_HEADER_OTHER},
    };
    for (const auto &f : files) {
        SCOPED_TRACE(f.name);
        audio_header_info info;
        EXPECT_EQ(read_header(f.bytes, &info), f.result);
    }
}

// What the header says no decoder takes, none does: the walk that meets
// such a file refuses it at once, however many there are.
TEST(AudioHeader, WhatNoDecoderTakesIsRefusedByItsHeader)
{
    float_formats formats;
    const struct {
        const char *name;
        std::string bytes;
    } files[] = {
        {"24-bit WAV", pcm_wav(1, 24, 1, 3000)},
        {"32-bit integer WAV", pcm_wav(1, 32, 2, 3000)},
        {"64-bit float WAV", pcm_wav(3, 64, 1, 3000)},
        {"three-channel WAV", pcm_wav(1, 16, 3, 3000)},
        {"three-channel A-law", law_wav(6, 3, 3000)},
        {"WAV at no rate", simple_wav(1, 16, 1, 0, 3000, '\0')},
        {"WAV above the rate limit", simple_wav(1, 16, 1, AUDIO_MAX_FREQUENCY + 1, 3000, '\0')},
        {"three-channel Ogg Vorbis", sound_tone_ogg(0.5, 44100, 3, 440.0)},
    };
    for (const auto &f : files) {
        SCOPED_TRACE(f.name);
        audio_header_info info;
        EXPECT_EQ(read_header(f.bytes, &info), AUDIO_HEADER_REFUSED);
        EXPECT_EQ(decoded_frames(f.bytes), -1);
    }
}

}  // namespace
