#define SDL_MAIN_HANDLED
#include <SDL.h>
#include <signal.h>

#include "core/engine.h"

int main(int argc, char **argv)
{
    // Peers that hang up must not kill the process through a write.
    signal(SIGPIPE, SIG_IGN);
    SDL_SetMainReady();
    engine_main(argc, argv);
}
