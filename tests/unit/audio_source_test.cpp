// Sound sources on an OpenAL Soft loopback device mixed by hand: the file
// cache and its decoders, durations, seeks, pausing, procedural streams.
#include "audio/audio_source.h"

#define AL_ALEXT_PROTOTYPES
#include <AL/alext.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <mruby.h>
#include <mruby/compile.h>
#include <mruby/hash.h>
#include <ogg/ogg.h>
#include <physfs.h>
#include <sys/resource.h>
#include <unistd.h>
#include <vorbis/vorbisenc.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <filesystem>
#include <string>
#include <vector>

#include "audio/audio_buffer.h"
#include "audio/audio_stream.h"
#include "audio/audio_sync.h"
#include "core/engine.h"
#include "core/janitor.h"
#include "engine_harness.h"
#include "logged_lines.h"
#include "ruby/ffi.h"
#include "sound_files.h"
#include "temp_folder.h"
#include "tone_frequency.h"

namespace fs = std::filesystem;

namespace {

void put16(std::string &s, uint32_t v)
{
    s += (char)(v & 0xFF);
    s += (char)((v >> 8) & 0xFF);
}

void put32(std::string &s, uint32_t v)
{
    put16(s, v & 0xFFFF);
    put16(s, v >> 16);
}

// A WAV file of frames silent frames; tag 1 is PCM, 3 IEEE float.
std::string wav_bytes(int tag, int bits, int channels, int rate, int frames)
{
    uint32_t data = (uint32_t)(frames * channels * bits / 8);
    std::string s = "RIFF";
    put32(s, 36 + data);
    s += "WAVEfmt ";
    put32(s, 16);
    put16(s, (uint32_t)tag);
    put16(s, (uint32_t)channels);
    put32(s, (uint32_t)rate);
    put32(s, (uint32_t)(rate * channels * bits / 8));
    put16(s, (uint32_t)(channels * bits / 8));
    put16(s, (uint32_t)bits);
    s += "data";
    put32(s, data);
    s += std::string(data, bits == 8 ? '\x80' : '\0');
    return s;
}

// A WAV file of a tone: 8-bit or 16-bit PCM mono.
std::string tone_wav(int bits, int rate, double seconds, double frequency)
{
    int frames = (int)(seconds * rate);
    std::string s = wav_bytes(1, bits, 1, rate, 0);
    std::string data;
    data.reserve((size_t)frames * (size_t)(bits / 8));
    for (int i = 0; i < frames; i++) {
        double v = std::sin(2.0 * M_PI * frequency * i / rate);
        if (bits == 8) {
            data += (char)(uint8_t)(128 + (int)(100 * v));
        } else {
            int16_t x = (int16_t)(16000 * v);
            data += (char)(x & 0xFF);
            data += (char)((x >> 8) & 0xFF);
        }
    }
    uint32_t n = (uint32_t)data.size();
    for (int i = 0; i < 4; i++) {
        s[4 + i] = (char)(((36 + n) >> (8 * i)) & 0xFF);
        s[40 + i] = (char)((n >> (8 * i)) & 0xFF);
    }
    return s + data;
}

// An Ogg Vorbis file (44.1 kHz mono) of real headers and then one-byte
// audio packets: each asks for a long block and holds no floor, so it
// decodes to 1,024 frames of silence. Its pages state stated frames in all
// (an honest file states (packets - 1) x 1,024); comment_bytes: a comment of
// that many bytes in its header.
std::string one_byte_packets_ogg(long packets, int64_t stated, size_t comment_bytes = 0)
{
    sound_ogg_writer w(44100, 1, 1, comment_bytes);
    // Type 0 (audio), mode 1 (long), long blocks before and after.
    unsigned char byte = 0x0E;
    for (long i = 0; i < packets; i++) {
        ogg_packet p;
        memset(&p, 0, sizeof p);
        p.packet = &byte;
        p.bytes = 1;
        p.packetno = 3 + i;
        p.granulepos = std::min<int64_t>((int64_t)i * 1024, stated);
        p.e_o_s = i == packets - 1;
        ogg_stream_packetin(&w.os, &p);
        w.drain(false);
    }
    w.drain(true);
    return w.out;
}

long peak_rss_kb()
{
    rusage u;
    getrusage(RUSAGE_SELF, &u);
    return u.ru_maxrss;
}

// A block callback for dynamic sources: hands out the blocks of a script in
// turn; an empty block in the script stands for "no block".
struct block_script {
    std::vector<std::vector<float>> blocks;
    size_t next = 0;
    int calls = 0;
};

float *script_callback(void *data, int *count)
{
    block_script *s = (block_script *)data;
    s->calls++;
    *count = 0;
    if (s->next >= s->blocks.size())
        return nullptr;
    const std::vector<float> &b = s->blocks[s->next++];
    if (b.empty())
        return nullptr;
    float *out = (float *)SDL_malloc(b.size() * 4);
    memcpy(out, b.data(), b.size() * 4);
    *count = (int)b.size();
    return out;
}

class AudioSourceTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(mount_temp_folder("quovant-audio", &dir_));
        device_ = alcLoopbackOpenDeviceSOFT(nullptr);
        ASSERT_NE(device_, nullptr);
        ASSERT_TRUE(audio_mixer_open(device_));
        ASSERT_TRUE(audio_main.float32);
    }

    void TearDown() override
    {
        audio_quit();    // closes the device the mixer was given
        janitor_quit();  // decodes that audio_quit abandoned free themselves
        unmount_temp_folder(dir_);
    }

    void write(const std::string &name, const std::string &bytes)
    {
        std::ofstream(dir_ / name, std::ios::binary) << bytes;
    }

    static audio_source params(uint32_t kind)
    {
        audio_source p;
        memset(&p, 0, sizeof p);
        p.kind = kind;
        p.gain = 1.0f;
        p.pitch = 1.0f;
        p.callable = mrb_nil_value();
        return p;
    }

    audio_source *play_file(const char *path, bool looping = false)
    {
        audio_source p = params(AUDIO_SOURCE_FILE);
        p.data = (void *)path;
        p.looping = looping;
        return audio_play_source(&p);
    }

    audio_source *play_dynamic(block_script *script, int channels = 1, bool paused = false)
    {
        audio_source p = params(AUDIO_SOURCE_DYNAMIC_PROCEDURAL);
        p.data = (void *)script_callback;
        p.kind_data.callback_data = script;
        p.channels = channels;
        p.frequency = 1000;
        p.paused = paused;
        return audio_play_source(&p);
    }

    std::vector<float> static_samples_ = std::vector<float>(1000, 0.25f);

    audio_source *play_static(int channels, bool looping = false, float playtime = 0.0f)
    {
        audio_source p = params(AUDIO_SOURCE_STATIC_PROCEDURAL);
        p.data = static_samples_.data();
        p.kind_data.samples.count = (uint32_t)static_samples_.size();
        p.channels = channels;
        p.frequency = 1000;
        p.looping = looping;
        p.playtime = playtime;
        return audio_play_source(&p);
    }

    // Mixes frames and returns the largest sample magnitude.
    float render(int frames)
    {
        std::vector<float> out((size_t)frames * 2);
        audio_mixer_render(out.data(), frames);
        float peak = 0.0f;
        for (float f : out)
            peak = std::max(peak, std::fabs(f));
        return peak;
    }

    static ALint state_of(audio_source *s)
    {
        ALint state = 0;
        alGetSourcei(s->al_source, AL_SOURCE_STATE, &state);
        return state;
    }

    fs::path dir_;
    ALCdevice *device_ = nullptr;
};

TEST_F(AudioSourceTest, TwoPlaysOfAPathDecodeOnceAndShareTheEntry)
{
    write("a.wav", wav_bytes(1, 16, 1, 8000, 800));
    audio_source *one = play_file("a.wav");
    audio_source *two = play_file("a.wav");
    ASSERT_NE(one, nullptr);
    ASSERT_NE(two, nullptr);
    ASSERT_EQ(one->kind_data.buffer, two->kind_data.buffer);
    audio_buffer *entry = audio_buffer_find("a.wav");
    ASSERT_EQ(entry, one->kind_data.buffer);
    EXPECT_EQ(entry->use_count, 2u);
    EXPECT_EQ(entry->next, nullptr);  // one entry only
    // The source points at the entry's own copy of the path.
    EXPECT_EQ(one->data, (void *)entry->path);
    EXPECT_FLOAT_EQ(one->duration, 0.1f);
    audio_stop_source(one);
    audio_stop_source(two);
    EXPECT_EQ(audio_buffer_find("a.wav"), entry);
    EXPECT_EQ(entry->use_count, 0u);
    EXPECT_EQ(audio_main.sources, nullptr);
}

// A sound decoded whole goes to OpenAL, which keeps its own copy: the
// decoded samples are freed, whichever reader made them (the plain WAV
// reader, SDL's, Ogg Vorbis, MP3), so an emptied cache holds nothing.
TEST_F(AudioSourceTest, ASoundDecodedWholeKeepsNoCopyOfItsSamples)
{
    const char *names[] = {"tone.wav", "alaw.wav", "tone.ogg", "tone.mp3"};
    for (const char *name : {"tone.wav", "tone.ogg", "tone.mp3"}) {
        std::ifstream in(std::string(QUOVANT_FIXTURES) + "/audio_play/sounds/" + name, std::ios::binary);
        write(name, std::string(std::istreambuf_iterator<char>(in), {}));
    }
    write("alaw.wav", sound_alaw_wav(0.1, 8000, 440.0));
    auto play_all = [&] {
        for (const char *name : names) {
            audio_source *s = play_file(name);
            ASSERT_NE(s, nullptr) << name;
            EXPECT_EQ(s->kind_data.buffer->state, AUDIO_BUFFER_READY) << name;
            audio_stop_source(s);
        }
        audio_buffer_free_all();
    };
    play_all();  // what SDL and the decoders allocate once for good
    int before = SDL_GetNumAllocations();
    play_all();
    EXPECT_EQ(SDL_GetNumAllocations(), before);
}

