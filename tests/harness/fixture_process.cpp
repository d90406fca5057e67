/*
 * Runs helper processes for network tests and, for tests needing fixed ports or many IPv6
 * addresses, moves the test process into a network namespace of its own. fixture_start forks the
 * helper over two pipes and reads its first output line as the port; fixture_stop closes the input
 * pipe and reaps the child, killing it if it lingers. fixture_claim_port and
 * fixture_own_ipv6_prefix both start with own_network; the second then adds a local route through
 * netlink, after which fixture_bind_ipv6 can bind any address of the prefix. Each namespace step
 * affects only processes started after it.
 */
#include "fixture_process.h"

#include <arpa/inet.h>
#include <errno.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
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
    // The first pipe's ends are closed here so that a failed second pipe leaks no descriptors.
    if (pipe(out) != 0) {
        close(in[0]);
        close(in[1]);
        return false;
    }
    pid_t pid = fork();
    // Child: the pipes become standard input and output, then every pipe descriptor is closed so
    // that only fds 0 and 1 stay open. Without this, the helper would keep the parent's write end
    // open and never see end of input.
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
        // If exec fails, the child exits with 127 and never writes, so the parent reads an empty
        // line, atoi gives 0, and the start fails.
        _exit(127);
    }
    close(in[0]);
    close(out[1]);
    p->pid = pid;
    p->input_fd = in[1];
    std::string line;
    char c;
    // Reads one byte at a time up to the first newline or end of file, so nothing after the port
    // line is consumed. For example, "8123\n" gives port 8123.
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
    // Polls for the child's exit up to 100 times at 20 ms each, about two seconds, after closing
    // its input has asked it to end. Only then is it killed. Setting pid to -1 makes a second call
    // do nothing.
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
    // Without root, unshare fails here, and its errno is what fixture_own_ipv6_prefix reports.
    if (unshare(CLONE_NEWNET) != 0)
        return false;
    int fd = socket(AF_INET, SOCK_DGRAM, 0);
    ifreq ifr = {};
    strncpy(ifr.ifr_name, "lo", sizeof ifr.ifr_name - 1);
    // A new namespace's loopback starts down. The flags are read, IFF_UP is added and they are
    // written back; the comma operator makes the write happen only if the read succeeded.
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
    // The IPv6 socket has V6ONLY off, so its wildcard bind also covers IPv4 on every interface.
    // SO_REUSEADDR keeps a port still in TIME_WAIT from counting as taken.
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
        // Only the first error is kept. EAFNOSUPPORT and EADDRNOTAVAIL are ignored, so a machine
        // without IPv6 still passes. Each socket is closed at once, so the port is only known to
        // be free at this moment.
        if (rc != 0 && errno != EAFNOSUPPORT && errno != EADDRNOTAVAIL && !error)
            error = errno;
        close(fd);
    }
    return error;
}

}  // namespace

std::string fixture_claim_port(int port)
{
    // Whether or not the namespace could be made, the port is checked. The outcome of own_network
    // only changes the advice in the message.
    bool isolated = own_network();
    int error = port_error(port);
    if (!error)
        return "";
    std::string why = "Port " + std::to_string(port) + " is taken by another program on this machine (" +
                      strerror(error) + "), and this test needs it";
    return why + (isolated ? "." : ": stop that program, or run the tests as root, where such a test gets a "
                                   "network of its own.");
}

