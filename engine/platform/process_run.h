// Running a command line of the system shell and collecting what it prints,
// without a copy of the calling process: the engine's threads and its Ruby
// state never run in the child.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// The most of a command's output that is kept; what comes after it is read
// (so that the command can finish) and dropped.
constexpr size_t PROCESS_OUTPUT_CAP = 16u * 1024 * 1024;

struct process_result {
    std::string output;  // at most PROCESS_OUTPUT_CAP bytes
    int status = -1;     // see process_run
    uint64_t dropped = 0;  // bytes read past the cap
};

// Runs command under /bin/sh -c in a process group of its own, with standard
// input from /dev/null, standard output (and, with join_stderr, standard
// error) into a pipe, and no other descriptor of this process. Returns when
// the shell exits, with what the pipe holds by then: a program the command
// left running in the background is not waited for, even while it keeps the
// pipe open. status is the exit status, 128 + the signal's number for a
// shell a signal ended. False (status -1, no output) when no process could
// be started, also once process_end_all has run.
bool process_run(const char *command, bool join_stderr, process_result *result);

// Asks the commands being run to end (SIGTERM to their process groups), so
// that a tick waiting for one can return: on a quit request, which the
// command, in a group of its own, does not get from the terminal itself.
// From any thread.
void process_end_running(void);

// Ends what commands left behind (and a command still running): SIGTERM to
// each of their process groups, SIGKILL to what is left of them a moment
// later. Afterwards process_run starts nothing. At quit, from any thread.
void process_end_all(void);