TEST_F(AudioSourceTest, WavFormatsTakenAndRefused)
{
    struct row {
        int tag, bits, channels;
        bool taken;
        uint32_t cached_bits;
    } rows[] = {
        {1, 8, 1, true, 8},   {1, 8, 2, true, 8},   {1, 16, 1, true, 16}, {1, 16, 2, true, 16},
        {3, 32, 1, true, 32}, {3, 32, 2, true, 32}, {1, 24, 1, false, 0}, {1, 16, 3, false, 0},
    };
    for (const row &r : rows) {
        std::string name = "w" + std::to_string(r.tag) + "_" + std::to_string(r.bits) + "_" +
                           std::to_string(r.channels) + ".wav";
        write(name, wav_bytes(r.tag, r.bits, r.channels, 1000, 1000));
        audio_source *s = play_file(name.c_str());
        EXPECT_EQ(s != nullptr, r.taken) << name;
        audio_buffer *entry = audio_buffer_find(name.c_str());
        // A file no decoder takes is not cached.
        EXPECT_EQ(entry != nullptr, r.taken) << name;
        if (s && entry) {
            EXPECT_EQ(entry->bits, r.cached_bits) << name;
            EXPECT_EQ(entry->channels, (uint32_t)r.channels) << name;
            EXPECT_FLOAT_EQ(s->duration, 1.0f) << name;
        }
        audio_stop_source(s);
    }
    // Nor is a missing or corrupt one.
    write("corrupt.wav", "RIFF\x10\0\0\0WAVEjunkjunk");
    EXPECT_EQ(play_file("corrupt.wav"), nullptr);
    EXPECT_EQ(play_file("missing.wav"), nullptr);
    EXPECT_EQ(audio_buffer_find("corrupt.wav"), nullptr);
    EXPECT_EQ(audio_buffer_find("missing.wav"), nullptr);
}

// Rates above 384 kHz are refused whichever reader would take the file:
// the plain reader (short, and long enough to stream), SDL's reader (A-law,
// an extensible header), a file that starts at "WAVE".
TEST_F(AudioSourceTest, WavRatesAboveTheLimitAreRefusedOnEveryPath)
{
    auto extensible = [](uint32_t rate) {
        std::string s = wav_bytes(1, 16, 1, (int)rate, 1000);
        std::string fmt = s.substr(20, 16);
        fmt.replace(0, 2, std::string("\xFE\xFF", 2));  // WAVE_FORMAT_EXTENSIBLE
        std::string ext = fmt;
        ext += std::string("\x16\x00\x10\x00\x04\x00\x00\x00", 8);  // size, valid bits, mask
        ext += std::string("\x01\x00\x00\x00\x00\x00\x10\x00\x80\x00\x00\xAA\x00\x38\x9B\x71", 16);
        std::string out = "RIFF";
        put32(out, (uint32_t)(4 + 8 + ext.size() + 8 + 2000));
        out += "WAVEfmt ";
        put32(out, (uint32_t)ext.size());
        return out + ext + s.substr(36);
    };
    for (uint32_t rate : {384000u, 384001u, 768000u}) {
        SCOPED_TRACE(rate);
        bool taken = rate <= 384000;
        const struct {
            std::string name, bytes;
        } files[] = {
            {"plain", wav_bytes(1, 16, 1, (int)rate, 1000)},
            {"float", wav_bytes(3, 32, 2, (int)rate, 1000)},
            {"alaw", sound_alaw_wav(0.01, rate, 440.0)},
            {"alaw_long", sound_alaw_wav(0.2, rate, 440.0)},  // past what the tick decodes
            {"extensible", extensible(rate)},
            {"headless", wav_bytes(1, 16, 1, (int)rate, 1000).substr(8)},
        };
        for (const auto &f : files) {
            std::string name = f.name + std::to_string(rate) + ".wav";
            write(name, f.bytes);
            audio_source *s = play_file(name.c_str());
            EXPECT_EQ(s != nullptr, taken) << name;
            EXPECT_EQ(audio_buffer_find(name.c_str()) != nullptr, taken) << name;
            audio_stop_source(s);
        }
        // Ten minutes and more of 8-bit mono stream from the file (the file
        // is sparse: its data reads as zeros).
        std::string name = "long" + std::to_string(rate) + ".wav";
        uint32_t frames = rate * 601;
        write(name, wav_bytes(1, 8, 1, (int)rate, 0));
        std::string head = wav_bytes(1, 8, 1, (int)rate, 0);
        head[40] = (char)(frames & 0xFF);
        head[41] = (char)((frames >> 8) & 0xFF);
        head[42] = (char)((frames >> 16) & 0xFF);
        head[43] = (char)((frames >> 24) & 0xFF);
        write(name, head);
        fs::resize_file(dir_ / name, head.size() + frames);
        audio_source *s = play_file(name.c_str());
        EXPECT_EQ(s != nullptr, taken) << name;
        if (s) {
            EXPECT_EQ(s->kind_data.buffer->state, AUDIO_BUFFER_STREAMED) << name;
        }
        audio_stop_source(s);
    }
}

TEST_F(AudioSourceTest, ToneFilesOfEachKindPlayAtTheirPitch)
{
    // A 440 Hz tone: 0.5 s at 48 kHz as 16-bit WAV; 0.25 s at 44.1 kHz
    // made with oggenc and lame.
    const struct {
        const char *name;
        uint32_t frequency, bits;
        float duration;
    } rows[] = {
        {"tone.wav", 48000, 16, 0.5f},
        {"tone.ogg", 44100, 16, 0.25f},
        {"tone.mp3", 44100, 32, 0.25f},
    };
    for (const auto &row : rows) {
        std::ifstream in(std::string(QUOVANT_FIXTURES) + "/audio_play/sounds/" + row.name, std::ios::binary);
        write(row.name, std::string(std::istreambuf_iterator<char>(in), {}));
        audio_source *s = play_file(row.name);
        ASSERT_NE(s, nullptr) << row.name;
        audio_buffer *entry = audio_buffer_find(row.name);
        EXPECT_EQ(entry->frequency, row.frequency) << row.name;
        EXPECT_EQ(entry->channels, 1u) << row.name;
        EXPECT_EQ(entry->bits, row.bits) << row.name;
        // The MP3 without the delay and padding its LAME tag states.
        EXPECT_NEAR(s->duration, row.duration, 0.0001) << row.name;
        // What the mixer puts out (48 kHz): the tone's pitch, whatever the
        // file's rate and sample format.
        std::vector<float> out(12000 * 2);
        audio_mixer_render(out.data(), 12000);
        EXPECT_NEAR(tone_frequency(out, 2, 48000), 440.0, 440.0 * 0.02) << row.name;
        audio_stop_source(s);
    }
}

TEST_F(AudioSourceTest, StaticDurationsCountFrames)
{
    audio_source *mono = play_static(1);
    audio_source *stereo = play_static(2);
    ASSERT_NE(mono, nullptr);
    ASSERT_NE(stereo, nullptr);
    EXPECT_FLOAT_EQ(mono->duration, 1.0f);
    EXPECT_FLOAT_EQ(stereo->duration, 0.5f);
    // The newest source heads the active list.
    EXPECT_EQ(audio_main.sources, stereo);
    EXPECT_EQ(stereo->prev, mono);
    EXPECT_EQ(mono->next, stereo);
}

TEST_F(AudioSourceTest, BogusProceduralParamsAreRefused)
{
    struct row {
        int channels, frequency;
    } rows[] = {{0, 1000}, {3, 1000}, {1, 0}, {2, -5}};
    for (const row &r : rows) {
        audio_source p = params(AUDIO_SOURCE_STATIC_PROCEDURAL);
        p.data = static_samples_.data();
        p.kind_data.samples.count = 1000;
        p.channels = r.channels;
        p.frequency = r.frequency;
        EXPECT_EQ(audio_play_source(&p), nullptr) << r.channels << " " << r.frequency;
    }
    audio_source unknown = params(7);
    EXPECT_EQ(audio_play_source(&unknown), nullptr);
    EXPECT_EQ(audio_main.sources, nullptr);
}

TEST_F(AudioSourceTest, SeekClampsToTheSound)
{
    struct row {
        float playtime;
        bool looping;
        float expected;
        ALint state;  // after the seek and one update
    } rows[] = {
        {-1.0f, false, 0.0f, AL_PLAYING},
        {0.4f, false, 0.4f, AL_PLAYING},
        {1.0f, true, 0.0f, AL_PLAYING},
        {1.0f, false, 1.0f, AL_STOPPED},
        {7.0f, false, 1.0f, AL_STOPPED},
    };
    for (const row &r : rows) {
        audio_source *s = play_static(1, r.looping);
        ASSERT_NE(s, nullptr);
        s->playtime = r.playtime;
        audio_update_source(s);
        EXPECT_EQ(state_of(s), r.state) << r.playtime << " looping " << r.looping;
        EXPECT_EQ(s->finished, r.state == AL_STOPPED) << r.playtime;
        if (r.state == AL_PLAYING) {
            EXPECT_NEAR(s->last_playtime, r.expected, 0.01) << r.playtime;
        }
        audio_stop_source(s);
    }
    // At creation too: a play that starts at the end never sounds.
    audio_source *s = play_static(1, false, 1.0f);
    EXPECT_TRUE(s->finished);
    EXPECT_EQ(render(100), 0.0f);
    // A playtime left as read back does not seek: the position moves on.
    audio_source *t = play_static(1, false, 0.5f);
    render(100);
    audio_update_source(t);
    float first = t->last_playtime;
    EXPECT_NEAR(first, 0.5f, 0.01);
    render(4800);  // 0.1 s
    audio_update_source(t);
    EXPECT_NEAR(t->last_playtime, first + 0.1f, 0.01);
}

