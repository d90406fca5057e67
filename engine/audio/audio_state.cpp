#include "audio/audio_state.h"

#include <fcntl.h>
#include <stdlib.h>
#include <time.h>
#include <unistd.h>

#include <vector>

#include "core/janitor.h"
#include "core/log.h"

static void audio_noop_device_label(ALCdevice *, const char *) {}
static void audio_noop_context_label(ALCcontext *, const char *) {}
static void audio_noop_text(const char *) {}
static void audio_noop_buffer_label(ALuint, const char *) {}

static void audio_trace_noop(void) {}

audio_state audio_main = {
    nullptr, nullptr, 0, 0, 0, nullptr, nullptr,
    audio_noop_device_label, audio_noop_context_label, audio_noop_text, audio_trace_noop, audio_noop_text,
    audio_noop_buffer_label, 0, nullptr, nullptr, nullptr,
};

void audio_trace_hooks_reset(void)
{
    audio_main.trace_device_label = audio_noop_device_label;
    audio_main.trace_context_label = audio_noop_context_label;
    audio_main.trace_push_scope = audio_noop_text;
    audio_main.trace_pop_scope = audio_trace_noop;
    audio_main.trace_message = audio_noop_text;
    audio_main.trace_buffer_label = audio_noop_buffer_label;
}

// The calling thread's scheduler statistics; -1 where they cannot be read.
struct audio_schedstat_file {
    int fd = open("/proc/thread-self/schedstat", O_RDONLY | O_CLOEXEC);
    ~audio_schedstat_file()
    {
        if (fd >= 0)
            close(fd);
    }
};

static int64_t audio_clock_ns(clockid_t clock)
{
    timespec t;
    clock_gettime(clock, &t);
    return (int64_t)t.tv_sec * 1000000000 + t.tv_nsec;
}

// The calling thread's wait for a CPU so far (its run-queue wait), in
// nanoseconds; false where the scheduler does not tell it.
static bool audio_thread_queued_ns(int64_t *queued)
{
    static thread_local audio_schedstat_file stats;
    char text[96];
    ssize_t got = stats.fd >= 0 ? pread(stats.fd, text, sizeof text - 1, 0) : -1;
    if (got <= 0)
        return false;
    text[got] = '\0';
    char *after_cpu = nullptr;
    strtoll(text, &after_cpu, 10);  // CPU time, then the run-queue wait
    *queued = strtoll(after_cpu, nullptr, 10);
    return true;
}

// The simulation thread's own time, in nanoseconds: what it spent computing
// or waiting (for a file that is slow to read, a lock), but not what it
// spent ready to run while other processes held the CPU: the wall clock less
// the thread's run-queue wait. Where the scheduler does not tell that wait,
// the thread's CPU time, which a busy machine does not eat either.
static int64_t audio_thread_ns(void)
{
    int64_t queued = 0;
    if (!audio_thread_queued_ns(&queued))
        return audio_clock_ns(CLOCK_THREAD_CPUTIME_ID);
    return audio_clock_ns(CLOCK_MONOTONIC) - queued;
}

// The time the thread has waited for something other than a CPU (a file, a
// lock): its wall clock less its CPU time and its run-queue wait (where the
// scheduler does not tell that wait, less its CPU time alone).
static int64_t audio_thread_blocked_ns(void)
{
    int64_t queued = 0;
    audio_thread_queued_ns(&queued);
    return audio_clock_ns(CLOCK_MONOTONIC) - audio_clock_ns(CLOCK_THREAD_CPUTIME_ID) - queued;
}

// Nanoseconds left of the walk's budget (-1: no limit), and while work on
// the tick runs the thread's own time (audio_thread_ns) at which it is spent.
static int64_t audio_tick_left = -1;
static int64_t audio_tick_deadline = 0;

// The headers' allowance: the thread's blocked time when the walk began,
// and when it was last looked at (at most once a millisecond of the wall
// clock, so that a walk of many files costs no clock reads a file), with
// what was left then.
static int64_t audio_headers_blocked_at_begin = 0;
static int64_t audio_headers_looked_at = 0;
static int64_t audio_headers_left = 0;
static constexpr int64_t AUDIO_HEADERS_LOOK_EVERY_NS = 1000000;

