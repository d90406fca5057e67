// Work handed to the janitor in batches: whoever carries a batch out (the
// worker, a caller past the bound, a caller with no janitor, the main
// thread running the shared queue), every piece is carried out once, in the
// order it was added, one batch at a time, and nothing is left waiting
// without a job to take it.
#include "core/janitor_batch.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

#include "held_janitor.h"

namespace {

constexpr size_t PIECE = 100;

std::vector<int> carried_out;
std::atomic<int> running{0};
std::atomic<bool> overlapped{false};

void carry_out(std::vector<int> &batch) {
    if (running.fetch_add(1) != 0) overlapped = true;
    carried_out.insert(carried_out.end(), batch.begin(), batch.end());
    std::this_thread::yield();
    running.fetch_sub(1);
}

enum class janitor_kind { WORKER, HELD_WORKER, MAIN_THREAD, NONE };

TEST(JanitorBatchTest, EveryPieceOnceInOrderWhoeverCarriesItOut) {
    struct {
        const char *name;
        janitor_kind kind;
    } cases[] = {
        {"a worker beside the callers", janitor_kind::WORKER},
        {"a worker held up: the callers carry out what passes the bound", janitor_kind::HELD_WORKER},
        {"no worker: callers past the bound wait for the main thread's run", janitor_kind::MAIN_THREAD},
        {"no janitor: each caller at once", janitor_kind::NONE},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        carried_out.clear();
        overlapped = false;
        // Two hundred pieces may wait.
        janitor_batch<std::vector<int>> batch = {200 * PIECE, 200 * PIECE, carry_out};

        janitor_quit();
        if (c.kind != janitor_kind::NONE) {
            ASSERT_TRUE(janitor_init_with_workers(c.kind == janitor_kind::MAIN_THREAD ? 0 : 1));
        }
        held_janitor held;
        if (c.kind == janitor_kind::HELD_WORKER) {
            ASSERT_TRUE(held.hold());
        }

        const int callers = 2, per_caller = 5000;
        int next = 0;  // the order of the adds, counted under the batch's lock
        std::atomic<size_t> most_waiting{0};
        std::atomic<int> done{0};
        std::vector<std::thread> threads;
        for (int t = 0; t < callers; t++) {
            threads.emplace_back([&] {
                for (int i = 0; i < per_caller; i++) {
                    janitor_batch_add(&batch, PIECE, 0, [&](std::vector<int> &w) { w.push_back(next++); });
                    size_t waiting = janitor_batch_waiting(&batch), most = most_waiting;
                    while (waiting > most && !most_waiting.compare_exchange_weak(most, waiting)) {
                    }
                    if (i % 64 == 0) std::this_thread::yield();
                }
                done++;
            });
        }
        while (done < callers) {
            if (c.kind == janitor_kind::MAIN_THREAD) {
                janitor_run_inline();
                std::this_thread::yield();
            } else {
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        }
        for (std::thread &t : threads) t.join();
        // With no janitor, the callers carried everything out themselves.
        if (c.kind == janitor_kind::NONE) {
            EXPECT_EQ(janitor_batch_waiting(&batch), 0u);
        }
        held.released = true;
        janitor_quit();  // runs the job still queued

        EXPECT_EQ(janitor_batch_waiting(&batch), 0u);
        EXPECT_LE(most_waiting.load(), 200 * PIECE + callers * PIECE);
        EXPECT_FALSE(overlapped);
        ASSERT_EQ(carried_out.size(), size_t(callers * per_caller));
        for (int i = 0; i < callers * per_caller; i++) {
            ASSERT_EQ(carried_out[i], i) << "carried out out of order or twice";
        }
    }
}

// Bytes lent by their owner weigh apart: a piece that is mostly lent text
// leaves the bound for copies to short pieces, and only lent_max of lent
// bytes waiting sends a caller past it, after its wait for the held-up
// worker has run out.
TEST(JanitorBatchTest, LentBytesWeighApartFromCopies) {
    carried_out.clear();
    janitor_batch<std::vector<int>> batch = {20 * PIECE, 100 * PIECE, carry_out};
    janitor_quit();
    ASSERT_TRUE(janitor_init_with_workers(1));
    held_janitor held;
    ASSERT_TRUE(held.hold());
    int next = 0;
    for (; next < 10; next++) janitor_batch_add(&batch, 1, 10 * PIECE, [&](std::vector<int> &w) { w.push_back(next); });
    EXPECT_TRUE(carried_out.empty()) << "ten lent pieces are within the bounds";
    janitor_batch_add(&batch, 1, 0, [&](std::vector<int> &w) { w.push_back(next); });
    next++;
    EXPECT_EQ(carried_out.size(), 10u) << "the caller past lent_max carried out what waited";
    held.released = true;
    janitor_quit();
    ASSERT_EQ(carried_out.size(), 11u);
    for (int i = 0; i < 11; i++) EXPECT_EQ(carried_out[i], i);
}

}  // namespace
