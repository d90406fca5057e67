// Ends the process when the game's tick does not come back after a quit
// request (SIGTERM, SIGINT, closing the window): an endless loop in tick
// would otherwise leave only SIGKILL.
#pragma once

#include <stdint.h>

// How long the simulation thread has to end after a quit request.
constexpr uint64_t QUIT_WATCHDOG_MS = 3000;
// How long the watchdog then waits for the log to be published: far more
// than what may wait for publication takes to write.
constexpr uint32_t QUIT_WATCHDOG_FLUSH_MS = 2000;

// Starts noticing quit requests (an SDL event watch); the first one also
// asks the commands being run to end. Main thread, after SDL's events are
// initialised.
void quit_watchdog_start(void);
// Called by the main loop while the simulation thread runs: after
// QUIT_WATCHDOG_MS past the first quit request, logs one error, flushes the
// log (waiting QUIT_WATCHDOG_FLUSH_MS at most) and ends the process with
// exit code 1.
void quit_watchdog_check(void);
// Stops noticing (the simulation thread has ended).
void quit_watchdog_stop(void);

// The first quit request's SDL tick, 0 when none came.
uint64_t quit_watchdog_requested_at(void);
