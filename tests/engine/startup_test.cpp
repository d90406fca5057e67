// Runs the real executable headless on small fixture games.
#include <gtest/gtest.h>

#include <regex>

#include "engine_expect.h"
#include "engine_harness.h"

TEST(EngineRun, TicksAtSixtyHertzAndQuitsWhenTheGameAsks)
{
    std::string dir = harness_make_dir("ticks60");
    harness_result r = harness_run(dir);
    EXPECT_TRUE(harness_exited_cleanly(r));
    EXPECT_NE(r.out.find("boot tick_count=-1"), std::string::npos) << r.out;
    std::smatch m;
    ASSERT_TRUE(std::regex_search(r.out, m, std::regex("ticks=120 elapsed=(\\d+)"))) << r.out << r.err;
    int ms = std::stoi(m[1]);
    // 120 ticks at 60 Hz take two seconds; allow a loaded machine some slack.
    EXPECT_GT(ms, 1800);
    EXPECT_LT(ms, 2600);
    harness_remove_dir(dir);
}

TEST(EngineRun, QuitsCleanlyOnSigterm)
{
    std::string dir = harness_make_dir("ticks60");
    harness_options o;
    o.sigterm_after_ms = 700;
    harness_result r = harness_run(dir, o);
    EXPECT_TRUE(harness_exited_cleanly(r));
    EXPECT_EQ(r.out.find("ticks=120"), std::string::npos);
    harness_remove_dir(dir);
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
    o.sigterm_after_ms = 500;
    harness_result r = harness_run(dir, o);
    EXPECT_TRUE(harness_exited_cleanly(r));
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
    o.sigterm_after_ms = 1500;
    harness_result r = harness_run(dir, o);
    EXPECT_TRUE(harness_exited_cleanly(r));
    EXPECT_NE(r.out.find("The sample game booted."), std::string::npos) << r.out;
    for (const char *bad : {"EXCEPTION", "ERROR", "Failed to reload"})
        EXPECT_EQ((r.out + r.err).find(bad), std::string::npos) << bad << "\n" << r.out << r.err;
    harness_remove_dir(dir);
}