TEST_F(AudioSourceTest, PausedSourceWaitsThenResumes)
{
    audio_source p = params(AUDIO_SOURCE_STATIC_PROCEDURAL);
    p.data = static_samples_.data();
    p.kind_data.samples.count = 1000;
    p.channels = 1;
    p.frequency = 1000;
    p.paused = 1;
    audio_source *s = audio_play_source(&p);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(state_of(s), AL_INITIAL);
    audio_update_source(s);
    EXPECT_EQ(state_of(s), AL_INITIAL);
    EXPECT_EQ(s->finished, 0);
    EXPECT_EQ(render(100), 0.0f);
    s->paused = 0;
    audio_update_source(s);
    EXPECT_EQ(state_of(s), AL_PLAYING);
    EXPECT_GT(render(100), 0.1f);
    s->paused = 1;
    audio_update_source(s);
    EXPECT_EQ(state_of(s), AL_PAUSED);
    EXPECT_EQ(s->finished, 0);
}

TEST_F(AudioSourceTest, DynamicStreamsEndingEarly)
{
    block_script none{{{}}};
    audio_source *s = play_dynamic(&none);
    ASSERT_NE(s, nullptr);
    EXPECT_TRUE(s->finished);
    EXPECT_TRUE(s->paused);
    EXPECT_FLOAT_EQ(s->duration, 0.0f);

    block_script one{{std::vector<float>(100, 0.5f), {}}};
    audio_source *d = play_dynamic(&one);
    ASSERT_NE(d, nullptr);
    EXPECT_FALSE(d->finished);
    EXPECT_TRUE(d->draining);
    EXPECT_EQ(one.calls, 2);
    EXPECT_GT(render(9600), 0.25f);
    // Played out: it finishes without asking for more.
    audio_update_source(d);
    EXPECT_TRUE(d->finished);
    EXPECT_EQ(one.calls, 2);
}

TEST_F(AudioSourceTest, StarvedStreamRestartsWithoutFinishing)
{
    block_script many;
    for (int i = 0; i < 6; i++)
        many.blocks.push_back(std::vector<float>(50, 0.5f));  // 50 ms each at 1 kHz
    audio_source *s = play_dynamic(&many);
    ASSERT_NE(s, nullptr);
    render(48000 / 5);  // 200 ms: both queued blocks play out
    EXPECT_EQ(state_of(s), AL_STOPPED);
    audio_update_source(s);
    EXPECT_FALSE(s->finished);
    EXPECT_EQ(state_of(s), AL_PLAYING);
    EXPECT_EQ(many.calls, 4);
    EXPECT_GT(render(480), 0.25f);
}

TEST_F(AudioSourceTest, OddStereoBlocksLoseTheirLastFloat)
{
    block_script odd{{{0.5f, 0.5f, 0.5f}, {0.5f}}};
    audio_source *s = play_dynamic(&odd, 2);
    ASSERT_NE(s, nullptr);
    ALint queued = 0, size = 0;
    alGetSourcei(s->al_source, AL_BUFFERS_QUEUED, &queued);
    alGetBufferi(s->queue_buffers[0], AL_SIZE, &size);
    EXPECT_EQ(size, 8);  // one stereo frame
    // A block of less than one frame is no block.
    EXPECT_EQ(queued, 1);
    EXPECT_TRUE(s->draining);
}

TEST_F(AudioSourceTest, EntrySettingsAndGainFalseSilences)
{
    mrb_state *mrb = mrb_open();
    ASSERT_NE(mrb, nullptr);
    auto sym = [&](const char *n) { return mrb_symbol_value(mrb_intern_cstr(mrb, n)); };
    struct row {
        mrb_value gain;
        float expected;
    } rows[] = {
        {mrb_nil_value(), 1.0f},
        {mrb_false_value(), 0.0f},
        {mrb_true_value(), 0.0f},
        {mrb_fixnum_value(2), 2.0f},
        {mrb_float_value(mrb, 0.5), 0.5f},
        {sym("loud"), 0.0f},
    };
    for (const row &r : rows) {
        mrb_value entry = mrb_hash_new(mrb);
        mrb_hash_set(mrb, entry, sym("gain"), r.gain);
        mrb_hash_set(mrb, entry, sym("looping"), mrb_fixnum_value(0));
        mrb_hash_set(mrb, entry, sym("x"), mrb_fixnum_value(3));
        mrb_hash_set(mrb, entry, sym("y"), mrb_str_new_lit(mrb, "7"));
        audio_source p = params(AUDIO_SOURCE_FILE);
        audio_source_from_hash(mrb, entry, &p);
        EXPECT_FLOAT_EQ(p.gain, r.expected);
        EXPECT_FLOAT_EQ(p.pitch, 1.0f);  // absent
        EXPECT_EQ(p.looping, 1);         // 0 is truthy
        EXPECT_EQ(p.paused, 0);
        EXPECT_FLOAT_EQ(p.x, 3.0f);
        EXPECT_FLOAT_EQ(p.y, 0.0f);
    }

    mrb_value entry = mrb_hash_new(mrb);
    mrb_hash_set(mrb, entry, sym("gain"), mrb_false_value());
    audio_source *s = play_static(1, true);
    ASSERT_NE(s, nullptr);
    EXPECT_GT(render(480), 0.1f);
    audio_source_from_hash(mrb, entry, s);
    audio_update_source(s);
    render(480);  // the gain change fades in over a block
    EXPECT_EQ(render(480), 0.0f);
    mrb_close(mrb);
}

TEST_F(AudioSourceTest, StereoPlaysAtItsLevelAndMonoAtTheListener)
{
    // Stereo goes out as it is; a mono sound at the listener is panned to
    // the middle (OpenAL Soft gives each side about 0.6 of it).
    static_samples_.assign(2000, 0.5f);
    audio_source *stereo = play_static(2, true);
    ASSERT_NE(stereo, nullptr);
    EXPECT_NEAR(render(480), 0.5f, 0.01f);
    audio_stop_source(stereo);
    audio_source *mono = play_static(1, true);
    render(480);
    float level = render(480);
    EXPECT_NEAR(level, 0.3f, 0.03f);
    // Far away along x the distance model makes it nearly silent.
    mono->x = 640.0f;
    audio_update_source(mono);
    render(480);
    EXPECT_LT(render(480), level / 100.0f);
}

// Sounds too long to hold stream from the file: the WAV reads as it plays,
// keeps its pitch, seeks, loops or ends.
TEST_F(AudioSourceTest, LongSoundsStreamFromTheFile)
{
    // 10 minutes and 1 second at 8 kHz, 8-bit: one second over the cap.
    write("long.wav", tone_wav(8, 8000, 601.0, 440.0));
    audio_source *s = play_file("long.wav");
    ASSERT_NE(s, nullptr);
    audio_buffer *entry = audio_buffer_find("long.wav");
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(entry->state, AUDIO_BUFFER_STREAMED);
    EXPECT_EQ(entry->size, 0u);  // nothing held
    EXPECT_EQ(entry->al_buffer, 0u);
    EXPECT_NEAR(s->duration, 601.0f, 0.01f);
    std::vector<float> out(12000 * 2);
    for (int i = 0; i < 4; i++) {
        audio_mixer_render(out.data(), 12000);  // 0.25 s
        audio_update_source(s);
    }
    EXPECT_NEAR(tone_frequency(out, 2, 48000), 440.0, 440.0 * 0.02);
    EXPECT_FALSE(s->finished);
    EXPECT_NEAR(s->last_playtime, 1.0f, 0.1f);

    // A seek near the end: the rest plays, then it ends.
    s->playtime = 600.9f;
    audio_update_source(s);
    EXPECT_NEAR(s->last_playtime, 600.9f, 0.01f);
    for (int i = 0; i < 8 && !s->finished; i++) {
        audio_mixer_render(out.data(), 12000);
        audio_update_source(s);
    }
    EXPECT_TRUE(s->finished);

    // Looping, it goes on from the start instead.
    audio_source *l = play_file("long.wav", true);
    ASSERT_NE(l, nullptr);
    EXPECT_EQ(l->kind_data.buffer, entry);
    l->playtime = 600.9f;
    audio_update_source(l);
    for (int i = 0; i < 4; i++) {
        audio_mixer_render(out.data(), 12000);
        audio_update_source(l);
    }
    EXPECT_FALSE(l->finished);
    EXPECT_LT(l->last_playtime, 1.0f);
    EXPECT_NEAR(tone_frequency(out, 2, 48000), 440.0, 440.0 * 0.02);
    audio_stop_source(s);
    audio_stop_source(l);
}

// A looping stream's last block before its seam takes a short rest with it:
// the source queues two blocks, so a last block of a few ms would leave the
// tick that little time to queue the loop's start, and the source would
// starve there (heard as a gap at every loop on a busy machine).
TEST_F(AudioSourceTest, AStreamsLastBlockBeforeItsSeamIsNeverShort)
{
    write("long.wav", tone_wav(8, 8000, 601.0, 440.0));
    const int64_t length = 601 * 8000;
    const int64_t block = 2048;  // at 8 kHz, the least a block holds
    int error = 0;
    audio_stream *st = audio_stream_open("long.wav", true, false, false, vfs_file_stamp("long.wav"), length, &error);
    ASSERT_NE(st, nullptr);
    // A block and 100 frames before the end: cut at blocks, 100 would be left.
    audio_stream_seek(st, length - block - 100);
    std::vector<std::pair<int64_t, int64_t>> blocks;  // start, frames
    const uint32_t deadline = SDL_GetTicks() + 20000;
    while (blocks.size() < 3 && !SDL_TICKS_PASSED(SDL_GetTicks(), deadline)) {
        audio_stream_block b;
        bool ended = false;
        if (audio_stream_take(st, &b, &ended)) {
            blocks.push_back({b.start, b.frames});
            audio_stream_give_back(st, &b);
        } else {
            ASSERT_FALSE(ended);
            SDL_Delay(1);
        }
    }
    ASSERT_EQ(blocks.size(), 3u);
    EXPECT_EQ(blocks[0], std::make_pair(length - block - 100, block + 100));
    EXPECT_EQ(blocks[1], std::make_pair((int64_t)0, block));
    EXPECT_EQ(blocks[2], std::make_pair(block, block));
    audio_stream_close(st);
}

