#include "platform/heap_trim.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>

#include <vector>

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
