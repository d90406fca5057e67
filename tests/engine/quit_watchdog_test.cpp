#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "core/quit_watchdog.h"
#include "engine_expect.h"
#include "engine_harness.h"

namespace {

// How long a quit may take past its start when something holds it up: the
// bound, the watchdog's grace after it, the log's last lines, and room
// for a busy machine. A quit that waited for what holds it (a minute, or
// for ever) is far past it.
const double BOUND_S = QUIT_BOUND_MS / 1000.0;
const double HELD_QUIT_MOST_S = BOUND_S + 0.5 + QUIT_WATCHDOG_FLUSH_MS / 1000.0 + 4.0;

// Runs the game, sends SIGTERM(s) once the preload says it holds a call, and
// checks the quit was cut short at the bound: exit code 1, not before the
// bound, within it and the log's time for its last lines.
harness_result harness_run_sigterm_when_held(const std::string &dir, harness_options o) {
    o.sigterm_when_file = ".held";
    o.sigterm_when_text = "held";
    const harness_result r = harness_run(dir, o);
    EXPECT_FALSE(r.timed_out) << r.out << r.err;
    EXPECT_GE(r.sigterm_at, 0) << r.out << r.err;
    EXPECT_EQ(r.exit_code, 1) << r.out << r.err;
    EXPECT_GE(r.seconds - r.sigterm_at, BOUND_S - 1.0);
    EXPECT_LT(r.seconds - r.sigterm_at, HELD_QUIT_MOST_S);
    return r;
}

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
        // Not before the three seconds; later is the machine's load, up to
        // the log's last lines' bound and a margin.
        EXPECT_GE(r.seconds - r.sigterm_at, 3.0);
        EXPECT_LT(r.seconds - r.sigterm_at, 3.0 + QUIT_WATCHDOG_FLUSH_MS / 1000.0 + 4.0);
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

// A 60 s mono WAV: too long to decode on the tick, so janitor jobs read it.
std::string long_wav() {
    const uint32_t rate = 44100, frames = rate * 60;
    std::string wav = "RIFF";
    auto put = [&wav](uint32_t v, int bytes) {
        for (int i = 0; i < bytes; i++) wav += (char)((v >> (8 * i)) & 0xff);
    };
    put(36 + frames * 2, 4);
    wav += "WAVEfmt ";
    put(16, 4);
    put(1, 2);
    put(1, 2);
    put(rate, 4);
    put(rate * 2, 4);
    put(2, 2);
    put(16, 2);
    wav += "data";
    put(frames * 2, 4);
    for (uint32_t i = 0; i < frames; i++) put((uint32_t)(int16_t)((i % 100) * 100 - 5000) & 0xffff, 2);
    return wav;
}

// A janitor worker, or with no workers the main thread, held inside a read
// of a sound file that never returns (a hung network disk): however the
// quit comes, the process ends within the bound of its start, with exit
// code 1 and one line in the log file naming the thread and the file, not
// when (if ever) the read returns. The game's lines up to the quit are in
// the log file before it.
TEST(QuitBound, AReadThatNeverReturnsDoesNotKeepTheProcessFromEnding) {
    const struct {
        const char *name;
        const char *mode;     // the fixture's mode.txt
        int cpus;             // the CPU count the engine sees; 0: the machine's
        int sigterms;         // SIGTERMs once the read is held
        bool window_closed;   // SDL's quit event once the read is held
        const char *waited;   // what the line says the engine stopped waiting for
    } cases[] = {
        {"request_quit", "request", 0, 0, false, "the janitor worker janitor"},
        {"SIGTERM", "wait", 0, 1, false, "the janitor worker janitor"},
        {"SIGTERM twice", "wait", 0, 2, false, "the janitor worker janitor"},
        {"the window closed", "wait", 0, 0, true, "the janitor worker janitor"},
        {"request_quit, no workers", "request", 2, 0, false, "the main thread (in a janitor job for "},
        {"SIGTERM, no workers", "wait", 2, 1, false, "the main thread (in a janitor job for "},
    };
    const std::string wav = long_wav();
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const std::string dir = harness_make_dir("quit_held");
        const std::string held = dir + "/mygame/sounds/held.wav";
        harness_write_file(held, wav);
        harness_write_file(dir + "/mygame/mode.txt", c.mode);
        // The main thread runs the janitor's jobs when there are no workers.
        harness_options o = harness_held_file_options(held, c.cpus ? "quovant" : "janitor", c.cpus);
        if (c.sigterms > 0) {
            o.sigterm_when_file = ".held";
            o.sigterm_when_text = "held";
            o.sigterms = c.sigterms;
        } else if (c.window_closed) {
            const std::string script = dir + "/script.txt";
            harness_write_file(script, "0 wait .held held\n0 write quit_at.txt now\n0 quit\n");
            harness_options input = harness_input_script_options(script);
            o.env["LD_PRELOAD"] += " " + input.env["LD_PRELOAD"];
            o.env["QUOVANT_INPUT_SCRIPT"] = script;
        }
        o.mark_when_file = "quit_at.txt";
        o.mark_when_text = "now";
        const harness_result r = harness_run(dir, o);
        ASSERT_FALSE(r.timed_out) << r.out << r.err;
        EXPECT_EQ(r.exit_code, 1) << r.out << r.err;
        const std::string note = harness_read_file(dir + "/.held");
        EXPECT_TRUE(harness_contains(note, c.cpus ? "held quovant" : "held janitor")) << note;

        const double quit_at = c.sigterms > 0 ? r.sigterm_at : r.marked_at;
        ASSERT_GE(quit_at, 0) << r.out << r.err;
        // The workers' jobs had until the bound to end; then no longer. (A
        // busy machine may show the harness the quit's start late.)
        EXPECT_GE(r.seconds - quit_at, BOUND_S - 1.0);
        EXPECT_LT(r.seconds - quit_at, HELD_QUIT_MOST_S);

        const std::string log = harness_read_file(dir + "/logs/quitheld.log");
        const std::string line = "Quitting did not end within " + std::to_string(QUIT_BOUND_MS / 1000) +
                                 " seconds; stopped waiting for " + c.waited;
        EXPECT_EQ(harness_count_of(log, line), 1u) << log;
        EXPECT_TRUE(harness_contains(harness_line_after(log, line), "in a file call on \"" + held + "\"")) << log;
        EXPECT_EQ(harness_count_of(log, "Quitting did not end"), 1u) << log;
        EXPECT_TRUE(harness_contains(log, "[Engine] Janitor is using ")) << log;
        if (c.mode == std::string("request")) {
            EXPECT_TRUE(harness_contains(log, "Quit requested")) << log;
        }
        harness_remove_dir(dir);
    }
}

