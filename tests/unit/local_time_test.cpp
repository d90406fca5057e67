#include "platform/local_time.h"

#include <gtest/gtest.h>

#include <ctime>

namespace {

TEST(LocalTime, MatchesTheLocalClock) {
    int32_t year = -1, month = -1, day = -1, hour = -1, minute = -1, second = -1;
    const time_t before = time(nullptr);
    local_time_fields(&year, &month, &day, &hour, &minute, &second);
    struct tm expected {};
    ASSERT_NE(localtime_r(&before, &expected), nullptr);

    // A minute boundary may pass between the two readings; the date fields
    // are compared only when it did not.
    if (minute == expected.tm_min) {
        EXPECT_EQ(year, expected.tm_year + 1900);
        EXPECT_EQ(month, expected.tm_mon + 1);
        EXPECT_EQ(day, expected.tm_mday);
        EXPECT_EQ(hour, expected.tm_hour);
    }
    EXPECT_GE(month, 1);
    EXPECT_LE(month, 12);
    EXPECT_GE(second, 0);
    EXPECT_LE(second, 60);
}

TEST(LocalTime, OutParametersAreOptional) {
    int32_t year = 0;
    local_time_fields(&year, nullptr, nullptr, nullptr, nullptr, nullptr);
    EXPECT_GE(year, 2000);
    local_time_fields(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
}

} // namespace
