// The framework's command-line switches, run on the real executable: batch
// runs (--eval with --no-tick, --test) end by themselves with an exit code
// that says whether they worked; --record and --replay say what they start.
#include <gtest/gtest.h>

#include <ctype.h>

#include <string>
#include <vector>

#include "engine_expect.h"
#include "engine_harness.h"

namespace {

struct batch_case {
    const char *what;
    std::vector<std::string> args;
    int exit_code;
    std::vector<std::string> present;  // each must be in standard output
    std::vector<std::string> absent;   // none may be
};

const char *const GAME_TICK = "game tick ran";

const batch_case CASES[] = {
    {"eval with --no-tick",
     {"mygame", "--eval", "app/e.rb", "--no-tick"},
     0,
     {"eval ran", "--eval switch found. Executing code inside of app/e.rb before first tick executes.",
      "--no-tick switch found. Exiting."},
     {GAME_TICK}},
    {"eval scheduling a callback",
     {"mygame", "--eval", "app/e_callback.rb", "--no-tick"},
     0,
     {"eval scheduling", "callback ran at 2"},
     {GAME_TICK}},
    {"eval whose callback raises",
     {"mygame", "--eval", "app/e_callback_raise.rb", "--no-tick"},
     1,
     {"callback failed"},
     {GAME_TICK}},
    {"eval of a missing file",
     {"mygame", "--eval", "app/missing.rb", "--no-tick"},
     1,
     {"File does not exist: mygame/app/missing.rb (--eval FILE is relative to the game folder)"},
     {GAME_TICK, "--no-tick switch found. Exiting."}},
    // An absolute name is looked for below the game folder too, and the
    // message says where.
    {"eval of an absolute path",
     {"mygame", "--eval", "/abs/path/x.rb", "--no-tick"},
     1,
     {"File does not exist: mygame/abs/path/x.rb (--eval FILE is relative to the game folder)"},
     {GAME_TICK}},
    // A switch without its file ends the run: nothing would ever end it.
    {"eval without its file", {"mygame", "--eval"}, 1, {"* ERROR: --eval needs a file: --eval FILE"}, {GAME_TICK}},
    {"no-tick and eval without its file",
     {"mygame", "--no-tick", "--eval"},
     1,
     {"* ERROR: --eval needs a file: --eval FILE"},
     {GAME_TICK}},
    {"test without its file", {"mygame", "--test"}, 1, {"* ERROR: --test needs a file: --test FILE"}, {GAME_TICK}},
    // Outside a batch run the missing file is an exception report and the
    // game goes on.
    {"eval of a missing file without --no-tick",
     {"mygame", "--eval", "app/missing.rb"},
     0,
     {"* EXCEPTION: File does not exist: mygame/app/missing.rb", "game tick ran 3"},
     {}},
    {"eval with a syntax error",
     {"mygame", "--eval", "app/syntax_error.rb", "--no-tick"},
     1,
     {"app/syntax_error.rb failed to load"},
     {GAME_TICK}},
    {"eval raising while it loads",
     {"mygame", "--eval", "app/raising.rb", "--no-tick"},
     1,
     {"raised while loading"},
     {GAME_TICK}},
    {"eval asking for an exit status", {"mygame", "--eval", "app/exit3.rb", "--no-tick"}, 3, {}, {GAME_TICK}},
    {"eval without --no-tick lets the game tick",
     {"mygame", "--eval", "app/e.rb"},
     0,
     {"eval ran", "game tick ran 3"},
     {"--no-tick switch found."}},
    {"test file",
     {"mygame", "--test", "app/t.rb"},
     0,
     {"--test switch found. Executing code inside of =app/t.rb=.", "tests started"},
     {GAME_TICK}},
    {"test file that is missing",
     {"mygame", "--test", "app/nothing.rb"},
     1,
     {"File does not exist: mygame/app/nothing.rb (--test FILE is relative to the game folder)"},
     {GAME_TICK, "tests started"}},
    {"tests that raise", {"mygame", "--test", "app/t_raise.rb"}, 1, {"a test failed"}, {GAME_TICK}},
    {"record",
     {"mygame", "--record"},
     0,
     {"--record switch found. Recording will be started with a seed value of 100 (--seed).", "game tick ran 3"},
     {}},
    {"record with a seed",
     {"mygame", "--record", "--seed", "7"},
     0,
     {"--record switch found. Recording will be started with a seed value of 7 (--seed)."},
     {}},
    // Without a file to replay the game runs live, and the log says why.
    {"replay",
     {"mygame", "--replay"},
     0,
     {"--replay switch found. Replay will be started using file [last_replay.txt] (--replay FILENAME) with "
      "replay speed [1] (--speed SPEED).",
      "* ERROR:\nThe replay file last_replay.txt could not be read.", "game tick ran 3"},
     {"Replay has been started."}},
    {"replay of a missing file",
     {"mygame", "--replay", "nothere.txt"},
     0,
     {"* ERROR:\nThe replay file nothere.txt could not be read.", "game tick ran 3"},
     {"Replay has been started."}},
    // r.txt was recorded by the runtime at seed 7, from the command line:
    // key a down at game tick 3 and up at 4, the mouse to (100, 200) in the
    // window at 5, a click at 6 (the file's ticks are one ahead: they count
    // the engine call that loaded the game). Every speed shows them there.
    {"replay of a file",
     {"mygame", "--replay", "r.txt"},
     0,
     {"simulation speed 1", "replayed at 2: a -, mouse 0,0, rand 721", "replayed at 3: a down, mouse 0,0, rand 286",
      "replayed at 4: a up, mouse 0,0, rand 283", "replayed at 5: a -, mouse 100.0,520.0, rand 347",
      "replayed at 6: a -, mouse 100.0,520.0 click, rand 287", "replayed at 8: a -, mouse 100.0,520.0, rand 988",
      "Replay completed [r.txt]."},
     {"ERROR", "replayed at 9"}},
    {"replay of a file at a speed",
     {"mygame", "--replay", "r.txt", "--speed", "2"},
     0,
     {"--replay switch found. Replay will be started using file [r.txt] (--replay FILENAME) with replay speed [2] "
      "(--speed SPEED).",
      "simulation speed 2", "replayed at 2: a -, mouse 0,0, rand 721", "replayed at 3: a down, mouse 0,0, rand 286",
      "replayed at 4: a up, mouse 0,0, rand 283", "replayed at 5: a -, mouse 100.0,520.0, rand 347",
      "replayed at 6: a -, mouse 100.0,520.0 click, rand 287", "replayed at 8: a -, mouse 100.0,520.0, rand 988",
      "Replay completed [r.txt]."},
     {"ERROR", "replayed at 9"}},
    // Bad numbers: one step a tick, a seed of "x".to_i.
    {"speed that is not a number", {"mygame", "--speed", "x"}, 0, {"simulation speed 1", "game tick ran 3"}, {}},
    {"speed zero", {"mygame", "--speed", "0"}, 0, {"simulation speed 1"}, {}},
    {"negative speed", {"mygame", "--speed", "-2"}, 0, {"simulation speed 2"}, {}},
    {"seed that is not a number",
     {"mygame", "--record", "--seed", "x"},
     0,
     {"--record switch found. Recording will be started with a seed value of 0 (--seed)."},
     {}},
};

class CommandLineBatch : public ::testing::TestWithParam<batch_case> {};

}  // namespace

TEST_P(CommandLineBatch, EndsByItselfWithItsExitCode)
{
    const batch_case &c = GetParam();
    harness_options o;
    o.args = c.args;
    o.timeout_seconds = 20;
    harness_game g = harness_run_fixture("cli_batch", o);
    std::string all = g.r.out + g.r.err;
    ASSERT_FALSE(g.r.timed_out) << c.what << "\n" << all;
    EXPECT_EQ(g.r.exit_code, c.exit_code) << c.what << "\n" << all;
    for (const std::string &line : c.present)
        EXPECT_TRUE(harness_contains(all, line)) << c.what << ": missing " << line << "\n" << all;
    for (const std::string &line : c.absent)
        EXPECT_FALSE(harness_contains(all, line)) << c.what << ": unexpected " << line << "\n" << all;
    harness_remove_dir(g.dir);
}

INSTANTIATE_TEST_SUITE_P(Runs, CommandLineBatch, ::testing::ValuesIn(CASES),
                         [](const ::testing::TestParamInfo<batch_case> &info) {
                             std::string name;
                             for (const char *p = info.param.what; *p; p++)
                                 name += isalnum((unsigned char)*p) ? *p : '_';
                             return name;
                         });
