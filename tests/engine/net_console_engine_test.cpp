// The development web console in the real engine: a table of requests (with
// made-up peers fed in by the fixture game) and their answers, then real
// loopback requests on the port the game picked.
#include <gtest/gtest.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <string.h>
#include <unistd.h>

#include <fcntl.h>
#include <poll.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "engine_expect.h"
#include "engine_harness.h"
#include "fixture_process.h"

namespace {

// A socket connected to 127.0.0.1:port, from the loopback address from
// when given (each address is a peer of its own), with a receive buffer of
// that many bytes when given (set before the connect, which fixes the
// window's scale); -1 when that failed.
int connect_loopback(int port, const char *from = nullptr, int receive_buffer = 0)
{
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    if (receive_buffer)
        setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &receive_buffer, sizeof receive_buffer);
    if (from) {
        sockaddr_in local = {};
        local.sin_family = AF_INET;
        inet_pton(AF_INET, from, &local.sin_addr);
        if (bind(fd, (sockaddr *)&local, sizeof local) != 0) {
            close(fd);
            return -1;
        }
    }
    timeval tv = {2, 0};
    setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
    sockaddr_in a = {};
    a.sin_family = AF_INET;
    a.sin_port = htons((uint16_t)port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(fd, (sockaddr *)&a, sizeof a) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

// Sends one raw request to 127.0.0.1:port and reads until the server closes.
// Retries the connect while the engine is still starting.
std::string raw_exchange(int port, const std::string &request, int wait_ms = 60000, int answer_seconds = 10)
{
    for (int waited = 0; waited < wait_ms; waited += 50) {
        int fd = connect_loopback(port);
        if (fd < 0) {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            continue;
        }
        timeval tv = {answer_seconds, 0};
        setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
        send(fd, request.data(), request.size(), MSG_NOSIGNAL);
        std::string got;
        char buf[4096];
        ssize_t n;
        while ((n = recv(fd, buf, sizeof buf, 0)) > 0)
            got.append(buf, (size_t)n);
        close(fd);
        return got;
    }
    return "<no connection>";
}

std::string body_of(const std::string &response)
{
    size_t at = response.find("\r\n\r\n");
    return at == std::string::npos ? "<no head>" : response.substr(at + 4);
}

std::string status_of(const std::string &response)
{
    return response.substr(0, response.find("\r\n"));
}

// A port that was free a moment ago, below the range the system hands out
// to outgoing connections: the flooding peers of these tests open
// thousands, and one of them could take a port picked from that range
// before the game binds it.
int free_port()
{
    static std::atomic<unsigned> next{(unsigned)getpid() * 7919u};
    for (int tries = 0; tries < 1000; tries++) {
        int port = 20000 + (int)(next++ % 12000u);
        int fd = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a = {};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.sin_port = htons((uint16_t)port);
        bool free = bind(fd, (sockaddr *)&a, sizeof a) == 0;
        close(fd);
        if (free)
            return port;
    }
    return 0;
}

// A fixture game serving on a port picked for it, run on its own thread
// while the test talks to it; finish() waits for the run to end.
struct serving_game {
    std::string dir;
    int port = 0;
    harness_result r;
    std::thread engine;

    serving_game(const std::string &fixture, harness_options options = {})
    {
        dir = harness_make_dir(fixture);
        port = free_port();
        harness_write_file(dir + "/mygame/port.txt", std::to_string(port));
        engine = std::thread([this, options] { r = harness_run(dir, options); });
    }

    void finish() { engine.join(); }

    // A test that stopped early still waits for the run (it ends at its
    // timeout) rather than leave the thread behind.
    ~serving_game()
    {
        if (engine.joinable())
            engine.join();
    }
};

TEST(NetConsoleEngine, RoutesPeersAndAnswers)
{
    serving_game game("net_console");
    const std::string &dir = game.dir;
    int port = game.port;
    const harness_result &r = game.r;

    std::string eval = "POST /ostrel/eval/ HTTP/1.1\r\nHost: localhost:9001\r\nContent-Type: application/json\r\n"
                       "Content-Length: 17\r\n\r\n{\"code\": \"1 + 2\"}";
    std::string got = raw_exchange(port, eval);
    EXPECT_EQ(status_of(got), "HTTP/1.0 200 happy face") << got;
    EXPECT_EQ(body_of(got), "3");
    // In a step whose game tick is skipped (a file being reloaded after the
    // editor case wrote one) only the console answers; ask again then.
    for (int i = 0; i < 50 && status_of(got) != "HTTP/1.0 201 happy face"; i++)
        got = raw_exchange(port, "GET /game/x HTTP/1.0\r\n\r\n");
    // The game answered first; the console's 404 for the same request is dropped.
    EXPECT_EQ(status_of(got), "HTTP/1.0 201 happy face");
    EXPECT_EQ(body_of(got), "game answered GET /game/x");
    got = "";
    for (int i = 0; i < 50 && status_of(got) != "HTTP/1.0 202 happy face"; i++)
        got = raw_exchange(port, "GET /game/twice HTTP/1.0\r\n\r\n");
    EXPECT_EQ(body_of(got), "first");
    // The answer leaves as soon as it is given; the file follows in the same tick.
    harness_wait_for_text(dir + "/twice.txt", "[nil, nil, nil]");
    EXPECT_EQ(harness_read_file(dir + "/twice.txt"), "[nil, nil, nil]");
    got = raw_exchange(port, "GET /ostrel/nope HTTP/1.0\r\n\r\n");
    EXPECT_EQ(status_of(got), "HTTP/1.0 404 sad face");
    EXPECT_EQ(body_of(got), "not found: /ostrel/nope");
    got = "";
    for (int i = 0; i < 50 && body_of(got) != "bye"; i++)
        got = raw_exchange(port, "GET /game/quit HTTP/1.0\r\n\r\n");
    EXPECT_EQ(body_of(got), "bye");
    game.finish();
    ASSERT_TRUE(harness_exited_cleanly(r));

    std::vector<std::string> expected = {
        "index: 200 \"page:Quovant</title></head>\\n<body>\\n<h1>Quovant</h1>\\n\\n<ul cla\"",
        "index ostrel remote: 200 \"page:Quovant</title></head>\\n<body>\\n<h1>Quovant</h1>\\n\\n<ul cla\"",
        "eval page no slash: 200 \"page:Console</title></head>\\n<body>\\n<h1>Console</h1>\\n<textare\"",
        "eval: 200 \"3\"",
        "eval mapped peer: 200 \"3\"",
        "eval ipv6 peer: 200 \"3\"",
        "eval other loopback: 200 \"3\"",
        // Only the header named exactly "Content-Type" makes a JSON request.
        "eval lower-case header: 200 \"\"",
        "eval remote: 404 \"not found: /ostrel/eval/\"",
        "eval lookalike peer: 404 \"not found: /ostrel/eval/\"",
        "eval foreign host: 404 \"not found: /ostrel/eval/\"",
        "eval local host and origin: 200 \"3\"",
        "eval bracket host: 200 \"3\"",
        "eval foreign origin: 404 \"not found: /ostrel/eval/\"",
        "eval null origin: 404 \"not found: /ostrel/eval/\"",
        "eval raises: 200 \"boom <b>\"",
        // \u escapes in the JSON body become UTF-8.
        "eval unicode escape: 200 \"\\xc3\\xa942\"",
        "eval bad json: 200 \"* ERROR: The request body is not valid JSON.\\n** Backtrace:\\n*\"",
        "log remote: 404 \"not found: /ostrel/log/\"",
        "log foreign host: 404 \"not found: /ostrel/log/\"",
        "log post: 200 \"ok\"",
        "control panel: 200 \"page:Control Panel</title></head>\\n<body>\\n<h1>Control Panel</\"",
        "reset remote: 404 \"not found: /ostrel/reset/\"",
        "reset: 200 \"page:Control Panel</title></head>\\n<body>\\n<h1>Control Panel</\"",
        "code list: 200 \"page:Code</title></head>\\n<body>\\n<h1>Code</h1>\\n<ul class=\\\"cod\"",
        "editor remote: 404 \"not found: /ostrel/code/edit/?file=app/main.rb\"",
        "editor without query: 404 \"not found: /ostrel/code/edit/\"",
        "update: 200 \"page:Editor</title></head>\\n<body>\\n<h1>Editor</h1>\\n<h2>app/wr\"",
        "update refused: 500 \"Could not write ../escape.rb.\"",
        // Not JSON: the editor page for no file, nothing written.
        "update not json: 200 \"page:Editor</title></head>\\n<body>\\n<h1>Editor</h1>\\n<h2></h2>\\n\"",
        "update without code: 400 \"The request body has no String \\\"code\\\"; app/keep.rb is unchan\"",
        "update number code: 400 \"The request body has no String \\\"code\\\"; app/keep.rb is unchan\"",
        "update remote: 404 \"not found: /ostrel/code/update/?file=app/remote.rb\"",
        "update array body: 400 \"The request body has no String \\\"code\\\"; app/keep.rb is unchan\"",
        "update array code: 400 \"The request body has no String \\\"code\\\"; app/keep.rb is unchan\"",
        "update bad json: 400 \"The request body has no String \\\"code\\\"; app/keep.rb is unchan\"",
        "update encoded name: 200 \"page:Editor</title></head>\\n<body>\\n<h1>Editor</h1>\\n<h2>app/a&\"",
        "update encoded climb: 500 \"Could not write ../escape.rb.\"",
        "update encoded absolute: 500 \"Could not write /tmp/quovant-escape.rb.\"",
        "update encoded backslash: 500 \"Could not write app\\\\..\\\\..\\\\escape.rb.\"",
        "editor encoded name: 200 \"page:Editor</title></head>\\n<body>\\n<h1>Editor</h1>\\n<h2>app/ke\"",
        // The copy below the base folder, not a file of that name in the game folder.
        "backup: 200 \"backup!\"",
        "backup link of the changes page: 200 \"backup!\"",
        // A file that cannot be read is no empty file.
        "backup missing: 404 \"not found: /ostrel/src_backup_app_gone.rb\"",
        "backup climbing: 404 \"not found: /ostrel/../../mygame/app/main.rb\"",
        "changes: 200 \"tmp/src_backup/src_backup_app_main.rb, 1000, app/main.rb\\n\"",
        // A fresh folder has no manual yet: the request exported it.
        "docs first request: 200 \"<!DOCTYPE html>\\n<html lang='en'>\\n<head>\\n<meta charset='UTF-8\"",
        "favicon: 200 \"ICON\"",
        "not found escaped: 404 \"not found: /nothing/&lt;b&gt;&amp;x\"",
        "not found long: 404 \"not found: /&amp;&amp;&amp;&amp;&amp;&amp;&amp;&amp;&amp;&am\"",
        "not found many headers: 404 \"not found: /many\"",
        // The answer is the text itself; the page puts it in as text.
        "eval mark-up: 200 \"<b>x</b>&\"",
        "unknown method: 404 \"not found: /\"",
        "autocomplete page: 200 \"page:Autocomplete</title></head>\\n<body>\\n<h1>Autocomplete</h1\"",
        // The path shown is cut like a logged one, then escaped.
        "not found long: 1532 \"&amp;&amp;&amp; [... 301 bytes left out]\"",
        "editor escaped: 200 true false",
        "editor encoded shows the file: true",
        "id parts: [10, 6, 6, 6]",
        "body: \"\\r\\nline one\\r\\n\"",
        "to_s: \"* HTTPRequest\\n** id\\nID\\n** uri\\n/up\\n** address\\n::1\\n** method\\nPOST\\n** headers\\n*** A\\n1\\n*** B\\n\\n** raw_body\\n--------------------------abc\\r\\nContent-Disposition: form-data; name=\\\"f\\\"\\r\\n\\r\\nline one\\r\\n--------------------------abc--\\r\\n\\n** body\\n\\r\\nline one\\r\\n\\n\"",
        "serialize keys: [:id, :uri, :address, :method, :headers, :raw_body, :body]",
        "nil body: nil",
    };
    EXPECT_EQ(harness_split_lines(harness_read_file(dir + "/results.txt")), expected) << r.out << r.err;
    EXPECT_EQ(harness_read_file(dir + "/mygame/app/written.rb"), "# written\n");
    EXPECT_FALSE(harness_file_exists(dir + "/escape.rb"));
    EXPECT_FALSE(harness_file_exists("/tmp/quovant-escape.rb"));
    // The file the encoded name names, and no file of the name as it came.
    EXPECT_EQ(harness_read_file(dir + "/mygame/app/a&b \xC3\xA9+.rb"), "# encoded\n");
    EXPECT_FALSE(harness_file_exists(dir + "/mygame/app%2Fa%26b%20%C3%A9%2B.rb"));
    EXPECT_EQ(harness_split_lines(harness_read_file(dir + "/docs/docs.html"))[0], "<!DOCTYPE html>");
    EXPECT_FALSE(harness_file_exists(dir + "/mygame/app/plain.rb"));
    EXPECT_FALSE(harness_file_exists(dir + "/mygame/app/remote.rb"));
    EXPECT_TRUE(harness_contains(r.out, "a line from the console")) << r.out;
    // The not-found log names the request with control bytes made harmless,
    // a long target and header cut to a few hundred bytes.
    EXPECT_TRUE(harness_contains(r.out, "URI: /nothing/<b>&x")) << r.out;
    EXPECT_TRUE(harness_contains(r.out, "URI: /" + std::string(299, '&') + " [... 301 bytes left out]\n")) << r.out;
    EXPECT_TRUE(harness_contains(r.out, "  X-Long: " + std::string(300, 'h') + " [... 700 bytes left out]\n"));
    EXPECT_TRUE(harness_contains(r.out, "  H32: v\n"));
    EXPECT_FALSE(harness_contains(r.out, "  H33: v\n"));
    EXPECT_TRUE(harness_contains(r.out, "  [... 8 more headers left out]\n"));
    // What the game answered, the console neither routes nor logs.
    EXPECT_FALSE(harness_contains(r.out, "URI: /game/x")) << r.out;
    EXPECT_EQ(harness_read_file(dir + "/mygame/app/keep.rb"), "# keep\n");
    harness_remove_dir(dir);
}

// The game's tick count, asked of the game itself.
long ticks_of(int port)
{
    std::string got = raw_exchange(port, "GET /game/ticks HTTP/1.0\r\n\r\n");
    return status_of(got) == "HTTP/1.0 200 happy face" ? atol(body_of(got).c_str()) : -1;
}

void quit_game(serving_game &game)
{
    std::string bye;
    for (int i = 0; i < 50 && body_of(bye) != "bye"; i++)
        bye = raw_exchange(game.port, "GET /game/quit HTTP/1.0\r\n\r\n");
    game.finish();
}

TEST(NetConsoleEngine, ALongRequestUriLeavesTheGameTicking)
{
    serving_game game("net_waiting");
    const std::string first = raw_exchange(game.port, "GET /game/ticks HTTP/1.0\r\n\r\n");
    ASSERT_EQ(status_of(first), "HTTP/1.0 200 happy face") << first;
    // Half a megabyte of target: answered not found, and logged.
    std::string got = raw_exchange(game.port, "GET /" + std::string(500000, 'a') + " HTTP/1.0\r\n\r\n");
    EXPECT_EQ(status_of(got), "HTTP/1.0 404 sad face");
    EXPECT_EQ(body_of(got), "not found: /" + std::string(299, 'a') + " [... 499701 bytes left out]");
    // The game goes on counting its ticks while the line is logged and
    // wrapped into the console (it once stood still for minutes here).
    long after = ticks_of(game.port);
    long now = after;
    for (int i = 0; i < 600 && now >= 0 && now < after + 60; i++) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        now = ticks_of(game.port);
    }
    EXPECT_GE(now, after + 60);
    quit_game(game);
    ASSERT_TRUE(harness_exited_cleanly(game.r));
    EXPECT_TRUE(harness_contains(game.r.out, "URI: /" + std::string(299, 'a') + " [... 499701 bytes left out]\n"));
    harness_remove_dir(game.dir);
}

TEST(NetConsoleEngine, RequestsWaitForTheGameTickAndA503WhenItStops)
{
    serving_game game("net_waiting");
    int port = game.port;
    ASSERT_GT(ticks_of(port), 0);
    EXPECT_EQ(body_of(raw_exchange(port, "GET /game/pause HTTP/1.0\r\n\r\n")), "paused");
    std::string eval = "POST /ostrel/eval/ HTTP/1.0\r\nContent-Type: application/json\r\nContent-Length: 35\r\n\r\n"
                       "{\"code\": \"$zub.http_requests.size\"}";
    ASSERT_EQ(eval.size() - eval.find("\r\n\r\n") - 4, 35u);
    // While the game stands still its own route waits, unanswered...
    std::string held;
    std::thread waiting([&] { held = raw_exchange(port, "GET /game/held HTTP/1.0\r\n\r\n", 20000, 30); });
    // ...while the console's own routes are served; it is listed as pending
    // there, past the steps in which the console once called it not found.
    std::string pending;
    for (int i = 0; i < 400 && body_of(pending) != "2"; i++) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        pending = raw_exchange(port, eval);
    }
    EXPECT_EQ(body_of(pending), "2");
    std::string reset = "POST /ostrel/reset/ HTTP/1.0\r\nContent-Type: application/json\r\nContent-Length: 2\r\n\r\n{}";
    EXPECT_EQ(status_of(raw_exchange(port, reset)), "HTTP/1.0 200 happy face");
    // The game ticks again and answers what waited.
    waiting.join();
    EXPECT_EQ(status_of(held), "HTTP/1.0 200 happy face") << held;
    EXPECT_EQ(body_of(held), "game saw /game/held");

