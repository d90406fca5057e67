// Standard output that nobody reads, or that is read slowly, never holds up
// the game: it keeps ticking, SIGTERM ends it as usual, and logs/puts.txt
// and the log file keep every line put before the quit, in order.
#include <gtest/gtest.h>

#include <string>

#include "core/quit_watchdog.h"
#include "engine_expect.h"
#include "engine_harness.h"

namespace {

// The numbers of the "flood N" lines of text, in order, with the text's
// own line ends (CR LF in the log file); false at the first gap.
bool floods_in_order(const std::string &text, const std::string &before, const std::string &line_end,
                     long *last) {
    *last = -1;
    size_t at = 0;
    for (;;) {
        const std::string wanted = before + "flood " + std::to_string(*last + 1) + line_end;
        const size_t found = text.find(wanted, at);
        if (found == std::string::npos) break;
        at = found + wanted.size();
        ++*last;
    }
    // Nothing of the flood after the last one found in order.
    return text.find("flood ", at) == std::string::npos;
}

TEST(StandardOutput, AReaderThatDoesNotKeepUpNeverStopsTheGameOrCostsTheFilesALine) {
    struct reader_case {
        const char *name;
        bool unread;
        int bytes_per_second;
    } cases[] = {
        {"a pipe nobody reads", true, 0},
        {"a reader taking 4 KB a second", false, 4096},
    };
    for (const reader_case &c : cases) {
        SCOPED_TRACE(c.name);
        const std::string dir = harness_make_dir("core_puts_unread");
        harness_options o;
        o.stdout_unread = c.unread;
        o.stdout_read_bytes_per_second = c.bytes_per_second;
        // Twice what standard output held when a reader that did not read
        // stopped the game (about 2 MB, at tick 191).
        o.sigterm_when_file = "logs/puts.txt";
        o.sigterm_when_text = "flood 40000\n";
        const harness_result r = harness_run(dir, o);
        // Exit code 0: the tick returned after the request, and the quit
        // watchdog (exit code 1) never had to end it.
        ASSERT_TRUE(harness_exited_cleanly(r)) << r.err;
        ASSERT_GE(r.sigterm_at, 0);
        // Standard output's second at most included.
        EXPECT_TRUE(harness_quit_within(r, QUIT_BOUND_MS / 1000.0));

        long in_puts = -1, in_log = -1;
        EXPECT_TRUE(floods_in_order(harness_read_file(dir + "/logs/puts.txt"), "", "\n", &in_puts));
        const std::string log = harness_read_file(dir + "/logs/core_puts_unread.log");
        EXPECT_TRUE(floods_in_order(log, "[Game] ", "\r\n", &in_log));
        EXPECT_GE(in_puts, 40000);
        EXPECT_EQ(in_log, in_puts) << "the log file and logs/puts.txt hold the same lines";
        EXPECT_TRUE(harness_contains(log, "[Engine] Logging shutting down\r\n"));
        if (c.bytes_per_second > 0) {
            // What the reader got is the start of the output, in order.
            EXPECT_TRUE(harness_contains(r.out, "[Game] flood 0\n")) << r.out.substr(0, 2000);
            EXPECT_TRUE(harness_contains(r.out, "printed at tick 0\n"));
        }
        harness_remove_dir(dir);
    }
}

}  // namespace
