#pragma once
// A helper process for network tests (a Python standard-library server on
// 127.0.0.1): started with a pipe on its standard input and output; its
// first output line is read as the port it listens on. Closing the input
// ends it.
#include <string>
#include <vector>

struct fixture_process {
    int pid = -1;
    int input_fd = -1;
    int port = 0;
};

// args[0] is the program; false when it did not start or printed no port.
bool fixture_start(fixture_process *p, const std::vector<std::string> &args);
void fixture_stop(fixture_process *p);
// tests/harness/<name>.
std::string fixture_script(const std::string &name);

// For a test that needs a fixed port on the loopback (the web console's
// 9001, which remote hot reload asks for): moves this test process, and so
// everything it starts from now on, into a network namespace of its own
// with the loopback up, where the port is free whatever else runs on the
// machine (this needs root, as in CI). Either way it then checks that the
// port is free. Empty when the test can go on, else a plain reason.
std::string fixture_claim_port(int port);

// For a test that needs many IPv6 peers: moves this test process into a
// network namespace of its own (as above) where every address of prefix
// (an IPv6 network in text, for example "2001:db8::/32") is the machine's
// own on the loopback; a socket binds to one with fixture_bind_ipv6. This
// needs root. Empty when it worked, else a plain reason.
std::string fixture_own_ipv6_prefix(const char *prefix);
// Binds fd (an IPv6 socket) to address, one of the prefix's.
bool fixture_bind_ipv6(int fd, const char *address);
