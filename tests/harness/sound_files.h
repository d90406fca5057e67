// Sound files made at test time, so that long ones need not be committed:
// an Ogg Vorbis tone encoded with libvorbisenc, an MP3 made of the frames of
// the fixture tone.mp3 repeated, with or without the Info frame that states
// its length, and an A-law WAV (a format only SDL's reader takes).
#pragma once

#include <ogg/ogg.h>
#include <vorbis/vorbisenc.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

inline void sound_put_le(std::string &s, uint32_t v, int bytes)
{
    for (int i = 0; i < bytes; i++)
        s += (char)((v >> (8 * i)) & 0xFF);
}

// A Vorbis comment header holding one comment of comment_bytes bytes, made
// by hand: libvorbis packs it by growing its buffer a few hundred bytes at a
// time, which a megabyte comment turns into minutes under AddressSanitizer.
inline std::string sound_vorbis_comment(size_t comment_bytes)
{
    const std::string vendor = "quovant tests";
    std::string p = "\x03vorbis";
    sound_put_le(p, (uint32_t)vendor.size(), 4);
    p += vendor;
    sound_put_le(p, 1, 4);
    sound_put_le(p, (uint32_t)(comment_bytes + 5), 4);
    p += "NOTE=";
    p.append(comment_bytes, 'x');
    p += '\x01';  // the framing bit
    return p;
}

// An Ogg Vorbis file being written: the encoder (VBR at quality 0.1), its
// stream and the pages so far. Made with its three header packets written,
// the comment one replaced by sound_vorbis_comment's when comment_bytes is
// not 0.
struct sound_ogg_writer {
    vorbis_info vi;
    vorbis_comment vc;
    vorbis_dsp_state vd;
    ogg_stream_state os;
    std::string out;

    sound_ogg_writer(long rate, int channels, int serial, size_t comment_bytes)
    {
        vorbis_info_init(&vi);
        vorbis_encode_init_vbr(&vi, channels, rate, 0.1f);
        vorbis_comment_init(&vc);
        vorbis_analysis_init(&vd, &vi);
        ogg_stream_init(&os, serial);
        ogg_packet header[3];
        vorbis_analysis_headerout(&vd, &vc, &header[0], &header[1], &header[2]);
        std::string comment;
        if (comment_bytes) {
            comment = sound_vorbis_comment(comment_bytes);
            header[1].packet = (unsigned char *)comment.data();
            header[1].bytes = (long)comment.size();
        }
        for (ogg_packet &h : header)
            ogg_stream_packetin(&os, &h);
        drain(true);
    }
    ~sound_ogg_writer()
    {
        ogg_stream_clear(&os);
        vorbis_dsp_clear(&vd);
        vorbis_comment_clear(&vc);
        vorbis_info_clear(&vi);
    }
    sound_ogg_writer(const sound_ogg_writer &) = delete;
    sound_ogg_writer &operator=(const sound_ogg_writer &) = delete;

    // Appends the pages that are full (flush: every packet put in so far).
    void drain(bool flush)
    {
        ogg_page page;
        while (flush ? ogg_stream_flush(&os, &page) : ogg_stream_pageout(&os, &page)) {
            out.append((const char *)page.header, (size_t)page.header_len);
            out.append((const char *)page.body, (size_t)page.body_len);
        }
    }
};

// A sine of hz at a third of full scale, seconds long; comment_bytes: a
// comment of that many bytes in its header.
inline std::string sound_tone_ogg(double seconds, long rate, int channels, double hz, size_t comment_bytes = 0)
{
    sound_ogg_writer w(rate, channels, 7, comment_bytes);
    vorbis_block vb;
    vorbis_block_init(&w.vd, &vb);
    const long total = (long)(seconds * rate);
    long done = 0;
    for (;;) {
        long n = total - done < 4096 ? total - done : 4096;
        if (n > 0) {
            float **buffer = vorbis_analysis_buffer(&w.vd, (int)n);
            for (long i = 0; i < n; i++) {
                float v = (float)(std::sin(2.0 * M_PI * hz * (double)(done + i) / (double)rate) / 3.0);
                for (int c = 0; c < channels; c++)
                    buffer[c][i] = v;
            }
            done += n;
        }
        vorbis_analysis_wrote(&w.vd, (int)n);  // 0: the end
        while (vorbis_analysis_blockout(&w.vd, &vb) == 1) {
            vorbis_analysis(&vb, nullptr);
            vorbis_bitrate_addblock(&vb);
            ogg_packet p;
            while (vorbis_bitrate_flushpacket(&w.vd, &p)) {
                ogg_stream_packetin(&w.os, &p);
                w.drain(false);
            }
        }
        if (n == 0)
            break;
    }
    w.drain(true);
    vorbis_block_clear(&vb);
    return w.out;
}

