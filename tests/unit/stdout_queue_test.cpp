// Standard output written by a thread of its own: a reader that does not
// read never holds up whoever prints, what waits for it stays bounded, and
// once it reads again it gets the lines in order, with one line saying how
// many were left out where they were.
#include "core/stdout_queue.h"

#include <fcntl.h>
#include <gtest/gtest.h>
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

std::string line_of(int n) { return "line " + std::to_string(n) + " of the flood\n"; }

void add_lines(int from, int to) {
    stdout_batch batch;
    for (int n = from; n < to; n++) stdout_batch_line(&batch, line_of(n), nullptr, "");
    stdout_queue_add(&batch);
}

TEST(StdoutQueue, AReaderThatDoesNotReadHoldsUpNobodyAndIsToldWhatItMissed) {
    stdout_pipe out;
    ASSERT_TRUE(out.open());

    // Three times the bound while nothing reads: every call returns, and
    // what waits stays within the bound and a piece.
    const int flood = static_cast<int>(3 * STDOUT_QUEUE_MAX / line_of(0).size());
    size_t most = 0;
    for (int n = 0; n < flood; n += 1000) {
        add_lines(n, std::min(n + 1000, flood));
        most = std::max(most, stdout_queue_pending());
    }
    EXPECT_LE(most, STDOUT_QUEUE_MAX + 64 * 1024 + 1000 * line_of(flood).size());
    EXPECT_FALSE(stdout_queue_drain(50)) << "nobody reads: it cannot all be written";

    // Lines handed over after the reader reads again come after the notice.
    std::thread reader_late([flood] {
        while (stdout_queue_pending() > STDOUT_QUEUE_MAX / 4) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        add_lines(flood, flood + 10);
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
    // Lines before the notice: the first ones, whole and in order.
    std::string expected;
    int n = 0;
    while (expected.size() < notice) expected += line_of(n++);
    EXPECT_EQ(all.substr(0, notice), expected);
    EXPECT_EQ(static_cast<size_t>(n) + left_out, static_cast<size_t>(flood));
    const size_t after = all.find('\n', notice) + 1;
    std::string late;
    for (int k = flood; k < flood + 10; k++) late += line_of(k);
    EXPECT_EQ(all.substr(after), late);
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