// A small Ogg file of one-byte packets, each of which decodes to a block
// of silence, must not cost what it decodes to: a file stating its true
// length (past the cap) streams; one stating less decodes only that much.
TEST_F(AudioSourceTest, OneBytePacketsCostOnlyWhatTheFileStates)
{
    // 100,000 packets: 210 KB decoding to 205 MB.
    const long packets = 100000;
    const struct {
        const char *name;
        int64_t stated;
        uint32_t state;
        int64_t frames;
    } rows[] = {
        {"honest.ogg", (int64_t)(packets - 1) * 1024, AUDIO_BUFFER_STREAMED, (int64_t)(packets - 1) * 1024},
        {"lying.ogg", 44100, AUDIO_BUFFER_READY, 44100},
    };
    for (const auto &row : rows) {
        std::string bytes = one_byte_packets_ogg(packets, row.stated);
        ASSERT_LT(bytes.size(), 300000u);
        write(row.name, bytes);
        long before = peak_rss_kb();
        audio_source *s = play_file(row.name);
        ASSERT_NE(s, nullptr) << row.name;
        audio_buffer *entry = audio_buffer_find(row.name);
        ASSERT_NE(entry, nullptr) << row.name;
        EXPECT_EQ(entry->state, row.state) << row.name;
        EXPECT_EQ(entry->frames, row.frames) << row.name;
        EXPECT_NEAR(s->duration, (double)row.frames / 44100, 0.01) << row.name;
        // Two seconds played: the stream goes on (and stays small), the
        // one second held has ended.
        for (int i = 0; i < 8; i++) {
            render(12000);
            audio_update_source(s);
        }
        EXPECT_EQ(s->finished, row.state == AUDIO_BUFFER_READY) << row.name;
        EXPECT_LT(peak_rss_kb() - before, 64 * 1024) << row.name;
        audio_stop_source(s);
    }
}

// With the janitor running (with no workers, its jobs wait until this thread
// runs them): a file only a whole decode can read (a long A-law WAV) loads
// beside the tick, its source waiting (silent, its asked position held, its
// length known from its header), then playing from that position; long
// sounds play at once while their whole decode runs.
class AudioLoadTest : public AudioSourceTest, public ::testing::WithParamInterface<int> {
protected:
    void SetUp() override
    {
        AudioSourceTest::SetUp();
        janitor_init_with_workers(GetParam());
        ASSERT_TRUE(log_init());
        take_log();
    }

    void TearDown() override
    {
        AudioSourceTest::TearDown();
        take_log();
    }

    // Updates s until done() holds, for a minute at most; without workers
    // this thread runs the pool's jobs, as the main thread does after each
    // frame.
    template <typename F>
    static bool update_until(audio_source *s, F done)
    {
        Uint64 deadline = SDL_GetTicks64() + 60000;
        while (!done() && SDL_GetTicks64() < deadline) {
            janitor_run_inline();
            audio_update_source(s);
            if (!done())
                SDL_Delay(1);
        }
        return done();
    }

    // Until its file has settled.
    static bool wait_loaded(audio_source *s)
    {
        return update_until(s, [s] { return !s->loading; });
    }

    // Until at least n buffers are queued on it.
    static bool wait_queued(audio_source *s, ALint n)
    {
        return update_until(s, [s, n] {
            ALint queued = 0;
            alGetSourcei(s->al_source, AL_BUFFERS_QUEUED, &queued);
            return queued >= n;
        });
    }

    // Plays s, which loops, in steps of 10 ms until its position has gone back
    // to its start and on for 0.2 s; the longest run of frames it left quiet
    // (both channels within 0.02 of 0) from 0.1 s before the step in which it
    // went back; -1 when it never did. A stream is topped up before each step,
    // so that only the sound itself can leave a gap.
    static long gap_at_seam(audio_source *s)
    {
        std::vector<float> out;
        float last = s->last_playtime;
        long seam = -1;
        for (long step = 0; step < 3000 && (seam < 0 || step < seam + 20); step++) {
            if (s->stream && !wait_queued(s, 2))
                return -1;
            std::vector<float> chunk(480 * 2);
            audio_mixer_render(chunk.data(), 480);
            out.insert(out.end(), chunk.begin(), chunk.end());
            audio_update_source(s);
            if (seam < 0 && s->last_playtime < last - 0.5f)
                seam = step;
            last = s->last_playtime;
        }
        if (seam < 0)
            return -1;
        long longest = 0, run = 0;
        for (size_t i = (size_t)std::max(0L, seam - 10) * 480 * 2; i + 1 < out.size(); i += 2) {
            run = std::fabs(out[i]) < 0.02f && std::fabs(out[i + 1]) < 0.02f ? run + 1 : 0;
            longest = std::max(longest, run);
        }
        return longest;
    }
};

TEST_P(AudioLoadTest, FilesLoadBesideTheTickThenPlayFromTheAskedPosition)
{
    write("tone.wav", sound_alaw_wav(1.0, 96000, 440.0));
    audio_source p = params(AUDIO_SOURCE_FILE);
    p.data = (void *)"tone.wav";
    p.playtime = 0.5f;
    audio_source *s = audio_play_source(&p);
    ASSERT_NE(s, nullptr);
    if (GetParam() == 0) {
        // Nothing has run the job yet.
        EXPECT_TRUE(s->loading);
        EXPECT_FLOAT_EQ(s->duration, 1.0f);
        EXPECT_EQ(render(4800), 0.0f);
        audio_update_source(s);
        EXPECT_TRUE(s->loading);
        EXPECT_FLOAT_EQ(s->last_playtime, 0.5f);
        EXPECT_FALSE(s->finished);
    }
    ASSERT_TRUE(wait_loaded(s));
    EXPECT_FALSE(s->finished);
    EXPECT_FLOAT_EQ(s->duration, 1.0f);
    EXPECT_NEAR(s->last_playtime, 0.5f, 0.01f);
    std::vector<float> out(12000 * 2);
    audio_mixer_render(out.data(), 12000);
    EXPECT_NEAR(tone_frequency(out, 2, 48000), 440.0, 440.0 * 0.02);
    // A second play of the path finds it loaded.
    audio_source *again = play_file("tone.wav");
    ASSERT_NE(again, nullptr);
    EXPECT_FALSE(again->loading);
    EXPECT_EQ(again->kind_data.buffer->use_count, 2u);
}

// A file refused beside the tick ends every source waiting for it, with one
// warning for the file; started again unchanged, it is refused at once and
// quietly; mended, it plays.
TEST_P(AudioLoadTest, AFailedLoadEndsEverySourceOfItOnceAndTriesAgainLater)
{
    // SDL's reader refuses it (A-law claiming 16 bits a sample, which the
    // header reader leaves to it), once it has loaded.
    std::string bad = sound_alaw_wav(1.0, 96000, 440.0);
    bad[34] = 16;
    write("bad.ogg", bad);
    audio_source *one = play_file("bad.ogg");
    audio_source *two = play_file("bad.ogg");
    ASSERT_NE(one, nullptr);
    // With a worker, the look may have failed before the second play, which
    // then finds the file refused.
    EXPECT_TRUE(GetParam() > 0 || two != nullptr);
    ASSERT_TRUE(wait_loaded(one));
    EXPECT_TRUE(one->finished);
    if (two) {
        ASSERT_TRUE(wait_loaded(two));
        EXPECT_TRUE(two->finished);
        EXPECT_EQ(one->kind_data.buffer, two->kind_data.buffer);
    }
    EXPECT_EQ(audio_buffer_find("bad.ogg"), nullptr);
    EXPECT_EQ(play_file("bad.ogg"), nullptr);
    std::vector<logged_line> lines = take_log();
    EXPECT_EQ(count_logged(lines, LOG_WARN, "Unsupported or corrupted audio file.\nbad.ogg"), 1);
    EXPECT_EQ(count_logged(lines, LOG_WARN, "get_buffer failed!"), 0);
    audio_stop_source(one);
    audio_stop_source(two);
    // The file mended, the next play loads it.
    write("bad.ogg", tone_wav(16, 8000, 0.5, 440.0));
    audio_source *mended = play_file("bad.ogg");
    ASSERT_NE(mended, nullptr);
    ASSERT_TRUE(wait_loaded(mended));
    EXPECT_FALSE(mended->finished);
    EXPECT_FLOAT_EQ(mended->duration, 0.5f);
    // Loads still under way when the audio stops free themselves: a file's
    // look, and the whole decode of a long sound that streams.
    write("late.wav", sound_alaw_wav(1.0, 96000, 440.0));
    write("long.wav", tone_wav(16, 48000, 30.0, 440.0));
    EXPECT_NE(play_file("late.wav"), nullptr);
    EXPECT_NE(play_file("long.wav"), nullptr);
}

