// The runtime object's service methods, called by a fixture game in the real
// executable; the game prints "name=value" lines and the tests compare them.
#include <gtest/gtest.h>

#include <math.h>
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <sstream>
#include <regex>
#include <string>
#include <vector>

#include "core/quit_watchdog.h"
#include "engine_expect.h"
#include "engine_harness.h"

namespace {

// "name=value" lines the game printed.
std::map<std::string, std::string> game_values(const std::string &out)
{
    return harness_values(harness_without_log_headers(out));
}

std::string value_or_missing(const std::map<std::string, std::string> &values, const std::string &name)
{
    auto it = values.find(name);
    return it == values.end() ? "<missing>" : it->second;
}

struct services_run {
    std::string dir;
    harness_result r;
    std::map<std::string, std::string> values;
    std::string opened;  // what the stub xdg-open was asked to open
};

// Runs the services game once, with a stub xdg-open on PATH; a production
// build writes to a preference folder under the run's folder.
void run_services_game(services_run *run, bool production)
{
    run->dir = harness_make_dir("rt_services");
    std::string bin = run->dir + "/bin";
    std::filesystem::create_directories(bin);
    // SDL opens URLs with xdg-open from PATH: a stub notes each call.
    harness_write_file(bin + "/xdg-open", "#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" + run->dir + "/opened.txt'\n");
    std::filesystem::permissions(bin + "/xdg-open", std::filesystem::perms::owner_all);
    if (production) harness_write_file(run->dir + "/mygame/metadata/QUOVANT_PRODUCTION_BUILD", "1");
    // No game argument: the default layout, mygame beside the executable,
    // whose game folder the engine names by its full path.
    harness_options o;
    o.env["PATH"] = bin + ":" + (getenv("PATH") ? getenv("PATH") : "/usr/bin:/bin");
    o.env["XDG_DATA_HOME"] = run->dir + "/xdg";
    run->r = harness_run(run->dir, o);
    // A production build logs only to its preference folder.
    run->values = game_values(production ? harness_read_file(run->dir + "/xdg/Services/logs/rocks.log") : run->r.out);
    // SDL starts xdg-open without waiting for it: its whole line.
    harness_wait_for_text(run->dir + "/opened.txt", "\n");
    run->opened = harness_read_file(run->dir + "/opened.txt");
}

services_run *run = nullptr;

// One development run shared by the tests of a process: the game calls
// everything on its first tick. Its folder goes when the process ends.
const services_run &run_services()
{
    if (run) return *run;
    run = new services_run;
    atexit([] { harness_remove_dir(run->dir); });
    run_services_game(run, false);
    return *run;
}

long as_long(const std::string &text)
{
    return strtol(text.c_str(), nullptr, 10);
}

double as_double(const std::string &text)
{
    return strtod(text.c_str(), nullptr);
}

}  // namespace

