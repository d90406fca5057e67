#include "fixture_process.h"

#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

bool fixture_start(fixture_process *p, const std::vector<std::string> &args)
{
    int in[2], out[2];
    if (pipe(in) != 0)
        return false;
    if (pipe(out) != 0) {
        close(in[0]);
        close(in[1]);
        return false;
    }
    pid_t pid = fork();
    if (pid == 0) {
        dup2(in[0], 0);
        dup2(out[1], 1);
        close(in[0]);
        close(in[1]);
        close(out[0]);
        close(out[1]);
        std::vector<char *> argv;
        for (const std::string &a : args)
            argv.push_back(const_cast<char *>(a.c_str()));
        argv.push_back(nullptr);
        execvp(argv[0], argv.data());
        _exit(127);
    }
    close(in[0]);
    close(out[1]);
    p->pid = pid;
    p->input_fd = in[1];
    std::string line;
    char c;
    while (read(out[0], &c, 1) == 1 && c != '\n')
        line += c;
    close(out[0]);
    p->port = atoi(line.c_str());
    if (p->port <= 0) {
        fixture_stop(p);
        return false;
    }
    return true;
}

void fixture_stop(fixture_process *p)
{
    if (p->input_fd >= 0)
        close(p->input_fd);
    p->input_fd = -1;
    if (p->pid <= 0)
        return;
    for (int i = 0; i < 100; i++) {
        if (waitpid(p->pid, nullptr, WNOHANG) == p->pid) {
            p->pid = -1;
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    kill(p->pid, SIGKILL);
    waitpid(p->pid, nullptr, 0);
    p->pid = -1;
}

std::string fixture_script(const std::string &name)
{
    // Not __FILE__: a compiler cache with a base folder makes it relative to
    // the build folder, and tests run elsewhere.
    return std::string(QUOVANT_HARNESS) + "/" + name;
}
