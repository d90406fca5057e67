// The framework's runtime object, seen by running the real executable on
// small games: boot, the tick protocol, exception capture, loading.
#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "engine_expect.h"
#include "engine_harness.h"

namespace {

// Lines of standard output that begin with prefix, in order. A game's puts
// may reach standard output through the log, behind its level mark, time and
// subsystem; that header is dropped.
std::vector<std::string> lines_starting(const std::string &out, const std::string &prefix)
{
    static const std::regex log_header("^\\S \\d+ \\[[^\\]]*\\] ");
    std::vector<std::string> lines;
    for (const std::string &raw : harness_split_lines(out)) {
        std::string line = std::regex_replace(raw, log_header, "");
        if (line.rfind(prefix, 0) == 0)
            lines.push_back(line);
    }
    return lines;
}

}  // namespace

TEST(RuntimeTick, BootSeesReadyStatusThenGameTicksCountFromZero)
{
    harness_game g = harness_run_fixture("rt_boot");
    EXPECT_TRUE(harness_exited_cleanly(g.r));
    EXPECT_TRUE(harness_contains(g.r.out, "boot tick_count=-1 global=-1 status=ready state=-1")) << g.r.out;
    EXPECT_TRUE(harness_contains(g.r.out, "second schedule: Callback has already been scheduled for tick 2. If you meant to do "
                                  "this, execute $zub.scheduled_callbacks.clear first."))
        << g.r.out;
    std::vector<std::string> ticks = lines_starting(g.r.out, "tick ");
    std::vector<std::string> expected = {"tick 0 0 0", "tick 1 1 1", "tick 2 2 2", "tick 3 3 3", "tick 4 4 4"};
    EXPECT_EQ(ticks, expected) << g.r.out;
    // The callback for tick 2 runs just before the game's tick 2.
    size_t callback = g.r.out.find("callback tick_count=2");
    ASSERT_NE(callback, std::string::npos) << g.r.out;
    EXPECT_LT(g.r.out.find("tick 1 1 1"), callback);
    EXPECT_GT(g.r.out.find("tick 2 2 2"), callback);
    EXPECT_TRUE(harness_contains(g.r.out, "* INFO: Quit requested (4).")) << g.r.out;
    harness_remove_dir(g.dir);
}

TEST(RuntimeTick, CallsCloserThanFifteenMillisecondsDoNotStep)
{
    harness_game g = harness_run_fixture("rt_gate");
    EXPECT_TRUE(harness_exited_cleanly(g.r));
    std::vector<std::string> gates = lines_starting(g.r.out, "gate ");
    std::vector<std::string> expected = {
        "gate +0 tick_count=0 result=nil",   // far from the last call: steps
        "gate +10 tick_count=0 result=nil",  // 10 ms later: dropped
        "gate +26 tick_count=1 result=nil",  // 26 ms after the last accepted one
        "gate +41 tick_count=2 result=nil",  // exactly 15 ms later still steps
    };
    EXPECT_EQ(gates, expected) << g.r.out;
    harness_remove_dir(g.dir);
}

// The engine numbers its steps; catch-up steps come back to back, so the
// gate goes by the number, not by the time.
TEST(RuntimeTick, EachNewStepNumberStepsOnceHoweverCloseItComes)
{
    harness_game g = harness_run_fixture("rt_gate_steps");
    EXPECT_TRUE(harness_exited_cleanly(g.r));
    std::vector<std::string> steps = lines_starting(g.r.out, "step ");
    std::vector<std::string> expected = {
        "step +0 tick_count=-1 result=nil",  // the step the engine is running
        "step +1 tick_count=0 result=nil",   // the next one, in the same millisecond
        "step +1 tick_count=0 result=nil",   // the same number again
        "step +3 tick_count=1 result=nil",   // a later one
        "step +2 tick_count=1 result=nil",   // an earlier one
    };
    EXPECT_EQ(steps, expected) << g.r.out;
    harness_remove_dir(g.dir);
}