TEST(RuntimeServices, AnswersOfTheServiceMethods)
{
    const services_run &run = run_services();
    ASSERT_TRUE(harness_exited_cleanly(run.r));
    const std::string base = run.dir;
    struct row {
        const char *name;
        std::string want;
    } rows[] = {
        {"platform_linux", "true"},
        {"platform_windows", "false"},
        {"platform_desktop", "true"},
        {"platform_nix", "true"},
        {"platform_mobile", "false"},
        {"platform_unknown", "false"},
        {"exec_echo", "\"hi\\n\""},
        // A failing command still answers what it wrote.
        {"exec_failing", "\"partial\\n\""},
        {"exec_missing", "\"\""},
        {"read_nil", "raised \"* ERROR:\\n~$zub.read_file~ for  failed.\\nnil cannot be converted to String\\n\""},
        {"write_nil", "raised \"* ERROR:\\n~$zub.write_file~ for  failed.\\nnil cannot be converted to String\\n\""},
        {"append_nil", "raised \"* ERROR:\\n~$zub.append_file~ for  failed.\\nnil cannot be converted to String\\n\""},
        {"read_missing", "nil"},
        {"write_absolute", "false"},
        {"write_parent", "false"},
        {"write_backslash", "false"},
        {"write", "true"},
        {"list", "[\"keep.txt\", \"made.txt\"]"},
        {"stat_size", "5"},
        {"delete", "nil"},
        {"list_after_delete", "[\"keep.txt\"]"},
        {"delete_missing", "raised \"Error occurred in delete_file: PHYSFS_ERR_NOT_FOUND\""},
        {"delete_if_exist_missing", "nil"},
        {"delete_if_exist_q", "true"},
        // Readable beside the executable but not deletable: absent, no error.
        {"delete_if_exist_readonly", "nil"},
        // The metadata line is "gameid = rocks".
        {"game_id", "\"rocks\""},
        {"game_directory", "\"mygame/sprites/a.png\""},
        {"relative_game_dir", "\"mygame\""},
        {"game_dir_url", "\"file://" + base + "/mygame/a%20b%23c%3Fd%25%C3%A9\""},
        {"open_game_dir", "nil"},
        {"global_zub_class", "true"},
        {"global_dollar", "\"seen\""},
        {"global_hostile", "\"\""},
        {"global_hostile_call", "\"\""},
        {"global_after_hostile", "\"seen\""},
        {"autocomplete_has_exec", "true"},
        {"autocomplete_has_deprecated", "false"},
        {"window_scale", "2.5"},
        {"window_scale_default", "1.0"},
        {"window_x", "30"},
        {"window_y_default", "-1"},
        {"cli_i", "12"},
        {"cli_i_default", "7"},
        {"version", "true"},
        {"serialize_keys", "[:argv, :platform, :required_files, :reload_list_history]"},
        {"pixels", "[40, 40, 1600]"},
        {"touch", "[0, 1]"},
        {"register_cvar", "[true, 5]"},
        {"spritebox", "[40, 40]"},
        // Coercion methods go from nil; disarming stays for framework code.
        {"disable_nil_coersion", "[true, false, true]"},
    };
    for (const row &r : rows)
        EXPECT_EQ(value_or_missing(run.values, r.name), r.want) << r.name;
    // The refused writes touched nothing outside the game.
    EXPECT_FALSE(harness_file_exists("/tmp/quovant-services-absolute.txt"));
    EXPECT_FALSE(harness_file_exists(base + "/outside.txt"));
    EXPECT_TRUE(harness_file_exists(base + "/font.ttf"));
    EXPECT_FALSE(harness_file_exists(base + "/mygame/data/made.txt"));
    EXPECT_EQ(run.opened, "file://" + base + "/mygame/sub%20dir\n");
}

TEST(RuntimeServices, StringBoxScalesOneMeasurementAndAddsAFifthPerCharacter)
{
    const services_run &run = run_services();
    ASSERT_TRUE(harness_exited_cleanly(run.r));
    // The raw boxes are measured at 102 pixels (size enum 40).
    std::regex raw_pair("\\[([0-9.]+), ([0-9.]+)\\]");
    std::smatch m_abc, m_e;
    std::string raw_abc = value_or_missing(run.values, "stringbox_raw_abc");
    std::string raw_e = value_or_missing(run.values, "stringbox_raw_e");
    ASSERT_TRUE(std::regex_match(raw_abc, m_abc, raw_pair)) << raw_abc;
    ASSERT_TRUE(std::regex_match(raw_e, m_e, raw_pair)) << raw_e;
    double abc[2] = {as_double(m_abc[1]), as_double(m_abc[2])};
    double accents[2] = {as_double(m_e[1]), as_double(m_e[2])};
    ASSERT_GT(abc[0], 0.0) << run.r.out;
    ASSERT_GT(accents[0], 0.0) << run.r.out;
    struct row {
        const char *name;
        const double *raw;
        int target;       // 22 + 2 x size enum
        int characters;   // UTF-8 characters, not bytes
    } rows[] = {
        {"stringbox_abc", abc, 22, 3},
        {"stringbox_abc_size2", abc, 26, 3},
        {"stringbox_e", accents, 22, 10},
    };
    std::regex pair("\\[(\\d+), (\\d+)\\]");
    for (const row &r : rows) {
        std::string got = value_or_missing(run.values, r.name);
        std::smatch m;
        ASSERT_TRUE(std::regex_match(got, m, pair)) << r.name << " " << got;
        long want_w = (long)ceil(r.raw[0] * r.target / 102.0 + r.characters * 0.2);
        EXPECT_EQ(as_long(m[1]), want_w) << r.name << " raw " << r.raw[0];
        EXPECT_EQ(as_long(m[2]), (long)ceil(r.raw[1] * r.target / 102.0)) << r.name;
    }
}

