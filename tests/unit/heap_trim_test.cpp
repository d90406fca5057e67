#include "platform/heap_trim.h"

#include <SDL.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>

#include <atomic>
#include <vector>

#include "core/janitor.h"

// A collector cannot say how much it freed: the slack (resident memory no
// live block holds) tells a burst let go from live data.
TEST(HeapTrim, AFreedBurstGoesBackAndLiveDataNeverTrims)
{
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the sanitizer's allocator keeps its own pages";
#else
    const size_t block = 64 * 1024, count = 768;  // 48 MB, on the heap
    uint64_t after = 0;
    heap_trim_slack(&after);
    std::vector<char *> blocks;
    for (size_t i = 0; i < count; i++) {
        char *b = (char *)malloc(block);
        ASSERT_NE(b, nullptr);
        memset(b, 1, block);
        blocks.push_back(b);
    }
    EXPECT_FALSE(heap_trim_slack(&after)) << "live data is no slack";
    uint64_t full = heap_resident_bytes();
    ASSERT_GT(full, 0u);
    // Every 16th block stays, so the freed ones are holes in the middle of
    // the heap that the allocator would keep.
    for (size_t i = 0; i < count; i++) {
        if (i % 16) {
            free(blocks[i]);
            blocks[i] = nullptr;
        }
    }
    EXPECT_GE(heap_slack_bytes(), HEAP_TRIM_SLACK_BYTES);
    EXPECT_TRUE(heap_trim_slack(&after));
    EXPECT_LT(heap_resident_bytes() + (32u << 20), full);
    EXPECT_FALSE(heap_trim_slack(&after)) << "nothing was freed since";
    for (char *b : blocks)
        free(b);
#endif
}

namespace {

// A job that holds the janitor's worker until released.
struct gate {
    std::atomic<bool> entered{false};
    std::atomic<bool> open{false};
};

void wait_at_gate(void *arg)
{
    gate *g = (gate *)arg;
    g->entered = true;
    while (!g->open)
        SDL_Delay(1);
}

void mark_done(void *arg)
{
    ((std::atomic<bool> *)arg)->store(true);
}

// Waits (at most a minute) for flag; true when it was set.
bool wait_for(const std::atomic<bool> &flag)
{
    for (int i = 0; i < 60000 && !flag; i++)
        SDL_Delay(1);
    return flag;
}

}  // namespace

// Whoever asks (the collector on the simulation thread, the server, the
// buffer pool), the trim runs on the janitor's worker, and asks that come
// while one waits are covered by it.
TEST(HeapTrim, TrimsRunOnTheWorkerAndAsksWhileOneWaitsAreOne)
{
    ASSERT_TRUE(janitor_init_with_workers(1));
    ASSERT_EQ(janitor_thread_count(), 1);
    gate busy;
    ASSERT_TRUE(janitor_submit(wait_at_gate, &busy, -1, false));
    ASSERT_TRUE(wait_for(busy.entered));
    uint64_t before = heap_trim_count();
    heap_trim_now();
    EXPECT_TRUE(heap_trim_waiting());
    for (int i = 0; i < 5; i++)
        heap_trim_now();
    EXPECT_TRUE(heap_trim_after_free(HEAP_TRIM_BYTES));
    EXPECT_FALSE(heap_trim_after_free(HEAP_TRIM_BYTES - 1)) << "too little freed to ask";
    EXPECT_EQ(heap_trim_count(), before) << "nothing trims on the asking thread";
    busy.open = true;
    // Jobs run in order on the one worker: once this one ran, every trim
    // queued before it has too.
    std::atomic<bool> after{false};
    ASSERT_TRUE(janitor_submit(mark_done, &after, -1, false));
    ASSERT_TRUE(wait_for(after));
    EXPECT_EQ(heap_trim_count(), before + 1);
    EXPECT_FALSE(heap_trim_waiting());
    EXPECT_NE(heap_trim_last_thread(), (unsigned long)SDL_ThreadID());
    // Asked again once the last one ran: another trim.
    heap_trim_now();
    std::atomic<bool> again{false};
    ASSERT_TRUE(janitor_submit(mark_done, &again, -1, false));
    ASSERT_TRUE(wait_for(again));
    EXPECT_EQ(heap_trim_count(), before + 2);
    janitor_quit();

    // No workers: the main thread's run after its frame does it.
    ASSERT_TRUE(janitor_init_with_workers(0));
    before = heap_trim_count();
    heap_trim_now();
    heap_trim_now();
    EXPECT_EQ(heap_trim_count(), before);
    janitor_run_inline();
    EXPECT_EQ(heap_trim_count(), before + 1);
    EXPECT_EQ(heap_trim_last_thread(), (unsigned long)SDL_ThreadID());
    janitor_quit();

    // No janitor at all: at once, on the caller's thread.
    before = heap_trim_count();
    heap_trim_now();
    EXPECT_EQ(heap_trim_count(), before + 1);
    EXPECT_FALSE(heap_trim_waiting());
}
