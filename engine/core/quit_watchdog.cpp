#include "core/quit_watchdog.h"

#include <SDL.h>
#include <errno.h>
#include <pthread.h>
#include <semaphore.h>
#include <signal.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>

#include "core/append_queue.h"
#include "core/log.h"
#include "core/quit_signal.h"
#include "platform/host_file.h"
#include "platform/process_run.h"
#include "platform/thread_call.h"

namespace {

using quit_clock = std::chrono::steady_clock;

const char *const TICK_STUCK_MESSAGE = "The game's tick did not return within 3 seconds of the quit request; exiting.";
// After the bound the main thread's own bounded waits (the janitor's
// workers) say what they left behind; the watchdog speaks for the rest a
// moment later.
const uint64_t QUIT_BACKSTOP_GRACE_MS = 500;
// Of the log's QUIT_WATCHDOG_FLUSH_MS, the last QUIT_STDERR_LINE_MS go to
// the line on standard error, when the log file did not take it, and the
// QUIT_DIRECT_LINE_MS before them to the line written straight to the log
// file, when the log's publication did not take it in time.
const uint32_t QUIT_DIRECT_LINE_MS = 500;
const uint32_t QUIT_STDERR_LINE_MS = 250;
// Commands get a second to end before they are killed (looking at which
// still run takes a while on a busy machine); only a start of one that is
// itself held up (the program on a hung disk) holds that up longer.
const uint32_t QUIT_COMMANDS_END_MS = 5000;

// Posted by every quit request, the simulation's end and SIGTERM/SIGINT
// (from their handler): the watchdog's thread looks again.
sem_t wake;
// The quit's start on quit_clock, in nanoseconds since its epoch; 0 until
// a quit begins.
std::atomic<int64_t> started_ns{0};
std::atomic<bool> tick_ended{false};
// When start-up ended and the main loop began, in nanoseconds as
// started_ns; 0 while start-up runs.
std::atomic<int64_t> running_ns{0};
std::atomic<bool> request_seen{false};
std::atomic<const char *> main_step{nullptr};
std::atomic<long> main_tid{0};
// wake exists and the watchdog's thread runs (quit_watchdog_start ran).
std::atomic<bool> watching{false};
// The main thread's signal mask before SIGTERM and SIGINT were kept off
// it, which processes it forks get back. Written once, before main_masked.
sigset_t main_mask_before;
std::atomic<bool> main_masked{false};
// The thread about to fork is the main thread with them kept off (read in
// the child, a copy of that thread).
thread_local bool forking_masked_main = false;
// Whoever ends the process first (the watchdog, or the main thread for
// workers left behind) writes the one line.
std::atomic<bool> ending{false};

int64_t now_ns() { return quit_clock::now().time_since_epoch().count(); }

quit_clock::time_point at_ns(int64_t ns) { return quit_clock::time_point(quit_clock::duration(ns)); }

void begin_quit() {
    int64_t none = 0;
    started_ns.compare_exchange_strong(none, now_ns());
    if (watching.load()) sem_post(&wake);
}

// Runs on the thread that queues the event: the main thread, whose loop
// also turns SIGTERM and SIGINT into SDL_QUIT.
int quit_event_watch(void *, SDL_Event *event) {
    if (event->type == SDL_QUIT) {
        // A command the tick waits for is asked to end with the first
        // request, as Ctrl+C in a terminal ends a foreground command.
        if (!request_seen.exchange(true)) process_end_running();
        begin_quit();
    }
    return 1;
}

// Waits for sem until deadline; false when the deadline came first.
bool sem_wait_until(sem_t *sem, quit_clock::time_point deadline) {
    // steady_clock is CLOCK_MONOTONIC.
    const int64_t ns = deadline.time_since_epoch().count();
    const timespec until = {static_cast<time_t>(ns / 1000000000), static_cast<long>(ns % 1000000000)};
    for (;;) {
        if (sem_clockwait(sem, CLOCK_MONOTONIC, &until) == 0) return true;
        if (errno != EINTR) return false;
    }
}

// Looks again at every wake until done() or deadline.
template <typename Done>
void wait_until(quit_clock::time_point deadline, Done done) {
    while (!done() && sem_wait_until(&wake, deadline)) {
    }
}

// Work on a thread of its own, waited for until a deadline: what may hang
// (a write to a hung disk, a lock its holder never lets go) holds up that
// thread alone. Never freed: a late one still posts done.
struct bounded_work {
    void (*work)(bounded_work *);
    std::string message;
    sem_t line_written;
    sem_t done;
    // Posted when work that waits for it may go on (see stderr_line).
    sem_t go;
    // The line reached the log file (read once line_written or done is
    // posted).
    bool in_log;
};

int bounded_work_main(void *data) {
    bounded_work *w = static_cast<bounded_work *>(data);
    w->work(w);
    sem_post(&w->done);
    return 0;
}

bounded_work *bounded_work_start(void (*work)(bounded_work *), const std::string &message) {
    bounded_work *w = new bounded_work{work, message, {}, {}, {}, false};
    sem_init(&w->line_written, 0, 0);
    sem_init(&w->done, 0, 0);
    sem_init(&w->go, 0, 0);
    SDL_Thread *thread = SDL_CreateThread(bounded_work_main, "quit", w);
    if (thread) {
        SDL_DetachThread(thread);
    } else {
        // Run here, nothing to wait for.
        sem_post(&w->go);
        bounded_work_main(w);
    }
    return w;
}

void publish_queued() {
    log_publish_waiting();
    log_entry *list = log_take_entries();
    log_publish(list);
    log_free_entries(list);
}

// The log's last lines in order: what waits and is queued, then the line
// (straight to the file when logging has ended), then logs/puts.txt and a
// while for standard output, with a count of the lines it did not get.
// Before logging is configured there is no log file: what is queued goes
// nowhere, and the line not to the log.
void last_lines(bounded_work *w) {
    publish_queued();
    log_text *text = log_text_new(w->message.data(), w->message.size());
    const bool queued = log_write_text("Engine", LOG_ERROR, text, nullptr);
    log_text_release(text);
    if (queued) {
        publish_queued();
        w->in_log = log_file_is_open();
    } else if (log_threshold() <= LOG_ERROR) {
        w->in_log = log_write_line_direct(LOG_ERROR, "Engine", w->message.c_str());
    }
    sem_post(&w->line_written);
    append_queue_flush();
    log_stdout_finish_for_exit();
}

void direct_line(bounded_work *w) {
    w->in_log = log_threshold() <= LOG_ERROR && log_write_line_direct(LOG_ERROR, "Engine", w->message.c_str());
}

// Standard error may be a pipe nobody reads: the write holds this thread
// alone. The thread is started with the others and writes once told the log
// file did not take the line, so that on a machine too busy to start a
// thread quickly only the write is left for the last moment.
void stderr_line(bounded_work *w) {
    while (sem_wait(&w->go) != 0 && errno == EINTR) {
    }
    const std::string line = w->message + "\n";
    const host_bytes part = {line.data(), line.size()};
    host_write_parts(STDERR_FILENO, &part, 1);
}

// Also a command the tick may be waiting for, and what others left.
void end_commands(bounded_work *) { process_end_all(); }

// Writes what the log holds and the line, each within its bound, and ends
// the process with exit code 1: by QUIT_WATCHDOG_FLUSH_MS from now, and
// never later than that past the quit's bound. The line goes to standard
// error when the log file cannot take it (no log file yet, or none at all,
// or its writes do not return), so a quit cut short always says why. A
// second caller waits for the first one's end.
[[noreturn]] void end_with_line(const std::string &message) {
    if (ending.exchange(true)) {
        for (;;) pause();
    }
    using std::chrono::milliseconds;
    const quit_clock::time_point now = quit_clock::now();
    quit_clock::time_point end = now + milliseconds(QUIT_WATCHDOG_FLUSH_MS);
    const int64_t started = started_ns.load();
    if (started != 0) end = std::min(end, at_ns(started) + milliseconds(QUIT_BOUND_MS + QUIT_WATCHDOG_FLUSH_MS));
    const quit_clock::time_point stderr_from = end - milliseconds(QUIT_STDERR_LINE_MS);
    // Commands end beside the log's lines, not after them.
    bounded_work *commands = bounded_work_start(end_commands, "");
    bounded_work *w = bounded_work_start(last_lines, message);
    bounded_work *err = bounded_work_start(stderr_line, message);
    bool in_log = false;
    const bool published = sem_wait_until(&w->line_written, stderr_from - milliseconds(QUIT_DIRECT_LINE_MS));
    if (published) {
        in_log = w->in_log;
    } else {
        // The publication is held up (a lock held by a thread inside a
        // write, the log file's close): the line goes to the file on its
        // own, not queued behind what holds it up.
        bounded_work *direct = bounded_work_start(direct_line, message);
        in_log = sem_wait_until(&direct->done, stderr_from) && direct->in_log;
    }
    if (!in_log) {
        sem_post(&err->go);
        sem_wait_until(&err->done, end);
    }
    // Standard output and logs/puts.txt come after the line: a publication
    // that did not take the line in time does not get to them either.
    if (published) sem_wait_until(&w->done, end);
    sem_wait_until(&commands->done, now + milliseconds(QUIT_COMMANDS_END_MS));
    // Other threads may still be inside Ruby or a library: no exit
    // handlers, no destructors that could run into them.
    _exit(1);
}

std::string seconds_text(uint64_t ms) {
    char text[32];
    snprintf(text, sizeof text, "%.1f s", static_cast<double>(ms) / 1000.0);
    return text;
}

// "in a file call on "<path>"" when thread tid is held in one, else "".
std::string file_call_text(long tid) {
    const std::string file = thread_call_file(tid);
    return file.empty() ? "" : "in a file call on \"" + file + "\"";
}

std::string busy_text(const janitor_busy &busy) {
    const std::string who = busy.name[0] ? std::string("the janitor worker ") + busy.name : "the main thread";
    const char *job = busy.name[0] ? "in a job" : "in a janitor job";
    const std::string call = file_call_text(busy.tid);
    return who + " (" + job + " for " + seconds_text(busy.job_ms) + (call.empty() ? "" : ", " + call) + ")";
}

// What the quit waits for now, as the line names it.
std::string waited_for() {
    janitor_busy busy;
    if (janitor_inline_busy(&busy)) return busy_text(busy);
    const char *step = main_step.load();
    const std::string call = file_call_text(main_tid.load());
    if (running_ns.load() == 0) {
        std::string where = step ? std::string("at ") + step : "";
        if (!call.empty()) where += (where.empty() ? "" : ", ") + call;
        return "start-up" + (where.empty() ? "" : " (" + where + ")");
    }
    if (!tick_ended.load()) return "the game's tick";
    return std::string(step ? step : "the main loop") + (call.empty() ? "" : " (" + call + ")");
}

std::string bound_message(const std::string &what) {
    return "Quitting did not end within " + std::to_string(QUIT_BOUND_MS / 1000) + " seconds; stopped waiting for " +
           what + ", exiting.";
}

void before_fork() { forking_masked_main = main_masked.load() && thread_call_self_id() == main_tid.load(); }

// A program the main thread starts (the desktop's opener of openurl, a
// message box's helper, a bus daemon a library launches) must not inherit
// them blocked.
void in_forked_child() {
    if (forking_masked_main) pthread_sigmask(SIG_SETMASK, &main_mask_before, nullptr);
}

int watchdog_main(void *) {
    // SDL starts its threads with them blocked; this one takes them, never
    // the main thread.
    const sigset_t signals = quit_signal_set();
    pthread_sigmask(SIG_UNBLOCK, &signals, nullptr);
    while (started_ns.load() == 0) {
        while (sem_wait(&wake) != 0 && errno == EINTR) {
        }
        if (quit_signal_seen()) begin_quit();
    }
    using std::chrono::milliseconds;
    const quit_clock::time_point start = at_ns(started_ns.load());
    // A quit that begins during start-up reaches the game once the main
    // loop runs; a start-up that never gets there (held in a read on a hung
    // disk) has the bound alone, and no bounded wait of its own to yield to.
    wait_until(start + milliseconds(QUIT_BOUND_MS), [] { return running_ns.load() != 0; });
    if (running_ns.load() == 0) end_with_line(bound_message(waited_for()));
    const quit_clock::time_point bound_end = start + milliseconds(QUIT_BOUND_MS + QUIT_BACKSTOP_GRACE_MS);
    // The tick has its time from when the request could reach it.
    const quit_clock::time_point tick_deadline =
        std::max(start, at_ns(running_ns.load())) + milliseconds(QUIT_WATCHDOG_MS);
    wait_until(std::min(tick_deadline, bound_end), [] { return tick_ended.load(); });
    // A tick that does not return. (A main thread held by a job has not
    // passed the request on: that waits for the bound.)
    if (!tick_ended.load() && !janitor_inline_busy(nullptr) && quit_clock::now() >= tick_deadline)
        end_with_line(TICK_STUCK_MESSAGE);
    // Nothing ends this wait but the process's end.
    wait_until(bound_end, [] { return false; });
    end_with_line(bound_message(waited_for()));
}

}  // namespace