TEST(RuntimeServices, WritingTheMailboxMakesTheNextCheckRunIt)
{
    const services_run &run = run_services();
    ASSERT_TRUE(harness_exited_cleanly(run.r));
    // Written on tick 0; the unforced check would come 60 steps later.
    std::string at = value_or_missing(run.values, "mailbox_ran_at");
    ASSERT_NE(at, "<missing>") << run.r.out;
    EXPECT_LE(as_long(at), 3);
}

TEST(RuntimeServices, CommandLineSwitchesAsAHash)
{
    const services_run &run = run_services();
    ASSERT_TRUE(harness_exited_cleanly(run.r));
    struct row {
        const char *name;
        const char *want;
    } rows[] = {
        // Values stay text.
        {"cli_speed", "{:quovant=>\"mygame\", :speed=>\"2\"}"},
        {"cli_bare", "{:quovant=>\"mygame\"}"},
        {"cli_dot", "{:quovant=>\"\"}"},
        // The dash stays in the switch's Symbol; a switch alone has nil.
        {"cli_no_tick", "{:quovant=>\"mygame\", :eval=>\"app/e.rb\", :\"no-tick\"=>nil}"},
        // A piece without a key is dropped.
        {"cli_keyless", "{:quovant=>\"mygame\", :speed=>\"3\"}"},
        {"cli_spaced_value", "{:quovant=>\"my game\", :set=>\"a b\"}"},
        {"cli_this_run", "{:quovant=>\"mygame\"}"},
    };
    for (const row &r : rows)
        EXPECT_EQ(value_or_missing(run.values, r.name), r.want) << r.name;
}

TEST(RuntimeServices, ProductionGameFolderIsTheWriteFolder)
{
    services_run production;
    run_services_game(&production, true);
    ASSERT_TRUE(harness_exited_cleanly(production.r));
    struct row {
        const char *name;
        const char *want;
    } rows[] = {
        {"relative_game_dir", "\"\""},
        {"game_directory", "\"sprites/a.png\""},
        // The game's own data/ and the file written to the preference folder.
        {"list", "[\"keep.txt\", \"made.txt\"]"},
        {"list_after_delete", "[\"keep.txt\"]"},
        {"write", "true"},
        {"delete", "nil"},
    };
    for (const row &r : rows)
        EXPECT_EQ(value_or_missing(production.values, r.name), r.want) << r.name;
    harness_remove_dir(production.dir);
}

// Commands run by the engine, never by a copy of the game: blank ones start
// nothing, a missing one answers its empty output, and no process stays.
TEST(RuntimeServices, ShellCommandsAnswerAndLeaveNoProcess)
{
    harness_options o;
    o.args = {"mygame", "--eval", "app/e.rb", "--no-tick"};
    o.timeout_seconds = 30;
    harness_game g = harness_run_fixture("rt_exec", o);
    ASSERT_FALSE(g.r.timed_out) << g.r.out << g.r.err;
    EXPECT_EQ(g.r.exit_code, 0) << g.r.out << g.r.err;
    std::map<std::string, std::string> v = game_values(g.r.out);
    const std::pair<const char *, const char *> expected[] = {
        {"blank", "\"\""},
        {"nil", "\"\""},
        {"spaces", "\"\""},
        {"echo", "\"hi\\n\""},
        {"missing", "\"\""},
        {"stderr_not_captured", "\"out\\n\""},
        {"backtick", "\"a b\""},
        {"backtick_status", "3"},
        {"pipe_ignored", "false"},
        {"children", "1"},
    };
    for (const auto &e : expected)
        EXPECT_EQ(value_or_missing(v, e.first), e.second) << e.first << "\n" << g.r.out;
    EXPECT_TRUE(harness_contains(harness_without_log_headers(g.r.out), "\nfrom-system\n")) << g.r.out;
    harness_remove_dir(g.dir);
}

