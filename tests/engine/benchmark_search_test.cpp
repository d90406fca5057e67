// The micro-benchmark and the source search on the real executable: the
// texts they log and the values they return.
#include <gtest/gtest.h>

#include <string>

#include "engine_expect.h"
#include "engine_harness.h"

TEST(BenchmarkAndSearch, ResultsTextsAndFindings)
{
    harness_options o;
    o.args = {"mygame", "--eval", "app/bench.rb", "--no-tick"};
    o.timeout_seconds = 20;
    harness_game g = harness_run_fixture("dev_bench", o);
    ASSERT_TRUE(harness_exited_cleanly(g.r));
    const std::string out = harness_without_log_headers(g.r.out);
    const char *const expected[] = {
        // Two empty lambdas are too fast to tell apart.
        "\n* BENCHMARK RESULT: inconclusive\n** Caller: app/bench.rb:8\n** Iterations: 10\n"
        "** Average time for experiments were too small. Increase the number of iterations.\n"
        "** Fastest:    a\n** Second:     b\n** Margin:     0%, 0ms (0ms vs 0ms)\n** Times:\n"
        "*** a: 0ms (0% 0ms).\n*** b: 0ms (0% 0ms).\n",
        "inconclusive true 2 0\n",
        "\n* BENCHMARK RESULT: fast is fastest\n** Caller: app/bench.rb:10\n** Iterations: 5\n"
        "** Fastest:    fast\n** Second:     slow\n** Margin:     100%, ",
        "fastest fast second slow false 100 true\n",
        "\n* BENCHMARK RESULT: only completed in 0ms.\n",
        "single only only 1\n",
        // Blank runs collapse; too short and "state" searches are ignored.
        "FILE\napp/search_me.rb, line 3: args.state.enemies << { x: 1 }\n"
        "  recommendation: batch the appends (enemies <<, 3)\n"
        "app/search_me.rb, line 4: args.state.enmy_count = 0\nEND\n",
        "TXT []\n",
        "MISSING []\n",
        "NONE No search parameters were provided. The request to search came from ZUB::Runtime with value ",
        "NOTHING No recommendations available. Searching the code yielded no results.\n",
        "MEAN Here's a list of methods that kind of look like :walk_fastly.\nw.:walk_forward, w.:walk_back",
        "EMPTY []\n",
    };
    for (const char *text : expected)
        EXPECT_TRUE(harness_contains(out, text)) << "missing\n" << text << "\n---\n" << out;
    // The game's files are searched; the help on searching again comes once.
    const std::string finding = "Here is a search of the source code:\n\napp/tests.rb, line 1: # the only line with the "
                                "needle_word in it\n  recommendation: thread it (needle_word, 1)\n\n";
    EXPECT_TRUE(harness_contains(out, "FIRST " + finding + "** To search again\n")) << out;
    EXPECT_TRUE(harness_contains(out, "SECOND " + finding + "\nEND SEARCH")) << out;
    // The margin agrees with the times it names.
    std::string margin = harness_line_after(out, "** Margin:     100%, ");
    std::string times = harness_line_after(out, "*** slow: ");
    EXPECT_EQ(margin.substr(0, margin.find("ms")), times.substr(0, times.find("ms"))) << out;
    harness_remove_dir(g.dir);
}
