// Appends written behind the caller's back: every text whole, with its line
// end, in the order asked for; and a bound on what waits, so a worker held
// up (by other jobs, a slow disk) makes the caller write, once its wait for
// the worker has run out, rather than the queue grow.
#include "core/append_queue.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>

#include "core/janitor.h"
#include "held_janitor.h"
#include "temp_folder.h"

namespace fs = std::filesystem;

namespace {

class AppendQueueTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(make_temp_folder("quovant-append", &dir_)); }
    void TearDown() override {
        janitor_quit();
        append_queue_flush();
        remove_temp_folder(dir_);
    }

    // Queues a copy of the text.
    void add(const std::string &text) {
        log_text *t = log_text_new(text.data(), text.size());
        ASSERT_NE(t, nullptr);
        append_queue_add(dir_.c_str(), "logs/puts.txt", t);
        log_text_release(t);
    }

    std::string written() { return read_host_file(dir_ / "logs" / "puts.txt"); }

    fs::path dir_;
};

TEST_F(AppendQueueTest, AHeldUpWorkerKeepsWhatWaitsBoundedAndEveryTextInOrder) {
    ASSERT_TRUE(janitor_init_with_workers(1));
    held_janitor held;
    ASSERT_TRUE(held.hold());

    // Three times the bound in short lines, with texts long enough to be
    // written from where they are among them.
    std::string wanted;
    size_t most_waiting = 0, largest = 0;
    for (int i = 0; wanted.size() < 3 * APPEND_QUEUE_WAITING_MAX; i++) {
        const std::string text = i % 5000 == 4999 ? std::string(200 * 1024 + i % 7, 'a' + i % 26)
                                                  : "line " + std::to_string(i) + " of the flood";
        add(text);
        wanted += text + "\n";
        largest = std::max(largest, text.size() + APPEND_QUEUE_RECORD_BYTES);
        most_waiting = std::max(most_waiting, append_queue_waiting());
    }
    EXPECT_LE(most_waiting, APPEND_QUEUE_WAITING_MAX + largest);
    // The worker never ran: what reached the file, the caller wrote, and it
    // is the start of what was asked for.
    const std::string early = written();
    EXPECT_GE(early.size(), 2 * APPEND_QUEUE_WAITING_MAX / 3);
    EXPECT_TRUE(wanted.compare(0, early.size(), early) == 0);

    held.released = true;
    janitor_quit();  // the queued job runs before the worker stops
    EXPECT_EQ(append_queue_waiting(), 0u);
    const std::string all = written();
    EXPECT_EQ(all.size(), wanted.size());
    EXPECT_TRUE(all == wanted) << "logs/puts.txt differs";
}

// With no pool to hand the write to (at start-up, while it stops) the text
// is in the file when the call returns.
TEST_F(AppendQueueTest, WithoutAJanitorTheCallerWrites) {
    janitor_quit();
    add("first");
    EXPECT_EQ(written(), "first\n");
    ASSERT_TRUE(janitor_init_with_workers(0));
    add("second");
    add(std::string(70 * 1024, 'x'));
    EXPECT_EQ(written(), "first\n");  // waits for the main thread's turn
    janitor_run_inline();
    EXPECT_TRUE(written() == "first\nsecond\n" + std::string(70 * 1024, 'x') + "\n");
}

}  // namespace
