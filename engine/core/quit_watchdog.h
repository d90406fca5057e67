// Bounds how long quitting takes. Once a quit has begun (the window closed,
// SIGTERM or SIGINT, the game's request_quit, or any other end of the game's
// ticks), the process ends within QUIT_BOUND_MS whatever a janitor worker,
// the audio device, a command or a write is doing: a thread of the
// watchdog's own, which nothing it waits for can hold up, ends it with exit
// code 1 and one line saying what the engine stopped waiting for. An
// endless loop in tick, a worker inside a read that the kernel never
// returns from (a hung network disk), a device that never closes would
// otherwise leave only SIGKILL. The thread runs from the first moments of
// main, so a signal that comes while start-up is held up (a read of a game
// file on a hung disk) is bounded the same way.
#pragma once

#include <stdint.h>

#include <chrono>
#include <string>
#include <vector>

#include "core/janitor.h"

// How long the simulation thread has to end after a quit request reached
// the game.
constexpr uint64_t QUIT_WATCHDOG_MS = 3000;
// How long the whole quit may take, from its start (the first quit
// request or signal, during start-up too, or the end of the game's last
// tick when the game ended by itself) to the process's end: the rest of
// start-up, the tick's end, the last frame and every shutdown step.
constexpr uint64_t QUIT_BOUND_MS = 5000;
// How long the watchdog then gives the log (and logs/puts.txt) to take
// what waits and its last line, the line on standard error included when
// the log file cannot take it: far more than what may wait takes to write.
constexpr uint32_t QUIT_WATCHDOG_FLUSH_MS = 2000;

// Starts the watchdog's thread and has SIGTERM and SIGINT wake it. First
// thing in main, after the signal handlers and before anything that can
// block: from here on a signal begins the quit's bound. The signals are
// kept off the main thread from then on (the watchdog's thread takes them:
// the main thread may wait in a read no signal wakes); processes it forks
// get them back. The main thread is the one whose steps quit_watchdog_step
// names.
void quit_watchdog_start(void);

// Start-up is over and the main loop is about to run: quit requests are
// noticed from now on (an SDL event watch; the first request also asks
// the commands being run to end), a signal that came during start-up
// reaches the game as one, and the game's tick has its 3 s from then on.
void quit_watchdog_running(void);

// The simulation thread has ended: a quit that no request began (the game
// asked for it, a batch run ended) begins now.
void quit_watchdog_tick_ended(void);

// Names the step of start-up or of the quit the main thread is in ("the
// game's metadata", "the audio device"), for the line the watchdog writes
// should the step not end in time. Once the watchdog is ending the process,
// waits for that end instead.
void quit_watchdog_step(const char *what);

// When the quit's bound runs out; time_point::max() while no quit has
// begun.
std::chrono::steady_clock::time_point quit_watchdog_deadline(void);

// Ends the process for the bound that ran out while janitor workers were
// still in a job: one line naming them (in the log, or on standard error
// when the log file cannot take it), the log's last lines written within
// QUIT_WATCHDOG_FLUSH_MS, exit code 1.
[[noreturn]] void quit_watchdog_end_for_workers(const std::vector<janitor_busy> &left);