namespace {

// Appends a route attribute to a netlink message of room bytes.
bool add_attribute(nlmsghdr *n, size_t room, unsigned short type, const void *data, size_t length)
{
    size_t at = NLMSG_ALIGN(n->nlmsg_len);
    // at is the message's aligned end, and RTA_SPACE counts the attribute header and padding. With
    // a 156-byte request: header and rtmsg make 28, RTA_DST adds 20 (48), RTA_OIF adds 8 (56).
    if (at + RTA_SPACE(length) > room)
        return false;
    rtattr *a = (rtattr *)((char *)n + at);
    a->rta_type = type;
    a->rta_len = (unsigned short)RTA_LENGTH(length);
    memcpy(RTA_DATA(a), data, length);
    n->nlmsg_len = (uint32_t)(at + RTA_SPACE(length));
    return true;
}

// "local <prefix> dev lo" in the namespace's local table: every address
// of the prefix is the machine's own.
std::string route_prefix_to_loopback(const in6_addr &network, int length)
{
    int lo = (int)if_nametoindex("lo");
    if (!lo)
        return std::string("no loopback (") + strerror(errno) + ")";
    int fd = socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_ROUTE);
    if (fd < 0)
        return std::string("no netlink socket (") + strerror(errno) + ")";
    struct {
        nlmsghdr n;
        rtmsg r;
        char attributes[128];
    } request = {};
    request.n.nlmsg_len = NLMSG_LENGTH(sizeof(rtmsg));
    request.n.nlmsg_type = RTM_NEWROUTE;
    // NLM_F_EXCL makes an existing identical route an error. NLM_F_ACK makes the kernel always
    // answer with an NLMSG_ERROR message, which the code below reads.
    request.n.nlmsg_flags = NLM_F_REQUEST | NLM_F_CREATE | NLM_F_EXCL | NLM_F_ACK;
    request.r.rtm_family = AF_INET6;
    request.r.rtm_dst_len = (unsigned char)length;
    // A route of type RTN_LOCAL in the local table makes the kernel accept every address of the
    // prefix as its own on lo.
    request.r.rtm_table = RT_TABLE_LOCAL;
    request.r.rtm_protocol = RTPROT_BOOT;
    request.r.rtm_scope = RT_SCOPE_HOST;
    request.r.rtm_type = RTN_LOCAL;
    add_attribute(&request.n, sizeof request, RTA_DST, &network, sizeof network);
    add_attribute(&request.n, sizeof request, RTA_OIF, &lo, sizeof lo);
    sockaddr_nl kernel = {};
    kernel.nl_family = AF_NETLINK;
    std::string why;
    if (sendto(fd, &request, request.n.nlmsg_len, 0, (sockaddr *)&kernel, sizeof kernel) < 0) {
        why = std::string("the route was not sent (") + strerror(errno) + ")";
    } else {
        char answer[512];
        ssize_t n = recv(fd, answer, sizeof answer, 0);
        const nlmsghdr *h = (const nlmsghdr *)answer;
        // The answer's error is 0 on success or a negative errno. For example, -17 (EEXIST) is
        // reported through strerror(17).
        if (n < (ssize_t)NLMSG_LENGTH(sizeof(nlmsgerr)) || h->nlmsg_type != NLMSG_ERROR)
            why = "no answer to the route";
        else if (int error = ((const nlmsgerr *)NLMSG_DATA(h))->error)
            why = std::string("the route was refused (") + strerror(-error) + ")";
    }
    close(fd);
    return why;
}

}  // namespace

std::string fixture_own_ipv6_prefix(const char *prefix)
{
    std::string text = prefix;
    size_t slash = text.find('/');
    in6_addr network;
    if (slash == std::string::npos || inet_pton(AF_INET6, text.substr(0, slash).c_str(), &network) != 1)
        return "bad prefix " + text;
    // Root is checked before unsharing, so the reason given is plain rather than a bare errno.
    if (geteuid() != 0)
        return "a network of its own, where a prefix can be routed to the loopback, needs root";
    if (!own_network())
        return std::string("no network of its own (") + strerror(errno) + ")";
    return route_prefix_to_loopback(network, atoi(text.c_str() + slash + 1));
}

bool fixture_bind_ipv6(int fd, const char *address)
{
    // The routed prefix is not assigned to an interface: the bind must not
    // ask for that.
    int one = 1;
    setsockopt(fd, IPPROTO_IPV6, IPV6_FREEBIND, &one, sizeof one);
    sockaddr_in6 a = {};
    a.sin6_family = AF_INET6;
    // Port 0 lets the kernel choose one. The result is false if the text is not an IPv6 address or
    // the bind fails.
    return inet_pton(AF_INET6, address, &a.sin6_addr) == 1 && bind(fd, (sockaddr *)&a, sizeof a) == 0;
}
