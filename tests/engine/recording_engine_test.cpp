// Recording and replay in the real executable: a scripted pad and keyboard
// (a library preloaded into the engine plays them) are recorded to a file;
// replaying the file gives the game the same inputs at the same ticks.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine_expect.h"
#include "engine_harness.h"

namespace {

harness_options scripted(const std::string &dir, const std::string &script)
{
    harness_write_file(dir + "/script.txt", script);
    return harness_input_script_options(dir + "/script.txt");
}

std::vector<std::string> lines_starting(const std::string &text, const std::string &prefix)
{
    std::vector<std::string> result;
    for (const std::string &line : harness_split_lines(text)) {
        size_t at = line.find(prefix);
        if (at != std::string::npos)
            result.push_back(line.substr(at));
    }
    return result;
}

bool has_line_starting(const std::vector<std::string> &lines, const std::string &prefix)
{
    for (const std::string &l : lines)
        if (l.compare(0, prefix.size(), prefix) == 0)
            return true;
    return false;
}

// Each input waits until the game showed the one before (a press is
// released once it showed held); the game stops recording once the script
// says it is done.
const char *const RECORD_SCRIPT =
    "0 go GO\n"
    "0 pad\n"
    "300 axis 0 0 25000\n"
    "0 wait .stdout lx=25000\n"
    "0 button 0 0 1\n"
    "0 wait .stdout pa=010\n"
    "0 button 0 0 0\n"
    "0 wait .stdout pa=001\n"
    "0 key 97 1\n"
    "0 wait .stdout ka=010\n"
    "0 key 97 0\n"
    "0 wait .stdout ka=001\n"
    "0 text hi, \"x\"\n"
    "0 wait .stdout text=hi\n"
    "0 axis 0 4 7235\n"
    "0 wait .stdout l2=1\n"
    "0 axis 0 0 0\n"
    "100 axis 0 4 -32768\n"
    "0 write mygame/script_done.txt done\n";

// Live input during the replay, all of it to be ignored.
const char *const LIVE_SCRIPT =
    "0 go GO\n"
    "0 pad\n"
    "200 key 98 1\n"
    "300 button 0 0 1\n"
    "400 key 98 0\n"
    "600 axis 0 0 -30000\n"
    "650 text live\n"
    "700 button 0 0 0\n";

std::string with_go(const std::string &script, const std::string &dir)
{
    std::string s = script;
    s.replace(s.find("GO"), 2, dir + "/mygame/go.txt");
    return s;
}

}  // namespace

