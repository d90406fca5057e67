// Sound through args.audio in the real executable: what the tick writes back
// into the entries, what it removes, what the mixer puts out (SDL's disk
// driver) and the render stream file.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vorbis/vorbisfile.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "core/quit_watchdog.h"
#include "engine_expect.h"
#include "engine_harness.h"
#include "sound_files.h"
#include "tone_frequency.h"

namespace {

uint32_t le32(const std::string &s, size_t at)
{
    uint32_t v;
    memcpy(&v, s.data() + at, 4);
    return v;
}

float peak_of(const char *floats, size_t bytes)
{
    float peak = 0.0f;
    for (size_t i = 0; i + 4 <= bytes; i += 4) {
        float f;
        memcpy(&f, floats + i, 4);
        peak = std::max(peak, std::fabs(f));
    }
    return peak;
}

// Runs the game in dir with SDL's disk driver; what the mixer put out goes
// to *mixed.
harness_result run_hearing(const std::string &dir, std::string *mixed)
{
    harness_options o;
    o.env = {{"SDL_AUDIODRIVER", "disk"}, {"SDL_DISKAUDIOFILE", dir + "/mixed.raw"}};
    harness_result r = harness_run(dir, o);
    *mixed = harness_read_file(dir + "/mixed.raw");
    return r;
}

TEST(AudioSync, EntriesStartFollowAndLeaveArgsAudio)
{
    harness_options o;
    // The game ends on a raising tick (non-Hash args.audio) and is paused
    // from then on; the signal ends the run once that was reported.
    o.sigterm_when_file = "logs/exceptions/current.txt";
    o.sigterm_when_text = "leaves args.audio as it is";
    harness_game g = harness_run_fixture("audio_play", o);
    EXPECT_EQ(g.r.exit_code, 0) << g.r.out << g.r.err;
    std::string r = harness_read_file(g.dir + "/results.txt");
    const std::pair<const char *, const char *> rows[] = {
        {"tone", "cptr=FFI::CPtr length=0.5 playtime=Float"},
        {"tone_length", "0.5"},
        // 9,601 stereo floats: cut to 4,800 whole frames at 48 kHz.
        {"static_length", "0.10000000149011612"},
        {"stream_length", "0.0"},
        {"shared_same_source", "false"},
        // Every unplayable entry is gone after its first walk.
        {"removed_left", "[]"},
        {"legacy_sound", "cptr=FFI::CPtr length=0.5 playtime=Float"},
        {"legacy_music", "sounds/tone.ogg looping=false"},
        // A copied entry with the same :cptr loses; the first one keeps it.
        {"copy_after", "false"},
        {"loop_after_copy", "cptr=FFI::CPtr length=0.5 playtime=Float"},
        // An entry put back with the :cptr of its stopped sound is removed
        // (a reused address is the unit test's case).
        {"stale_after", "false"},
        {"fresh_after", "cptr=FFI::CPtr length=0.10000000149011612 playtime=Float"},
        // One seek per written :playtime, then the position moves on.
        {"seek_first", "0.3"},
        {"seek_moved_on", "true"},
        {"frozen_entry_kept", "true"},
        {"after_played_out", "[false, false, false, false, false]"},
        {"stream_calls_at_least_4", "true"},
        {"loop_kept", "true"},
        // Music that played out may be queued again; stop_music removes it.
        {"music_played_out", "true"},
        {"music_again", "true"},
        {"music_stopped", "true"},
        {"frozen_audio_kept", "true true"},
    };
    for (const auto &row : rows)
        EXPECT_EQ(harness_value_of(r, row.first), row.second) << row.first << "\n" << r;
    // Failures are logged, the path on the next line.
    for (const char *path : {"sounds/none.wav", "sounds/corrupt.wav", "sounds/deep.wav", "sounds/three.wav"})
        EXPECT_TRUE(harness_contains(g.r.out, std::string("[Audio] Unsupported or corrupted audio file.\n") + path))
            << path << "\n" << g.r.out;
    EXPECT_EQ(harness_count_of(g.r.out, "[Audio] bogus params supplied"), 3u) << g.r.out;
    // A raising stream is reported once and ends.
    EXPECT_EQ(harness_count_of(g.r.out + g.r.err, "stream boom (RuntimeError)"), 1u) << g.r.out << g.r.err;
    harness_remove_dir(g.dir);
}

TEST(AudioSync, ToneReachesTheOutputAndTheRenderStream)
{
    std::string dir = harness_make_dir("audio_stream");
    harness_options o;
    o.args = {"--set", "renderstream.filename", "stream.bin"};
    o.env = {{"SDL_AUDIODRIVER", "disk"}, {"SDL_DISKAUDIOFILE", dir + "/mixed.raw"}};
    harness_result r = harness_run(dir, o);
    ASSERT_TRUE(harness_exited_cleanly(r));
    EXPECT_TRUE(harness_contains(r.out, "[Audio] Audio driver: disk")) << r.out;

    std::string mixed = harness_read_file(dir + "/mixed.raw");
    ASSERT_GT(mixed.size(), 48000u * 8 / 4) << "less than a quarter second of sound";
    EXPECT_NEAR(peak_of(mixed.data(), mixed.size()), 0.5f, 0.02f);

    std::string s = harness_read_file(dir + "/stream.bin");
    ASSERT_GE(s.size(), 12u);
    EXPECT_EQ(s.substr(0, 8), "QVRENDER");
    EXPECT_EQ(le32(s, 8), 4u);
    size_t at = 12, frames = 0, blocks = 0;
    float audio_peak = 0.0f;
    bool shapes_ok = true;
    while (at + 4 <= s.size()) {
        uint32_t n = le32(s, at);
        if (n < 8 || at + 4 + n > s.size())
            break;
        uint32_t kind = le32(s, at + 8);
        if (kind == 1) {
            frames++;
            shapes_ok = shapes_ok && n % 4 == 0;
        } else if (kind == 0) {
            blocks++;
            // 1,024 stereo float frames a block.
            shapes_ok = shapes_ok && n - 8 == 1024 * 8;
            audio_peak = std::max(audio_peak, peak_of(s.data() + at + 12, n - 8));
        } else {
            shapes_ok = false;
        }
        at += 4 + n;
    }
    EXPECT_EQ(at, s.size()) << "records do not tile the file";
    EXPECT_TRUE(shapes_ok);
    EXPECT_GE(frames, 40u);
    EXPECT_GE(blocks, 10u);
    EXPECT_NEAR(audio_peak, 0.5f, 0.02f);

    // The name was locked by the first record.
    std::string results = harness_read_file(dir + "/results.txt");
    EXPECT_EQ(harness_value_of(results, "cvar_set"), "false") << results;
    EXPECT_EQ(harness_value_of(results, "cvar_now"), "stream.bin") << results;
    EXPECT_FALSE(harness_file_exists(dir + "/changed.bin"));
    harness_remove_dir(dir);
}

TEST(AudioSync, UnopenableRenderStreamNamesWarnOnceAndTheGameRuns)
{
    // A name that leaves the write folder is refused like any host write; a
    // folder cannot be opened as a file.
    const struct {
        const char *name;
        const char *warning;
    } cases[] = {
        {"../outside.bin", "Refused to write '../outside.bin': the name has a \"..\" component"},
        {"sounds", "Couldn't open render stream file 'sounds'"},
    };
    for (const auto &c : cases) {
        const char *name = c.name;
        std::string dir = harness_make_dir("audio_stream", "");
        harness_options o;
        o.args = {".", "--set", "renderstream.filename", name};
        harness_result r = harness_run(dir, o);
        EXPECT_TRUE(harness_exited_cleanly(r)) << name;
        EXPECT_EQ(harness_count_of(r.out, c.warning), 1u) << name << "\n" << r.out;
        EXPECT_TRUE(std::filesystem::is_directory(dir + "/sounds")) << name;
        EXPECT_FALSE(harness_file_exists(dir + "/../outside.bin")) << name;
        harness_remove_dir(dir);
    }
}

TEST(AudioSync, AlsaWithoutASoundCardFallsBackToDummy)
{
    if (harness_read_file("/proc/asound/cards").find("]:") != std::string::npos)
        GTEST_SKIP() << "this machine has a sound card";
    harness_options o;
    o.env = {{"SDL_AUDIODRIVER", "alsa"}};
    harness_game g = harness_run_fixture("audio_stream", o);
    EXPECT_TRUE(harness_exited_cleanly(g.r));
    EXPECT_TRUE(harness_contains(g.r.out, "[Audio] Audio driver: dummy")) << g.r.out;
    harness_remove_dir(g.dir);
}

void put_le(std::string &s, uint32_t v, int bytes)
{
    for (int i = 0; i < bytes; i++)
        s += (char)((v >> (8 * i)) & 0xFF);
}

// A PCM WAV whose header says what the arguments say, whatever the file
// holds: claimed data bytes in the header, held bytes after it, and an
// optional chunk before the data chunk (its id and claimed length).
std::string wav_claiming(uint32_t channels, uint32_t rate, uint32_t block_align, uint32_t claimed, uint32_t held,
                         const char *extra_id = nullptr, uint32_t extra_claimed = 0)
{
    std::string s = "RIFF";
    put_le(s, 36 + held, 4);
    s += "WAVEfmt ";
    put_le(s, 16, 4);
    put_le(s, 1, 2);  // PCM
    put_le(s, channels, 2);
    put_le(s, rate, 4);
    put_le(s, rate * block_align, 4);
    put_le(s, block_align, 2);
    put_le(s, 16, 2);
    if (extra_id) {
        s += extra_id;
        put_le(s, extra_claimed, 4);
        s += std::string(16, 'x');
    }
    s += "data";
    put_le(s, claimed, 4);
    return s + std::string(held, '\x11');
}

// The device, its mixing thread and the mixer open at start-up beside the
// game, never on its tick. While a slow sound server holds the open (here
// until the game lets it go, after 30 walks), the game ticks on, and the
// sound it added in its first tick gets its :length (from the header) and
// :playtime in the first walk, then starts in the first walk after the
// open; an open that fails falls back to the "dummy" driver, logged, and
// plays; a game that plays nothing has its device open too (SDL's disk
// driver makes its file when the device opens). The driver is logged at
// start-up, in its place before the seed line.
TEST(AudioSync, TheDeviceOpensAtStartUpBesideTheGame)
{
    const struct {
        const char *name;
        bool held;
        int failures;
        bool plays;
    } cases[] = {{"held", true, 0, true}, {"failing", false, 1, true}, {"silent", false, 0, false}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        std::string dir = harness_make_dir("audio_stream");
        // Three seconds of one level: it outlasts any wait below.
        harness_write_file(dir + "/mygame/sounds/long.wav", wav_claiming(1, 48000, 2, 288000, 288000));
        harness_write_file(dir + "/mygame/app/main.rb",
                           std::string("PLAYS = ") + (c.plays ? "true" : "false") + "\n" +
                               "HELD = " + (c.held ? "true" : "false") + "\n" +
                               "def tick args\n"
                               "  $t0 ||= Time.now.to_f\n"
                               "  unless $walks\n"
                               "    $walks = 0\n"
                               "    args.audio[:tone] = { input: 'sounds/long.wav' } if PLAYS\n"
                               "    return\n"
                               "  end\n"
                               "  $walks += 1\n"
                               "  e = args.audio[:tone]\n"
                               "  if $walks == 1 && PLAYS\n"
                               "    puts \"first walk: #{e ? \"length=#{e[:length]} playtime=#{e[:playtime]} "
                               "cptr=#{e[:cptr].class}\" : 'gone'}\"\n"
                               "  end\n"
                               "  $zub.ffi_file.write_root('open.go', 'go') if HELD && $walks == 30\n"
                               "  if e && e[:cptr] && !$started\n"
                               "    $started = $walks\n"
                               "    puts \"started after walk #{$walks}\"\n"
                               "  end\n"
                               "  if $started && !$playing && e && e[:playtime] > 0.1\n"
                               "    $playing = $walks\n"
                               "    puts 'playing'\n"
                               "  end\n"
                               "  done = PLAYS ? $playing : $walks >= 30\n"
                               "  $zub.request_quit if done || Time.now.to_f - $t0 > 30\n"
                               "end\n");
        harness_options o = harness_held_audio_open_options(c.held ? "open.go" : "", c.failures);
        o.env["SDL_AUDIODRIVER"] = "disk";
        o.env["SDL_DISKAUDIOFILE"] = dir + "/mixed.raw";
        harness_result r = harness_run(dir, o);
        EXPECT_TRUE(harness_exited_cleanly(r)) << r.out << r.err;
        size_t driver = r.out.find("[Audio] Audio driver: disk");
        ASSERT_NE(driver, std::string::npos) << r.out;
        EXPECT_LT(driver, r.out.find("RNG seed has been set")) << r.out;
        EXPECT_EQ(harness_count_of(r.out, "Audio driver:"), c.failures ? 2u : 1u) << r.out;
        if (c.failures) {
            EXPECT_TRUE(harness_contains(r.out, "[Audio] Audio driver: dummy")) << r.out;
            EXPECT_TRUE(harness_contains(r.err, "audio open failed")) << r.err;
        }
        if (c.held) {
            EXPECT_TRUE(harness_contains(r.err, "audio open let go")) << r.err;
            EXPECT_EQ(harness_line_after(r.out, "first walk: "), "length=3.0 playtime=0.0 cptr=NilClass") << r.out;
            EXPECT_GE(std::stoi("0" + harness_line_after(r.out, "started after walk ")), 30) << r.out;
        }
        if (c.plays) {
            EXPECT_TRUE(harness_contains(r.out, "playing")) << r.out;
        }
        // The disk driver's file is there once the device has opened; a
        // failed open left it for the dummy driver.
        EXPECT_EQ(harness_file_exists(dir + "/mixed.raw"), c.failures == 0);
        if (c.plays && !c.failures) {
            // A mono level of 0.13, at the listener: about 0.6 of it a side.
            std::string mixed = harness_read_file(dir + "/mixed.raw");
            EXPECT_NEAR(peak_of(mixed.data(), mixed.size()), 0.08f, 0.01f);
        }
        harness_remove_dir(dir);
    }
}

// Damaged and hostile sound files: each is refused with the warning, once,
// and the game goes on, sound included. WAV files that hold less than their
// data chunk claims (written to a pipe, or still being written) play the
// frames they hold.
TEST(AudioSync, DamagedSoundFilesWarnAndTheGameRuns)
{
    std::string dir = harness_make_dir("audio_play");
    std::string sounds = dir + "/mygame/sounds/";
    // One byte of the Vorbis setup header changed.
    std::string ogg = harness_read_file(sounds + "tone.ogg");
    ASSERT_GT(ogg.size(), 162u);
    ASSERT_EQ(ogg[162], '\0');
    ogg[162] = (char)0xC9;
    std::mt19937 random(1);
    std::string noise;
    for (int i = 0; i < 20000; i++)
        noise += (char)(random() & 0xFF);
    const struct {
        const char *name;
        std::string bytes;
        const char *length;  // null: refused
    } files[] = {
        {"one_byte.ogg", ogg, nullptr},
        // 24,001 bytes of 16-bit mono held: 12,000 frames at 48 kHz.
        {"short.wav", wav_claiming(1, 48000, 2, 1000000, 24001), "0.25"},
        {"pipe.wav", wav_claiming(1, 48000, 2, 0x7FFFF000u, 24000), "0.25"},
        {"huge.wav", wav_claiming(1, 48000, 2, 0xFFFFFFF0u, 24000), "0.25"},
        {"headless.wav", wav_claiming(1, 48000, 2, 0xFFFFFFF0u, 24000).substr(8), "0.25"},  // from "WAVE" on
        // Chunks before the data chunk must fit: read as they claim, these
        // would cost 4 GB.
        {"list.wav", wav_claiming(1, 48000, 2, 1000, 1000, "LIST", 0xFFFFFFF0u), nullptr},
        {"fact.wav", wav_claiming(1, 48000, 2, 1000, 1000, "fact", 0x7FFFF000u), nullptr},
        // The channel count is a 16-bit field: 65535 is the most a file can
        // claim there; 2^31 fits the rate.
        {"channels.wav", wav_claiming(65535, 48000, 2, 1000, 1000), nullptr},
        {"rate.wav", wav_claiming(1, 0x80000000u, 2, 1000, 1000), nullptr},
        {"align.wav", wav_claiming(2, 48000, 0, 1000, 1000), nullptr},
        {"random.mp3", noise, nullptr},
    };
    std::string main_rb = "FILES = [";
    for (const auto &f : files) {
        harness_write_file(sounds + f.name, f.bytes);
        main_rb += std::string("'sounds/") + f.name + "', ";
    }
    // Files a walk cannot judge are judged beside the tick: the game waits
    // until each has a length or is gone.
    main_rb +=
        "]\n"
        "def tick args\n"
        "  t = Kernel.tick_count\n"
        "  FILES.each { |f| args.audio[f] = { input: f, gain: 0.0 } } if t == 1\n"
        "  if t > 1 && !$told && FILES.all? { |f| !args.audio[f] || args.audio[f][:length].to_f > 0 }\n"
        "    $told = t\n"
        "    FILES.each { |f| puts \"#{f}: #{args.audio[f] ? args.audio[f][:length] : 'gone'}\" }\n"
        "    args.audio[:good] = { input: 'sounds/tone.wav' }\n"
        "  end\n"
        "  if $told && !$good && args.audio[:good] && args.audio[:good][:length].to_f > 0\n"
        "    $good = t\n"
        "    puts \"good: #{args.audio[:good][:length]}\"\n"
        "  end\n"
        "  if $good && t == $good + 20\n"
        "    puts 'still ticking'\n"
        "    $zub.request_quit\n"
        "  end\n"
        "end\n";
    harness_write_file(dir + "/mygame/app/main.rb", main_rb);
    harness_result r = harness_run(dir);
    EXPECT_TRUE(harness_exited_cleanly(r)) << r.out << r.err;
    for (const auto &f : files) {
        std::string warning = std::string("[Audio] Unsupported or corrupted audio file.\nsounds/") + f.name;
        EXPECT_EQ(harness_count_of(r.out, warning), f.length ? 0u : 1u) << f.name << "\n" << r.out;
        std::string told = std::string("sounds/") + f.name + ": " + (f.length ? f.length : "gone");
        EXPECT_TRUE(harness_contains(r.out, told)) << told << "\n" << r.out;
    }
    EXPECT_TRUE(harness_contains(r.out, "good: 0.5")) << r.out;
    EXPECT_TRUE(harness_contains(r.out, "still ticking")) << r.out;
    harness_remove_dir(dir);
}

// A float WAV of one value repeated, or of a square wave of +value and
// -value (mono, 48 kHz, one second).
std::string float_wav(uint32_t value_bits, bool square)
{
    const uint32_t frames = 48000;
    std::string s = "RIFF";
    put_le(s, 36 + frames * 4, 4);
    s += "WAVEfmt ";
    put_le(s, 16, 4);
    put_le(s, 3, 2);  // IEEE float
    put_le(s, 1, 2);
    put_le(s, 48000, 4);
    put_le(s, 48000 * 4, 4);
    put_le(s, 4, 2);
    put_le(s, 32, 2);
    s += "data";
    put_le(s, frames * 4, 4);
    for (uint32_t i = 0; i < frames; i++)
        put_le(s, square && (i / 240) % 2 ? value_bits | 0x80000000u : value_bits, 4);
    return s;
}

// A float WAV full of NaN, or of 10^6, cannot change what another sound
// sounds like: beside the NaN file (and a NaN sample block) the 440 Hz tone
// keeps its pitch and the mix stays finite; the 10^6 square wave is played
// clamped. Heard through SDL's disk driver.
TEST(AudioSync, BadFloatSamplesCannotSpoilTheMix)
{
    const struct {
        const char *name;
        const char *entries;
        bool tone;
    } cases[] = {
        {"nan",
         "  a[:tone] = { input: 'sounds/tone.wav', looping: true }\n"
         "  a[:nan] = { input: 'sounds/nan.wav', looping: true }\n"
         "  a[:block] = { input: [1, 48000, [0.0 / 0.0] * 4800], looping: true }\n",
         true},
        {"huge", "  a[:huge] = { input: 'sounds/huge.wav', looping: true }\n", false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        std::string dir = harness_make_dir("audio_stream");
        std::string sounds = dir + "/mygame/sounds/";
        harness_write_file(sounds + "tone.wav",
                           harness_read_file(std::string(QUOVANT_FIXTURES) + "/audio_play/sounds/tone.wav"));
        harness_write_file(sounds + "nan.wav", float_wav(0x7FC00000u, false));
        harness_write_file(sounds + "huge.wav", float_wav(0x49742400u, true));  // 1e6
        // Half a second of wall time once every sound plays.
        harness_write_file(dir + "/mygame/app/main.rb",
                           std::string("def tick args\n"
                                       "  a = args.audio\n"
                                       "  if Kernel.tick_count == 1\n") +
                               c.entries +
                               "  end\n"
                               "  $since ||= Time.now.to_f if Kernel.tick_count > 1 && "
                               "a.values.all? { |e| e[:cptr] && e[:length].to_f > 0 }\n"
                               "  $zub.request_quit if ($since && Time.now.to_f - $since > 0.5) || "
                               "Kernel.tick_count == 3600\n"
                               "end\n");
        std::string mixed;
        harness_result r = run_hearing(dir, &mixed);
        EXPECT_TRUE(harness_exited_cleanly(r)) << r.out << r.err;
        ASSERT_GT(mixed.size(), 48000u * 8 / 4) << "less than a quarter second of sound";
        std::vector<float> samples(mixed.size() / 4);
        memcpy(samples.data(), mixed.data(), samples.size() * 4);
        bool finite = std::all_of(samples.begin(), samples.end(), [](float f) { return std::isfinite(f); });
        EXPECT_TRUE(finite);
        float peak = peak_of(mixed.data(), mixed.size());
        EXPECT_GT(peak, 0.1f);
        EXPECT_LE(peak, 1.0f);
        if (c.tone) {
            EXPECT_NEAR(tone_frequency(samples, 2, 48000), 440.0, 440.0 * 0.02);
        }
        harness_remove_dir(dir);
    }
}

// The first frame of a channel of float stereo whose level passes 0.05;
// -1 when none does.
long onset_of(const std::string &mixed, int channel)
{
    for (size_t at = (size_t)channel * 4; at + 4 <= mixed.size(); at += 8) {
        float f;
        memcpy(&f, mixed.data() + at, 4);
        if (std::fabs(f) > 0.05f)
            return (long)(at / 8);
    }
    return -1;
}

// A walk line's "length=" value: the Float, or -1 for nil.
double walk_length(const std::string &text)
{
    return text == "nil" ? -1.0 : std::stod(text);
}

// Every sound file a game adds starts in the walk that adds it, whatever its
// length: :length is right in that walk, the sound plays from then on, a
// file no decoder takes is gone in that walk. An MP3 that states no length
// has its frames counted in that walk; one longer than a walk counts waits,
// with neither :length nor :cptr, until a worker has counted them; then it
// gets both together. :length is never 0.0. Each check
// goes by the sound's own clock: the game adds the file once the device is
// open (a silent block plays), and the position is asked of the first walk
// that comes a quarter second after the first one, by which time the sound
// has played that long (the walk that starts it runs before the first,
// however slow the machine made it); a sound gone by then must have had
// time to play out. What the mixer puts out (SDL's disk driver) shows the
// sound from the start: beside it in the same walk the game starts a click
// on the right channel, which plays at once; the file's own sound on the
// left channel begins with it, not ticks later.
TEST(AudioSync, EveryFileStartsInTheWalkThatAddsIt)
{
    const std::string sounds = std::string(QUOVANT_FIXTURES) + "/audio_play/sounds/";
    size_t mp3_frames = 0, long_frames = 0;
    const std::string stated = sound_tone_mp3(sounds + "tone.mp3", 60.0, true, &mp3_frames);
    const double mp3_seconds = sound_tone_mp3_seconds(mp3_frames, true);
    const double unstated_seconds = sound_tone_mp3_seconds(mp3_frames, false);
    // Ten minutes that state no length: more than a walk counts.
    const std::string long_unstated = sound_tone_mp3(sounds + "tone.mp3", 600.0, false, &long_frames);
    std::mt19937 random(3);
    std::string noise;
    for (int i = 0; i < 5000; i++)
        noise += (char)(random() & 0xFF);
    std::string high = harness_read_file(sounds + "tone.wav");
    for (int i = 0; i < 4; i++)
        high[24 + i] = (char)((768000u >> (8 * i)) & 0xFF);  // the rate, 768 kHz
    const struct {
        const char *name;
        std::string bytes;
        double length;  // -1: refused; 0: not known in the first walk
        double known;   // the length it learns
    } files[] = {
        {"half.wav", harness_read_file(sounds + "tone.wav"), 0.5, 0.5},
        {"three.ogg", sound_tone_ogg(3.0, 44100, 2, 440.0), 3.0, 3.0},
        {"sixty.ogg", sound_tone_ogg(60.0, 44100, 2, 440.0), 60.0, 60.0},
        {"five_minutes.ogg", sound_tone_ogg(300.0, 44100, 2, 440.0), 300.0, 300.0},
        {"stated.mp3", stated, mp3_seconds, mp3_seconds},
        {"unstated.mp3", sound_tone_mp3(sounds + "tone.mp3", 60.0, false), unstated_seconds, unstated_seconds},
        {"long_unstated.mp3", long_unstated, 0.0, sound_tone_mp3_seconds(long_frames, false)},
        {"noise.ogg", noise, -1, -1},
        {"high.wav", high, -1, -1},
    };
    for (const auto &f : files) {
        SCOPED_TRACE(f.name);
        std::string dir = harness_make_dir("audio_stream");
        harness_write_file(dir + "/mygame/sounds/" + f.name, f.bytes);
        harness_write_file(dir + "/mygame/app/main.rb",
                           std::string("PATH = 'sounds/") + f.name + "'\n" +
                               "def tick args\n"
                               "  t = Kernel.tick_count\n"
                               "  unless $start\n"
                               "    args.audio[:open] ||= { input: [1, 48000, [0.0] * 480], looping: true, gain: 0.0 }\n"
                               "    return unless args.audio[:open][:cptr]\n"
                               "    args.audio.delete(:open)\n"
                               "    args.audio[:file] = { input: PATH }\n"
                               "    args.audio[:click] = { input: [2, 48000, [0.0, 0.5] * 480] }\n"
                               "    $start = t\n"
                               "    $at = Time.now.to_f\n"
                               "    return\n"
                               "  end\n"
                               "  e = args.audio[:file]\n"
                               "  walk = t - $start\n"
                               "  ms = ((Time.now.to_f - $at) * 1000).to_i\n"
                               "  $first_ms ||= ms\n"
                               "  # Walks go on for 300 ms of wall time after the first one too, since\n"
                               "  # late steps run back to back.\n"
                               "  $walking = walk <= 30 || ms - $first_ms < 300\n"
                               "  if $walking\n"
                               "    puts \"walk #{walk}: #{e ? \"length=#{e[:length].inspect} cptr=#{e[:cptr] ? 1 : 0} "
                               "playtime=#{e[:playtime]}\" : 'gone'} ms=#{ms}\"\n"
                               "  end\n"
                               "  if e && e[:length] && !$known\n"
                               "    $known = e[:length]\n"
                               "    puts \"known: #{$known} cptr=#{e[:cptr] ? 1 : 0}\"\n"
                               "  end\n"
                               "  $zub.request_quit if (!$walking && ($known || !e)) || t == 3600\n"
                               "end\n");
        std::string mixed;
        harness_result r = run_hearing(dir, &mixed);
        EXPECT_TRUE(harness_exited_cleanly(r)) << r.out << r.err;
        EXPECT_EQ(harness_count_of(r.out, "length=0.0 "), 0u) << r.out;
        std::string first = harness_line_after(r.out, "walk 1: ");
        if (f.length < 0) {
            EXPECT_EQ(first.substr(0, 5), "gone ") << r.out;
            EXPECT_EQ(harness_count_of(r.out, std::string("[Audio] Unsupported or corrupted audio file.\nsounds/") +
                                                  f.name),
                      1u)
                << r.out;
            EXPECT_EQ(onset_of(mixed, 0), -1);
            harness_remove_dir(dir);
            continue;
        }
        char length[32];
        int cptr = -1, first_ms = 0, ms = 0;
        double playtime = -1;
        ASSERT_EQ(sscanf(first.c_str(), "length=%31s cptr=%d playtime=%lf ms=%d", length, &cptr, &playtime, &first_ms),
                  4)
            << r.out;
        if (f.length > 0) {
            EXPECT_NEAR(walk_length(length), f.length, 0.001) << r.out;
            EXPECT_EQ(cptr, 1) << r.out;
        } else {
            // Not started yet, its length not known: neither key.
            EXPECT_STREQ(length, "nil") << r.out;
            EXPECT_EQ(cptr, 0) << r.out;
        }
        // A quarter of a second after the first walk the sound has played
        // that long: its position has moved, or (a short sound, after a
        // stall) it has played out, which it cannot have done before its
        // length had passed since the tick that added it.
        for (int walk = 2;; walk++) {
            std::string line = harness_line_after(r.out, "walk " + std::to_string(walk) + ": ");
            if (sscanf(line.c_str(), "gone ms=%d", &ms) == 1) {
                EXPECT_GE(ms, (int)(f.known * 1000)) << "gone before it could have played out\n" << r.out;
                break;
            }
            ASSERT_EQ(sscanf(line.c_str(), "length=%31s cptr=%d playtime=%lf ms=%d", length, &cptr, &playtime, &ms), 4)
                << r.out;
            if (ms - first_ms >= 250) {
                EXPECT_GT(playtime, 0.0) << r.out;
                break;
            }
        }
        // Its length and its :cptr come in one walk.
        double known = -1;
        ASSERT_EQ(sscanf(harness_line_after(r.out, "known: ").c_str(), "%lf cptr=%d", &known, &cptr), 2) << r.out;
        EXPECT_NEAR(known, f.known, 0.001) << r.out;
        EXPECT_EQ(cptr, 1) << r.out;
        // The click (right) starts in the walk, so does the file (left):
        // a quarter of a second is many ticks, even four times slower.
        long click = onset_of(mixed, 1), file = onset_of(mixed, 0);
        ASSERT_GE(click, 0);
        ASSERT_GE(file, 0);
        EXPECT_LT(file - click, 48000 / 4) << "the sound came " << (file - click) / 48.0 << " ms after the click";
        harness_remove_dir(dir);
    }
}

std::vector<std::string> words_of(const std::string &text)
{
    std::vector<std::string> words;
    std::istringstream in(text);
    for (std::string w; in >> w;)
        words.push_back(w);
    return words;
}

// Every entry a walk adds knows its true :length in that walk, however many
// start together (64 WAVs, 10 long Oggs, a mix of WAV, Ogg, MP3 and an
// unreadable file), added at the first tick or mid-game, while the device's
// open is held back (the entries wait for it with their :length, then
// start) and beside one busy process per core; an unreadable file leaves in
// that walk. An MP3 that states no length has its frames counted in that
// walk; one longer than a walk counts waits for a worker, with neither
// :length nor :cptr, and never shows a false one. :length is never 0.0 and
// never changes. Only what each walk wrote is checked, never a time.
TEST(AudioSync, EveryEntryKnowsItsLengthInTheWalkThatAddsIt)
{
    const std::string sounds = std::string(QUOVANT_FIXTURES) + "/audio_play/sounds/";
    size_t mp3_frames = 0, long_frames = 0;
    const std::string stated = sound_tone_mp3(sounds + "tone.mp3", 60.0, true, &mp3_frames);
    const double mp3_seconds = sound_tone_mp3_seconds(mp3_frames, true);
    const double unstated_seconds = sound_tone_mp3_seconds(mp3_frames, false);
    // Ten minutes that state no length: more than a walk counts.
    const std::string long_unstated = sound_tone_mp3(sounds + "tone.mp3", 600.0, false, &long_frames);
    const double long_seconds = sound_tone_mp3_seconds(long_frames, false);
    const std::string wav = harness_read_file(sounds + "tone.wav");
    const std::string sixty = sound_tone_ogg(60.0, 44100, 2, 440.0);
    std::mt19937 random(4);
    std::string noise;
    for (int i = 0; i < 5000; i++)
        noise += (char)(random() & 0xFF);
    struct file {
        std::string name;
        const std::string *bytes;
        double length;       // -1: refused
        bool waits = false;  // its length waits for a worker
    };
    std::vector<file> wavs, oggs;
    for (int i = 0; i < 64; i++)
        wavs.push_back({"w" + std::to_string(i) + ".wav", &wav, 0.5});
    for (int i = 0; i < 10; i++)
        oggs.push_back({"o" + std::to_string(i) + ".ogg", &sixty, 60.0});
    const std::string three = sound_tone_ogg(3.0, 44100, 2, 440.0);
    const std::string unstated = sound_tone_mp3(sounds + "tone.mp3", 60.0, false);
    const std::vector<file> mix = {{"mix.wav", &wav, 0.5},
                                   {"mix.ogg", &three, 3.0},
                                   {"mix.mp3", &stated, mp3_seconds},
                                   {"noise.ogg", &noise, -1},
                                   {"unstated.mp3", &unstated, unstated_seconds}};
    std::vector<file> all = wavs;
    all.insert(all.end(), oggs.begin(), oggs.end());
    all.push_back({"noise.ogg", &noise, -1});
    std::vector<file> mix_waiting = mix;
    mix_waiting.push_back({"long.mp3", &long_unstated, long_seconds, true});
    enum when { FIRST_TICK, MID_GAME, HELD_OPEN };
    const struct {
        const char *name;
        const std::vector<file> &files;
        when added;
        bool busy;
    } rows[] = {
        {"64 WAVs at the first tick", wavs, FIRST_TICK, false},
        {"10 Oggs mid-game", oggs, MID_GAME, false},
        {"a mix at the first tick", mix_waiting, FIRST_TICK, false},
        {"a mix mid-game, busy", mix, MID_GAME, true},
        {"74 files mid-game, busy", all, MID_GAME, true},
        {"a mix, the open held back", mix_waiting, HELD_OPEN, false},
        {"74 files, the open held back, busy", all, HELD_OPEN, true},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        std::string dir = harness_make_dir("audio_stream");
        std::string names;
        for (const file &f : row.files) {
            harness_write_file(dir + "/mygame/sounds/" + f.name, *f.bytes);
            names += "'" + f.name + "', ";
        }
        harness_write_file(
            dir + "/mygame/app/main.rb",
            "FILES = [" + names + "]\n" + "MID = " + (row.added == MID_GAME ? "true" : "false") + "\n" +
                "HELD = " + (row.added == HELD_OPEN ? "true" : "false") + "\n" +
                "def entry_text(e)\n"
                "  return 'gone' unless e\n"
                "  \"#{e[:length].inspect}#{e[:cptr] ? '+' : '-'}#{e[:playtime].is_a?(Float) ? '' : '?'}\"\n"
                "end\n"
                "def tick args\n"
                "  a = args.audio\n"
                "  unless $added\n"
                "    if MID\n"
                "      a[:open] ||= { input: [1, 48000, [0.0] * 480], looping: true, gain: 0.0 }\n"
                "      return unless a[:open][:cptr]\n"
                "      $open_walks = ($open_walks || 0) + 1\n"
                "      return if $open_walks < 30\n"
                "      a.delete(:open)\n"
                "    end\n"
                "    FILES.each_with_index { |name, i| a[i] = { input: \"sounds/#{name}\", gain: 0.01 } }\n"
                "    $added = Kernel.tick_count\n"
                "    $t0 = Time.now.to_f\n"
                "    $known = {}\n"
                "    $started = {}\n"
                "    $zeros = 0\n"
                "    $changed = 0\n"
                "    return\n"
                "  end\n"
                "  walk = Kernel.tick_count - $added\n"
                "  FILES.each_index do |i|\n"
                "    e = a[i]\n"
                "    next unless e\n"
                "    $zeros += 1 if e[:length] == 0.0\n"
                "    $changed += 1 if $known[i] && e[:length] != $known[i][1]\n"
                "    $known[i] ||= [walk, e[:length]] if e[:length]\n"
                "    $started[i] ||= walk if e[:cptr]\n"
                "  end\n"
                "  puts \"walk 1: #{FILES.each_index.map { |i| entry_text(a[i]) }.join(' ')}\" if walk == 1\n"
                "  $zub.ffi_file.write_root('open.go', 'go') if HELD && walk == 10\n"
                "  done = walk >= 12 && FILES.each_index.all? { |i| !a[i] || a[i][:cptr] }\n"
                "  if done || Time.now.to_f - $t0 > 60\n"
                "    puts \"known at: #{FILES.each_index.map { |i| $known[i] ? \"#{$known[i][0]}:#{$known[i][1]}\" : "
                "'never' }.join(' ')}\"\n"
                "    puts \"started at: #{FILES.each_index.map { |i| $started[i] || 'never' }.join(' ')}\"\n"
                "    puts \"zeros: #{$zeros} changed: #{$changed}\"\n"
                "    $zub.request_quit\n"
                "  end\n"
                "end\n");
        harness_options o = harness_held_audio_open_options(row.added == HELD_OPEN ? "open.go" : "", 0);
        std::unique_ptr<harness_busy_cores> busy(row.busy ? new harness_busy_cores : nullptr);
        harness_result r = harness_run(dir, o);
        busy.reset();
        EXPECT_TRUE(harness_exited_cleanly(r)) << r.out << r.err;
        std::vector<std::string> first = words_of(harness_line_after(r.out, "walk 1: "));
        std::vector<std::string> known = words_of(harness_line_after(r.out, "known at: "));
        std::vector<std::string> started = words_of(harness_line_after(r.out, "started at: "));
        ASSERT_EQ(first.size(), row.files.size()) << r.out;
        ASSERT_EQ(known.size(), row.files.size()) << r.out;
        ASSERT_EQ(started.size(), row.files.size()) << r.out;
        for (size_t i = 0; i < row.files.size(); i++) {
            const file &f = row.files[i];
            SCOPED_TRACE(f.name);
            if (f.length < 0) {
                EXPECT_EQ(first[i], "gone");
                EXPECT_EQ(known[i], "never");
                continue;
            }
            // The device plays from start-up on: mid-game every entry has
            // its source in the walk that adds it; while the open is held
            // back none has.
            char cptr = first[i].back();
            if (row.added == MID_GAME) {
                EXPECT_EQ(cptr, '+');
            } else if (row.added == HELD_OPEN) {
                EXPECT_EQ(cptr, '-');
            }
            double at_known = -1;
            int walk = 0;
            ASSERT_EQ(sscanf(known[i].c_str(), "%d:%lf", &walk, &at_known), 2) << known[i];
            EXPECT_NEAR(at_known, f.length, 0.001);
            if (!f.waits) {
                EXPECT_NEAR(std::stod(first[i]), f.length, 0.001) << first[i];
                EXPECT_EQ(walk, 1);
            } else {
                EXPECT_EQ(first[i], "nil-");
                EXPECT_GT(walk, 1);
            }
            // Every entry starts: while the open is held back, only after
            // it is let go (walk 10).
            int at_start = std::stoi("0" + started[i]);
            if (row.added == HELD_OPEN) {
                EXPECT_GT(at_start, 10) << started[i];
            } else if (row.added == MID_GAME && !f.waits) {
                EXPECT_EQ(at_start, 1) << started[i];
            } else {
                EXPECT_GE(at_start, 1) << started[i];
            }
        }
        EXPECT_EQ(harness_line_after(r.out, "zeros: "), "0 changed: 0") << r.out;
        harness_remove_dir(dir);
    }
}

// A game's tick text (a is args.audio) that waits, tick by tick, until the
// device plays (a silent looping block has its :cptr), then, in that tick,
// sets $at to the time and runs then.
std::string once_the_device_plays(const std::string &then)
{
    return "  unless $at\n"
           "    a[:open] ||= { input: [1, 48000, [0.0] * 480], looping: true, gain: 0.0 }\n"
           "    return unless a[:open][:cptr]\n"
           "    a.delete(:open)\n"
           "    $at = Time.now.to_f\n" +
           then + "  end\n";
}

// Files whose headers lie (an MP3 whose Info/Xing or VBRI frame states 1 or
// 0xFFFFFFFF frames, an Ogg file whose last granule position is short of
// its audio or beyond it, a WAV whose data chunk claims more than it holds)
// play exactly as long as their :length says, and their entries leave when
// it has played: short ones decoded whole in the walk that starts them,
// long ones streamed from the file on their first play and, on their
// second, from the whole decode made for later plays. Each life is taken by
// the mixer's clock (the :playtime of a long silent block that plays from
// the start, at 375 Hz, which the mixer steps through exactly at 48 kHz),
// from the start of its sound (the clock less the sound's own
// :playtime, in the tick that first sees it move) to the tick that finds
// the entry gone: the game's wall clock would add the drift of SDL's dummy
// driver, whose blocks of 21.3 ms come every 21 ms and then some.
TEST(AudioSync, EverySoundLivesAsLongAsItsLengthSays)
{
    const std::string fixture = std::string(QUOVANT_FIXTURES) + "/audio_play/sounds/tone.mp3";
    const struct {
        const char *name;
        std::string bytes;
        double length;  // the true length, or what the file's end says
    } files[] = {
        // Made below: their lengths are their frames'.
        {"xing_one.mp3", "", 0},
        {"xing_most.mp3", "", 0},
        {"vbri_one.mp3", "", 0},
        {"vbri_most.mp3", "", 0},
        {"xing_one_long.mp3", "", 0},
        {"vbri_most_long.mp3", "", 0},
        {"granule_short.ogg", sound_ogg_last_granule(sound_tone_ogg(2.0, 44100, 2, 440.0), 44100), 1.0},
        {"granule_long.ogg", sound_ogg_last_granule(sound_tone_ogg(2.0, 44100, 2, 440.0), 3 * 44100), 3.0},
        {"granule_short_long.ogg", sound_ogg_last_granule(sound_tone_ogg(8.0, 44100, 2, 440.0), 6 * 44100), 6.0},
        {"granule_long_long.ogg", sound_ogg_last_granule(sound_tone_ogg(8.0, 44100, 2, 440.0), 10 * 44100), 10.0},
        {"claims_more.wav", wav_claiming(1, 48000, 2, 1000000, 48000), 0.5},
    };
    std::string dir = harness_make_dir("audio_stream");
    std::string names;
    std::vector<double> lengths;
    for (const auto &f : files) {
        std::string bytes = f.bytes;
        double length = f.length;
        std::string name = f.name;
        if (name.find(".mp3") != std::string::npos) {
            // 100 frames (2.6 s), or 8 s: more than a first play decodes whole.
            size_t frames = 0;
            double seconds = name.find("long") != std::string::npos ? 8.0 : 2.6;
            uint32_t count = name.find("one") != std::string::npos ? 1 : 0xFFFFFFFFu;
            bool vbri = name.find("vbri") != std::string::npos;
            bytes = sound_mp3_stating(fixture, seconds, count, vbri, &frames);
            // A VBRI frame holds no LAME tag; an Info frame whose count is
            // not believed still has its encoder's delay left out.
            length = sound_tone_mp3_seconds(frames, !vbri, false);
        }
        harness_write_file(dir + "/mygame/sounds/" + name, bytes);
        lengths.push_back(length);
        char line[128];
        snprintf(line, sizeof line, "'%s' => %.4f, ", f.name, length);
        names += line;
    }
    harness_write_file(dir + "/mygame/app/main.rb",
                       "FILES = {" + names + "}\n" +
                           "def tick args\n"
                           "  a = args.audio\n" +
                           once_the_device_plays("    $plays = Hash.new(0)\n"
                                                 "    $since = {}\n"
                                                 "    a[:clock] = { input: [1, 375, [0.0] * 75_000], gain: 0.0 }\n") +
                           "  now = Time.now.to_f\n"
                           "  clock = a[:clock][:playtime]\n"
                           "  FILES.each_key do |f|\n"
                           "    e = a[f]\n"
                           "    if !e && $since[f]\n"
                           "      puts \"#{f} #{$plays[f]}: #{format('%.3f %.3f', $since[f][1], clock - $since[f][0])}\"\n"
                           "      $since.delete(f)\n"
                           "    elsif !e && $plays[f] < 2\n"
                           "      a[f] = { input: \"sounds/#{f}\", gain: 0.0 }\n"
                           "      $plays[f] += 1\n"
                           "    elsif e && e[:cptr] && e[:playtime] > 0 && !$since[f]\n"
                           "      $since[f] = [clock - e[:playtime], e[:length]]\n"
                           "    end\n"
                           "  end\n"
                           "  done = FILES.each_key.all? { |f| $plays[f] == 2 && !a[f] && !$since[f] }\n"
                           "  $zub.request_quit if done || now - $at > 90\n"
                           "end\n");
    harness_result r = harness_run(dir);
    EXPECT_TRUE(harness_exited_cleanly(r)) << r.out << r.err;
    // In ticks of the game (1/60 s) and blocks of the mixer (1,024 frames
    // at 48 kHz, 1.3 ticks): the sound ends inside the block after which
    // OpenAL finds it stopped (a block); the walk that finds it so comes a
    // tick later, within the next block (a block); the clock and the sound,
    // read one after the other in the walk that first sees it move, may have
    // a block between them (a block); and a loaded machine, whose steps may
    // come four ticks apart, holds that walk back three ticks more. The
    // sound itself never plays less than its length.
    const double tick = 1.0 / 60, block = 1024.0 / 48000;
    const double margin = 3 * block + 3 * tick;
    for (size_t i = 0; i < lengths.size(); i++) {
        SCOPED_TRACE(files[i].name);
        std::string name = files[i].name;
        for (int play = 1; play <= 2; play++) {
            std::vector<std::string> seen = words_of(harness_line_after(r.out, name + " " + std::to_string(play) + ": "));
            ASSERT_EQ(seen.size(), 2u) << r.out;
            double length = std::stod(seen[0]), life = std::stod(seen[1]);
            EXPECT_NEAR(length, lengths[i], 0.001) << "play " << play;
            EXPECT_GE(life, length - 0.002) << "play " << play;
            EXPECT_LE(life, length + margin) << "play " << play;
        }
    }
    harness_remove_dir(dir);
}

// The frames of sound an MP3 (MPEG-1 layer III at 44.1 kHz, its first
// frame an Info frame) holds whole.
size_t mp3_frames_held(const std::string &mp3)
{
    size_t frames = 0, at = 0;
    while (at + 4 <= mp3.size()) {
        size_t size = sound_mp3_frame_bytes((const unsigned char *)mp3.data() + at);
        if (at + size > mp3.size())
            break;
        frames++;
        at += size;
    }
    return frames - 1;
}

// LAME's MP3s loop without a gap in what the mixer puts out (SDL's disk
// driver): a 2 s file of a 441 Hz tone, whose :length is the 2 s the
// encoder was given, and the same file cut to half, whose Info frame
// states the frames of the whole: its :length is what it holds (less the
// encoder's delay). Each plays on past its seam (the game sees its
// :playtime go back) for 0.3 s; from its first loud frame to its last
// nothing is quiet for a millisecond.
TEST(AudioSync, LoopingMp3sHaveNoGapAtTheirSeam)
{
    const std::string cbr = sound_fixture("gapless_cbr.mp3");
    const std::string cut = cbr.substr(0, cbr.size() / 2);
    const struct {
        const char *name;
        std::string bytes;
        double length;
    } files[] = {
        {"whole", cbr, 2.0},
        {"cut to half", cut, (double)(mp3_frames_held(cut) * 1152 - 576 - 529) / 44100},
    };
    for (const auto &f : files) {
        SCOPED_TRACE(f.name);
        std::string dir = harness_make_dir("audio_stream");
        harness_write_file(dir + "/mygame/sounds/loop.mp3", f.bytes);
        harness_write_file(dir + "/mygame/app/main.rb",
                           std::string("def tick args\n"
                                       "  a = args.audio\n") +
                               once_the_device_plays("    a[:loop] = { input: 'sounds/loop.mp3', looping: true }\n"
                                                     "    $last = 0.0\n"
                                                     "    return\n") +
                               "  e = a[:loop]\n"
                               "  if e && e[:cptr]\n"
                               "    puts \"length: #{e[:length]}\" unless $told\n"
                               "    $told = true\n"
                               "    $wrapped ||= Time.now.to_f if e[:playtime] < $last - 0.5\n"
                               "    $last = e[:playtime]\n"
                               "  end\n"
                               "  if ($wrapped && Time.now.to_f - $wrapped > 0.3) || Time.now.to_f - $at > 30\n"
                               "    puts \"wrapped: #{!!$wrapped}\"\n"
                               "    $zub.request_quit\n"
                               "  end\n"
                               "end\n");
        std::string mixed;
        harness_result r = run_hearing(dir, &mixed);
        EXPECT_TRUE(harness_exited_cleanly(r)) << r.out << r.err;
        EXPECT_NEAR(std::stod("0" + harness_line_after(r.out, "length: ")), f.length, 1e-5) << r.out;
        EXPECT_EQ(harness_line_after(r.out, "wrapped: "), "true") << r.out;
        // Stereo floats: the longest run of quiet frames between the loud ones.
        std::vector<float> v(mixed.size() / 4);
        memcpy(v.data(), mixed.data(), v.size() * 4);
        auto loud = [&v](size_t frame) { return std::max(std::fabs(v[2 * frame]), std::fabs(v[2 * frame + 1])) >= 0.02f; };
        size_t first = 0, last = v.size() / 2;
        while (first < last && !loud(first))
            first++;
        while (last > first && !loud(last - 1))
            last--;
        ASSERT_GT(last - first, 48000u) << "less than a second of sound";
        size_t longest = 0, run = 0, longest_at = 0;
        for (size_t i = first; i < last; i++) {
            run = loud(i) ? 0 : run + 1;
            if (run > longest) {
                longest = run;
                longest_at = i + 1 - run;
            }
        }
        EXPECT_LT(longest, 48u)  // 1 ms at 48 kHz
            << "quiet from " << (longest_at - first) / 48.0 << " ms after the first loud frame, of "
            << (last - first) / 48.0 << " ms of sound";
        harness_remove_dir(dir);
    }
}

// A 24-bit WAV file (no decoder plays it) of seconds of silence.
std::string wav_24_bit(double seconds)
{
    uint32_t bytes = (uint32_t)(seconds * 44100) * 3;
    std::string s = "RIFF";
    put_le(s, 36 + bytes, 4);
    s += "WAVEfmt ";
    put_le(s, 16, 4);
    put_le(s, 1, 2);
    put_le(s, 1, 2);
    put_le(s, 44100, 4);
    put_le(s, 44100 * 3, 4);
    put_le(s, 3, 2);
    put_le(s, 24, 2);
    s += "data";
    put_le(s, bytes, 4);
    return s + std::string(bytes, '\0');
}

// Twenty files no decoder plays (24-bit WAVs) and two good ones started in
// one tick, quiet and beside a busy process per core: the header read
// refuses each of the twenty in the walk that adds it (the next tick lacks
// them), each with its warning once; the good ones play.
TEST(AudioSync, UnplayableFilesLeaveInTheWalkThatAddsThem)
{
    for (bool busy_machine : {false, true}) {
        SCOPED_TRACE(busy_machine ? "busy" : "quiet");
        std::string dir = harness_make_dir("audio_stream");
        const std::string deep = wav_24_bit(1.0);
        for (int i = 0; i < 20; i++)
            harness_write_file(dir + "/mygame/sounds/deep" + std::to_string(i) + ".wav", deep);
        harness_write_file(dir + "/mygame/sounds/good.wav", wav_claiming(1, 48000, 2, 48000, 48000));
        harness_write_file(dir + "/mygame/app/main.rb",
                           std::string("def tick args\n"
                                       "  a = args.audio\n") +
                               once_the_device_plays(
                                   "    20.times { |i| a[i] = { input: \"sounds/deep#{i}.wav\" } }\n"
                                   "    a[:good] = { input: 'sounds/good.wav', gain: 0.0 }\n"
                                   "    a[:good_again] = { input: 'sounds/stereo.wav', gain: 0.0 }\n"
                                   "    $walk = 0\n"
                                   "    return\n") +
                               "  $walk += 1\n"
                           "  if $walk == 1\n"
                           "    puts \"walk 1: #{20.times.count { |i| a.key?(i) }} left, \" \\\n"
                           "         \"#{[:good, :good_again].count { |k| a[k] && a[k][:cptr] }} playing\"\n"
                           "  end\n"
                           "  $played ||= [:good, :good_again].all? { |k| a[k] && a[k][:playtime] > 0 }\n"
                           "  if $played || Time.now.to_f - $at > 30\n"
                           "    puts \"played: #{$played.inspect}\"\n"
                           "    $zub.request_quit\n"
                           "  end\n"
                           "end\n");
        std::unique_ptr<harness_busy_cores> busy(busy_machine ? new harness_busy_cores : nullptr);
        harness_result r = harness_run(dir);
        busy.reset();
        EXPECT_TRUE(harness_exited_cleanly(r)) << r.out << r.err;
        EXPECT_EQ(harness_line_after(r.out, "walk 1: "), "0 left, 2 playing") << r.out;
        EXPECT_EQ(harness_line_after(r.out, "played: "), "true") << r.out;
        for (int i = 0; i < 20; i++) {
            std::string warning = "[Audio] Unsupported or corrupted audio file.\nsounds/deep" + std::to_string(i) + ".wav";
            EXPECT_EQ(harness_count_of(r.out, warning), 1u) << i << "\n" << r.out;
        }
        harness_remove_dir(dir);
    }
}

// A sound file saved over (with a one-second WAV's bytes, cut short,
// emptied) after the walk has read its headers and before its sound
// starts (the device's open is held back until then): the reader that
// opens it finds it changed and the entry leaves args.audio with one
// warning naming the file; the game goes on and quits as usual; the next
// start of the path reads the new file, which plays (or, emptied, is
// refused).
TEST(AudioSync, AFileSavedOverAfterItsHeadersWereReadIsReadAgain)
{
    const std::string song = sound_tone_ogg(10.0, 44100, 2, 440.0);
    const struct {
        const char *name;
        std::string bytes;
        const char *again;  // what its next start shows
    } cases[] = {
        {"a WAV file's bytes", wav_claiming(1, 48000, 2, 96000, 96000), "length=1.0"},
        {"cut short", song.substr(0, song.size() / 2), "plays"},
        {"emptied", "", "gone"},
    };
    const std::string changed = "[Audio] The audio file changed while it was read.\nsounds/song.ogg";
    const std::string refused = "[Audio] Unsupported or corrupted audio file.\nsounds/song.ogg";
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        std::string dir = harness_make_dir("audio_stream");
        harness_write_file(dir + "/mygame/sounds/song.ogg", song);
        harness_write_file(dir + "/mygame/sounds/new.bin", c.bytes);
        harness_write_file(dir + "/mygame/app/main.rb",
                           "def tick args\n"
                           "  a = args.audio\n"
                           "  a[:song] = { input: 'sounds/song.ogg', gain: 0.0 } if Kernel.tick_count == 1\n"
                           "  if !$saved && a[:song] && a[:song][:length]\n"
                           "    puts \"waiting: length=#{a[:song][:length]} cptr=#{a[:song][:cptr].inspect}\"\n"
                           "    $zub.ffi_file.write('sounds/song.ogg', $zub.ffi_file.read('sounds/new.bin') || '')\n"
                           "    $zub.ffi_file.write_root('open.go', 'go')\n"
                           "    $saved = Time.now.to_f\n"
                           "  elsif $saved && !$left && !a[:song]\n"
                           "    $left = true\n"
                           "    puts 'song left'\n"
                           "    a[:again] = { input: 'sounds/song.ogg', gain: 0.0 }\n"
                           "  elsif $left && !$told\n"
                           "    e = a[:again]\n"
                           "    if !e\n"
                           "      $told = 'gone'\n"
                           "    elsif e[:playtime] > 0\n"
                           "      $told = e[:length] < 9.0 ? (e[:length] == 1.0 ? 'length=1.0' : 'plays') : 'old'\n"
                           "    end\n"
                           "    puts \"again: #{$told}\" if $told\n"
                           "  end\n"
                           "  $zub.request_quit if $told || ($saved && Time.now.to_f - $saved > 30)\n"
                           "end\n");
        harness_result r = harness_run(dir, harness_held_audio_open_options("open.go", 0));
        EXPECT_TRUE(harness_exited_cleanly(r)) << r.out << r.err;
        EXPECT_TRUE(harness_contains(r.out, "waiting: length=10.0 cptr=nil")) << r.out;
        EXPECT_TRUE(harness_contains(r.out, "song left")) << r.out;
        EXPECT_EQ(harness_count_of(r.out, changed), 1u) << r.out;
        EXPECT_EQ(harness_line_after(r.out, "again: "), c.again) << r.out;
        EXPECT_EQ(harness_count_of(r.out, refused), std::string(c.again) == "gone" ? 1u : 0u) << r.out;
        harness_remove_dir(dir);
    }
}

// Sounds that stream from their file (Ogg, MP3, WAV; looping or not; a
// 610 s Ogg that is never held whole) whose file is touched (the same
// bytes, a new time), saved over by an editor's atomic save (a new file of
// the same bytes and time renamed over it: only which file the path names
// tells) or deleted while they play, some then sought with a new
// :playtime: each entry leaves args.audio within a block of its stream
// (0.2 s, after which its reader looks at the file again) and a walk or
// two, rather than playing silence up to its :length, with one warning
// naming its file; the next start of the path reads the file as it is then.
TEST(AudioSync, AStreamWhoseFileChangesEndsWithOneWarning)
{
    enum change { TOUCHED, RENAMED, DELETED };
    const std::string fixture = std::string(QUOVANT_FIXTURES) + "/audio_play/sounds/tone.mp3";
    const std::string ogg = sound_tone_ogg(60.0, 44100, 2, 440.0);
    size_t mp3_frames = 0;
    const std::string mp3 = sound_tone_mp3(fixture, 60.0, true, &mp3_frames);
    const std::string wav = wav_claiming(1, 22050, 2, 30 * 44100, 30 * 44100);  // 1.3 MB: streams
    const std::string long_ogg = sound_tone_ogg(610.0, 8000, 1, 440.0);
    char mp3_length[16];
    snprintf(mp3_length, sizeof mp3_length, "%.1f", sound_tone_mp3_seconds(mp3_frames, true));
    const struct {
        const char *name;
        const std::string &bytes;
        const char *length;  // as the next start of the path shows it
        change how;
        bool looping, seek;
    } rows[] = {
        {"ogg_touched_looping.ogg", ogg, "60.0", TOUCHED, true, false},
        {"ogg_renamed.ogg", ogg, "60.0", RENAMED, false, false},
        {"ogg_deleted_looping_sought.ogg", ogg, "gone", DELETED, true, true},
        {"mp3_touched_sought.mp3", mp3, mp3_length, TOUCHED, false, true},
        {"mp3_renamed_looping.mp3", mp3, mp3_length, RENAMED, true, false},
        {"mp3_deleted.mp3", mp3, "gone", DELETED, false, false},
        {"wav_touched.wav", wav, "30.0", TOUCHED, false, false},
        {"wav_renamed_looping_sought.wav", wav, "30.0", RENAMED, true, true},
        {"wav_deleted_looping.wav", wav, "gone", DELETED, true, false},
        {"long_touched_looping_sought.ogg", long_ogg, "610.0", TOUCHED, true, true},
    };
    std::string dir = harness_make_dir("audio_stream");
    const std::string sounds = dir + "/mygame/sounds/";
    std::string table;
    for (const auto &row : rows) {
        harness_write_file(sounds + row.name, row.bytes);
        table += std::string("  ['") + row.name + "', " + (row.looping ? "true" : "false") + ", " +
                 (row.seek ? "true" : "false") + "],\n";
    }
    harness_write_file(dir + "/mygame/app/main.rb",
                       "ROWS = [\n" + table + "]\n" +
                           "def tick args\n"
                           "  a = args.audio\n" +
                           once_the_device_plays(
                               "    ROWS.each { |f, l, _| a[f] = { input: \"sounds/#{f}\", looping: l, gain: 0.0 } }\n"
                               "    $gone = {}\n"
                               "    $again = {}\n"
                               "    return\n") +
                           "  now = Time.now.to_f\n"
                           "  $zub.request_quit if now - $at > 60\n"
                           "  unless $changed\n"
                           "    if !$playing && ROWS.all? { |f, *| a[f] && a[f][:playtime] > 1.0 }\n"
                           "      $playing = true\n"
                           "      puts 'all playing'\n"
                           "    end\n"
                           "    return unless $playing && $zub.ffi_file.read('changed.txt')\n"
                           "    $changed = [Kernel.tick_count, now]\n"
                           "    ROWS.each { |f, _, s| a[f][:playtime] = 20.0 if s && a[f] }\n"
                           "  end\n"
                           "  ROWS.each do |f, *|\n"
                           "    next if a[f] || $gone[f]\n"
                           "    $gone[f] = true\n"
                           "    puts \"gone #{f}: #{Kernel.tick_count - $changed[0]} #{format('%.3f', now - $changed[1])}\"\n"
                           "    a[\"again #{f}\"] = { input: \"sounds/#{f}\", gain: 0.0 }\n"
                           "  end\n"
                           "  ROWS.each do |f, *|\n"
                           "    e = a[\"again #{f}\"]\n"
                           "    next if !$gone[f] || $again[f] || (e && !e[:cptr])\n"
                           "    $again[f] = e ? format('%.1f', e[:length]) : 'gone'\n"
                           "    puts \"again #{f}: #{$again[f]}\"\n"
                           "  end\n"
                           "  $zub.request_quit if $again.size == ROWS.size\n"
                           "end\n");
    harness_result r;
    std::thread game([&] { r = harness_run(dir); });
    bool playing = harness_wait_for_text(dir + "/.stdout", "all playing");
    for (const auto &row : rows) {
        const std::string path = sounds + row.name;
        if (row.how == TOUCHED) {
            EXPECT_EQ(utimensat(AT_FDCWD, path.c_str(), nullptr, 0), 0) << row.name;
        } else if (row.how == RENAMED) {
            // The same bytes and time in a new file: an editor's save that
            // keeps them (rsync's does) tells itself apart by nothing else.
            struct stat st;
            ASSERT_EQ(stat(path.c_str(), &st), 0);
            harness_write_file(path + ".new", row.bytes);
            const struct timespec times[2] = {st.st_atim, st.st_mtim};
            EXPECT_EQ(utimensat(AT_FDCWD, (path + ".new").c_str(), times, 0), 0) << row.name;
            EXPECT_EQ(rename((path + ".new").c_str(), path.c_str()), 0) << row.name;
        } else {
            EXPECT_EQ(unlink(path.c_str()), 0) << row.name;
        }
    }
    harness_write_file(dir + "/mygame/changed.txt", "changed");
    game.join();
    ASSERT_TRUE(playing) << r.out;
    EXPECT_TRUE(harness_exited_cleanly(r)) << r.out << r.err;
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        std::vector<std::string> gone = words_of(harness_line_after(r.out, std::string("gone ") + row.name + ": "));
        ASSERT_EQ(gone.size(), 2u) << r.out;
        // The game sees the change in the tick after it was made. A stream's
        // reader looks at its file before each block it decodes (0.2 s of
        // sound, while the block before plays), and the walk after it has
        // failed ends the entry, seen gone by the next tick: 0.2 s and three
        // ticks. A loaded machine may be late with the worker's look and
        // the walks: twice that.
        EXPECT_LE(std::stod(gone[1]), 2 * (0.2 + 3.0 / 60)) << r.out;
        EXPECT_EQ(harness_count_of(r.out, std::string("[Audio] The audio file changed while it was read.\nsounds/") +
                                              row.name),
                  1u)
            << r.out;
        EXPECT_EQ(harness_line_after(r.out, std::string("again ") + row.name + ": "), row.length) << r.out;
    }
    // Nothing else was said of them (a deleted file started again is
    // missing, which is said once).
    EXPECT_EQ(harness_count_of(r.out, "[Audio] Unsupported or corrupted audio file."), 3u) << r.out;
    harness_remove_dir(dir);
}

