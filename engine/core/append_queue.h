// Appends to host files that the caller does not wait for (logs/puts.txt):
// each text followed by a line end, in the order they were asked for. A
// janitor job takes every text waiting and writes them with one open of
// the file and as few writes as the system allows, rather than a job, an
// open and two writes a text (core/janitor_batch.h).
//
// What waits is bounded: a caller that finds APPEND_QUEUE_WAITING_MAX
// waiting (or LOG_LENT_WAITING_MAX of lent texts) waits until the janitor
// has taken it before it queues more, so a game that prints faster than
// the disk takes it slows down instead of growing, and an exit waits for
// that much at most.
#pragma once

#include <cstddef>

#include "core/log.h"

// What may wait: the texts' bytes (a lent text's apart), each counted with
// APPEND_QUEUE_RECORD_BYTES more for what holds it.
constexpr size_t APPEND_QUEUE_WAITING_MAX = 4u << 20;
constexpr size_t APPEND_QUEUE_RECORD_BYTES = 64;

// Queues text and a line end for "directory/name" (the rules of
// host_save_file; a refused name writes nothing). The queue takes a
// reference of its own. When no janitor job can be queued (the pool is
// stopping, or not running) the text is written before this returns.
void append_queue_add(const char *directory, const char *name, log_text *text);

// Writes everything waiting, on the calling thread, after the batch another
// thread may be writing.
void append_queue_flush(void);

// What waits now, counted as the bound counts it.
size_t append_queue_waiting(void);
