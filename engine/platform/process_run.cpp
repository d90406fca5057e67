#include "platform/process_run.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <stdio.h>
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

// Each command's shell leads a process group of its own, numbered with the
// shell's process id. The shell stays an unreaped child for as long as any
// other process of its group lives: its number cannot go to another process
// meanwhile, so a signal to the group reaches only what the command started.
struct process_group {
    pid_t leader;
    bool running;  // process_run is still reading the command
};

std::mutex groups_mutex;
std::vector<process_group> groups;  // under groups_mutex
bool groups_closed = false;         // under groups_mutex: process_end_all ran

// The engine ignores SIGPIPE and its threads may block signals; ignored
// signals would stay ignored across exec, so the child starts with every
// signal at its default and none blocked, as from a shell.
bool process_attributes(posix_spawnattr_t *attr) {
    if (posix_spawnattr_init(attr) != 0) return false;
    sigset_t all, none;
    sigfillset(&all);
    sigemptyset(&none);
    if (posix_spawnattr_setsigdefault(attr, &all) != 0 || posix_spawnattr_setsigmask(attr, &none) != 0 ||
        posix_spawnattr_setpgroup(attr, 0) != 0 ||
        posix_spawnattr_setflags(attr, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETPGROUP) != 0) {
        posix_spawnattr_destroy(attr);
        return false;
    }
    return true;
}

// The groups among `wanted` that hold a live process (a zombie counts as
// gone), read from /proc; every one of them when /proc cannot be read.
std::set<pid_t> process_groups_alive(const std::vector<pid_t> &wanted) {
    std::set<pid_t> alive;
    if (wanted.empty()) return alive;
    DIR *proc = opendir("/proc");
    if (!proc) return std::set<pid_t>(wanted.begin(), wanted.end());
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
        if (std::find(wanted.begin(), wanted.end(), group) != wanted.end()) alive.insert(group);
    }
    closedir(proc);
    return alive;
}

void process_reap(pid_t pid) {
    while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
    }
}

// Reaps the leaders of finished commands whose groups have ended. Under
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

// Starts the shell with the pipe's write end as its output; its process id,
// -1 when none started.
pid_t process_spawn(const char *command, bool join_stderr, int out) {
    posix_spawn_file_actions_t actions;
    if (posix_spawn_file_actions_init(&actions) != 0) return -1;
    pid_t pid = -1;
    // Standard input from /dev/null, output into the pipe, and no other
    // descriptor: those from 3 up are closed, also any a library opened
    // without close-on-exec.
    const bool ok = posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0) == 0 &&
                    posix_spawn_file_actions_adddup2(&actions, out, 1) == 0 &&
                    (!join_stderr || posix_spawn_file_actions_adddup2(&actions, out, 2) == 0) &&
                    posix_spawn_file_actions_addclosefrom_np(&actions, 3) == 0;
    posix_spawnattr_t attr;
    if (ok && process_attributes(&attr)) {
        // Started and listed under the lock: process_end_all either sees the
        // command or has already closed the list to new ones.
        std::lock_guard<std::mutex> lock(groups_mutex);
        if (!groups_closed) {
            process_groups_sweep();
            char sh[] = "sh", dash_c[] = "-c";
            char *argv[] = {sh, dash_c, const_cast<char *>(command), nullptr};
            if (posix_spawn(&pid, "/bin/sh", &actions, &attr, argv, environ) == 0)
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

// Whether the shell has exited (it stays unreaped); *status is then its exit
// status. With wait, blocks until it has.
bool process_exited(pid_t pid, bool wait, int *status) {
    siginfo_t info;
    memset(&info, 0, sizeof info);
    const int flags = WEXITED | WNOWAIT | (wait ? 0 : WNOHANG);
    while (waitid(P_PID, static_cast<id_t>(pid), &info, flags) != 0) {
        if (errno != EINTR) {
            *status = -1;
            return true;
        }
    }
    if (info.si_pid != pid) return false;
    *status = info.si_code == CLD_EXITED ? info.si_status : 128 + info.si_status;
    return true;
}

// Collects the output until the shell exits, then what the pipe holds at
// that moment; whatever the command left running may keep the pipe open
// and write on, unread.
void process_read(pid_t pid, int fd, process_result *result) {
    // Readable once the shell has exited. Without it (a kernel older than
    // 5.3) the exit is looked for every 10 ms.
    const int exit_fd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
    bool open = true;
    while (true) {
        if (!open) {
            process_exited(pid, true, &result->status);
            break;
        }
        pollfd fds[2] = {{fd, POLLIN, 0}, {exit_fd, POLLIN, 0}};
        const int ready = poll(fds, exit_fd >= 0 ? 2 : 1, exit_fd >= 0 ? -1 : 10);
        if (ready < 0 && errno != EINTR) open = false;
        if (ready > 0 && fds[0].revents) open = process_take(fd, SIZE_MAX, result) > 0;
        if (process_exited(pid, false, &result->status)) {
            int pending = 0;
            if (open && ioctl(fd, FIONREAD, &pending) == 0) {
                size_t left = pending > 0 ? static_cast<size_t>(pending) : 0;
                while (left > 0) {
                    const ssize_t n = process_take(fd, left, result);
                    if (n <= 0) break;
                    left -= static_cast<size_t>(n);
                }
            }
            break;
        }
    }
    if (exit_fd >= 0) close(exit_fd);
}

// The command has returned: its shell is reaped now unless its group lives
// on, which process_end_all then ends.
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

bool process_run(const char *command, bool join_stderr, process_result *result) {
    result->output.clear();
    result->status = -1;
    result->dropped = 0;
    if (!command) return false;
    // Both ends close on exec; the child gets its own copy as its output.
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) return false;
    const pid_t pid = process_spawn(command, join_stderr, fds[1]);
    close(fds[1]);
    if (pid < 0) {
        close(fds[0]);
        return false;
    }
    process_read(pid, fds[0], result);
    close(fds[0]);
    process_release(pid);
    return true;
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
