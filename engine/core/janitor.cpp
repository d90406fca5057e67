#include "core/janitor.h"

#include <SDL.h>
#include <stdint.h>

struct janitor_job {
    janitor_fn fn;
    void *arg;
    janitor_job *next;
};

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
};

// Slot 0 is the shared queue; slots 1..4 belong to worker threads 1..4.
static janitor_queue janitor_slots[JANITOR_MAX_WORKERS + 1];
static int janitor_workers = 0;
// Runs the shared queue when there are no workers.
static SDL_threadID janitor_inline_runner = 0;

int janitor_worker_count_for_cpus(int cpus) {
    if (cpus > 7) cpus = 7;
    // Three CPUs stay with the main, simulation and audio threads.
    return cpus < 3 ? 0 : cpus - 3;
}

static void janitor_clear(void) {
    SDL_zeroa(janitor_slots);
    janitor_workers = 0;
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
    if (!job && janitor_slots[0].mutex) job = janitor_take_head(&janitor_slots[0]);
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
    while (job) {
        janitor_job *next = job->next;
        job->fn(job->arg);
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

static int janitor_worker(void *data) {
    janitor_queue *queue = (janitor_queue *)data;
    if (queue->priority != SDL_THREAD_PRIORITY_NORMAL)
        SDL_SetThreadPriority((SDL_ThreadPriority)queue->priority);
    for (;;) {
        janitor_job *job = janitor_pop_job(queue);
        if (!job) {
            SDL_SemWait(queue->semaphore);
            job = janitor_pop_job(queue);
            if (!job) {
                // Only reached when shutdown could not queue a stop job and
                // set the flag directly.
                if (SDL_AtomicGet(&queue->quit)) return 0;
                continue;
            }
        }
        job->fn(job->arg);
        SDL_free(job);
        if (SDL_AtomicGet(&queue->quit)) return 0;
    }
}

bool janitor_init(void) {
    return janitor_init_with_workers(janitor_worker_count_for_cpus(SDL_GetCPUCount()));
}

bool janitor_init_with_workers(int workers) {
    if (janitor_slots[0].mutex || janitor_workers) janitor_quit();
    janitor_clear();
    if (workers < 0) workers = 0;
    if (workers > JANITOR_MAX_WORKERS) workers = JANITOR_MAX_WORKERS;

    janitor_slots[0].mutex = SDL_CreateMutex();
    janitor_inline_runner = SDL_ThreadID();
    // Every worker runs at normal priority, the last one (which gets every
    // engine job) too: whatever a worker does, it takes locks every thread
    // of the process shares (the kernel's lock on the memory map in each
    // page fault, the allocator's locks), and one at low priority that is
    // preempted holding one on a busy machine waits hundreds of
    // milliseconds for a CPU, with the simulation thread behind it.
    for (int slot = 0; slot <= workers; ++slot)
        janitor_slots[slot].priority = SDL_THREAD_PRIORITY_NORMAL;
    if (!janitor_slots[0].mutex) return true;  // submissions are refused; callers do the work

    for (int slot = 1; slot <= workers; ++slot) {
        janitor_queue *queue = &janitor_slots[slot];
        queue->mutex = SDL_CreateMutex();
        queue->semaphore = queue->mutex ? SDL_CreateSemaphore(0) : nullptr;
        if (queue->semaphore) {
            char name[16];
            SDL_snprintf(name, sizeof name, "janitor%d", slot);
            queue->thread = SDL_CreateThread(janitor_worker, name, queue);
        }
        if (!queue->thread) {
            if (queue->semaphore) SDL_DestroySemaphore(queue->semaphore);
            if (queue->mutex) SDL_DestroyMutex(queue->mutex);
            queue->semaphore = nullptr;
            queue->mutex = nullptr;
            break;
        }
        ++janitor_workers;
    }
    return true;
}

bool janitor_submit(janitor_fn fn, void *arg, int index, bool at_front) {
    int workers = janitor_workers;
    int slot = 0;
    if (index == -1)
        slot = workers;
    else if (index >= 0 && index <= workers)
        slot = index;
    janitor_queue *queue = &janitor_slots[slot];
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
            if (janitor_slots[i].semaphore) SDL_SemPost(janitor_slots[i].semaphore);
        }
    }
    return true;
}

int janitor_thread_count(void) { return janitor_workers; }

bool janitor_running(void) {
    return janitor_slots[0].mutex && !SDL_AtomicGet(&janitor_slots[0].quit);
}

bool janitor_runs_elsewhere(void) {
    if (!janitor_running()) return false;
    const int workers = janitor_workers;
    if (workers == 0) return SDL_ThreadID() != janitor_inline_runner;
    SDL_Thread *last = janitor_slots[workers].thread;
    return last && SDL_ThreadID() != SDL_GetThreadID(last) && !SDL_AtomicGet(&janitor_slots[workers].quit);
}

void janitor_run_inline(void) {
    if (janitor_workers == 0) janitor_run_all(&janitor_slots[0]);
}

void janitor_quit(void) {
    janitor_queue *shared = &janitor_slots[0];
    if (shared->mutex) janitor_set_quit(shared);
    if (janitor_workers == 0) janitor_run_all(shared);

    // Every worker is told first and joined after, so they wind down
    // together rather than one after another.
    for (int slot = 1; slot <= janitor_workers; ++slot) {
        janitor_queue *queue = &janitor_slots[slot];
        if (!queue->thread) continue;
        // Behind every job already queued for this worker, so they all run
        // before it exits.
        if (!janitor_submit(janitor_stop_job, queue, slot, false)) {
            janitor_set_quit(queue);
            SDL_SemPost(queue->semaphore);
        }
    }
    for (int slot = 1; slot <= janitor_workers; ++slot) {
        janitor_queue *queue = &janitor_slots[slot];
        if (!queue->thread) continue;
        SDL_WaitThread(queue->thread, nullptr);
        queue->thread = nullptr;
        // Jobs that arrived after the stop job was queued still run.
        janitor_run_all(queue);
        SDL_DestroySemaphore(queue->semaphore);
        SDL_DestroyMutex(queue->mutex);
        queue->semaphore = nullptr;
        queue->mutex = nullptr;
    }

    // Shared jobs that no worker reached before stopping.
    janitor_run_all(shared);
    if (shared->mutex) SDL_DestroyMutex(shared->mutex);
    janitor_clear();
}
