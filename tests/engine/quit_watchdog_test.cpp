#include <gtest/gtest.h>

#include <chrono>

#include "engine_harness.h"

namespace {

TEST(QuitWatchdog, EndlessTickEndsWithCodeOneThreeSecondsAfterSigterm) {
    std::string dir = harness_make_dir("stuck_tick");
    harness_options o;
    o.sigterm_after_ms = 1500;
    o.timeout_seconds = 20;
    auto start = std::chrono::steady_clock::now();
    harness_result r = harness_run(dir, o);
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    ASSERT_FALSE(r.timed_out) << r.out << r.err;
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_TRUE(harness_contains(r.out, "stuck=now")) << r.out;
    const char *message = "The game's tick did not return within 3 seconds of the quit request; exiting.";
    EXPECT_EQ(harness_count_of(r.out, message), 1u) << r.out;
    // The log file got the line before the process ended.
    EXPECT_TRUE(harness_contains(harness_read_file(dir + "/logs/stucktick.log"), message));
    // Not before the three seconds (the request came at 1.5 s).
    EXPECT_GE(seconds, 4.4);
    harness_remove_dir(dir);
}

}  // namespace
