// The HTTP client against a loopback fixture server: start, pump, and what
// reaches the record and its callbacks.
#include <gtest/gtest.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <physfs.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "core/log.h"
#include "core/threadstream.h"
#include "fixture_process.h"
#include "logged_lines.h"
#include "net/http_client.h"

namespace {

// Collects everything the callbacks saw for one request. The record's binding points back here, so
// each callback can find its own collector through the http_request it is given.
struct seen {
    http_request req{};
    std::vector<std::string> calls;  // "H name=value", "D n", "C status"
    std::string body;
    // The default of -1 never matches, because the header count starts at 0 and only grows, so the
    // request is never aborted.
    int abort_on_header = -1;        // header index whose callback answers 0
    int headers = 0;
    // This holds request_written as it stood when the first response header arrived. It lets the
    // PUT test check that the whole upload went out before the answer's head came back.
    uint32_t written_at_first_header = 0;
};

// Each header is recorded as "H name=value", or as "H name (no value)" when value is null. The
// return value decides whether the transfer goes on: 1 continues and 0 aborts.
int on_header(http_request *r)
{
    seen *s = (seen *)r->binding;
    if (s->headers == 0)
        s->written_at_first_header = r->request_written;
    std::string line = "H " + std::string(r->name, r->name_length);
    line += r->value ? "=" + std::string((const char *)r->value, r->value_length) : " (no value)";
    s->calls.push_back(line);
    // The comparison uses the count from before the increment. With abort_on_header at 0, the
    // first header answers 0, and later headers would answer 1.
    return s->headers++ == s->abort_on_header ? 0 : 1;
}

// Each chunk's length is logged as "D n" and its bytes are appended to body. The callback always
// answers 1, so body data never ends a request.
int on_data(http_request *r)
{
    seen *s = (seen *)r->binding;
    s->calls.push_back("D " + std::to_string(r->value_length));
    s->body.append((const char *)r->value, r->value_length);
    return 1;
}

// The final status goes in as the last call, for example "C 200" or "C -1". finish() then checks
// that nothing comes after it.
void on_done(http_request *r)
{
    seen *s = (seen *)r->binding;
    s->calls.push_back("C " + std::to_string(r->status));
}

// The fixture server and the temporary upload directory are static. They are set up once for the
// whole suite and shared by every test.
class HttpClient : public ::testing::Test {
protected:
    static fixture_process server;
    static std::string dir;

    // The thread pool and the log are set up first, before anything can log. The temp dir holds
    // upload.bin, 20000 bytes of 'u'. It is mounted through PhysFS so that http_start_put can open
    // it by the relative name "upload.bin".
    static void SetUpTestSuite()
    {
        threadstream_pool_init();
        log_init();
        ASSERT_TRUE(fixture_start(&server, {"/usr/bin/python3", fixture_script("http_fixture.py")}));
        char tmpl[] = "/tmp/quovant_http_client_XXXXXX";
        dir = mkdtemp(tmpl);
        std::string data(20000, 'u');
        FILE *f = fopen((dir + "/upload.bin").c_str(), "wb");
        fwrite(data.data(), 1, data.size(), f);
        fclose(f);
        PHYSFS_init(nullptr);
        PHYSFS_mount(dir.c_str(), nullptr, 0);
    }

    static void TearDownTestSuite()
    {
        // The client is shut down before the fixture server stops. The leftover log entries are
        // then taken and freed.
        http_shutdown();
        fixture_stop(&server);
        PHYSFS_deinit();
        unlink((dir + "/upload.bin").c_str());
        rmdir(dir.c_str());
        log_free_entries(log_take_entries());
    }

    std::string url(const std::string &path) { return "http://127.0.0.1:" + std::to_string(server.port) + path; }

    void prepare(seen &s)
    {
        // binding is the only link from the record back to its collector, and each callback casts
        // it back to seen.
        s.req.binding = &s;
        s.req.on_header = on_header;
        s.req.on_data = on_data;
        s.req.on_done = on_done;
    }