TEST(RecordingEngine, ARecordedSessionReplaysToTheSameStateTickByTick)
{
    std::string dir = harness_make_dir("rec_replay");
    harness_write_file(dir + "/mygame/mode.txt", "record");
    harness_result rec = harness_run(dir, scripted(dir, with_go(RECORD_SCRIPT, dir)));
    ASSERT_TRUE(harness_exited_cleanly(rec));
    std::vector<std::string> recorded = lines_starting(rec.out, "state ");
    ASSERT_GE(recorded.size(), 150u) << rec.out;

    // The file: four header lines, then one line per input in order.
    std::string file = harness_read_file(dir + "/mygame/rec.txt");
    EXPECT_EQ(harness_read_file(dir + "/mygame/last_replay.txt"), file);
    ASSERT_FALSE(file.empty()) << rec.out;
    EXPECT_EQ(file.back(), '\n');
    std::vector<std::string> lines = harness_split_lines(file);
    ASSERT_GT(lines.size(), 4u);
    EXPECT_EQ(lines[0], "replay_version 2.0");
    EXPECT_EQ(lines[1], "stopped_at " + std::to_string(recorded.size() + 1));
    EXPECT_EQ(lines[2], "seed 7");
    EXPECT_EQ(lines[3].substr(0, 12), "recorded_at ");
    EXPECT_EQ(lines[3].size(), std::string("recorded_at 2026-12-14 10:27:57 +0000").size()) << lines[3];
    std::vector<std::string> inputs(lines.begin() + 4, lines.end());
    long last_tick = 0;
    for (size_t i = 0; i < inputs.size(); i++) {
        const std::string &l = inputs[i];
        std::string order = ", " + std::to_string(i + 1) + ", ";
        size_t at = l.rfind(order);
        ASSERT_NE(at, std::string::npos) << "order " << i + 1 << " in " << l;
        long tick = std::stol(l.substr(at + order.size()));
        EXPECT_GE(tick, last_tick) << l;
        last_tick = tick;
    }
    EXPECT_TRUE(has_line_starting(inputs, "[:left_analog_x_player_1, 0, 0, 1, 1, ")) << file;
    for (const char *prefix : {"[:left_analog_x_player_1, 25000, 0, 1, ", "[:key_down_player_one, 15, 0, 1, ",
                               "[:key_held_player_one, 15, 0, 1, ", "[:key_up_player_one, 15, 0, 1, ",
                               "[:key_down_player_one, 4, 0, 1, ", "[:key_down_player_one, 22, 0, 1, ",
                               "[:key_down_raw, 97, 0, 2, ", "[:key_up_raw, 97, 0, 2, ",
                               "[:textinput, \"hi, \\\"x\\\"\", 0, 1, "})
        EXPECT_TRUE(has_line_starting(inputs, prefix)) << prefix << "\n" << file;
    // The game saw them: the stick, the pad's A, the keyboard's a, the text.
    std::string all = rec.out;
    for (const char *seen : {"lx=25000 lxp=0.75", "pa=100", "pa=010", "pa=001", "ka=100", "ka=010", "ka=001",
                             "text=hi, \"x\"", "pr=100", "l2=1"})
        EXPECT_TRUE(harness_contains(all, seen)) << seen << "\n" << all;

    // Replayed with other live input going on: every state line the same.
    harness_write_file(dir + "/mygame/mode.txt", "replay");
    harness_result rep = harness_run(dir, scripted(dir, with_go(LIVE_SCRIPT, dir)));
    ASSERT_TRUE(harness_exited_cleanly(rep));
    std::vector<std::string> replayed = lines_starting(rep.out, "state ");
    // The replay also runs the tick in which the recording was stopped.
    ASSERT_EQ(replayed.size(), recorded.size() + 1) << rep.out;
    for (size_t i = 0; i < recorded.size(); i++)
        ASSERT_EQ(replayed[i], recorded[i]) << "tick " << i << "\n" << rep.out;
    EXPECT_FALSE(harness_contains(rep.out, "kb=1")) << "live key b reached the game";
    EXPECT_FALSE(harness_contains(rep.out, "text=live"));

    // The countdown comes every 60 ticks: 2, 1, 0 for a recording stopped
    // at tick 151, longer for a longer one.
    std::vector<std::string> log = lines_starting(rep.out, "Replay ");
    std::vector<std::string> want = {"Replay has been started."};
    const long stopped_at = (long)recorded.size() + 1;
    for (long t = 0; t < stopped_at; t += 60)
        want.push_back("Replay ends in " + std::to_string((stopped_at - t) / 60) + " second(s).");
    want.push_back("Replay completed [rec.txt]. To rerun, bring up the Console and press enter.");
    EXPECT_EQ(log, want) << rep.out;
    EXPECT_FALSE(harness_contains(rep.out + rec.out, "EXCEPTION")) << rep.out;
    harness_remove_dir(dir);
}

// Wrong uses, bad files, the starting state: checks the fixture game runs.
TEST(RecordingEngine, WrongUsesAndBadFilesAreReportedNeverRun)
{
    harness_game g = harness_run_fixture("rec_checks");
    EXPECT_TRUE(harness_exited_cleanly(g.r));
    EXPECT_TRUE(harness_contains(g.r.out, "checks done")) << g.r.out << g.r.err;
    EXPECT_FALSE(harness_contains(g.r.out, "FAIL ")) << g.r.out;
    EXPECT_FALSE(harness_contains(g.r.out, "EXCEPTION")) << g.r.out;
    EXPECT_EQ(harness_count_of(g.r.out, "] ok "), 101u) << g.r.out;
    EXPECT_FALSE(harness_file_exists(g.dir + "/outside.txt"));
    harness_remove_dir(g.dir);
}

