#include "core/quit_watchdog.h"

#include <SDL.h>
#include <unistd.h>

#include <atomic>

#include "core/log.h"
#include "platform/process_run.h"

namespace {

std::atomic<uint64_t> requested_at{0};

// Runs on the thread that queues the event: the main thread, whose loop
// also turns SIGTERM and SIGINT into SDL_QUIT.
int quit_event_watch(void *, SDL_Event *event) {
    if (event->type == SDL_QUIT) {
        uint64_t none = 0;
        // SDL_GetTicks64 is never 0 here: SDL was initialised well before.
        // A command the tick waits for is asked to end with the first
        // request, as Ctrl+C in a terminal ends a foreground command.
        if (requested_at.compare_exchange_strong(none, SDL_GetTicks64()))
            process_end_running();
    }
    return 1;
}

int flush_log(void *done) {
    log_flush_now();
    SDL_SemPost(static_cast<SDL_sem *>(done));
    return 0;
}

// Publishes what the log holds, waiting for it at most
// QUIT_WATCHDOG_FLUSH_MS: an output that takes no more (a pipe nobody
// reads, a terminal paused with Ctrl+S, a hung disk) holds up the thread
// that writes to it, and the process ends all the same.
void flush_log_within_bound() {
    SDL_sem *done = SDL_CreateSemaphore(0);
    SDL_Thread *thread = done ? SDL_CreateThread(flush_log, "log flush", done) : nullptr;
    if (!thread) {
        if (done) SDL_DestroySemaphore(done);
        log_flush_now();
        return;
    }
    SDL_DetachThread(thread);
    // The semaphore stays: a late flush still posts it, and the process is
    // about to end.
    SDL_SemWaitTimeout(done, QUIT_WATCHDOG_FLUSH_MS);
}

}  // namespace

void quit_watchdog_start(void) {
    requested_at = 0;
    SDL_AddEventWatch(quit_event_watch, nullptr);
}

void quit_watchdog_stop(void) {
    SDL_DelEventWatch(quit_event_watch, nullptr);
}

uint64_t quit_watchdog_requested_at(void) {
    return requested_at.load();
}

void quit_watchdog_check(void) {
    uint64_t at = requested_at.load();
    if (at == 0 || SDL_GetTicks64() - at < QUIT_WATCHDOG_MS) return;
    log_error("Engine", "The game's tick did not return within 3 seconds of the quit request; exiting.");
    flush_log_within_bound();
    // Also a command the tick may be waiting for, and what others left.
    process_end_all();
    // The simulation thread is still inside Ruby: no exit handlers, no
    // destructors that could run into it.
    _exit(1);
}
