// Work handed to the janitor by callers that do not wait for it (the log's
// lines, appends to logs/puts.txt), carried out in batches: what callers
// hand over waits in the order it came, and one job takes all of it and
// carries it out in one go (one open of a file, a few writes), rather than
// a job, an open and a write a piece.
//
// What waits is bounded: a caller that finds `max` waiting (or `lent_max`
// of texts lent by their owners, which are in memory already and so weigh
// apart) waits until the janitor has taken it, so a caller that hands work
// over faster than it gets done slows down rather than memory growing, and
// an exit waits for that much at most. It carries the batch out itself only
// when nobody else would (no janitor to queue a job on, the janitor's own
// thread) or when the janitor has not taken it within
// JANITOR_BATCH_WAIT_MS (held up by other work); from then on callers do
// not wait for it again until it has taken a batch.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <utility>

#include "core/janitor.h"

constexpr int JANITOR_BATCH_WAIT_MS = 100;

// Waiting is what the owner keeps waiting (a list, a queue), empty when made
// with {}; run carries out a batch taken from it, pieces in the order they
// were added. Set max, lent_max and run; the rest starts empty.
template <typename Waiting>
struct janitor_batch {
    size_t max;                   // weight that may wait
    size_t lent_max;              // lent bytes that may wait
    void (*run)(Waiting &batch);  // carries the batch out and lets it go

    std::mutex mutex{};  // guards waiting, weight, lent and job_queued
    std::condition_variable taken{};
    Waiting waiting{};
    size_t weight = 0;
    size_t lent = 0;
    bool job_queued = false;
    // A wait for the job ran out: callers past the bound carry batches out
    // themselves, without waiting, until a job takes one again.
    bool job_stalled = false;
    // Held while a batch is taken and carried out, so batches are carried
    // out one at a time, in the order they were taken, whichever thread
    // runs them.
    std::mutex runner{};
};

// Detaches everything waiting, not carried out (for a restart that drops
// what a run before left). by_job: the queued job takes it, and whatever
// comes after the take queues a job of its own.
template <typename Waiting>
Waiting janitor_batch_take(janitor_batch<Waiting> *b, bool by_job = false) {
    Waiting taken{};
    {
        std::lock_guard<std::mutex> lock(b->mutex);
        std::swap(taken, b->waiting);
        b->weight = 0;
        b->lent = 0;
        if (by_job) b->job_queued = b->job_stalled = false;
    }
    b->taken.notify_all();
    return taken;
}

// Carries out everything waiting on the calling thread, after the batch
// another thread may be carrying out.
template <typename Waiting>
void janitor_batch_run(janitor_batch<Waiting> *b, bool by_job = false) {
    std::lock_guard<std::mutex> runner(b->runner);
    Waiting batch = janitor_batch_take(b, by_job);
    b->run(batch);
}

template <typename Waiting>
void janitor_batch_job(void *arg) {
    janitor_batch_run(static_cast<janitor_batch<Waiting> *>(arg), true);
}

// Caller holds b->mutex.
template <typename Waiting>
bool janitor_batch_full(const janitor_batch<Waiting> *b) {
    return b->weight >= b->max || b->lent >= b->lent_max;
}

// Hands over a piece weighing weight, lent of it in bytes lent by their
// owner: add(waiting) puts it after what waits, under the lock. A job is
// queued unless one is already. False when none could be: what waits, the
// piece included, was carried out on the calling thread.
template <typename Waiting, typename Add>
bool janitor_batch_add(janitor_batch<Waiting> *b, size_t weight, size_t lent, Add add) {
    bool full;
    {
        std::unique_lock<std::mutex> lock(b->mutex);
        full = janitor_batch_full(b);
        if (full && b->job_queued && !b->job_stalled && janitor_runs_elsewhere()) {
            full = !b->taken.wait_for(lock, std::chrono::milliseconds(JANITOR_BATCH_WAIT_MS),
                                      [b] { return !janitor_batch_full(b); });
            b->job_stalled = full;
        }
    }
    if (full) janitor_batch_run(b);

    bool submit = false;
    {
        std::lock_guard<std::mutex> lock(b->mutex);
        add(b->waiting);
        b->weight += weight;
        b->lent += lent;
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