static int64_t audio_tick_count_bytes = 0;  // left of the walk's counting allowance
static bool audio_tick_firsts_taken[3];  // by audio_tick_first_kind
static uint64_t audio_tick_walks = 0;

void audio_tick_budget_begin(double ms)
{
    audio_tick_left = ms > 0.0 ? (int64_t)(ms * 1e6) : 0;
    audio_tick_deadline = 0;
    audio_headers_blocked_at_begin = audio_thread_blocked_ns();
    audio_headers_looked_at = audio_clock_ns(CLOCK_MONOTONIC);
    audio_headers_left = (int64_t)(AUDIO_TICK_HEADERS_MS * 1e6);
    audio_tick_count_bytes = AUDIO_TICK_COUNT_BYTES;
    for (bool &taken : audio_tick_firsts_taken)
        taken = false;
    audio_tick_walks++;
}

struct audio_tick_job {
    void (*job)(void *);
    void *arg;
    int slot;
};
static std::vector<audio_tick_job> audio_tick_jobs;

static void audio_tick_hand_over(const audio_tick_job &j)
{
    if (!janitor_submit(j.job, j.arg, j.slot, false))
        j.job(j.arg);
}

void audio_tick_submit(void (*job)(void *), void *arg, int slot)
{
    if (audio_tick_left >= 0)
        audio_tick_jobs.push_back({job, arg, slot});
    else
        audio_tick_hand_over({job, arg, slot});
}

void audio_tick_budget_end(void)
{
    // Moved out first: a job that runs here may hand over another.
    std::vector<audio_tick_job> jobs;
    jobs.swap(audio_tick_jobs);
    audio_tick_left = -1;
    audio_tick_deadline = 0;
    for (bool &taken : audio_tick_firsts_taken)
        taken = false;
    for (const audio_tick_job &j : jobs)
        audio_tick_hand_over(j);
}

uint64_t audio_tick_walk(void)
{
    return audio_tick_left >= 0 ? audio_tick_walks : 0;
}

bool audio_tick_first(audio_tick_first_kind kind)
{
    bool first = !audio_tick_firsts_taken[kind];
    audio_tick_firsts_taken[kind] = audio_tick_left >= 0;
    return first;
}

double audio_tick_budget_left(void)
{
    if (audio_tick_left < 0)
        return 1e9;
    int64_t left = audio_tick_deadline ? audio_tick_deadline - audio_thread_ns() : audio_tick_left;
    return left > 0 ? (double)left / 1e6 : 0.0;
}

double audio_tick_headers_left(void)
{
    if (audio_tick_left < 0)
        return 1e9;
    int64_t now = audio_clock_ns(CLOCK_MONOTONIC);
    if (now - audio_headers_looked_at >= AUDIO_HEADERS_LOOK_EVERY_NS) {
        audio_headers_looked_at = now;
        audio_headers_left =
            (int64_t)(AUDIO_TICK_HEADERS_MS * 1e6) - (audio_thread_blocked_ns() - audio_headers_blocked_at_begin);
    }
    return audio_headers_left > 0 ? (double)audio_headers_left / 1e6 : 0.0;
}

bool audio_tick_count_take(int64_t bytes)
{
    if (audio_tick_left < 0)
        return true;
    if (bytes > audio_tick_count_bytes)
        return false;
    audio_tick_count_bytes -= bytes;
    return true;
}

audio_tick_work::audio_tick_work() : outermost_(audio_tick_left >= 0 && !audio_tick_deadline)
{
    if (outermost_)
        audio_tick_deadline = audio_thread_ns() + audio_tick_left;
}

audio_tick_work::~audio_tick_work()
{
    if (!outermost_ || audio_tick_left < 0 || !audio_tick_deadline)
        return;
    int64_t left = audio_tick_deadline - audio_thread_ns();
    audio_tick_left = left > 0 ? left : 0;
    audio_tick_deadline = 0;
}

void audio_trace(const char *text)
{
    audio_main.trace_message(text);
}

void audio_trace_failure(const char *text, const char *path)
{
    audio_main.trace_message(text);
    if (path)
        log_warn("Audio", "%s\n%s", text, path);
    else
        log_warn("Audio", "%s", text);
}
