/*
 * Thin wrappers over POSIX and Linux socket calls that hand back the raw system results, with
 * errno as the error. They also cover non-blocking setup, readiness checks without waiting,
 * closing with or without a reset, and queue sizes read by ioctl. A peer's address can be turned
 * into numeric text, or into the group text that pools one IPv6 host's /64.
 */
#include "platform/net_socket.h"

#include <poll.h>

#include <SDL_stdinc.h>
#include <errno.h>
#include <fcntl.h>
#include <netdb.h>
#include <arpa/inet.h>
#include <linux/sockios.h>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <stdio.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include <vector>

int net_socket_last_error(void)
{
    return errno;
}

const char *net_socket_error_text(int error, char *buffer, size_t size)
{
    const char *text = strerror(error);
    // When strerror gives no text, the decimal number is written instead, so the buffer is never
    // left empty.
    if (text && *text)
        snprintf(buffer, size, "%s", text);
    else
        snprintf(buffer, size, "%d", error);
    return buffer;
}

bool net_socket_would_block(int error)
{
    // EINTR is counted with EAGAIN: an interrupted call lost nothing and can simply be retried.
    return error == EAGAIN || error == EWOULDBLOCK || error == EINTR;
}

bool net_socket_set_nonblocking(int fd)
{
    int flags = fcntl(fd, F_GETFL, 0);
    // Reads the current flags first so that O_NONBLOCK is added without clearing the others.
    return flags >= 0 && fcntl(fd, F_SETFL, flags | O_NONBLOCK) == 0;
}

bool net_socket_ready(int fd)
{
    pollfd p = {fd, POLLIN, 0};
    return poll(&p, 1, 0) > 0;
}

void net_socket_readable(const int *fds, size_t count, uint8_t *readable)
{
    // One vector per thread is reused between calls, so polling often does not reallocate and
    // threads do not share it.
    static thread_local std::vector<pollfd> polled;
    polled.resize(count);
    for (size_t i = 0; i < count; i++)
        polled[i] = {fds[i], POLLIN | POLLRDHUP, 0};
    // With count 0 no poll is made. If poll fails, every socket is marked readable, so the caller
    // reads each one and meets its error there; fds {5, 7} with poll returning -1 give {1, 1}.
    bool known = count == 0 || poll(polled.data(), (nfds_t)count, 0) >= 0;
    for (size_t i = 0; i < count; i++)
        readable[i] = !known || polled[i].revents != 0 ? 1 : 0;
}

int net_socket_accept(int listen_fd, void *address, uint32_t *address_length)
{
    // address_length goes in as the buffer's size and comes back as the address's length, or 0
    // when accept fails.
    socklen_t length = *address_length;
    int fd = accept4(listen_fd, (sockaddr *)address, &length, SOCK_NONBLOCK | SOCK_CLOEXEC);
    *address_length = fd >= 0 ? (uint32_t)length : 0;
    return fd >= 0 ? fd : NET_SOCKET_NONE;
}

void net_socket_peer_text(const void *address, uint32_t address_length, char *out, size_t size)
{
    char host[NI_MAXHOST];
    if (getnameinfo((const sockaddr *)address, (socklen_t)address_length, host, sizeof host, nullptr, 0,
                    NI_NUMERICHOST | NI_NUMERICSERV) != 0) {
        snprintf(out, size, "???");
        return;
    }
    const char *text = host;
    if (SDL_strncasecmp(text, "::ffff:", 7) == 0)
        text += 7;
    snprintf(out, size, "%s", text);
}

ssize_t net_socket_recv(int fd, void *buffer, size_t length)
{
    return recv(fd, buffer, length, 0);
}

ssize_t net_socket_send(int fd, const void *buffer, size_t length)
{
    return send(fd, buffer, length, MSG_NOSIGNAL);
}

int net_socket_close(int fd)
{
    return close(fd);
}

int net_socket_abort(int fd)
{
    // Linger on with a zero timeout makes close send a reset and discard unsent data.
    linger now = {1, 0};
    setsockopt(fd, SOL_SOCKET, SO_LINGER, &now, sizeof now);
    return close(fd);
}

void net_socket_shutdown_write(int fd)
{
    shutdown(fd, SHUT_WR);
}

int64_t net_socket_waiting(int fd)
{
    int n = 0;
    return ioctl(fd, SIOCINQ, &n) == 0 ? n : -1;
}

int64_t net_socket_unacked(int fd)
{
    int n = 0;
    return ioctl(fd, SIOCOUTQ, &n) == 0 ? n : -1;
}

ssize_t net_socket_peek(int fd, void *buffer, size_t length)
{
    // MSG_DONTWAIT keeps the peek from waiting even on a blocking socket.
    return recv(fd, buffer, length, MSG_PEEK | MSG_DONTWAIT);
}

void net_socket_peer_group(const void *address, uint32_t address_length, char *out, size_t size)
{
    const sockaddr *a = (const sockaddr *)address;
    // The length is checked before sin6_addr is read, so a short buffer is never read past its
    // end.
    if (address_length >= sizeof(sockaddr_in6) && a->sa_family == AF_INET6) {
        in6_addr six = ((const sockaddr_in6 *)address)->sin6_addr;
        if (!IN6_IS_ADDR_V4MAPPED(&six) && !IN6_IS_ADDR_LOOPBACK(&six)) {
            // Zeroing the last 8 bytes keeps the /64 prefix: 2001:db8:5:6:1:2:3:4 becomes
            // "2001:db8:5:6::/64".
            memset(six.s6_addr + 8, 0, 8);
            char text[INET6_ADDRSTRLEN];
            if (inet_ntop(AF_INET6, &six, text, sizeof text)) {
                snprintf(out, size, "%s/64", text);
                return;
            }
        }
    }
    net_socket_peer_text(address, address_length, out, size);
}

uint16_t net_socket_local_port(int fd)
{
    // sockaddr_storage can hold either an IPv4 or an IPv6 address.
    sockaddr_storage address;
    socklen_t length = sizeof address;
    if (getsockname(fd, (sockaddr *)&address, &length) != 0)
        return 0;
    if (address.ss_family == AF_INET6)
        return ntohs(((sockaddr_in6 *)&address)->sin6_port);
    if (address.ss_family == AF_INET)
        return ntohs(((sockaddr_in *)&address)->sin_port);
    return 0;
}
