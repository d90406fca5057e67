#include "platform/process_run.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <mutex>
#include <set>
#include <string>
#include <vector>

extern char **environ;

namespace {

// Each program leads a session and a process group of its own, both numbered
// with its process id. It stays an unreaped child for as long as any other
// process of its group lives: its number cannot go to another process
// meanwhile, so a signal to the group reaches only what the program started.
struct process_group {
    pid_t leader;
    bool running;  // process_run_program is still reading the program
};

std::mutex groups_mutex;
std::vector<process_group> groups;  // under groups_mutex
bool groups_closed = false;         // under groups_mutex: process_end_all ran

// How often a running program's group is looked at for stopped processes.
const int STOP_LOOK_MS = 100;

int64_t monotonic_ms() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

// The engine ignores SIGPIPE and its threads may block signals; ignored
// signals would stay ignored across exec, so the child starts with every
// signal at its default and none blocked, as from a shell. A session of its
// own leaves it without a controlling terminal: in a background group of the
// game's terminal, a read from it would stop the program, and the caller
// with it, for good.
bool process_attributes(posix_spawnattr_t *attr) {
    if (posix_spawnattr_init(attr) != 0) return false;
    sigset_t all, none;
    sigfillset(&all);
    sigemptyset(&none);
    if (posix_spawnattr_setsigdefault(attr, &all) != 0 || posix_spawnattr_setsigmask(attr, &none) != 0 ||
        posix_spawnattr_setflags(attr, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSID) != 0) {
        posix_spawnattr_destroy(attr);
        return false;
    }
    return true;
}

// Live processes (a zombie counts as gone) whose group is among `wanted`,
// read from /proc: the groups that hold one into *alive, and those stopped
// by a signal (not by a debugger) into *stopped when asked. Every wanted
// group counts as alive when /proc cannot be read.
void process_groups_look(const std::vector<pid_t> &wanted, std::set<pid_t> *alive, std::set<pid_t> *stopped) {
    if (wanted.empty()) return;
    DIR *proc = opendir("/proc");
    if (!proc) {
        alive->insert(wanted.begin(), wanted.end());
        return;
    }
    while (const dirent *entry = readdir(proc)) {
        if (entry->d_name[0] < '1' || entry->d_name[0] > '9') continue;
        const std::string path = std::string("/proc/") + entry->d_name + "/stat";
        const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) continue;
        char text[512];
        const ssize_t n = read(fd, text, sizeof text - 1);
        close(fd);
        if (n <= 0) continue;
        text[n] = '\0';
        // "pid (name) state ppid pgrp ...", where the name may hold anything.
        const char *name_end = strrchr(text, ')');
        char state = 0;
        int parent = 0, group = 0;
        if (!name_end || sscanf(name_end + 1, " %c %d %d", &state, &parent, &group) != 3) continue;
        if (state == 'Z' || state == 'X') continue;
        if (std::find(wanted.begin(), wanted.end(), group) == wanted.end()) continue;
        alive->insert(group);
        if (stopped && state == 'T') stopped->insert(static_cast<pid_t>(atoi(entry->d_name)));
    }
    closedir(proc);
}

std::set<pid_t> process_groups_alive(const std::vector<pid_t> &wanted) {
    std::set<pid_t> alive;
    process_groups_look(wanted, &alive, nullptr);
    return alive;
}

void process_reap(pid_t pid) {
    while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
    }
}

// Reaps the leaders of finished programs whose groups have ended. Under
// groups_mutex.
void process_groups_sweep() {
    std::vector<pid_t> held;
    for (const process_group &g : groups)
        if (!g.running) held.push_back(g.leader);
    if (held.empty()) return;
    const std::set<pid_t> alive = process_groups_alive(held);
    groups.erase(std::remove_if(groups.begin(), groups.end(),
                                [&](const process_group &g) {
                                    if (g.running || alive.count(g.leader)) return false;
                                    process_reap(g.leader);
                                    return true;
                                }),
                 groups.end());
}

