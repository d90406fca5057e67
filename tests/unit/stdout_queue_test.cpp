// Standard output written by a thread of its own: a reader that does not
// read never holds up whoever prints, what waits for it stays bounded, and
// once it reads again it gets the lines in order, with one line saying how
// many were left out where they were.
#include "core/stdout_queue.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <thread>

namespace {

// Standard output is a pipe for the test's length (each test runs in a
// process of its own); nothing reads it until read_all.
struct stdout_pipe {
    int saved = -1;
    int ends[2] = {-1, -1};

    bool open() {
        // An earlier test's log_quit stopped it, as an exit does.
        stdout_queue_resume();
        fflush(stdout);
        saved = dup(STDOUT_FILENO);
        return saved >= 0 && pipe(ends) == 0 && dup2(ends[1], STDOUT_FILENO) >= 0;
    }

    // Reads until everything handed over has been written, then puts the
    // real standard output back.
    std::string read_all() {
        std::string text;
        fcntl(ends[0], F_SETFL, O_NONBLOCK);
        char buffer[65536];
        for (;;) {
            const ssize_t n = read(ends[0], buffer, sizeof buffer);
            if (n > 0) {
                text.append(buffer, static_cast<size_t>(n));
                continue;
            }
            if (stdout_queue_pending() == 0) {
                // The writer's last bytes may still be in the pipe.
                ssize_t last;
                while ((last = read(ends[0], buffer, sizeof buffer)) > 0) text.append(buffer, static_cast<size_t>(last));
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return text;
    }

    ~stdout_pipe() {
        if (saved >= 0) dup2(saved, STDOUT_FILENO);
        for (int fd : {saved, ends[0], ends[1]})
            if (fd >= 0) close(fd);
    }
};

// One call's text: lines_per_call lines (a puts of a text of several lines).
std::string text_of(int n, int lines_per_call) {
    std::string text;
    for (int line = 0; line < lines_per_call; line++)
        text += "line " + std::to_string(line) + " of call " + std::to_string(n) + " of the flood\n";
    return text;
}

void add_calls(int from, int to, int lines_per_call) {
    stdout_batch batch;
    for (int n = from; n < to; n++) stdout_batch_line(&batch, text_of(n, lines_per_call), nullptr, "");
    stdout_queue_add(&batch);
}

TEST(StdoutQueue, AReaderThatDoesNotReadHoldsUpNobodyAndIsToldWhatItMissed) {
    for (int lines_per_call : {1, 3}) {
        SCOPED_TRACE(std::to_string(lines_per_call) + " lines a call");
        stdout_pipe out;
        ASSERT_TRUE(out.open());

        // Three times the bound while nothing reads: every call returns, and
        // what waits stays within the bound and a piece.
        const size_t call_bytes = text_of(0, lines_per_call).size();
        const int flood = static_cast<int>(3 * STDOUT_QUEUE_MAX / call_bytes);
        size_t most = 0;
        for (int n = 0; n < flood; n += 1000) {
            add_calls(n, std::min(n + 1000, flood), lines_per_call);
            most = std::max(most, stdout_queue_pending());
        }
        EXPECT_LE(most, STDOUT_QUEUE_MAX + 64 * 1024 + 1000 * text_of(flood, lines_per_call).size());
        EXPECT_FALSE(stdout_queue_drain(50)) << "nobody reads: it cannot all be written";

        // Lines handed over after the reader reads again come after the notice.
        std::thread reader_late([flood, lines_per_call] {
            while (stdout_queue_pending() > STDOUT_QUEUE_MAX / 4)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            add_calls(flood, flood + 10, lines_per_call);
        });
        const std::string text = out.read_all();
        reader_late.join();
        const std::string rest = out.read_all();
        const std::string all = text + rest;

        const std::string before = "(standard output fell behind: ";
        const size_t notice = all.find(before);
        ASSERT_NE(notice, std::string::npos) << "no notice";
        EXPECT_EQ(all.find(before, notice + 1), std::string::npos) << "one notice";
        const size_t left_out = std::stoul(all.substr(notice + before.size()));
        // Calls before the notice: the first ones, whole and in order; the
        // notice counts the lines of the others, not the calls.
        std::string expected;
        int n = 0;
        while (expected.size() < notice) expected += text_of(n++, lines_per_call);
        EXPECT_EQ(all.substr(0, notice), expected);
        EXPECT_EQ(static_cast<size_t>(n * lines_per_call) + left_out, static_cast<size_t>(flood * lines_per_call));
        const size_t after = all.find('\n', notice) + 1;
        std::string late;
        for (int k = flood; k < flood + 10; k++) late += text_of(k, lines_per_call);
        EXPECT_EQ(all.substr(after), late);
    }
}

// Line ends in the first bytes the pipe holds now (what standard output has
// got), read without waiting for more.
size_t lines_in_pipe(int fd) {
    int held = 0;
    if (ioctl(fd, FIONREAD, &held) != 0) return 0;
    std::string text(static_cast<size_t>(held), '\0');
    size_t got = 0;
    while (got < text.size()) {
        const ssize_t n = read(fd, &text[got], text.size() - got);
        if (n <= 0) break;
        got += static_cast<size_t>(n);
    }
    return static_cast<size_t>(std::count(text.begin(), text.begin() + static_cast<long>(got), '\n'));
}

// The exit's count: with a reader that stopped, the lines standard output
// got and the lines it says it did not get are every line handed over, also
// past the bound (left out and not yet told of) and for a text of several
// lines; text handed over after the count is let go.
TEST(StdoutQueue, TheExitCountsEveryLineAReaderThatStoppedDidNotGet) {
    struct count_case {
        const char *name;
        size_t bytes;
        int lines_per_call;
    } cases[] = {
        {"within the bound", STDOUT_QUEUE_MAX / 4, 1},
        {"past the bound", 2 * STDOUT_QUEUE_MAX, 3},
    };
    for (const count_case &c : cases) {
        SCOPED_TRACE(c.name);
        stdout_pipe out;
        ASSERT_TRUE(out.open());
        const int calls = static_cast<int>(c.bytes / text_of(0, c.lines_per_call).size());
        for (int n = 0; n < calls; n += 1000) add_calls(n, std::min(n + 1000, calls), c.lines_per_call);
        const size_t missed = stdout_queue_finish(1000);
        stdout_queue_write("after the count\n", 16);
        EXPECT_EQ(lines_in_pipe(out.ends[0]) + missed, static_cast<size_t>(calls * c.lines_per_call));
        EXPECT_GT(missed, 0u);

        // Started again, it writes what waits, but nothing of what came
        // while it was stopped.
        stdout_queue_resume();
        EXPECT_EQ(out.read_all().find("after the count"), std::string::npos);
        stdout_queue_write("resumed\n", 8);
        EXPECT_EQ(out.read_all(), "resumed\n");
    }
}

// A shared text goes out from where it is, between its head and tail.
TEST(StdoutQueue, SharedTextsGoOutWhole) {
    stdout_pipe out;
    ASSERT_TRUE(out.open());
    const std::string long_text(300 * 1024, 'x');
    log_text *text = log_text_new(long_text.data(), long_text.size());
    ASSERT_NE(text, nullptr);
    stdout_batch batch;
    stdout_batch_line(&batch, "before ", nullptr, "\n");
    stdout_batch_line(&batch, "[", text, "]\n");
    stdout_batch_line(&batch, "after", nullptr, "\n");
    log_text_release(text);
    stdout_queue_add(&batch);
    stdout_queue_write("printed", 7);
    EXPECT_EQ(out.read_all(), "before \n[" + long_text + "]\nafter\nprinted");
}

}  // namespace
