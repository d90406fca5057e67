// Preloaded into the real executable (LD_PRELOAD) to stand in for a hung
// network disk: a read of the file QUOVANT_HOLD_FILE (its host path; one
// ending in "*" stands for every path that starts with what comes before
// it) by a thread whose name starts with QUOVANT_HOLD_THREADS (default
// "janitor"; "*" for every thread) never returns. QUOVANT_HOLD_CALLS says
// which calls are held: "read" (the default), "write" (write, writev,
// pwrite) or "read,write". The thread is held inside the kernel, in a lock
// call on that file's descriptor that another descriptor of the file keeps
// from ever being granted, as a call on a disk that stopped answering is.
// Each held call first appends "held <thread name>" to the file
// QUOVANT_HOLD_NOTE (when set), so a test can wait for it.
//
// QUOVANT_CPU_COUNT, when set, is what SDL_GetCPUCount answers, which sets
// how many janitor workers the engine starts (none with 3 or fewer).
#include <SDL.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/file.h>
#include <sys/prctl.h>
#include <sys/uio.h>
#include <unistd.h>

namespace {

// Read once, before the engine's threads (which may set variables) exist.
char hold_file[PATH_MAX];
char hold_threads[32] = "janitor";
char hold_note[PATH_MAX];
bool hold_reads = true;
bool hold_writes = false;
int cpu_count = 0;

void copy_env(char *to, size_t size, const char *name)
{
    const char *value = getenv(name);
    if (value && *value)
        snprintf(to, size, "%s", value);
}

__attribute__((constructor)) void held_file_start()
{
    copy_env(hold_file, sizeof hold_file, "QUOVANT_HOLD_FILE");
    copy_env(hold_threads, sizeof hold_threads, "QUOVANT_HOLD_THREADS");
    copy_env(hold_note, sizeof hold_note, "QUOVANT_HOLD_NOTE");
    char hold_calls[32] = "read";
    copy_env(hold_calls, sizeof hold_calls, "QUOVANT_HOLD_CALLS");
    hold_reads = strstr(hold_calls, "read") != nullptr;
    hold_writes = strstr(hold_calls, "write") != nullptr;
    const char *count = getenv("QUOVANT_CPU_COUNT");
    cpu_count = count && *count ? atoi(count) : 0;
}

// Whether a call on fd by this thread is held; target gets the file's path.
bool held_here(bool enabled, int fd, char (&target)[PATH_MAX])
{
    if (!enabled || !hold_file[0])
        return false;
    char name[32] = "";
    prctl(PR_GET_NAME, name, 0, 0, 0);
    if (strcmp(hold_threads, "*") != 0 && strncmp(name, hold_threads, strlen(hold_threads)) != 0)
        return false;
    char link[64];
    snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    const ssize_t n = readlink(link, target, sizeof target - 1);
    if (n <= 0)
        return false;
    target[n] = '\0';
    const size_t length = strlen(hold_file);
    if (hold_file[length - 1] == '*')
        return strncmp(target, hold_file, length - 1) == 0;
    return strcmp(target, hold_file) == 0;
}

void note(const char *text)
{
    if (!hold_note[0])
        return;
    const int fd = open(hold_note, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0)
        return;
    const ssize_t n = write(fd, text, strlen(text));
    (void)n;
    close(fd);
}

[[noreturn]] void hold(int fd, const char *target)
{
    // One descriptor of the file of our own holds its exclusive lock for
    // the life of the process; the first held call on the file takes it.
    const int blocker = open(target, O_RDONLY | O_CLOEXEC);
    if (blocker >= 0 && flock(blocker, LOCK_EX | LOCK_NB) != 0)
        close(blocker);
    char name[32] = "", text[64];
    prctl(PR_GET_NAME, name, 0, 0, 0);
    snprintf(text, sizeof text, "held %s\n", name);
    note(text);
    for (;;) {
        flock(fd, LOCK_SH);
        // Granted only if the blocker failed: held all the same.
        pause();
    }
}

}  // namespace

// Holds this call for ever when calls of its kind (enabled) on fd are held.
void hold_if_held(bool enabled, int fd)
{
    char target[PATH_MAX];
    if (held_here(enabled, fd, target))
        hold(fd, target);
}

extern "C" ssize_t read(int fd, void *buffer, size_t count)
{
    static auto next = (ssize_t(*)(int, void *, size_t))dlsym(RTLD_NEXT, "read");
    hold_if_held(hold_reads, fd);
    return next(fd, buffer, count);
}

extern "C" ssize_t write(int fd, const void *buffer, size_t count)
{
    static auto next = (ssize_t(*)(int, const void *, size_t))dlsym(RTLD_NEXT, "write");
    hold_if_held(hold_writes, fd);
    return next(fd, buffer, count);
}

extern "C" ssize_t writev(int fd, const struct iovec *parts, int count)
{
    static auto next = (ssize_t(*)(int, const struct iovec *, int))dlsym(RTLD_NEXT, "writev");
    hold_if_held(hold_writes, fd);
    return next(fd, parts, count);
}

extern "C" ssize_t pwrite(int fd, const void *buffer, size_t count, off_t offset)
{
    static auto next = (ssize_t(*)(int, const void *, size_t, off_t))dlsym(RTLD_NEXT, "pwrite");
    hold_if_held(hold_writes, fd);
    return next(fd, buffer, count, offset);
}

extern "C" int SDL_GetCPUCount(void)
{
    static auto next = (int (*)(void))dlsym(RTLD_NEXT, "SDL_GetCPUCount");
    return cpu_count > 0 ? cpu_count : next();
}