// Starts the program with the pipe's write end as its output; its process
// id, or -1 with *error set.
pid_t process_spawn(const char *program, char *const argv[], bool join_stderr, int out, int *error) {
    posix_spawn_file_actions_t actions;
    *error = posix_spawn_file_actions_init(&actions);
    if (*error != 0) return -1;
    pid_t pid = -1;
    // Standard input from /dev/null, output into the pipe, and no other
    // descriptor: those from 3 up are closed, also any a library opened
    // without close-on-exec.
    const bool ok = posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0) == 0 &&
                    posix_spawn_file_actions_adddup2(&actions, out, 1) == 0 &&
                    (!join_stderr || posix_spawn_file_actions_adddup2(&actions, out, 2) == 0) &&
                    posix_spawn_file_actions_addclosefrom_np(&actions, 3) == 0;
    posix_spawnattr_t attr;
    *error = ENOMEM;
    if (ok && process_attributes(&attr)) {
        // Started and listed under the lock: process_end_all either sees the
        // program or has already closed the list to new ones.
        std::lock_guard<std::mutex> lock(groups_mutex);
        *error = ECANCELED;
        if (!groups_closed) {
            process_groups_sweep();
            *error = posix_spawn(&pid, program, &actions, &attr, argv, environ);
            if (*error == 0)
                groups.push_back({pid, true});
            else
                pid = -1;
        }
        posix_spawnattr_destroy(&attr);
    }
    posix_spawn_file_actions_destroy(&actions);
    return pid;
}

// Reads at most `most` bytes from the pipe into the result, keeping what
// fits under the cap. The byte count, 0 at the pipe's end, -1 on an error.
ssize_t process_take(int fd, size_t most, process_result *result) {
    char buffer[65536];
    ssize_t n;
    do {
        n = read(fd, buffer, std::min(sizeof buffer, most));
    } while (n < 0 && errno == EINTR);
    if (n <= 0) return n;
    const size_t room = PROCESS_OUTPUT_CAP - std::min(PROCESS_OUTPUT_CAP, result->output.size());
    const size_t kept = std::min(room, static_cast<size_t>(n));
    result->output.append(buffer, kept);
    result->dropped += static_cast<size_t>(n) - kept;
    return n;
}

// Whether the program has exited (it stays unreaped); its status is then in
// the result. With wait, blocks until it has.
bool process_exited(pid_t pid, bool wait, process_result *result) {
    siginfo_t info;
    memset(&info, 0, sizeof info);
    const int flags = WEXITED | WNOWAIT | (wait ? 0 : WNOHANG);
    while (waitid(P_PID, static_cast<id_t>(pid), &info, flags) != 0) {
        if (errno != EINTR) {
            result->status = -1;
            return true;
        }
    }
    if (info.si_pid != pid) return false;
    const bool exited = info.si_code == CLD_EXITED;
    result->signal = exited ? 0 : info.si_status;
    result->status = exited ? info.si_status : 128 + info.si_status;
    return true;
}

// What the pipe holds at this moment, without waiting for more.
void process_take_pending(int fd, process_result *result) {
    int pending = 0;
    if (fd < 0 || ioctl(fd, FIONREAD, &pending) != 0) return;
    size_t left = pending > 0 ? static_cast<size_t>(pending) : 0;
    while (left > 0) {
        const ssize_t n = process_take(fd, left, result);
        if (n <= 0) break;
        left -= static_cast<size_t>(n);
    }
}

