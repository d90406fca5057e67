// libFuzzer harness for the sound decoders (the WAV reader, Ogg Vorbis and
// MP3): each must refuse a file or decode it to the shape it promises,
// without crashing, hanging or leaking. Every input goes through all three,
// not only the first that takes it.
#include <AL/al.h>
#include <SDL.h>
#include <stddef.h>
#include <stdint.h>

#include "audio/audio_buffer.h"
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

static void audio_fuzz_check(const audio_decoded &d)
{
    bool shaped = (d.channels == 1 || d.channels == 2) && (d.bits == 8 || d.bits == 16 || d.bits == 32) &&
                  d.frequency > 0 && d.frequency <= 0x7FFFFFFFu && d.size <= 0x7FFFFFFFull &&
                  (d.samples || d.size == 0);
    if (!shaped)
        __builtin_trap();
    if (d.size > 0) {
        // The samples are all there: the first and last byte can be read.
        volatile uint8_t first = ((const uint8_t *)d.samples)[0];
        volatile uint8_t last = ((const uint8_t *)d.samples)[d.size - 1];
        (void)first;
        (void)last;
    }
    d.free_samples(d.samples);
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    audio_decoded d;
    SDL_RWops *rw = SDL_RWFromConstMem(data, (int)(size > 0x7FFFFFFF ? 0x7FFFFFFF : size));
    if (rw && audio_decode_wav_rw(rw, &d))
        audio_fuzz_check(d);
    if (audio_decode_ogg(data, size, &d))
        audio_fuzz_check(d);
    if (audio_decode_mp3(data, size, &d))
        audio_fuzz_check(d);
    return 0;
}