    // A game that stays stopped: 503 once it has not ticked for 10 s.
    EXPECT_EQ(body_of(raw_exchange(port, "GET /game/pause HTTP/1.0\r\n\r\n")), "paused");
    std::string late = raw_exchange(port, "GET /game/late HTTP/1.0\r\n\r\n", 20000, 60);
    EXPECT_EQ(status_of(late), "HTTP/1.0 503 sad face") << late;
    EXPECT_EQ(body_of(late), "The game has not ticked for 10 seconds, sorry.\n");
    EXPECT_EQ(status_of(raw_exchange(port, reset)), "HTTP/1.0 200 happy face");
    quit_game(game);
    ASSERT_TRUE(harness_exited_cleanly(game.r));
    harness_remove_dir(game.dir);
}

// Peers keeping one connection open from each address of from (an address
// may come many times), each sending request (nothing when empty) and then
// reading what comes (or, when it does not read, only watching for the
// end), and, when they trickle, one more byte every second or two; every
// connection the server closes is opened again at once, until stopped (two
// minutes at most).
struct flooding_peers {
    std::atomic<bool> stop{false};
    std::atomic<long> reopened{0};
    std::thread thread;

    flooding_peers(int port, const std::vector<std::string> &from, const std::string &request, bool reads = true,
                   bool trickles = false)
    {
        thread = std::thread([=] { run(port, from, request, reads, trickles); });
    }

