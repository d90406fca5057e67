// The built-in HTTP server over real loopback sockets: what a peer sends,
// what the poll hands over, and the exact bytes that go back (or the drop
// line and a silent close).
#include <gtest/gtest.h>
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

#include "buildinfo.h"
#include "core/janitor.h"
#include "core/log.h"
#include "net/httpserver.h"
#include "net/transfer_pace.h"
#include "platform/heap_trim.h"
#include "platform/net_socket.h"
#include "fixture_process.h"

namespace {

uint64_t fake_now = 1000;

// Small sends go out at once rather than wait for the acknowledgement of
// the last (which comes on the system's own clock, while the server's
// clock here runs many times faster).
void send_at_once(int fd)
{
    int one = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
}

uint64_t fake_clock()
{
    return fake_now;
}

struct answer {
    int code = 200;
    std::vector<const char *> headers;
    std::string body;
};

struct seen_request {
    std::string method, uri, body;
    std::vector<std::string> headers;
};

class HttpServer : public ::testing::Test {
protected:
    static void SetUpTestSuite() { log_init(); }

    void SetUp() override
    {
        fake_now = 1000;
        httpserver_set_clock(fake_clock);
        ASSERT_EQ(httpserver_start(0), 1);
        port = httpserver_port();
        ASSERT_NE(port, 0);
        logs();
    }

    void TearDown() override
    {
        httpserver_shutdown();
        httpserver_set_clock(nullptr);
    }

    // receive_buffer: the peer's socket receive buffer size (0: the default);
    // from: the peer's own loopback address (each is a peer of its own).
    int connect_client(int receive_buffer = 0, const char *from = nullptr)
    {
        int fd = socket(AF_INET, SOCK_STREAM, 0);
        if (receive_buffer)
            setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &receive_buffer, sizeof receive_buffer);
        if (from) {
            sockaddr_in local = {};
            local.sin_family = AF_INET;
            inet_pton(AF_INET, from, &local.sin_addr);
            EXPECT_EQ(bind(fd, (sockaddr *)&local, sizeof local), 0) << from;
        }
        sockaddr_in a = {};
        a.sin_family = AF_INET;
        a.sin_port = htons(port);
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        EXPECT_EQ(connect(fd, (sockaddr *)&a, sizeof a), 0);
        fcntl(fd, F_SETFL, O_NONBLOCK);
        send_at_once(fd);
        return fd;
    }

    // Polls until the peer sees the connection closed; answers each request.
    std::string drive(int fd, const answer &reply, std::vector<seen_request> *requests, int polls = 400)
    {
        std::string got;
        for (int i = 0; i < polls; i++) {
            for (HttpServerRequest *r = httpserver_poll(), *next; r; r = next) {
                next = r->next;
                seen_request s{r->method, r->uri, std::string((const char *)r->body, r->body_length), {}};
                for (uint32_t h = 0; h < r->header_count; h++)
                    s.headers.push_back(r->headers[h]);
                if (requests)
                    requests->push_back(s);
                EXPECT_TRUE(httpserver_request_claim(r));
                EXPECT_FALSE(httpserver_request_claim(r));
                httpserver_respond_and_free(r, reply.code, reply.headers.data(), (uint32_t)reply.headers.size(),
                                            reply.body.data(), reply.body.size());
            }
            char buf[4096];
            ssize_t n;
            while ((n = recv(fd, buf, sizeof buf, 0)) > 0)
                got.append(buf, (size_t)n);
            if (n == 0)
                return got;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        return got + "<still open>";
    }

    std::string logs()
    {
        std::string text;
        log_entry *list = log_take_entries();
        for (log_entry *e = list; e; e = e->next)
            text += std::string(e->message) + "\n";
        log_free_entries(list);
        return text;
    }

    uint16_t port = 0;
};

std::string head(const char *status, const std::string &type, size_t length)
{
    return std::string("HTTP/1.0 ") + status + "\r\nServer: quovant-httpd/" + QUOVANT_GIT_HASH + "\r\n" + type +
           "Content-Length: " + std::to_string(length) + "\r\nConnection: close\r\n";
}

size_t harness_count(const std::string &text, const std::string &needle)
{
    size_t n = 0;
    for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1))
        n++;
    return n;
}

const std::string HTML = "Content-Type: text/html; charset=utf-8\r\n";

// count header lines "H<i>: v", as sent and as the poll hands them over.
std::string many_headers(uint32_t count)
{
    std::string lines;
    for (uint32_t i = 0; i < count; i++)
        lines += "H" + std::to_string(i) + ": v\r\n";
    return lines;
}

std::vector<std::string> many_header_lines(uint32_t count)
{
    std::vector<std::string> lines;
    for (uint32_t i = 0; i < count; i++)
        lines.push_back("H" + std::to_string(i) + ": v");
    return lines;
}

TEST_F(HttpServer, RequestsAndTheirExactAnswers)
{
    struct row {
        std::string request;
        answer reply;
        seen_request expect;
        std::string bytes;
    };
    const row rows[] = {
        {"GET / HTTP/1.0\r\n\r\n", {200, {}, "hi"}, {"GET", "/", "", {}}, head("200 happy face", HTML, 2) + "\r\nhi"},
        // Bare line feeds; the query stays undecoded.
        {"GET /a%20b?x=1 HTTP/1.1\nHost: here\nX-Two:2\n\n", {404, {}, "no"}, {"GET", "/a%20b?x=1", "", {"Host: here", "X-Two:2"}},
         head("404 sad face", HTML, 2) + "\r\nno"},
        // HEAD: the full length, no body.
        {"head /h HTTP/1.0\r\n\r\n", {200, {}, "hello"}, {"head", "/h", "", {}}, head("200 happy face", HTML, 5) + "\r\n"},
        // The server's own length and connection lines; a caller type
        // replaces the default; a line with a line break in it is not sent.
        {"GET / HTTP/1.0\r\n\r\n",
         {500, {"Content-Length: 99", "connection: keep-alive", "content-type: text/plain", "X-Evil: a\r\nSet-Cookie: x",
                "X-Ok: 1"}, "e"},
         {"GET", "/", "", {}},
         head("500 sad face", "", 1) + "content-type: text/plain\r\nX-Ok: 1\r\n\r\ne"},
        // A body of exactly Content-Length bytes; what follows is ignored.
        {"POST /p HTTP/1.0\r\ncontent-length: 10\r\n\r\n0123456789EXTRA", {301, {}, ""}, {"POST", "/p", "0123456789", {"content-length: 10"}},
         head("301 happy face", HTML, 0) + "\r\n"},
        {"PUT /q HTTP/1.0\r\nContent-Length:  3 \r\n\r\nabc", {200, {}, ""}, {"PUT", "/q", "abc", {"Content-Length:  3 "}},
         head("200 happy face", HTML, 0) + "\r\n"},
        // As many header lines as a request may have.
        {"GET /many HTTP/1.0\r\n" + many_headers(HTTPSERVER_MAX_HEADER_LINES) + "\r\n", {200, {}, ""},
         {"GET", "/many", "", many_header_lines(HTTPSERVER_MAX_HEADER_LINES)}, head("200 happy face", HTML, 0) + "\r\n"},
    };
    for (const row &r : rows) {
        int fd = connect_client();
        send(fd, r.request.data(), r.request.size(), 0);
        std::vector<seen_request> requests;
        std::string got = drive(fd, r.reply, &requests);
        close(fd);
        EXPECT_EQ(got, r.bytes) << r.request;
        ASSERT_EQ(requests.size(), 1u) << r.request;
        EXPECT_EQ(requests[0].method, r.expect.method);
        EXPECT_EQ(requests[0].uri, r.expect.uri);
        EXPECT_EQ(requests[0].body, r.expect.body);
        EXPECT_EQ(requests[0].headers, r.expect.headers);
    }
}

TEST_F(HttpServer, MalformedRequestsAreDroppedWithoutAnAnswer)
{
    struct row {
        std::string request;
        std::string line;
    };
    const row rows[] = {
        {"GET\r\n\r\n", "sent a bogus request line, dropping."},
        {"\r\n", "sent a bogus request line, dropping."},
        {"GET / HTTP/1.0\r\nContent-Length: 1\r\nContent-Length: 1\r\n\r\nx", "sent more than one Content-Length header! Dropping."},
        {"GET / HTTP/1.0\r\nContent-Length: 600000\r\n\r\n", "wants to send too much data! Dropping."},
        // Once wrapped to a 2^64-byte body.
        {"GET / HTTP/1.0\r\nContent-Length: -1\r\n\r\n", "sent a bogus Content-Length! Dropping."},
        {"GET / HTTP/1.0\r\nContent-Length: 18446744073709551615\r\n\r\n", "wants to send too much data! Dropping."},
        {"GET / HTTP/1.0\r\nContent-Length: 99999999999999999999999\r\n\r\n", "wants to send too much data! Dropping."},
        {"GET / HTTP/1.0\r\nContent-Length: 12abc\r\n\r\n", "sent a bogus Content-Length! Dropping."},
        {"GET / HTTP/1.0\r\nContent-Length: 0x10\r\n\r\n", "sent a bogus Content-Length! Dropping."},
        {"GET / HTTP/1.0\r\nContent-Length: \r\n\r\n", "sent a bogus Content-Length! Dropping."},
        {"GET / HTTP/1.0\r\n" + many_headers(HTTPSERVER_MAX_HEADER_LINES + 1) + "\r\n",
         "sent more than 256 header lines! Dropping."},
        // The limit counts the request: head plus body just over it.
        {"GET / HTTP/1.0\r\nContent-Length: 524250\r\n\r\n", "wants to send too much data! Dropping."},
    };
    for (const row &r : rows) {
        int fd = connect_client();
        send(fd, r.request.data(), r.request.size(), 0);
        std::vector<seen_request> requests;
        std::string got = drive(fd, answer{}, &requests);
        close(fd);
        EXPECT_EQ(got, "") << r.request;
        EXPECT_TRUE(requests.empty()) << r.request;
        std::string text = logs();
        EXPECT_NE(text.find("127.0.0.1 " + r.line), std::string::npos) << r.request << "\n" << text;
    }
}