// Long sounds (beyond what the tick decodes whole) play from the call that
// starts them, with the tick's budget, while their whole decode for later
// plays runs beside the tick; a long MP3 that states no length too, its
// frames counted in the call.
TEST_P(AudioLoadTest, LongSoundsPlayAtOnceWhileTheirWholeDecodeRuns)
{
    const std::string fixture = std::string(QUOVANT_FIXTURES) + "/audio_play/sounds/tone.mp3";
    size_t mp3_frames = 0;
    write("stated.mp3", sound_tone_mp3(fixture, 60.0, true, &mp3_frames));
    write("unstated.mp3", sound_tone_mp3(fixture, 60.0, false));
    write("long.wav", tone_wav(16, 48000, 30.0, 440.0));
    write("long.ogg", sound_tone_ogg(20.0, 44100, 2, 440.0));
    const float mp3_seconds = (float)sound_tone_mp3_seconds(mp3_frames, true);
    const float unstated_seconds = (float)sound_tone_mp3_seconds(mp3_frames, false);
    const struct {
        const char *name;
        float duration;  // in the call that starts it; 0: not known yet
        bool pure;       // a clean tone (the MP3 repeats its encoder's lead-in)
    } rows[] = {
        {"long.wav", 30.0f, true},
        {"long.ogg", 20.0f, true},
        {"stated.mp3", mp3_seconds, false},
        {"unstated.mp3", unstated_seconds, false},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        // A budget no machine spends on one start, however busy: the call
        // decodes what a long sound plays first.
        audio_tick_budget_begin(100.0);
        audio_source *s = play_file(row.name);
        audio_tick_budget_end();
        ASSERT_NE(s, nullptr);
        audio_buffer *entry = s->kind_data.buffer;
        EXPECT_NEAR(s->duration, row.duration, 0.01);
        EXPECT_FALSE(s->loading);
        if (GetParam() == 0) {
            // Nothing else has run: what plays was decoded in the call.
            EXPECT_EQ(entry->state, AUDIO_BUFFER_STREAMED);
            EXPECT_NE(entry->load, nullptr);
            std::vector<float> out(2048 * 2);
            audio_mixer_render(out.data(), 2048);
            EXPECT_GT(*std::max_element(out.begin(), out.end()), 0.1f);
        }
        // The whole decode ends; the stream goes on, and a later play of
        // the path gets the whole sound.
        Uint64 deadline = SDL_GetTicks64() + 60000;
        while (entry->load && SDL_GetTicks64() < deadline) {
            janitor_run_inline();
            render(480);
            audio_update_source(s);
            if (entry->load)
                SDL_Delay(1);
        }
        ASSERT_EQ(entry->load, nullptr);
        EXPECT_EQ(entry->state, AUDIO_BUFFER_READY);
        const float known = row.duration ? row.duration : mp3_seconds;
        EXPECT_NEAR(s->duration, known, 0.01);
        EXPECT_NE(s->stream, nullptr);
        // Both queue buffers filled (the stream may have run dry meanwhile).
        wait_queued(s, 2);
        std::vector<float> out(12000 * 2);
        audio_mixer_render(out.data(), 12000);
        audio_update_source(s);
        if (row.pure) {
            EXPECT_NEAR(tone_frequency(out, 2, 48000), 440.0, 440.0 * 0.02);
        } else {
            EXPECT_GT(*std::max_element(out.begin(), out.end()), 0.1f);
        }
        EXPECT_FALSE(s->finished);
        audio_source *again = play_file(row.name);
        ASSERT_NE(again, nullptr);
        EXPECT_EQ(again->stream, nullptr);
        EXPECT_NEAR(again->duration, known, 0.01);
        audio_stop_source(s);
        audio_stop_source(again);
    }
}

// A walk whose budget is spent still reads the headers of the files it
// starts, so their length is known, but decodes nothing: its sounds start
// from a worker. Of files of no kind the header reader knows, the walk's
// first is still looked at by the decoders (and refused there); a later
// one is left to a worker, which refuses it.
TEST_P(AudioLoadTest, ASpentBudgetLeavesTheDecodeToAWorker)
{
    write("short.wav", tone_wav(16, 48000, 0.5, 440.0));
    write("bad.ogg", std::string(5000, 'x'));
    write("worse.ogg", std::string(5000, 'y'));
    audio_tick_budget_begin(0.0);
    audio_source *s = play_file("short.wav");
    audio_source *bad = play_file("bad.ogg");
    audio_source *worse = play_file("worse.ogg");
    audio_tick_budget_end();
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(bad, nullptr);
    ASSERT_NE(worse, nullptr);
    EXPECT_TRUE(s->loading);
    EXPECT_FLOAT_EQ(s->duration, 0.5f);
    EXPECT_TRUE(worse->loading);
    EXPECT_FLOAT_EQ(worse->duration, 0.0f);
    if (GetParam() == 0) {
        EXPECT_EQ(render(2048), 0.0f);
        EXPECT_EQ(s->kind_data.buffer->state, AUDIO_BUFFER_LOADING);
    }
    ASSERT_TRUE(wait_loaded(s));
    ASSERT_TRUE(wait_loaded(worse));
    EXPECT_TRUE(worse->finished);
    EXPECT_FALSE(s->finished);
    EXPECT_FLOAT_EQ(s->duration, 0.5f);
    std::vector<logged_line> lines = take_log();
    for (const char *name : {"bad.ogg", "worse.ogg"})
        EXPECT_EQ(count_logged(lines, LOG_WARN, std::string("Unsupported or corrupted audio file.\n") + name), 1)
            << name;
    Uint64 deadline = SDL_GetTicks64() + 60000;
    while (render(480) == 0.0f && SDL_GetTicks64() < deadline) {
        audio_update_source(s);
        SDL_Delay(1);
    }
    EXPECT_GT(render(480), 0.1f);
    audio_stop_source(worse);
}

// A header that takes more than the tick may read (a Vorbis comment of
// 2 MB, or an MP3's ID3v2 tag of 200 KB, as cover art makes) is read beside
// the tick: the sound loads first, and later streams of it (a sound too long
// to hold) read it beside the tick too.
TEST_P(AudioLoadTest, AHeaderTooLongForTheTickLoadsBesideIt)
{
    const std::string fixture = std::string(QUOVANT_FIXTURES) + "/audio_play/sounds/tone.mp3";
    size_t mp3_frames = 0;
    std::string tagged = sound_tone_mp3(fixture, 1.0, true, &mp3_frames);
    const uint32_t tag = 200 << 10;  // of padding, which a tag may end with
    tagged = std::string("ID3\x03\x00\x00", 6) + (char)((tag >> 21) & 0x7F) + (char)((tag >> 14) & 0x7F) +
             (char)((tag >> 7) & 0x7F) + (char)(tag & 0x7F) + std::string(tag, '\0') + tagged;
    write("art.ogg", sound_tone_ogg(1.0, 44100, 1, 440.0, 2 << 20));
    write("art.mp3", tagged);
    const float mp3_seconds = (float)sound_tone_mp3_seconds(mp3_frames, true);
    const struct {
        const char *name;
        float duration;
        float at_once;  // in the call that starts it
    } rows[] = {{"art.ogg", 1.0f, 0.0f}, {"art.mp3", mp3_seconds, mp3_seconds}};
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        audio_source *s = play_file(row.name);
        ASSERT_NE(s, nullptr);
        EXPECT_TRUE(s->loading);
        EXPECT_EQ(s->kind_data.buffer->state, AUDIO_BUFFER_LOADING);
        // The MP3's length is read past its tag with one seek; the Ogg
        // file's needs its setup header, after the comment.
        EXPECT_NEAR(s->duration, row.at_once, 0.01f);
        ASSERT_TRUE(wait_loaded(s));
        EXPECT_FALSE(s->finished);
        EXPECT_NEAR(s->duration, row.duration, 0.01f);
        EXPECT_GT(render(4800), 0.1f);
        audio_stop_source(s);
    }

    // 100,000 one-byte packets: 39 minutes.
    write("long_art.ogg", one_byte_packets_ogg(100000, 99999 * 1024, 2 << 20));
    audio_source *l = play_file("long_art.ogg");
    ASSERT_NE(l, nullptr);
    EXPECT_TRUE(l->loading);
    ASSERT_TRUE(wait_loaded(l));
    EXPECT_EQ(l->kind_data.buffer->state, AUDIO_BUFFER_STREAMED);
    ASSERT_NE(l->stream, nullptr);
    EXPECT_FALSE(l->finished);
    audio_source *again = play_file("long_art.ogg");
    ASSERT_NE(again, nullptr);
    ASSERT_NE(again->stream, nullptr);
    if (GetParam() == 0) {
        ALint queued = -1;
        alGetSourcei(again->al_source, AL_BUFFERS_QUEUED, &queued);
        EXPECT_EQ(queued, 0);  // its first block waits for the pool
    }
    EXPECT_TRUE(wait_queued(again, 1));
}

// A look the tick cuts short, by what it may read or by the walk's budget
// running out (here an Ogg file followed by 300 KB of zeros, through which
// its last page is looked for from the end), fails there, neither looking
// for ever nor taking an earlier page for the last, and is left to a
// worker, which reads all it needs; the sound plays.
TEST_P(AudioLoadTest, ALookCutShortIsLeftToAWorker)
{
    std::string ogg = sound_tone_ogg(60.0, 44100, 1, 440.0);
    ASSERT_GT(ogg.size(), 80000u);  // pages beyond the first 64 KB read
    const struct {
        const char *name;
        double budget_ms;  // 0: none
    } rows[] = {{"read.ogg", 0.0}, {"timed.ogg", 0.05}};
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        write(row.name, ogg + std::string(300 << 10, '\0'));
        if (row.budget_ms > 0) {
            // Not the walk's first look, which the budget does not cut.
            audio_tick_budget_begin(row.budget_ms);
            audio_tick_first(AUDIO_TICK_FIRST_START);
        }
        audio_source *s = play_file(row.name);
        audio_tick_budget_end();
        ASSERT_NE(s, nullptr);
        EXPECT_TRUE(s->loading);
        ASSERT_TRUE(wait_loaded(s));
        EXPECT_FALSE(s->finished);
        EXPECT_FLOAT_EQ(s->duration, 60.0f);
        EXPECT_GT(render(4800), 0.1f);
        audio_stop_source(s);
    }
}