    ~flooding_peers()
    {
        stop = true;
        thread.join();
    }

    static int open_one(int port, const std::string &from, const std::string &request)
    {
        int fd = connect_loopback(port, from.c_str());
        if (fd < 0)
            return -1;
        if (!request.empty())
            send(fd, request.data(), request.size(), MSG_NOSIGNAL);
        fcntl(fd, F_SETFL, O_NONBLOCK);
        return fd;
    }

    void run(int port, const std::vector<std::string> &from, const std::string &request, bool reads, bool trickles)
    {
        using clock = std::chrono::steady_clock;
        short events = reads ? POLLIN : POLLRDHUP;
        std::vector<pollfd> fds(from.size(), pollfd{-1, events, 0});
        std::vector<clock::time_point> next_byte(from.size());
        auto end = clock::now() + std::chrono::minutes(2);
        while (!stop && clock::now() < end) {
            auto now = clock::now();
            for (size_t i = 0; i < fds.size(); i++) {
                auto later = now + std::chrono::milliseconds(1000 + (long)(i % 1000));
                if (fds[i].fd < 0) {
                    fds[i].fd = open_one(port, from[i], request);
                    next_byte[i] = later;
                    reopened++;
                } else if (trickles && now >= next_byte[i]) {
                    send(fds[i].fd, "u", 1, MSG_NOSIGNAL | MSG_DONTWAIT);
                    next_byte[i] = later;
                }
            }
            if (poll(fds.data(), fds.size(), 10) <= 0)
                continue;
            for (pollfd &p : fds) {
                if (p.fd < 0 || !p.revents)
                    continue;
                char buf[512];
                ssize_t n = reads ? recv(p.fd, buf, sizeof buf, MSG_DONTWAIT) : 0;
                if (n == 0 || (n < 0 && errno != EAGAIN)) {
                    close(p.fd);
                    p.fd = -1;
                }
                p.revents = 0;
            }
        }
        for (pollfd &p : fds)
            if (p.fd >= 0)
                close(p.fd);
    }
};