    // Pumps until the completion callback ran (at most 10 s).
    void finish(seen &s)
    {
        for (int i = 0; i < 2000 && !s.req.done; i++) {
            http_pump();
            if (!s.req.done)
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        ASSERT_TRUE(s.req.done);
        // Nothing may follow the completion.
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        // The call count is noted, and after one more pump it must be unchanged.
        size_t n = s.calls.size();
        http_pump();
        EXPECT_EQ(s.calls.size(), n);
    }

    // Taking the entries also empties the log. Tests therefore call this once first just to drop
    // older lines.
    std::string logged()
    {
        std::string text;
        log_entry *list = log_take_entries();
        for (log_entry *e = list; e; e = e->next)
            text += std::string(e->message) + "\n";
        log_free_entries(list);
        return text;
    }
};

fixture_process HttpClient::server;
std::string HttpClient::dir;

// Date and Server headers carry values that vary from run to run, so they are filtered out. rfind
// with position 0 acts as a prefix test.
std::vector<std::string> without_volatile(const std::vector<std::string> &calls)
{
    std::vector<std::string> out;
    for (const std::string &c : calls)
        if (c.rfind("H Date", 0) != 0 && c.rfind("H Server", 0) != 0)
            out.push_back(c);
    return out;
}

TEST_F(HttpClient, GetDeliversHeadersThenBodyThenCompletion)
{
    seen s;
    prepare(s);
    ASSERT_EQ(http_start_get(url("/hello").c_str(), nullptr, &s.req), 1);
    finish(s);
    EXPECT_EQ(without_volatile(s.calls),
              (std::vector<std::string>{"H X-Fixture=yes", "H Content-Length=5", "D 5", "C 200"}));
    EXPECT_EQ(s.body, "hello");
    // The fixture's Content-Length of 5 sets response_total, and response_read counts the 5 bytes
    // delivered.
    EXPECT_EQ(s.req.response_total, 5u);
    EXPECT_EQ(s.req.response_read, 5u);
    // Once the request has completed, the record no longer holds a buffer.
    EXPECT_EQ(s.req.buffer, nullptr);
}

TEST_F(HttpClient, LargeBodyComesInChunksOfAtMost8192)
{
    seen s;
    prepare(s);
    ASSERT_EQ(http_start_get(url("/big").c_str(), nullptr, &s.req), 1);
    finish(s);
    ASSERT_EQ(s.body.size(), 20000u);
    for (size_t i = 0; i < s.body.size(); i++)
        ASSERT_EQ((uint8_t)s.body[i], (uint8_t)((i * 7) & 0xFF)) << i;
    for (const std::string &c : s.calls) {
        if (c[0] == 'D') {
            EXPECT_LE(atoi(c.c_str() + 2), 8192);
        }
    }
    EXPECT_EQ(s.calls.back(), "C 200");
}

TEST_F(HttpClient, NoContentLengthLeavesTotalAtZero)
{
    seen s;
    prepare(s);
    ASSERT_EQ(http_start_get(url("/nolength").c_str(), nullptr, &s.req), 1);
    finish(s);
    // With no Content-Length header the total stays 0, while response_read still counts all 3000
    // bytes received.
    EXPECT_EQ(s.req.response_total, 0u);
    EXPECT_EQ(s.req.response_read, 3000u);
}

TEST_F(HttpClient, RedirectShowsOnlyTheFinalHead)
{
    seen s;
    prepare(s);
    ASSERT_EQ(http_start_get(url("/redirect").c_str(), nullptr, &s.req), 1);
    finish(s);
    // The redirect's own headers never reach on_header; only the head of the final 200 answer
    // does.
    EXPECT_EQ(without_volatile(s.calls),
              (std::vector<std::string>{"H X-Fixture=yes", "H Content-Length=5", "D 5", "C 200"}));
}

TEST_F(HttpClient, NotFoundIsAnAnswerNotAFailure)
{
    seen s;
    prepare(s);
    ASSERT_EQ(http_start_get(url("/missing").c_str(), nullptr, &s.req), 1);
    finish(s);
    EXPECT_EQ(s.body, "nope");
    // A 404 is a normal answer: its body arrives and on_done receives the 404 status, not -1.
    EXPECT_EQ(s.calls.back(), "C 404");
}

TEST_F(HttpClient, RefusedConnectionFailsWithOneCompletion)
{
    seen s;
    prepare(s);
    // Nothing listens on port 1, so the start itself succeeds and the failure arrives later as a
    // single "C -1" completion.
    ASSERT_EQ(http_start_get("http://127.0.0.1:1/", nullptr, &s.req), 1);
    finish(s);
    EXPECT_EQ(s.calls, (std::vector<std::string>{"C -1"}));
    EXPECT_NE(logged().find("request error:"), std::string::npos);
}

TEST_F(HttpClient, StartsThatFailLeaveDoneAndMinusOneWithoutEvents)
{
    struct row { const char *url; const char *const *headers; const char *upload; std::string why; };
    static const char *const broken[] = {"X-A: 1\r\nX-B: 2", nullptr};
    std::string fine = url("/hello");
    // Each row is meant to fail inside the start call itself. The check is that the call returns
    // 0, leaves done at 1 and status at -1, delivers no callback even after a pump, and logs a
    // warning with the reason.
    const row rows[] = {
        {"ftp://127.0.0.1/file", nullptr, nullptr, "the scheme 'ftp' is not http or https"},
        {"not a url", nullptr, nullptr, "the URL cannot be read"},
        {"", nullptr, nullptr, "the URL cannot be read"},
        {fine.c_str(), broken, nullptr, "a request header has a line break in it"},
        {fine.c_str(), nullptr, "no/such/file", "the file to upload 'no/such/file' cannot be opened"},
    };
    // This drops log lines left over from earlier tests.
    logged();
    for (const row &r : rows) {
        seen s;
        prepare(s);
        int started = r.upload ? http_start_put(r.url, r.headers, r.upload, &s.req)
                               : http_start_get(r.url, r.headers, &s.req);
        EXPECT_EQ(started, 0) << r.url;
        EXPECT_EQ(s.req.done, 1u);
        EXPECT_EQ(s.req.status, -1);
        http_pump();
        EXPECT_TRUE(s.calls.empty()) << r.url;
        // Never silent: a warning names the reason.
        char expected[256];
        // The warning names the request by the record's address, so the expected text is built
        // from &s.req.
        snprintf(expected, sizeof expected, "[%p] Request not started: %s.", (void *)&s.req, r.why.c_str());
        // The leading :: selects the free function logged(lines, level, text) over the fixture's
        // own logged().
        EXPECT_TRUE(::logged(take_log(), LOG_WARN, expected)) << r.url;
    }
    // No record or no URL: nothing touched.
    EXPECT_EQ(http_start_get(fine.c_str(), nullptr, nullptr), 0);
    seen t;
    prepare(t);
    t.req.status = 77;
    // With a null URL the call returns 0 and leaves the record untouched, so the status stays at
    // the 77 set above.
    EXPECT_EQ(http_start_get(nullptr, nullptr, &t.req), 0);
    EXPECT_EQ(t.req.status, 77);
}

TEST_F(HttpClient, LogLinesQuoteLongUrlsAndHeaderLineBreaksSafely)
{
    logged();
    // This builds a URL of more than 100000 characters. The start line that logs it must stay
    // under 400 characters and say how many bytes were left out.
    std::string long_url = url("/hello?") + std::string(100000, 'q');
    static const char *const headers[] = {"X-Evil: a\r\nSet-Cookie: x", nullptr};
    seen s;
    prepare(s);
    // The header with CR LF in it makes the start fail. The log must show the line break escaped
    // as \r\n, never as a real break.
    EXPECT_EQ(http_start_get(long_url.c_str(), headers, &s.req), 0);
    std::string text = logged();
    // One log line each: nothing of the header starts a line of its own,
    // and the URL is cut with the count of what was left out.
    EXPECT_NE(text.find("Request header has a line break in it: 'X-Evil: a\\r\\nSet-Cookie: x'\n"),
              std::string::npos) << text;
    EXPECT_EQ(text.find("\nSet-Cookie"), std::string::npos) << text;
    size_t start = text.find("Starting HTTP GET for '");
    ASSERT_NE(start, std::string::npos) << text;
    std::string line = text.substr(start, text.find('\n', start) - start);
    EXPECT_LT(line.size(), 400u);
    EXPECT_NE(line.find(" bytes left out]"), std::string::npos) << line;
}

TEST_F(HttpClient, PutSendsTheFileBeforeTheResponseArrives)
{
    seen s;
    prepare(s);
    ASSERT_EQ(http_start_put(url("/echo").c_str(), nullptr, "upload.bin", &s.req), 1);
    // request_total is set from the file size during the start call, before any pump.
    EXPECT_EQ(s.req.request_total, 20000u);
    finish(s);
    // This is 20000 at the first header, so the whole body was written before the response head
    // arrived. The check on Expect below confirms the client sent no Expect header.
    EXPECT_EQ(s.written_at_first_header, 20000u);
    EXPECT_EQ(s.req.request_written, 20000u);
    EXPECT_NE(s.body.find("PUT\n/echo\n"), std::string::npos);
    EXPECT_NE(s.body.find(std::string(20000, 'u')), std::string::npos);
    EXPECT_EQ(s.body.find("Expect"), std::string::npos);
}

TEST_F(HttpClient, RequestHeadersContentTypeAndCredentials)
{
    struct row {
        std::vector<const char *> headers;
        std::string user;
        std::string must;
        std::string must_not;
    };
    // The rows check three things: the default Content-Type is application/octet-stream; a
    // caller's own content-type header, in any letter case, replaces it; and user:password in the
    // URL becomes an Authorization Basic header.
    const row rows[] = {
        {{}, "", "Content-Type: application/octet-stream\n", "Authorization"},
        {{"content-type: text/plain", "X-Mine: 1"}, "", "content-type: text/plain\nX-Mine: 1\n", "octet-stream"},
        {{}, "ann:secret@", "Authorization: Basic YW5uOnNlY3JldA==\n", "octet-stream\nAuth"},
    };
    for (const row &r : rows) {
        std::vector<const char *> h = r.headers;
        h.push_back(nullptr);
        seen s;
        prepare(s);
        // The URL optionally carries user info before the host. Its query, including %20, must
        // reach the echo server unchanged.
        std::string u = "http://" + r.user + "127.0.0.1:" + std::to_string(server.port) + "/echo?q=1&r=a%20b";
        ASSERT_EQ(http_start_get(u.c_str(), h.data(), &s.req), 1);
        finish(s);
        EXPECT_NE(s.body.find("GET\n/echo?q=1&r=a%20b\n"), std::string::npos) << s.body;
        EXPECT_NE(s.body.find(r.must), std::string::npos) << s.body;
        EXPECT_EQ(s.body.find(r.must_not), std::string::npos) << s.body;
        EXPECT_NE(s.body.find("User-Agent: Quovant-"), std::string::npos);
    }
    // The log never holds the password.
    std::string text = logged();
    // The password must not appear anywhere in the log. The user info is shown as *** in the start
    // line.
    EXPECT_EQ(text.find("secret"), std::string::npos);
    EXPECT_NE(text.find("for 'http://***@127.0.0.1:"), std::string::npos) << text;
}

TEST_F(HttpClient, FormBodies)
{
    struct row {
        std::vector<const char *> form;
        std::string body;
    };
    // The form array holds name and value pairs. A trailing name with no value is sent as "d=".
    // Unreserved characters stay as they are, and other bytes, including the UTF-8 bytes of ü,
    // become uppercase %XX escapes.
    const row rows[] = {
        {{"a", "b c", "d"}, "a=b%20c&d="},
        {{}, ""},
        {{"k~.-_", "ü/&="}, "k~.-_=%C3%BC%2F%26%3D"},
        {{"x", "1", "y", "2"}, "x=1&y=2"},
    };
    for (const row &r : rows) {
        std::vector<const char *> form = r.form;
        form.push_back(nullptr);
        seen s;
        prepare(s);
        ASSERT_EQ(http_start_post_form(url("/echo").c_str(), nullptr, form.data(), &s.req), 1);
        // request_total equals the encoded body's length right after the start, for example 10 for
        // "a=b%20c&d=".
        EXPECT_EQ(s.req.request_total, r.body.size());
        finish(s);
        EXPECT_NE(s.body.find("application/x-www-form-urlencoded"), std::string::npos);
        // The echo puts the request body after its first blank line.
        EXPECT_EQ(s.body.substr(s.body.find("\n\n") + 2), r.body);
    }
}

TEST_F(HttpClient, RawBodyAndHead)
{
    seen s;
    prepare(s);
    // An explicit length of 10 lets the body carry the \x01 byte, so it does not have to be a C
    // string.
    ASSERT_EQ(http_start_post_body(url("/echo").c_str(), nullptr, "raw\x01 bytes", 10, &s.req), 1);
    finish(s);
    EXPECT_EQ(s.body.substr(s.body.find("\n\n") + 2), std::string("raw\x01 bytes", 10));

    seen h;
    prepare(h);
    ASSERT_EQ(http_start_head(url("/hello").c_str(), nullptr, &h.req), 1);
    finish(h);
    // A HEAD request completes with 200 but delivers no body.
    EXPECT_EQ(h.body, "");
    EXPECT_EQ(h.calls.back(), "C 200");
}

TEST_F(HttpClient, HeaderWithoutColonAndCallbackAbort)
{
    // The transport refuses a head with a line that has no colon: the
    // request fails as a whole, with exactly one completion.
    seen s;
    prepare(s);
    ASSERT_EQ(http_start_get(url("/nocolon").c_str(), nullptr, &s.req), 1);
    finish(s);
    EXPECT_EQ(s.calls, (std::vector<std::string>{"C -1"}));

    // A callback answering 0 ends the request: nothing more reaches it, and
    // exactly one completion follows.
    seen a;
    prepare(a);
    // With abort_on_header at 0, the first header answers 0. That gives exactly two calls: that
    // header and "C -1".
    a.abort_on_header = 0;
    ASSERT_EQ(http_start_get(url("/big").c_str(), nullptr, &a.req), 1);
    finish(a);
    EXPECT_EQ(a.calls.size(), 2u);
    EXPECT_EQ(a.calls.back(), "C -1");
    EXPECT_NE(logged().find("Callback abort!"), std::string::npos);
}

TEST_F(HttpClient, UrlEncodeTable)
{
    struct row { const char *in, *out; };
    // Unreserved characters pass through. A space becomes %20, and bytes such as \xff and + become
    // uppercase %FF and %2B. The caller frees each result with free().
    const row rows[] = {{"", ""}, {"AZaz09-._~", "AZaz09-._~"}, {" ", "%20"}, {"\xff+", "%FF%2B"}};
    for (const row &r : rows) {
        char *e = http_url_encode(r.in);
        EXPECT_STREQ(e, r.out);
        free(e);
    }
}

TEST_F(HttpClient, ShutdownWhileTransfersRun)
{
    seen s;
    prepare(s);
    // /slowhead keeps the transfer open. Shutting down while it runs delivers no callback to that
    // request.
    ASSERT_EQ(http_start_get(url("/slowhead").c_str(), nullptr, &s.req), 1);
    http_shutdown();
    EXPECT_EQ(s.calls.size(), 0u);
    // The client comes back on the next request.
    seen t;
    prepare(t);
    ASSERT_EQ(http_start_get(url("/hello").c_str(), nullptr, &t.req), 1);
    finish(t);
    EXPECT_EQ(t.body, "hello");
}

// Every descriptor of this process taken but free_count, below a lowered
// limit; all given back (and the limit restored) when it goes.
struct descriptors_taken {
    // This is the limit as it was before. The destructor puts it back.
    rlimit before{};
    std::vector<int> fds;

