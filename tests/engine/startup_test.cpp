// Runs the real executable headless on small fixture games.
#include <gtest/gtest.h>

#include <signal.h>
#include <string.h>

#include <regex>

#include "core/quit_watchdog.h"
#include "engine_expect.h"
#include "engine_harness.h"

namespace {

// An ordinary quit (nothing holds it up) ends well within the quit's bound,
// past which the process would be ended with exit code 1.
const double QUIT_MOST_S = QUIT_BOUND_MS / 1000.0;

}  // namespace

TEST(EngineRun, TicksAtSixtyHertzAndQuitsWhenTheGameAsks)
{
    std::string dir = harness_make_dir("ticks60");
    harness_options o;
    // Printed as the game asks to quit.
    o.mark_when_text = "ticks=120 ";
    harness_result r = harness_run(dir, o);
    EXPECT_TRUE(harness_exited_cleanly(r));
    EXPECT_TRUE(harness_quit_within(r, QUIT_MOST_S));
    EXPECT_NE(r.out.find("boot tick_count=-1"), std::string::npos) << r.out;
    std::smatch m;
    ASSERT_TRUE(std::regex_search(r.out, m, std::regex("ticks=120 elapsed=(\\d+)"))) << r.out << r.err;
    int ms = std::stoi(m[1]);
    // 120 ticks at 60 Hz take two seconds. Late steps are caught up, so a
    // busy machine only adds the lateness of the last one; 30 Hz would take
    // four.
    EXPECT_GT(ms, 1800);
    EXPECT_LT(ms, 3500);
    harness_remove_dir(dir);
}

TEST(EngineRun, QuitsCleanlyOnSigterm)
{
    std::string dir = harness_make_dir("ticks60");
    harness_options o;
    o.sigterm_when_text = "boot tick_count=";
    harness_result r = harness_run(dir, o);
    EXPECT_TRUE(harness_exited_cleanly(r));
    EXPECT_TRUE(harness_quit_within(r, QUIT_MOST_S));
    EXPECT_EQ(r.out.find("ticks=120"), std::string::npos);
    harness_remove_dir(dir);
}

// A quit asked for at any point of start-up (the preloaded library sends the
// signal exactly there) ends the run as a quit request at the first tick
// does: exit code 0, the whole log written.
TEST(EngineStartup, SigtermOrSigintDuringStartUpEndsTheRunCleanly)
{
    struct row {
        const char *point;
        int signal;
    };
    const row rows[] = {
        {"sdl_init", SIGTERM}, {"video_init", SIGTERM}, {"video_init", SIGINT}, {"window", SIGTERM}, {"simulation", SIGINT},
    };
    for (const row &c : rows) {
        SCOPED_TRACE(std::string(c.point) + " " + strsignal(c.signal));
        std::string dir = harness_make_dir("ticks60");
        harness_result r = harness_run(dir, harness_signal_at_options(c.point, c.signal));
        EXPECT_TRUE(harness_exited_cleanly(r));
        // The rest of start-up included.
        EXPECT_TRUE(harness_quit_within(r, QUIT_MOST_S));
        // Not the game's own quit, two seconds in.
        EXPECT_FALSE(harness_contains(r.out, "ticks=120")) << r.out;
        std::string log = harness_read_file(dir + "/logs/ticks60.log");
        const std::string last = "Logging shutting down\r\n";
        EXPECT_TRUE(log.size() > last.size() && log.compare(log.size() - last.size(), last.size(), last) == 0) << log;
        harness_remove_dir(dir);
    }
}

TEST(EngineStartup, MygameBesideTheExecutableIsTheGameDirectory)
{
    std::string dir = harness_make_dir("quit_now");
    harness_result r = harness_run(dir);
    EXPECT_TRUE(harness_exited_cleanly(r));
    // One separator between the base folder and mygame.
    EXPECT_EQ(harness_line_after(r.out, "[Engine] Game Dir: "), dir + "/mygame");
    std::string where = harness_read_file(dir + "/where.txt");
    EXPECT_EQ(harness_line_after(where, "game_dir="), dir + "/mygame");
    EXPECT_EQ(harness_line_after(where, "base_dir="), dir);
    EXPECT_EQ(harness_line_after(r.out, "[Engine] Production Build: "), "no");
    // The log file is written beside the executable, named after the game.
    EXPECT_TRUE(harness_file_exists(dir + "/logs/quitnow.log"));
    harness_remove_dir(dir);
}