TEST(RuntimeTick, SpeedSwitchRunsThatManyStepsPerEngineCall)
{
    harness_options o;
    o.args = {"mygame", "--speed", "3"};
    harness_game g = harness_run_fixture("rt_speed", o);
    EXPECT_TRUE(harness_exited_cleanly(g.r));
    std::vector<std::string> ticks = lines_starting(g.r.out, "tick ");
    ASSERT_EQ(ticks.size(), 9u) << g.r.out;
    // Steps of one call share its millisecond and its call number; calls are
    // told apart by their number, since catch-up calls on a busy machine
    // can come in the same millisecond.
    std::vector<long> sdl, call;
    std::regex re("tick (\\d+) sdl=(\\d+) call=(\\d+)");
    for (size_t i = 0; i < ticks.size(); i++) {
        std::smatch m;
        ASSERT_TRUE(std::regex_match(ticks[i], m, re)) << ticks[i];
        EXPECT_EQ(std::stol(m[1]), (long)i);
        sdl.push_back(std::stol(m[2]));
        call.push_back(std::stol(m[3]));
    }
    for (size_t group = 0; group < 3; group++) {
        for (size_t k = 1; k < 3; k++) {
            EXPECT_EQ(sdl[group * 3], sdl[group * 3 + k]) << g.r.out;
            EXPECT_EQ(call[group * 3], call[group * 3 + k]) << g.r.out;
        }
        if (group > 0) {
            EXPECT_EQ(call[group * 3], call[group * 3 - 1] + 1) << g.r.out;
            EXPECT_GE(sdl[group * 3], sdl[group * 3 - 1]) << g.r.out;
        }
    }
    harness_remove_dir(g.dir);
}

TEST(RuntimeTick, ResetResetNextTickAndSlowMotion)
{
    harness_game g = harness_run_fixture("rt_control");
    EXPECT_TRUE(harness_exited_cleanly(g.r));
    const std::string &out = g.r.out;
    // Before the first counted tick a reset does nothing.
    EXPECT_EQ(lines_starting(out, "reset at tick 0 "),
              std::vector<std::string>{"reset at tick 0 ignored tick_count=0 marker=:kept"})
        << out;
    // A reset inside the tick clears the state at once and numbers the next tick 0.
    EXPECT_EQ(lines_starting(out, "reset at tick 10 "),
              std::vector<std::string>{"reset at tick 10 tick_count=-1 marker=nil seed=42 recorded=true"})
        << out;
    std::vector<std::string> round2 = {"round 2 tick 0", "round 2 tick 1", "round 2 tick 2", "round 2 tick 3"};
    EXPECT_EQ(lines_starting(out, "round 2 "), round2) << out;
    // reset_next_tick resets before the next game tick, calling the game's reset.
    size_t hook = out.find("game reset hook tick_count=-1", out.find("round 2 tick 3"));
    EXPECT_LT(hook, out.find("slow 0 ")) << out;
    EXPECT_EQ(lines_starting(out, "game reset hook").size(), 2u) << out;

    // slowmo!(2) asked for in game ticks 0 and 1: the game runs every third
    // step until a tick no longer asks for it.
    std::vector<std::string> slow = lines_starting(out, "slow ");
    ASSERT_EQ(slow.size(), 5u) << out;
    std::vector<long> globals;
    std::regex re("slow (\\d+) (\\d+) seed=7");
    for (size_t i = 0; i < slow.size(); i++) {
        std::smatch m;
        ASSERT_TRUE(std::regex_match(slow[i], m, re)) << slow[i];
        EXPECT_EQ(std::stol(m[1]), (long)i);
        globals.push_back(std::stol(m[2]));
    }
    std::vector<long> gaps;
    for (size_t i = 1; i < globals.size(); i++)
        gaps.push_back(globals[i] - globals[i - 1]);
    EXPECT_EQ(gaps, (std::vector<long>{3, 3, 1, 1})) << out;
    EXPECT_EQ(lines_starting(out, "~def tick args~ SlowMo factor has been set to a factor of 2.").size(), 1u) << out;
    harness_remove_dir(g.dir);
}

TEST(RuntimeTick, ExceptionPausesTheGameAndWritesBothReports)
{
    harness_options o;
    o.sigterm_when_text = "paused for 30 ticks";
    harness_game g = harness_run_fixture("rt_raise", o);
    // Still running until told to stop: the exception never reached the engine.
    EXPECT_TRUE(harness_exited_cleanly(g.r));
    std::vector<std::string> ticks = lines_starting(g.r.out, "tick ");
    std::vector<std::string> expected = {"tick 0", "tick 1", "tick 2", "tick 3"};
    EXPECT_EQ(ticks, expected) << "the game must stay paused after tick 3\n" << g.r.out;
    EXPECT_TRUE(harness_contains(g.r.out, "Game state and exception will be written to logs/exceptions/game_state_3.txt and "
                                  "logs/exceptions/current.txt."))
        << g.r.out;

    std::string current = harness_read_file(g.dir + "/logs/exceptions/current.txt");
    std::string numbered = harness_read_file(g.dir + "/logs/exceptions/game_state_3.txt");
    EXPECT_EQ(current.rfind("# * EXCEPTION: boom at three", 0), 0u) << current;
    EXPECT_TRUE(harness_contains(current, "\n\nGame State:\n")) << current;
    EXPECT_TRUE(harness_contains(current, ":score=>30")) << current;
    EXPECT_EQ(current, numbered);
    // The console opens on the exception with a reset to the current seed ready.
    EXPECT_TRUE(harness_contains(g.r.out, "console visible=true reason=:exception command=true seeded=true")) << g.r.out;
    harness_remove_dir(g.dir);
}

