// Preloaded into the real executable (LD_PRELOAD) to send the process a
// signal at a named point of its start-up, exactly there however fast or
// slow the machine: the engine's call of an SDL function is caught on its
// way to SDL.
//
// QUOVANT_SIGNAL_AT="<point> <signal number>"; the points:
//   sdl_init    the first SDL_Init, before logging exists
//   video_init  SDL_Init of the video subsystem
//   window      SDL_CreateWindow (the interpreter loads beside it)
//   simulation  SDL_CreateThread of the "simulation" thread: start-up done,
//               no tick yet
// The signal is sent once, to the process, before the call goes on; with
// QUOVANT_SIGNAL_NOTE set, "signalled" is first written into that file.
#include <SDL.h>
#include <dlfcn.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

namespace {

char point[32];
int signal_number = 0;
char note[4096];

__attribute__((constructor)) void signal_at_start()
{
    const char *spec = getenv("QUOVANT_SIGNAL_AT");
    if (!spec || sscanf(spec, "%31s %d", point, &signal_number) != 2)
        signal_number = 0;
    const char *to = getenv("QUOVANT_SIGNAL_NOTE");
    snprintf(note, sizeof note, "%s", to ? to : "");
}

void reached(const char *here)
{
    if (signal_number != 0 && strcmp(point, here) == 0) {
        int sig = signal_number;
        signal_number = 0;
        if (note[0]) {
            FILE *out = fopen(note, "w");
            if (out) {
                fputs("signalled\n", out);
                fclose(out);
            }
        }
        kill(getpid(), sig);
    }
}

template <typename F>
F next_symbol(const char *name)
{
    return (F)dlsym(RTLD_NEXT, name);
}

}  // namespace

extern "C" int SDL_Init(Uint32 flags)
{
    static bool first = true;
    if (first)
        reached("sdl_init");
    first = false;
    if (flags & SDL_INIT_VIDEO)
        reached("video_init");
    return next_symbol<int (*)(Uint32)>("SDL_Init")(flags);
}

extern "C" SDL_Window *SDL_CreateWindow(const char *title, int x, int y, int w, int h, Uint32 flags)
{
    reached("window");
    return next_symbol<SDL_Window *(*)(const char *, int, int, int, int, Uint32)>("SDL_CreateWindow")(title, x, y, w,
                                                                                                     h, flags);
}

extern "C" SDL_Thread *SDL_CreateThread(SDL_ThreadFunction fn, const char *name, void *data)
{
    if (name && strcmp(name, "simulation") == 0)
        reached("simulation");
    return next_symbol<SDL_Thread *(*)(SDL_ThreadFunction, const char *, void *)>("SDL_CreateThread")(fn, name, data);
}
