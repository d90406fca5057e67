#include "platform/process_run.h"

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char **environ;

namespace {

// The engine ignores SIGPIPE and its threads may block signals; ignored
// signals would stay ignored across exec, so the child starts with every
// signal at its default and none blocked, as from a shell.
bool process_attributes(posix_spawnattr_t *attr) {
    if (posix_spawnattr_init(attr) != 0) return false;
    sigset_t all, none;
    sigfillset(&all);
    sigemptyset(&none);
    if (posix_spawnattr_setsigdefault(attr, &all) != 0 || posix_spawnattr_setsigmask(attr, &none) != 0 ||
        posix_spawnattr_setflags(attr, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK) != 0) {
        posix_spawnattr_destroy(attr);
        return false;
    }
    return true;
}

int process_wait(pid_t pid) {
    int st = 0;
    while (waitpid(pid, &st, 0) < 0) {
        if (errno != EINTR) return -1;
    }
    if (WIFEXITED(st)) return WEXITSTATUS(st);
    if (WIFSIGNALED(st)) return 128 + WTERMSIG(st);
    return -1;
}

} // namespace

bool process_run(const char *command, bool join_stderr, std::string *output, int *status) {
    output->clear();
    *status = -1;
    if (!command) return false;
    // Both ends close on exec: the child keeps only the copy made for its
    // standard output, so the read below ends when the command is done.
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) return false;
    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attr;
    bool ok = posix_spawn_file_actions_init(&actions) == 0;
    if (ok) {
        ok = posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0) == 0 &&
             posix_spawn_file_actions_adddup2(&actions, fds[1], 1) == 0 &&
             (!join_stderr || posix_spawn_file_actions_adddup2(&actions, fds[1], 2) == 0);
        if (ok && process_attributes(&attr)) {
            char sh[] = "sh", dash_c[] = "-c";
            char *argv[] = {sh, dash_c, const_cast<char *>(command), nullptr};
            pid_t pid = 0;
            ok = posix_spawn(&pid, "/bin/sh", &actions, &attr, argv, environ) == 0;
            posix_spawnattr_destroy(&attr);
            close(fds[1]);
            fds[1] = -1;
            if (ok) {
                char buffer[4096];
                while (true) {
                    const ssize_t n = read(fds[0], buffer, sizeof buffer);
                    if (n > 0) {
                        output->append(buffer, static_cast<size_t>(n));
                    } else if (n == 0 || errno != EINTR) {
                        break;
                    }
                }
                *status = process_wait(pid);
            }
        } else {
            ok = false;
        }
        posix_spawn_file_actions_destroy(&actions);
    }
    if (fds[1] >= 0) close(fds[1]);
    close(fds[0]);
    if (!ok) output->clear();
    return ok;
}