// count connections from one address.
std::vector<std::string> times(const std::string &from, int count)
{
    return std::vector<std::string>((size_t)count, from);
}

// Asks for the console's "/" once, waiting answer_seconds at most for the
// answer: true when it came whole with 200; *slowest keeps the longest
// that an ask took.
bool root_answered(int port, int answer_seconds, double *slowest)
{
    auto start = std::chrono::steady_clock::now();
    std::string got = raw_exchange(port, "GET / HTTP/1.0\r\n\r\n", 1000, answer_seconds);
    *slowest = std::max(*slowest, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    return status_of(got) == "HTTP/1.0 200 happy face";
}

TEST(NetConsoleEngine, AFloodingPeerLeavesOthersAnswered)
{
    serving_game game("net_waiting");
    ASSERT_GT(ticks_of(game.port), 0);
    struct row {
        const char *from;
        bool half_sent;
    };
    // Another peer, and the asker's own address.
    const row rows[] = {{"127.0.0.2", false}, {"127.0.0.1", true}};
    for (const row &r : rows) {
        flooding_peers flood(game.port, times(r.from, 200), r.half_sent ? "GET / HTTP/1.0\r\n" : "");
        // The flood is on once the server has dropped some of it.
        for (int i = 0; i < 600 && flood.reopened < 300; i++)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        ASSERT_GE(flood.reopened, 300) << r.from;
        // For longer than the flood's heads may take: every answer comes at
        // once, none after the flooding connections' deadlines.
        double slowest = 0;
        for (int i = 0; i < 30; i++) {
            EXPECT_TRUE(root_answered(game.port, 10, &slowest)) << r.from << " request " << i;
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
        }
        EXPECT_LT(slowest, 1.0) << r.from;
    }
    quit_game(game);
    ASSERT_TRUE(harness_exited_cleanly(game.r));
    EXPECT_TRUE(harness_contains(game.r.out, "127.0.0.2 already has 32 connections, the most one peer may have"));
    EXPECT_TRUE(harness_contains(game.r.out, "127.0.0.1 already has 32 connections, the most one peer may have"));
    harness_remove_dir(game.dir);
}

// 128 peers each hold a slot with an upload that trickles, and four more
// of each wait: the console still answers another peer within a second,
// every time.
TEST(NetConsoleEngine, SlowUploadsOfManyPeersKeepNoOneOut)
{
    serving_game game("net_waiting");
    ASSERT_GT(ticks_of(game.port), 0);
    {
        // The first connection of every peer, then the second of each...
        std::vector<std::string> from;
        for (int each = 0; each < 5; each++)
            for (int p = 0; p < 128; p++)
                from.push_back("127.1." + std::to_string(p / 100) + "." + std::to_string(1 + p % 100));
        flooding_peers flood(game.port, from, "POST /game/up HTTP/1.0\r\nContent-Length: 500000\r\n\r\nabc", true,
                             true);
        // On once every peer's slot has changed hands a few times.
        for (int i = 0; i < 1200 && flood.reopened < 128 * 5 + 256; i++)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        ASSERT_GE(flood.reopened, 128 * 5 + 256);
        double slowest = 0;
        int answered = 0;
        for (int i = 0; i < 10; i++) {
            answered += root_answered(game.port, 10, &slowest) ? 1 : 0;
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
        }
        EXPECT_EQ(answered, 10);
        EXPECT_LT(slowest, 1.0);
    }
    quit_game(game);
    ASSERT_TRUE(harness_exited_cleanly(game.r));
    // Uploads that fell behind gave way (the lines come at most once a
    // second, so which newcomer a line names is chance).
    EXPECT_TRUE(harness_contains(game.r.out, "bytes behind its minimum rate is dropped for a new one from "));
    harness_remove_dir(game.dir);
}

// Sends request whole on a blocking socket fd (its sends time out now and
// then while the server does not read it yet) and reads the answer until the
// server closes; the answer, or "<send: …>" / "<recv: …>" on an error.
std::string exchange_on(int fd, const std::string &request)
{
    auto give_up = std::chrono::steady_clock::now() + std::chrono::minutes(2);
    for (size_t sent = 0; sent < request.size();) {
        ssize_t n = send(fd, request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
        if (n > 0) {
            sent += (size_t)n;
            continue;
        }
        if (n < 0 && (errno == EAGAIN || errno == EINTR) && std::chrono::steady_clock::now() < give_up)
            continue;
        return std::string("<send: ") + strerror(errno) + ">";
    }
    timeval tv = {120, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    std::string got;
    char buf[65536];
    for (;;) {
        ssize_t n = recv(fd, buf, sizeof buf, 0);
        if (n == 0)
            return got;
        if (n < 0)
            return std::string("<recv: ") + strerror(errno) + ">";
        got.append(buf, (size_t)n);
    }
}

long rss_kb_of(int port)
{
    return atol(body_of(raw_exchange(port, "GET /game/rss HTTP/1.0\r\n\r\n")).c_str());
}

// Many honest uploads at once, more than one address may have served at
// once: those beyond its share wait, and none is reset for another.
TEST(NetConsoleEngine, ManyUploadsFromOneAddressAreAllAnswered)
{
    serving_game game("net_burst");
    ASSERT_GT(rss_kb_of(game.port), 0);
    const std::string body(300000, 'u');
    const std::string request = "POST /game/up HTTP/1.0\r\nContent-Length: 300000\r\n\r\n" + body;
    struct row {
        const char *name;
        int addresses;
        int peers;
    };
    const row rows[] = {{"one address", 1, 96}, {"four addresses", 4, 128}};
    for (const row &r : rows) {
        std::vector<std::string> results((size_t)r.peers);
        std::vector<std::thread> peers;
        for (int i = 0; i < r.peers; i++) {
            peers.emplace_back([&, i] {
                std::string from = "127.0.0." + std::to_string(1 + i % r.addresses);
                int fd = -1;
                for (int tries = 0; tries < 100 && fd < 0; tries++)
                    fd = connect_loopback(game.port, from.c_str());
                results[(size_t)i] = fd < 0 ? "<no connection>" : exchange_on(fd, request);
                if (fd >= 0)
                    close(fd);
            });
        }
        for (std::thread &t : peers)
            t.join();
        int answered = 0;
        std::string first_failure;
        for (const std::string &got : results) {
            if (status_of(got) == "HTTP/1.0 200 happy face" && body_of(got) == "ok 300000")
                answered++;
            else if (first_failure.empty())
                first_failure = got.substr(0, 200);
        }
        EXPECT_EQ(answered, r.peers) << r.name << ": " << first_failure;
    }
    quit_game(game);
    ASSERT_TRUE(harness_exited_cleanly(game.r));
    EXPECT_TRUE(harness_contains(game.r.out, "127.0.0.1 already has 32 connections, the most one peer may have: its "
                                             "new one waits until one of them ends."));
    EXPECT_FALSE(harness_contains(game.r.out, "is dropped for")) << game.r.out;
    harness_remove_dir(game.dir);
}

// A peer that sends more after its request while it reads a large answer,
// slowly: the answer still arrives whole, and the connection ends without
// a reset.
TEST(NetConsoleEngine, AnAnswerArrivesWholeWhateverThePeerSendsAfterItsRequest)
{
    serving_game game("net_burst");
    ASSERT_GT(rss_kb_of(game.port), 0);
    const std::string chunk = "1000\r\n" + std::string(4096, 'c') + "\r\n";
    struct row {
        const char *name;
        std::string request;
        std::string after;  // sent once the answer has begun, again each 512 KB read while repeat
        int repeat;
    };
    const row rows[] = {
        {"a second request", "GET /game/big/8000000 HTTP/1.0\r\n\r\n", "GET /game/rss HTTP/1.0\r\n\r\n", 1},
        {"trailing bytes", "GET /game/big/8000000 HTTP/1.0\r\n\r\n", std::string(3000, 'z'), 1},
        {"a chunked body nobody waits for", "POST /game/big/8000000 HTTP/1.0\r\nTransfer-Encoding: chunked\r\n\r\n",
         chunk, 15},
    };
    const size_t head_end_max = 400;
    for (const row &r : rows) {
        int fd = connect_loopback(game.port);
        ASSERT_GE(fd, 0);
        timeval tv = {60, 0};
        setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
        send(fd, r.request.data(), r.request.size(), MSG_NOSIGNAL);
        std::string got;
        int sent_after = 0;
        ssize_t n = 0;
        char buf[65536];
        // About 2 MB a second.
        auto start = std::chrono::steady_clock::now();
        for (;;) {
            double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
            if ((double)got.size() > seconds * 2e6) {
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
                continue;
            }
            n = recv(fd, buf, sizeof buf, 0);
            if (n <= 0)
                break;
            got.append(buf, (size_t)n);
            if (sent_after < r.repeat && got.size() >= (size_t)sent_after * 524288) {
                send(fd, r.after.data(), r.after.size(), MSG_NOSIGNAL);
                if (++sent_after == r.repeat && r.repeat > 1)
                    send(fd, "0\r\n\r\n", 5, MSG_NOSIGNAL);
            }
        }
        int error = n < 0 ? errno : 0;
        close(fd);
        EXPECT_EQ(n, 0) << r.name << ": " << strerror(error) << " after " << got.size() << " bytes";
        EXPECT_EQ(status_of(got), "HTTP/1.0 200 happy face") << r.name;
        size_t head_end = got.find("\r\n\r\n");
        ASSERT_LT(head_end, head_end_max) << r.name;
        EXPECT_EQ(got.size() - head_end - 4, 8000000u) << r.name;
    }
    quit_game(game);
    ASSERT_TRUE(harness_exited_cleanly(game.r));
    harness_remove_dir(game.dir);
}

// Four addresses fill every slot asking for large answers they never read,
// and ask again whenever the server gives up on one: another peer is still
// answered at once, and what the unread answers hold stays bounded.
TEST(NetConsoleEngine, UnreadLargeAnswersKeepNoOneOutAndHoldBoundedMemory)
{
    harness_options options;
    options.timeout_seconds = 240;
    serving_game game("net_burst", options);
    long before = rss_kb_of(game.port);
    ASSERT_GT(before, 0);
    const int share = 32;  // what one address may hold
    long peak = before;
    double slowest = 0;
    int answered = 0;
    {
        std::vector<std::unique_ptr<flooding_peers>> floods;
        for (const char *from : {"127.0.0.2", "127.0.0.3", "127.0.0.4", "127.0.0.5"})
            floods.emplace_back(
                new flooding_peers(game.port, times(from, share), "GET /game/big/4000000 HTTP/1.0\r\n\r\n", false));
        // On once the server has given up on some of the answers.
        auto reopened = [&] {
            long n = 0;
            for (auto &f : floods)
                n += f->reopened;
            return n;
        };
        for (int i = 0; i < 1200 && reopened() < 4 * share + 64; i++)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        EXPECT_GE(reopened(), 4 * share + 64);
        for (int i = 0; i < 10; i++) {
            answered += root_answered(game.port, 30, &slowest) ? 1 : 0;
            peak = std::max(peak, rss_kb_of(game.port));
        }
    }
    EXPECT_EQ(answered, 10);
    // At once, as it goes on a quiet machine; generous for a busy one.
    EXPECT_LT(slowest, 5.0);
    // 128 answers of 4 MB held whole would be 500 MB.
    EXPECT_LT(peak, before + 250 * 1024) << "before " << before << " kB";
    quit_game(game);
    ASSERT_TRUE(harness_exited_cleanly(game.r));
    harness_remove_dir(game.dir);
}

// More peers than the answer budget holds ask for a large answer at once
// and hold off reading until every one has the head of its answer: those
// that fit get theirs whole once they read, the rest are told at once with
// 503 and get theirs whole when they ask again; nobody is cut, and "/" is
// answered meanwhile.
TEST(NetConsoleEngine, LargeAnswersPastTheBudgetAreRefusedAtOnceAndNoneIsCut)
{
    serving_game game("net_burst");
    ASSERT_GT(rss_kb_of(game.port), 0);
    // Four fit the 128 MB budget, whatever the system takes of each (4 MB
    // at most); a fifth does not.
    const size_t size = 32000000;
    const int peers = 6;
    const std::string request = "GET /game/big/" + std::to_string(size) + " HTTP/1.0\r\n\r\n";
    std::atomic<int> heads{0}, refused{0}, whole{0}, cut{0};
    std::atomic<bool> go{false};
    std::vector<std::thread> threads;
    for (int i = 0; i < peers; i++) {
        threads.emplace_back([&, i] {
            const std::string from = "127.0.0." + std::to_string(10 + i);
            bool first = true;
            for (int tries = 0; tries < 200; tries++) {
                int fd = connect_loopback(game.port, from.c_str());
                if (fd < 0) {
                    std::this_thread::sleep_for(std::chrono::milliseconds(50));
                    continue;
                }
                timeval tv = {60, 0};
                setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
                send(fd, request.data(), request.size(), MSG_NOSIGNAL);
                std::string start;
                size_t got = 0;
                char buf[65536];
                ssize_t n;
                while ((n = recv(fd, buf, sizeof buf, 0)) > 0) {
                    if (start.size() < 512)
                        start.append(buf, std::min((size_t)n, 512 - start.size()));
                    got += (size_t)n;
                    if (first) {
                        first = false;
                        heads++;
                        for (int w = 0; w < 6000 && !go; w++)
                            std::this_thread::sleep_for(std::chrono::milliseconds(10));
                    }
                }
                close(fd);
                if (status_of(start) == "HTTP/1.0 503 sad face" &&
                    body_of(start).rfind("503 Service Unavailable", 0) == 0) {
                    refused++;
                    std::this_thread::sleep_for(std::chrono::milliseconds(100));
                    continue;
                }
                size_t head_end = start.find("\r\n\r\n");
                bool done = status_of(start) == "HTTP/1.0 200 happy face" && head_end != std::string::npos &&
                            got == head_end + 4 + size;
                (done ? whole : cut)++;
                return;
            }
        });
    }
    for (int i = 0; i < 1200 && heads < peers; i++)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(heads, peers);
    double slowest = 0;
    EXPECT_TRUE(root_answered(game.port, 10, &slowest));
    go = true;
    for (std::thread &t : threads)
        t.join();
    EXPECT_EQ(whole, peers);
    EXPECT_EQ(cut, 0);
    EXPECT_GE(refused, peers - 4);
    quit_game(game);
    ASSERT_TRUE(harness_exited_cleanly(game.r));
    EXPECT_TRUE(harness_contains(game.r.out, " bytes) is refused with \"503 Service Unavailable\": answers under way "
                                             "hold "));
    EXPECT_FALSE(harness_contains(game.r.out, "dropp")) << game.r.out;
    harness_remove_dir(game.dir);
}

// A peer that asks for a large answer, takes its first megabyte and stops
// reading (its system holds little: a small receive buffer), asking again
// at once whenever the server ends its answer or refuses it.
struct stalled_reader {
    std::atomic<bool> holding{false};  // its answer's first megabyte is in
    std::atomic<int> answers{0};       // 200 heads it got
    std::atomic<int> ended{0};         // answers the server ended (dropped or refused)
    std::atomic<bool> stop{false};
    std::thread thread;

    stalled_reader(int port, const std::string &from, const std::string &request)
    {
        thread = std::thread([=] { run(port, from, request); });
    }

    ~stalled_reader()
    {
        stop = true;
        thread.join();
    }

    void run(int port, const std::string &from, const std::string &request)
    {
        auto end = std::chrono::steady_clock::now() + std::chrono::minutes(3);
        while (!stop && std::chrono::steady_clock::now() < end) {
            int fd = connect_loopback(port, from.c_str(), 256 * 1024);
            if (fd < 0) {
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
                continue;
            }
            send(fd, request.data(), request.size(), MSG_NOSIGNAL);
            std::string start;
            size_t got = 0;
            char buf[65536];
            bool over = false;
            while (!stop && !over && got < (1u << 20)) {
                pollfd p = {fd, POLLIN, 0};
                if (poll(&p, 1, 100) <= 0)
                    continue;
                ssize_t n = recv(fd, buf, sizeof buf, MSG_DONTWAIT);
                if (n <= 0) {
                    over = n == 0 || errno != EAGAIN;
                    continue;
                }
                if (start.size() < 64)
                    start.append(buf, std::min((size_t)n, 64 - start.size()));
                got += (size_t)n;
            }
            if (status_of(start) == "HTTP/1.0 200 happy face")
                answers++;
            holding = !over && got >= (1u << 20);
            // Reads nothing more: only watches for the server's end.
            while (!stop && !over) {
                pollfd p = {fd, POLLRDHUP, 0};
                over = poll(&p, 1, 100) > 0 && (p.revents & (POLLRDHUP | POLLHUP | POLLERR));
            }
            holding = false;
            close(fd);
            if (over)
                ended++;
        }
    }
};

// Four peers take the first megabyte of a large answer and stop reading,
// holding the answer budget; a fifth asks for the same answer every 2 s
// and reads it at full speed. It is refused while the four hold the budget,
// and gets its whole answer once they have taken nothing for 90 s (what a
// reader with the largest receive buffer may go without taking, not the
// minutes their banks would hold them); one that gave way asks again and
// is answered.
TEST(NetConsoleEngine, PeersThatStopReadingHoldTheAnswerBudgetNoLongerThanNinetySeconds)
{
    harness_options options;
    options.timeout_seconds = 240;
    serving_game game("net_burst", options);
    ASSERT_GT(rss_kb_of(game.port), 0);
    // Four such answers fit the 128 MB budget; with what they hold a fifth
    // does not, whatever the systems took (a few MB each).
    const size_t size = 32000000;
    const std::string request = "GET /game/big/" + std::to_string(size) + " HTTP/1.0\r\n\r\n";
    using clock = std::chrono::steady_clock;
    std::vector<std::unique_ptr<stalled_reader>> stalled;
    for (int i = 0; i < 4; i++)
        stalled.emplace_back(new stalled_reader(game.port, "127.0.0." + std::to_string(20 + i), request));
    auto all_holding = [&] {
        for (auto &s : stalled)
            if (!s->holding)
                return false;
        return true;
    };
    for (int i = 0; i < 1200 && !all_holding(); i++)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    ASSERT_TRUE(all_holding());
    const auto stopped = clock::now();
    int refused = 0, cut = 0;
    double whole_after = -1;
    while (whole_after < 0 && clock::now() - stopped < std::chrono::seconds(150)) {
        auto asked = clock::now();
        int fd = connect_loopback(game.port, "127.0.0.30");
        if (fd >= 0) {
            std::string got = exchange_on(fd, request);
            close(fd);
            size_t head_end = got.find("\r\n\r\n");
            if (status_of(got) == "HTTP/1.0 503 sad face")
                refused++;
            else if (status_of(got) == "HTTP/1.0 200 happy face" && head_end != std::string::npos &&
                     got.size() == head_end + 4 + size)
                whole_after = std::chrono::duration<double>(clock::now() - stopped).count();
            else
                cut++;
        }
        std::this_thread::sleep_until(asked + std::chrono::seconds(2));
    }
    // The budget was held, the fifth refused meanwhile: from the four's
    // last bytes (just before all of them held their first megabyte) for
    // 90 s, then an ask 2 s apart and a 32 MB answer taken at full speed,
    // with a few seconds to spare on a busy machine.
    EXPECT_GE(refused, 30);
    EXPECT_EQ(cut, 0);
    ASSERT_GT(whole_after, 0) << "no whole answer within 150 s";
    EXPECT_GE(whole_after, 85.0);
    EXPECT_LE(whole_after, 100.0);
    // One that gave way asks again, and its answer begins once there is
    // room.
    auto asked_again = [&] {
        for (auto &s : stalled)
            if (s->ended > 0 && s->answers > 1)
                return true;
        return false;
    };
    for (int i = 0; i < 600 && !asked_again(); i++)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_TRUE(asked_again());
    stalled.clear();
    quit_game(game);
    ASSERT_TRUE(harness_exited_cleanly(game.r));
    EXPECT_TRUE(harness_contains(game.r.out, " whose peer has taken nothing of it for ")) << game.r.out;
    EXPECT_TRUE(harness_contains(game.r.out, " is dropped for a new answer to 127.0.0.30.")) << game.r.out;
    harness_remove_dir(game.dir);
}

// A peer whose system takes its answer in steps far apart: a receive
// buffer of 4 MB (which holds 8.3 MB) read at 15 KB/s, whose system takes
// 8.3 MB at once and then 520-785 KB every 35-51 s.
struct deep_reader {
    std::atomic<int> refused{0}, reading{0}, cut{0};
    std::atomic<bool> stop{false};
    std::thread thread;

    deep_reader(int port, const std::string &from, const std::string &request, size_t size)
    {
        thread = std::thread([=] { run(port, from, request, size); });
    }

    ~deep_reader()
    {
        stop = true;
        thread.join();
    }

    // Asks until it gets an answer (2 s after each refusal), then reads it
    // at 15 KB/s until told to stop or the server ends it (which it cannot
    // have done for a whole answer: 32 MB take half an hour at this rate).
    void run(int port, const std::string &from, const std::string &request, size_t size)
    {
        while (!stop) {
            int fd = connect_loopback(port, from.c_str(), 4 << 20);
            if (fd < 0) {
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
                continue;
            }
            send(fd, request.data(), request.size(), MSG_NOSIGNAL);
            auto began = std::chrono::steady_clock::now();
            std::string start;
            size_t got = 0;
            bool over = false;
            char buf[4096];
            while (!stop && !over) {
                double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
                // The head at once, then 15 KB a second.
                size_t due = start.size() < 64 ? 64 : (size_t)(15 * 1024 * seconds);
                while (got < due) {
                    ssize_t n = recv(fd, buf, std::min(sizeof buf, due - got), MSG_DONTWAIT);
                    if (n <= 0) {
                        over = n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK);
                        break;
                    }
                    if (start.size() < 64)
                        start.append(buf, std::min((size_t)n, 64 - start.size()));
                    got += (size_t)n;
                }
                if (status_of(start) == "HTTP/1.0 503 sad face")
                    break;
                // Its system holds megabytes it has not read: the server's
                // end shows at once, not after them.
                pollfd p = {fd, POLLRDHUP, 0};
                over = over || (poll(&p, 1, 0) > 0 && (p.revents & (POLLRDHUP | POLLHUP | POLLERR)));
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
            }
            close(fd);
            if (status_of(start) == "HTTP/1.0 503 sad face") {
                refused++;
                std::this_thread::sleep_for(std::chrono::seconds(2));
                continue;
            }
            if (status_of(start) == "HTTP/1.0 200 happy face")
                reading++;
            if (over && got < size)
                cut++;
            return;
        }
    }
};

// Seven peers with 4 MB receive buffers ask for large answers at once and
// read them at 15 KB/s: those that fit in the answer budget are read for
// over a minute (their systems taking nothing for 35-51 s at a time), the
// rest refused and asking again every 2 s meanwhile. None is cut: an
// answer whose reader keeps the minimum rate never gives way, however far
// apart its system takes the bytes.
TEST(NetConsoleEngine, ReadersWithLargeReceiveBuffersKeepTheirAnswersWhileALargeAnswerWaits)
{
    harness_options options;
    options.timeout_seconds = 180;
    serving_game game("net_burst", options);
    ASSERT_GT(rss_kb_of(game.port), 0);
    // Five fit: what the server still holds of each (32 MB less what the
    // reader's system and its own took, 8.3 and up to 4 MB) leaves no room
    // for a sixth.
    const size_t size = 32000000;
    const std::string request = "GET /game/big/" + std::to_string(size) + " HTTP/1.0\r\n\r\n";
    std::vector<std::unique_ptr<deep_reader>> readers;
    for (int i = 0; i < 7; i++)
        readers.emplace_back(new deep_reader(game.port, "127.0.0." + std::to_string(40 + i), request, size));
    auto count = [&](std::atomic<int> deep_reader::*field) {
        int n = 0;
        for (auto &r : readers)
            n += *r.*field;
        return n;
    };
    // Past the first step of each (34 s at 15 KB/s) and well into the
    // second.
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(70);
    while (std::chrono::steady_clock::now() < end && count(&deep_reader::cut) == 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    int cut = count(&deep_reader::cut);
    int refused = count(&deep_reader::refused);
    readers.clear();
    EXPECT_EQ(cut, 0);
    // A large answer waited all along.
    EXPECT_GE(refused, 20);
    quit_game(game);
    ASSERT_TRUE(harness_exited_cleanly(game.r));
    EXPECT_FALSE(harness_contains(game.r.out, "is dropped for a new answer")) << game.r.out;
    EXPECT_FALSE(harness_contains(game.r.out, "takes its answer too slowly")) << game.r.out;
    harness_remove_dir(game.dir);
}

TEST(NetConsoleEngine, ProductionConsoleIsSilentAndRequestsExpire)
{
    harness_options options;
    options.args = {"mygame", "--production"};
    // Relative: the engine runs inside the test folder.
    options.env["XDG_DATA_HOME"] = "xdg";
    serving_game game("net_prod", options);
    const std::string &dir = game.dir;
    int port = game.port;
    const harness_result &r = game.r;
    // The console would answer "/" at once; here only the expiry does.
    std::string got = raw_exchange(port, "GET / HTTP/1.0\r\n\r\n");
    game.finish();
    ASSERT_TRUE(harness_exited_cleanly(r));
    EXPECT_EQ(status_of(got), "HTTP/1.0 400 sad face") << got;
    EXPECT_EQ(body_of(got), "This request was rejected, sorry.\n");
    EXPECT_TRUE(harness_contains(got, "\r\nContent-Type: text/plain; charset=utf-8\r\n"));
    EXPECT_EQ(harness_read_file(dir + "/xdg/Net Prod/results.txt"), "rand untouched: true\nlisted: [\"/\"]\n");
    harness_remove_dir(dir);
}

// The manual cannot be written (a file stands where its folder would be):
// the page says so and how to make it, and later requests do not export
// again, each holding the game's tick.
TEST(NetConsoleEngine, DocsPageExplainsAFailedExport)
{
    std::string dir;
    {
        serving_game game("net_waiting");
        dir = game.dir;
        harness_write_file(dir + "/docs", "not a folder");
        ASSERT_GT(ticks_of(game.port), 0);
        for (int i = 0; i < 2; i++) {
            std::string got = raw_exchange(game.port, "GET /docs.html HTTP/1.0\r\n\r\n");
            EXPECT_EQ(status_of(got), "HTTP/1.0 500 sad face") << got;
            EXPECT_TRUE(harness_contains(body_of(got), "<p id=\"docs-error\">The manual could not be exported: "
                                                       "docs/docs.html could not be read after the export.</p>"))
                << got;
            EXPECT_TRUE(harness_contains(body_of(got), "Run <code>Kernel.export_docs!</code> in the game's console"));
        }
        quit_game(game);
        ASSERT_TRUE(harness_exited_cleanly(game.r));
        EXPECT_EQ(harness_count_of(game.r.out, "Retrieving docs for ZUB::ReadMe."), 1u) << game.r.out;
    }
    harness_remove_dir(dir);
}

TEST(NetConsoleEngine, EveryPageWorksInHeadlessChromium)
{
    harness_options options;
    options.timeout_seconds = 90;
    serving_game game("net_browser", options);
    const std::string &dir = game.dir;
    int port = game.port;
    const harness_result &r = game.r;
    // Wait for the console before the browser starts.
    raw_exchange(port, "GET /ostrel/nothing HTTP/1.0\r\n\r\n");
    std::string script = "/usr/bin/python3 '" + fixture_script("console_browser.py") + "' " + std::to_string(port) +
                         " > '" + dir + "/browser.txt' 2>&1";
    int rc = system(script.c_str());
    std::string bye;
    for (int i = 0; i < 50 && body_of(bye) != "bye"; i++)
        bye = raw_exchange(port, "GET /game/quit HTTP/1.0\r\n\r\n");
    game.finish();
    std::string browser = harness_read_file(dir + "/browser.txt");
    EXPECT_EQ(rc, 0) << browser;
    EXPECT_TRUE(harness_contains(browser, "eval: mark-up shown as text")) << browser;
    EXPECT_TRUE(harness_contains(browser, "editor: round trip")) << browser;
    ASSERT_TRUE(harness_exited_cleanly(r));
    EXPECT_EQ(harness_read_file(dir + "/mygame/app/edit_me.rb"), "$edited = :after # <b>");
    EXPECT_TRUE(harness_contains(browser, "docs: the manual")) << browser;
    // The files clicked were written, and no file of another name.
    EXPECT_EQ(harness_read_file(dir + "/mygame/app/my file.rb"), "$blank = :after");
    EXPECT_EQ(harness_read_file(dir + "/mygame/app/a&b.rb"), "$amp = :after");
    EXPECT_EQ(harness_read_file(dir + "/mygame/app/\xC3\xA9t\xC3\xA9.rb"), "$accent = :after");
    std::set<std::string> names;
    for (const auto &entry : std::filesystem::directory_iterator(dir + "/mygame/app"))
        names.insert(entry.path().filename().string());
    EXPECT_EQ(names, (std::set<std::string>{"a&b.rb", "edit_me.rb", "main.rb", "my file.rb", "\xC3\xA9t\xC3\xA9.rb"}));
    harness_remove_dir(dir);
}

}  // namespace