// The game makes the replay's wheel call raise: the replay ends at that
// input with one error, the inputs after it are never fed, and the game
// ticks on live (unpaused) until it quits by itself.
TEST(RecordingEngine, AnInputThatRaisesWhileFedEndsTheReplayOnce)
{
    harness_game g = harness_run_fixture("rec_feed_fault");
    EXPECT_TRUE(harness_exited_cleanly(g.r)) << g.r.out << g.r.err;
    const std::string &out = g.r.out;
    EXPECT_EQ(harness_count_of(out, "forced fault in the wheel"), 1u) << out;
    EXPECT_TRUE(harness_contains(out, "* ERROR:\nThe replay fault.txt stopped at tick 4: replaying its input 2 "
                                      "(~mouse_wheel~) raised\nRuntimeError: forced fault in the wheel\n"
                                      "The game now runs on live input."))
        << out;
    EXPECT_EQ(harness_count_of(out, "Replay stopped after an error [fault.txt]."), 1u) << out;
    EXPECT_TRUE(harness_contains(out, "key a")) << out;
    EXPECT_FALSE(harness_contains(out, "key b")) << out;
    EXPECT_FALSE(harness_contains(out, "key c")) << out;
    EXPECT_TRUE(harness_contains(out, "live tick 19")) << out;
    EXPECT_TRUE(harness_contains(out, "paused=false")) << out;
    EXPECT_FALSE(harness_contains(out, "EXCEPTION")) << out;
    harness_remove_dir(g.dir);
}

TEST(RecordingEngine, RecordAndReplaySwitches)
{
    std::string dir = harness_make_dir("rec_switches");
    struct row {
        std::vector<std::string> args;
        std::vector<std::string> lines;
    };
    const row rows[] = {
        {{"mygame", "--record"},
         {"--record switch found. Recording will be started with a seed value of 100 (--seed).",
          "Recording has begun with RNG seed value set to 100.", "seed 100"}},
        {{"mygame", "--record", "--seed", "42"},
         {"--record switch found. Recording will be started with a seed value of 42 (--seed).", "seed 42"}},
        {{"mygame", "--replay"},
         {"--replay switch found. Replay will be started using file [last_replay.txt] (--replay FILENAME) with "
          "replay speed [1] (--speed SPEED).",
          "Replay has been started.", "Replay completed [last_replay.txt]."}},
        {{"mygame", "--replay", "sw.txt", "--speed", "2"},
         {"using file [sw.txt] (--replay FILENAME) with replay speed [2] (--speed SPEED).",
          "Replay completed [sw.txt]."}},
    };
    std::string rand_line;
    for (const row &r : rows) {
        harness_options o;
        o.args = r.args;
        harness_result res = harness_run(dir, o);
        EXPECT_TRUE(harness_exited_cleanly(res));
        std::string seen = res.out + harness_read_file(dir + "/mygame/sw.txt");
        for (const std::string &line : r.lines)
            EXPECT_TRUE(harness_contains(seen, line)) << line << "\n" << seen;
        // The replays draw the numbers of the last recording (seed 42).
        std::string drawn = harness_line_after(res.out, "rand at 3: ");
        if (r.args[1] == "--replay") {
            EXPECT_EQ(drawn, rand_line);
        }
        rand_line = drawn;
    }
    harness_remove_dir(dir);
}

