// Preloaded into the real executable (LD_PRELOAD) to give it a slow display:
// every SDL_RenderPresent takes QUOVANT_PRESENT_MS milliseconds longer, as a
// frame that takes that long to draw would. Each held-back present says so
// on standard error ("slow present"), so a test can count them.
//
// QUOVANT_TARGET_MS makes every switch of the renderer to a render target
// take that long, as drawing a large target does on a slow renderer.
//
// QUOVANT_PRESENT_PROBE="x y" reads the pixel at (x, y) of each picture just
// before it is presented and writes "presented r,g,b at <seconds>" on
// standard error, the wall-clock time of the present, so a test or benchmark
// sees what reached the screen and when.
#include <SDL.h>
#include <dlfcn.h>
#include <stdio.h>
#include <stdlib.h>
#include <time.h>

namespace {

long present_ms = 0;
long target_ms = 0;
bool probing = false;
SDL_Rect probe = {0, 0, 1, 1};

__attribute__((constructor)) void slow_present_start()
{
    const char *ms = getenv("QUOVANT_PRESENT_MS");
    present_ms = ms ? atol(ms) : 0;
    const char *target = getenv("QUOVANT_TARGET_MS");
    target_ms = target ? atol(target) : 0;
    const char *at = getenv("QUOVANT_PRESENT_PROBE");
    probing = at && sscanf(at, "%d %d", &probe.x, &probe.y) == 2;
}

void hold_back(long ms)
{
    timespec left = {ms / 1000, (ms % 1000) * 1000000};
    while (nanosleep(&left, &left) != 0) {
    }
}

double wall_seconds()
{
    timespec now;
    clock_gettime(CLOCK_REALTIME, &now);
    return (double)now.tv_sec + (double)now.tv_nsec / 1e9;
}

}  // namespace

extern "C" void SDL_RenderPresent(SDL_Renderer *renderer)
{
    static auto next = (void (*)(SDL_Renderer *))dlsym(RTLD_NEXT, "SDL_RenderPresent");
    Uint8 rgba[4] = {0, 0, 0, 0};
    bool read = probing && SDL_RenderReadPixels(renderer, &probe, SDL_PIXELFORMAT_RGBA32, rgba, 4) == 0;
    if (present_ms > 0) {
        hold_back(present_ms);
        fputs("slow present\n", stderr);
    }
    next(renderer);
    if (read)
        fprintf(stderr, "presented %d,%d,%d at %.3f\n", rgba[0], rgba[1], rgba[2], wall_seconds());
}

extern "C" int SDL_SetRenderTarget(SDL_Renderer *renderer, SDL_Texture *texture)
{
    static auto next = (int (*)(SDL_Renderer *, SDL_Texture *))dlsym(RTLD_NEXT, "SDL_SetRenderTarget");
    if (texture && target_ms > 0)
        hold_back(target_ms);
    return next(renderer, texture);
}
