// The in-game console driven through its methods by a fixture game in the
// real executable; the game prints "name=value" lines (inspected values).
#include <gtest/gtest.h>

#include <stdlib.h>

#include <map>
#include <string>

#include "engine_expect.h"
#include "engine_harness.h"

namespace {

// Bundles one fixture run with the name=value map parsed from its standard output once the log
// headers are stripped, so every test reads the same inspected values.
struct console_run {
    harness_game game;
    std::map<std::string, std::string> values;
};

// Null until the first call of run_console_cases; then it points to a heap object that is never
// deleted, so it stays valid for the atexit handler at process end.
console_run *shared_run = nullptr;

// One run of the fixture shared by the tests of a process.
const console_run &run_console_cases()
{
    // Only the first call starts the executable; each later test in the same process gets the same
    // output and exit status, even when a filter selects just one test.
    if (shared_run) return *shared_run;
    shared_run = new console_run;
    shared_run->game = harness_run_fixture("console_cases");
    shared_run->values = harness_values(harness_without_log_headers(shared_run->game.r.out));
    // The lambda captures nothing, so it converts to the plain function pointer atexit needs; it
    // reaches the run through the global, and the fixture directory is removed only after every
    // test has used it.
    atexit([] { harness_remove_dir(shared_run->game.dir); });
    return *shared_run;
}

// name is the key the fixture prints before "="; want is the exact inspected text expected after
// it, compared as a whole string.
struct row {
    const char *name;
    std::string want;
};

// Callers pass the array and its element count; rows are checked in order and each mismatch is
// reported under its own name, so one wrong value does not hide the others.
void expect_rows(const row *rows, size_t count)
{
    const console_run &run = run_console_cases();
    // An ASSERT in a void helper returns from the helper only; a run that did not exit cleanly
    // records one failure and skips every row comparison in this call.
    ASSERT_TRUE(harness_exited_cleanly(run.game.r));
    for (size_t i = 0; i < count; i++) {
        auto it = run.values.find(rows[i].name);
        // An absent name becomes "<missing>" so the failure output shows that the fixture printed
        // nothing for it, rather than an empty value.
        std::string got = it == run.values.end() ? "<missing>" : it->second;
        EXPECT_EQ(got, rows[i].want) << rows[i].name;
    }
}

}  // namespace

TEST(ConsoleEngine, AddTextLevelsWrappingRepeatsAndCap)
{
    // "!c!N" at the start of a line carries its level; in "levels" the line given level nine is
    // stored with 5, the top of the clamped range.
    const row rows[] = {
        // Levels are clamped to -1..5; a line that carries a level keeps it.
        {"levels", "[\"!c!5nine\", \"minus\", \"!c!0zero\", \"!c!3two\", \"!c!3lines\", \"!c!4kept\"]"},
        {"text_width_positive", "true"},
        {"wrap_words_fit", "true"},
        // Wrapping counts characters, and never cuts one in half.
        {"wrap_utf8", "[78, 3]"},
        {"wrap_utf8_whole", "true"},
        {"wrap_ten_lines", "[[\"!c!3\", 78], 10]"},
        {"wrap_ten_lines_whole", "true"},
        {"wrap_own_colour", "[[\"!c!4\", 78], [\"!c!4\", 78], [\"!c!4\", 5]]"},
        // 1005 lines' worth and a word: 999 lines shown, the rest counted.
        {"wrap_cut", "[1000, true, \"!c!2[... 473 bytes left out]\"]"},
        // A text of many lines: the last whole lines that fit, under a line
        // counting the others.
        {"many_lines", "[1000, \"!c!1[... 99001 lines left out]\", \"!c!1many 99001\", \"!c!1many 99999\"]"},
        {"many_wrapped_lines", "[1000, \"!c!2[... 667 lines left out]\", \"!c!2667ww\", \"!c!2668ww\", \"!c!2999ww\"]"},
        {"few_lines",
         "[[\"!c!2a\", \"!c!2\", \"!c!2b\"], [\"\"], [\"\", \"x\"], [\"!c!3red\", \"!c!2plain\"], "
         "[\"!c!2[... 3 lines left out]\", \"!c!24\", \"!c!25\"], "
         "[\"[... 2 lines left out]\", \"" + std::string(78, 'w') + "\", \"[... 83 bytes left out]\"], "
         "[\"[... 2 lines left out]\", \"3\"]]"},
        {"repeat", "[\"same (3)\"]"},
        {"repeat_after_other", "[\"same (3)\", \"other\", \"same\"]"},
        {"repeat_two_lines", "[\"same\", \"one\", \"two (2)\"]"},
        // After hide or clear the copy is gone: nothing is replaced.
        {"repeat_after_hide", "[\"x\"]"},
        {"repeat_after_clear", "[\"x\"]"},
        {"cap", "[1000, \"line 5\", \"line 1004\"]"},
        {"sprites", "[2, \"b.png\", true]"},
    };
    // sizeof over the local array gives its element count at compile time; this only works because
    // rows is an array here, not a pointer.
    expect_rows(rows, sizeof rows / sizeof rows[0]);
}