TEST_F(HttpServer, HeadWithoutEndAndLargeBodies)
{
    // A head that never ends, sent in pieces, is cut off at the limit.
    int fd = connect_client();
    std::string chunk(8192, 'a');
    std::string line = "GET / HTTP/1.0\r\nX: ";
    send(fd, line.data(), line.size(), 0);
    size_t sent = 0;
    std::string got;
    for (int i = 0; i < 2000 && sent < 700000; i++) {
        ssize_t n = send(fd, chunk.data(), chunk.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n > 0)
            sent += (size_t)n;
        if (n < 0 && errno != EAGAIN)
            break;
        httpserver_poll();
    }
    got = drive(fd, answer{}, nullptr);
    close(fd);
    EXPECT_NE(logs().find("is sending too much data, dropping."), std::string::npos);

    // A body right at the limit arrives whole.
    std::string h = "POST / HTTP/1.0\r\nContent-Length: ";
    size_t body = HTTPSERVER_MAX_REQUEST - (h.size() + 6 + 4);
    std::string req = h + std::to_string(body) + "\r\n\r\n" + std::string(body, 'b');
    ASSERT_EQ(h.size() + std::to_string(body).size() + 4 + body, (size_t)HTTPSERVER_MAX_REQUEST);
    fd = connect_client();
    std::vector<seen_request> requests;
    size_t off = 0;
    for (int i = 0; i < 5000 && off < req.size(); i++) {
        ssize_t n = send(fd, req.data() + off, req.size() - off, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n > 0)
            off += (size_t)n;
        for (HttpServerRequest *r = httpserver_poll(), *next; r; r = next) {
            next = r->next;
            requests.push_back({r->method, r->uri, std::string((const char *)r->body, r->body_length), {}});
            httpserver_request_claim(r);
            httpserver_respond_and_free(r, 200, nullptr, 0, "ok", 2);
        }
    }
    got = drive(fd, answer{200, {}, "ok"}, &requests);
    close(fd);
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].body.size(), body);
    EXPECT_EQ(got.substr(got.size() - 2), "ok");
}

TEST_F(HttpServer, SlowPeersStallOnTheClock)
{
    // Silent after connecting: the head is due 5 s after the accept.
    int silent = connect_client();
    // Trickling one byte per poll keeps the read going but not the head.
    int trickle = connect_client();
    // A whole head, then the body never comes: it falls behind the minimum
    // rate.
    int bodiless = connect_client();
    std::string head_only = "POST / HTTP/1.0\r\nContent-Length: 5\r\n\r\n";
    send(bodiless, head_only.data(), head_only.size(), 0);
    std::string text;
    for (int i = 0; i < 50; i++) {
        send(trickle, "G", 1, MSG_NOSIGNAL);
        httpserver_poll();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    text = logs();
    EXPECT_EQ(text.find("stalled out"), std::string::npos);
    // A head that comes a byte at a time does not double its buffer each
    // time it is read.
    EXPECT_LE(httpserver_buffered_bytes(), 3 * 4096u);
    fake_now += HTTPSERVER_HEAD_MS;
    send(trickle, "G", 1, MSG_NOSIGNAL);
    for (int i = 0; i < 5; i++)
        httpserver_poll();
    text = logs();
    EXPECT_EQ(harness_count(text, "stalled out"), 2u) << text;
    fake_now += HTTPSERVER_REQUEST_MS - HTTPSERVER_HEAD_MS;
    for (int i = 0; i < 5; i++)
        httpserver_poll();
    EXPECT_EQ(harness_count(logs(), "stalled out"), 1u);
    for (int fd : {silent, trickle, bodiless}) {
        char c;
        EXPECT_EQ(recv(fd, &c, 1, 0), 0);
        close(fd);
    }
}

// 0: the server closed the connection; 1: it is open with nothing to read.
int open_state(int fd)
{
    char c;
    ssize_t n = recv(fd, &c, 1, MSG_DONTWAIT);
    return n == 0 ? 0 : (n < 0 && errno == EAGAIN) ? 1 : -1;
}

// Whether the server has closed (or reset) the connection, whatever is left
// unread on it.
bool closed_by_server(int fd)
{
    pollfd p = {fd, POLLRDHUP, 0};
    return poll(&p, 1, 0) > 0 && (p.revents & (POLLRDHUP | POLLHUP | POLLERR));
}

TEST_F(HttpServer, IdlePeersCannotKeepOthersOut)
{
    struct row {
        const char *name;
        std::vector<std::string> idle;  // one idle connection per entry, from that address, oldest first
        const char *asker;              // then a peer that asks for "/late" from here
        int waiting;                    // of the idle ones, those beyond the share
        size_t dropped;                 // the oldest idle connections the server closed
        const char *line;
    };
    std::vector<std::string> one(40, "127.0.0.2"), same(40, "127.0.0.1"), four;
    for (const char *a : {"127.0.0.2", "127.0.0.3", "127.0.0.4", "127.0.0.5"})
        for (int i = 0; i < PEER_ADMISSION_PEER_SLOTS; i++)
            four.push_back(a);
    const row rows[] = {
        // A peer keeps its share; its connections beyond it wait, unread,
        // and another peer is served at once.
        {"one flooding peer", one, "127.0.0.1", 8, 0,
         "127.0.0.2 already has 32 connections, the most one peer may have: its new one waits until one of them "
         "ends."},
        // Its own request, there whole, takes the place of its oldest
        // connection that moved nothing (the others beyond its share still
        // wait: they have nothing to say).
        {"the asker floods", same, "127.0.0.1", 8, 1,
         "127.0.0.1 already has 32 connections, the most one peer may have: one of them that moved nothing for "
         "500 ms is dropped for its new one, whose request is waiting."},
        // Every slot taken: a new peer takes the place of the oldest idle
        // one of a peer holding more.
        {"every slot taken", four, "127.0.0.6", 0, 1,
         "All 128 connections are taken, 32 by 127.0.0.2: its one that moved nothing for 500 ms is dropped for a "
         "new one from 127.0.0.6, whose request is waiting."},
    };
    for (const row &r : rows) {
        // Lines about dropped connections come at most once a second.
        fake_now += 1000;
        std::vector<int> idle;
        for (const std::string &from : r.idle) {
            idle.push_back(connect_client(0, from.c_str()));
            httpserver_poll();
        }
        for (int i = 0; i < 20; i++)
            httpserver_poll();
        EXPECT_EQ(httpserver_state_count(HTTPSERVER_WAIT), r.waiting) << r.name;
        // The idle ones have moved nothing for a while when the asker comes.
        fake_now += PEER_ADMISSION_STALL_MS;
        int asker = connect_client(0, r.asker);
        std::string req = "GET /late HTTP/1.0\r\n\r\n";
        send(asker, req.data(), req.size(), 0);
        std::vector<seen_request> requests;
        std::string got = drive(asker, answer{200, {}, "late"}, &requests, 400);
        EXPECT_EQ(got.substr(got.size() - 4), "late") << r.name;
        EXPECT_EQ(requests.size(), 1u) << r.name;
        std::string text = logs();
        EXPECT_NE(text.find(r.line), std::string::npos) << r.name << "\n" << text;
        // No one waited for a deadline.
        EXPECT_EQ(text.find("stalled out"), std::string::npos) << r.name;
        // A dropped connection is closed a poll later.
        httpserver_poll();
        std::vector<int> states;
        for (int fd : idle)
            states.push_back(open_state(fd));
        std::vector<int> expected(idle.size(), 1);
        std::fill(expected.begin(), expected.begin() + (long)r.dropped, 0);
        EXPECT_EQ(states, expected) << r.name;
        for (int fd : idle)
            close(fd);
        close(asker);
        for (int i = 0; i < 5; i++)
            httpserver_poll();
        logs();
    }
}

// Sends what it can of data from *offset without blocking.
void send_some(int fd, const std::string &data, size_t *offset, size_t most)
{
    size_t want = std::min(most, data.size() - *offset);
    ssize_t n = want ? send(fd, data.data() + *offset, want, MSG_NOSIGNAL | MSG_DONTWAIT) : 0;
    if (n > 0)
        *offset += (size_t)n;
}

TEST_F(HttpServer, AnAddressBeyondItsShareWaitsAndLosesNoUpload)
{
    // Its whole share sends bodies that keep arriving, slowly (but each
    // whole within a window); more requests of the same address come
    // meanwhile, while slots are free.
    const std::string body(20000, 'u');
    const std::string upload = "POST /up HTTP/1.0\r\nContent-Length: 20000\r\n\r\n" + body;
    std::vector<int> uploads;
    std::vector<size_t> sent;
    for (int i = 0; i < PEER_ADMISSION_PEER_SLOTS; i++) {
        uploads.push_back(connect_client());
        sent.push_back(0);
        send_some(uploads.back(), upload, &sent.back(), 100);
        httpserver_poll();
    }
    std::vector<int> later;
    for (int i = 0; i < 8; i++) {
        later.push_back(connect_client());
        const std::string req = "GET /later HTTP/1.0\r\n\r\n";
        send(later.back(), req.data(), req.size(), 0);
        httpserver_poll();
    }
    EXPECT_EQ(httpserver_serving_count(), PEER_ADMISSION_PEER_SLOTS);
    EXPECT_EQ(httpserver_state_count(HTTPSERVER_WAIT), 8);
    // Each stall-long stretch brings every upload a little further: none
    // gives its slot away.
    std::vector<std::string> answered;
    auto poll_and_answer = [&] {
        for (HttpServerRequest *r = httpserver_poll(), *next; r; r = next) {
            next = r->next;
            answered.push_back(std::string(r->uri) + " " + std::to_string(r->body_length));
            httpserver_request_claim(r);
            httpserver_respond_and_free(r, 200, nullptr, 0, "ok", 2);
        }
    };
    for (int step = 0; step < 400 && answered.size() < uploads.size() + later.size(); step++) {
        fake_now += PEER_ADMISSION_STALL_MS;
        for (size_t i = 0; i < uploads.size(); i++)
            send_some(uploads[i], upload, &sent[i], step < 20 ? 700 : upload.size());
        for (int p = 0; p < 3; p++)
            poll_and_answer();
        if (step < 20) {
            ASSERT_EQ(httpserver_state_count(HTTPSERVER_WAIT), 8) << "step " << step;
        }
        // Answers that went out are with their peers before the clock moves
        // on (the peers' systems may take a while to say so).
        for (int i = 0; i < 2000 && httpserver_state_count(HTTPSERVER_LINGER) > 0; i++) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
            poll_and_answer();
        }
    }
    std::sort(answered.begin(), answered.end());
    std::vector<std::string> expected(later.size(), "/later 0");
    expected.insert(expected.end(), uploads.size(), "/up 20000");
    EXPECT_EQ(answered, expected);
    for (int fd : uploads)
        EXPECT_EQ(drive(fd, answer{}, nullptr).substr(0, 12), "HTTP/1.0 200");
    for (int fd : later)
        EXPECT_EQ(drive(fd, answer{}, nullptr).substr(0, 12), "HTTP/1.0 200");
    std::string text = logs();
    EXPECT_EQ(text.find("dropp"), std::string::npos) << text;
    EXPECT_NE(text.find("127.0.0.1 already has 32 connections, the most one peer may have: its new one waits until "
                        "one of them ends."),
              std::string::npos)
        << text;
    for (int fd : uploads)
        close(fd);
    for (int fd : later)
        close(fd);
}

