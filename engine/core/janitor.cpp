#include "core/janitor.h"

#include <SDL.h>
#include <stdint.h>

#include <algorithm>
#include <atomic>
#include <new>

#include "platform/thread_call.h"

struct janitor_job {
    janitor_fn fn;
    void *arg;
    janitor_job *next;
};

struct janitor_pool;

struct janitor_queue {
    // Worker slot: set by the stop job, after which the worker exits.
    // Shared slot: set at shutdown, refusing new jobs. Read by submitters on
    // other threads, hence atomic; written under mutex.
    SDL_atomic_t quit;
    SDL_Thread *thread;   // none for the shared queue
    int32_t priority;     // SDL_THREAD_PRIORITY_NORMAL (1) or _LOW (0)
    janitor_job *head;    // guarded by mutex
    janitor_job *tail;
    SDL_mutex *mutex;
    SDL_sem *semaphore;   // none for the shared queue
    SDL_sem *ended;       // posted by the worker as it returns
    janitor_pool *pool;
    std::atomic<long> tid;          // the worker's kernel thread id
    std::atomic<uint64_t> job_at;   // janitor_now_ms when its job began; 0 between jobs
};

struct janitor_pool {
    // Slot 0 is the shared queue; slots 1..4 belong to worker threads 1..4.
    janitor_queue slots[JANITOR_MAX_WORKERS + 1];
    int workers;
    // Runs the shared queue when there are no workers.
    SDL_threadID inline_runner;
    // The thread running shared jobs on its own (janitor_run_all), and since
    // when; 0 while none does.
    std::atomic<long> inline_tid;
    std::atomic<uint64_t> inline_job_at;
    janitor_pool *next_left;  // pools whose workers were left behind
};

// The running pool; null before janitor_init and after janitor_quit.
static std::atomic<janitor_pool *> janitor_current{nullptr};
// Pools with a worker left behind at quit: kept, never freed, since those
// workers may still use them.
static janitor_pool *janitor_left_pools = nullptr;

static uint64_t janitor_now_ms(void) {
    using namespace std::chrono;
    // Never 0, which means "not in a job".
    return (uint64_t)duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count() + 1;
}

int janitor_worker_count_for_cpus(int cpus) {
    if (cpus > 7) cpus = 7;
    // Three CPUs stay with the main, simulation and audio threads.
    return cpus < 3 ? 0 : cpus - 3;
}

static janitor_job *janitor_take_head(janitor_queue *queue) {
    SDL_LockMutex(queue->mutex);
    janitor_job *job = queue->head;
    if (job) {
        queue->head = job->next;
        if (!queue->head) queue->tail = nullptr;
        job->next = nullptr;
    }
    SDL_UnlockMutex(queue->mutex);
    return job;
}

// A worker empties its own queue before it helps with shared jobs.
static janitor_job *janitor_pop_job(janitor_queue *queue) {
    janitor_job *job = janitor_take_head(queue);
    janitor_queue *shared = &queue->pool->slots[0];
    if (!job && shared->mutex) job = janitor_take_head(shared);
    return job;
}

// Detaches the whole list under the lock, then runs it outside the lock so
// a job may submit further jobs.
static void janitor_run_all(janitor_queue *queue) {
    if (!queue->mutex) return;
    SDL_LockMutex(queue->mutex);
    janitor_job *job = queue->head;
    queue->head = queue->tail = nullptr;
    SDL_UnlockMutex(queue->mutex);
    janitor_pool *pool = queue->pool;
    if (job) pool->inline_tid = thread_call_self_id();
    while (job) {
        janitor_job *next = job->next;
        pool->inline_job_at = janitor_now_ms();
        job->fn(job->arg);
        pool->inline_job_at = 0;
        SDL_free(job);
        job = next;
    }
}

static void janitor_set_quit(janitor_queue *queue) {
    SDL_LockMutex(queue->mutex);
    SDL_AtomicSet(&queue->quit, 1);
    SDL_UnlockMutex(queue->mutex);
}

static void janitor_stop_job(void *arg) { janitor_set_quit((janitor_queue *)arg); }

static void janitor_work(janitor_queue *queue) {
    for (;;) {
        janitor_job *job = janitor_pop_job(queue);
        if (!job) {
            SDL_SemWait(queue->semaphore);
            job = janitor_pop_job(queue);
            if (!job) {
                // Only reached when shutdown could not queue a stop job and
                // set the flag directly.
                if (SDL_AtomicGet(&queue->quit)) return;
                continue;
            }
        }
        queue->job_at = janitor_now_ms();
        job->fn(job->arg);
        queue->job_at = 0;
        SDL_free(job);
        if (SDL_AtomicGet(&queue->quit)) return;
    }
}