TEST(EngineStartup, AnAppFolderBesideTheExecutableMountsNoGameDirectory)
{
    std::string dir = harness_make_dir("quit_now", "");
    harness_result r = harness_run(dir);
    EXPECT_TRUE(harness_exited_cleanly(r));
    EXPECT_EQ(harness_line_after(r.out, "[Engine] Game Dir: "), "(null)");
    EXPECT_EQ(harness_line_after(harness_read_file(dir + "/where.txt"), "game_dir="), dir + "/mygame");
    harness_remove_dir(dir);
}

TEST(EngineStartup, AGameFolderOnTheCommandLineWins)
{
    std::string dir = harness_make_dir("quit_now", "other");
    harness_options o;
    // With the folder before it, --eval starts normally (its file is the
    // framework's business: the game's own main file here).
    o.args = {"other", "--eval", "app/main.rb"};
    harness_result r = harness_run(dir, o);
    EXPECT_TRUE(harness_exited_cleanly(r));
    EXPECT_EQ(harness_line_after(r.out, "[Engine] Game Dir: "), "other");
    EXPECT_EQ(harness_line_after(harness_read_file(dir + "/where.txt"), "game_dir="), "other");
    harness_remove_dir(dir);
}

TEST(EngineStartup, NoGameAtAllStillStartsAndQuitsOnSigterm)
{
    std::string dir = harness_make_dir("");
    harness_options o;
    // Start-up's lines reach the output with the first tick.
    o.sigterm_when_text = "[Engine] Game Dir: ";
    harness_result r = harness_run(dir, o);
    EXPECT_TRUE(harness_exited_cleanly(r));
    EXPECT_TRUE(harness_quit_within(r, QUIT_MOST_S));
    EXPECT_EQ(harness_line_after(r.out, "[Engine] Game Dir: "), "(null)");
    harness_remove_dir(dir);
}

TEST(EngineStartup, FailuresEndWithTheReportAndExitCodeOne)
{
    struct row {
        std::vector<std::string> args;
        std::string message;
    };
    const row rows[] = {
        {{"--eval", "x"}, "The game directory must be provided as the first argument to ./quovant if you want to use --eval."},
        {{"--test", "x"}, "The game directory must be provided as the first argument to ./quovant if you want to use --test."},
        {{"missing"}, "Couldn't mount 'missing' directory: "},
    };
    for (const row &c : rows) {
        std::string dir = harness_make_dir("");
        harness_options o;
        o.args = c.args;
        harness_result r = harness_run(dir, o);
        EXPECT_EQ(r.exit_code, 1) << c.message;
        EXPECT_EQ(r.err.find("\n\nStartup failure!:\n" + c.message), 0u) << r.err;
        harness_remove_dir(dir);
    }
}

