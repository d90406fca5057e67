// Preloaded into the real executable (LD_PRELOAD) to stand in for a slow or
// failing sound server: SDL_OpenAudioDevice waits until the file named by
// QUOVANT_AUDIO_OPEN_UNTIL exists (the game writes it), and the first
// QUOVANT_AUDIO_OPEN_FAILS calls fail. Each says so on standard error.
#include <SDL.h>
#include <dlfcn.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

extern "C" SDL_AudioDeviceID SDL_OpenAudioDevice(const char *device, int iscapture, const SDL_AudioSpec *desired,
                                                 SDL_AudioSpec *obtained, int allowed_changes)
{
    static auto next = (SDL_AudioDeviceID(*)(const char *, int, const SDL_AudioSpec *, SDL_AudioSpec *, int))dlsym(
        RTLD_NEXT, "SDL_OpenAudioDevice");
    static int failures = getenv("QUOVANT_AUDIO_OPEN_FAILS") ? atoi(getenv("QUOVANT_AUDIO_OPEN_FAILS")) : 0;
    const char *until = getenv("QUOVANT_AUDIO_OPEN_UNTIL");
    if (until && *until) {
        fputs("audio open held\n", stderr);
        while (access(until, F_OK) != 0)
            usleep(1000);
        fputs("audio open let go\n", stderr);
    }
    if (failures > 0) {
        failures--;
        fputs("audio open failed\n", stderr);
        SDL_SetError("held_audio_open: refused");
        return 0;
    }
    return next(device, iscapture, desired, obtained, allowed_changes);
}
