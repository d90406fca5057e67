// The few POSIX socket steps the HTTP server needs, with the error text of
// the last failure.
#pragma once
#include <stddef.h>
#include <stdint.h>
#include <sys/types.h>

constexpr int NET_SOCKET_NONE = -1;

// errno of the last failing call on this thread.
int net_socket_last_error(void);
// The system's message for an error number, or the number in decimal.
const char *net_socket_error_text(int error, char *buffer, size_t size);
// True when the error means "try again later" (nothing is lost).
bool net_socket_would_block(int error);
bool net_socket_set_nonblocking(int fd);
// A non-blocking accepted socket, or NET_SOCKET_NONE (see net_socket_last_error).
// True when a read (or, on a listening socket, an accept) would not block;
// asks without waiting.
bool net_socket_ready(int fd);
int net_socket_accept(int listen_fd, void *address, uint32_t *address_length);
// For each of count sockets, whether a read would not block (bytes, the
// peer's end or an error are there): one call to the system for all of
// them. Every one is marked readable when the system cannot say.
void net_socket_readable(const int *fds, size_t count, uint8_t *readable);
// Numeric host text of an address, "???" when there is none; an IPv4-mapped
// IPv6 address loses its "::ffff:" prefix.
void net_socket_peer_text(const void *address, uint32_t address_length, char *out, size_t size);
ssize_t net_socket_recv(int fd, void *buffer, size_t length);
// Never raises SIGPIPE.
ssize_t net_socket_send(int fd, const void *buffer, size_t length);
int net_socket_close(int fd);
// Closes with a reset: what the system still holds to send is dropped at
// once, rather than kept for a peer that does not take it.
int net_socket_abort(int fd);
// Sends the end of the stream now; the socket stays open for closing later.
void net_socket_shutdown_write(int fd);
// Bytes the peer sent that wait to be read, and bytes of ours not yet
// taken by the peer's side (sent or not); -1 when the socket cannot say.
int64_t net_socket_waiting(int fd);
int64_t net_socket_unacked(int fd);
// Copies up to length waiting bytes without taking them; as recv.
ssize_t net_socket_peek(int fd, void *buffer, size_t length);
// The text that names a peer's share of connections: an IPv4 address (also
// one mapped into IPv6) and ::1 whole, any other IPv6 address by its first
// 64 bits, since one host may hold any number of addresses in its prefix
// ("2001:db8:1:2::/64"); as net_socket_peer_text otherwise.
void net_socket_peer_group(const void *address, uint32_t address_length, char *out, size_t size);
// The local port of a bound socket, 0 when unknown.
uint16_t net_socket_local_port(int fd);