TEST(RuntimeTick, GameStaysPausedWhenTheReportCannotBeMade)
{
    struct failure_case {
        const char *fixture;
        bool block_export_folder;  // a file where the report folder should be
        const char *logged;
    };
    const failure_case cases[] = {
        {"rt_export_fail", false, "* ERROR: The exception below could not be reported:\nprinter broken"},
        {"rt_raise", true, "Exporting the game state failed:"},
    };
    for (const failure_case &c : cases) {
        SCOPED_TRACE(c.fixture);
        std::string dir = harness_make_dir(c.fixture);
        if (c.block_export_folder)
            harness_write_file(dir + "/logs/exceptions", "not a folder");
        harness_options o;
        o.sigterm_when_text = "paused for 30 ticks";
        harness_result r = harness_run(dir, o);
        EXPECT_TRUE(harness_exited_cleanly(r));
        std::vector<std::string> ticks = lines_starting(r.out, "tick ");
        std::vector<std::string> expected = {"tick 0", "tick 1", "tick 2", "tick 3"};
        EXPECT_EQ(ticks, expected) << r.out;
        EXPECT_TRUE(harness_contains(r.out, c.logged)) << r.out;
        harness_remove_dir(dir);
    }
}

TEST(RuntimeLoad, SyntaxErrorInMainIsReportedAndHeldBackUntilTheFirstTick)
{
    harness_options o;
    // The report comes with the first tick; the game stands paused from then.
    o.sigterm_when_file = "logs/exceptions/current.txt";
    o.sigterm_when_text = "# ** Failed to reload app/main.rb.";
    harness_game g = harness_run_fixture("rt_syntax", o);
    EXPECT_TRUE(harness_exited_cleanly(g.r));
    EXPECT_TRUE(harness_contains(g.r.err, "* Failed to reload app/main.rb\n")) << g.r.err;
    EXPECT_TRUE(std::regex_search(g.r.err, std::regex("\nline \\d+:\\d+: syntax error"))) << g.r.err;
    EXPECT_TRUE(lines_starting(g.r.out, "tick ").empty()) << "the broken file must not run\n" << g.r.out;
    // Loading still completes, and the error is raised at the first tick.
    EXPECT_TRUE(harness_contains(g.r.out, "~ZUB::Runtime#load_status~ set to ~:ready~.")) << g.r.out;
    std::string current = harness_read_file(g.dir + "/logs/exceptions/current.txt");
    EXPECT_TRUE(harness_contains(current, "# ** Failed to reload app/main.rb.\n# line 4:")) << current;
    harness_remove_dir(g.dir);
}

TEST(RuntimeLoad, RequireQueuesFilesThatRunAfterTheRequiringFile)
{
    harness_game g = harness_run_fixture("rt_require");
    EXPECT_TRUE(harness_exited_cleanly(g.r));
    const std::string &out = g.r.out;
    // A required class is not there yet at the top of the requiring file.
    EXPECT_TRUE(harness_contains(out, "main top: Second defined=false")) << out;
    EXPECT_TRUE(harness_contains(out, "missing: app/missing.rb does not exist.")) << out;
    EXPECT_TRUE(harness_contains(out, "broken: ** Failed to load app/broken.rb.|line 2:")) << out;
    EXPECT_LT(out.find("broken: "), out.find("second loaded")) << out;
    // The parser's report comes without the zero bytes that pad it.
    EXPECT_TRUE(harness_contains(out, "broken zero bytes: 0\n")) << out;
    // A require inside a required file: loaded after that file, in the
    // same pass as the main file.
    EXPECT_TRUE(harness_contains(out, "second top: Third defined=false")) << out;
    EXPECT_LT(out.find("main top: "), out.find("second loaded")) << out;
    EXPECT_LT(out.find("second loaded"), out.find("third loaded")) << out;
    EXPECT_EQ(harness_count_of(out, "third loaded"), 1u) << out;
    // The pass that loads the main file ends with its "reloaded" lines.
    EXPECT_LT(out.find("third loaded"), out.find("=app/main.rb= reloaded.")) << out;
    // Bytecode is preferred only when it is this Ruby's; a file required
    // twice in a row is queued once.
    EXPECT_TRUE(harness_contains(out, "tick: Second=Second compiled=bytecode stale=source second_loads=1 third=Third\n")) << out;
    for (const char *file : {"app/main.rb", "app/second.rb", "app/third.rb", "app/compiled.rbc", "app/stale.rb"})
        EXPECT_TRUE(harness_contains(out, std::string("* INFO: =") + file + "= reloaded.")) << file << "\n" << out;
    EXPECT_FALSE(harness_contains(out, "=app/broken.rb= queued")) << out;
    harness_remove_dir(g.dir);
}

