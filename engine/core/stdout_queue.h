// Standard output, written by a thread of its own, so that whoever prints
// (the log's publication, which carries Ruby's print and p) never waits for
// whoever reads it: a pipe nobody reads, a terminal paused with Ctrl+S or a
// pager left on a page holds up that thread alone.
//
// What waits for it is bounded. Past STDOUT_QUEUE_MAX, lines are left out
// of standard output (and only there: the log file and logs/puts.txt are
// written apart), until what waits is down to half of it; the next thing
// written then is a line saying how many were left out. Lines are counted
// by their ends: a text of three lines is three.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "core/log.h"

constexpr size_t STDOUT_QUEUE_MAX = 4u << 20;
// How long an exit waits for standard output to take what waits.
constexpr int STDOUT_QUEUE_EXIT_MS = 1000;
// The last part of that, after standard output is stopped, for a write under
// way to end.
constexpr int STDOUT_QUEUE_STOP_MS = 200;

// One go of output, built apart and handed over at once: whole lines, short
// ones copied together, a long shared text referenced where it is.
struct stdout_piece {
    std::string bytes;
    log_text *text = nullptr;  // after bytes; a reference of the piece's own
    std::string after;         // after text
    size_t lines = 0;          // line ends in the piece; for a notice, the lines it tells of
    bool notice = false;       // the line saying how many lines were left out
};

struct stdout_batch {
    std::vector<stdout_piece> pieces;
};

// Adds a line: head, then text (may be null), then tail. text gets a
// reference of the batch's own.
void stdout_batch_line(stdout_batch *batch, const std::string &head, log_text *text, const char *tail);

// Hands the batch over (it is left empty): never waits for the output.
// Lines that find STDOUT_QUEUE_MAX waiting are dropped and counted.
void stdout_queue_add(stdout_batch *batch);

// Hands length bytes over as they are (for text that does not wait for the
// log's publication: before the log starts and after it ends).
void stdout_queue_write(const char *bytes, size_t length);

// Waits until standard output has taken everything handed over, at most
// timeout_ms. True when it has.
bool stdout_queue_drain(int timeout_ms);

// Bytes handed over and not yet taken by standard output.
size_t stdout_queue_pending(void);

// For an exit: waits at most timeout_ms in all, first for standard output to
// take everything, then, once it is stopped (nothing more is written, and
// text handed over later is let go), for a write under way to end
// (STDOUT_QUEUE_STOP_MS at most). Answers how many lines handed over it did
// not get: left out and not yet told of, still waiting, in a write that has
// not ended (a pipe takes a write whole or not at all), and those whose
// write failed (a reader gone, a full disk).
size_t stdout_queue_finish(int timeout_ms);

// Undoes stdout_queue_finish for a process that goes on (logging started
// again): standard output takes text again, from where it stopped, and
// counts what it misses afresh.
void stdout_queue_resume(void);