TEST(ConsoleEngine, LineColours)
{
    // Each colour is red, green, blue, alpha; "colour_info_reloaded" is plain white with alpha
    // 127, about half opacity.
    const row rows[] = {
        {"colour_spam", "[160, 160, 160, 255]"},
        {"colour_debug", "[0, 255, 0, 255]"},
        {"colour_warn", "[255, 255, 0, 255]"},
        {"colour_error_level", "[255, 80, 80, 255]"},
        {"colour_unfiltered", "[0, 255, 255, 255]"},
        {"colour_symbol", "[210, 168, 255, 255]"},
        {"colour_begin_src", "[210, 168, 255, 255]"},
        {"colour_comment", "[0, 200, 100, 255]"},
        {"colour_table", "[255, 255, 255, 255]"},
        {"colour_error_word", "[255, 80, 80, 255]"},
        {"colour_error_failed", "[255, 80, 80, 255]"},
        {"colour_error_after_colon", "[255, 255, 255, 255]"},
        {"colour_outputs_deprecated", "[255, 255, 255, 255]"},
        {"colour_info_reloaded", "[255, 255, 255, 127]"},
        {"colour_header", "[94, 170, 248, 255]"},
        {"colour_header_rb", "[255, 255, 255, 255]"},
        {"colour_header2", "[216, 95, 135, 255]"},
        {"colour_rule", "[94, 170, 248, 255]"},
        {"colour_plain", "[255, 255, 255, 255]"},
        {"colour_level2", "[94, 170, 248, 255]"},
    };
    // All of these rows come from the same shared run as the text tests, so one fixture failure
    // shows up in every console test.
    expect_rows(rows, sizeof rows / sizeof rows[0]);
}

TEST(ConsoleEngine, EvaluationOutputs)
{
    // Each evaluation row lists the echoed command with "-> " and its result with "=> "; the
    // silent case echoes only, and an exception replaces the result line.
    const row rows[] = {
        {"eval_local_1", "[\"-> x = 5\", \"=> 5\"]"},
        {"eval_local_2", "[\"-> x + 1\", \"=> 6\"]"},
        {"eval_underscore", "[\"-> _ * 2\", \"=> 12\"]"},
        {"eval_nil", "[\"-> nil\", \"=> nil\"]"},
        {"eval_silent", "[\"-> quiet = :console_silent_eval\"]"},
        {"eval_docs", "[\"-> '* docs here'\", \"=>\\n* docs here\"]"},
        {"eval_string_no_docs", "[\"-> '* other'\", \"=> * other\"]"},
        {"eval_raise", "[\"-> raise 'boom'\", \"* EXCEPTION: boom\"]"},
        // A syntax error is no StandardError: still caught and printed.
        {"eval_syntax", "[false, true]"},
        {"eval_still_enabled", "true"},
        {"eval_unknown_colon", "[\"* EXCEPTION: There is no console command called :no-such-thing.\"]"},
        {"eval_scroll_to_bottom", "[[], 0]"},
        {"eval_publish", "[\"-> ./quovant-publish --only-package\", \"* INFO:\\nIt looks like you are trying to "
                         "publish your game. The quovant-publish\\ncommand must be run from your terminal (not the "
                         "Quovant Console).\\n\"]"},
        {"eval_blank", "[]"},
        // Only the commands' own variables are remembered.
        {"eval_locals", "[\"_\", \"args\", \"quiet\", \"x\", \"zub\"]"},
        // Remembered values are handed over as objects, never as source.
        {"eval_string_local", "[\"-> s.length\", \"=> 13\"]"},
        {"eval_hash_local", "[\"-> h\", \"=> {:k=>[1, 2]}\"]"},
        {"eval_singletons", "[\"-> [args.class, zub.class, state.class]\", \"=> [ZUB::Args, ZUB::Runtime, ZUB::OpenEntity]\"]"},
        {"eval_quit_calls", "5"},
        {"eval_history", "[\":wqa\", \":q\", \":q!\"]"},
        // The arity error names no method: the backtrace does.
        {"arity_method", "\"two_args\""},
        {"history_back", "\":q\""},
        {"history_forward", "\"live\""},
    };
    expect_rows(rows, sizeof rows / sizeof rows[0]);
}

