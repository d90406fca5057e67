// libFuzzer harness for the sound decoders (the WAV reader, Ogg Vorbis and
// MP3): a whole decode must refuse a file, hand it to streaming within the
// bounds, or decode it to the shape it promises; the simulation tick's look
// at a file must do the same within its own bounds, and hand over what it
// decoded with the decoder to a stream; a streaming decoder must read and
// seek it block by block. Nothing may crash, hang or leak.
#include <SDL.h>
#include <math.h>
#include <stddef.h>
#include <stdint.h>

#include "audio/audio_decoder.h"
#include "audio/audio_state.h"

// The formats an OpenAL with float support reports, so that float WAV
// files and MP3 decode as in the game.
extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    audio_main.float32 = 1;
    audio_main.format_mono_float32 = 0x10010;
    audio_main.format_stereo_float32 = 0x10011;
    return 0;
}

static bool audio_fuzz_shaped(uint32_t channels, uint32_t bits, uint32_t frequency)
{
    return (channels == 1 || channels == 2) && (bits == 8 || bits == 16 || bits == 32) && frequency > 0 &&
           frequency <= 0x7FFFFFFFu;
}

// Float samples are finite and within [-1, 1].
static void audio_fuzz_floats(const void *samples, uint32_t bits, uint64_t bytes)
{
    if (bits != 32)
        return;
    for (uint64_t i = 0; i + 4 <= bytes; i += 4) {
        float f = ((const float *)samples)[i / 4];
        if (!(f >= -1.0f && f <= 1.0f))
            __builtin_trap();
    }
}

// Read through the same buffer as a game's files.
static SDL_RWops *audio_fuzz_file(const uint8_t *data, size_t size)
{
    return audio_rw_buffered(SDL_RWFromConstMem(data, (int)(size > 0x7FFFFFFF ? 0x7FFFFFFF : size)));
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    audio_whole w;
    audio_whole_begin(&w, audio_fuzz_file(data, size));
    audio_whole_result r = audio_whole_step(&w, 0);
    if (r == AUDIO_WHOLE_DONE) {
        const audio_decoded &d = w.out;
        uint64_t frame = (uint64_t)d.channels * d.bits / 8;
        if (!audio_fuzz_shaped(d.channels, d.bits, d.frequency) || !d.samples || d.size == 0 ||
            d.size % frame != 0 || d.size > AUDIO_WHOLE_MAX_BYTES ||
            d.size / frame > (uint64_t)AUDIO_WHOLE_SECONDS * d.frequency)
            __builtin_trap();
        // The samples are all there: the first and last byte can be read.
        volatile uint8_t first = ((const uint8_t *)d.samples)[0];
        volatile uint8_t last = ((const uint8_t *)d.samples)[d.size - 1];
        (void)first;
        (void)last;
        audio_fuzz_floats(d.samples, d.bits, d.size);
        d.free_samples(d.samples);
        w.out = {};
    } else if (r == AUDIO_WHOLE_STREAM) {
        if (!audio_fuzz_shaped(w.info.channels, w.info.bits, w.info.frequency))
            __builtin_trap();
    }
    audio_whole_end(&w);

    // A first look as the tick makes it: the header within the tick's
    // allowance, a short sound whole, a longer one's first quarter second
    // left to a stream (the time budget is never what ends a step here, so
    // that runs repeat).
    audio_whole t;
    SDL_RWops *look = audio_fuzz_file(data, size);
    audio_rw_allow(look, AUDIO_PROBE_BYTES);
    audio_whole_begin(&t, look, true, true);
    r = audio_whole_step(&t, 1000.0);
    if (r == AUDIO_WHOLE_MORE)
        r = audio_whole_step(&t, 1000.0);
    if (r == AUDIO_WHOLE_DONE) {
        if (!audio_fuzz_shaped(t.out.channels, t.out.bits, t.out.frequency) || !t.out.samples || t.out.size == 0)
            __builtin_trap();
        audio_fuzz_floats(t.out.samples, t.out.bits, t.out.size);
        t.out.free_samples(t.out.samples);
        t.out = {};
    } else if (r == AUDIO_WHOLE_MORE || r == AUDIO_WHOLE_STREAM) {
        if (!audio_fuzz_shaped(t.info.channels, t.info.bits, t.info.frequency) || t.info.frequency > AUDIO_MAX_FREQUENCY)
            __builtin_trap();
        void *samples = nullptr;
        int64_t frames = 0;
        audio_decoder *d = audio_whole_detach(&t, &samples, &frames);
        uint64_t frame = (uint64_t)t.info.channels * t.info.bits / 8;
        uint64_t most = t.stop_bytes ? t.stop_bytes : AUDIO_PROBE_WHOLE_BYTES;
        if (!d || (uint64_t)frames * frame > most + 4096 * frame)
            __builtin_trap();
        audio_fuzz_floats(samples, t.info.bits, (uint64_t)frames * frame);
        static float more[4096 * 2];
        audio_decoder_read(d, more, (int64_t)(sizeof more / frame));
        audio_decoder_close(d);
        SDL_free(samples);
    }
    audio_whole_end(&t);

    // Streamed: a few blocks, back to the start, one more.
    audio_decoder_info info;
    audio_decoder *d = audio_decoder_open(audio_fuzz_file(data, size), &info);
    if (d) {
        if (!audio_fuzz_shaped(info.channels, info.bits, info.frequency))
            __builtin_trap();
        static float block[4096 * 2];
        uint64_t frame = (uint64_t)info.channels * info.bits / 8;
        for (int i = 0; i < 8; i++) {
            int64_t got = audio_decoder_read(d, block, (int64_t)(sizeof block / frame));
            if (got > (int64_t)(sizeof block / frame))
                __builtin_trap();
            if (got <= 0)
                break;
            audio_fuzz_floats(block, info.bits, (uint64_t)got * frame);
        }
        if (audio_decoder_seek(d, 0))
            audio_decoder_read(d, block, 1024);
        audio_decoder_close(d);
    }
    return 0;
}
