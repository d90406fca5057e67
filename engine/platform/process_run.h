// Running a command line of the system shell and collecting what it prints,
// without a copy of the calling process: the engine's threads and its Ruby
// state never run in the child.
#pragma once

#include <string>

// Runs command under /bin/sh -c with standard input from /dev/null and its
// standard output (and, with join_stderr, its standard error) read through a
// pipe into *output until the command and everything it started have closed
// it. *status is the exit status, 128 + the signal's number for a command a
// signal ended, 127 when the shell could not run it. False (and *status -1)
// when no process could be started; then *output is empty.
bool process_run(const char *command, bool join_stderr, std::string *output, int *status);
