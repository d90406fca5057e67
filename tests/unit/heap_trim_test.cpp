#include "platform/heap_trim.h"

#include <SDL.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>

#include <atomic>
#include <vector>

#include "core/janitor.h"
#include "held_janitor.h"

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

uint64_t fake_ms = 1000;
uint64_t fake_clock()
{
    return fake_ms;
}

// Waits for every job queued on the janitor's engine worker so far.
void drain_worker()
{
    std::atomic<bool> done{false};
    ASSERT_TRUE(janitor_submit(mark_done, &done, -1, false));
    ASSERT_TRUE(wait_for(done));
}

// Whoever asks (the collector on the simulation thread, the server, the
// buffer pool), the trim runs on the janitor's worker, once a burst of asks
// pauses (or has gone on for long), and asks that come while one waits are
// covered by it.
TEST(HeapTrim, TrimsRunOnTheWorkerOnceABurstPausesOneAtATime)
{
    heap_trim_set_clock(fake_clock);
    ASSERT_TRUE(janitor_init_with_workers(1));
    uint64_t before = heap_trim_count();
    // A burst: asked every 100 ms for 2 s, never quiet for long enough.
    for (int i = 0; i < 20; i++) {
        heap_trim_now();
        EXPECT_TRUE(heap_trim_after_free(HEAP_TRIM_BYTES));
        EXPECT_FALSE(heap_trim_after_free(HEAP_TRIM_BYTES - 1)) << "too little freed to ask";
        fake_ms += 100;
        heap_trim_poll();
    }
    drain_worker();
    EXPECT_EQ(heap_trim_count(), before) << "nothing trims in the middle of a burst";
    EXPECT_TRUE(heap_trim_waiting());
    // Quiet for long enough: one trim, on the worker, not on the asking thread.
    fake_ms += HEAP_TRIM_QUIET_MS;
    heap_trim_poll();
    heap_trim_poll();
    drain_worker();
    EXPECT_EQ(heap_trim_count(), before + 1);
    EXPECT_FALSE(heap_trim_waiting());
    EXPECT_NE(heap_trim_last_thread(), (unsigned long)SDL_ThreadID());

    // While one waits on a busy worker, more asks come due: still one.
    held_janitor busy;
    ASSERT_TRUE(busy.hold());
    for (int round = 0; round < 3; round++) {
        heap_trim_now();
        fake_ms += HEAP_TRIM_QUIET_MS;
        heap_trim_poll();
    }
    busy.released = true;
    drain_worker();
    EXPECT_EQ(heap_trim_count(), before + 2);
    // The asks that came while it waited are served by the next one.
    heap_trim_poll();
    drain_worker();
    EXPECT_EQ(heap_trim_count(), before + 3);

    // A burst that never pauses is trimmed every HEAP_TRIM_LONGEST_MS.
    for (uint64_t ms = 0; ms <= HEAP_TRIM_LONGEST_MS; ms += 100) {
        heap_trim_now();
        heap_trim_poll();
        fake_ms += 100;
    }
    drain_worker();
    EXPECT_EQ(heap_trim_count(), before + 4);
    janitor_quit();

    // No workers: the main thread's run after its frame does it.
    ASSERT_TRUE(janitor_init_with_workers(0));
    heap_trim_now();
    fake_ms += HEAP_TRIM_QUIET_MS;
    heap_trim_poll();
    EXPECT_EQ(heap_trim_count(), before + 4);
    janitor_run_inline();
    EXPECT_EQ(heap_trim_count(), before + 5);
    EXPECT_EQ(heap_trim_last_thread(), (unsigned long)SDL_ThreadID());
    janitor_quit();

    // No janitor at all: at once, on the caller's thread.
    heap_trim_now();
    EXPECT_EQ(heap_trim_count(), before + 6);
    EXPECT_FALSE(heap_trim_waiting());
    heap_trim_set_clock(nullptr);
}
