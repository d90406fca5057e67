// The baseline of the audio benchmark: OpenAL Soft mixing 64 sources of
// queued 4,800-sample mono buffers through a loopback device in SDL's audio
// callback, with nothing else around it. Runs for argv[1] seconds after a
// one-second warm-up and prints the window it measured; the bench script
// reads the audio thread's CPU time from /proc meanwhile.
#define AL_ALEXT_PROTOTYPES
#include <AL/al.h>
#include <AL/alc.h>
#include <AL/alext.h>
#include <SDL.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/time.h>

#include <cmath>
#include <vector>

// Wall-clock seconds with a microsecond fraction, printed so the bench script can match the window
// to its /proc samples.
static double now_seconds()
{
    timeval tv;
    gettimeofday(&tv, nullptr);
    return (double)tv.tv_sec + (double)tv.tv_usec / 1e6;
}

// With the stereo float format agreed below, a frame is 2 × 4 = 8 bytes, so len / 8 frames are
// rendered: 8192 bytes give 1024 frames.
static void SDLCALL mix(void *device, Uint8 *stream, int len)
{
    alcRenderSamplesSOFT((ALCdevice *)device, stream, len / 8);
}

int main(int argc, char **argv)
{
    double seconds = argc > 1 ? atof(argv[1]) : 10.0;
    int count = argc > 2 ? atoi(argv[2]) : 64;
    if (SDL_Init(SDL_INIT_AUDIO) != 0)
        return 1;
    // A loopback device mixes only when asked, so all of OpenAL's mixing runs inside SDL's audio
    // callback.
    ALCdevice *device = alcLoopbackOpenDeviceSOFT(nullptr);
    SDL_AudioSpec want, have;
    SDL_zero(want);
    want.freq = 48000;
    want.format = AUDIO_F32SYS;
    want.channels = 2;
    want.samples = 1024;
    want.callback = mix;
    want.userdata = device;
    SDL_AudioDeviceID id = SDL_OpenAudioDevice(nullptr, 0, &want, &have, 0);
    // These must match the SDL spec (stereo, float, 48000 Hz), or len / 8 in mix no longer counts
    // frames.
    const ALCint attributes[] = {ALC_FORMAT_CHANNELS_SOFT, ALC_STEREO_SOFT, ALC_FORMAT_TYPE_SOFT, ALC_FLOAT_SOFT,
                                 ALC_FREQUENCY, 48000, 0};
    ALCcontext *context = device ? alcCreateContext(device, attributes) : nullptr;
    if (!id || !context)
        return 1;
    alcMakeContextCurrent(context);
    ALenum mono = alGetEnumValue("AL_FORMAT_MONO_FLOAT32");
    std::vector<float> block(4800);
    for (size_t i = 0; i < block.size(); i++)
        block[i] = (float)std::sin((double)i * 0.0576) * 0.01f;
    std::vector<ALuint> sources((size_t)count);
    // Source s owns buffers 2s and 2s + 1: one plays while the other waits in its queue.
    std::vector<ALuint> buffers((size_t)count * 2);
    alGenSources(count, sources.data());
    alGenBuffers(count * 2, buffers.data());
    for (int s = 0; s < count; s++) {
        alSourcei(sources[s], AL_DIRECT_CHANNELS_SOFT, AL_TRUE);
        for (int b = 0; b < 2; b++) {
            // The size is in bytes: 4,800 floats × 4 = 19,200.
            alBufferData(buffers[s * 2 + b], mono, block.data(), (ALsizei)(block.size() * 4), 48000);
            alSourceQueueBuffers(sources[s], 1, &buffers[s * 2 + b]);
        }
        alSourcePlay(sources[s]);
    }
    SDL_PauseAudioDevice(id, 0);

    double start = now_seconds(), window_start = 0.0;
    for (;;) {
        double t = now_seconds();
        // A window_start of 0 means the window is not open yet; it opens once, a second in, which
        // keeps startup out of the measurement.
        if (window_start == 0.0 && t - start >= 1.0) {
            window_start = t;
            printf("BENCH_WINDOW_OPEN at=%.6f\n", t);
            fflush(stdout);
        }
        if (window_start > 0.0 && t - window_start >= seconds) {
            printf("BENCH mode=bare count=%d window_start=%.6f window_end=%.6f\n", count, window_start, t);
            fflush(stdout);
            break;
        }
        // What a tick does for a stream: refill and requeue what played.
        for (int s = 0; s < count; s++) {
            ALint processed = 0, state = 0;
            alGetSourcei(sources[s], AL_BUFFERS_PROCESSED, &processed);
            alGetSourcei(sources[s], AL_SOURCE_STATE, &state);
            // Each played buffer is unqueued, refilled with the same block and requeued, so every
            // source keeps two buffers queued.
            while (processed-- > 0) {
                ALuint b = 0;
                alSourceUnqueueBuffers(sources[s], 1, &b);
                alBufferData(b, mono, block.data(), (ALsizei)(block.size() * 4), 48000);
                alSourceQueueBuffers(sources[s], 1, &b);
            }
            // A source that played both its buffers between ticks has stopped, and requeueing does
            // not restart it.
            if (state == AL_STOPPED)
                alSourcePlay(sources[s]);
        }
        SDL_Delay(16);
    }
    // The SDL device closes first, so no callback renders while the context is destroyed.
    SDL_CloseAudioDevice(id);
    alcMakeContextCurrent(nullptr);
    alcDestroyContext(context);
    alcCloseDevice(device);
    SDL_Quit();
    return 0;
}