// SIGTERM (once or twice) while start-up is held inside a read of a game
// file that never returns (a hung disk): the process ends within the bound
// of the first signal, with exit code 1 and one line naming the step of
// start-up and the file. Before the log is configured the line goes to
// standard error; once it is, to the log file (with start-up's lines).
TEST(QuitBound, ASignalWhileStartUpIsHeldInAReadEndsWithinTheBoundAndSaysWhy) {
    const struct {
        const char *name;
        const char *file;   // in the game folder; held for the main thread
        int sigterms;
        const char *step;
        bool log_configured;
    } cases[] = {
        {"the game's metadata, twice", "metadata/game_metadata.txt", 2, "the game's metadata", false},
        {"the controller mappings", "metadata/game_controller_mappings.txt", 1, "the controller mappings", true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const std::string dir = harness_make_dir("quit_held");
        harness_write_file(dir + "/mygame/mode.txt", "idle");
        const std::string held = dir + "/mygame/" + c.file;
        if (!harness_file_exists(held)) harness_write_file(held, "# none\n");
        // The main thread carries the executable's name.
        harness_options o = harness_held_file_options(held, "quovant", 0);
        o.sigterms = c.sigterms;
        const harness_result r = harness_run_sigterm_when_held(dir, o);

        const std::string line = "Quitting did not end within " + std::to_string(QUIT_BOUND_MS / 1000) +
                                 " seconds; stopped waiting for start-up (at " + c.step + ", in a file call on \"" +
                                 held + "\"), exiting.";
        const std::string log = harness_read_file(dir + "/logs/quitheld.log");
        if (c.log_configured) {
            EXPECT_EQ(harness_count_of(log, line), 1u) << log;
            EXPECT_TRUE(harness_contains(log, "[Engine] Game ID: quitheld")) << log;
            EXPECT_FALSE(harness_contains(r.err, "Quitting did not end")) << r.err;
        } else {
            EXPECT_EQ(harness_count_of(r.err, line + "\n"), 1u) << r.err;
            EXPECT_FALSE(harness_contains(log, "Quitting did not end")) << log;
        }
        harness_remove_dir(dir);
    }
}

// The log file's writes never return (a hung disk under logs/), on a
// janitor worker or, with no workers, on the main thread, then SIGTERM: the
// process still ends within the bound and the log's time for its last
// lines, with exit code 1, and standard error says what the quit stopped
// waiting for, since the log file could not take the line.
TEST(QuitBound, SigtermWhileTheLogFilesWritesHangEndsWithinTheBoundAndSaysWhyOnStandardError) {
    const struct {
        const char *name;
        int cpus;
        const char *waited;
    } cases[] = {
        {"janitor workers", 0, "the janitor worker janitor"},
        {"no workers", 2, "the main thread (in a janitor job for "},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const std::string dir = harness_make_dir("quit_held");
        harness_write_file(dir + "/mygame/mode.txt", "idle");
        const std::string log_path = dir + "/logs/quitheld.log";
        const harness_result r =
            harness_run_sigterm_when_held(dir, harness_held_file_options(log_path, "*", c.cpus, "write"));

        const std::string line = "Quitting did not end within " + std::to_string(QUIT_BOUND_MS / 1000) +
                                 " seconds; stopped waiting for " + c.waited;
        EXPECT_EQ(harness_count_of(r.err, line), 1u) << r.err;
        EXPECT_TRUE(harness_contains(harness_line_after(r.err, line), "in a file call on \"" + log_path + "\"), exiting."))
            << r.err;
        harness_remove_dir(dir);
    }
}

// The names of the files in dir (not below it) that start with prefix.
std::vector<std::string> names_starting(const std::string &dir, const std::string &prefix) {
    std::vector<std::string> names;
    for (const auto &entry : std::filesystem::directory_iterator(dir)) {
        const std::string name = entry.path().filename().string();
        if (name.rfind(prefix, 0) == 0) names.push_back(name);
    }
    return names;
}

// A save that the quit cuts short (its write held for ever, then the
// tick's watchdog ends the process) leaves its hidden temporary file; the
// next start removes it, and every other temporary of the engine's naming
// whose process is gone, in the game folder, the base folder and folders
// below them, says so in one log line, and leaves every other file alone.
TEST(QuitBound, TemporarySavesOfAKilledRunAreGoneAfterTheNextStart) {
    const std::string dir = harness_make_dir("quit_held");
    const std::string game = dir + "/mygame";
    harness_write_file(game + "/mode.txt", "tick_saves");
    harness_options o = harness_held_file_options(game + "/.save.txt.*", "simulation", 0, "write");
    o.sigterm_when_file = ".held";
    o.sigterm_when_text = "held simulation";
    const harness_result cut = harness_run(dir, o);
    ASSERT_FALSE(cut.timed_out) << cut.out << cut.err;
    EXPECT_EQ(cut.exit_code, 1) << cut.out << cut.err;
    const std::vector<std::string> left = names_starting(game, ".save.txt.");
    ASSERT_EQ(left.size(), 1u);
    // ".save.txt.<pid>.<n>.tmp", of a process that has ended.
    const std::string pid = left[0].substr(10, left[0].find('.', 10) - 10);
    ASSERT_GT(std::stol(pid), 0) << left[0];

    const std::string live = std::to_string(getpid());
    const std::string other = harness_make_dir("");
    const std::vector<std::string> removed = {
        game + "/" + left[0],
        game + "/data/slots/.slot 1.sav." + pid + ".12.tmp",
        dir + "/.replay.txt." + pid + ".0.tmp",
        game + "/." + std::string(64, 'n') + "." + pid + ".4294967295.tmp",
    };
    const std::vector<std::string> kept = {
        game + "/.notes.txt",
        game + "/.save.txt." + live + ".3.tmp",        // its process runs
        game + "/save.txt." + pid + ".1.tmp",          // no leading dot
        game + "/.save.txt." + pid + ".tmp",           // no serial number
        game + "/.save.txt." + pid + ".01.tmp",        // not a number the engine writes
        game + "/.save.txt.0." + pid + ".tmp",         // no such process (0)
        game + "/." + std::string(65, 'n') + "." + pid + ".1.tmp",  // longer than a cut name
        game + "/.." + pid + ".1.tmp",                 // no name
        other + "/.far.txt." + pid + ".1.tmp",         // behind a link to a folder
    };
    for (const std::string &path : removed) harness_write_file(path, "part of a save");
    for (const std::string &path : kept) harness_write_file(path, "kept");
    std::filesystem::create_directory(game + "/.folder." + pid + ".2.tmp");
    std::filesystem::create_symlink(dir + "/.replay.txt." + pid + ".0.tmp", game + "/.link." + pid + ".5.tmp");
    std::filesystem::create_directory_symlink(other, game + "/elsewhere");

    harness_write_file(game + "/mode.txt", "idle");
    harness_options next;
    next.sigterm_when_text = "temporary files of saves cut short";
    const harness_result r = harness_run(dir, next);
    EXPECT_TRUE(harness_exited_cleanly(r)) << r.out << r.err;
    const std::string log = harness_read_file(dir + "/logs/quitheld.log");
    const std::string line = harness_line_after(log, "[Engine] Removed 4 temporary files of saves cut short by the "
                                                     "end of their run: ");
    for (const std::string &path : removed) {
        EXPECT_FALSE(harness_file_exists(path)) << path;
        EXPECT_TRUE(harness_contains(line, "\"" + path + "\"")) << line;
    }
    for (const std::string &path : kept) EXPECT_EQ(harness_read_file(path), "kept") << path;
    EXPECT_TRUE(std::filesystem::is_directory(game + "/.folder." + pid + ".2.tmp"));
    EXPECT_TRUE(std::filesystem::is_symlink(game + "/.link." + pid + ".5.tmp"));
    EXPECT_EQ(harness_count_of(log, "temporary files of saves cut short"), 1u) << log;
    harness_remove_dir(other);
    harness_remove_dir(dir);
}

// A save that quitting cuts short, made over and over by a tick that never
// returns (ended by the tick's watchdog) or by the game's quit! (ended by
// the bound): the file holds one whole save, never part of one.
TEST(QuitBound, ASaveCutShortByTheQuitLeavesAWholeFile) {
    const struct {
        const char *mode;
        bool sigterm;        // the quit comes from outside (else the game asks)
        double after_s;      // the process ends this long after the quit began, at the least
        const char *line;
    } cases[] = {
        {"tick_saves", true, QUIT_WATCHDOG_MS / 1000.0,
         "The game's tick did not return within 3 seconds of the quit request; exiting."},
        {"quit_saves", false, BOUND_S, "seconds; stopped waiting for the framework's quit!"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.mode);
        const std::string dir = harness_make_dir("quit_held");
        harness_write_file(dir + "/mygame/mode.txt", c.mode);
        harness_options o;
        if (c.sigterm) {
            o.sigterm_when_file = "saving.txt";
            o.sigterm_when_text = "saving";
        }
        o.mark_when_file = "quit_at.txt";
        o.mark_when_text = "now";
        const harness_result r = harness_run(dir, o);
        ASSERT_FALSE(r.timed_out) << r.out << r.err;
        EXPECT_EQ(r.exit_code, 1) << r.out << r.err;
        const double quit_at = c.sigterm ? r.sigterm_at : r.marked_at;
        ASSERT_GE(quit_at, 0) << r.out << r.err;
        EXPECT_GE(r.seconds - quit_at, c.after_s - 1.0);
        EXPECT_LT(r.seconds - quit_at, HELD_QUIT_MOST_S);
        EXPECT_EQ(harness_count_of(harness_read_file(dir + "/logs/quitheld.log"), c.line), 1u);

        // "<n>\n", 4 MB, "end <n>\n": the save's number opens and closes it.
        const std::string save = harness_read_file(dir + "/mygame/save.txt");
        const size_t first_end = save.find('\n');
        ASSERT_NE(first_end, std::string::npos) << save.substr(0, 100);
        const std::string n = save.substr(0, first_end);
        EXPECT_EQ(save.size(), n.size() + 1 + (4u << 20) + 4 + n.size() + 1);
        EXPECT_EQ(save.substr(save.size() - n.size() - 5), "end " + n + "\n");
        EXPECT_EQ(save.find_first_not_of('x', first_end + 1), save.size() - n.size() - 5);
        harness_remove_dir(dir);
    }
}

}  // namespace