// Each group must be gone; what is left is ended here, so that a failure
// leaves nothing running either.
void expect_groups_ended(const std::vector<int> &groups)
{
    for (int group : groups) {
        ASSERT_GT(group, 1);
        std::vector<int> left = harness_live_group_members(group);
        EXPECT_TRUE(left.empty()) << "group " << group << " still has " << left.size() << " processes";
        if (!left.empty())
            kill(-group, SIGKILL);
    }
}

// A command returns when its shell exits, not when everything it started in
// the background lets go of its output; what it prints past 16 MB is dropped
// with a warning; it sees no descriptor of the engine; quitting ends what it
// left running.
TEST(RuntimeServices, ShellCommandsReturnWithTheirShellAndEndAtQuit)
{
    harness_options o;
    o.args = {"mygame", "--eval", "app/background.rb", "--no-tick"};
    harness_game g = harness_run_fixture("rt_exec", o);
    std::map<std::string, std::string> v = game_values(g.r.out);
    std::vector<int> groups;
    std::istringstream listed(value_or_missing(v, "groups"));
    for (int group; listed >> group;)
        groups.push_back(group);
    EXPECT_EQ(groups.size(), 2u) << g.r.out;
    expect_groups_ended(groups);
    ASSERT_TRUE(harness_exited_cleanly(g.r)) << g.r.out << g.r.err;
    const std::pair<const char *, const char *> expected[] = {
        {"pipe_holder_returned_while_it_runs", "true"},
        {"redirected_returned_while_it_runs", "true"},
        {"foreground_waited", "\"late\\n\""},
        {"background_waited_for", "\"bg\\n\""},
        {"status", "[\"\", 3]"},
        {"descriptors", "[\"0\", \"1\", \"2\"]"},
        {"log_close_on_exec", "true"},
        {"capped_size", "16777216"},
        {"after_cap", "\"still fine\\n\""},
    };
    for (const auto &e : expected)
        EXPECT_EQ(value_or_missing(v, e.first), e.second) << e.first;
    EXPECT_EQ(harness_count_of(g.r.out, "A command printed more than 16 MB: the first 16 MB were kept, 83222784 more "
                                        "bytes dropped. The command: head -c 100000000 /dev/zero"),
              1u)
        << g.r.out;
    harness_remove_dir(g.dir);
}

// The quit request comes while the tick waits for a command: the command is
// asked to end, and the game quits as usual; one that ignores the request is
// ended with its process group by the quit watchdog.
TEST(RuntimeServices, QuitEndsTheCommandTheTickWaitsFor)
{
    const struct {
        const char *command;
        int exit_code;
        bool returned;
    } cases[] = {
        {"exec sleep 300", 0, true},
        // sleep inherits the ignored signal.
        {"trap '' TERM; sleep 300", 1, false},
    };
    for (const auto &c : cases) {
        const std::string dir = harness_make_dir("rt_exec_quit");
        harness_write_file(dir + "/mygame/command.txt", c.command);
        harness_options o;
        o.sigterm_when_file = "sleeper.txt";
        o.sigterm_when_text = "\n";
        harness_result r = harness_run(dir, o);
        const int group = atoi(harness_read_file(dir + "/sleeper.txt").c_str());
        expect_groups_ended({group});
        EXPECT_FALSE(r.timed_out) << c.command;
        EXPECT_EQ(r.exit_code, c.exit_code) << c.command << r.out << r.err;
        // A command that returns lets the quit go on as usual; the watchdog
        // ends one that does not three seconds in, and its group a second
        // later, then writes the log's last lines.
        EXPECT_TRUE(harness_quit_within(
            r, c.returned ? QUIT_BOUND_MS / 1000.0 : (QUIT_WATCHDOG_MS + 1000 + QUIT_WATCHDOG_FLUSH_MS) / 1000.0 + 4.0))
            << c.command;
        EXPECT_EQ(harness_contains(r.out, "the command returned"), c.returned) << c.command << r.out;
        EXPECT_EQ(harness_contains(r.out, "did not return within 3 seconds of the quit request"), !c.returned)
            << c.command;
        harness_remove_dir(dir);
    }
}

