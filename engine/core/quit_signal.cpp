#include "core/quit_signal.h"

#include <errno.h>
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <string.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>

namespace {

// Read and written by the handler: lock-free atomics only.
static_assert(std::atomic<int>::is_always_lock_free && std::atomic<long>::is_always_lock_free &&
                  std::atomic<sem_t *>::is_always_lock_free,
              "the signal handler needs lock-free atomics");
std::atomic<int> signals_noted{0};
std::atomic<int> exit_code_on_signal{-1};
std::atomic<long> box_thread{0};
std::atomic<sem_t *> wake_on_signal{nullptr};
// Main thread only.
int signals_taken = 0;

// Appends the decimal digits of value at out; returns the end.
char *put_decimal(char *out, long value)
{
    char digits[24];
    int n = 0;
    do {
        digits[n++] = (char)('0' + value % 10);
        value /= 10;
    } while (value > 0 && n < (int)sizeof digits);
    while (n > 0)
        *out++ = digits[--n];
    return out;
}

// Ends the processes the message-box thread forked (SDL draws its box in
// one), with only calls a signal handler may make.
void end_box_helpers(long tid)
{
    if (tid <= 0)
        return;
    char path[64] = "/proc/self/task/";
    char *end = put_decimal(path + strlen(path), tid);
    memcpy(end, "/children", sizeof "/children");
    int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return;
    char list[512];
    ssize_t n = read(fd, list, sizeof list - 1);
    close(fd);
    long pid = 0;
    for (ssize_t i = 0; i < n; i++) {
        if (list[i] >= '0' && list[i] <= '9') {
            pid = pid * 10 + (list[i] - '0');
        } else {
            if (pid > 0)
                kill((pid_t)pid, SIGTERM);
            pid = 0;
        }
    }
    if (pid > 0)
        kill((pid_t)pid, SIGTERM);
}

void on_quit_signal(int)
{
    int saved = errno;
    signals_noted.fetch_add(1);
    if (sem_t *wake = wake_on_signal.load())
        sem_post(wake);
    int code = exit_code_on_signal.load();
    if (code >= 0) {
        end_box_helpers(box_thread.load());
        _exit(code);
    }
    errno = saved;
}

}  // namespace

void quit_signal_install(void)
{
    static const int quit_signals[] = {SIGTERM, SIGINT};
    for (int sig : quit_signals) {
        struct sigaction now;
        // A signal the process was started with ignored (SIGINT of a
        // background job) stays ignored.
        if (sigaction(sig, nullptr, &now) != 0 || now.sa_handler == SIG_IGN)
            continue;
        struct sigaction sa;
        memset(&sa, 0, sizeof sa);
        sa.sa_handler = on_quit_signal;
        sigemptyset(&sa.sa_mask);
        sa.sa_flags = SA_RESTART;
        sigaction(sig, &sa, nullptr);
    }
}

sigset_t quit_signal_set(void)
{
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGINT);
    return set;
}

bool quit_signal_take(void)
{
    int noted = signals_noted.load();
    if (noted == signals_taken)
        return false;
    signals_taken = noted;
    return true;
}

bool quit_signal_seen(void)
{
    return signals_noted.load() != 0;
}

void quit_signal_wake_on(sem_t *wake)
{
    wake_on_signal.store(wake);
    if (signals_noted.load() != 0)
        sem_post(wake);
}

void quit_signal_exit_from_now(int exit_code)
{
    box_thread.store((long)syscall(SYS_gettid));
    exit_code_on_signal.store(exit_code);
    // The quit watchdog keeps them off the main thread; the box's helper,
    // started by this thread, must be able to take the SIGTERM that ends
    // it, however it is started.
    const sigset_t signals = quit_signal_set();
    pthread_sigmask(SIG_UNBLOCK, &signals, nullptr);
    // A signal noted before (and not yet a quit request) ends the process
    // here; one that comes later, in the handler.
    if (signals_noted.load() != signals_taken)
        _exit(exit_code);
}