// LAME's files of a 441 Hz tone, looping, go on across their seam without
// a gap (the encoder's delay and padding would leave 49 ms): decoded whole,
// and streamed from the file (the 4 s stereo file is longer than the tick
// decodes whole: its first play streams while its whole decode runs, and a
// play after that has it whole), from the start and after a seek close to
// the end; so does a constant bit rate file cut to half, whose Info frame
// states the frames of the whole.
TEST_P(AudioLoadTest, LoopingMp3sHaveNoGapAtTheirSeam)
{
    const std::string cbr = sound_fixture("gapless_cbr.mp3");
    write("cbr.mp3", cbr);
    write("cut.mp3", cbr.substr(0, cbr.size() / 2));
    write("vbr.mp3", sound_fixture("gapless_vbr.mp3"));
    const struct {
        const char *name;
        bool streams;  // its first play
    } rows[] = {{"cbr.mp3", false}, {"cut.mp3", false}, {"vbr.mp3", true}};
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        for (int play = 1; play <= 2; play++) {
            SCOPED_TRACE(play);
            audio_tick_budget_begin(100.0);
            audio_source *s = play_file(row.name, true);
            audio_tick_budget_end();
            ASSERT_NE(s, nullptr);
            ASSERT_TRUE(wait_loaded(s));
            EXPECT_EQ(s->stream != nullptr, row.streams && play == 1);
            EXPECT_LT(gap_at_seam(s), 48);  // 1 ms
            s->playtime = s->duration - 0.3f;
            audio_update_source(s);
            EXPECT_LT(gap_at_seam(s), 48);
            audio_stop_source(s);
            // Its whole decode has ended before the second play.
            audio_buffer *entry = audio_buffer_find(row.name);
            ASSERT_NE(entry, nullptr);
            Uint64 deadline = SDL_GetTicks64() + 60000;
            while (entry->load && SDL_GetTicks64() < deadline) {
                janitor_run_inline();
                SDL_Delay(1);
                audio_buffer_settle(entry);
            }
            EXPECT_EQ(entry->state, AUDIO_BUFFER_READY);
        }
    }
}

// An MP3 that states no length has its frames counted in the walk that
// starts it, read in large blocks, while the walk's counting allowance
// lasts; otherwise a worker's first look counts them before it decodes
// anything (not the whole decode's end: a long sound takes seconds of work
// beside the tick), and the sound waits for it.
TEST_P(AudioLoadTest, AnMp3ThatStatesNoLengthKnowsItOnceItsFramesAreCounted)
{
    const std::string fixture = std::string(QUOVANT_FIXTURES) + "/audio_play/sounds/tone.mp3";
    struct file {
        const char *name;
        double seconds;
        bool in_the_call;
        size_t frames;
        std::string bytes;
    } files[] = {
        {"unstated.mp3", 60.0, true, 0, ""},
        {"middle.mp3", 500.0, false, 0, ""},  // fits the allowance alone, not after the first
        {"long.mp3", 600.0, false, 0, ""},    // more than the allowance
    };
    for (file &f : files) {
        f.bytes = sound_tone_mp3(fixture, f.seconds, false, &f.frames);
        write(f.name, f.bytes);
    }
    ASSERT_LE(files[1].bytes.size(), (size_t)AUDIO_TICK_COUNT_BYTES);
    ASSERT_GT(files[0].bytes.size() + files[1].bytes.size(), (size_t)AUDIO_TICK_COUNT_BYTES);
    ASSERT_GT(files[2].bytes.size(), (size_t)AUDIO_TICK_COUNT_BYTES);
    std::vector<audio_source *> sources;
    audio_tick_budget_begin(AUDIO_TICK_START_MS);
    for (const file &f : files)
        sources.push_back(play_file(f.name));
    audio_tick_budget_end();
    for (size_t i = 0; i < sources.size(); i++) {
        audio_source *s = sources[i];
        SCOPED_TRACE(files[i].name);
        ASSERT_NE(s, nullptr);
        const float seconds = (float)sound_tone_mp3_seconds(files[i].frames, false);
        if (files[i].in_the_call) {
            EXPECT_NEAR(s->duration, seconds, 0.01);
            continue;
        }
        EXPECT_TRUE(s->loading);
        EXPECT_EQ(s->duration, 0.0f);
        update_until(s, [s] { return s->duration != 0.0f; });
        EXPECT_NEAR(s->duration, seconds, 0.01);
        if (GetParam() == 0 && seconds < AUDIO_WHOLE_SECONDS) {
            // One step of its whole decode has run.
            EXPECT_NE(s->kind_data.buffer->load, nullptr);
        }
    }
    for (audio_source *s : sources)
        audio_stop_source(s);
}

// A seek in a sound that streams is made on the tick when the decoder gets
// there cheaply (a WAV by arithmetic, an Ogg Vorbis file by bisecting its
// pages); an MP3's frames vary in size, so its decoder reads every frame
// before the position (tens of megabytes for a long file): the workers do
// that, and the sound goes on from there once they have.
TEST_P(AudioLoadTest, OnlyCheapSeeksOfAStreamRunOnTheTick)
{
    const std::string fixture = std::string(QUOVANT_FIXTURES) + "/audio_play/sounds/tone.mp3";
    write("long.wav", tone_wav(8, 8000, 601.0, 440.0));
    write("long.ogg", one_byte_packets_ogg(100000, 99999 * 1024));
    write("long.mp3", sound_tone_mp3(fixture, 601.0, true));
    const struct {
        const char *name;
        bool on_tick;
    } rows[] = {{"long.wav", true}, {"long.ogg", true}, {"long.mp3", false}};
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        audio_source *s = play_file(row.name);
        ASSERT_NE(s, nullptr);
        ASSERT_EQ(s->kind_data.buffer->state, AUDIO_BUFFER_STREAMED);
        ASSERT_TRUE(wait_queued(s, 2));
        // Without workers, the blocks decoded ahead are then in and no
        // decode step is under way.
        for (int i = 0; i < 4; i++)
            janitor_run_inline();

        s->playtime = 500.0f;
        audio_tick_budget_begin(AUDIO_TICK_START_MS);
        audio_update_source(s);
        audio_tick_budget_end();
        ALint queued = 0;
        alGetSourcei(s->al_source, AL_BUFFERS_QUEUED, &queued);
        if (GetParam() == 0) {
            // Nothing else ran meanwhile: what is queued was decoded here.
            EXPECT_EQ(queued > 0, row.on_tick) << queued;
        }
        EXPECT_TRUE(wait_queued(s, 1));
        EXPECT_NEAR(s->playtime, 500.0f, 0.01f);
        EXPECT_FALSE(s->finished);
        audio_stop_source(s);
    }
}

// Inside a compressed archive a seek inflates everything it passes: a look
// whose header needs a far seek (an Ogg file's last page) is left to a
// worker, and its sound starts once the worker has looked, and a seek in
// it runs beside the tick too; a look that reads only the file's start (a
// WAV) stays on the tick, as does the same Ogg file in a folder.
TEST_P(AudioLoadTest, AFarSeekInsideAnArchiveIsLeftToAWorker)
{
    // 300,000 one-byte packets: 630 KB, 116 minutes of silence.
    std::string ogg = one_byte_packets_ogg(300000, 299999 * 1024);
    ASSERT_GT(ogg.size(), (size_t)AUDIO_PROBE_BYTES);
    write("long.ogg", ogg);
    write("short.wav", tone_wav(16, 48000, 0.5, 440.0));
    fs::path zip = dir_.parent_path() / (dir_.filename().string() + ".zip");
    ASSERT_TRUE(harness_zip_files(zip.string(),
                                  {{(dir_ / "long.ogg").string(), "packed/long.ogg"},
                                   {(dir_ / "short.wav").string(), "packed/short.wav"}},
                                  false, true));
    ASSERT_TRUE(PHYSFS_mount(zip.c_str(), nullptr, 1));
    const float minutes116 = 299999.0f * 1024 / 44100;
    const struct {
        const char *path;
        bool archived;
        bool loading;
        float duration;
    } rows[] = {
        {"packed/long.ogg", true, true, minutes116},
        {"packed/short.wav", true, false, 0.5f},
        {"long.ogg", false, false, minutes116},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.path);
        audio_tick_budget_begin(AUDIO_TICK_START_MS);
        audio_source *s = play_file(row.path);
        audio_tick_budget_end();
        ASSERT_NE(s, nullptr);
        EXPECT_EQ(s->loading != 0, row.loading);
        ASSERT_TRUE(wait_loaded(s));
        EXPECT_NEAR(s->duration, row.duration, 0.01f);
        EXPECT_FALSE(s->finished);
        EXPECT_EQ(s->kind_data.buffer->stamp.archived, row.archived);
        if (row.duration > 60.0f) {
            // A seek of a stream from the archive runs beside the tick.
            ASSERT_TRUE(wait_queued(s, 2));
            for (int i = 0; i < 4; i++)
                janitor_run_inline();
            s->playtime = 3000.0f;
            audio_tick_budget_begin(AUDIO_TICK_START_MS);
            audio_update_source(s);
            audio_tick_budget_end();
            if (GetParam() == 0) {
                ALint queued = -1;
                alGetSourcei(s->al_source, AL_BUFFERS_QUEUED, &queued);
                EXPECT_EQ(queued > 0, !row.archived) << queued;
            }
            EXPECT_TRUE(wait_queued(s, 1));
            EXPECT_NEAR(s->playtime, 3000.0f, 0.01f);
        } else {
            // Heard (its first block may be the pool's when the budget ran out).
            EXPECT_TRUE(wait_queued(s, 1));
            EXPECT_GT(render(4800), 0.1f);
        }
        audio_stop_source(s);
    }
    PHYSFS_unmount(zip.c_str());
    fs::remove(zip);
}