// A connection waiting beyond its peer's share that the peer closes, having
// sent nothing, gives its place up at once; one left open stays.
TEST_F(HttpServer, WaitingConnectionsWhosePeerClosedGoAtOnce)
{
    std::vector<int> share;
    for (int i = 0; i < PEER_ADMISSION_PEER_SLOTS; i++) {
        share.push_back(connect_client());
        httpserver_poll();
    }
    int open_one = connect_client(), closed = connect_client();
    for (int i = 0; i < 400 && httpserver_state_count(HTTPSERVER_WAIT) < 2; i++)
        httpserver_poll();
    ASSERT_EQ(httpserver_state_count(HTTPSERVER_WAIT), 2);
    close(closed);
    for (int i = 0; i < 400 && httpserver_state_count(HTTPSERVER_WAIT) > 1; i++) {
        httpserver_poll();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_EQ(httpserver_state_count(HTTPSERVER_WAIT), 1);
    EXPECT_NE(logs().find("127.0.0.1 appears to have dropped us."), std::string::npos);
    EXPECT_EQ(open_state(open_one), 1);
    for (int fd : share)
        close(fd);
    close(open_one);
}

TEST_F(HttpServer, APeerWhoseConnectionsAllWaitForAnswersWaitsForOneToEnd)
{
    // A peer's whole share asks and waits for its answers: its next
    // connection waits, unread, while another peer is still served, and is
    // served once one of its peer's own has its answer.
    std::vector<int> asking;
    std::vector<HttpServerRequest *> waiting;
    for (int i = 0; i < PEER_ADMISSION_PEER_SLOTS; i++) {
        int fd = connect_client(0, "127.0.0.2");
        send(fd, "GET /w HTTP/1.0\r\n\r\n", 20, 0);
        asking.push_back(fd);
    }
    for (int i = 0; i < 400 && waiting.size() < asking.size(); i++) {
        for (HttpServerRequest *r = httpserver_poll(); r; r = r->next)
            waiting.push_back(r);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ASSERT_EQ(waiting.size(), asking.size());
    // However long it waits: those it would replace wait for the game.
    int extra = connect_client(0, "127.0.0.2");
    const std::string extra_request = "GET /extra HTTP/1.0\r\n\r\n";
    send(extra, extra_request.data(), extra_request.size(), 0);
    for (int i = 0; i < 10; i++) {
        fake_now += PEER_ADMISSION_STALL_MS;
        EXPECT_EQ(httpserver_poll(), nullptr);
    }
    EXPECT_EQ(open_state(extra), 1);
    EXPECT_EQ(httpserver_state_count(HTTPSERVER_WAIT), 1);
    int other = connect_client(0, "127.0.0.3");
    send(other, "GET /o HTTP/1.0\r\n\r\n", 20, 0);
    std::string got = drive(other, answer{200, {}, "other"}, nullptr, 400);
    EXPECT_EQ(got.substr(got.size() - 5), "other");
    httpserver_request_claim(waiting[0]);
    httpserver_respond_and_free(waiting[0], 200, nullptr, 0, "w", 1);
    std::vector<seen_request> requests;
    got = drive(extra, answer{200, {}, "extra"}, &requests, 400);
    EXPECT_EQ(got.substr(got.size() - 5), "extra");
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].uri, "/extra");
    for (size_t i = 1; i < waiting.size(); i++) {
        httpserver_request_claim(waiting[i]);
        httpserver_respond_and_free(waiting[i], 200, nullptr, 0, "w", 1);
    }
    for (int fd : asking)
        EXPECT_EQ(drive(fd, answer{}, nullptr).substr(0, 12), "HTTP/1.0 200");
    EXPECT_EQ(logs().find("dropped"), std::string::npos);
    for (int fd : asking)
        close(fd);
    close(extra);
    close(other);
}

TEST_F(HttpServer, AStatusOutsideTheRangeIsSentAs500)
{
    for (int code : {0, 99, 600, -404}) {
        int fd = connect_client();
        std::string req = "GET /odd HTTP/1.0\r\n\r\n";
        send(fd, req.data(), req.size(), 0);
        std::string got = drive(fd, answer{code, {}, "x"}, nullptr);
        close(fd);
        EXPECT_EQ(got, head("500 sad face", HTML, 1) + "\r\nx") << code;
        std::string text = logs();
        EXPECT_NE(text.find("The answer to GET /odd from 127.0.0.1 has the status " + std::to_string(code) +
                            ", which is no HTTP status; sending 500 instead."),
                  std::string::npos)
            << text;
    }
}