// Start-up's failure report on an X server: the box waits for a click, but
// SIGTERM or SIGINT still end the run (exit code 1) and the box with it;
// with SDL's dummy video driver no box is tried even though a display is
// there. Either way the message is on standard error and in the log: the
// missing folder's, or on X (seldom, on a busy machine) SDL's own failure
// to open the display, which comes first and shows the same box.
TEST(EngineStartup, AFailureBoxGivesWayToSigtermAndSigint)
{
    if (std::system("command -v Xvfb >/dev/null 2>&1 && command -v xdotool >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "needs Xvfb and xdotool (scripts/install-deps.sh installs them)";
    struct row {
        const char *driver;
        const char *signal;  // sent once the box is up; empty: no box may be tried
    };
    const row rows[] = {{"x11", "TERM"}, {"x11", "INT"}, {"dummy", ""}};
    for (const row &c : rows) {
        SCOPED_TRACE(std::string(c.driver) + " " + c.signal);
        std::string dir = harness_make_dir("");
        harness_write_file(dir + "/drive.sh", std::string(R"SH(
unset WAYLAND_DISPLAY
export SDL_VIDEODRIVER=)SH") + c.driver + R"SH( SDL_AUDIODRIVER=dummy
export ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0"
sig=)SH" + c.signal + R"SH(
# Windows other than the box: the server's own.
windows() { xdotool search --onlyvisible --class "" | wc -l; }
others=$(windows)
box_up() { [ "$(windows)" -gt "$others" ]; }
# SDL draws the box in a process the showing thread forks: the box is up
# (the engine waits in it) once that process is there.
helper() { cat /proc/$pid/task/$pid/children 2>/dev/null; }
running() { [ -n "$1" ] && s=$(cut -d' ' -f3 /proc/$1/stat 2>/dev/null) && [ -n "$s" ] && [ "$s" != Z ]; }
# A background job starts with SIGINT ignored, unless told otherwise.
env --default-signal=INT ./quovant missing > .stdout 2> .stderr < /dev/null &
pid=$!
box=
if [ -n "$sig" ]; then
  end=$(($(date +%s) + 60))
  until [ -n "$(helper)" ]; do
    kill -0 $pid 2>/dev/null || { echo "ended before its box showed"; exit 1; }
    [ "$(date +%s)" -le $end ] || { echo "no box"; kill -9 $pid; exit 1; }
    sleep 0.05
  done
  box=$(helper)
  kill -$sig $pid
fi
wait $pid
echo $? > .exit
# The box's process ends with the game; no box stays on the screen.
end=$(($(date +%s) + 60))
while running $box || box_up; do
  [ "$(date +%s)" -le $end ] || { echo "the box stayed"; exit 1; }
  sleep 0.05
done
)SH");
        int rc = harness_run_x_script(dir, "drive.sh", "1280x720x24", 100);
        std::string out = harness_read_file(dir + "/.stdout"), err = harness_read_file(dir + "/.stderr");
        std::string context = out + err + harness_read_file(dir + "/.driver") + harness_read_file(dir + "/.xvfb");
        ASSERT_EQ(rc, 0) << context;
        EXPECT_EQ(harness_read_file(dir + "/.exit"), "1\n") << context;
        ASSERT_EQ(err.rfind("\n\nStartup failure!:\n", 0), 0u) << context;
        std::string message = harness_split_lines(err)[3];
        if (!c.signal[0] || message.rfind("SDL_Init(SDL_INIT_VIDEO) failed: ", 0) != 0) {
            EXPECT_EQ(message.rfind("Couldn't mount 'missing' directory: ", 0), 0u) << context;
        }
        EXPECT_TRUE(harness_contains(out, "[Engine] Startup failure! " + message + "\n")) << out;
        harness_remove_dir(dir);
    }
}

TEST(EngineStartup, ProductionMarkerMovesTheWriteDirectoryToThePreferenceFolder)
{
    struct row {
        std::string marker;
        bool production;
    };
    for (const row &c : {row{"", false}, row{"1", true}}) {
        std::string dir = harness_make_dir("quit_now");
        harness_write_file(dir + "/mygame/metadata/QUOVANT_PRODUCTION_BUILD", c.marker);
        // Titles become folder names: separators and parent references are
        // replaced so nothing lands outside the preference folder.
        harness_write_file(dir + "/mygame/metadata/game_metadata.txt",
                           "devid=q\ndevtitle=Dev\ngameid=quitnow\ngametitle=../Up/Game\nversion=1\n");
        harness_options o;
        o.env["XDG_DATA_HOME"] = dir + "/xdg";
        harness_result r = harness_run(dir, o);
        EXPECT_TRUE(harness_exited_cleanly(r));
        std::string pref = dir + "/xdg/___Up_Game";
        // A production build logs to its file only.
        std::string log = harness_read_file((c.production ? pref : dir) + "/logs/quitnow.log");
        EXPECT_EQ(harness_line_after(log, "[Engine] Production Build: "), c.production ? "yes\r" : "no\r");
        EXPECT_EQ(harness_file_exists(dir + "/logs/quitnow.log"), !c.production);
        EXPECT_FALSE(harness_file_exists(dir + "/Up"));
        std::string where = harness_read_file((c.production ? pref : dir) + "/where.txt");
        EXPECT_EQ(harness_line_after(where, "game_dir="), c.production ? pref : dir + "/mygame");
        harness_remove_dir(dir);
    }
}

TEST(SampleGame, RunsWithoutErrorsAndQuitsOnSigterm)
{
    std::string dir = harness_make_dir("../../mygame");
    harness_options o;
    // Two seconds of ticks after the first: the line comes once a second.
    o.args = {"--set", "log.level", "spam"};
    o.sigterm_when_text = "[Engine] Simulation fps: ";
    o.sigterm_when_count = 3;
    harness_result r = harness_run(dir, o);
    EXPECT_TRUE(harness_exited_cleanly(r));
    EXPECT_TRUE(harness_quit_within(r, QUIT_MOST_S));
    EXPECT_NE(r.out.find("The sample game booted."), std::string::npos) << r.out;
    for (const char *bad : {"EXCEPTION", "ERROR", "Failed to reload"})
        EXPECT_EQ((r.out + r.err).find(bad), std::string::npos) << bad << "\n" << r.out << r.err;
    harness_remove_dir(dir);
}