// Collects the output until the program exits, then what the pipe holds at
// that moment; whatever it left running may keep the pipe open and write
// on, unread. A program past its deadline, or with a process that stays
// stopped, is ended with its group first.
void process_read(pid_t pid, int fd, const process_options &options, process_result *result) {
    // Readable once the program has exited. Without it (a kernel older than
    // 5.3) the exit is looked for every 10 ms.
    const int exit_fd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
    const int64_t start = monotonic_ms();
    const int64_t deadline = options.deadline_ms >= 0 ? start + options.deadline_ms : INT64_MAX;
    int64_t next_look = start + STOP_LOOK_MS;
    std::set<pid_t> stopped_before;
    bool open = true;
    while (true) {
        const int64_t now = monotonic_ms();
        int64_t wait_ms = std::max<int64_t>(0, std::min(next_look, deadline) - now);
        if (exit_fd < 0) wait_ms = std::min<int64_t>(wait_ms, 10);
        pollfd fds[2] = {{open ? fd : -1, POLLIN, 0}, {exit_fd, POLLIN, 0}};
        const int ready = poll(fds, exit_fd >= 0 ? 2 : 1, static_cast<int>(wait_ms));
        if (ready < 0 && errno != EINTR) open = false;
        if (ready > 0 && open && fds[0].revents) open = process_take(fd, SIZE_MAX, result) > 0;
        if (process_exited(pid, false, result)) break;
        const int64_t later = monotonic_ms();
        if (later >= deadline) {
            result->timed_out = true;
        } else if (later >= next_look) {
            next_look = later + STOP_LOOK_MS;
            std::set<pid_t> alive, stopped;
            process_groups_look({pid}, &alive, &stopped);
            for (pid_t p : stopped)
                if (stopped_before.count(p)) result->stopped = true;
            stopped_before.swap(stopped);
        }
        if (result->timed_out || result->stopped) {
            kill(-pid, SIGKILL);
            process_exited(pid, true, result);
            break;
        }
    }
    if (open) process_take_pending(fd, result);
    if (exit_fd >= 0) close(exit_fd);
}

// The program has returned: it is reaped now unless its group lives on,
// which process_end_all then ends.
void process_release(pid_t pid) {
    std::lock_guard<std::mutex> lock(groups_mutex);
    auto it = std::find_if(groups.begin(), groups.end(), [&](const process_group &g) { return g.leader == pid; });
    if (it == groups.end()) return;
    it->running = false;
    if (process_groups_alive({pid}).empty()) {
        process_reap(pid);
        groups.erase(it);
    }
}

}  // namespace

bool process_run_program(const char *program, char *const argv[], const process_options &options,
                         process_result *result) {
    *result = process_result();
    if (!program || !argv || !argv[0]) {
        result->error = EINVAL;
        return false;
    }
    // Both ends close on exec; the child gets its own copy as its output.
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) {
        result->error = errno;
        return false;
    }
    const pid_t pid = process_spawn(program, argv, options.join_stderr, fds[1], &result->error);
    close(fds[1]);
    if (pid < 0) {
        close(fds[0]);
        return false;
    }
    result->error = 0;
    process_read(pid, fds[0], options, result);
    close(fds[0]);
    // The leader is not reaped yet: the group's number is still its own.
    if (options.end_group_at_exit) kill(-pid, SIGKILL);
    process_release(pid);
    return true;
}

bool process_run(const char *command, bool join_stderr, process_result *result) {
    if (!command) {
        *result = process_result();
        return false;
    }
    char sh[] = "sh", dash_c[] = "-c";
    char *argv[] = {sh, dash_c, const_cast<char *>(command), nullptr};
    process_options options;
    options.join_stderr = join_stderr;
    return process_run_program("/bin/sh", argv, options, result);
}

void process_end_running(void) {
    std::lock_guard<std::mutex> lock(groups_mutex);
    for (const process_group &g : groups) {
        if (!g.running) continue;
        kill(-g.leader, SIGTERM);
        kill(-g.leader, SIGCONT);
    }
}

void process_end_all(void) {
    std::vector<pid_t> leaders;
    {
        std::lock_guard<std::mutex> lock(groups_mutex);
        groups_closed = true;
        for (const process_group &g : groups) {
            leaders.push_back(g.leader);
            kill(-g.leader, SIGTERM);
            // A stopped process would not act on it before it goes on.
            kill(-g.leader, SIGCONT);
        }
    }
    if (leaders.empty()) return;
    // A second at most to end by themselves.
    for (int i = 0; i < 100 && !process_groups_alive(leaders).empty(); i++) {
        const timespec step = {0, 10 * 1000 * 1000};
        nanosleep(&step, nullptr);
    }
    std::lock_guard<std::mutex> lock(groups_mutex);
    for (const process_group &g : groups)
        kill(-g.leader, SIGKILL);
    // A command still being read (the quit watchdog ends the process while
    // the game waits for one) is reaped by its reader, if ever.
    groups.erase(std::remove_if(groups.begin(), groups.end(),
                                [](const process_group &g) {
                                    if (g.running) return false;
                                    process_reap(g.leader);
                                    return true;
                                }),
                 groups.end());
}
