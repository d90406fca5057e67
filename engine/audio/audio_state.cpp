#include "audio/audio_state.h"

#include <fcntl.h>
#include <stdlib.h>
#include <time.h>
#include <unistd.h>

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

// The simulation thread's own time, in nanoseconds: what it spent computing
// or waiting (for a file that is slow to read, a lock), but not what it
// spent ready to run while other processes held the CPU: the wall clock less
// the thread's run-queue wait. Where the scheduler does not tell that wait,
// the thread's CPU time, which a busy machine does not eat either.
static int64_t audio_thread_ns(void)
{
    static thread_local audio_schedstat_file stats;
    if (stats.fd < 0)
        return audio_clock_ns(CLOCK_THREAD_CPUTIME_ID);
    int64_t now = audio_clock_ns(CLOCK_MONOTONIC);
    char text[96];
    ssize_t got = pread(stats.fd, text, sizeof text - 1, 0);
    if (got <= 0)
        return now;
    text[got] = '\0';
    char *after_cpu = nullptr;
    strtoll(text, &after_cpu, 10);  // CPU time, then the run-queue wait
    return now - strtoll(after_cpu, nullptr, 10);
}

// A walk's allowance: nanoseconds left (-1: no limit), and while work on
// the tick runs the thread's own time (audio_thread_ns) at which it is spent.
struct audio_tick_allowance {
    int64_t left = -1;
    int64_t deadline = 0;
};
static audio_tick_allowance audio_tick_allowances[2];  // by audio_tick_kind

static bool audio_tick_looked = false;
static bool audio_tick_looked_other = false;
static uint64_t audio_tick_walks = 0;

void audio_tick_budget_begin(double ms)
{
    audio_tick_allowances[AUDIO_TICK_DECODE] = {ms > 0.0 ? (int64_t)(ms * 1e6) : 0, 0};
    audio_tick_allowances[AUDIO_TICK_HEADERS] = {(int64_t)(AUDIO_TICK_HEADERS_MS * 1e6), 0};
    audio_tick_looked = false;
    audio_tick_looked_other = false;
    audio_tick_walks++;
}

void audio_tick_budget_end(void)
{
    for (audio_tick_allowance &a : audio_tick_allowances)
        a = {};
    audio_tick_looked = false;
    audio_tick_looked_other = false;
}

static bool audio_tick_walking(void)
{
    return audio_tick_allowances[AUDIO_TICK_DECODE].left >= 0;
}

uint64_t audio_tick_walk(void)
{
    return audio_tick_walking() ? audio_tick_walks : 0;
}

static bool audio_tick_first(bool *looked)
{
    bool first = !*looked;
    *looked = audio_tick_walking();
    return first;
}

bool audio_tick_first_look(void)
{
    return audio_tick_first(&audio_tick_looked);
}

bool audio_tick_first_other(void)
{
    return audio_tick_first(&audio_tick_looked_other);
}

static double audio_tick_allowance_left(const audio_tick_allowance &a)
{
    if (a.left < 0)
        return 1e9;
    int64_t left = a.deadline ? a.deadline - audio_thread_ns() : a.left;
    return left > 0 ? (double)left / 1e6 : 0.0;
}

double audio_tick_budget_left(void)
{
    return audio_tick_allowance_left(audio_tick_allowances[AUDIO_TICK_DECODE]);
}

double audio_tick_headers_left(void)
{
    return audio_tick_allowance_left(audio_tick_allowances[AUDIO_TICK_HEADERS]);
}

audio_tick_work::audio_tick_work(audio_tick_kind kind) : kind_(kind)
{
    audio_tick_allowance &a = audio_tick_allowances[kind];
    outermost_ = a.left >= 0 && !a.deadline;
    if (outermost_)
        a.deadline = audio_thread_ns() + a.left;
}

audio_tick_work::~audio_tick_work()
{
    audio_tick_allowance &a = audio_tick_allowances[kind_];
    if (!outermost_ || a.left < 0 || !a.deadline)
        return;
    int64_t left = a.deadline - audio_thread_ns();
    a.left = left > 0 ? left : 0;
    a.deadline = 0;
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