// The bytes of the MPEG-1 layer III frame at 44.1 kHz whose header is h
// (the fixtures' and the files made from them), its padding byte included.
inline size_t sound_mp3_frame_bytes(const unsigned char *h)
{
    static const int kbits[] = {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320};
    return (size_t)(144 * kbits[(h[2] >> 4) & 15] * 1000 / 44100 + ((h[2] >> 1) & 1));
}

// The bytes of a sound among the fixtures (fixtures/audio_play/sounds),
// empty when it cannot be read.
inline std::string sound_fixture(const char *name)
{
    std::ifstream in(std::string(QUOVANT_FIXTURES) + "/audio_play/sounds/" + name, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// tone.mp3 (44.1 kHz mono, 64 kbit/s: an Info frame, then 11 frames of a
// 440 Hz tone) repeated to at least seconds. stated: the Info frame first,
// its frame count made the new file's; else the audio frames alone, whose
// length nothing states. *frames: how many audio frames it holds.
inline std::string sound_tone_mp3(const std::string &fixture, double seconds, bool stated, size_t *frames_out = nullptr)
{
    std::ifstream in(fixture, std::ios::binary);
    std::string mp3((std::istreambuf_iterator<char>(in)), {});
    std::vector<std::string> frames;
    for (size_t at = 0; at + 4 <= mp3.size();) {
        const unsigned char *h = (const unsigned char *)mp3.data() + at;
        if (h[0] != 0xFF || (h[1] & 0xE0) != 0xE0)
            break;
        size_t size = sound_mp3_frame_bytes(h);
        frames.push_back(mp3.substr(at, size));
        at += size;
    }
    if (frames.size() < 2)
        return "";
    std::string audio;
    size_t count = 0;
    while ((double)count * 1152 / 44100 < seconds) {
        for (size_t i = 1; i < frames.size(); i++)
            audio += frames[i];
        count += frames.size() - 1;
    }
    if (frames_out)
        *frames_out = count;
    if (!stated)
        return audio;
    std::string info = frames[0];
    size_t tag = info.find("Info");
    if (tag == std::string::npos)
        return "";
    for (int i = 0; i < 4; i++) {
        info[tag + 8 + i] = (char)((count >> (24 - 8 * i)) & 0xFF);
        info[tag + 12 + i] = (char)(((info.size() + audio.size()) >> (24 - 8 * i)) & 0xFF);
    }
    return info + audio;
}

// What sound_tone_mp3's file plays, in seconds: its frames' 1,152 samples
// each, less what tone.mp3's LAME tag says its encoder added when the file
// has its Info frame: a delay of 576 samples before the sound (and the
// decoder's own 529), and a padding of 1,071 after it (with the decoder's
// delay, 542 beyond the frames' end), which lies at the end of the frames
// the Info frame counts, so it goes only when that count is believed.
inline double sound_tone_mp3_seconds(size_t frames, bool stated, bool believed = true)
{
    int64_t samples = (int64_t)frames * 1152;
    if (stated)
        samples -= 576 + 529 + (believed ? 1071 - 529 : 0);
    return (double)samples / 44100;
}

// The A-law code nearest to a 16-bit sample.
inline uint8_t sound_alaw(int sample)
{
    int best = 0, best_error = 1 << 30;
    for (int code = 0; code < 256; code++) {
        int a = code ^ 0x55, t = (a & 0x0F) << 4, segment = (a & 0x70) >> 4;
        t = segment == 0 ? t + 8 : (t + 0x108) << (segment - 1);
        int value = (a & 0x80) ? t : -t;
        if (std::abs(value - sample) < best_error) {
            best_error = std::abs(value - sample);
            best = code;
        }
    }
    return (uint8_t)best;
}

// A mono A-law WAV of a hz sine; channels is what its header claims.
inline std::string sound_alaw_wav(double seconds, uint32_t rate, double hz, uint32_t channels = 1)
{
    uint32_t frames = (uint32_t)(seconds * rate);
    std::string s = "RIFF";
    sound_put_le(s, 4 + 26 + 8 + frames, 4);
    s += "WAVEfmt ";
    sound_put_le(s, 18, 4);
    sound_put_le(s, 6, 2);  // A-law
    sound_put_le(s, channels, 2);
    sound_put_le(s, rate, 4);
    sound_put_le(s, rate, 4);
    sound_put_le(s, 1, 2);
    sound_put_le(s, 8, 2);
    sound_put_le(s, 0, 2);
    s += "data";
    sound_put_le(s, frames, 4);
    for (uint32_t i = 0; i < frames; i++)
        s += (char)sound_alaw((int)(12000 * std::sin(2.0 * M_PI * hz * i / rate)));
    return s;
}

// Rewrites every page of an Ogg file (its CRC set again).
template <typename F>
std::string sound_ogg_pages(const std::string &bytes, F change)
{
    ogg_sync_state sync;
    ogg_sync_init(&sync);
    char *to = ogg_sync_buffer(&sync, (long)bytes.size());
    memcpy(to, bytes.data(), bytes.size());
    ogg_sync_wrote(&sync, (long)bytes.size());
    std::string out;
    ogg_page page;
    while (ogg_sync_pageout(&sync, &page) == 1) {
        std::string header((const char *)page.header, (size_t)page.header_len);
        std::string body((const char *)page.body, (size_t)page.body_len);
        ogg_page copy = page;
        copy.header = (unsigned char *)header.data();
        copy.body = (unsigned char *)body.data();
        change(&copy);
        ogg_page_checksum_set(&copy);
        out += header + body;
    }
    ogg_sync_clear(&sync);
    return out;
}

inline void sound_set_granule(ogg_page *page, int64_t granule)
{
    for (int i = 0; i < 8; i++)
        page->header[6 + i] = (unsigned char)((uint64_t)granule >> (8 * i));
}

// An Ogg file whose last page says its stream ends at granule, whatever
// its audio runs to.
inline std::string sound_ogg_last_granule(const std::string &bytes, int64_t granule)
{
    size_t pages = 0;
    sound_ogg_pages(bytes, [&pages](ogg_page *) { pages++; });
    size_t at = 0;
    return sound_ogg_pages(bytes, [&](ogg_page *p) {
        if (++at == pages)
            sound_set_granule(p, granule);
    });
}

// A chained Ogg Vorbis file: links streams of sound_tone_ogg's tone, one
// after the other, each with a serial number of its own (the first 1).
inline std::string sound_chained_ogg(int links, double seconds, long rate)
{
    const std::string one = sound_tone_ogg(seconds, rate, 1, 440.0);
    std::string chain;
    for (int i = 1; i <= links; i++)
        chain += sound_ogg_pages(one, [i](ogg_page *p) {
            for (int b = 0; b < 4; b++)
                p->header[14 + b] = (unsigned char)((uint32_t)i >> (8 * b));
        });
    return chain;
}

// sound_tone_mp3's file with an Info frame, whose first frame states count
// frames: as an Info frame, or made a VBRI frame (*frames: what it holds).
inline std::string sound_mp3_stating(const std::string &fixture, double seconds, uint32_t count, bool vbri,
                                     size_t *frames = nullptr)
{
    std::string mp3 = sound_tone_mp3(fixture, seconds, true, frames);
    size_t tag = mp3.find("Info");
    if (tag == std::string::npos)
        return "";
    size_t at = tag + 8;
    if (vbri) {
        // A VBRI frame: its tag 32 bytes after the header, its count 14 on.
        size_t size = sound_mp3_frame_bytes((const unsigned char *)mp3.data());
        std::fill(mp3.begin() + 4, mp3.begin() + (long)size, '\0');
        mp3.replace(36, 4, "VBRI");
        at = 36 + 14;
    }
    for (int i = 0; i < 4; i++)
        mp3[at + i] = (char)((count >> (24 - 8 * i)) & 0xFF);
    return mp3;
}
