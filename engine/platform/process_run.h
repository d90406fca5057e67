// Running a command line of the system shell, or a program, and collecting
// what it prints, without a copy of the calling process: the engine's threads
// and its Ruby state never run in the child.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// The most of a command's output that is kept; what comes after it is read
// (so that the command can finish) and dropped.
constexpr size_t PROCESS_OUTPUT_CAP = 16u * 1024 * 1024;

struct process_result {
    std::string output;    // at most PROCESS_OUTPUT_CAP bytes
    int status = -1;       // the exit status; 128 + the signal's number for a
                           // program a signal ended
    int signal = 0;        // the signal that ended the program, 0 when it exited
    uint64_t dropped = 0;  // bytes read past the cap
    bool stopped = false;  // a process of it stayed stopped, so it was ended
    bool timed_out = false;  // it was ended at the deadline
    int error = 0;         // why no process started (an errno value)
};

struct process_options {
    bool join_stderr = false;  // standard error into the same pipe
    int deadline_ms = -1;      // ended (SIGKILL to its group) after this; -1: none
    // What the program started is ended (SIGKILL to its group) as soon as it
    // exits, instead of living on until quit.
    bool end_group_at_exit = false;
};

// Runs program with argv (argv[0] included, null-terminated) in a session of
// its own, so with no controlling terminal: opening /dev/tty fails at once,
// and no terminal can stop it (SIGTTIN, SIGTTOU). Its group is numbered with
// its process id. Standard input from /dev/null, standard output (and, with
// join_stderr, standard error) into a pipe, no other descriptor of this
// process, every signal at its default and none blocked. Returns when the
// program exits, with what the pipe holds by then: a program it left running
// in the background is not waited for, even while it keeps the pipe open.
// A process of its group found stopped (SIGSTOP, or a stop signal sent by
// hand) at two looks 100 ms apart ends the whole group at once (SIGKILL):
// the caller's thread must never wait for a process that cannot go on.
// False (status -1, no output, error set) when no process could be started,
// also once process_end_all has run.
bool process_run_program(const char *program, char *const argv[], const process_options &options,
                         process_result *result);

// process_run_program of /bin/sh -c command.
bool process_run(const char *command, bool join_stderr, process_result *result);

// Asks the programs being run to end (SIGTERM to their process groups), so
// that a tick waiting for one can return: on a quit request, which the
// program, in a session of its own, does not get from the terminal itself.
// From any thread.
void process_end_running(void);

// Ends what programs left behind (and a program still running): SIGTERM to
// each of their process groups, SIGKILL to what is left of them a moment
// later. Afterwards nothing starts. At quit, from any thread.
void process_end_all(void);
