// Preloaded into the real executable (LD_PRELOAD) to give it a slow display:
// every SDL_RenderPresent takes QUOVANT_PRESENT_MS milliseconds longer, as a
// frame that takes that long to draw would. Each held-back present says so
// on standard error ("slow present"), so a test can count them.
#include <SDL.h>
#include <dlfcn.h>
#include <stdio.h>
#include <stdlib.h>
#include <time.h>

namespace {

long present_ms = 0;

__attribute__((constructor)) void slow_present_start()
{
    const char *ms = getenv("QUOVANT_PRESENT_MS");
    present_ms = ms ? atol(ms) : 0;
}

}  // namespace

extern "C" void SDL_RenderPresent(SDL_Renderer *renderer)
{
    static auto next = (void (*)(SDL_Renderer *))dlsym(RTLD_NEXT, "SDL_RenderPresent");
    if (present_ms > 0) {
        timespec left = {present_ms / 1000, (present_ms % 1000) * 1000000};
        while (nanosleep(&left, &left) != 0) {
        }
        fputs("slow present\n", stderr);
    }
    next(renderer);
}
