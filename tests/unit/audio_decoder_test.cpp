// The decoders read every file through one guarded stream: a file that
// changes under its reader, or a decoder that goes over the same bytes
// without end, makes the read fail, and the decode ends at once with an
// error, whatever the decoder; a decoder that bisects a chained file goes
// on. An MP3 whose LAME tag states the encoder's delay and padding plays
// without them, decoded whole or read from any position, as long as its
// header's reader says.
#include "audio/audio_decoder.h"

#define AL_ALEXT_PROTOTYPES
#include <AL/alext.h>
#include <gtest/gtest.h>
#include <mpg123.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "audio/audio_header.h"
#include "audio/audio_state.h"
#include "core/vfs.h"
#include "sound_files.h"
#include "temp_folder.h"

namespace {

// A 16-bit mono WAV of a tone.
std::string tone_wav(double seconds, uint32_t rate)
{
    uint32_t frames = (uint32_t)(seconds * rate);
    std::string s = "RIFF";
    sound_put_le(s, 36 + frames * 2, 4);
    s += "WAVEfmt ";
    sound_put_le(s, 16, 4);
    sound_put_le(s, 1, 2);
    sound_put_le(s, 1, 2);
    sound_put_le(s, rate, 4);
    sound_put_le(s, rate * 2, 4);
    sound_put_le(s, 2, 2);
    sound_put_le(s, 16, 2);
    s += "data";
    sound_put_le(s, frames * 2, 4);
    for (uint32_t i = 0; i < frames; i++)
        sound_put_le(s, (uint32_t)(int16_t)(8000 * std::sin(2.0 * M_PI * 440.0 * i / rate)), 2);
    return s;
}

// A file source whose bytes become others between its first and second
// reads: on disk
// (the host file rewritten in place, as an editor saving over it does), or
// in memory only (a stream that cannot tell it changed). It counts its
// reads.
struct swapping_source {
    SDL_RWops *file = nullptr;  // on disk: the file system's stream
    std::string host;           // ... and the host file
    std::string bytes;          // in memory
    std::string after;
    Sint64 at = 0;
    int reads = 0;
};

swapping_source *source_of(SDL_RWops *rw)
{
    return (swapping_source *)rw->hidden.unknown.data1;
}

Sint64 SDLCALL swapping_size(SDL_RWops *rw)
{
    swapping_source *s = source_of(rw);
    return s->file ? SDL_RWsize(s->file) : (Sint64)s->bytes.size();
}

Sint64 SDLCALL swapping_seek(SDL_RWops *rw, Sint64 offset, int whence)
{
    swapping_source *s = source_of(rw);
    if (s->file)
        return SDL_RWseek(s->file, offset, whence);
    Sint64 from = whence == RW_SEEK_SET ? 0 : whence == RW_SEEK_CUR ? s->at : (Sint64)s->bytes.size();
    s->at = from + offset;
    return s->at;
}

size_t SDLCALL swapping_read(SDL_RWops *rw, void *to, size_t size, size_t count)
{
    swapping_source *s = source_of(rw);
    if (++s->reads == 2) {
        if (s->file)
            std::ofstream(s->host, std::ios::binary | std::ios::trunc) << s->after;
        else
            s->bytes = s->after;
    }
    if (s->file)
        return SDL_RWread(s->file, to, size, count);
    if (s->at < 0 || s->at >= (Sint64)s->bytes.size())
        return 0;
    size_t n = std::min(size * count, s->bytes.size() - (size_t)s->at) / size;
    memcpy(to, s->bytes.data() + s->at, n * size);
    s->at += (Sint64)(n * size);
    return n;
}

size_t SDLCALL swapping_write(SDL_RWops *, const void *, size_t, size_t)
{
    return 0;
}

int SDLCALL swapping_close(SDL_RWops *rw)
{
    swapping_source *s = source_of(rw);
    if (s->file)
        SDL_RWclose(s->file);
    SDL_FreeRW(rw);
    return 0;
}

SDL_RWops *swapping_rw(swapping_source *s)
{
    SDL_RWops *rw = SDL_AllocRW();
    rw->size = swapping_size;
    rw->seek = swapping_seek;
    rw->read = swapping_read;
    rw->write = swapping_write;
    rw->close = swapping_close;
    rw->type = SDL_RWOPS_UNKNOWN;
    rw->hidden.unknown.data1 = s;
    return rw;
}

TEST(AudioDecoder, AFileThatChangesUnderItsReaderEndsItsDecodeWithAnError)
{
    audio_main.float32 = 1;
    audio_main.format_mono_float32 = AL_FORMAT_MONO_FLOAT32;
    audio_main.format_stereo_float32 = AL_FORMAT_STEREO_FLOAT32;
    std::filesystem::path dir;
    ASSERT_TRUE(mount_temp_folder("quovant-decoder", &dir));
    const std::string fixture = std::string(QUOVANT_FIXTURES) + "/audio_play/sounds/tone.mp3";
    // Each larger than what the stream reads of a file at a time, so that
    // the decoder comes back to the file after the change.
    const std::string ogg = sound_tone_ogg(60.0, 44100, 2, 440.0);
    const std::string wav = tone_wav(3.0, 44100);
    const std::string mp3 = sound_tone_mp3(fixture, 60.0, true);
    const std::string second = tone_wav(1.0, 44100);
    // The same bytes as the Ogg file's length: only the decoder's going
    // over them without end tells that it is not what it was.
    std::string same_size = second;
    same_size.resize(ogg.size(), '\0');
    const struct {
        const char *name;
        const std::string &before;
        std::string after;
        bool on_disk;
    } cases[] = {
        {"an Ogg file saved over with a WAV file", ogg, second, true},
        {"an Ogg file cut short", ogg, ogg.substr(0, ogg.size() / 2), true},
        {"an Ogg file emptied", ogg, "", true},
        {"a WAV file saved over with an Ogg file", wav, ogg, true},
        {"a WAV file cut short", wav, wav.substr(0, wav.size() / 3), true},
        {"an MP3 file saved over with a WAV file", mp3, second, true},
        {"an MP3 file emptied", mp3, "", true},
        {"an Ogg file's bytes swapped for a WAV file's of its size", ogg, same_size, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        swapping_source source;
        vfs_stamp seen = {};
        if (c.on_disk) {
            source.host = (dir / "sound").string();
            std::ofstream(source.host, std::ios::binary | std::ios::trunc) << c.before;
            seen = vfs_file_stamp("sound");
            ASSERT_TRUE(seen.exists);
            source.file = vfs_rwops_open_read("sound");
            ASSERT_NE(source.file, nullptr);
        } else {
            source.bytes = c.before;
        }
        source.after = c.after;
        SDL_RWops *rw = audio_rw_buffered(swapping_rw(&source));
        audio_rw_guard(rw, c.on_disk ? "sound" : nullptr, seen);
        audio_whole w;
        audio_whole_begin(&w, rw);
        audio_whole_result r = audio_whole_step(&w, 0.0);
        if (r == AUDIO_WHOLE_DONE)
            w.out.free_samples(w.out.samples);
        // For its reader, never taken for the end of the audio.
        EXPECT_TRUE(w.reader_failed);
        audio_whole_end(&w);
        EXPECT_EQ(r, AUDIO_WHOLE_FAILED);
        // Ended at the first read after the change; without a change to
        // see, once the decoder has gone over several times the file's
        // bytes (the stream reads the file 64 KB at a time).
        EXPECT_LE(source.reads, c.on_disk ? 2 : 400);
    }
    unmount_temp_folder(dir);
}

struct memory_file {
    const std::string *bytes;
    off_t at;
};

ssize_t memory_read(void *handle, void *to, size_t n)
{
    memory_file *m = (memory_file *)handle;
    size_t left = m->at < (off_t)m->bytes->size() ? m->bytes->size() - (size_t)m->at : 0;
    n = std::min(n, left);
    memcpy(to, m->bytes->data() + m->at, n);
    m->at += (off_t)n;
    return (ssize_t)n;
}

off_t memory_seek(void *handle, off_t offset, int whence)
{
    memory_file *m = (memory_file *)handle;
    off_t from = whence == SEEK_SET ? 0 : whence == SEEK_CUR ? m->at : (off_t)m->bytes->size();
    if (from + offset < 0)
        return -1;
    m->at = from + offset;
    return m->at;
}

// libmpg123's own gapless decode of the file: the samples that hold
// neither the encoder's delay nor its padding.
std::vector<float> gapless_decode(const std::string &bytes)
{
    mpg123_init();
    mpg123_handle *mh = mpg123_new(nullptr, nullptr);
    mpg123_param(mh, MPG123_FLAGS, MPG123_FORCE_FLOAT | MPG123_QUIET | MPG123_GAPLESS, 0.0);
    mpg123_format_none(mh);
    const long *rates = nullptr;
    size_t count = 0;
    mpg123_rates(&rates, &count);
    for (size_t i = 0; i < count; i++)
        mpg123_format(mh, rates[i], MPG123_MONO | MPG123_STEREO, MPG123_ENC_FLOAT_32);
    memory_file file = {&bytes, 0};
    std::vector<float> out;
    if (mpg123_replace_reader_handle(mh, memory_read, memory_seek, nullptr) == MPG123_OK &&
        mpg123_open_handle(mh, &file) == MPG123_OK) {
        float block[4096];
        size_t done = 0;
        int rc;
        do {
            rc = mpg123_read(mh, block, sizeof block, &done);
            out.insert(out.end(), block, block + done / 4);
        } while (rc == MPG123_OK || rc == MPG123_NEW_FORMAT);
    }
    mpg123_delete(mh);
    return out;
}

SDL_RWops *memory_rw(const std::string &bytes)
{
    return audio_rw_buffered(SDL_RWFromConstMem(bytes.data(), (int)bytes.size()));
}

// Up to frames frames read from the decoder after a seek to from (-1: none).
std::vector<float> read_from(audio_decoder *d, const audio_decoder_info &info, int64_t from, int64_t frames)
{
    if (from >= 0 && !audio_decoder_seek(d, from))
        return {};
    std::vector<float> out((size_t)(frames * info.channels));
    int64_t got = 0;
    for (int64_t n; got < frames && (n = audio_decoder_read(d, out.data() + got * info.channels, frames - got)) > 0;)
        got += n;
    out.resize((size_t)(got * info.channels));
    return out;
}

// The decoder plays what libmpg123's gapless mode plays, sample for
// sample, in the length the header's reader gives: decoded whole, read to
// its end, and read again from a seek (the start, as a loop goes back
// there, or another position). A file cut short has lost its padding with
// its end; its encoder's delay is still left out. The fixtures are a 441 Hz
// sine at half scale (sox), encoded by LAME 3.100: gapless_cbr.mp3 2 s
// mono, "lame -m m -b 64 --cbr" (an Info frame); gapless_vbr.mp3 4 s
// stereo, "lame -V 6" (a Xing frame).
TEST(AudioDecoder, AnMp3PlaysWithoutItsEncodersDelayAndPadding)
{
    audio_main.float32 = 1;
    audio_main.format_mono_float32 = AL_FORMAT_MONO_FLOAT32;
    audio_main.format_stereo_float32 = AL_FORMAT_STEREO_FLOAT32;
    const std::string cbr = sound_fixture("gapless_cbr.mp3");
    const struct {
        const char *name;
        std::string bytes;
        int64_t frames;  // what the encoder was given; 0: as libmpg123 says
        bool seeks_far;
    } files[] = {
        {"tone.mp3 (LAME, 0.25 s)", sound_fixture("tone.mp3"), 11025, true},
        {"LAME, constant bit rate, 2 s", cbr, 88200, true},
        {"LAME, variable bit rate, stereo, 4 s", sound_fixture("gapless_vbr.mp3"), 176400, false},
        {"LAME, constant bit rate, cut to half", cbr.substr(0, cbr.size() / 2), 0, true},
    };
    for (const auto &f : files) {
        SCOPED_TRACE(f.name);
        const std::vector<float> gapless = gapless_decode(f.bytes);
        ASSERT_FALSE(gapless.empty());

        audio_header_info header;
        SDL_RWops *rw = memory_rw(f.bytes);
        audio_rw_allow(rw, AUDIO_PROBE_BYTES);
        ASSERT_EQ(audio_header_read(rw, &header), AUDIO_HEADER_KNOWN);
        SDL_RWclose(rw);
        ASSERT_EQ((size_t)header.frames * header.channels, gapless.size());
        if (f.frames) {
            EXPECT_EQ(header.frames, f.frames);
        }

        audio_whole w;
        audio_whole_begin(&w, memory_rw(f.bytes), false, false, header.frames);
        ASSERT_EQ(audio_whole_step(&w, 0.0), AUDIO_WHOLE_DONE);
        const float *whole = (const float *)w.out.samples;
        EXPECT_EQ(w.info.frames, header.frames);
        EXPECT_TRUE(std::equal(gapless.begin(), gapless.end(), whole));
        w.out.free_samples(w.out.samples);
        audio_whole_end(&w);

        audio_decoder_info info;
        audio_decoder *d = audio_decoder_open(memory_rw(f.bytes), &info);
        ASSERT_NE(d, nullptr);
        const int64_t frames = header.frames, c = header.channels;
        // To its end and no further; again from the start (a loop), whose
        // first frames libmpg123 decodes from where it left off, a hair
        // apart; from inside its first frames and, where libmpg123's seek
        // lands on the frames the decode from the start has (not where
        // LAME's low-rate frames draw on several before them), near its end.
        EXPECT_EQ(read_from(d, info, -1, frames + 5000), gapless);
        std::vector<int64_t> starts = {0, 1, 1000, 1152 * 3 - 7};
        if (f.seeks_far)
            starts.push_back(frames - 1500);
        for (int64_t from : starts) {
            SCOPED_TRACE(from);
            std::vector<float> expected(gapless.begin() + from * c, gapless.end());
            std::vector<float> read = read_from(d, info, from, frames + 5000);
            ASSERT_EQ(read.size(), expected.size());
            for (size_t i = 0; i < read.size(); i++)
                ASSERT_NEAR(read[i], expected[i], 1e-6) << i;
        }
        audio_decoder_close(d);
    }
}

// A chained Ogg file opens through the guard and is read whole, however
// many links it has: libvorbisfile's open bisects once for every link,
// reading some 80 KB around new places of the file for each (15 to 30 times
// a file of short links), which its seeks to those places pay for.
TEST(AudioDecoder, AChainOfManyShortLinksIsReadUnderTheGuard)
{
    std::filesystem::path dir;
    ASSERT_TRUE(mount_temp_folder("quovant-decoder", &dir));
    const struct {
        int links;
        double seconds;
        long rate;
        audio_whole_result result;
    } rows[] = {
        {200, 1.0, 44100, AUDIO_WHOLE_DONE},     // about 5 KB a link
        {1000, 1.0, 44100, AUDIO_WHOLE_STREAM},  // 1,000 s: longer than a sound held whole
        {1000, 0.01, 8000, AUDIO_WHOLE_DONE},    // 2.7 KB a link, its headers alone
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(std::to_string(row.links) + " links of " + std::to_string(row.seconds) + " s");
        std::ofstream((dir / "chain.ogg").string(), std::ios::binary | std::ios::trunc)
            << sound_chained_ogg(row.links, row.seconds, row.rate);
        vfs_stamp seen = vfs_file_stamp("chain.ogg");
        SDL_RWops *rw = audio_rw_buffered(vfs_rwops_open_read("chain.ogg"));
        ASSERT_NE(rw, nullptr);
        audio_rw_guard(rw, "chain.ogg", seen);
        audio_whole w;
        audio_whole_begin(&w, rw);
        audio_whole_result r = audio_whole_step(&w, 0.0);
        EXPECT_EQ(r, row.result);
        EXPECT_FALSE(w.reader_failed);
        // Each link's length as libvorbisfile counts it in a chain (without
        // its first block's lead-in).
        const double frames = row.links * row.seconds * row.rate;
        EXPECT_NEAR((double)w.info.frames, frames, frames * 0.01);
        if (r == AUDIO_WHOLE_DONE)
            w.out.free_samples(w.out.samples);
        audio_whole_end(&w);
    }
    unmount_temp_folder(dir);
}

}  // namespace