TEST(ConsoleEngine, HistoryCommandsAndTheHistoryFile)
{
    // "history_cap" keeps 1000 entries, newest first; "history_loaded" is the order after reading
    // the history file back.
    const row rows[] = {
        {"history_cap", "[1000, \"1 + 1\", \"cmd 1\"]"},
        {"history_file", "\"oldest\\nmiddle\\nnewest\\n\""},
        {"history_loaded", "[\"c\", \"a\", \"b\"]"},
        {"set_command_extended", "[[\"p 1\", \"h2\", \"h1\"], \"p 1\"]"},
        {"set_command_same_tick", "[\"p 2\", \"p 1\"]"},
        {"set_command_forced", "\"p 3\""},
        {"system_command_call", "true"},
        {"system_command_arg", "\"/tmp/a b'$(touch x)\""},
        {"clear_result", ":console_silent_eval"},
        {"deprecated", "[\"* ERROR: ~Console#addtext~ has been renamed to Console#add_text.\\n\", "
                       "\"* ERROR: ~Console#addsprite~ has been renamed to Console#add_sprite.\\n\"]"},
    };
    expect_rows(rows, sizeof rows / sizeof rows[0]);
}

TEST(ConsoleEngine, ToastsAndTheExceptionConsole)
{
    // At 60 ticks a second a 6-second toast lasts 360 ticks, so it is still visible at tick 355
    // and gone by 365.
    const row rows[] = {
        {"toast_string_id", "true"},
        {"toast_shown", "[true, :toast, 360, \"$zub.console.hide\"]"},
        {"toast_ids", "[:hello]"},
        {"toast_visible_at_355", "true"},
        {"toast_visible_at_365", "false"},
        {"exception_shown", "[true, :exception]"},
        {"after_reset", "[false, nil]"},
    };
    expect_rows(rows, sizeof rows / sizeof rows[0]);
}

TEST(ConsoleEngine, ColoursPermaToastsAndTypingTracking)
{
    // 36000 ticks is 600 seconds at 60 ticks a second and 360 is 6 seconds, the same rate as the
    // toast rows.
    const row rows[] = {
        {"color", "[[10, 20, 30, 255], [10, 20, 30, 127], 84, {:r=>10, :g=>20, :b=>30, :a=>255}, "
                  "\"ZUB::Console::Color {:r=>10, :g=>20, :b=>30, :a=>255}\"]"},
        // 600 seconds for the perma toast, then 6 for a one-line toast; the
        // hint about perma_toast comes once.
        {"perma_toast", "[36000, 360, 1]"},
        // A change counts from the tick after the typing, once.
        {"prompt_tick", "[false, [true, \"ab\"], false]"},
    };
    expect_rows(rows, sizeof rows / sizeof rows[0]);
}

TEST(ConsoleEngine, PromptEditing)
{
    // Cursor positions are character indexes into the prompt; the utf8 rows check that a
    // multi-byte character moves the cursor by one.
    const row rows[] = {
        {"left_words", "[4, 3, 0]"},
        {"right_words", "[3, 7, 7]"},
        {"right_words_marks", "[2, 4, 6, 6]"},
        {"backspace_at_0", "[\"a.b(c)\", 0]"},
        {"delete_at_end", "[\"a.b(c)\", 6]"},
        {"utf8_backspace", "[\"\", 0]"},
        {"utf8_delete", "[\"ab\", 1]"},
        {"utf8_insert", "[\"aZb\", 2]"},
        {"cursor_px_grows", "true"},
    };
    expect_rows(rows, sizeof rows / sizeof rows[0]);
}

TEST(ConsoleEngine, TabCompletion)
{
    // A single candidate completes the line; several are laid out in a boxed table and repeated
    // tabs cycle through them in table order.
    const row rows[] = {
        {"tab_one", "[\"* AUTOCOMPLETE CANDIDATES: args.inp..\", \"+--------+\", \"| inputs |\", \"+--------+\"]"},
        {"tab_one_line", "\"args.inputs\""},
        {"tab_one_again", "\"args.inputs\""},
        {"tab_none", "[\"* AUTOCOMPLETE CANDIDATES: args.qqq..\", \"+--------+\", \"| (none) |\", \"+--------+\"]"},
        {"tab_several", "[\"* AUTOCOMPLETE CANDIDATES: zub.calc..\", \"+---------------+---------------+\", "
                        "\"|  calc_wrapper | calcspritebox |\", \"+---------------+---------------+\", "
                        "\"| calcstringbox |               |\", \"+---------------+---------------+\"]"},
        {"tab_cycle", "[\"zub.calc_wrapper\", \"zub.calcspritebox\"]"},
        {"tab_plain", "\"args.layout.ratio_h\""},
        {"tab_setter", "\"$completion_object.speed = \""},
        {"tab_new_table", "\"* AUTOCOMPLETE CANDIDATES: $completion_object.speed = 1..\""},
        {"tab_bug", "[\"* AUTOCOMPLETE CANDIDATES: $completion_object.x..\", "
                    "\"* BUG: Tab autocompletion failed. Let us know about this.\\nbroken\"]"},
    };
    expect_rows(rows, sizeof rows / sizeof rows[0]);
}