void quit_watchdog_start(void) {
    if (watching.load()) return;
    sem_init(&wake, 0, 0);
    main_tid = thread_call_self_id();
    main_step = nullptr;
    SDL_Thread *thread = SDL_CreateThread(watchdog_main, "quit watchdog", nullptr);
    if (!thread) return;
    SDL_DetachThread(thread);
    watching = true;
    quit_signal_wake_on(&wake);
    // A read of a game file on a hung disk (in start-up, a janitor job
    // the main thread runs, a texture it loads) waits where no signal wakes
    // it; a signal the kernel gave the main thread then would never be
    // taken. They go to the watchdog's thread instead (one that comes
    // before it takes them waits for it).
    const sigset_t signals = quit_signal_set();
    if (pthread_sigmask(SIG_BLOCK, &signals, &main_mask_before) != 0) return;
    pthread_atfork(before_fork, nullptr, in_forked_child);
    main_masked = true;
}

void quit_watchdog_running(void) {
    main_step = nullptr;
    // SDL's events exist once the video subsystem runs (and SDL drops
    // watches added before).
    SDL_AddEventWatch(quit_event_watch, nullptr);
    running_ns = std::max<int64_t>(now_ns(), 1);
    if (watching.load()) sem_post(&wake);
}

void quit_watchdog_tick_ended(void) {
    tick_ended = true;
    begin_quit();
}

void quit_watchdog_step(const char *what) {
    // The watchdog is ending the process: the main thread goes no further
    // (its next step could close what the watchdog still writes, or end
    // the process with another exit code).
    if (ending.load()) {
        for (;;) pause();
    }
    main_step = what;
}

std::chrono::steady_clock::time_point quit_watchdog_deadline(void) {
    const int64_t ns = started_ns.load();
    if (ns == 0) return quit_clock::time_point::max();
    return at_ns(ns) + std::chrono::milliseconds(QUIT_BOUND_MS);
}

void quit_watchdog_end_for_workers(const std::vector<janitor_busy> &left) {
    std::string what;
    for (size_t i = 0; i < left.size(); i++) {
        if (i > 0) what += i + 1 == left.size() ? " and " : ", ";
        what += busy_text(left[i]);
    }
    end_with_line(bound_message(what.empty() ? "the janitor workers" : what));
}
