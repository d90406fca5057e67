// Method tracing on the real executable: "logs/trace.txt" below the base
// folder after trace!, a nested call with a keyword and a block, trace!
// again, a raising call, and a reset that restores the methods.
#include <gtest/gtest.h>

#include <ctype.h>
#include <string.h>

#include <string>

#include "engine_expect.h"
#include "engine_harness.h"

namespace {

// Times vary: every number right before "ms" or "/" becomes "N".
std::string without_times(const std::string &text)
{
    std::string out;
    size_t i = 0;
    while (i < text.size()) {
        size_t j = i;
        while (j < text.size() && (isdigit((unsigned char)text[j]) || text[j] == '.'))
            j++;
        if (j > i && (text.compare(j, 2, "ms") == 0 || text.compare(j, 1, "/") == 0)) {
            out += "N";
            i = j;
        } else if (j > i) {
            out += text.substr(i, j - i);
            i = j;
        } else {
            out += text[i++];
        }
    }
    return out;
}

const char *const RESET_TEXT =
    "Add trace!(SOMEOBJECT) to the top of ~tick~ and this file will be populated with invocation information.\n";

}  // namespace

TEST(MethodTrace, CallsTimesExceptionsAndReset)
{
    harness_options o;
    o.args = {"mygame", "--eval", "app/batch.rb", "--no-tick"};
    o.timeout_seconds = 20;
    harness_game g = harness_run_fixture("dev_trace", o);
    ASSERT_TRUE(harness_exited_cleanly(g.r));
    const std::string out = harness_without_log_headers(g.r.out);
    // Arguments, keywords and the block reach the method; its value comes back.
    EXPECT_TRUE(harness_contains(out, "\nresult 23\n")) << out;
    EXPECT_TRUE(harness_contains(out, "\nreraised ArgumentError: boom 7\n")) << out;

    const std::string after_call = without_times(harness_read_file(g.dir + "/trace_after_call.txt"));
    for (const char *m : {"step", "inner", "boom"})
        EXPECT_TRUE(harness_contains(after_call, std::string("Tracing ") + m + " on Walker.\n")) << after_call;
    const std::string calls =
        "\n\n          step(1, 3, {:scale=>2})\n"
        "                  inner(1)\n"
        "                inside inner\n"
        "                  Nms success: inner\n"
        "          Nms success: step\n\n"
        "result 23\n"
        // The timing table of these calls, flushed before the next one starts.
        "Walker#step: N/1 Nms min, Nms avg, Nms max\n"
        "Walker#inner: N/1 Nms min, Nms avg, Nms max\n";
    EXPECT_TRUE(harness_contains(after_call, calls)) << after_call;
    EXPECT_EQ(after_call.substr(0, strlen(RESET_TEXT)), RESET_TEXT);

    const std::string after_raise = without_times(harness_read_file(g.dir + "/trace_after_raise.txt"));
    EXPECT_EQ(after_raise.substr(0, after_call.size()), after_call);
    EXPECT_EQ(after_raise.substr(after_call.size()), "\nboom(7)\n          failed: boom\nboom 7\n") << after_raise;

    // A reset restores the methods and rewrites the file.
    EXPECT_EQ(harness_read_file(g.dir + "/trace_after_reset.txt"), RESET_TEXT);
    EXPECT_TRUE(harness_contains(out, "restored [:__trace_call_depth__, :__trace_call_depth__=, :boom, :inner, :step]"))
        << out;
    EXPECT_TRUE(harness_contains(out, "untraced result 13")) << out;
    EXPECT_TRUE(harness_contains(out, "after reload 102 false")) << out;
    EXPECT_TRUE(harness_contains(out, "core classes untouched false [1, 2]")) << out;
    EXPECT_TRUE(harness_contains(out, "~trace!~ leaves the core class ~Array~ alone")) << out;
    harness_remove_dir(g.dir);
}

// A trace started once is written at the end of the tick of its calls (at
// most once a second) and at the quit; only trace! says it flushed.
TEST(MethodTrace, TraceStartedOnceReachesTheFileByItself)
{
    harness_options o;
    o.timeout_seconds = 30;
    harness_game g = harness_run_fixture("dev_trace_once", o);
    ASSERT_TRUE(harness_exited_cleanly(g.r)) << g.r.out;
    const std::string out = harness_without_log_headers(g.r.out);
    EXPECT_TRUE(harness_contains(out, "at tick 5: bump(20) true, bump(30) false")) << out;
    const std::string trace = harness_read_file(g.dir + "/logs/trace.txt");
    EXPECT_TRUE(harness_contains(trace, "bump(20)")) << trace;
    EXPECT_TRUE(harness_contains(trace, "bump(30)")) << trace;
    EXPECT_TRUE(harness_contains(trace, "Counter#bump: ")) << trace;
    EXPECT_EQ(harness_count_of(out, "(Trace info flushed!)"), 1u) << out;
    harness_remove_dir(g.dir);
}
