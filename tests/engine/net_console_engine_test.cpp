// The development web console in the real engine: a table of requests (with
// made-up peers fed in by the fixture game) and their answers, then real
// loopback requests on the port the game picked.
#include <gtest/gtest.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "engine_expect.h"
#include "engine_harness.h"
#include "fixture_process.h"

namespace {

// Sends one raw request to 127.0.0.1:port and reads until the server closes.
// Retries the connect while the engine is still starting.
std::string raw_exchange(int port, const std::string &request, int wait_ms = 20000)
{
    for (int waited = 0; waited < wait_ms; waited += 50) {
        int fd = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a = {};
        a.sin_family = AF_INET;
        a.sin_port = htons((uint16_t)port);
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (connect(fd, (sockaddr *)&a, sizeof a) != 0) {
            close(fd);
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            continue;
        }
        timeval tv = {10, 0};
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

// A port that was free a moment ago.
int free_port()
{
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a = {};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd, (sockaddr *)&a, sizeof a);
    socklen_t n = sizeof a;
    getsockname(fd, (sockaddr *)&a, &n);
    close(fd);
    return ntohs(a.sin_port);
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
    for (int i = 0; i < 100 && !harness_file_exists(dir + "/twice.txt"); i++)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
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
        "eval raises: 200 \"boom &lt;b&gt;\"",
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
        "update remote: 404 \"not found: /ostrel/code/update/?file=app/remote.rb\"",
        // The copy below the base folder, not a file of that name in the game folder.
        "backup: 200 \"backup!\"",
        "backup link of the changes page: 200 \"backup!\"",
        // A file that cannot be read is no empty file.
        "backup missing: 404 \"not found: /ostrel/src_backup_app_gone.rb\"",
        "backup climbing: 404 \"not found: /ostrel/../../mygame/app/main.rb\"",
        "changes: 200 \"tmp/src_backup/src_backup_app_main.rb, 1000, app/main.rb\\n\"",
        "docs missing: 404 \"not found: /docs.html?x=1\"",
        "favicon: 200 \"ICON\"",
        "not found escaped: 404 \"not found: /nothing/&lt;b&gt;&amp;x\"",
        "unknown method: 404 \"not found: /\"",
        "autocomplete page: 200 \"page:Autocomplete</title></head>\\n<body>\\n<h1>Autocomplete</h1\"",
        "editor escaped: 200 true false",
        "id parts: [10, 6, 6, 6]",
        "body: \"\\r\\nline one\\r\\n\"",
        "to_s: \"* HTTPRequest\\n** id\\nID\\n** uri\\n/up\\n** address\\n::1\\n** method\\nPOST\\n** headers\\n*** A\\n1\\n*** B\\n\\n** raw_body\\n--------------------------abc\\r\\nContent-Disposition: form-data; name=\\\"f\\\"\\r\\n\\r\\nline one\\r\\n--------------------------abc--\\r\\n\\n** body\\n\\r\\nline one\\r\\n\\n\"",
        "serialize keys: [:id, :uri, :address, :method, :headers, :raw_body, :body]",
        "nil body: nil",
    };
    EXPECT_EQ(harness_split_lines(harness_read_file(dir + "/results.txt")), expected) << r.out << r.err;
    EXPECT_EQ(harness_read_file(dir + "/mygame/app/written.rb"), "# written\n");
    EXPECT_FALSE(harness_file_exists(dir + "/escape.rb"));
    EXPECT_FALSE(harness_file_exists(dir + "/mygame/app/plain.rb"));
    EXPECT_FALSE(harness_file_exists(dir + "/mygame/app/remote.rb"));
    EXPECT_TRUE(harness_contains(r.out, "a line from the console")) << r.out;
    // The not-found log names the request with control bytes made harmless.
    EXPECT_TRUE(harness_contains(r.out, "URI: /nothing/<b>&x")) << r.out;
    harness_remove_dir(dir);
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
    EXPECT_TRUE(harness_contains(browser, "editor: round trip")) << browser;
    ASSERT_TRUE(harness_exited_cleanly(r));
    EXPECT_EQ(harness_read_file(dir + "/mygame/app/edit_me.rb"), "$edited = :after # <b>");
    harness_remove_dir(dir);
}

}  // namespace