// A reader of an archive's bytes whose every read waits (a file on a slow
// disk or a network share, as PhysicsFS reads it) and is counted. Each open
// file of the archive has a reader of its own; the bytes and the count live
// while one does.
struct archive_reader {
    std::shared_ptr<const std::string> bytes;
    Uint32 wait_ms;
    std::shared_ptr<std::atomic<long>> reads;
    PHYSFS_uint64 at = 0;
};

PHYSFS_Io *archive_io(const archive_reader &from)
{
    PHYSFS_Io *io = new PHYSFS_Io{};
    io->opaque = new archive_reader{from.bytes, from.wait_ms, from.reads};
    io->read = [](PHYSFS_Io *io, void *to, PHYSFS_uint64 len) -> PHYSFS_sint64 {
        archive_reader *r = (archive_reader *)io->opaque;
        if (r->wait_ms)
            SDL_Delay(r->wait_ms);
        ++*r->reads;
        PHYSFS_uint64 n = std::min<PHYSFS_uint64>(len, r->bytes->size() - r->at);
        memcpy(to, r->bytes->data() + r->at, (size_t)n);
        r->at += n;
        return (PHYSFS_sint64)n;
    };
    io->write = [](PHYSFS_Io *, const void *, PHYSFS_uint64) -> PHYSFS_sint64 { return -1; };
    io->seek = [](PHYSFS_Io *io, PHYSFS_uint64 to) -> int {
        archive_reader *r = (archive_reader *)io->opaque;
        if (to > r->bytes->size())
            return 0;
        r->at = to;
        return 1;
    };
    io->tell = [](PHYSFS_Io *io) -> PHYSFS_sint64 { return (PHYSFS_sint64)((archive_reader *)io->opaque)->at; };
    io->length = [](PHYSFS_Io *io) -> PHYSFS_sint64 {
        return (PHYSFS_sint64)((archive_reader *)io->opaque)->bytes->size();
    };
    io->duplicate = [](PHYSFS_Io *io) { return archive_io(*(archive_reader *)io->opaque); };
    io->flush = [](PHYSFS_Io *) -> int { return 1; };
    io->destroy = [](PHYSFS_Io *io) {
        delete (archive_reader *)io->opaque;
        delete io;
    };
    return io;
}

// Mounts a stored zip of files (each host file in folder under its name in
// the zip) as "archive.zip" through such readers, for the life of the
// record; reads counts what they read.
struct mounted_archive {
    std::shared_ptr<std::atomic<long>> reads = std::make_shared<std::atomic<long>>(0);
    bool mounted = false;

    mounted_archive(const fs::path &folder, const std::vector<std::pair<std::string, std::string>> &files,
                    Uint32 wait_ms)
    {
        std::vector<std::pair<std::string, std::string>> from_folder;
        for (const auto &[host, name] : files)
            from_folder.push_back({(folder / host).string(), name});
        if (!harness_zip_files((folder / "archive.zip").string(), from_folder, false, false))
            return;
        std::ifstream zip(folder / "archive.zip", std::ios::binary);
        auto bytes = std::make_shared<const std::string>(std::istreambuf_iterator<char>(zip),
                                                         std::istreambuf_iterator<char>());
        mounted = PHYSFS_mountIo(archive_io({bytes, wait_ms, reads}), "archive.zip", nullptr, 1) != 0;
    }

    ~mounted_archive()
    {
        // A stream closed in the test is freed (its file closed) by a job
        // on the pool: the jobs queued so far run first, since an archive
        // with a file open does not unmount.
        janitor_init_with_workers(janitor_thread_count());
        if (mounted)
            PHYSFS_unmount("archive.zip");
    }
};

// Time the walk waits on a file counts against its budget as time it
// computes does: of eight sounds in an archive whose every read waits 5 ms,
// the first is decoded on the tick, as a sound alone is, and the rest start
// from a worker; the headers of the first few are read on the tick, until
// the waits spend their allowance too, and a worker reads the others'.
// Each then plays with its length.
TEST_P(AudioLoadTest, TimeSpentWaitingOnAFileSpendsTheWalksBudget)
{
    const int count = 8;
    write("tone.wav", tone_wav(16, 8000, 0.25, 440.0));
    std::vector<std::pair<std::string, std::string>> files;
    for (int i = 0; i < count; i++)
        files.push_back({"tone.wav", "slow/" + std::to_string(i) + ".wav"});
    mounted_archive archive(dir_, files, 5);
    ASSERT_TRUE(archive.mounted);

    std::vector<audio_source *> sources;
    audio_tick_budget_begin(AUDIO_TICK_START_MS);
    for (const auto &file : files)
        sources.push_back(play_file(file.second.c_str()));
    audio_tick_budget_end();
    int on_tick = 0, known = 0;
    for (audio_source *s : sources) {
        ASSERT_NE(s, nullptr);
        on_tick += !s->loading;
        known += s->duration > 0.0f;
    }
    EXPECT_EQ(on_tick, 1);
    EXPECT_GE(known, 1);
    EXPECT_LT(known, count);
    EXPECT_FALSE(sources[0]->loading);
    for (audio_source *s : sources) {
        ASSERT_TRUE(wait_loaded(s));
        EXPECT_FALSE(s->finished);
        EXPECT_FLOAT_EQ(s->duration, 0.25f);
    }
    for (audio_source *s : sources)
        audio_stop_source(s);
}

// An Ogg file of thousands of empty pages, whose header size is told by
// walking them, costs the tick a few reads of it, not one a page: the look
// is left to a worker, which refuses the file.
TEST_P(AudioLoadTest, AHeaderOfTinyPagesCostsTheTickAFewReads)
{
    std::string page = std::string("OggS", 4) + std::string(23, '\0');
    std::string pages;
    for (int i = 0; i < 6000; i++)
        pages += page;
    write("pages.ogg", pages);
    mounted_archive archive(dir_, {{"pages.ogg", "packed/pages.ogg"}}, 0);
    ASSERT_TRUE(archive.mounted);
    long before = *archive.reads;
    audio_tick_budget_begin(AUDIO_TICK_START_MS);
    audio_source *s = play_file("packed/pages.ogg");
    audio_tick_budget_end();
    EXPECT_LT(*archive.reads - before, 200);
    ASSERT_NE(s, nullptr);
    EXPECT_TRUE(s->loading);
    ASSERT_TRUE(wait_loaded(s));
    EXPECT_TRUE(s->finished);
    EXPECT_EQ(count_logged(take_log(), LOG_WARN, "Unsupported or corrupted audio file.\npacked/pages.ogg"), 1);
    audio_stop_source(s);
}

INSTANTIATE_TEST_SUITE_P(Workers, AudioLoadTest, ::testing::Values(0, 1),
                         [](const ::testing::TestParamInfo<int> &info) {
                             return std::to_string(info.param) + "Workers";
                         });

// The tick's walk over a runtime's audio Hash, with the real FFI::CPtr.
class AudioSyncWalkTest : public AudioSourceTest {
protected:
    void SetUp() override
    {
        AudioSourceTest::SetUp();
        mrb_ = mrb_open();
        ASSERT_NE(mrb_, nullptr);
        saved_mrb_ = engine_runtime.mrb;
        engine_runtime.mrb = mrb_;
        rt_ = engine_runtime_record{};
        rt_.mrb = mrb_;
        // The registrars fill modules the framework defines.
        mrb_load_string(mrb_, "module ZUB; module Geometry; end; end; module MatrixFunctions; end");
        rt_.zub_module = mrb_module_get(mrb_, "ZUB");
        ffi_register(&rt_, nullptr);
        ASSERT_EQ(mrb_->exc, nullptr);
        runtime_ = mrb_load_string(mrb_, "class R; attr_accessor :audio; end; $r = R.new; $r.audio = {}; $r");
        ASSERT_EQ(mrb_->exc, nullptr);
    }

    void TearDown() override
    {
        while (audio_main.sources)
            audio_stop_source(audio_main.sources);
        engine_runtime.mrb = saved_mrb_;
        mrb_close(mrb_);
        AudioSourceTest::TearDown();
    }

    mrb_value ruby(const char *code)
    {
        mrb_value v = mrb_load_string(mrb_, code);
        EXPECT_EQ(mrb_->exc, nullptr) << code;
        return v;
    }

    mrb_state *mrb_ = nullptr;
    mrb_state *saved_mrb_ = nullptr;
    engine_runtime_record rt_;
    mrb_value runtime_;
};

TEST_F(AudioSyncWalkTest, AStaleCptrNeverTakesOverASourceAtItsOldAddress)
{
    ruby("$r.audio[:a] = { input: [1, 1000, [0.1] * 100], looping: true }");
    audio_sync(mrb_, runtime_);
    void *first = cptr_get(mrb_, ruby("$r.audio[:a][:cptr]"));
    ASSERT_NE(first, nullptr);
    ruby("$stale = $r.audio.delete(:a)");
    audio_sync(mrb_, runtime_);  // stops and frees the source
    EXPECT_EQ(audio_main.sources, nullptr);
    // A new sound, then the old entry with its old :cptr walked first.
    ruby("$r.audio[:b] = { input: [1, 1000, [0.1] * 100], looping: true }");
    audio_sync(mrb_, runtime_);
    void *second = cptr_get(mrb_, ruby("$r.audio[:b][:cptr]"));
    ASSERT_NE(second, nullptr);
    // The freed record is the next one handed out, which is the case that
    // matters: the stale :cptr carries the new source's address.
    // (AddressSanitizer holds freed memory back, so there it is another.)
#ifndef __SANITIZE_ADDRESS__
    EXPECT_EQ(second, first);
#endif
    ruby("$r.audio = { a: $stale, b: $r.audio[:b] }");
    audio_sync(mrb_, runtime_);
    EXPECT_TRUE(mrb_test(ruby("!$r.audio.key?(:a) && $r.audio.key?(:b)")));
    EXPECT_EQ(audio_main.sources, (audio_source *)second);
    EXPECT_EQ(audio_main.sources->prev, nullptr);
}

