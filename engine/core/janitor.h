// Background worker pool for slow work that must not stall the main or the
// simulation thread (log publishing, render-stream writes).
//
// Every engine job goes to the last worker, so engine jobs run one at a time
// in submission order. Workers run at normal priority. With too few CPUs for
// any worker, jobs wait in a shared queue that the main thread runs after
// each frame (janitor_run_inline) and at shutdown (janitor_quit).
#pragma once

#include <chrono>
#include <cstdint>
#include <vector>

typedef void (*janitor_fn)(void *arg);

// Most worker threads the pool starts.
constexpr int JANITOR_MAX_WORKERS = 4;

// Starts min(CPU count, 7) - 3 workers (none with three CPUs or fewer).
// Always succeeds: a thread, mutex or semaphore that cannot be made only
// means fewer workers.
bool janitor_init(void);

// As janitor_init with an explicit worker count (clamped to 0..4).
bool janitor_init_with_workers(int workers);

// Worker count janitor_init uses for a given CPU count.
int janitor_worker_count_for_cpus(int cpus);

// Queues fn(arg). index -1 is the last worker (the shared queue when there
// are no workers); 0..worker count selects that slot (0 is the shared queue);
// any other index the shared queue. at_front puts the job before every job
// already queued there. False, queueing nothing, when the slot is stopping,
// the pool is not running, fn is null or memory runs out.
bool janitor_submit(janitor_fn fn, void *arg, int index, bool at_front);

int janitor_thread_count(void);

// True while the pool takes jobs (between janitor_init and janitor_quit).
bool janitor_running(void);

// True when an engine job (index -1) queued now runs on a thread other
// than the caller's: a worker, or with none the thread that started the
// pool (which runs them after each frame). A caller may then wait for it.
bool janitor_runs_elsewhere(void);

// With no workers, runs every job of the shared queue on the calling thread,
// in order; does nothing when there are workers.
void janitor_run_inline(void);

// Stops the pool: refuses new shared jobs, lets every worker finish the
// jobs queued before its stop, runs whatever is left on the calling thread,
// and frees the pool.
void janitor_quit(void);

// A thread of the pool inside a job: for saying what a quit waits for.
struct janitor_busy {
    char name[16];     // the worker's thread name ("janitor1"); "" for the thread that runs the shared queue
    long tid;          // its kernel thread id
    uint64_t job_ms;   // how long it has been in that job
};

// janitor_quit, waiting for the workers until deadline at most. A worker
// still in a job then is left behind: it is detached, and its queue, the
// jobs queued behind its job and the pool are never freed under it (it runs
// them, should its job ever return); nothing more is run on the calling
// thread. True when every worker ended; false with those left behind in
// *left (optional).
bool janitor_quit_until(std::chrono::steady_clock::time_point deadline, std::vector<janitor_busy> *left);

// Whether the thread that runs the shared queue's jobs for want of workers
// (the main thread) is in one now; *busy (optional) says since when.
bool janitor_inline_busy(janitor_busy *busy);
