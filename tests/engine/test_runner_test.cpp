// The game's test runner through "--test PATH" on the real executable: the
// log it writes and the exit code (1 when a test failed or was invalid, or
// the file is missing or does not load; otherwise 0).
#include <gtest/gtest.h>

#include <ctype.h>

#include <string>
#include <vector>

#include "engine_harness.h"

namespace {

// One run of the runner: the file handed to --test, the exit code it must end with, and texts that
// must or must not show up in its output.
struct runner_case {
    // Shown with every failure, and also made into the test's name by the generator below.
    const char *what;
    // Relative to the game directory: the missing-file case expects "mygame/app/nothing.rb" for
    // "app/nothing.rb".
    const char *file;
    int exit_code;
    std::vector<std::string> present;  // each must be in the log
    std::vector<std::string> absent;   // none may be
};

// Must appear verbatim in the inconclusive case's summary, and the test below allows it at most
// once in any run.
const char *const NOTE =
    "NOTE FOR INCONCLUSIVE TESTS: No assertion was performed in the test.\n"
    "Add assert.ok! at the end of the test if you are using your own assertions.\n";

// Each entry becomes its own test. Several list "game tick ran" as absent, so the game's tick must
// not run when --test is given.
const runner_case CASES[] = {
    {"all passing",
     "app/all_pass.rb",
     0,
     {"--test switch found. Executing code inside of =app/all_pass.rb=.", "* TEST: zub.test.start has been invoked.",
      "** Running: test_each_assertion_that_holds\nPassed.", "** Summary\n*** Passed\n3 test(s) passed.\n"
      "**** :test_each_assertion_that_holds\n**** :test_fresh_args\n**** :test_fresh_args_again"},
     {"Failed.", "*** Failed", "*** Inconclusive", "game tick ran"}},
    {"failing assertions, each with its text",
     "app/failing.rb",
     1,
     {"** Running: test_a_equal\nFailed.",
      "*** Failed\n6 test(s) failed.\n**** Test name: :test_a_equal\nactual:\n(nil)\n\ndid not equal\n\nexpected:\n1\n"
      "the count\napp/failing.rb:3",
      "**** Test name: :test_b_true\nfalse was not truthy.\n", "**** Test name: :test_c_false\n1 was not falsey.\nwhy\n",
      "**** Test name: :test_d_not_equal\nactual:\n2\n\nequaled\n\nexpected:\n2\n",
      "**** Test name: :test_e_nil\n3 was supposed to be nil, but wasn't.\n",
      // The exception's text without its "* ERROR:" mark.
      "**** Test name: :test_f_raises\na plain exception\n", "*** Passed\n1 test(s) passed.\n**** :test_g_passes"},
     {"ostrel/tests.rb", "game tick ran"}},
    {"inconclusive", "app/inconclusive.rb", 0,
     {std::string("*** Inconclusive\n") + NOTE + "\n2 test(s) inconclusive.\n**** :test_no_assertion\n"
      "**** :test_no_assertion_either"},
     {"*** Failed", "*** Passed"}},
    {"a test method with one parameter",
     "app/invalid.rb",
     1,
     {"** Running: test_one_parameter\nTEST METHOD INVALID:", "def test_one_parameter args, assert",
      "*** Passed\n1 test(s) passed.\n**** :test_valid\n*** Invalid\n1 test(s) invalid.\n**** :test_one_parameter"},
     {"must never be called", "Failed.", "*** Failed"}},
    {"focused tests only",
     "app/focus.rb",
     0,
     {"** Running: focus_test_only_this\nPassed.", "1 test(s) passed."},
     {"Running: test_not_this", "an unfocused test ran"}},
    {"no tests",
     "app/none.rb",
     0,
     {"No tests were found. To create a test. Define a method\nthat begins with test_. For example:\n#+begin_src\n"
      "def test_game_over args, assert\n\nend\n#+end_src\n"},
     {"** Summary", "not a test"}},
    {"a missing file",
     "app/nothing.rb",
     1,
     {"File does not exist: mygame/app/nothing.rb"},
     {"zub.test.start", "game tick ran"}},
    {"a syntax error", "app/syntax_error.rb", 1, {"app/syntax_error.rb failed to load"}, {"zub.test.start"}},
    {"a file raising while it loads", "app/raising.rb", 1, {"this file raises while it loads"}, {"zub.test.start"}},
};

// Empty on purpose: it exists only to carry runner_case as the parameter of
// LogsTheRunAndExitsByItsResult.
class TestRunner : public ::testing::TestWithParam<runner_case> {};

}  // namespace

TEST_P(TestRunner, LogsTheRunAndExitsByItsResult)
{
    const runner_case &c = GetParam();
    harness_options o;
    // The game directory comes first, then the switch and the file.
    o.args = {"mygame", "--test", c.file};
    o.timeout_seconds = 20;
    harness_game g = harness_run_fixture("dev_tests", o);
    // Output and error are joined with their log headers removed, so an expected text spanning
    // several log lines can match as one piece. Standard output comes first, so a text split
    // across the two streams would not match.
    const std::string all = harness_without_log_headers(g.r.out + g.r.err);
    // Checked before the exit code, so a hang shows up as a timeout and not as a wrong exit code.
    ASSERT_FALSE(g.r.timed_out) << c.what << "\n" << all;
    EXPECT_EQ(g.r.exit_code, c.exit_code) << c.what << "\n" << all;
    // Each text only has to occur somewhere in the joined output, and the texts may overlap.
    for (const std::string &text : c.present)
        EXPECT_TRUE(harness_contains(all, text)) << c.what << ": missing\n" << text << "\n---\n" << all;
    for (const std::string &text : c.absent)
        EXPECT_FALSE(harness_contains(all, text)) << c.what << ": unexpected " << text << "\n" << all;
    // The note on inconclusive tests comes once a run at most.
    EXPECT_LE(harness_count_of(all, "NOTE FOR INCONCLUSIVE TESTS"), 1u) << all;
    harness_remove_dir(g.dir);
}

// Test names may hold only letters, digits and underscores, so every other character becomes "_".
// For example, "failing assertions, each with its text" becomes
// "failing_assertions__each_with_its_text".
INSTANTIATE_TEST_SUITE_P(Files, TestRunner, ::testing::ValuesIn(CASES),
                         [](const ::testing::TestParamInfo<runner_case> &info) {
                             std::string name;
                             // The char is cast to unsigned char because isalnum is undefined for
                             // negative values other than EOF.
                             for (const char *p = info.param.what; *p; p++)
                                 name += isalnum((unsigned char)*p) ? *p : '_';
                             return name;
                         });
