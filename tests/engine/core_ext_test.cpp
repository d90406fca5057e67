// The core class extensions and args.fn, run inside the real engine: each
// fixture game prints one "name => result" line per case (the inspect text
// of the result, or the exception it raised) and these tables hold what the
// lines must say.
#include <gtest/gtest.h>

#include <map>
#include <regex>
#include <string>
#include <vector>

#include "engine_expect.h"
#include "engine_harness.h"

namespace {

// Adds to the harness_game base (whose r holds the run's output and whose dir is its working
// directory) a table of the fixture's printed cases. The cases are keyed by name.
struct case_run : harness_game {
    // The case name is the text before the first " => " on a line, and the value is the rest with
    // addresses masked. Being a std::map, a name printed twice keeps only its last result, and
    // expect_cases counts distinct names.
    std::map<std::string, std::string> cases;
};

// Object addresses differ from run to run.
std::string without_addresses(const std::string &text)
{
    // Compiled once, on the first call, and reused for every later line. It matches "0x" followed
    // by lowercase hex digits, so "#<Plain:0x7f3a10>" becomes "#<Plain:0xADDR>". Any other
    // lowercase hex literal in a result is masked the same way, while an uppercase "0X" such as
    // "0X1P+0" in the format Floats case is left alone.
    static const std::regex address("0x[0-9a-f]+");
    // regex_replace rewrites every match on the line, not just the first, so a result holding two
    // objects gets two 0xADDR.
    return std::regex_replace(text, address, "0xADDR");
}

// Runs the fixture game to completion, then reads its stdout after the fact. Nothing here looks at
// exit status; that is left to expect_cases so a crashed game still reports whatever cases it
// managed to print.
case_run run_cases(const std::string &fixture)
{
    // Aggregate initialisation: the base harness_game comes from the run, and the case table
    // starts empty.
    case_run run{harness_run_fixture(fixture), {}};
    for (const std::string &line : harness_split_lines(run.r.out)) {
        // find returns the first arrow, so a result may itself contain " => " (a pretty-printed
        // Hash does), but a case name never can. For "let => 6" the name is "let" and the value
        // "6".
        size_t arrow = line.find(" => ");
        // rfind(prefix, 0) == 0 is a starts-with test. Lines opening with "* " or "- " are skipped
        // even if they hold an arrow, so diagnostic lines such as "* WARNING: ..." never become
        // cases. Only lines that have an arrow and neither prefix are kept.
        if (arrow != std::string::npos && line.rfind("* ", 0) != 0 && line.rfind("- ", 0) != 0)
            run.cases[line.substr(0, arrow)] = without_addresses(line.substr(arrow + 4));
    }
    // Returned by value with the whole stdout in r, so callers can still search the raw output for
    // text outside the table.
    return run;
}

// One row of an expected table: a case name and the exact result text, as it reads after addresses
// are masked. Both point at string literals, so a row owns nothing.
struct expected_case {
    const char *name;
    const char *result;
};

// Checks a whole table against one run. A missing case is reported and the next row is still
// checked, so one run shows every mismatch at once.
void expect_cases(const case_run &run, const std::vector<expected_case> &rows)
{
    // EXPECT rather than ASSERT, so an unclean exit still lets every row be compared and printed.
    EXPECT_TRUE(harness_exited_cleanly(run.r));
    for (const expected_case &row : rows) {
        // Lookup by exact name, including any spaces, quotes or backslashes in the name.
        auto it = run.cases.find(row.name);
        if (it == run.cases.end()) {
            // The full stdout and stderr are attached, because a case that never printed usually
            // means the fixture raised before reaching it.
            ADD_FAILURE() << "no result for case \"" << row.name << "\"\n" << run.r.out << run.r.err;
            // Skips the comparison for this row only; the loop carries on with the rest.
            continue;
        }
        // A whole-string comparison: spacing, quoting and element order in the inspect text all
        // have to match.
        EXPECT_EQ(it->second, row.result) << "case \"" << row.name << "\"";
    }
    // Catches cases the fixture printed that no row expects. Since a missing row was already
    // reported above, equal sizes with one missing and one extra case still fail. Duplicate names
    // within rows count twice here but once in the map, so rows must be distinct.
    EXPECT_EQ(run.cases.size(), rows.size()) << run.r.out;
}

} // namespace

