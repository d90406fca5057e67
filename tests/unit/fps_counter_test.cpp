// The rate meter shared by the simulation tick and the main-thread frame.
#include <gtest/gtest.h>

#include "core/fps_counter.h"

TEST(FpsCounter, FirstCallClosesTheTimeSinceStart)
{
    fps_counter c = {};
    // 400 ms since SDL started, one event: 1000 / 400 + 0.5 -> 3.
    EXPECT_EQ(fps_counter_update_at(&c, 400), 3u);
    EXPECT_EQ(c.slot_index, 1);
    EXPECT_EQ(c.open_count, 0u);
}

TEST(FpsCounter, SteadySixtyPerSecondReadsSixty)
{
    fps_counter c = {};
    uint32_t rate = 0;
    // Ticks every 1000/60 ms for three seconds: the start-up slot leaves the
    // ring after eight more closed intervals.
    for (int i = 1; i <= 180; i++)
        rate = fps_counter_update_at(&c, 5000 + (uint32_t)(i * 1000 / 60));
    EXPECT_GE(rate, 59u);
    EXPECT_LE(rate, 61u);
}

TEST(FpsCounter, NoTimeAtAllGivesZero)
{
    fps_counter c = {};
    EXPECT_EQ(fps_counter_update_at(&c, 0), 0u);
}