static int janitor_worker(void *data) {
    janitor_queue *queue = (janitor_queue *)data;
    queue->tid = thread_call_self_id();
    if (queue->priority != SDL_THREAD_PRIORITY_NORMAL)
        SDL_SetThreadPriority((SDL_ThreadPriority)queue->priority);
    janitor_work(queue);
    // Quitting waits for this, for a while at most.
    SDL_SemPost(queue->ended);
    return 0;
}

bool janitor_init(void) {
    return janitor_init_with_workers(janitor_worker_count_for_cpus(SDL_GetCPUCount()));
}

bool janitor_init_with_workers(int workers) {
    if (janitor_current.load()) janitor_quit();
    if (workers < 0) workers = 0;
    if (workers > JANITOR_MAX_WORKERS) workers = JANITOR_MAX_WORKERS;

    janitor_pool *pool = new (std::nothrow) janitor_pool();
    if (!pool) return true;  // submissions are refused; callers do the work
    for (janitor_queue &queue : pool->slots) queue.pool = pool;
    pool->slots[0].mutex = SDL_CreateMutex();
    pool->inline_runner = SDL_ThreadID();
    // Every worker runs at normal priority, the last one (which gets every
    // engine job) too: whatever a worker does, it takes locks every thread
    // of the process shares (the kernel's lock on the memory map in each
    // page fault, the allocator's locks), and one at low priority that is
    // preempted holding one on a busy machine waits hundreds of
    // milliseconds for a CPU, with the simulation thread behind it.
    for (int slot = 0; slot <= workers; ++slot)
        pool->slots[slot].priority = SDL_THREAD_PRIORITY_NORMAL;
    if (!pool->slots[0].mutex) {
        delete pool;
        return true;
    }

    for (int slot = 1; slot <= workers; ++slot) {
        janitor_queue *queue = &pool->slots[slot];
        queue->mutex = SDL_CreateMutex();
        queue->semaphore = queue->mutex ? SDL_CreateSemaphore(0) : nullptr;
        queue->ended = queue->semaphore ? SDL_CreateSemaphore(0) : nullptr;
        if (queue->ended) {
            char name[16];
            SDL_snprintf(name, sizeof name, "janitor%d", slot);
            queue->thread = SDL_CreateThread(janitor_worker, name, queue);
        }
        if (!queue->thread) {
            if (queue->ended) SDL_DestroySemaphore(queue->ended);
            if (queue->semaphore) SDL_DestroySemaphore(queue->semaphore);
            if (queue->mutex) SDL_DestroyMutex(queue->mutex);
            queue->ended = nullptr;
            queue->semaphore = nullptr;
            queue->mutex = nullptr;
            break;
        }
        ++pool->workers;
    }
    janitor_current = pool;
    return true;
}

bool janitor_submit(janitor_fn fn, void *arg, int index, bool at_front) {
    janitor_pool *pool = janitor_current.load();
    if (!pool) return false;
    int workers = pool->workers;
    int slot = 0;
    if (index == -1)
        slot = workers;
    else if (index >= 0 && index <= workers)
        slot = index;
    janitor_queue *queue = &pool->slots[slot];
    if (!fn || !queue->mutex || SDL_AtomicGet(&queue->quit)) return false;

    janitor_job *job = (janitor_job *)SDL_calloc(1, sizeof(janitor_job));
    if (!job) return false;
    job->fn = fn;
    job->arg = arg;

    SDL_LockMutex(queue->mutex);
    // Checked again under the lock: a job queued behind a worker's stop job
    // would otherwise never run.
    if (SDL_AtomicGet(&queue->quit)) {
        SDL_UnlockMutex(queue->mutex);
        SDL_free(job);
        return false;
    }
    if (at_front) {
        job->next = queue->head;
        queue->head = job;
        if (!queue->tail) queue->tail = job;
    } else {
        if (queue->tail)
            queue->tail->next = job;
        else
            queue->head = job;
        queue->tail = job;
    }
    SDL_UnlockMutex(queue->mutex);

    if (slot > 0) {
        SDL_SemPost(queue->semaphore);
    } else {
        for (int i = 1; i <= workers; ++i) {
            if (pool->slots[i].semaphore) SDL_SemPost(pool->slots[i].semaphore);
        }
    }
    return true;
}

int janitor_thread_count(void) {
    janitor_pool *pool = janitor_current.load();
    return pool ? pool->workers : 0;
}