// The framework's NoMethodError texts. Objects and nil list the receiver's class chain and quote
// its inspect between begin_src and end_src; Integer, String and Symbol name the value inline.
// With arguments, a "with args" block is added. The top level and several helpers raise texts of
// their own.
TEST(CoreExtensions, MissingMethodsRaiseTheFrameworksDiagnostics)
{
    // The fixture's output directory is kept in run.dir until the last line of the test.
    case_run run = run_cases("core_missing");
    // Results are inspect texts, so a raised message appears as "raised Class: " followed by the
    // quoted, escaped message, with \n standing for the message's newlines.
    expect_cases(run, {
        {"object", R"EXP(raised NoMethodError: "* ERROR - :frobnicate method missing on ~Object~.\nThe method named\n  :frobnicate\ndoesn't exist on\n  [Object].\n#+begin_src ~Object#inspect~\n#<Object:0xADDR>\n#+end_src ~Object#inspect~ for :frobnicate method missing on ~Object~")EXP"},
        {"object with args", R"EXP(raised NoMethodError: "* ERROR - :frobnicate method missing on ~Plain~.\nThe method named\n  :frobnicate\nwith args\n  [1, :a]\ndoesn't exist on\n  [Plain].\n#+begin_src ~Plain#inspect~\n#<Plain:0xADDR>\n#+end_src ~Plain#inspect~ for :frobnicate method missing on ~Plain~")EXP"},
        {"top level", R"EXP(raised NoMethodError: "* ERROR:\nUndefined method frobnicate for main.\n\n")EXP"},
        {"top level args", R"EXP(raised NoMethodError: "* ERROR:\nUndefined method args for main. Did you forget to pass in args as a parameter?\n\n")EXP"},
        {"integer", R"EXP(raised NoMethodError: "* ERROR - :frobnicate method missing on ~Integer~.\nThe method\n  :frobnicate\ndoesn't exist on 5.")EXP"},
        {"integer with args", R"EXP(raised NoMethodError: "* ERROR - :frobnicate method missing on ~Integer~.\nThe method\n  :frobnicate\nwith args\n  [1, 2]\ndoesn't exist on 5.")EXP"},
        {"string", R"EXP(raised NoMethodError: "* ERROR - :frobnicate method missing on ~String~.\nThe method\n  :frobnicate\ndoesn't exist on \"hi\".")EXP"},
        {"symbol", R"EXP(raised NoMethodError: "* ERROR - :frobnicate method missing on ~Symbol~.\nThe method\n  :frobnicate\ndoesn't exist on :hi.")EXP"},
        {"nil", R"EXP(raised NoMethodError: "* ERROR - :frobnicate method missing on ~NilClass~.\nThe method named\n  :frobnicate\ndoesn't exist on\n  [NilClass, NilClassFalseClass].\n#+begin_src ~NilClass#inspect~\nnil\n#+end_src ~NilClass#inspect~ for :frobnicate method missing on ~NilClass~")EXP"},
        {"NIL stand-in", R"EXP(raised NoMethodError: "* ERROR - :frobnicate method missing on ~Class~.\nThe method named\n  :frobnicate\ndoesn't exist on\n  [NilClass].\n#+begin_src ~Class#inspect~\nNIL\n#+end_src ~Class#inspect~ for :frobnicate method missing on ~Class~")EXP"},
        {"multiplication by an Array", R"EXP(raised NoMethodError: "* ERROR:\nYou attempted to do multiplication on Plain. This construct\ndoesn't support multiplication. What's interesting is the\narguments sent is Enumerable... which implies that you probably\nment to send \"spat args\", but are missing a comma. Look for a\nsplat operator next to the following instance:\n#<Plain:0xADDR> Plain.\n\n")EXP"},
        {"doc on instance", R"EXP("instance docs")EXP"},
        {"docs on class", R"EXP("class docs")EXP"},
        {"doc missing", R"EXP(raised NoMethodError: "* ERROR:\nUnable to find documentation named docs_nothing on either the instance #<Plain:0xADDR> or the class Plain.\n\n")EXP"},
        {"error class", R"EXP(:frobnicate)EXP"},
        {"hash plus", R"EXP(raised NoMethodError: "Undefined method `+' for {}:Hash")EXP"},
        {"array plus number", R"EXP(raised RuntimeError: "* ERROR:\nInteger doesn't look like an Array.\n\n2\n\nAttempted to invoke :+ against something that doesn't look like an Array (it's a(n) Integer). Did you mean to use << instead of :+? The :<< function adds a single item, while the :+ function adds multiple items and expects an Array.\n\n")EXP"},
        {"purge non-symbol", R"EXP(raised RuntimeError: "* ERROR:\nPurge class requires a symbol.\n\n")EXP"},
        {"purge string", R"EXP(false)EXP"},
        {"let without block", R"EXP(raised RuntimeError: "* ERROR: Object#let needs a block. Here's an example of how to use let:\n\n#+begin_src\n  def tick args\n    args.state.player.let do |p|\n      p.x += 1\n    end\n  end\n#+end_src\n\n")EXP"},
        {"let", R"EXP(6)EXP"},
        {"raise_immediately", R"EXP(raised RuntimeError: "** value: 7\n** type: Integer\n** method: :shift_left\n** args: [1]\n** docs: $zub.docs.shift_left\n")EXP"},
        {"shift_left re-raise", R"EXP(raised TypeError: "** value: 5\n** type: Integer\n** method: :shift_left\n** args: [\"a\"]\n** docs: $zub.docs.shift_left\n")EXP"},
        {"zub_args", R"EXP("* ERROR: zub_args has been deprecated for the better named class macro: attr_zub.|** BACKTRACE:")EXP"},
    });
    // Reached even when rows failed, because expect_cases uses only non-fatal checks.
    harness_remove_dir(run.dir);
}

// Reading an unset property gives nil. A message sent to that nil becomes an entity only while
// armed: once per read, not after the property was assigned meanwhile, not after the game's tick,
// and not once disabled.
TEST(CoreExtensions, NilCoercionCreatesEntitiesOnlyWhileArmed)
{
    // Each case's result is what the fixture printed after the coercion, or the NoMethodError
    // raised when no entity was made.
    case_run run = run_cases("core_nil");
    // The "thrash count" row pairs a number with a Hash of counts per message name. Its exact
    // content is fixed by the fixture and matched as text.
    expect_cases(run, {
        {"unset read", R"EXP(nil)EXP"},
        {"nested entity", R"EXP([ZUB::OpenEntity, 10])EXP"},
        {"used once", R"EXP(raised NoMethodError: "* ERROR - :other method missing on ~NilClass~.")EXP"},
        {"assigned meanwhile", R"EXP(raised NoMethodError: "* ERROR - :abs method missing on ~NilClass~.")EXP"},
        {"assigned value kept", R"EXP(3)EXP"},
        {"assigned nil meanwhile", R"EXP(raised NoMethodError: "* ERROR - :power method missing on ~NilClass~.")EXP"},
        {"false is kept", R"EXP(raised NoMethodError: "* ERROR - :foo method missing on ~FalseClass~.")EXP"},
        {"false property", R"EXP(false)EXP"},
        {"ambiguous indexor", R"EXP(raised NoMethodError: "* ERROR - :[] method missing on ~NilClass~.")EXP"},
        {"ambiguous left unset", R"EXP(false)EXP"},
        {"symbol index", R"EXP(ZUB::OpenEntity)EXP"},
        {"two arguments", R"EXP(5)EXP"},
        {"same name", R"EXP(7)EXP"},
        {"local nil", R"EXP(raised NoMethodError: "* ERROR - :abs method missing on ~NilClass~.")EXP"},
        {"direct arm", R"EXP([ZUB::OpenEntity, 3])EXP"},
        {"unassign", R"EXP(raised NoMethodError: "* ERROR - :q method missing on ~NilClass~.")EXP"},
        {"thrash count", R"EXP([1, {:x==>1, :speed==>1, :[]=>0, :[]==>0, :score==>1, :k==>7}])EXP"},
        {"feels like", R"EXP([true, true, true, nil])EXP"},
        {"after the game's tick", R"EXP(raised NoMethodError: "* ERROR - :abs method missing on ~NilClass~.")EXP"},
        {"armed last tick", R"EXP(raised NoMethodError: "* ERROR - :abs method missing on ~NilClass~.")EXP"},
        {"nothing armed", R"EXP(false)EXP"},
        {"disable", R"EXP(true)EXP"},
        {"disabled read", R"EXP(nil)EXP"},
        {"disabled use", R"EXP(raised NoMethodError: "* ERROR - :x= method missing on ~NilClass~.")EXP"},
        {"disabled methods gone", R"EXP([false, false])EXP"},
        {"disabled assign nil", R"EXP(4)EXP"},
        {"disable twice", R"EXP(nil)EXP"},
    });
    // The ambiguous indexor is explained, and the fourth coercion through the
    // same message warns with the property form of the text.
    EXPECT_NE(run.r.out.find("* ERROR: Ambiguous indexor invocation.\nThe property ~grid~ was never set, and it was indexed with 0."),
              std::string::npos) << run.r.out;
    // The full warning, down to the quote character before the final newline, must appear
    // somewhere in stdout. It names the message k=, its arguments [1] and the property t4.
    EXPECT_NE(run.r.out.find("* WARNING: Method invocation on a nil value detected.\nThe method k= with args [1] was invoked on t4 "
                             "within args.state, but t4 has a\nvalue of nil (the invocation of k= was suppressed). Consider setting\n"
                             "a default value for t4 to avoid null reference exceptions later on.\"\n"),
              std::string::npos) << run.r.out;
    // Exactly one such warning across all cases, so every other coercion in the fixture stays
    // silent.
    EXPECT_EQ(harness_count_of(run.r.out, "* WARNING: Method invocation on a nil value detected."), 1u) << run.r.out;
    // Only reached after the checks; none of them are fatal.
    harness_remove_dir(run.dir);
}

// Numeric, String and Symbol helpers, each case printing one inspect text. Arrays in a result hold
// the answers of several calls in the order the fixture made them.
TEST(CoreExtensions, NumericStringAndSymbolHelpers)
{
    // The fixture core_values runs in a directory of its own.
    case_run run = run_cases("core_values");
    // Characters beyond ASCII appear in results as \x escapes, since the raw literals here keep
    // the backslashes as plain text, matching what inspect printed.
    expect_cases(run, {
        {"clamp_wrap", R"EXP([2, 2, 5, 5])EXP"},
        {"clamp_wrap more", R"EXP([2, 1, 1, 2, 9, 3, -10])EXP"},
        {"clamp", R"EXP([3, 0, 3, 2, 1, 3])EXP"},
        // As Ruby: an excluded end is no value to clamp to; an endless
        // Range has none to exclude.
        {"clamp to a range without its end", R"EXP(raised ArgumentError: "cannot clamp with an exclusive range")EXP"},
        {"clamp a Float to a range without its end",
         R"EXP(raised ArgumentError: "cannot clamp with an exclusive range")EXP"},
        {"clamp to a range without its beginning's end",
         R"EXP(raised ArgumentError: "cannot clamp with an exclusive range")EXP"},
        {"clamp to endless ranges", R"EXP([5, 1, 1.0, 3])EXP"},
        {"to_byte", R"EXP([255, 0, 12])EXP"},
        {"fdiv idiv", R"EXP([3.5, 3, -3, 3])EXP"},
        {"half third quarter", R"EXP([3.0, 2.0, 1.5])EXP"},
        {"seconds", R"EXP(120)EXP"},
        {"cap lesser greater", R"EXP([5, 3, 2, 8, 5])EXP"},
        {"mid?", R"EXP([true, true, false, true])EXP"},
        {"percentage_of", R"EXP([0.5, 1, 0])EXP"},
        {"towards", R"EXP([3, 10, 10, 6])EXP"},
        {"sign pos neg", R"EXP([-1, 0, 1, -1, true, true, false])EXP"},
        {"even odd", R"EXP([true, false, true])EXP"},
        {"zero words", R"EXP([true, true, 0, 1, 2, 5, 10])EXP"},
        {"mod", R"EXP([1, 1, true, true, false])EXP"},
        {"arith words", R"EXP([12, 12, 6.0, 7, 4, 4, 2, 2])EXP"},
        {"shift", R"EXP([5, 5, 1, 1])EXP"},
        {"numbers", R"EXP([[0, 1, 2, 3], [[0, 0], [0, 1], [1, 0], [1, 1], [2, 0], [2, 1]]])EXP"},
        {"map each", R"EXP([[0, 1, 4], [0, 1, 2], 4])EXP"},
        {"map without block", R"EXP(raised RuntimeError: "* ERROR:\nA block is required for Numeric#map.\n\n")EXP"},
        {"each without block", R"EXP(raised RuntimeError: "* ERROR:\nA block is required for Numeric#each.\n\n")EXP"},
        {"map_with_index without block", R"EXP(raised RuntimeError: "* ERROR:\nA block is required for Numeric#map.\n\n")EXP"},
        {"map_with_ys", R"EXP([[0, 0], [0, 1], [1, 0], [1, 1]])EXP"},
        {"round ifloor", R"EXP([20, 15, 15])EXP"},
        {"to_sf", R"EXP(["1.00", "2.34"])EXP"},
        {"center nan", R"EXP([3.0, false])EXP"},
        {"trig degrees", R"EXP([1000, -1000, 1000, 1000])EXP"},
        {"trig radians", R"EXP([0, 1000, 0])EXP"},
        {"float tan", R"EXP(raised NoMethodError: "* ERROR - :tan method missing on ~Float~.\nThe method\n  :tan\ndoesn't exist on 45.0.")EXP"},
        {"replace_infinity", R"EXP([5, -5, 2.5, 1])EXP"},
        {"vector", R"EXP([0.0, 2.0, 3.0, 0.0])EXP"},
        {"radians degrees", R"EXP([3142, 180])EXP"},
        {"from edges no runtime grid", R"EXP([true, true, true, true])EXP"},
        {"deprecated", R"EXP(raised RuntimeError: "* ERROR:\n~Numeric#pos?~ has been removed. Use ~Numeric#positive?~ instead.\n\n")EXP"},
        {"format Floats", R"EXP(["-000003.14", "-002.5e+00|0X1P+0", "-001.5"])EXP"},
        {"serialize", R"EXP([1, 1.5])EXP"},
        {"value type", R"EXP([true, true, true, true, true, true, false])EXP"},
        {"wrapped_lines", R"EXP(["a b\n", "c\n"])EXP"},
        {"wrapped_lines long word", R"EXP(["tiny\n", "abcdefgh\n", "x\n", "ok\n"])EXP"},
        {"wrap", R"EXP("one two\nthree\nfour")EXP"},
        {"indent_lines", R"EXP(["a\n  b\n  c", "a\n-b", "single"])EXP"},
        {"string small", R"EXP([true, false, "\"q\"", "x", "x ", " x"])EXP"},
        {"string bang", R"EXP(["y", true, "go", "go"])EXP"},
        {"char_byte", R"EXP([65, nil])EXP"},
        {"rindex", R"EXP([4, 1, 4, 2, 6, 5, nil, nil, 3, 3, 0, 5, 1, 1, nil, nil, 0, 0, nil])EXP"},
        {"rindex long and wrong", R"EXP([1000000, 1000019, nil, 999999, "TypeError"])EXP"},
        {"characters", R"EXP(["aXbc", "ac", "ab", ""])EXP"},
        {"characters wide", R"EXP(["Zo\xc3\xab\xc3\xa9!", "Zo!", "Zo", "", "Zo\xc3\xabx", [97, 98]])EXP"},
        {"symbol", R"EXP([true, true, true, "a-b", true, :go])EXP"},
        {"frame_index started", R"EXP(nil)EXP"},
        {"elapsed", R"EXP([7, 17, true, false, true, false, false])EXP"},
        {"elapsed_time_percent", R"EXP(0.5)EXP"},
        {"frame_index not started", R"EXP(nil)EXP"},
        {"frame_index finished", R"EXP([nil, 3])EXP"},
        {"puts6 puts60", R"EXP([nil, nil])EXP"},
        {"frame_index", R"EXP([0, 0, nil])EXP"},
        {"frame_index override", R"EXP(0)EXP"},
        {"frame_index bad", R"EXP(raised RuntimeError: "* ERROR:\n[3, 0, true]\nInfinity\n")EXP"},
    });
    // Removes the fixture's directory and everything written into it.
    harness_remove_dir(run.dir);
}

// Ruby's answers, or a raise where an Integer cannot hold Ruby's answer.
TEST(CoreExtensions, IntegerAndFloatRoundingAndDivisionAnswerAsRuby)
{
    // Integer and Float rounding with digits and half modes, floor, ceil, div, divmod and format.
    // The results are compared to Ruby's, and where no Integer can hold the answer a RangeError or
    // FloatDomainError is expected instead.
    case_run run = run_cases("core_rounding");
    // Plain literals are enough for most rows because the results hold no backslashes; rows with
    // quoted messages use raw strings instead.
    expect_cases(run, {
        {"integer negative digits", "[12300, 12300, 12400, 30]"},
        {"integer negative digits below zero", "[-30, -12400, -12300, -12300, 12300]"},
        {"integer halves", "[20, 10, -20, -10, 200, 100]"},
        {"integer digits past its size", "[0, 0, 0, 0, 0]"},
        {"integer digits of zero or more", "[12, 12, 12, -7, 12]"},
        {"integer edges of 64 bits", "[9223372036854775800, -9223372036854775800, 9000000000000000000]"},
        {"integer result too big", R"(raised RangeError: "integer overflow")"},
        {"integer floor too small", R"(raised RangeError: "integer overflow")"},
        {"integer ceil too big", R"(raised RangeError: "integer overflow")"},
        {"integer halves by mode", "[25, 20, 40, 20, -30, -20, -20, 30, 30, 20]"},
        {"integer halves by mode, larger units", "[1200, 1400, 1200, 1300, -1400, 20, 10]"},
        // Ruby reads half: only when digits are given.
        {"integer half mode unread without digits", "25"},
        {"integer half mode invalid", R"(raised ArgumentError: "invalid rounding mode: sideways")"},
        {"integer half mode invalid at zero digits", R"(raised ArgumentError: "invalid rounding mode: 1")"},
        // One rule for every count: the exact answer, or RangeError where
        // no Integer holds it (Ruby would refuse counts beyond a C int).
        {"integer digits beyond any length", "[0, 0, 0, 0, 0, 0, 0]"},
        {"integer ceil beyond any length", R"(raised RangeError: "integer overflow")"},
        {"integer floor beyond any length", R"(raised RangeError: "integer overflow")"},
        {"float halves by mode", "[2, 4, -2, 2, -2, 3, 3, 3, 2]"},
        {"float halves by mode with digits", "[0.12, 0.38, 0.12, 0.13, -0.12, 20, 40, 20, 30]"},
        {"float half mode invalid", R"(raised ArgumentError: "invalid rounding mode: sideways")"},
        // 1.005 is a little below 1.005 and 1.005 * 100 a little below the
        // half; Ruby still rounds it up, as the decimal it reads as.
        {"float rounds as the decimal it reads", "[1.01, -1.01, 1.235, 0.1, 1.0e+300, 0.0, Infinity]"},
        {"float negative digits exact",
         "[1000000000000000000, 9000000000000000000, 9000000000000000000, 9000000000000000000]"},
        {"float negative digits", "[1200, 1300, -1300, -1300, 1300]"},
        {"float digits past its size", "[0, 0, 0, 0]"},
        {"float digits near 2**126", "[0, 0, 0, 0, 0]"},
        {"float ceil near 2**126", R"(raised RangeError: "number (4.253529586511731e+37) too big for integer")"},
        {"float digits too big", R"(raised RangeError: "number (9.2e+18) too big for integer")"},
        {"float nan digits", R"(raised FloatDomainError: "NaN")"},
        {"float div", "[0, 0, 3, -4, -3]"},
        {"float div nan", R"(raised FloatDomainError: "NaN")"},
        {"float div infinity", R"(raised FloatDomainError: "-Infinity")"},
        {"float div zero", R"(raised ZeroDivisionError: "divided by 0")"},
        {"divmod", "[[3, 1.5], [-4, 0.5], [-3, -0.5], [0, 5.0], [-4, -1]]"},
        {"divmod nan", R"(raised FloatDomainError: "NaN")"},
        {"divmod by nan", R"(raised FloatDomainError: "NaN")"},
        {"divmod infinity", R"(raised FloatDomainError: "Infinity")"},
        {"divmod too big", R"(raised RangeError: "number (3.333333333333333e+19) too big for integer")"},
        {"format star precision", R"(["1.000", "007", "2.500000"])"},
        {"format star precision too big", R"(raised ArgumentError: "precision too big")"},
        {"format star precision too big integer", R"(raised ArgumentError: "precision too big")"},
        {"format precision too big", R"(raised ArgumentError: "precision too big")"},
        {"format width too big", R"(raised ArgumentError: "width too big")"},
        {"format at the limits", "[100002, 100000]"},
        {"format star width too big", R"(raised ArgumentError: "width too big")"},
        {"format star width too big integer", R"(raised ArgumentError: "width too big")"},
        {"format star width too big text", R"(raised ArgumentError: "width too big")"},
        {"format numbered star width too big", R"(raised ArgumentError: "width too big")"},
        {"format negative star width", R"(["1    |", "a    |", "1.500000  |", "ff  |"])"},
    });
    // Same clean-up as the other tables.
    harness_remove_dir(run.dir);
}

// Integers the interpreter boxes (beyond 2**62) or compares as Floats
// (beyond 2**53), through the methods the engine defines.
TEST(CoreExtensions, LargeIntegersCompareByValue)
{
    // Comparisons of integers past 2**53 and 2**62 through the engine's methods. Neighbours such
    // as 9007199254740992 and 9007199254740993 have to stay distinct and in order.
    case_run run = run_cases("core_compare");
    // The numbers in these rows are printed by the fixture exactly, so any rounding through a
    // Float on the way would change the text and fail the row.
    expect_cases(run, {
        {"large equal through methods", "[true, true, true, true, false, 2]"},
        {"large case when", ":same"},
        {"large eql hash identity", "[true, 0, 1, false]"},
        {"order beyond 2**53", "[1, [9007199254740992, 9007199254740993], 9007199254740993, true, true]"},
        {"order of large", "[1, [4611686018427387904, 4611686018427387905], -4611686018427387909, true, false]"},
        {"sign of large", "[4611686018427387909, true, false, true, 3]"},
        {"abs of the smallest", R"(raised RangeError: "integer overflow")"},
        {"not equal", "[false, true, false, false, false, true, true, false]"},
        {"nan", "[true, true]"},
        {"hash equality", "[true, false, false, false, true, true]"},
        {"count", "[3, 2, 2, 0]"},
        {"other arguments", "[nil, 1, true, true]"},
        {"other argument raises", R"(raised ArgumentError: "comparison of Integer with String failed")"},
        // The interpreter's own instructions, which the engine cannot reach
        // (README says so): when this changes, so must the README.
        {"operators are the interpreter's", "[false, false]"},
    });
    // Run only after every row has been compared.
    harness_remove_dir(run.dir);
}

// Equality of numbers and other objects as Ruby has it (the element, or a
// number's other side, is asked), and NaN, which has no order.
TEST(CoreExtensions, EqualityAsksTheObjectsAndNaNHasNoOrder)
{
    // Equality asks the element or the other operand, as the rows' names say. NaN compares with
    // nothing, so ordering it gives nil and sorting it raises.
    case_run run = run_cases("core_equality");
    // "NaN has no order" expects five nils: every comparison the fixture made with a NaN returned
    // nil rather than a number.
    expect_cases(run, {
        {"count asks the object", "[2, 2, 1]"},
        {"include? asks the object", "[true, false, true]"},
        {"Array#== asks the object", "[true, true, false, false]"},
        {"Hash#== asks the object", "[true, true, false]"},
        {"numbers ask the object", "[true, true, false, false, true]"},
        {"the element is asked first", "[0, 1, false, true, false, true, false, true]"},
        {"arrays still compare", "[true, true, false, true, false, false]"},
        {"the same NaN", "[true, true, 1, true, true, false]"},
        {"two NaNs of the same bits", "true"},
        {"NaN has no order", "[nil, nil, nil, nil, nil]"},
        {"numbers still order", "[1, -1, 0, nil, [-1.0, 1.5, 2, 3], [1.0, 2.5]]"},
        {"sorting a NaN raises", R"(raised ArgumentError: "comparison of NaN and 1 failed")"},
        {"sorting NaN Floats raises", R"(raised ArgumentError: "comparison of NaN and 1.0 failed")"},
    });
    // Same clean-up as the other tables.
    harness_remove_dir(run.dir);
}

// Character indexes as String#insert and #slice! take them: a negative one
// counts from the end, and one out of range raises (insert) or removes
// nothing (slice!); a Float one is truncated. Texts: plain, two-, three-
// and four-byte characters, and bytes that are no UTF-8 (cut by bytes).
TEST(CoreExtensions, CharacterHelpersCountFromTheEndAsRubyDoes)
{
    // String#insert and #slice! by character index over plain, multi-byte and invalid-UTF-8 texts.
    // Each array holds the same indexes in the same order for every text, so the rows can be read
    // side by side.
    case_run run = run_cases("core_characters");
    // The case names are raw strings too, so a name like insert into "Zo\xc3\xab" holds literal
    // backslashes. It is matched as the fixture printed it.
    expect_cases(run, {
        {R"(insert into "abc")", R"(["abc!", "ab!c", "a!bc", "!abc", "!abc", "a!bc", "abc!"])"},
        {R"(excluding from "abc")", R"(["ab", "ac", "bc", "abc", "bc", "ac", "abc"])"},
        {R"(insert into "Zo\xc3\xab")",
         R"(["Zo\xc3\xab!", "Zo!\xc3\xab", "Z!o\xc3\xab", "!Zo\xc3\xab", "!Zo\xc3\xab", "Z!o\xc3\xab", "Zo\xc3\xab!"])"},
        {R"(excluding from "Zo\xc3\xab")",
         R"(["Zo", "Z\xc3\xab", "o\xc3\xab", "Zo\xc3\xab", "o\xc3\xab", "Z\xc3\xab", "Zo\xc3\xab"])"},
        {R"(insert into "\xe6\x97\xa5\xe6\x9c\xac\xf0\x9f\x8e\xae")",
         R"(["\xe6\x97\xa5\xe6\x9c\xac\xf0\x9f\x8e\xae!", "\xe6\x97\xa5\xe6\x9c\xac!\xf0\x9f\x8e\xae", )"
         R"("\xe6\x97\xa5!\xe6\x9c\xac\xf0\x9f\x8e\xae", "!\xe6\x97\xa5\xe6\x9c\xac\xf0\x9f\x8e\xae", )"
         R"("!\xe6\x97\xa5\xe6\x9c\xac\xf0\x9f\x8e\xae", "\xe6\x97\xa5!\xe6\x9c\xac\xf0\x9f\x8e\xae", )"
         R"("\xe6\x97\xa5\xe6\x9c\xac\xf0\x9f\x8e\xae!"])"},
        {R"(excluding from "\xe6\x97\xa5\xe6\x9c\xac\xf0\x9f\x8e\xae")",
         R"(["\xe6\x97\xa5\xe6\x9c\xac", "\xe6\x97\xa5\xf0\x9f\x8e\xae", "\xe6\x9c\xac\xf0\x9f\x8e\xae", )"
         R"("\xe6\x97\xa5\xe6\x9c\xac\xf0\x9f\x8e\xae", "\xe6\x9c\xac\xf0\x9f\x8e\xae", "\xe6\x97\xa5\xf0\x9f\x8e\xae", )"
         R"("\xe6\x97\xa5\xe6\x9c\xac\xf0\x9f\x8e\xae"])"},
        {R"(insert into "a\xffb")", R"(["a\xffb!", "a\xff!b", "a!\xffb", "!a\xffb", "!a\xffb", "a!\xffb", "a\xffb!"])"},
        {R"(excluding from "a\xffb")", R"(["a\xff", "ab", "\xffb", "a\xffb", "\xffb", "ab", "a\xffb"])"},
        {"insert into an empty text", R"(["!", "!"])"},
        {"insert past the end", R"(raised IndexError: "index 4 out of string")"},
        {"insert before the start", R"(raised IndexError: "index -4 out of string")"},
        {"insert past the end of a wide text", R"(raised IndexError: "index 4 out of string")"},
        {"insert before the start of a wide text", R"(raised IndexError: "index -4 out of string")"},
        {"excluding out of range", R"(["abc", "Zo\xc3\xab", ""])"},
        {"the text itself is kept", R"([false, false, "Zo\xc3\xab"])"},
        {R"(insert at Floats into "abcdef")", R"(["abxcdef", "xabcdef", "abcdefx", "abcdexf"])"},
        {R"(excluding at Floats from "abcdef")", R"(["abdef", "bcdef", "abcde", "abcdf"])"},
        {R"(insert at Floats into "h\xc3\xa9llo")",
         R"(["h\xc3\xa9xllo", "xh\xc3\xa9llo", "h\xc3\xa9llox", "h\xc3\xa9llxo"])"},
        {R"(excluding at Floats from "h\xc3\xa9llo")", R"(["h\xc3\xa9lo", "\xc3\xa9llo", "h\xc3\xa9ll", "h\xc3\xa9lo"])"},
        {"insert at a Float past the end", R"(raised IndexError: "index 4 out of string")"},
    });
    // Same clean-up as the other tables.
    harness_remove_dir(run.dir);
}

// Hash and Array helpers such as x/y fallbacks, primitive markers, dynamic readers and writers,
// copies and merges, plus the native Fn walks. The walk rows include Arrays grown or shrunk by
// their own block.
TEST(CoreExtensions, HashAndArrayExtensionsAndNativeWalks)
{
    // One fixture prints every row of this table.
    case_run run = run_cases("core_collections");
    // Rows whose result is just Enumerator check the returned object's class inspect, not its
    // contents.
    expect_cases(run, {
        {"x fallbacks", R"EXP([1, 2, 3, 4, nil])EXP"},
        {"y fallbacks", R"EXP([1, 2, 3, 4])EXP"},
        {"x1 y1", R"EXP([1, 2, {:x=>5, :y=>6}])EXP"},
        {"w h", R"EXP([5, 7, nil])EXP"},
        {"colours", R"EXP([9, 2, 4, 8, 3, nil])EXP"},
        {"edges", R"EXP([10, 20, 15, 26, 1])EXP"},
        {"rect", R"EXP([1, {:x=>1}])EXP"},
        {"x order", R"EXP([1, 2, 3, 7, 8, nil])EXP"},
        {"rect identity", R"EXP([true, true, 3])EXP"},
        {"primitive_marker order", R"EXP([:label, :sprite, :solid, :solid, nil])EXP"},
        {"primitive_marker", R"EXP([:label, :sprite, :solid, :line, :border, nil])EXP"},
        {"to_label", R"EXP({:x=>1, :primitive_marker=>:label, :size_enum=>2})EXP"},
        {"sprite!", R"EXP([true, {:x=>1, :primitive_marker=>:sprite}])EXP"},
        {"readers writers", R"EXP(["p.png", 30, 4, nil])EXP"},
        {"dynamic writer", R"EXP([3, 3, 3, 3])EXP"},
        {"dynamic on one hash", R"EXP([true, false])EXP"},
        {"dynamic question", R"EXP(raised NoMethodError: "* ERROR - :ready? method missing on ~Hash~.\nThe method named\n  :ready?\ndoesn't exist on\n  [Hash, Enumerable].\n#+begin_src ~Hash#inspect~\n{}\n#+end_src ~Hash#inspect~ for :ready? method missing on ~Hash~")EXP"},
        {"dynamic two args", R"EXP(raised NoMethodError: "* ERROR - :pair method missing on ~Hash~.\nThe method named\n  :pair\nwith args\n  [1, 2]\ndoesn't exist on\n  [Hash, Enumerable].\n#+begin_src ~Hash#inspect~\n{}\n#+end_src ~Hash#inspect~ for :pair method missing on ~Hash~")EXP"},
        {"frozen dynamic", R"EXP(2)EXP"},
        {"shift_rect", R"EXP([{:x=>4, :y=>6}, {:x=>2, :y=>0}, {:x=>0, :y=>5}])EXP"},
        {"anchor_rect", R"EXP({:x=>8.0, :y=>6.0, :w=>4, :h=>8})EXP"},
        {"merge object", R"EXP([{:a=>1, :b=>2}, {:a=>1, :b=>2}])EXP"},
        {"merge block", R"EXP({:a=>3})EXP"},
        {"copy", R"EXP([{:a=>[1], :b=>{:c=>1}}, {:a=>[1, 2], :b=>{:c=>9}}])EXP"},
        {"into", R"EXP([{:z=>3, :x=>1}, [5]])EXP"},
        {"<<", R"EXP({:q=>1, :r=>2})EXP"},
        {">>", R"EXP([true, {:y=>2, :m=>1}])EXP"},
        {"associate", R"EXP([{:a=>1, :b=>2}, [:a]])EXP"},
        {"hash arithmetic", R"EXP(raised NoMethodError: "Undefined method `-' for {:a=>1}:Hash")EXP"},
        {"as_hash to_hash", R"EXP([true, true, true])EXP"},
        {"deprecated solid", R"EXP({:x=>1, :primitive_marker=>:solid})EXP"},
        {"deprecated present", R"EXP(5)EXP"},
        {"pretty_format", R"EXP("{\n  :a => 1,\n  :b => \"two\",\n  :c => :three,\n  :d => nil,\n  :e => {\n          :f => 1,\n          :g => 2\n        }\n}")EXP"},
        {"array map", R"EXP([[2, 4, 6], [1, 2, 3, 1, 2]])EXP"},
        {"array map enum", R"EXP(Enumerator)EXP"},
        {"array reject", R"EXP([[1, 3], Enumerator])EXP"},
        {"reject_nil falsey", R"EXP([[1, false], [1], [1], [2], [3]])EXP"},
        {"map_with_index", R"EXP([["a0", "b1"], [["a", 0], ["b", 1]]])EXP"},
        {"map_2d", R"EXP([[0, 0, 1], [0, 1, 2], [1, 0, 3]])EXP"},
        {"product", R"EXP([[[1, 3], [2, 3]], [[1, 1], [1, 2], [2, 1], [2, 2]], [4, 2, 3, 5, 2, 3]])EXP"},
        {"pairs", R"EXP([[[1, 2], [3, 4]], {:a=>1, :b=>2}])EXP"},
        {"plus", R"EXP([[1, 2], [1, [:a, 1]], [1, 2, 3]])EXP"},
        {"plus nil", R"EXP(raised RuntimeError: "* ERROR:\nNilClass doesn't look like an Array.\n\n\n\nAttempted to invoke :+ against something that doesn't look like an Array (it's a(n) NilClass). Did you mean to use << instead of :+? The :<< function adds a single item, while the :+ function adds multiple items and expects an Array.\n\n")EXP"},
        {"include_any", R"EXP([true, false])EXP"},
        {"copy array", R"EXP([[[1], {:a=>1}, 3], [[1, 2], {:a=>1, :b=>2}, 3]])EXP"},
        {"second third rest", R"EXP([2, 3, [2, 3], []])EXP"},
        {"sample", R"EXP([nil, 7, true])EXP"},
        {"sum", R"EXP([6, 30, 10, 1.5, 0])EXP"},
        {"chain", R"EXP([1, 2, 3, 4, 5])EXP"},
        {"array deprecated", R"EXP(raised RuntimeError: "\n* INFO: ~Array#solid!~ isn't supported.\nConvert the Array to a Hash and mark that instead. For example:\n\n#+begin_src\n  # before\n  args.outputs.primitives << [0, 0, 100, 100].solid!\n  # after\n  args.outputs.primitives << { x: 0, y: 0, w: 100, h: 100 }.solid!\n#+end_src\n\nA Hash says which value is which, so a solid is read the same way everywhere.\n")EXP"},
        {"array intersects", R"EXP(raised RuntimeError: "* ERROR:\n~Array#any_intersects_rect?~ (with an \"s\") has been removed.\nUse ~Array#any_intersect_rect?~ (without the \"s\") instead.\n\n")EXP"},
        {"value wins", R"EXP([6, 6])EXP"},
        {"a_each", R"EXP([nil, [1, 2]])EXP"},
        {"a_map no block", R"EXP(raised NoMethodError: "* ERROR - :call method missing on ~NilClass~.\nThe method named\n  :call\nwith args\n  [1]\ndoesn't exist on\n  [NilClass, NilClassFalseClass].\n#+begin_src ~NilClass#inspect~\nnil\n#+end_src ~NilClass#inspect~ for :call method missing on ~NilClass~\n\n** Did you mean?\nHere's a list of methods that kind of look like :call.\n*** :caller")EXP"},
        {"Fn walks", R"EXP([[[:a, 0], [:b, 1], 1, 2], [2, 4], [1, 2, 1, 2], nil])EXP"},
        {"Fn each_send", R"EXP([1, 2, 3, 0])EXP"},
        {"Fn each_send missing", R"EXP({:score=>4})EXP"},
        {"Fn not an array", R"EXP(raised TypeError: "wrong argument type Integer (expected Array)")EXP"},
        {"Fn map not an array", R"EXP(raised TypeError: "wrong argument type Hash (expected Array)")EXP"},
        // A block that grows or shrinks the Array: the first n elements are
        // visited, each as it stands at that step, nil once it is gone.
        {"Fn each grows", R"EXP([[1, 2], [1, 2, 1, 2]])EXP"},
        {"Fn each shrinks", R"EXP([[1, 3, nil, nil], []])EXP"},
        {"Fn each_with_index shrinks", R"EXP([[1, 0], [2, 1], [nil, 2]])EXP"},
        {"Fn map shrinks", R"EXP([[1, nil, nil], []])EXP"},
        {"Fn map grows", R"EXP([[3, 6], 602])EXP"},
        {"a_map shrinks", R"EXP([1, 2, nil])EXP"},
        {"a_each grows", R"EXP([[1], [1, 2]])EXP"},
        {"value", R"EXP([30, nil, nil, 10, 10, 30])EXP"},
    });
    // The deprecation warning is matched character for character as printed, and must appear
    // exactly once however often the fixture called the method.
    EXPECT_EQ(harness_count_of(run.r.out, "* WARNING: ~Hash#solid~ is deprecated becuase it's poorly named. Use ~Hash#solid!~ instead."), 1u)
        << run.r.out;
    // Same clean-up as the other tables.
    harness_remove_dir(run.dir);
}

// The Fn module's arithmetic, comparison, fold and formatting helpers. Several rows expect nil
// where an argument was nil or not a number, which shows up as nil entries in the middle of the
// arrays.
TEST(FrameworkFn, ArithmeticComparisonsFoldsAndFormatters)
{
    // Uses the same line parser, so pretty_format results appear in escaped form with \n for their
    // line breaks.
    case_run run = run_cases("core_fn");
    // The verbose row's expected text is one long org-style outline; any change in indentation or
    // property order fails it.
    expect_cases(run, {
        {"same module", R"EXP([true, true, true])EXP"},
        {"add", R"EXP([3, 6, nil, 0, 4, 3])EXP"},
        {"sub", R"EXP([-5, 5, nil, nil, 7, 3])EXP"},
        {"mul", R"EXP([1, 0, 0, 24, nil, 10])EXP"},
        {"div", R"EXP([2, nil, 0, 0.25, nil, 1, 3])EXP"},
        {"idiv", R"EXP([3, 0, nil, 2])EXP"},
        {"lt lte", R"EXP([3, nil, 2, nil, nil, 2])EXP"},
        {"gt gte", R"EXP([1, nil, 1, nil, 1, 2])EXP"},
        {"compare non-finite", R"EXP([nil, 1])EXP"},
        {"and or", R"EXP([2, nil, true, 3, nil, nil])EXP"},
        {"eq", R"EXP([true, false, true, true, true, true, false])EXP"},
        {"arrays", R"EXP([[1, 2], [1, 2, 3], 2, nil, nil, 2, nil])EXP"},
        {"amap apply areduce", R"EXP([[2, 3], nil, 2, 4])EXP"},
        {"array_hash", R"EXP({:a=>1, :b=>2})EXP"},
        {"gsub", R"EXP(["a+b c", "xyc", "zbc"])EXP"},
        {"pretty_format hash", R"EXP("\n{:a 1\n :b \"two\"}")EXP"},
        {"pretty_format nested", R"EXP("\n{:a {:b 1\n     :c [1\n         2]}\n :d :e}")EXP"},
        {"pretty_format array", R"EXP("\n[1\n {:a 1\n  :b 2}\n x]")EXP"},
        {"pretty_format other", R"EXP(["\n5", "\ns"])EXP"},
        {"pretty_format entity", R"EXP(true)EXP"},
        {"object pretty_format", R"EXP("\n{:k :v}")EXP"},
        {"verbose", R"EXP("* Hash (self)\n  :PROPERTIES:\n  :path: self\n  :length: 2\n  :END:\n** a\n   :PROPERTIES:\n   :path: self[:a]\n   :key: a\n   :value: 1\n   :END:\n** b\n   :PROPERTIES:\n   :path: self[:b]\n   :key: b\n   :value: array\n   :END:\n*** Array (self[:b])\n    :PROPERTIES:\n    :path: self[:b]\n    :length: 1\n    :END:\n**** [0]\n     :PROPERTIES:\n     :path: self[:b][0]\n     :value: 2\n     :END:\n")EXP"},
        {"verbose entity", R"EXP("* Entity (self)")EXP"},
        {"verbose scalar", R"EXP("* 5\n")EXP"},
        {"org unknown", R"EXP(raised RuntimeError: "{:type=>:weird, :level=>0} not recognized.")EXP"},
    });
    // Same clean-up as the other tables.
    harness_remove_dir(run.dir);
}

// puts logs each argument on its own line and, in development, appends it to logs/puts.txt. The
// rows report what the fixture recorded for each call; the checks below look at the real run's own
// output.
TEST(CoreExtensions, PutsLogsEachArgumentAndCopiesToPutsTxt)
{
    // This directory is also read below for logs/puts.txt, so it has to outlive the table check.
    case_run run = run_cases("core_puts");
    // In "development" and "objects" the second element lists the file writes the fixture recorded
    // as [path, text] pairs. In "production" it is empty.
    expect_cases(run, {
        {"returns nil", R"EXP(nil)EXP"},
        {"development", R"EXP([["a", "b"], [["logs/puts.txt", "a\nb\n"]]])EXP"},
        {"production", R"EXP([["a", "b"], []])EXP"},
        {"objects", R"EXP([[1, :two, nil, [3]], [["logs/puts.txt", "1\ntwo\n\n3\n"]]])EXP"},
        {"putz", R"EXP(["z"])EXP"},
        {"with caller", R"EXP([true, 3, false])EXP"},
        {"trace", R"EXP("\n        t1\n        t2")EXP"},
        {"tick multiples", R"EXP(["six", "sixty", "six hundred", "z6"])EXP"},
        {"without runtime", R"EXP(nil)EXP"},
        {"exit", R"EXP([nil, true])EXP"},
        {"sleep", R"EXP([0, true])EXP"},
    });
    // The real runtime: both arguments logged at info level and appended to
    // logs/puts.txt below the base directory.
    EXPECT_NE(run.r.out.find("[Game] real one\n"), std::string::npos) << run.r.out;
    // Each argument is logged separately under the [Game] tag.
    EXPECT_NE(run.r.out.find("[Game] real two\n"), std::string::npos) << run.r.out;
    // The real file holds only the two real lines, so the writes listed in the rows above never
    // reached it.
    EXPECT_EQ(harness_read_file(run.dir + "/logs/puts.txt"), "real one\nreal two\n");
    // Without a runtime the interpreter's own puts prints.
    EXPECT_NE(run.r.out.find("plain puts\n"), std::string::npos) << run.r.out;
    // The sleep warning is shown once even if sleep ran more than once.
    EXPECT_EQ(harness_count_of(run.r.out, "* WARNING: ~sleep~ does nothing here."), 1u) << run.r.out;
    // Same clean-up as the other tables.
    harness_remove_dir(run.dir);
}

// Long texts through puts, written off the tick, reach logs/puts.txt and the
// log file whole and in order with the short ones around them, as they were
// when puts was called.
TEST(CoreExtensions, LongPutsReachPutsTxtAndTheLogFileWhole)
{
    // The fixture's log file is named after it, as read below.
    harness_game g = harness_run_fixture("core_puts_long");
    // Stops here on an unclean exit, since the file checks below would only add noise.
    ASSERT_TRUE(harness_exited_cleanly(g.r)) << g.r.err;
    std::string text;
    // Builds "row 0\nrow 1\n...\nrow 19999" with no trailing newline: the separator goes before
    // every row except the first.
    for (int i = 0; i < 20000; i++)
        text += (i ? "\n" : "") + std::string("row ") + std::to_string(i);
    // What the log file must hold for the NUL text: "nul" followed by 70000 'y', with no NUL byte
    // in it.
    const std::string nul_free = "nul" + std::string(70000, 'y');
    // The (pointer, 4) constructor keeps the NUL as the fourth byte; built from a plain literal,
    // the string would stop at "nul". This is what logs/puts.txt must hold.
    const std::string with_nul = std::string("nul\0", 4) + std::string(70000, 'y');
    // Compared with == inside EXPECT_TRUE, so a mismatch prints one short message instead of a
    // diff of several hundred kilobytes.
    EXPECT_TRUE(harness_read_file(g.dir + "/logs/puts.txt") ==
                "before\n" + text + "\nafter\ntwo\n" + with_nul + "\nlast\n")
        << "logs/puts.txt differs";
    // Log entries carry the "[Game] " prefix and end in \r\n, unlike puts.txt.
    const std::string log = harness_read_file(g.dir + "/logs/core_puts_long.log");
    // The 20000-row text has to be one entry, with its newlines inside it, not split into per-row
    // entries.
    const std::vector<std::string> in_order = {"[Game] before\r\n", "[Game] " + text + "\r\n", "[Game] after\r\n",
                                               "[Game] two\r\n", "[Game] " + nul_free + "\r\n", "[Game] last\r\n"};
    // The search offset only moves forward, so each entry has to come after the one before it.
    size_t at = 0;
    for (const std::string &line : in_order) {
        const size_t found = log.find(line, at);
        // Only the first 40 characters are printed, to keep a failure message short.
        EXPECT_NE(found, std::string::npos) << line.substr(0, 40);
        // A missing entry leaves at where it was, so later entries are still searched from the
        // last one found.
        if (found != std::string::npos)
            at = found + line.size();
    }
    // No text containing "changed" may reach the log: what was passed to puts is what gets logged.
    EXPECT_FALSE(harness_contains(log, "changed"));
    // The console file must hold exactly these three entries, the last two rows of the long text
    // followed by "after", each with the prefix shown.
    EXPECT_EQ(harness_read_file(g.dir + "/mygame/console.txt"), R"(["!c!2row 19998", "!c!2row 19999", "!c!2after"])");
    harness_remove_dir(g.dir);
}

// A game that prints a thousand lines a tick: its texts reach logs/puts.txt
// and the log file in batches, all of them, in order, by the time it has
// quit.
TEST(CoreExtensions, AFloodOfPutsReachesPutsTxtAndTheLogFileInOrder)
{
    // A fixture that runs 30 ticks, whose output is rebuilt below line for line.
    harness_game g = harness_run_fixture("core_puts_flood");
    ASSERT_TRUE(harness_exited_cleanly(g.r)) << g.r.err;
    std::string wanted;
    // lines keeps every expected line in order for the log search; wanted is the same lines joined
    // for puts.txt.
    std::vector<std::string> lines;
    // 30 ticks of 1000 lines each, numbered t*1000+i, so 0 to 29999.
    for (int t = 0; t < 30; t++) {
        for (int i = 0; i < 1000; i++) {
            lines.push_back("flood " + std::to_string(t * 1000 + i));
            if (i == 500 && t % 10 == 0)
                lines.push_back("long " + std::to_string(t) + " " + std::string(100000, 'z'));
        }
    }
    // Every line ends in \n, the last one included.
    for (const std::string &line : lines)
        wanted += line + "\n";
    // == for the same reason as in the long test: a diff of over 300000 characters would bury the
    // failure.
    EXPECT_TRUE(harness_read_file(g.dir + "/logs/puts.txt") == wanted) << "logs/puts.txt differs";
    const std::string log = harness_read_file(g.dir + "/logs/core_puts_flood.log");
    // The search offset carries over from line to line, which enforces order across all 30003
    // entries.
    size_t at = 0;
    for (const std::string &line : lines) {
        const size_t found = log.find("[Game] " + line + "\r\n", at);
        // ASSERT stops at the first missing line instead of reporting every later one.
        ASSERT_NE(found, std::string::npos) << line.substr(0, 40);
        // This skips only the line's own length, not "[Game] " and "\r\n", so the next search
        // starts inside the current entry. It can still only match at the next "[Game] ", so order
        // is still enforced.
        at = found + line.size();
    }
    // Not reached if an ASSERT above failed; the directory is then left in place.
    harness_remove_dir(g.dir);
}

// Object, Class, Kernel and metadata helpers. The metadata rows cover storing, overwriting, lookup
// of an absent key and whether metadata outlives its object.
TEST(CoreExtensions, ObjectClassKernelAndMetadataHelpers)
{
    // The checks after the table search this run's raw stdout for warnings that do not fit a case
    // line.
    case_run run = run_cases("core_object");
    // Some results are arrays of message lines, split by the fixture, so only the head of a long
    // text such as a backtrace is compared.
    expect_cases(run, {
        {"attributes", R"EXP([[:x, :y, :z], [:w], [], true])EXP"},
        {"class to_s", R"EXP(["(class Object)", "(class Integer)", "(class Base )", true, "(class Base )"])EXP"},
        {"alias_method_once", R"EXP(["hey", {:new_method_name=>:original_method, :target_method_name=>:method}])EXP"},
        {"or and", R"EXP([2, 1, false, 2])EXP"},
        {"defaults", R"EXP([5, 3, 2.0, 2, 9, "4", ""])EXP"},
        {"supports ivars", R"EXP([false, false, true])EXP"},
        {"fast_rand", R"EXP([true, true, true])EXP"},
        {"nil defaults", R"EXP([nil, nil, nil, nil, true])EXP"},
        {"ivar", R"EXP([4, 4])EXP"},
        {"into hmap", R"EXP([[1, 3], {:a=>1}])EXP"},
        {"associate", R"EXP({:x=>1, :y=>2})EXP"},
        {"help", R"EXP(["\nType $zub.help into the console.\n", true])EXP"},
        {"custom methods", R"EXP([:shout, :yell])EXP"},
        {"contract", R"EXP({:contract_methods=>[:shout, :whisper], :implemented_methods=>[:shout], :not_implemented_methods=>[:whisper], :all_methods_implemented=>false, :exception=>nil})EXP"},
        {"global_variables", R"EXP([true, false, true])EXP"},
        {"attr_zub", R"EXP([true, true, true])EXP"},
        {"metadata", R"EXP([:m1, :m1, nil])EXP"},
        {"metadata overwrite", R"EXP(2)EXP"},
        {"metadata missing", R"EXP(["* ERROR:", "No metadata found for nothing of type Symbol. Did the reference change?", "** BACKTRACE:"])EXP"},
        {"metadata outlives collection", R"EXP(false)EXP"},
        {"metadata table", R"EXP(:t)EXP"},
        {"send missing method", R"EXP([[:abc, [1, 2]], [:q=, [5]], [:r, []]])EXP"},
        {"send present method", R"EXP([6, "changed", [:w]])EXP"},
        {"send singleton", R"EXP(["hi", 1])EXP"},
        {"backtrace org", R"EXP(["", "** Backtrace:"])EXP"},
        {"pretty exception", R"EXP("* EXCEPTION: boom")EXP"},
        {"pretty exception multi", R"EXP(["* EXCEPTION:", "a", "b", "Shouter"])EXP"},
        {"pretty exception inner", R"EXP("* EXCEPTION:\nouter\n* INNER EXCEPTION: inner\n\nShouter")EXP"},
        {"const_defined", R"EXP([false, true])EXP"},
        {"repl_silent", R"EXP(ZUB::Args)EXP"},
        {"trace! on Object", R"EXP(nil)EXP"},
        {"require", R"EXP(true)EXP"},
        {"inspect", R"EXP(["#<Point:0xADDR @x=1>", "#<Object:0xADDR>"])EXP"},
        {"to_s", R"EXP(true)EXP"},
        {"enumerable", R"EXP([[1, 2, 3], 1])EXP"},
    });
    // The overwrite notice has to appear at least once, printed when metadata was attached a
    // second time.
    EXPECT_NE(run.r.out.find("The object (details above) already has metadata associated with it and will be over written."),
              std::string::npos) << run.r.out;
    // The notice about a to_s must appear exactly once for Shouter, even though several cases use
    // that class.
    EXPECT_EQ(harness_count_of(run.r.out, "The .to_s function for type [Shouter] probably doesn't look too helpful."), 1u) << run.r.out;
    // The const_defined hint is printed once.
    EXPECT_EQ(harness_count_of(run.r.out, "* INFO: Did you mean to call ~Module::const_defined?~"), 1u) << run.r.out;
    // Same clean-up as the other tables.
    harness_remove_dir(run.dir);
}