// A game started from a terminal: a command that asks that terminal for a
// line finds none (it runs without a controlling terminal) and goes on, and
// one with a process stopped by a signal is ended with what it printed so
// far. Either way the command returns and the game ticks on.
TEST(RuntimeServices, NoCommandCanStopTheGame)
{
    harness_options o;
    o.controlling_terminal = true;
    harness_game g = harness_run_fixture("rt_exec_tty", o);
    ASSERT_FALSE(g.r.timed_out) << g.r.out << g.r.err;
    EXPECT_EQ(g.r.exit_code, 0) << g.r.out << g.r.err;
    std::map<std::string, std::string> v = game_values(g.r.out);
    const std::pair<const char *, const char *> expected[] = {
        {"tty_read", "[\"status 1\\n\", 0]"},
        {"tty_shell_read", "[\"status 2\\n\", 0]"},
        {"ttin", "[\"before\\nafter\\n\", 0]"},
        {"stops_itself", "[\"before\\n\", 137]"},
        {"child_stops", "[\"before\\n\", 137]"},
        {"ticked", "30"},
    };
    for (const auto &e : expected)
        EXPECT_EQ(value_or_missing(v, e.first), e.second) << e.first << "\n" << g.r.out;
    EXPECT_EQ(harness_count_of(g.r.out, "A command was stopped by a signal and has been ended. The command: echo before;"),
              2u)
        << g.r.out;
    harness_remove_dir(g.dir);
}

// The file services answer alike wherever the game folder lies: beside the
// executable, elsewhere named by a relative path, or by an absolute one;
// what they write lands in that folder.
TEST(RuntimeServices, FileServicesAnswerAlikeForEveryGameFolderLayout)
{
    const std::string base = harness_make_dir("rt_files");
    const std::string other = harness_make_dir("");
    std::filesystem::copy(base + "/mygame", other + "/x", std::filesystem::copy_options::recursive);
    const std::string other_name = std::filesystem::path(other).filename().string();
    struct layout {
        const char *name;
        std::vector<std::string> args;
        std::string game;
    } layouts[] = {
        {"beside the executable", {}, base + "/mygame"},
        {"relative path outside", {"../" + other_name + "/x"}, other + "/x"},
        {"absolute path", {other + "/x"}, other + "/x"},
    };
    const std::pair<const char *, const char *> expected[] = {
        {"write", "true"},
        {"read", "\"w1\""},
        {"list_app", "[\"main.rb\"]"},
        {"list_data", "[\"w.txt\"]"},
        {"stat", "[2, :regular]"},
        {"delete", "nil"},
        {"stat_after", "nil"},
        {"read_after", "nil"},
        {"list_after", "[]"},
        {"delete_again", "\"raised RuntimeError: Error occurred in delete_file: PHYSFS_ERR_NOT_FOUND\""},
        {"delete_nil",
         "\"raised ArgumentError: ~$zub.delete_file~ needs the path of a file below the game folder, not nil "
         "(that is the game folder itself).\""},
        {"delete_empty",
         "\"raised ArgumentError: ~$zub.delete_file~ needs the path of a file below the game folder, not \\\"\\\" "
         "(that is the game folder itself).\""},
        {"delete_dot",
         "\"raised ArgumentError: ~$zub.delete_file~ needs the path of a file below the game folder, not \\\"./\\\" "
         "(that is the game folder itself).\""},
        {"delete_parent", "\"raised RuntimeError: Error occurred in delete_file: PHYSFS_ERR_BAD_FILENAME\""},
        {"kept", "true"},
    };
    for (const layout &l : layouts) {
        std::filesystem::remove_all(l.game + "/data");
        harness_options o;
        o.args = l.args;
        o.timeout_seconds = 30;
        harness_result r = harness_run(base, o);
        ASSERT_FALSE(r.timed_out) << l.name << "\n" << r.out << r.err;
        std::map<std::string, std::string> v = game_values(r.out);
        for (const auto &e : expected)
            EXPECT_EQ(value_or_missing(v, e.first), e.second) << l.name << ": " << e.first << "\n" << r.out;
        EXPECT_EQ(harness_read_file(l.game + "/data/kept.txt"), "k") << l.name;
        EXPECT_TRUE(harness_file_exists(l.game + "/app/main.rb")) << l.name;
    }
    harness_remove_dir(other);
    harness_remove_dir(base);
}