TEST(RuntimeLoad, FileThatFailsToLoadIsReportedAsFailedNotReloaded)
{
    harness_options o;
    o.sigterm_when_text = "paused for 30 ticks";
    harness_game g = harness_run_fixture("rt_load_fail", o);
    EXPECT_TRUE(harness_exited_cleanly(g.r));
    const std::string &out = g.r.out;
    for (const char *file : {"app/bad_top.rb", "app/garbage.rbc"}) {
        EXPECT_TRUE(harness_contains(out, std::string("* ERROR: =") + file + "= failed to load.")) << file << "\n" << out;
        EXPECT_FALSE(harness_contains(out, std::string("=") + file + "= reloaded.")) << file << "\n" << out;
    }
    EXPECT_TRUE(harness_contains(out, "=app/main.rb= reloaded.")) << out;
    // The first failure pauses the game at its first tick, with the report.
    std::vector<std::string> ticks = lines_starting(out, "tick ");
    EXPECT_EQ(ticks, std::vector<std::string>{"tick 0"}) << out;
    std::string current = harness_read_file(g.dir + "/logs/exceptions/current.txt");
    EXPECT_TRUE(harness_contains(current, "# ** Failed to reload app/bad_top.rb.\n# top level failure (RuntimeError)"))
        << current;
    harness_remove_dir(g.dir);
}

TEST(RuntimeMrb, ParseEvalAndCodegenFromRuby)
{
    harness_game g = harness_run_fixture("rt_mrb");
    EXPECT_TRUE(harness_exited_cleanly(g.r));
    const std::string &out = g.r.out;
    const char *expected[] = {
        "parse ok: \"Syntax OK\" 9",
        "parse bad: 3000 zeros=2960 text=\"line 1:3: syntax error, unexpected $end\\n\"",
        "parse two: 2 \"line 1:6: Invalid octal digit\\nline 2:6: Invalid octal digit\\n\"",
        "eval value: nil 7",
        "eval raised: RuntimeError x",
        "eval syntax: SyntaxError",
        "parse type: TypeError",
        "eval nil: TypeError code must be a String, not NilClass",
        "eval :code: TypeError code must be a String, not Symbol",
        "parse nil: TypeError code must be a String, not NilClass",
        "parse [1]: TypeError code must be a String, not Array",
        "eval file: \"(eval)\"",
        // Text after a zero byte is not code, as for parse and dump_codegen.
        "eval up to nul: 1",
        "cptr: FFI::CPtr",
        "dump ran: nil",
        "dump up to nul: nothing raised",
    };
    for (const char *line : expected)
        EXPECT_TRUE(harness_contains(out, std::string(line) + "\n")) << line << "\n" << out;
    // The listing goes to standard output; the code is not run.
    EXPECT_TRUE(std::regex_search(out, std::regex("irep 0x[0-9a-f]+ nregs="))) << out;
    EXPECT_TRUE(harness_contains(out, "SETGV")) << out;
    EXPECT_TRUE(harness_contains(out, "SETGV\t\t$dumped_nul")) << out;
    EXPECT_FALSE(harness_contains(out, "junk")) << out;
    harness_remove_dir(g.dir);
}

TEST(RuntimeReset, NewEntitiesNeverShareTheFreshStatesId)
{
    std::string dir = harness_make_dir("rt_reset_ids");
    harness_result r = harness_run(dir);
    EXPECT_TRUE(harness_exited_cleanly(r));
    size_t at = r.out.find("state_id=");
    ASSERT_NE(at, std::string::npos) << r.out << r.err;
    std::string line = r.out.substr(at, r.out.find('\n', at) - at);
    std::string state_id = line.substr(9, line.find(' ') - 9);
    std::string made = line.substr(line.find("made=") + 5);
    EXPECT_EQ(("," + made + ",").find("," + state_id + ","), std::string::npos) << line;
    harness_remove_dir(dir);
}