bool janitor_running(void) {
    janitor_pool *pool = janitor_current.load();
    return pool && !SDL_AtomicGet(&pool->slots[0].quit);
}

bool janitor_runs_elsewhere(void) {
    janitor_pool *pool = janitor_current.load();
    if (!pool || SDL_AtomicGet(&pool->slots[0].quit)) return false;
    const int workers = pool->workers;
    if (workers == 0) return SDL_ThreadID() != pool->inline_runner;
    SDL_Thread *last = pool->slots[workers].thread;
    return last && SDL_ThreadID() != SDL_GetThreadID(last) && !SDL_AtomicGet(&pool->slots[workers].quit);
}

void janitor_run_inline(void) {
    janitor_pool *pool = janitor_current.load();
    if (pool && pool->workers == 0) janitor_run_all(&pool->slots[0]);
}

// Waits for the worker until deadline; true when it ended.
static bool janitor_worker_ended(janitor_queue *queue, std::chrono::steady_clock::time_point deadline) {
    using namespace std::chrono;
    if (deadline == steady_clock::time_point::max()) return SDL_SemWait(queue->ended) == 0;
    for (;;) {
        const auto left = duration_cast<milliseconds>(deadline - steady_clock::now()).count() + 1;
        const Uint32 ms = left <= 0 ? 0 : (Uint32)std::min<long long>(left, 1 << 30);
        const int waited = SDL_SemWaitTimeout(queue->ended, ms);
        if (waited == 0) return true;
        if (ms == 0 || steady_clock::now() >= deadline) return false;
    }
}

static janitor_busy janitor_busy_of(const char *name, long tid, uint64_t job_at) {
    janitor_busy busy = {};
    SDL_strlcpy(busy.name, name, sizeof busy.name);
    busy.tid = tid;
    const uint64_t now = janitor_now_ms();
    busy.job_ms = job_at && now > job_at ? now - job_at : 0;
    return busy;
}

bool janitor_quit_until(std::chrono::steady_clock::time_point deadline, std::vector<janitor_busy> *left) {
    janitor_pool *pool = janitor_current.load();
    if (!pool) return true;
    janitor_queue *shared = &pool->slots[0];
    janitor_set_quit(shared);
    if (pool->workers == 0) janitor_run_all(shared);

    // Every worker is told first and waited for after, so they wind down
    // together rather than one after another.
    for (int slot = 1; slot <= pool->workers; ++slot) {
        janitor_queue *queue = &pool->slots[slot];
        if (!queue->thread) continue;
        // Behind every job already queued for this worker, so they all run
        // before it exits.
        if (!janitor_submit(janitor_stop_job, queue, slot, false)) {
            janitor_set_quit(queue);
            SDL_SemPost(queue->semaphore);
        }
    }
    bool all_ended = true;
    for (int slot = 1; slot <= pool->workers; ++slot) {
        janitor_queue *queue = &pool->slots[slot];
        if (!queue->thread) continue;
        if (!janitor_worker_ended(queue, deadline)) {
            if (left) left->push_back(janitor_busy_of(SDL_GetThreadName(queue->thread), queue->tid, queue->job_at));
            SDL_DetachThread(queue->thread);
            queue->thread = nullptr;
            all_ended = false;
            continue;
        }
        SDL_WaitThread(queue->thread, nullptr);
        queue->thread = nullptr;
        // Jobs that arrived after the stop job was queued still run, unless
        // a worker is left behind: then the process is about to end.
        if (all_ended) janitor_run_all(queue);
    }
    janitor_current = nullptr;
    if (!all_ended) {
        pool->next_left = janitor_left_pools;
        janitor_left_pools = pool;
        return false;
    }

    for (int slot = 1; slot <= pool->workers; ++slot) {
        janitor_queue *queue = &pool->slots[slot];
        if (!queue->mutex) continue;
        SDL_DestroySemaphore(queue->ended);
        SDL_DestroySemaphore(queue->semaphore);
        SDL_DestroyMutex(queue->mutex);
    }
    // Shared jobs that no worker reached before stopping.
    janitor_run_all(shared);
    SDL_DestroyMutex(shared->mutex);
    delete pool;
    return true;
}

void janitor_quit(void) { janitor_quit_until(std::chrono::steady_clock::time_point::max(), nullptr); }

bool janitor_inline_busy(janitor_busy *busy) {
    janitor_pool *pool = janitor_current.load();
    const uint64_t at = pool ? pool->inline_job_at.load() : 0;
    if (at == 0) return false;
    if (busy) *busy = janitor_busy_of("", pool->inline_tid, at);
    return true;
}