TEST(ConsoleEngine, SuggestAutocompletion)
{
    // "suggest_past_end" and "suggest_negative" are positions outside the text; both give an empty
    // list rather than an error.
    const row rows[] = {
        {"suggest_state", "true"},
        {"suggest_words", "[\"a\", \"b\"]"},
        {"suggest_past_end", "[]"},
        {"suggest_negative", "[]"},
        {"suggest_comment", "[]"},
        {"suggest_click", "[:x, :y, :point]"},
        {"suggest_inputs", "true"},
        {"suggest_constant", "true"},
        {"suggest_state_path", "[\"x\"]"},
        {"suggest_blank", "true"},
        {"filter", "[\"a\", \"1.5\"]"},
        {"parse", "[\"x = args.ab(c)\", \"args.ab(c)\", [\"args\", \"ab\", \"c\"], \"c\"]"},
    };
    expect_rows(rows, sizeof rows / sizeof rows[0]);
}

TEST(ConsoleEngine, MenuInDevelopmentAndProduction)
{
    // In production only the recording and replay items remain, each with true beside its name.
    const row rows[] = {
        {"menu_hidden", "[[:show_menu, true]]"},
        {"menu_click", "[true, true]"},
        {"menu_shown", "[:scroll_up, :scroll_down, :scroll_end, :close_console, :hide_menu, :record_gameplay, "
                       ":start_replay, :framerate_diagnostics, :reset_game, :itch_wizard, :docs]"},
        {"menu_scroll_up", "true"},
        {"menu_close", "false"},
        {"menu_production", "[[:record_gameplay, true], [:start_replay, true]]"},
        {"menu_click_outside", "true"},
    };
    expect_rows(rows, sizeof rows / sizeof rows[0]);
}

TEST(ConsoleEngine, AFailingStepIsReportedAndDisablesTheConsole)
{
    // After the console's own failure it is reset and stays disabled, as "fatal_recovered" shows
    // with false.
    const row rows[] = {
        {"fatal", "[true, [\"* FATAL: The ZUB::Console console threw an unhandled exception and has been reset. You "
                  "should report this exception (along with reproduction steps) to Quovant.\"]]"},
        {"fatal_recovered", "false"},
    };
    expect_rows(rows, sizeof rows / sizeof rows[0]);
}

TEST(ConsoleEngine, MouseWheelScrollsWithInertia)
{
    // 0.7^12 is about 0.0138, still above 0.01, and 0.7^13 is about 0.0097, so the steps 0.7^0 to
    // 0.7^12 scroll 13 lines; the clicked movement scrolls one fewer.
    const row rows[] = {
        // 1, 0.7, 0.49 ... down to the last step above 0.01: 13 lines; a
        // click stops the next movement after its first line.
        {"wheel", "[13, 12]"},
    };
    expect_rows(rows, sizeof rows / sizeof rows[0]);
}

TEST(ConsoleEngine, OnePutsOfManyLinesKeepsTheLastInTheConsoleAndAllInTheLogFile)
{
    // A separate fixture outside the shared run, because its 100000 output lines would swamp the
    // values the other tests parse.
    harness_game game = harness_run_fixture("console_long_output");
    ASSERT_TRUE(harness_exited_cleanly(game.r));
    // The console shows 1000 entries: a count of omitted lines, then the last lines kept, as in
    // "many_lines".
    EXPECT_EQ(harness_value_of(harness_without_log_headers(game.r.out), "console"),
              "[1000, \"!c!2[... 99001 lines left out]\", \"!c!2long 99001\", \"!c!2[... 99001 lines left out]\"]");
    const std::string log = harness_read_file(game.dir + "/logs/consolelong.log");
    // The first line follows the log header's closing bracket and the next starts on a fresh line,
    // so the log file keeps the text of the single puts unsplit.
    EXPECT_TRUE(harness_contains(log, "] long 0\nlong 1\n")) << log.substr(0, 2000);
    EXPECT_TRUE(harness_contains(log, "\nlong 99999\r\n"));
    EXPECT_EQ(harness_count_of(log, "\nlong "), 99999u);
    // Removed only after every check has read the log, so a failing run's files are gone too.
    harness_remove_dir(game.dir);
}
