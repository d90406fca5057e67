#pragma once

#include <semaphore.h>
#include <signal.h>

// SIGTERM and SIGINT, taken from the first instruction of main: a quit asked
// for while the engine starts up is kept until the main loop runs, which
// turns it into the quit request (as closing the window does), so the game
// shuts down cleanly instead of being killed half-way through start-up. The
// quit watchdog hears of it at once (quit_signal_wake_on) and bounds it from
// then on, a start-up that never ends included. While a message box is up
// nothing else would notice them: there they end the process.

// Installs the handlers. First thing in main, before any thread exists.
void quit_signal_install(void);

// SIGTERM and SIGINT, for a thread's signal mask.
sigset_t quit_signal_set(void);

// True once for every signal that came since the last call.
bool quit_signal_take(void);

// True when a signal has come since the handlers were installed.
bool quit_signal_seen(void);

// From now on every signal also posts wake (a POSIX semaphore, which a
// signal handler may post), so a thread that waits on it hears of a quit
// request even while the main thread is held up. Posted at once when a
// signal came before.
void quit_signal_wake_on(sem_t *wake);

// From now on a signal ends the process with exit_code, and one already
// noted ends it at once. Called by the thread about to show a message box:
// SDL shows it in a helper process forked by that thread, which is ended
// with the process rather than left on the screen.
void quit_signal_exit_from_now(int exit_code);