// A device whose open never returns (SDL's disk driver writing into a FIFO
// that nobody reads): the game ticks, its sound waits with its :length, and
// quitting, asked by the game or by SIGTERM, waits for the open a second at
// most, then ends the process as it would with a device: exit code 0, the
// log written to its end.
TEST(AudioSync, QuittingGoesOnWithoutADeviceThatNeverOpens)
{
    const char *abandoned = "[Audio] The audio device did not open within a second of quitting; quitting without it.";
    for (bool sigterm : {false, true}) {
        SCOPED_TRACE(sigterm ? "SIGTERM" : "request_quit");
        std::string dir = harness_make_dir("audio_stream");
        std::string fifo = dir + "/mixed.fifo";
        ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
        harness_write_file(dir + "/mygame/app/main.rb",
                           std::string("SIGTERM = ") + (sigterm ? "true" : "false") + "\n" +
                               "def tick args\n"
                               "  args.audio[:tone] ||= { input: 'sounds/stereo.wav' }\n"
                               "  return unless Kernel.tick_count == 30\n"
                               "  e = args.audio[:tone]\n"
                               "  puts \"ticking: length=#{e[:length].round(3)} cptr=#{e[:cptr].inspect}\"\n"
                               "  $zub.request_quit unless SIGTERM\n"
                               "end\n");
        harness_options o;
        o.env = {{"SDL_AUDIODRIVER", "disk"}, {"SDL_DISKAUDIOFILE", fifo}};
        if (sigterm)
            o.sigterm_when_text = "ticking: ";
        else
            o.mark_when_text = "ticking: ";  // printed as the game asks to quit
        harness_result r = harness_run(dir, o);
        EXPECT_TRUE(harness_exited_cleanly(r));
        // The second's wait for the device and the rest of the quit, well
        // within its bound.
        EXPECT_TRUE(harness_quit_within(r, QUIT_BOUND_MS / 1000.0));
        EXPECT_TRUE(harness_contains(r.out, "ticking: length=0.3 cptr=nil")) << r.out;
        EXPECT_EQ(harness_count_of(r.out, abandoned), 1u) << r.out;
        EXPECT_TRUE(harness_contains(harness_read_file(dir + "/logs/audiostream.log"), abandoned));
        harness_remove_dir(dir);
    }
}