    // The soft limit is first lowered to at most 256, so opening /dev/null until it fails takes
    // few descriptors. Then the newest free_count of them are closed. For example, with a limit of
    // 1024 and 10 descriptors already open, about 246 are taken.
    explicit descriptors_taken(int free_count)
    {
        getrlimit(RLIMIT_NOFILE, &before);
        rlimit low = before;
        low.rlim_cur = std::min<rlim_t>(before.rlim_cur, 256);
        setrlimit(RLIMIT_NOFILE, &low);
        for (int fd; (fd = open("/dev/null", O_RDONLY | O_CLOEXEC)) >= 0;)
            fds.push_back(fd);
        for (int i = 0; i < free_count && !fds.empty(); i++) {
            close(fds.back());
            fds.pop_back();
        }
    }

    // Every taken descriptor is closed before the limit is raised back, so none is left above a
    // limit that no longer applies.
    ~descriptors_taken()
    {
        for (int fd : fds)
            close(fd);
        setrlimit(RLIMIT_NOFILE, &before);
    }
};

// A moment without descriptors (the web server's peers, the game's files)
// fails the requests that meet it, each saying why, and is not remembered:
// with none free, loading libcurl fails; with one, the library loads but
// its transfer handle cannot be woken; once they are free again the next
// request sets the client up and is answered.
TEST_F(HttpClient, AMomentWithoutDescriptorsFailsOnlyTheRequestsThatMeetIt)
{
    // RTLD_NOLOAD only reports whether libcurl is already loaded. If it is, this process has
    // already set the client up, and the failure paths below cannot be reached.
    if (dlopen("libcurl.so.4", RTLD_LAZY | RTLD_NOLOAD))
        GTEST_SKIP() << "an earlier test of this process set the client up (ctest runs each test alone)";
    struct row {
        int free_count;
        const char *says;  // in the error line of the moment
    };
    const row rows[] = {
        {0, "Couldn't load libcurl for now, the next request tries again: "},
        {1, "Couldn't set up libcurl's transfer handle for now: "},
    };
    logged();
    for (const row &r : rows) {
        seen s;
        prepare(s);
        std::vector<logged_line> lines;
        {
            descriptors_taken taken(r.free_count);
            ASSERT_GT(taken.fds.size(), 0u);
            // The start fails during the call (return 0) because the client cannot be set up while
            // no descriptors are free.
            EXPECT_EQ(http_start_get(url("/hello").c_str(), nullptr, &s.req), 0) << r.free_count;
            lines = take_log();
        }
        char expected[128];
        snprintf(expected, sizeof expected, "[%p] Request not started: the HTTP client could not be set up.",
                 (void *)&s.req);
        EXPECT_TRUE(::logged(lines, LOG_WARN, expected)) << r.free_count;
        std::string errors;
        for (const logged_line &l : lines)
            if (l.level == LOG_ERROR)
                errors += l.message + "\n";
        EXPECT_NE(errors.find(r.says), std::string::npos) << errors;
        // With no descriptor free, the loader's own error names the library and the system error.
        if (r.free_count == 0) {
            // What it was, and what the loader could not open.
            EXPECT_NE(errors.find("Too many open files"), std::string::npos) << errors;
            EXPECT_NE(errors.find("libcurl.so.4"), std::string::npos) << errors;
        }
    }
    seen s;
    prepare(s);
    // With the descriptors free again, the next start sets the client up and succeeds. The earlier
    // failures were not remembered.
    ASSERT_EQ(http_start_get(url("/hello").c_str(), nullptr, &s.req), 1);
    finish(s);
    EXPECT_EQ(s.body, "hello");
    EXPECT_EQ(s.calls.back(), "C 200");
}

}  // namespace