// A session recorded from the command line (the game's first load runs
// inside it), replayed at speeds 1, 2 and 4: each game tick sees what it saw
// in the recording (a speed-up only runs more steps an engine call), and
// the reset that ends the replay leaves nothing held. One session ends with
// a key, a pad button, the stick and a mouse button down; in the other the
// game requires a file of its own at tick 50 while keys come and go around
// it, and its code must start at the same tick at every speed. That one is
// also replayed as started while the game runs after 1,000 ticks (whose
// reset reloads app/main.rb): the same at every speed too.
TEST(RecordingEngine, EverySpeedReplaysTheRecordedTicksAndItsEndLeavesNothingHeld)
{
    struct row {
        const char *name;
        std::string script;                  // after the line that waits for the game
        std::vector<std::string> down_at_end;  // in the recording's last digest
        bool started_later;                  // also replayed as started by the running game
    };
    const row rows[] = {
        {"held at the end",
         "0 pad\n"
         "100 key 100 1\n"
         "0 wait .stdout seen=d\n"
         "0 button 0 0 1\n"
         "0 wait .stdout pad_a\n"
         "0 key 100 0\n"
         "100 key 97 1\n"
         "0 wait .stdout seen=a\n"
         "0 key 97 0\n"
         "100 axis 0 0 25000\n"
         "0 wait .stdout stick=25000\n"
         "0 key 100 1\n"
         "0 buttons 1:1\n"
         "0 wait .stdout mouse_left\n",
         {"seen=d,", "pad_a", "stick=25000", "mouse_left"},
         false},
        {"a file required at tick 50",
         "0 wait .stdout digest t=47 \n"
         "0 key 100 1\n"
         "0 wait .stdout seen=d\n"
         "0 key 100 0\n"
         "0 wait .stdout digest t=50 \n"
         "0 key 97 1\n"
         "0 wait .stdout seen=a\n"
         "0 key 97 0\n"
         "0 wait .stdout code=7 \n"
         "0 key 119 1\n"
         "0 wait .stdout seen=w\n"
         "0 key 119 0\n"
         "0 wait .stdout digest t=70 \n",
         {},
         true},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.name);
        std::string dir = harness_make_dir("rec_speeds");
        harness_options rec_options = scripted(dir, "0 go " + dir + "/mygame/go.txt\n" + r.script + "0 write " + dir +
                                                        "/mygame/script_done.txt done\n");
        rec_options.args = {"mygame", "--record", "--seed", "5"};
        harness_result rec = harness_run(dir, rec_options);
        ASSERT_TRUE(harness_exited_cleanly(rec));
        std::vector<std::string> recorded = lines_starting(rec.out, "digest ");
        ASSERT_GE(recorded.size(), 30u) << rec.out;
        // Everything the replay must undo at its end was down when it stopped.
        for (const std::string &down : r.down_at_end)
            EXPECT_TRUE(harness_contains(recorded.back(), down)) << down << "\n" << recorded.back();

        for (int speed : {1, 2, 4}) {
            SCOPED_TRACE("speed " + std::to_string(speed));
            harness_options o;
            o.args = {"mygame", "--replay", "rec.txt", "--speed", std::to_string(speed)};
            harness_result rep = harness_run(dir, o);
            ASSERT_TRUE(harness_exited_cleanly(rep));
            EXPECT_EQ(lines_starting(rep.out, "digest "), recorded) << rep.out;
            std::vector<std::string> after = lines_starting(rep.out, "after ");
            ASSERT_EQ(after.size(), 10u) << rep.out;
            for (size_t t = 0; t < after.size(); t++)
                EXPECT_EQ(after[t], "after t=" + std::to_string(t) + " held=") << rep.out;
            EXPECT_FALSE(harness_contains(rep.out, "EXCEPTION")) << rep.out;
        }

        if (r.started_later) {
            harness_write_file(dir + "/mygame/replay_later.txt", "yes");
            std::vector<std::string> at_speed_one;
            for (int speed : {1, 2, 4}) {
                SCOPED_TRACE("started by the game, speed " + std::to_string(speed));
                harness_options o;
                o.args = {"mygame", "--speed", std::to_string(speed)};
                harness_result rep = harness_run(dir, o);
                ASSERT_TRUE(harness_exited_cleanly(rep));
                std::vector<std::string> digests = lines_starting(rep.out, "digest ");
                ASSERT_GE(digests.size(), 60u) << rep.out;
                if (speed == 1)
                    at_speed_one = digests;
                EXPECT_EQ(digests, at_speed_one) << rep.out;
                EXPECT_EQ(lines_starting(rep.out, "after ").size(), 10u) << rep.out;
                EXPECT_FALSE(harness_contains(rep.out, "EXCEPTION")) << rep.out;
            }
        }
        harness_remove_dir(dir);
    }
}
