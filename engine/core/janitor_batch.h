// Work handed to the janitor by callers that do not wait for it (the log's
// lines, appends to logs/puts.txt), carried out in batches: what callers
// hand over waits in the order it came, and one job takes all of it and
// carries it out in one go (one open of a file, a few writes), rather than
// a job, an open and a write a piece.
//
// What waits is bounded: a caller that finds `max` waiting carries that out
// itself before it adds more, after the batch another thread may be
// carrying out. So a caller that hands work over faster than it gets done
// slows down rather than memory growing, and an exit waits for that much
// at most. With no janitor to queue a job on (not started, stopping), the
// caller carries out what waits at once.
#pragma once

#include <cstddef>
#include <mutex>
#include <utility>

#include "core/janitor.h"

// Waiting is what the owner keeps waiting (a list, a queue), empty when made
// with {}; run carries out a batch taken from it, pieces in the order they
// were added. Set max and run; the rest starts empty.
template <typename Waiting>
struct janitor_batch {
    size_t max;                   // weight that may wait
    void (*run)(Waiting &batch);  // carries the batch out and lets it go

    std::mutex mutex{};  // guards waiting, weight and job_queued
    Waiting waiting{};
    size_t weight = 0;
    bool job_queued = false;
    // Held while a batch is taken and carried out, so batches are carried
    // out one at a time, in the order they were taken, whichever thread
    // runs them.
    std::mutex runner{};
};

// Detaches everything waiting, not carried out (for a restart that drops
// what a run before left).
template <typename Waiting>
Waiting janitor_batch_take(janitor_batch<Waiting> *b) {
    Waiting taken{};
    std::lock_guard<std::mutex> lock(b->mutex);
    std::swap(taken, b->waiting);
    b->weight = 0;
    return taken;
}

// Carries out everything waiting on the calling thread, after the batch
// another thread may be carrying out.
template <typename Waiting>
void janitor_batch_run(janitor_batch<Waiting> *b) {
    std::lock_guard<std::mutex> runner(b->runner);
    Waiting batch = janitor_batch_take(b);
    b->run(batch);
}

template <typename Waiting>
void janitor_batch_job(void *arg) {
    janitor_batch<Waiting> *b = static_cast<janitor_batch<Waiting> *>(arg);
    {
        // Cleared before the batch is taken: whatever comes after the take
        // queues a job of its own.
        std::lock_guard<std::mutex> lock(b->mutex);
        b->job_queued = false;
    }
    janitor_batch_run(b);
}

// Hands over a piece weighing weight: add(waiting) puts it after what
// waits, under the lock. A job is queued unless one is already. False when
// none could be: what waits, the piece included, was carried out on the
// calling thread.
template <typename Waiting, typename Add>
bool janitor_batch_add(janitor_batch<Waiting> *b, size_t weight, Add add) {
    bool full;
    {
        std::lock_guard<std::mutex> lock(b->mutex);
        full = b->weight >= b->max;
    }
    if (full) janitor_batch_run(b);

    bool submit = false;
    {
        std::lock_guard<std::mutex> lock(b->mutex);
        add(b->waiting);
        b->weight += weight;
        if (!b->job_queued) b->job_queued = submit = true;
    }
    if (!submit || janitor_submit(janitor_batch_job<Waiting>, b, -1, false)) return true;
    {
        std::lock_guard<std::mutex> lock(b->mutex);
        b->job_queued = false;
    }
    janitor_batch_run(b);
    return false;
}

// What waits now, counted as the bound counts it.
template <typename Waiting>
size_t janitor_batch_waiting(janitor_batch<Waiting> *b) {
    std::lock_guard<std::mutex> lock(b->mutex);
    return b->weight;
}