TEST(RuntimeLoad, WithoutAMainFileTheGameNeverBecomesReady)
{
    std::string dir = harness_make_dir("");
    harness_write_file(dir + "/mygame/app/notes.txt", "no main file here");
    harness_write_file(dir + "/mygame/metadata/game_metadata.txt", "gameid=rt_no_main\ngametitle=No Main\n");
    harness_options o;
    // Two seconds of ticks after the first: the line comes once a second.
    o.args = {"--set", "log.level", "spam"};
    o.sigterm_when_text = "[Engine] Simulation fps: ";
    o.sigterm_when_count = 3;
    harness_result r = harness_run(dir, o);
    EXPECT_TRUE(harness_exited_cleanly(r));
    EXPECT_FALSE(harness_contains(r.out, "queued to load")) << r.out;
    EXPECT_FALSE(harness_contains(r.out, "~ZUB::Runtime#load_status~ set to ~:ready~.")) << r.out;
    harness_remove_dir(dir);
}

TEST(RuntimeLoad, CompiledMainFileIsLoadedInsteadOfTheSource)
{
    harness_game g = harness_run_fixture("rt_main_rbc");
    EXPECT_TRUE(harness_exited_cleanly(g.r));
    EXPECT_TRUE(harness_contains(g.r.out, "main from bytecode 0 false")) << g.r.out;
    EXPECT_FALSE(harness_contains(g.r.out, "main from source")) << g.r.out;
    EXPECT_TRUE(harness_contains(g.r.out, "* INFO: =app/main.rbc= reloaded.")) << g.r.out;
    harness_remove_dir(g.dir);
}

// Two mailbox commands handled in one global tick (calls the rate gate
// refuses still check the mailbox) both run, each from a copy of its own.
TEST(RuntimeReload, TwoMailboxCommandsInOneGlobalTickBothRun)
{
    harness_game g = harness_run_fixture("rt_mailbox_tick");
    EXPECT_TRUE(harness_exited_cleanly(g.r));
    EXPECT_TRUE(harness_contains(g.r.out, "mail=\"one\\ntwo\\n\"")) << g.r.out;
    std::string tick = harness_line_after(g.r.out, "same tick: ");
    std::string copies = g.dir + "/mygame/app/mailbox-processed/mailbox-" + tick;
    EXPECT_TRUE(harness_contains(harness_read_file(copies + ".rb"), "\"one\\n\"")) << tick;
    EXPECT_TRUE(harness_contains(harness_read_file(copies + "-2.rb"), "\"two\\n\"")) << tick;
    harness_remove_dir(g.dir);
}

// The framework's own files are watched only when their sources sit beside
// the game; "repl.rb" is watched either way.
TEST(RuntimeReload, FrameworkFilesAreWatchedOnlyWithTheirSourcesOnDisk)
{
    for (bool sources : {false, true}) {
        SCOPED_TRACE(sources ? "framework sources on disk" : "release");
        std::string dir = harness_make_dir("rt_watch");
        if (sources)
            harness_write_file(dir + "/mygame/ostrel/top_level.rb", "# the framework's sources\n");
        harness_result r = harness_run(dir);
        EXPECT_TRUE(harness_exited_cleanly(r));
        EXPECT_EQ(harness_count_of(r.out, "repl.rb ran"), 1u) << r.out;
        EXPECT_EQ(harness_count_of(r.out, "ostrel/kernel.rb ran"), sources ? 1u : 0u) << r.out;
        EXPECT_EQ(harness_contains(r.out, "WARNING: YOU ARE IN AN UNOPTIMIZED DEV MODE."), sources) << r.out;
        harness_remove_dir(dir);
    }
}

// A game folder without its main file: one warning that names the file
// looked for, however many steps pass.
TEST(RuntimeLoad, EmptyGameFolderWarnsOnceNamingTheMainFile)
{
    harness_options o;
    o.args = {"mygame", "--eval", "quit_later.rb"};
    o.timeout_seconds = 30;
    harness_game g = harness_run_fixture("rt_empty", o);
    ASSERT_FALSE(g.r.timed_out) << g.r.out << g.r.err;
    const std::string warning = "* WARNING: There is no game to run: mygame/app/main.rb does not exist.";
    EXPECT_EQ(harness_count_of(g.r.out, warning), 1u) << g.r.out;
    EXPECT_TRUE(harness_contains(g.r.out, "* INFO: Quit requested")) << g.r.out;
    harness_remove_dir(g.dir);
}
