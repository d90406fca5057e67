#include <gtest/gtest.h>

#include "engine_harness.h"

namespace {

// The watchdog ends an endless tick three seconds after SIGTERM, also when
// standard output is a pipe that nothing reads (it fills with the tick's
// 100 KB of lines, and a write to it waits for ever); the log file gets
// every line all the same, and standard output what the tick printed in its
// place among them, or, when nothing reads it, a count of what it missed on
// standard error and in the log file.
TEST(QuitWatchdog, EndlessTickEndsWithCodeOneThreeSecondsAfterSigterm) {
    const char *message = "The game's tick did not return within 3 seconds of the quit request; exiting.";
    for (bool unread : {false, true}) {
        SCOPED_TRACE(unread ? "standard output nobody reads" : "standard output to a file");
        std::string dir = harness_make_dir("stuck_tick");
        harness_options o;
        // Written by puts at once, while the tick's log lines wait for its end.
        o.sigterm_when_file = "logs/puts.txt";
        o.sigterm_when_text = "stuck=now";
        o.stdout_unread = unread;
        harness_result r = harness_run(dir, o);
        ASSERT_FALSE(r.timed_out) << r.out << r.err;
        ASSERT_GE(r.sigterm_at, 0) << r.out << r.err;
        EXPECT_EQ(r.exit_code, 1);
        // Not before the three seconds; later is the machine's load.
        EXPECT_GE(r.seconds - r.sigterm_at, 3.0);
        const std::string log = harness_read_file(dir + "/logs/stucktick.log");
        const std::string missed = "Standard output did not get ";
        if (!unread) {
            EXPECT_TRUE(harness_contains(r.out, "\n:printed_before_the_loop\n- ")) << r.out;
            EXPECT_LT(r.out.find("[Game] filler "), r.out.find(":printed_before_the_loop"));
            EXPECT_LT(r.out.find(":printed_before_the_loop"), r.out.find("stuck=now"));
            EXPECT_EQ(harness_count_of(r.out, message), 1u) << r.out;
            EXPECT_FALSE(harness_contains(log, missed));
        } else {
            EXPECT_TRUE(harness_contains(r.err, missed)) << r.err;
            EXPECT_TRUE(harness_contains(log, missed));
        }
        // The log file got the lines before the process ended.
        EXPECT_TRUE(harness_contains(log, "stuck=now"));
        EXPECT_TRUE(harness_contains(log, message));
        harness_remove_dir(dir);
    }
}

}  // namespace
