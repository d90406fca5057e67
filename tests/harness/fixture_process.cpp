#include "fixture_process.h"

#include <errno.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sched.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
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

namespace {

bool own_network()
{
    if (unshare(CLONE_NEWNET) != 0)
        return false;
    int fd = socket(AF_INET, SOCK_DGRAM, 0);
    ifreq ifr = {};
    strncpy(ifr.ifr_name, "lo", sizeof ifr.ifr_name - 1);
    bool up = fd >= 0 && ioctl(fd, SIOCGIFFLAGS, &ifr) == 0 &&
              (ifr.ifr_flags |= IFF_UP, ioctl(fd, SIOCSIFFLAGS, &ifr) == 0);
    if (fd >= 0)
        close(fd);
    return up;
}

// 0 when a listening socket could take the port on every interface (as the
// engine's does) and on 127.0.0.1 (as the fixture servers' do), else errno.
int port_error(int port)
{
    int error = 0;
    for (int family : {AF_INET6, AF_INET}) {
        int fd = socket(family, SOCK_STREAM, 0);
        if (fd < 0)
            continue;
        int one = 1, zero = 0;
        setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        int rc;
        if (family == AF_INET6) {
            setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &zero, sizeof zero);
            sockaddr_in6 a = {};
            a.sin6_family = AF_INET6;
            a.sin6_port = htons((uint16_t)port);
            rc = bind(fd, (sockaddr *)&a, sizeof a);
        } else {
            sockaddr_in a = {};
            a.sin_family = AF_INET;
            a.sin_port = htons((uint16_t)port);
            a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            rc = bind(fd, (sockaddr *)&a, sizeof a);
        }
        if (rc != 0 && errno != EAFNOSUPPORT && errno != EADDRNOTAVAIL && !error)
            error = errno;
        close(fd);
    }
    return error;
}

}  // namespace

std::string fixture_claim_port(int port)
{
    bool isolated = own_network();
    int error = port_error(port);
    if (!error)
        return "";
    std::string why = "Port " + std::to_string(port) + " is taken by another program on this machine (" +
                      strerror(error) + "), and this test needs it";
    return why + (isolated ? "." : ": stop that program, or run the tests as root, where such a test gets a "
                                   "network of its own.");
}
