#define SDL_MAIN_HANDLED
#include <SDL.h>
#include <malloc.h>
#include <signal.h>

#include "core/engine.h"
#include "core/quit_signal.h"
#include "core/quit_watchdog.h"
#include "platform/shared_object.h"
#include "platform/std_descriptors.h"

int main(int argc, char **argv)
{
    // Before anything opens a file or a socket: a closed standard output
    // would lend its number to the first of them, and the log's lines would
    // be written into it.
    std_descriptors_open();
    // Internal, never a game option: the engine starts its own executable as
    // "quovant --quovant-internal-dlopen-probe <library>" to try a game's
    // native library in a throw-away process before it loads it itself (a
    // damaged one kills the process that loads it). Exactly three arguments;
    // that process only dlopens the file and exits, before anything below
    // (signal handlers, SDL, threads) starts.
    if (shared_object_probe_requested(argc, argv))
        shared_object_probe_main(argv[2]);
    // First: a quit asked for while the engine starts ends it cleanly, not
    // by the signal's default action. SDL would install its own handlers
    // only where none is set; it is told not to try.
    quit_signal_install();
    SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
    // And bounded from the signal on, also when start-up never ends (a read
    // of a game file on a hung disk).
    quit_watchdog_start();
    // glibc would hand freed memory back to the kernel after every frame and
    // the GL driver would take it again the next: page faults and brk/munmap
    // calls on every frame. Keep some freed memory, and large blocks on the
    // heap. Only some: what a thread's heap keeps at its top goes back to
    // the kernel only on a free past this threshold (a trim never takes it),
    // so a burst (a level let go, peers' requests) would stay resident.
    mallopt(M_TRIM_THRESHOLD, 8 * 1024 * 1024);
    mallopt(M_TOP_PAD, 2 * 1024 * 1024);
    mallopt(M_MMAP_THRESHOLD, 32 * 1024 * 1024);
    // Peers that hang up must not kill the process through a write.
    signal(SIGPIPE, SIG_IGN);
    SDL_SetMainReady();
    engine_main(argc, argv);
}