TEST_F(AudioSyncWalkTest, FrozenHashesAndOddKeysNeverEndTheProcess)
{
    // A key whose hash raises, a frozen new entry, a frozen Hash.
    // (Enough keys that the Hash is a real hash table, which asks keys
    // for their hash; the fillers are not Hashes and go.)
    ruby("class BadKey; def hash; raise 'no hash' if $bad; 1; end; end;"
         "20.times { |i| $r.audio[\"filler#{i}\"] = i };"
         "$r.audio[BadKey.new] = { input: [1, 1000, [0.1] * 100] }; $bad = true");
    ruby("$r.audio[:frozen_new] = { input: [1, 1000, [0.1] * 100] }.freeze;"
         "$r.audio[:ok] = { input: [1, 1000, [0.1] * 100], looping: true }");
    audio_sync(mrb_, runtime_);
    EXPECT_EQ(mrb_->exc, nullptr);  // reported and cleared
    EXPECT_TRUE(mrb_test(ruby("!$r.audio.key?(:frozen_new) && $r.audio[:ok].key?(:cptr) && $r.audio.size == 2")));
    ASSERT_NE(audio_main.sources, nullptr);
    EXPECT_EQ(audio_main.sources->prev, nullptr);  // only :ok plays

    // A frozen args.audio: a finished sound cannot be removed, so its key
    // stays; its source is stopped and it never starts again.
    ruby("$r.audio = { done: { input: [1, 1000, [0.1] * 10] } }");
    audio_sync(mrb_, runtime_);  // :ok's entry is gone: stopped
    ruby("$r.audio.freeze");
    render(4800);
    audio_sync(mrb_, runtime_);
    EXPECT_EQ(audio_main.sources, nullptr);
    EXPECT_TRUE(mrb_test(ruby("$r.audio.key?(:done)")));
    audio_sync(mrb_, runtime_);
    EXPECT_EQ(audio_main.sources, nullptr);

    // Not a Hash at all: the sources are left as they are.
    ruby("$r.audio = { on: { input: [1, 1000, [0.1] * 100], looping: true } }");
    audio_sync(mrb_, runtime_);
    audio_source *on = audio_main.sources;
    ASSERT_NE(on, nullptr);
    ruby("$r.audio = 7");
    audio_sync(mrb_, runtime_);
    EXPECT_EQ(audio_main.sources, on);
    EXPECT_EQ(mrb_->exc, nullptr);
}

// Every descriptor this process may open is taken (the limit lowered to a
// few above those open), until it ends.
struct descriptors_held {
    rlimit saved{};
    std::vector<int> taken;

    descriptors_held()
    {
        getrlimit(RLIMIT_NOFILE, &saved);
        int highest = 2;
        for (const auto &fd : fs::directory_iterator("/proc/self/fd"))
            highest = std::max(highest, std::atoi(fd.path().filename().c_str()));
        rlimit low = saved;
        low.rlim_cur = std::min<rlim_t>(saved.rlim_cur, (rlim_t)highest + 16);
        setrlimit(RLIMIT_NOFILE, &low);
        for (int fd; (fd = open("/dev/null", O_RDONLY | O_CLOEXEC)) >= 0;)
            taken.push_back(fd);
    }
    ~descriptors_held()
    {
        for (int fd : taken)
            close(fd);
        setrlimit(RLIMIT_NOFILE, &saved);
    }
    descriptors_held(const descriptors_held &) = delete;
    descriptors_held &operator=(const descriptors_held &) = delete;
};

// A start that fails for want of descriptors (the walk's read of a file's
// headers, a stream's open, a worker's look) is said as that, once however
// often the sound is started meanwhile, and is not remembered: once
// descriptors are free again, the next start of each sound plays.
TEST_F(AudioSyncWalkTest, AStartShortOfDescriptorsIsSaidAndTriedAgain)
{
    ASSERT_TRUE(log_init());
    take_log();
    janitor_init_with_workers(0);  // the worker's jobs run when this thread runs them
    write("short.wav", tone_wav(16, 8000, 0.5, 440.0));
    write("long.wav", tone_wav(8, 8000, 601.0, 440.0));  // streams: each start opens the file
    write("late.wav", sound_alaw_wav(1.0, 96000, 440.0));  // looked at by a worker
    ruby("$r.audio[:first] = { input: 'long.wav', gain: 0.0 }; $r.audio[:late] = { input: 'late.wav', gain: 0.0 }");
    audio_sync(mrb_, runtime_);
    ASSERT_TRUE(mrb_test(ruby("$r.audio[:first][:cptr] && $r.audio[:late][:cptr]")));
    ASSERT_EQ(audio_buffer_find("late.wav")->state, AUDIO_BUFFER_LOADING);
    {
        descriptors_held held;
        ASSERT_FALSE(held.taken.empty());
        janitor_run_inline();  // the look at late.wav
        for (int walk = 0; walk < 3; walk++) {
            ruby("$r.audio[:short] = { input: 'short.wav' }; $r.audio[:long] = { input: 'long.wav' }");
            audio_sync(mrb_, runtime_);
            EXPECT_TRUE(mrb_test(ruby("$r.audio.keys == [:first]"))) << walk;
        }
    }
    std::vector<logged_line> lines = take_log();
    for (const char *name : {"short.wav", "long.wav", "late.wav"})
        EXPECT_EQ(count_logged(lines, LOG_WARN, std::string("Too many open files\n") + name), 1) << name;
    EXPECT_EQ(lines.size(), 3u);

    ruby("$r.audio = { short: { input: 'short.wav', gain: 0.0 }, long: { input: 'long.wav', gain: 0.0 },"
         " late: { input: 'late.wav', gain: 0.0 } }");
    for (int walk = 0; walk < 100 && !mrb_test(ruby("$r.audio.values.all? { |e| e[:cptr] && e[:length] }")); walk++) {
        janitor_run_inline();
        audio_sync(mrb_, runtime_);
    }
    EXPECT_TRUE(mrb_test(ruby("$r.audio[:short][:length] == 0.5 && $r.audio[:long][:length] == 601.0 && "
                              "$r.audio[:late][:length] == 1.0 && $r.audio.values.all? { |e| e[:cptr] }")));
    EXPECT_TRUE(take_log().empty());
}

// A file no decoder takes, or one that is missing, is refused once, with
// one warning: started again (fifty times a walk here), it leaves
// args.audio in the walk that adds it, with no further warning, until it
// changes; then it plays. The files remembered are bounded: the oldest is
// forgotten first, and warns again when it is started again.
TEST_F(AudioSyncWalkTest, ARefusedFileIsReadOnceUntilItChanges)
{
    ASSERT_TRUE(log_init());
    take_log();
    write("bad.wav", std::string(5000, 'x'));
    const char *starts = "50.times { |i| $r.audio[\"bad#{i}\"] = { input: 'bad.wav' }; "
                         "$r.audio[\"none#{i}\"] = { input: 'none.wav' } }";
    // The second file's look may be left to a worker (here the walk itself,
    // as there is no pool) when the walk's budget is spent: it is refused a
    // walk later.
    int walks = 0;
    do {
        ruby(starts);
        audio_sync(mrb_, runtime_);
    } while (!mrb_test(ruby("$r.audio.empty?")) && ++walks < 10);
    for (int walk = 0; walk < 20; walk++) {
        ruby(starts);
        audio_sync(mrb_, runtime_);
        ASSERT_TRUE(mrb_test(ruby("$r.audio.empty?"))) << walk;
    }
    std::vector<logged_line> lines = take_log();
    EXPECT_EQ(count_logged(lines, LOG_WARN, "Unsupported or corrupted audio file.\nbad.wav"), 1);
    EXPECT_EQ(count_logged(lines, LOG_WARN, "Unsupported or corrupted audio file.\nnone.wav"), 1);
    EXPECT_EQ(lines.size(), 2u);

    write("bad.wav", tone_wav(16, 8000, 0.5, 440.0));
    write("none.wav", tone_wav(16, 8000, 0.25, 440.0));
    ruby("$r.audio[:bad] = { input: 'bad.wav', looping: true }; $r.audio[:none] = { input: 'none.wav', looping: true }");
    walks = 0;
    do
        audio_sync(mrb_, runtime_);
    while (!mrb_test(ruby("$r.audio.values.all? { |e| e[:length] > 0 }")) && ++walks < 10);
    EXPECT_TRUE(mrb_test(ruby("$r.audio[:bad][:length] == 0.5 && $r.audio[:none][:length] == 0.25 && "
                              "$r.audio.values.all? { |e| e[:cptr] }")));
    EXPECT_TRUE(take_log().empty());

    // One more refused file than are remembered: the first is read again.
    for (size_t i = 0; i <= AUDIO_REFUSED_MOST; i++)
        write("bad" + std::to_string(i) + ".ogg", std::string(100, 'y'));
    ruby("$r.audio = {}");
    for (size_t i = 0; i <= AUDIO_REFUSED_MOST; i++) {
        ruby(("$r.audio[:x] = { input: 'bad" + std::to_string(i) + ".ogg' }").c_str());
        audio_sync(mrb_, runtime_);
    }
    EXPECT_EQ(take_log().size(), AUDIO_REFUSED_MOST + 1);
    ruby("$r.audio[:x] = { input: 'bad1.ogg' }");
    audio_sync(mrb_, runtime_);
    EXPECT_TRUE(take_log().empty());
    ruby("$r.audio[:x] = { input: 'bad0.ogg' }");
    audio_sync(mrb_, runtime_);
    EXPECT_EQ(count_logged(take_log(), LOG_WARN, "Unsupported or corrupted audio file.\nbad0.ogg"), 1);
}

}  // namespace