// Sounds whose start costs the tick more than its budget start from a
// worker a walk or two later: an Ogg file whose comment holds 700 KB (cover
// art), a 5-minute MP3 inside the deflated archive appended to the
// executable (its decoder's look at its end inflates the whole file), 50
// distinct Ogg files added in one tick (those the budget does not reach),
// and an Ogg file chained from 200 streams of a second (its decoder's open
// bisects for every link, reading it 15 times over). The MP3 and the 50 Oggs
// have their :cptr and :length from the walk that adds them (their headers
// are small reads); the Ogg files whose length lies past their cover art or
// in their other links wait for a worker, with neither, and then get both.
// Each plays; :length is never 0.0.
TEST(AudioSync, SoundsTooCostlyForTheTickStartFromAWorker)
{
    const std::string fixture = std::string(QUOVANT_FIXTURES) + "/audio_play/sounds/tone.mp3";
    size_t mp3_frames = 0;
    const std::string mp3 = sound_tone_mp3(fixture, 300.0, true, &mp3_frames);
    const std::string ogg = sound_tone_ogg(1.0, 44100, 1, 440.0);
    const std::string chain = sound_chained_ogg(200, 1.0, 44100);
    // Its length as libvorbisfile counts a chain's links.
    double chain_length = 0.0;
    {
        std::string path = ::testing::TempDir() + "quovant-chain.ogg";
        harness_write_file(path, chain);
        OggVorbis_File vf;
        if (ov_fopen(path.c_str(), &vf) == 0) {
            chain_length = ov_time_total(&vf, -1);
            ov_clear(&vf);
        }
        std::remove(path.c_str());
    }
    ASSERT_GT(chain_length, 190.0);
    const struct {
        const char *name;
        const char *file;       // in the game's sounds folder, or the archive's
        std::string bytes;
        int count;              // entries, each a file of its own
        bool archived;
        double length;
        bool first_known;       // :cptr and :length in the walk that adds them
    } cases[] = {
        {"cover art", "art.ogg", sound_tone_ogg(1.0, 44100, 1, 440.0, 700 << 10), 1, false, 1.0, false},
        {"archived mp3", "long.mp3", mp3, 1, true, sound_tone_mp3_seconds(mp3_frames, true), true},
        {"fifty oggs", "tone.ogg", ogg, 50, false, 1.0, true},
        {"chained ogg", "chain.ogg", chain, 1, false, chain_length, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        std::string dir = harness_make_dir("audio_stream");
        std::vector<std::pair<std::string, std::string>> packed;
        for (int i = 0; i < c.count; i++) {
            std::string name = std::to_string(i) + c.file;
            std::string host = (c.archived ? dir + "/" : dir + "/mygame/sounds/") + name;
            harness_write_file(host, c.bytes);
            packed.push_back({host, "sounds/" + name});
        }
        if (c.archived) {
            ASSERT_TRUE(harness_zip_files(dir + "/quovant", packed, true, true));
        }
        harness_write_file(dir + "/mygame/app/main.rb",
                           "COUNT = " + std::to_string(c.count) + "\nFILE = '" + c.file + "'\n" +
                               "def tick args\n"
                               "  a = args.audio\n" +
                               once_the_device_plays(
                                   "    COUNT.times { |i| a[i] = { input: \"sounds/#{i}#{FILE}\", gain: 0.1 } }\n"
                                   "    $walk = 0\n"
                                   "    $known = {}\n"
                                   "    $played = {}\n"
                                   "    return\n") +
                               "  $walk += 1\n"
                               "  if $walk == 1\n"
                               "    puts \"first walk: started=#{COUNT.times.count { |i| a[i] && a[i][:cptr] }} "
                               "known=#{COUNT.times.count { |i| a[i] && a[i][:length] }}\"\n"
                               "  end\n"
                               "  COUNT.times do |i|\n"
                               "    e = a[i]\n"
                               "    puts 'a length of 0.0' if e && e[:length] == 0.0\n"
                               "    puts 'a length without its cptr' if e && e[:length] && !e[:cptr]\n"
                               "    $known[i] ||= e[:length] if e\n"
                               "    $played[i] = true if e ? e[:playtime] > 0 : $known[i]\n"
                               "  end\n"
                               "  if !$told && $played.size == COUNT\n"
                               "    $told = true\n"
                               "    puts \"lengths: #{$known.values.map { |l| format('%.3f', l) }.uniq.join(' ')}\"\n"
                               "    puts \"all played\"\n"
                               "  end\n"
                               "  $zub.request_quit if $told || Time.now.to_f - $at > 30\n"
                               "end\n");
        harness_result r = harness_run(dir);
        EXPECT_TRUE(harness_exited_cleanly(r)) << r.out << r.err;
        int now = c.first_known ? c.count : 0;
        EXPECT_EQ(harness_line_after(r.out, "first walk: "),
                  "started=" + std::to_string(now) + " known=" + std::to_string(now))
            << r.out;
        EXPECT_FALSE(harness_contains(r.out, "a length of 0.0")) << r.out;
        EXPECT_FALSE(harness_contains(r.out, "a length without its cptr")) << r.out;
        char length[32];
        snprintf(length, sizeof length, "%.3f", c.length);
        EXPECT_EQ(harness_line_after(r.out, "lengths: "), length) << r.out;
        EXPECT_TRUE(harness_contains(r.out, "all played")) << r.out;
        EXPECT_EQ(harness_count_of(r.out, "[Audio]"), 1u) << r.out;  // the driver's line alone
        harness_remove_dir(dir);
    }
}

TEST(SampleGame, SpacePlaysTheBlip)
{
    std::string dir = harness_make_dir("../../mygame");
    // Presses space at tick 5 from inside the game, as the keyboard would.
    std::string main_rb = harness_read_file(dir + "/mygame/app/main.rb");
    harness_write_file(dir + "/mygame/app/main.rb",
                       main_rb + "\nalias sample_tick tick\n"
                                 "def tick args\n"
                                 "  args.inputs.keyboard.key_down.space = true if Kernel.tick_count == 5\n"
                                 "  sample_tick args\n"
                                 "  blip = args.audio['blip 1']\n"
                                 "  if blip && blip[:cptr] && blip[:length].to_f > 0 && !$told\n"
                                 "    $told = Time.now.to_f\n"
                                 "    puts \"blip entry: #{blip[:length]}\"\n"
                                 "  end\n"
                                 "  # Half a second of wall time: the blip (0.18 s) has played.\n"
                                 "  $zub.request_quit if ($told && Time.now.to_f - $told > 0.5) || Kernel.tick_count >= 3600\n"
                                 "end\n");
    std::string mixed;
    harness_result r = run_hearing(dir, &mixed);
    EXPECT_TRUE(harness_exited_cleanly(r));
    EXPECT_TRUE(harness_contains(r.out, "blip entry: 0.18")) << r.out;
    EXPECT_GT(peak_of(mixed.data(), mixed.size()), 0.1f);
    for (const char *bad : {"EXCEPTION", "ERROR", "get_buffer failed!"})
        EXPECT_EQ((r.out + r.err).find(bad), std::string::npos) << bad << "\n" << r.out << r.err;
    harness_remove_dir(dir);
}

}  // namespace