// One peer's request, read by the server and answered with body_size bytes;
// the peer itself reads nothing.
bool asked_and_answered(int fd, size_t body_size)
{
    std::string req = "GET /big HTTP/1.0\r\n\r\n";
    send(fd, req.data(), req.size(), 0);
    std::string body(body_size, 'z');
    for (int i = 0; i < 2000; i++) {
        if (HttpServerRequest *r = httpserver_poll()) {
            httpserver_request_claim(r);
            httpserver_respond_and_free(r, 200, nullptr, 0, body.data(), body.size());
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
}

TEST_F(HttpServer, AnswersOfAnySizeGoOutAndPeersThatNeverReadAreDropped)
{
    // Two peers ask for about 8.4 MB each and never read their answers
    // (small receive windows: the kernel cannot take the answers off the
    // server's hands).
    int idle[2];
    for (int &fd : idle) {
        fd = connect_client(4096);
        ASSERT_TRUE(asked_and_answered(fd, 8400000));
    }
    // A third peer still gets its answer, and one of 17,000,000 bytes
    // arrives whole.
    int reader = connect_client();
    std::string req = "GET /huge HTTP/1.0\r\n\r\n";
    send(reader, req.data(), req.size(), 0);
    std::vector<seen_request> requests;
    std::string got = drive(reader, answer{200, {}, std::string(17000000, 'h')}, &requests, 20000);
    close(reader);
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(got, head("200 happy face", HTML, 17000000) + "\r\n" + std::string(17000000, 'h'));
    std::string text = logs();
    EXPECT_EQ(text.find("Out of memory"), std::string::npos) << text;
    EXPECT_EQ(text.find("stalled out"), std::string::npos) << text;
    // The idle peers are dropped once they are a window's bytes behind the
    // minimum rate (their systems took a few bytes off the server's hands
    // at first, and nothing since).
    size_t dropped = 0;
    for (int round = 0; round < 20 && dropped < 2; round++) {
        fake_now += TRANSFER_PACE_WINDOW_MS;
        for (int i = 0; i < 5; i++)
            httpserver_poll();
        dropped += harness_count(logs(), "takes its answer too slowly (0 bytes in ");
    }
    EXPECT_EQ(dropped, 2u);
    for (int fd : idle)
        close(fd);
}

TEST_F(HttpServer, APeerThatTricklesItsReadsIsDroppedAndItsAnswerFreed)
{
    struct row {
        const char *name;
        size_t bytes;       // read this much...
        int every_seconds;  // ...this often
        bool dropped;
    };
    const row rows[] = {
        // 20 KB in each window of 10 s: it would hold the answer for hours.
        {"16 KB every 8 s", 16384, 8, true},
        {"1 KB every second", 1024, 1, true},
        // 160 KB in each window: slow, but it gets there.
        {"16 KB every second", 16384, 1, false},
    };
    for (const row &r : rows) {
        // A small receive window: the kernel cannot take the answer off the
        // server's hands.
        int fd = connect_client(4096);
        ASSERT_TRUE(asked_and_answered(fd, 8000000)) << r.name;
        EXPECT_GE(httpserver_buffered_bytes(), 8000000u) << r.name;
        std::string text;
        for (int second = 1; second <= 60; second++) {
            fake_now += 1000;
            if (second % r.every_seconds == 0) {
                char buf[4096];
                for (size_t taken = 0; taken < r.bytes;) {
                    size_t want = std::min(sizeof buf, r.bytes - taken);
                    ssize_t n = recv(fd, buf, want, MSG_DONTWAIT);
                    if (n <= 0)
                        break;
                    taken += (size_t)n;
                }
            }
            httpserver_poll();
            httpserver_poll();
            text += logs();
        }
        if (r.dropped) {
            EXPECT_NE(text.find("127.0.0.1 takes its answer too slowly ("), std::string::npos) << r.name << "\n"
                                                                                              << text;
            // Dropped within two windows of the first, and nothing of the
            // answer is left.
            EXPECT_EQ(httpserver_buffered_bytes(), 0u) << r.name;
        } else {
            EXPECT_EQ(text.find("too slowly"), std::string::npos) << r.name << "\n" << text;
            EXPECT_EQ(text.find("stalled out"), std::string::npos) << r.name;
            EXPECT_GE(httpserver_buffered_bytes(), 8000000u) << r.name;
        }
        close(fd);
        for (int i = 0; i < 5; i++)
            httpserver_poll();
        EXPECT_EQ(httpserver_buffered_bytes(), 0u) << r.name;
        logs();
    }
}

// After its whole answer went out, a connection stays until the peer has
// taken it, reading and dropping what the peer still sends; a peer that
// keeps sending, or takes nothing, is dropped as one that does not read.
TEST_F(HttpServer, ALingeringConnectionEndsWhenTheAnswerIsTakenAndNoLater)
{
    struct row {
        const char *name;
        size_t sends_after;  // bytes sent after the request
        bool reads;          // takes its answer
        const char *line;    // the drop line, or null when it ends cleanly
    };
    const row rows[] = {
        {"a second request, then reading", 25, true, nullptr},
        {"sending on and on", HTTPSERVER_LINGER_BYTES + 65536, false,
         "127.0.0.1 sent more than 524288 bytes after its request, dropping."},
        {"taking nothing", 0, false, "127.0.0.1 takes its answer too slowly (0 bytes in "},
    };
    const std::string body(8000, 'z');  // as asked_and_answered answers
    for (const row &r : rows) {
        // A small window: the system holds the answer for the peer.
        int fd = connect_client(4096);
        ASSERT_TRUE(asked_and_answered(fd, body.size())) << r.name;
        for (int i = 0; i < 100 && httpserver_state_count(HTTPSERVER_LINGER) == 0; i++)
            httpserver_poll();
        ASSERT_EQ(httpserver_state_count(HTTPSERVER_LINGER), 1) << r.name;
        EXPECT_EQ(httpserver_buffered_bytes(), 0u) << r.name;
        std::string junk(16384, 'j');
        size_t sent = 0;
        for (int i = 0; i < 4000 && sent < r.sends_after && httpserver_state_count(HTTPSERVER_LINGER) == 1; i++) {
            ssize_t n = send(fd, junk.data(), std::min(junk.size(), r.sends_after - sent), MSG_NOSIGNAL | MSG_DONTWAIT);
            if (n > 0)
                sent += (size_t)n;
            httpserver_poll();
        }
        std::string got;
        for (int i = 0; i < 400 && httpserver_state_count(HTTPSERVER_LINGER) == 1; i++) {
            if (r.reads) {
                char buf[4096];
                ssize_t n;
                while ((n = recv(fd, buf, sizeof buf, MSG_DONTWAIT)) > 0)
                    got.append(buf, (size_t)n);
            } else if (!r.sends_after) {
                fake_now += TRANSFER_PACE_WINDOW_MS;
            }
            httpserver_poll();
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        EXPECT_EQ(httpserver_state_count(HTTPSERVER_LINGER), 0) << r.name;
        std::string text = logs();
        if (r.line) {
            EXPECT_NE(text.find(r.line), std::string::npos) << r.name << "\n" << text;
        } else {
            fcntl(fd, F_SETFL, 0);
            char buf[4096];
            ssize_t n;
            while ((n = recv(fd, buf, sizeof buf, 0)) > 0)
                got.append(buf, (size_t)n);
            EXPECT_EQ(n, 0) << r.name << ": " << strerror(errno);
            EXPECT_TRUE(got == head("200 happy face", HTML, body.size()) + "\r\n" + body)
                << r.name << ": " << got.size() << " bytes";
            EXPECT_EQ(text.find("dropping"), std::string::npos) << r.name << "\n" << text;
        }
        close(fd);
        for (int i = 0; i < 5; i++)
            httpserver_poll();
        logs();
    }
}

bool take_arrived(int fd, std::string *got);

// What has arrived on a connection.
std::string answer_of(int fd)
{
    std::string got;
    take_arrived(fd, &got);
    return got;
}

// Answers their peers do not take are bounded: past a peer's budget a new
// large answer is refused at once (before the server copies it); those
// held give way to new ones once behind their minimum rate, the newest
// first, and the rate drops the rest.
TEST_F(HttpServer, UnreadAnswersStayWithinTheBudgetsAndGiveWayOnceBehind)
{
    // Small receive windows: the system takes next to nothing of each.
    const size_t answer = 8u << 20;
    std::vector<int> many;
    for (int i = 0; i < 12; i++) {
        many.push_back(connect_client(4096, "127.0.0.2"));
        ASSERT_TRUE(asked_and_answered(many.back(), answer));
    }
    // One answer larger than the budget alone, the only one of its peer.
    int single = connect_client(4096, "127.0.0.3");
    ASSERT_TRUE(asked_and_answered(single, 40u << 20));
    for (int i = 0; i < 5; i++)
        httpserver_poll();
    // The oldest fit the peer's budget (at least four: the system took some
    // of each); those past it were told at once.
    size_t kept = 0;
    while (kept < many.size() && !closed_by_server(many[kept]))
        kept++;
    EXPECT_GE(kept, PEER_ADMISSION_PEER_ANSWER_BYTES / answer);
    EXPECT_LT(kept, many.size());
    for (size_t i = kept; i < many.size(); i++) {
        std::string got = answer_of(many[i]);
        EXPECT_EQ(got.substr(0, 21), "HTTP/1.0 503 sad face") << i;
        EXPECT_NE(got.find("\r\n\r\n503 Service Unavailable"), std::string::npos) << i << ": " << got.substr(0, 300);
    }
    EXPECT_FALSE(closed_by_server(single));
    // Nothing is held for those refused.
    const size_t length = head("200 happy face", HTML, answer).size() + 2 + answer;
    EXPECT_LE(httpserver_buffered_bytes(), kept * length + (41u << 20) + many.size() * 65536);
    std::string text = logs();
    EXPECT_NE(text.find("The answer to GET /big from 127.0.0.2 (" + std::to_string(length) +
                        " bytes) is refused with \"503 Service Unavailable\": answers under way hold "),
              std::string::npos)
        << text;
    // Logged once for the burst, not once a request.
    EXPECT_EQ(harness_count(text, "Service Unavailable"), 1u) << text;
    // Behind their rate now (not yet dropped for it): a new answer of the
    // peer takes the place of its newest one; the one alone stays.
    fake_now += 5000;
    int fresh = connect_client(4096, "127.0.0.2");
    ASSERT_TRUE(asked_and_answered(fresh, answer));
    httpserver_poll();
    text = logs();
    EXPECT_NE(text.find(" for 127.0.0.2 (at most 33554432 for one peer, 134217728 in all): its newest one behind its "
                        "minimum rate (by "),
              std::string::npos)
        << text;
    EXPECT_NE(text.find(" is dropped for a new answer to 127.0.0.2."), std::string::npos) << text;
    for (size_t i = 0; i < kept; i++)
        EXPECT_EQ(closed_by_server(many[i]), i == kept - 1) << i;
    EXPECT_FALSE(closed_by_server(fresh));
    EXPECT_FALSE(closed_by_server(single));
    // The rate drops the rest (within the two minutes a transfer may bank),
    // and nothing of them is left.
    for (int round = 0; round < 20 && httpserver_state_count(HTTPSERVER_WRITE) > 0; round++) {
        fake_now += TRANSFER_PACE_WINDOW_MS;
        for (int i = 0; i < 5; i++)
            httpserver_poll();
    }
    text = logs();
    EXPECT_EQ(httpserver_state_count(HTTPSERVER_WRITE), 0) << text;
    EXPECT_NE(text.find("takes its answer too slowly (0 bytes in "), std::string::npos) << text;
    for (int i = 0; i < 5; i++)
        httpserver_poll();
    EXPECT_EQ(httpserver_buffered_bytes(), 0u);
    for (int fd : many)
        close(fd);
    close(fresh);
    close(single);
}

// Whose share a connection counts in.
TEST(HttpServerPeerGroup, AnIpv6PrefixIsOnePeer)
{
    struct row {
        int family;
        const char *address, *group;
    };
    const row rows[] = {
        {AF_INET, "127.0.0.2", "127.0.0.2"},
        {AF_INET6, "::ffff:192.0.2.7", "192.0.2.7"},
        {AF_INET6, "::1", "::1"},
        {AF_INET6, "2001:db8:1:2:3:4:5:6", "2001:db8:1:2::/64"},
        {AF_INET6, "2001:db8:1:2:ffff::1", "2001:db8:1:2::/64"},
        {AF_INET6, "2001:db8:1:3::1", "2001:db8:1:3::/64"},
        {AF_INET6, "fe80::1", "fe80::/64"},
    };
    for (const row &r : rows) {
        sockaddr_storage a = {};
        uint32_t length;
        if (r.family == AF_INET) {
            sockaddr_in *four = (sockaddr_in *)&a;
            four->sin_family = AF_INET;
            inet_pton(AF_INET, r.address, &four->sin_addr);
            length = sizeof *four;
        } else {
            sockaddr_in6 *six = (sockaddr_in6 *)&a;
            six->sin6_family = AF_INET6;
            inet_pton(AF_INET6, r.address, &six->sin6_addr);
            length = sizeof *six;
        }
        char group[64];
        net_socket_peer_group(&a, length, group, sizeof group);
        EXPECT_STREQ(group, r.group) << r.address;
    }
}

TEST_F(HttpServer, ShutdownAnswersWaitingRequestsWith503)
{
    int fd = connect_client();
    std::string req = "GET /wait HTTP/1.0\r\n\r\n";
    send(fd, req.data(), req.size(), 0);
    HttpServerRequest *r = nullptr;
    for (int i = 0; i < 400 && !r; i++) {
        r = httpserver_poll();
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    ASSERT_NE(r, nullptr);
    httpserver_shutdown();
    EXPECT_FALSE(httpserver_request_claim(r));  // freed with the server
    std::string got;
    char buf[1024];
    fcntl(fd, F_SETFL, 0);
    ssize_t n;
    while ((n = recv(fd, buf, sizeof buf, 0)) > 0)
        got.append(buf, (size_t)n);
    close(fd);
    std::string body = "This server is shutting down, sorry.\n";
    EXPECT_EQ(got, head("503 sad face", "", body.size()) + "Content-Type: text/plain; charset=utf-8\r\n\r\n" + body);
    // Not listening any more.
    EXPECT_EQ(httpserver_port(), 0);
}

void mark_done(void *arg)
{
    ((std::atomic<bool> *)arg)->store(true);
}

// Waits for every job queued on the janitor's engine worker so far.
void drain_janitor()
{
    std::atomic<bool> done{false};
    ASSERT_TRUE(janitor_submit(mark_done, &done, -1, false));
    for (int i = 0; i < 60000 && !done; i++)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_TRUE(done);
}

// Uploads that go on for seconds free a request buffer every tick: the heap
// is trimmed once they pause, not every second in the middle of them.
TEST_F(HttpServer, AnUploadBurstIsTrimmedOnceItPauses)
{
    ASSERT_TRUE(janitor_init_with_workers(1));
    heap_trim_set_clock(fake_clock);
    const std::string upload =
        "POST /up HTTP/1.0\r\nContent-Length: 300000\r\n\r\n" + std::string(300000, 'u');
    uint64_t before = heap_trim_count();
    // A tick of 100 ms, an upload ending in each, for three seconds.
    for (int tick = 0; tick < 30; tick++) {
        fake_now += 100;
        int fd = connect_client();
        size_t sent = 0;
        HttpServerRequest *r = nullptr;
        for (int i = 0; i < 4000 && !r; i++) {
            send_some(fd, upload, &sent, upload.size());
            r = httpserver_poll();
        }
        ASSERT_NE(r, nullptr) << "tick " << tick;
        httpserver_request_claim(r);
        httpserver_respond_and_free(r, 200, nullptr, 0, "ok", 2);
        for (int i = 0; i < 4000 && httpserver_serving_count() > 0; i++) {
            char buf[256];
            if (recv(fd, buf, sizeof buf, MSG_DONTWAIT) == 0 && fd >= 0) {
                close(fd);
                fd = -1;
            }
            httpserver_poll();
        }
        if (fd >= 0)
            close(fd);
        ASSERT_EQ(httpserver_serving_count(), 0) << "tick " << tick;
        heap_trim_poll();
    }
    drain_janitor();
    EXPECT_EQ(heap_trim_count(), before) << "trimmed in the middle of the burst";
    fake_now += HEAP_TRIM_QUIET_MS;
    heap_trim_poll();
    drain_janitor();
    EXPECT_EQ(heap_trim_count(), before + 1);
    heap_trim_set_clock(nullptr);
    janitor_quit();
}

// Far more requests than a poll hands over arrive while the server shuts
// down: each peer gets its 503, and no record outlives its connection (the
// sanitizer build sees a record of a connection already freed).
TEST_F(HttpServer, ShutdownAnswersEveryRequestThatArrivesMeanwhile)
{
    const char *from[] = {"127.0.0.2", "127.0.0.3", "127.0.0.4", "127.0.0.5"};
    std::vector<int> peers;
    for (const char *a : from)
        for (int i = 0; i < PEER_ADMISSION_PEER_SLOTS; i++)
            peers.push_back(connect_client(0, a));
    for (int i = 0; i < 400 && httpserver_serving_count() < (int)peers.size(); i++)
        EXPECT_EQ(httpserver_poll(), nullptr);
    ASSERT_EQ(httpserver_serving_count(), (int)peers.size());
    const std::string req = "GET /late HTTP/1.0\r\n\r\n";
    for (int fd : peers)
        ASSERT_EQ(send(fd, req.data(), req.size(), 0), (ssize_t)req.size());
    httpserver_shutdown();
    const std::string body = "This server is shutting down, sorry.\n";
    const std::string expected =
        head("503 sad face", "", body.size()) + "Content-Type: text/plain; charset=utf-8\r\n\r\n" + body;
    int answered = 0;
    for (int fd : peers) {
        fcntl(fd, F_SETFL, 0);
        std::string got;
        char buf[1024];
        ssize_t n;
        while ((n = recv(fd, buf, sizeof buf, 0)) > 0)
            got.append(buf, (size_t)n);
        answered += got == expected ? 1 : 0;
        close(fd);
    }
    EXPECT_EQ(answered, (int)peers.size());
    // Started again, the server has nothing left over from before.
    ASSERT_EQ(httpserver_start(0), 1);
    EXPECT_EQ(httpserver_poll(), nullptr);
}

// Takes what has arrived on fd; true once the server has closed it.
bool take_arrived(int fd, std::string *got)
{
    char buf[4096];
    ssize_t n;
    while ((n = recv(fd, buf, sizeof buf, MSG_DONTWAIT)) > 0)
        got->append(buf, (size_t)n);
    return n == 0 || (n < 0 && errno != EAGAIN);
}

// Enough descriptors for both ends of several hundred connections.
void allow_many_sockets(rlim_t want)
{
    rlimit limit;
    if (getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < want) {
        limit.rlim_cur = std::min(want, limit.rlim_max);
        setrlimit(RLIMIT_NOFILE, &limit);
    }
}

// A socket connected to the server from address (IPv4, or IPv6 from a
// prefix routed to the loopback), non-blocking; -1 when that failed.
int connect_from(uint16_t port, const std::string &address)
{
    bool six = address.find(':') != std::string::npos;
    int fd = socket(six ? AF_INET6 : AF_INET, SOCK_STREAM, 0);
    bool bound, connected;
    if (six) {
        bound = fixture_bind_ipv6(fd, address.c_str());
        sockaddr_in6 a = {};
        a.sin6_family = AF_INET6;
        a.sin6_port = htons(port);
        a.sin6_addr = in6addr_loopback;
        connected = bound && connect(fd, (sockaddr *)&a, sizeof a) == 0;
    } else {
        sockaddr_in local = {};
        local.sin_family = AF_INET;
        inet_pton(AF_INET, address.c_str(), &local.sin_addr);
        bound = bind(fd, (sockaddr *)&local, sizeof local) == 0;
        sockaddr_in a = {};
        a.sin_family = AF_INET;
        a.sin_port = htons(port);
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        connected = bound && connect(fd, (sockaddr *)&a, sizeof a) == 0;
    }
    if (!connected) {
        close(fd);
        return -1;
    }
    fcntl(fd, F_SETFL, O_NONBLOCK);
    send_at_once(fd);
    return fd;
}

// Peers that each keep connections uploading a large body a byte every
// second or two: the first of each gets a slot, the others wait with their
// heads whole. A connection the server closes is opened again at once.
struct trickling_peers {
    struct upload {
        std::string from;
        int fd = -1;
        uint64_t next_byte = 0;
    };
    uint16_t port;
    std::vector<upload> uploads;
    long reopened = 0;

    // The first connection of every peer, then the second of each...
    trickling_peers(uint16_t server_port, const std::vector<std::string> &addresses, int each) : port(server_port)
    {
        uploads.reserve(addresses.size() * (size_t)each);
        for (int i = 0; i < each; i++) {
            for (const std::string &from : addresses) {
                uploads.push_back({from});
                open(uploads.back());
            }
            for (size_t accepted = 0; accepted < addresses.size(); accepted += HTTPSERVER_ACCEPTS_PER_POLL)
                httpserver_poll();
        }
    }

    ~trickling_peers()
    {
        for (upload &u : uploads)
            if (u.fd >= 0)
                close(u.fd);
    }

    void open(upload &u)
    {
        static const std::string head = "POST /up HTTP/1.0\r\nContent-Length: 500000\r\n\r\nabc";
        u.fd = connect_from(port, u.from);
        if (u.fd >= 0)
            send(u.fd, head.data(), head.size(), MSG_NOSIGNAL);
        u.next_byte = fake_now + 1000 + (uint64_t)(&u - uploads.data()) % 1000;
    }

    // One step of fake time: each sends its byte when due, and the server's
    // closes are answered with a new connection.
    void step()
    {
        for (upload &u : uploads) {
            char buf[256];
            ssize_t n = u.fd >= 0 ? recv(u.fd, buf, sizeof buf, MSG_DONTWAIT) : 0;
            if (u.fd < 0 || n == 0 || (n < 0 && errno != EAGAIN)) {
                if (u.fd >= 0)
                    close(u.fd);
                open(u);
                reopened++;
                continue;
            }
            if ((int64_t)(fake_now - u.next_byte) >= 0) {
                send(u.fd, "u", 1, MSG_NOSIGNAL | MSG_DONTWAIT);
                u.next_byte = fake_now + 1000 + (uint64_t)(&u - uploads.data()) % 1000;
            }
        }
    }
};

// Every slot held by a different peer's slow upload (and more of theirs
// waiting), or all but one, which the asking peer holds with a request the
// game keeps: another peer's "/" still gets its slot and its answer within
// a second of fake time, again and again.
TEST_F(HttpServer, NoMixOfPeersKeepsAnotherPeersRequestOut)
{
    allow_many_sockets(4096);
    struct row {
        const char *name;
        bool six;
        int each;   // connections per peer
        bool held;  // the asker's peer holds a slot with a request the game keeps
    };
    const row rows[] = {
        {"128 peers, one slow upload each", false, 1, false},
        {"128 peers, one slow upload and four waiting each", false, 5, false},
        {"127 peers, one slow upload and four waiting each, and a request of the asker's the game keeps", false, 5,
         true},
        // Last: it moves the test into a network of its own.
        {"128 IPv6 /64s, one slow upload each", true, 1, false},
    };
    const uint64_t step_ms = 16;
    for (const row &r : rows) {
        if (r.six) {
            httpserver_shutdown();
            std::string why = fixture_own_ipv6_prefix("2001:db8::/32");
            ASSERT_EQ(httpserver_start(0), 1);
            port = httpserver_port();
            if (!why.empty()) {
                std::cout << "[ SKIPPED  ] row \"" << r.name << "\": " << why << "\n";
                continue;
            }
        }
        HttpServerRequest *kept = nullptr;
        int held = -1;
        if (r.held) {
            held = connect_client();
            const std::string req = "GET /kept HTTP/1.0\r\n\r\n";
            send(held, req.data(), req.size(), 0);
            for (int i = 0; i < 1000 && !kept; i++)
                kept = httpserver_poll();
            ASSERT_NE(kept, nullptr) << r.name;
        }
        std::vector<std::string> addresses;
        for (int i = 0; i < PEER_ADMISSION_SLOTS - (r.held ? 1 : 0); i++) {
            char text[64];
            if (r.six)
                snprintf(text, sizeof text, "2001:db8:0:%x::1", i + 1);
            else
                snprintf(text, sizeof text, "127.1.%d.%d", i / 100, 1 + i % 100);
            addresses.push_back(text);
        }
        fake_now += 1000;
        trickling_peers flood(port, addresses, r.each);
        for (uint64_t t = 0; t < 3000; t += step_ms) {
            fake_now += step_ms;
            flood.step();
            EXPECT_EQ(httpserver_poll(), nullptr) << r.name;
        }
        ASSERT_EQ(httpserver_serving_count(), PEER_ADMISSION_SLOTS) << r.name;
        EXPECT_EQ(httpserver_state_count(HTTPSERVER_WAIT), (int)addresses.size() * (r.each - 1)) << r.name;
        for (int ask = 0; ask < 3; ask++) {
            int asker = connect_client();
            const std::string req = "GET / HTTP/1.0\r\n\r\n";
            send(asker, req.data(), req.size(), 0);
            uint64_t asked = fake_now;
            std::string got;
            for (bool open = true; open && fake_now - asked < 5000;) {
                fake_now += step_ms;
                flood.step();
                for (HttpServerRequest *q = httpserver_poll(), *next; q; q = next) {
                    next = q->next;
                    EXPECT_STREQ(q->uri, "/") << r.name;
                    httpserver_request_claim(q);
                    httpserver_respond_and_free(q, 200, nullptr, 0, "root", 4);
                }
                open = !take_arrived(asker, &got);
            }
            close(asker);
            EXPECT_LE(fake_now - asked, 1000u) << r.name << ", ask " << ask;
            EXPECT_EQ(got, head("200 happy face", HTML, 4) + "\r\nroot") << r.name << ", ask " << ask;
            for (uint64_t t = 0; t < 1000; t += step_ms) {
                fake_now += step_ms;
                flood.step();
                httpserver_poll();
            }
        }
        if (kept) {
            httpserver_request_claim(kept);
            httpserver_respond_and_free(kept, 200, nullptr, 0, "kept", 4);
            close(held);
        }
        // The flood went on all the while.
        EXPECT_GT(flood.reopened, 0) << r.name;
        std::string text = logs();
        EXPECT_NE(text.find("bytes behind its minimum rate is dropped for a new one from "), std::string::npos)
            << r.name << "\n" << text.substr(0, 4000);
    }
}

// Readers that have read all they hold wait for more, the server polled
// meanwhile: the system may hand the next bytes on by a timer of its own (a
// fraction of a second), which must not look like seconds on the server's
// clock.
void await_bytes(std::vector<pollfd> &starving, const std::function<void()> &poll_server)
{
    auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    while (!starving.empty() && poll(starving.data(), starving.size(), 2) == 0 &&
           std::chrono::steady_clock::now() < give_up)
        poll_server();
}

// Readers that take a large answer steadily at the minimum rate or more
// get it whole, though the system hands their bytes on in large steps
// seconds apart; one that trickles below it is dropped.
TEST_F(HttpServer, SteadyReadersGetLargeAnswersWholeAndATrickleIsDropped)
{
    struct row {
        const char *from;
        size_t per_second;  // what it reads
        bool whole;
    };
    const row rows[] = {
        {"127.0.0.2", 10 * 1024, true},
        {"127.0.0.3", 20 * 1024, true},
        {"127.0.0.4", 100 * 1024, true},
        {"127.0.0.5", 3 * 1024, false},
    };
    const std::string body(20u << 20, 'z');
    const std::string expected = head("200 happy face", HTML, body.size()) + "\r\n";
    struct reader {
        int fd;
        size_t got = 0;
        bool ended = false;
        bool prefix_right = true;
        int error = 0;
    };
    std::vector<reader> readers;
    for (const row &r : rows) {
        readers.push_back({connect_client(0, r.from)});
        const std::string req = std::string("GET /big/") + r.from + " HTTP/1.0\r\n\r\n";
        send(readers.back().fd, req.data(), req.size(), 0);
    }
    size_t asked = 0;
    for (int i = 0; i < 2000 && asked < readers.size(); i++) {
        for (HttpServerRequest *q = httpserver_poll(), *next; q; q = next, asked++) {
            next = q->next;
            httpserver_request_claim(q);
            httpserver_respond_and_free(q, 200, nullptr, 0, body.data(), body.size());
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ASSERT_EQ(asked, readers.size());
    // Each reads its share of every fake 100 ms; 10 KB/s takes 2,048 s.
    const uint64_t start = fake_now;
    std::vector<char> buf(256 * 1024);
    for (size_t ended = 0; ended < readers.size() && fake_now - start < 2400 * 1000;) {
        fake_now += 100;
        ended = 0;
        std::vector<pollfd> starving;
        for (size_t i = 0; i < readers.size(); i++) {
            reader &d = readers[i];
            size_t due = (size_t)(rows[i].per_second * (fake_now - start) / 1000);
            while (!d.ended && d.got < due) {
                ssize_t n = recv(d.fd, buf.data(), std::min(buf.size(), due - d.got), MSG_DONTWAIT);
                // Acknowledged at once, not on the system's own clock (which
                // runs far slower than the server's here).
                int one = 1;
                setsockopt(d.fd, IPPROTO_TCP, TCP_QUICKACK, &one, sizeof one);
                if (n > 0) {
                    size_t check = std::min((size_t)n, expected.size() > d.got ? expected.size() - d.got : 0);
                    if (check && memcmp(buf.data(), expected.data() + d.got, check) != 0)
                        d.prefix_right = false;
                    d.got += (size_t)n;
                } else if (n == 0 || errno != EAGAIN) {
                    d.error = n < 0 ? errno : 0;
                    d.ended = true;
                } else {
                    starving.push_back({d.fd, POLLIN, 0});
                    break;
                }
            }
            ended += d.ended ? 1 : 0;
        }
        httpserver_poll();
        httpserver_poll();
        await_bytes(starving, [] { httpserver_poll(); });
    }
    std::string text = logs();
    for (size_t i = 0; i < readers.size(); i++) {
        const row &r = rows[i];
        const reader &d = readers[i];
        EXPECT_TRUE(d.ended) << r.from;
        EXPECT_TRUE(d.prefix_right) << r.from;
        if (r.whole) {
            EXPECT_EQ(d.got, expected.size() + body.size()) << r.from << " read at " << r.per_second << " B/s";
            EXPECT_EQ(d.error, 0) << r.from << ": " << strerror(d.error);
            EXPECT_EQ(text.find(std::string(r.from) + " "), std::string::npos) << text;
        } else {
            EXPECT_LT(d.got, body.size() / 4) << r.from;
            EXPECT_NE(text.find(std::string(r.from) + " takes its answer too slowly ("), std::string::npos) << text;
        }
        close(d.fd);
    }
    for (int i = 0; i < 5; i++)
        httpserver_poll();
    EXPECT_EQ(httpserver_buffered_bytes(), 0u);
}

// What a reader has read by ms after it asked.
using reading = std::function<size_t(uint64_t ms)>;

reading at_rate(size_t per_second)
{
    return [=](uint64_t ms) { return (size_t)(per_second * ms / 1000); };
}

// A peer of the answer budget's tests, from an address of its own: it asks
// for "/big", reads the answer as its reading says in reads of 4 KB at most
// (so its system takes the bytes in steps), and asks again when the answer
// ends short (at once) or is refused (two seconds later), unless it asks
// only once.
struct budget_reader {
    std::string from;
    reading due;
    uint64_t ask_at = 0;
    bool once = false;
    int fd = -1;
    uint64_t asked_at = 0;
    std::string start;  // the first bytes of the answer under way
    size_t got = 0;
    int whole = 0, cut = 0, refused = 0;
    bool done = false;
};

budget_reader reader_of(const std::string &from, reading due, uint64_t ask_at = 0, bool once = false)
{
    budget_reader r;
    r.from = from;
    r.due = std::move(due);
    r.ask_at = ask_at;
    r.once = once;
    return r;
}

// Budget readers, and a peer asking for "/" every ten seconds, against the
// server over fake time: "/big" is answered with body, "/" with "root".
struct budget_run {
    uint16_t port;
    std::string body;
    size_t length;  // of the whole answer to "/big"
    std::vector<budget_reader> readers;
    // The asks for "/": how many were answered right, the slowest.
    int roots = 0, roots_wrong = 0;
    uint64_t slowest_root = 0;
    int root_fd = -1;
    uint64_t root_asked = 0, next_root = 0;
    std::string root_got;
    // What the log said of refusals and drops.
    std::string drops;
    size_t refusal_lines = 0;
    std::vector<char> buf = std::vector<char>(4096);

    budget_run(uint16_t server_port, size_t body_bytes)
        : port(server_port), body(body_bytes, 'z'),
          length(head("200 happy face", HTML, body_bytes).size() + 2 + body_bytes)
    {
        next_root = fake_now + 10000;
    }

    ~budget_run()
    {
        for (budget_reader &r : readers)
            if (r.fd >= 0)
                close(r.fd);
        if (root_fd >= 0)
            close(root_fd);
    }

    int count(int budget_reader::*field, size_t first = 0, size_t end = SIZE_MAX) const
    {
        int n = 0;
        for (size_t i = first; i < std::min(end, readers.size()); i++)
            n += readers[i].*field;
        return n;
    }

    void serve()
    {
        for (HttpServerRequest *q = httpserver_poll(), *next; q; q = next) {
            next = q->next;
            httpserver_request_claim(q);
            if (strcmp(q->uri, "/") == 0)
                httpserver_respond_and_free(q, 200, nullptr, 0, "root", 4);
            else
                httpserver_respond_and_free(q, 200, nullptr, 0, body.data(), body.size());
        }
    }

    void ended(budget_reader &r)
    {
        close(r.fd);
        r.fd = -1;
        if (r.start.compare(0, 12, "HTTP/1.0 503") == 0) {
            r.refused++;
            r.ask_at = fake_now + 2000;
            EXPECT_NE(r.start.find("\r\n\r\n503 Service Unavailable"), std::string::npos) << r.start;
        } else if (r.start.compare(0, 12, "HTTP/1.0 200") == 0 && r.got == length) {
            r.whole++;
            r.done = true;
        } else {
            r.cut++;
            r.ask_at = fake_now;
        }
        r.done = r.done || r.once;
    }

    // Reads what is due; true when more is due than has arrived.
    bool read(budget_reader &r)
    {
        if (r.done)
            return false;
        if (r.fd < 0) {
            if ((int64_t)(fake_now - r.ask_at) < 0)
                return false;
            r.fd = connect_from(port, r.from);
            EXPECT_GE(r.fd, 0) << r.from;
            const std::string req = "GET /big HTTP/1.0\r\n\r\n";
            send(r.fd, req.data(), req.size(), MSG_NOSIGNAL);
            r.asked_at = fake_now;
            r.got = 0;
            r.start.clear();
            return false;
        }
        size_t due = r.due(fake_now - r.asked_at);
        // One that reads nothing now still sees its connection reset.
        pollfd reset = {r.fd, 0, 0};
        if (r.got >= due && poll(&reset, 1, 0) > 0 && (reset.revents & (POLLERR | POLLHUP))) {
            ended(r);
            return false;
        }
        while (r.got < due) {
            ssize_t n = recv(r.fd, buf.data(), std::min(buf.size(), due - r.got), MSG_DONTWAIT);
            // Acknowledged at once, not on the system's own clock (which
            // runs far slower than the server's here).
            int one = 1;
            setsockopt(r.fd, IPPROTO_TCP, TCP_QUICKACK, &one, sizeof one);
            if (n > 0) {
                r.start.append(buf.data(), std::min((size_t)n, 512 - std::min<size_t>(512, r.start.size())));
                r.got += (size_t)n;
            } else if (n == 0 || errno != EAGAIN) {
                ended(r);
                return false;
            } else {
                return true;
            }
        }
        return false;
    }

    void ask_root()
    {
        if (root_fd < 0 && (int64_t)(fake_now - next_root) >= 0) {
            root_fd = connect_from(port, "127.0.0.250");
            send(root_fd, "GET / HTTP/1.0\r\n\r\n", 18, MSG_NOSIGNAL);
            root_asked = fake_now;
            root_got.clear();
            next_root = fake_now + 10000;
        }
        if (root_fd >= 0 && take_arrived(root_fd, &root_got)) {
            close(root_fd);
            root_fd = -1;
            roots++;
            roots_wrong += root_got == head("200 happy face", HTML, 4) + "\r\nroot" ? 0 : 1;
            slowest_root = std::max(slowest_root, fake_now - root_asked);
        }
    }

    void take_log()
    {
        log_entry *list = log_take_entries();
        for (log_entry *e = list; e; e = e->next) {
            std::string line = e->message;
            if (line.find("\"503 Service Unavailable\"") != std::string::npos)
                refusal_lines++;
            else if (line.find("dropp") != std::string::npos || line.find("too slowly") != std::string::npos)
                drops += line + "\n";
        }
        log_free_entries(list);
    }

    // One step of ms of fake time.
    void step(uint64_t ms)
    {
        fake_now += ms;
        std::vector<pollfd> starving;
        for (budget_reader &r : readers)
            if (read(r))
                starving.push_back({r.fd, POLLIN, 0});
        ask_root();
        serve();
        serve();
        await_bytes(starving, [this] { serve(); });
        take_log();
    }
};

// Twenty peers read a 20 MB answer at 15 KB/s each, more than the answer
// budget holds: the answers under way, oldest first, are kept to the end,
// and the others are refused at once and ask again, until there is room.
// Nobody is cut, and "/" is answered all the while.
TEST_F(HttpServer, PastTheAnswerBudgetTheAnswersUnderWayFinishWhole)
{
    allow_many_sockets(1024);
    budget_run run(port, 20u << 20);
    for (int i = 0; i < 20; i++)
        run.readers.push_back(reader_of("127.0.0." + std::to_string(10 + i), at_rate(15 * 1024)));
    const int holds = (int)(PEER_ADMISSION_ANSWER_BYTES / run.length);
    ASSERT_EQ(holds, 6);
    // 20 MB at 15 KB/s take 1,365 s.
    const uint64_t start = fake_now;
    while (run.count(&budget_reader::whole) < holds && fake_now - start < 2000 * 1000)
        run.step(100);
    EXPECT_GE(run.count(&budget_reader::whole), holds);
    EXPECT_EQ(run.count(&budget_reader::cut), 0) << run.drops;
    EXPECT_GT(run.count(&budget_reader::refused), 100);
    // At most a line a second, however many are refused.
    EXPECT_GT(run.refusal_lines, 0u);
    EXPECT_LE(run.refusal_lines, (fake_now - start) / 1000 + 1);
    EXPECT_EQ(run.drops, "");
    EXPECT_GT(run.roots, 100);
    EXPECT_EQ(run.roots_wrong, 0);
    EXPECT_LE(run.slowest_root, 1000u);
}

// Answers that fill the budget keep their place against new ones asked all
// the while by fast readers (whose answers would move at once), as long as
// their readers keep the minimum rate: one whose system takes its bytes in
// steps seconds apart at 10 KB/s among them. One that stops reading gives
// its place up once it falls behind or has stopped.
TEST_F(HttpServer, ReadersThatKeepTheRateKeepTheirPlaceInTheBudget)
{
    allow_many_sockets(1024);
    struct row {
        const char *name;
        reading subject;
        bool kept;
    };
    const row rows[] = {
        {"60 KB every 6 s", [](uint64_t ms) { return (size_t)(ms / 6000 * 60 * 1024 + 4096); }, true},
        {"15 KB/s for 20 s, then nothing", [](uint64_t ms) { return (size_t)(std::min<uint64_t>(ms, 20000) * 15); },
         false},
    };
    for (const row &r : rows) {
        fake_now += 100000;
        // Two such answers and the subject's fill the budget: a fourth does
        // not fit, whatever the system takes of each (4 MB at most).
        budget_run run(port, 40u << 20);
        ASSERT_EQ(PEER_ADMISSION_ANSWER_BYTES / run.length, 3u);
        for (int i = 0; i < 2; i++)
            run.readers.push_back(reader_of("127.0.0." + std::to_string(2 + i), at_rate(15 * 1024)));
        run.readers.push_back(reader_of("127.0.0.6", r.subject, UINT64_MAX, true));
        for (int i = 0; i < 4; i++)
            run.readers.push_back(reader_of("127.0.0." + std::to_string(20 + i), at_rate(1024 * 1024), fake_now + 5000));
        budget_reader &subject = run.readers[2];
        // The subject asks last of the three.
        for (int i = 0; i < 100 && subject.ask_at == UINT64_MAX; i++) {
            run.step(100);
            if (run.readers[0].start.size() >= 12 && run.readers[1].start.size() >= 12)
                subject.ask_at = fake_now;
        }
        ASSERT_NE(subject.ask_at, UINT64_MAX) << r.name;
        const uint64_t start = fake_now;
        while (fake_now - start < 180000 && (r.kept || run.count(&budget_reader::whole, 3) == 0))
            run.step(100);
        EXPECT_EQ(run.count(&budget_reader::cut, 0, 2), 0) << r.name << "\n" << run.drops;
        EXPECT_EQ(run.count(&budget_reader::refused, 0, 3), 0) << r.name;
        EXPECT_GT(run.count(&budget_reader::refused, 3), 0) << r.name;
        if (r.kept) {
            EXPECT_EQ(subject.cut, 0) << r.name << "\n" << run.drops;
            EXPECT_FALSE(subject.done) << r.name;
            EXPECT_GE(subject.got, 160 * 10 * 1024u) << r.name;
            EXPECT_EQ(run.count(&budget_reader::whole, 3), 0) << r.name;
            EXPECT_EQ(run.drops, "") << r.name;
        } else {
            EXPECT_EQ(subject.cut, 1) << r.name;
            // Behind its rate, or stopped (nothing taken for twice its
            // largest step at the rate, within its bounds), whichever comes
            // first.
            EXPECT_NE(run.drops.find(" for 127.0.0.6 (at most 33554432 for one peer, 134217728 in all): its newest one "),
                      std::string::npos)
                << r.name << "\n" << run.drops;
            EXPECT_NE(run.drops.find(" is dropped for a new answer to 127.0.0.2"), std::string::npos) << run.drops;
            EXPECT_EQ(run.count(&budget_reader::whole, 3), 1) << r.name;
        }
        EXPECT_EQ(run.roots_wrong, 0) << r.name;
        EXPECT_LE(run.slowest_root, 1000u) << r.name;
    }
}

// A request's body keeps the minimum rate from its head on (64 KB a window,
// or what is left of it when less): one that does arrives whole however
// slowly, one that does not is dropped a window or so after its head.
TEST_F(HttpServer, ABodyBelowTheMinimumRateIsDropped)
{
    struct row {
        const char *name;
        size_t body;
        size_t per_second;  // what the peer sends of it
        const char *line;   // the drop line, or null when it arrives
    };
    const row rows[] = {
        {"a few bytes a second", 500000, 5,
         "127.0.0.1 sends its request too slowly ("},
        {"nothing after the head", 500000, 0, "127.0.0.1 appears to have stalled out, dropping."},
        {"8 KB a second", 200000, 8192, nullptr},
        // Keeping the rate is enough, however long the body takes.
        {"500000 bytes at 7 KB a second", 500000, 7168, nullptr},
        // The whole of a small body within a window is enough.
        {"100 bytes in five seconds", 100, 20, nullptr},
    };
    for (const row &r : rows) {
        fake_now += 1000;
        int fd = connect_client();
        const std::string request =
            "POST /slow HTTP/1.0\r\nContent-Length: " + std::to_string(r.body) + "\r\n\r\n" + std::string(r.body, 'b');
        const size_t head_size = request.size() - r.body;
        size_t sent = 0;
        send_some(fd, request, &sent, head_size);
        std::vector<seen_request> requests;
        std::string got;
        const uint64_t start = fake_now;
        bool closed = false;
        while (!closed && fake_now - start < 120000) {
            fake_now += 100;
            send_some(fd, request, &sent, head_size + r.per_second * (fake_now - start) / 1000 - sent);
            for (HttpServerRequest *q = httpserver_poll(), *next; q; q = next) {
                next = q->next;
                requests.push_back({q->method, q->uri, std::string((const char *)q->body, q->body_length), {}});
                httpserver_request_claim(q);
                httpserver_respond_and_free(q, 200, nullptr, 0, "ok", 2);
            }
            closed = take_arrived(fd, &got);
        }
        close(fd);
        std::string text = logs();
        if (r.line) {
            EXPECT_TRUE(requests.empty()) << r.name;
            EXPECT_NE(text.find(r.line), std::string::npos) << r.name << "\n" << text;
            // Within two windows of its head.
            EXPECT_LE(fake_now - start, 2 * TRANSFER_PACE_WINDOW_MS) << r.name;
        } else {
            ASSERT_EQ(requests.size(), 1u) << r.name << "\n" << text;
            EXPECT_EQ(requests[0].body, std::string(r.body, 'b')) << r.name;
            EXPECT_EQ(got, head("200 happy face", HTML, 2) + "\r\nok") << r.name;
            EXPECT_EQ(text.find("dropping"), std::string::npos) << r.name << "\n" << text;
        }
        for (int i = 0; i < 5; i++)
            httpserver_poll();
    }
}

// Header lines of requests as the tick hands them to the runtime.
TEST(HttpServerHeaderSplit, KeyAndValueAroundTheFirstColon)
{
    struct row {
        std::string line, key, value;
    };
    const row rows[] = {
        {"Host: localhost:9001", "Host", "localhost:9001"},
        {"Accept:text/html", "Accept", "text/html"},  // no blank after the colon
        {"X-One: a", "X-One", "a"},                   // a value one byte long
        {"X-Empty:", "X-Empty", ""},                  // the colon ends the line
        {"X-Blanks:   ", "X-Blanks", ""},
        {"NoColon", "NoColon", ""},
        {"", "", ""},
    };
    for (const row &r : rows) {
        httpserver_header_split s = httpserver_split_header_line(r.line.data(), r.line.size());
        EXPECT_EQ(std::string(s.key, s.key_length), r.key) << r.line;
        EXPECT_EQ(std::string(s.value, s.value_length), r.value) << r.line;
        // Nothing is ever read past the line.
        EXPECT_LE(s.value + s.value_length, r.line.data() + r.line.size());
    }
}

}  // namespace

