// Hot reload seen from outside: the test edits the game's files while the
// real executable runs them. The game (tests/fixtures/rt_hotreload) writes
// "status.txt" every 5 ticks with its library's version, a counter kept in
// args.state and the tick at which that state was first filled, and quits
// once "quit.txt" exists.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <chrono>
#include <ctime>
#include <filesystem>
#include <functional>
#include <sstream>
#include <string>
#include <thread>

#include "engine_expect.h"
#include "engine_harness.h"

namespace fs = std::filesystem;

namespace {

struct game_status {
    int version = 0;
    long counter = 0;
    long first_tick = -1;  // the tick at which args.state was first filled
};

class running_game {
public:
    // prepare, when given, edits the game folder before the game starts.
    explicit running_game(const std::string &fixture,
                          const std::function<void(const std::string &game)> &prepare = nullptr)
        : dir_(harness_make_dir(fixture)), game_(dir_ + "/mygame")
    {
        if (prepare)
            prepare(game_);
        harness_options o;
        // Only a safety net: a passing test quits the game through quit.txt.
        o.timeout_seconds = 180;
        thread_ = std::thread([this, o] { result_ = harness_run(dir_, o); });
    }

    ~running_game()
    {
        if (thread_.joinable()) {
            quit();
            thread_.join();
        }
        harness_remove_dir(dir_);
    }

    const std::string &game() const { return game_; }
    const std::string &dir() const { return dir_; }

    // Writes a game file with a modification time of its own, seconds
    // apart from any earlier one, so the change is seen whatever the clock.
    void write(const std::string &relative, const std::string &text)
    {
        std::string path = game_ + "/" + relative;
        harness_write_file(path, text);
        mtime_offset_ += 10;
        fs::last_write_time(path, fs::file_time_type::clock::now() + std::chrono::seconds(mtime_offset_));
    }

    // Writes a game file and sets its modification time to exactly
    // seconds + nanoseconds since 1970.
    void write_pinned(const std::string &relative, const std::string &text, time_t seconds, long nanoseconds)
    {
        std::string path = game_ + "/" + relative;
        harness_write_file(path, text);
        struct timespec times[2] = {{seconds, nanoseconds}, {seconds, nanoseconds}};
        utimensat(AT_FDCWD, path.c_str(), times, 0);
    }

    game_status status() const
    {
        game_status s;
        std::istringstream in(harness_read_file(game_ + "/status.txt"));
        if (!(in >> s.version >> s.counter >> s.first_tick))
            return game_status{};
        return s;
    }

    // Polls until cond holds or seconds have passed.
    static bool wait_for(const std::function<bool()> &cond, double seconds = 30.0)
    {
        auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
        while (std::chrono::steady_clock::now() < end) {
            if (cond())
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return cond();
    }

    game_status wait_for_version(int version, double seconds = 30.0)
    {
        game_status s;
        wait_for([&] {
            s = status();
            return s.version == version;
        }, seconds);
        return s;
    }

    void quit() { harness_write_file(game_ + "/quit.txt", "quit"); }

    harness_result finish()
    {
        quit();
        thread_.join();
        return result_;
    }

private:
    std::string dir_;
    std::string game_;
    std::thread thread_;
    harness_result result_;
    int mtime_offset_ = 0;
};


size_t count(const std::string &text, const std::string &part)
{
    size_t n = 0;
    for (size_t pos = text.find(part); pos != std::string::npos; pos = text.find(part, pos + 1))
        n++;
    return n;
}

const char *const library_v2 = "def lib_version\n  2\nend\n";

}  // namespace

TEST(RuntimeReload, EditedRequiredFileTakesEffectAndStateIsKept)
{
    running_game g("rt_hotreload");
    game_status before = g.wait_for_version(1);
    ASSERT_EQ(before.version, 1);
    g.write("app/lib.rb", library_v2);
    game_status after = g.wait_for_version(2);
    EXPECT_EQ(after.version, 2);
    // Files are checked every 60 steps; counted in the game's ticks (the
    // counter's), which a busy machine slows down as much as the checks.
    EXPECT_LT(after.counter - before.counter, 150) << "the edit took effect after that many ticks";
    // The counter lives in args.state: a reload must not reset it.
    EXPECT_GT(after.counter, before.counter);
    EXPECT_EQ(after.first_tick, before.first_tick);
    harness_result r = g.finish();
    EXPECT_TRUE(harness_exited_cleanly(r));
    EXPECT_EQ(count(r.out, "* INFO: =app/lib.rb= reloaded."), 2u) << r.out;
}

TEST(RuntimeReload, SaveInsideTheDebounceWindowStillLoads)
{
    running_game g("rt_hotreload");
    ASSERT_EQ(g.wait_for_version(1).version, 1);
    // Version 2 saves version 3 the moment it loads, so the next check sees
    // a change less than 60 ticks after the last load of the file.
    g.write("app/lib.rb",
            "def lib_version\n  2\nend\n"
            "$zub.write_file \"app/lib.rb\", \"def lib_version\\n  3\\nend\\n\"\n");
    ASSERT_EQ(g.wait_for_version(2).version, 2);
    EXPECT_EQ(g.wait_for_version(3).version, 3) << "the save made during the debounce window was lost";
    harness_result r = g.finish();
    EXPECT_TRUE(harness_exited_cleanly(r));
}

TEST(RuntimeReload, ReloadThatRaisesPausesUntilAFixLoads)
{
    running_game g("rt_hotreload");
    ASSERT_EQ(g.wait_for_version(1).version, 1);
    g.write("app/lib.rb", "raise \"reload boom\"\n");
    std::string report_path = g.dir() + "/logs/exceptions/current.txt";
    ASSERT_TRUE(running_game::wait_for([&] { return harness_contains(harness_read_file(report_path), "reload boom"); }));
    std::string report = harness_read_file(report_path);
    EXPECT_TRUE(harness_contains(report, "# ** Failed to reload app/lib.rb.\n# reload boom (RuntimeError)")) << report;

    // Paused: the game's tick, which writes the status, no longer runs.
    game_status paused = g.status();
    std::this_thread::sleep_for(std::chrono::milliseconds(600));
    EXPECT_EQ(g.status().counter, paused.counter);
    EXPECT_EQ(paused.version, 1) << "the running code stays as it was";

    g.write("app/lib.rb", "def lib_version\n  4\nend\n");
    game_status fixed = g.wait_for_version(4);
    EXPECT_EQ(fixed.version, 4);
    EXPECT_GT(fixed.counter, paused.counter);
    harness_result r = g.finish();
    EXPECT_TRUE(harness_exited_cleanly(r));
    EXPECT_TRUE(harness_contains(r.out, "* ERROR: =app/lib.rb= failed to load.")) << r.out;
    // Loaded at boot and after the fix, never for the failed attempt.
    EXPECT_EQ(count(r.out, "* INFO: =app/lib.rb= reloaded."), 2u) << r.out;
}

TEST(RuntimeReload, SyntaxErrorSavedWhileRunningPausesAndKeepsTheRunningCode)
{
    running_game g("rt_hotreload");
    ASSERT_EQ(g.wait_for_version(1).version, 1);
    g.write("app/lib.rb", "def lib_version\n  2\n");
    std::string report_path = g.dir() + "/logs/exceptions/current.txt";
    ASSERT_TRUE(running_game::wait_for(
        [&] { return harness_contains(harness_read_file(report_path), "** Failed to reload app/lib.rb."); }));
    EXPECT_TRUE(harness_contains(harness_read_file(report_path), "\n# line 3:")) << harness_read_file(report_path);
    game_status paused = g.status();
    std::this_thread::sleep_for(std::chrono::milliseconds(600));
    EXPECT_EQ(g.status().counter, paused.counter);
    EXPECT_EQ(paused.version, 1);

    g.write("app/lib.rb", "def lib_version\n  5\nend\n");
    EXPECT_EQ(g.wait_for_version(5).version, 5);
    harness_result r = g.finish();
    EXPECT_TRUE(harness_exited_cleanly(r));
    // The parser's message is shown in the log as well as in the report.
    EXPECT_TRUE(harness_contains(r.out, "** Failed to reload app/lib.rb.\nline 3:")) << r.out;
    // The broken text never reached the engine.
    EXPECT_FALSE(harness_contains(r.err, "* Failed to reload app/lib.rb")) << r.err;
}

TEST(RuntimeReload, MailboxCodeRunsOnceAndTheMailboxIsEmptied)
{
    running_game g("rt_hotreload");
    ASSERT_EQ(g.wait_for_version(1).version, 1);
    const std::string code = "$mailbox_runs = ($mailbox_runs || 0) + 1\n"
                             "$zub.write_file \"mailbox_ran.txt\", \"ran #{$mailbox_runs}\"";
    g.write("app/mailbox.rb", code + "\n");
    std::string ran_path = g.game() + "/mailbox_ran.txt";
    ASSERT_TRUE(running_game::wait_for([&] { return harness_read_file(ran_path) == "ran 1"; }));
    ASSERT_TRUE(running_game::wait_for([&] { return harness_read_file(g.game() + "/app/mailbox.rb").empty(); }));

    std::vector<std::string> copies;
    for (const auto &entry : fs::directory_iterator(g.game() + "/app/mailbox-processed"))
        copies.push_back(entry.path().string());
    ASSERT_EQ(copies.size(), 1u);
    EXPECT_EQ(fs::path(copies[0]).filename().string().rfind("mailbox-", 0), 0u) << copies[0];
    EXPECT_EQ(harness_read_file(copies[0]), code);

    // Emptied, the mailbox runs nothing more.
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    EXPECT_EQ(harness_read_file(ran_path), "ran 1");
    harness_result r = g.finish();
    EXPECT_TRUE(harness_exited_cleanly(r));
}

// Saves that whole-second times cannot tell apart: the second of each pair
// has the size of the first and a time in the same second (or the very same
// time), and must load all the same.
TEST(RuntimeReload, EverySaveLoadsThoughTimesAndSizesMatch)
{
    running_game g("rt_hotreload");
    ASSERT_EQ(g.wait_for_version(1).version, 1);
    auto library = [](int version) { return "def lib_version\n  " + std::to_string(version) + "\nend\n"; };
    // One second ahead of the clock, so the pair shares a second that has
    // not begun yet whatever the machine's load.
    const time_t second = time(nullptr) + 1;
    struct pair_case {
        const char *name;
        long first_ns;
        long second_ns;  // -1: no time set, the clock's own
    };
    const pair_case cases[] = {
        {"same second, different nanoseconds", 100000000, 200000000},
        {"the very same time", 300000000, 300000000},
        {"100 ms apart on the clock", -1, -1},
    };
    int version = 1;
    for (const pair_case &c : cases) {
        SCOPED_TRACE(c.name);
        version++;
        if (c.first_ns >= 0)
            g.write_pinned("app/lib.rb", library(version), second, c.first_ns);
        else
            harness_write_file(g.game() + "/app/lib.rb", library(version));
        if (c.first_ns >= 0)
            ASSERT_EQ(g.wait_for_version(version).version, version);
        else
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        version++;
        if (c.second_ns >= 0)
            g.write_pinned("app/lib.rb", library(version), second, c.second_ns);
        else
            harness_write_file(g.game() + "/app/lib.rb", library(version));
        EXPECT_EQ(g.wait_for_version(version).version, version) << "the second save was never loaded";
    }
    harness_result r = g.finish();
    EXPECT_TRUE(harness_exited_cleanly(r));
}

// The mailbox is emptied once its command ran; a second command written the
// moment after (in the same second) must run too. A command already waiting
// when the game starts runs as well.
TEST(RuntimeReload, MailboxCommandsWrittenMomentsApartBothRun)
{
    running_game g("rt_hotreload", [](const std::string &game) {
        // Checked every 3 steps from here on.
        harness_write_file(game + "/app/mailbox.rb", "$zub.suppress_mailbox = false\n");
    });
    ASSERT_EQ(g.wait_for_version(1).version, 1);
    const std::string mailbox = g.game() + "/app/mailbox.rb";
    auto emptied = [&] { return harness_file_exists(mailbox) && harness_read_file(mailbox).empty(); };
    ASSERT_TRUE(running_game::wait_for(emptied)) << "the command waiting at start never ran";

    harness_write_file(mailbox, "$zub.append_file \"mail.txt\", \"one\\n\"\n");
    ASSERT_TRUE(running_game::wait_for(emptied));
    std::this_thread::sleep_for(std::chrono::milliseconds(80));
    harness_write_file(mailbox, "$zub.append_file \"mail.txt\", \"two\\n\"\n");
    EXPECT_TRUE(running_game::wait_for([&] { return harness_read_file(g.game() + "/mail.txt") == "one\ntwo\n"; }))
        << harness_read_file(g.game() + "/mail.txt");
    EXPECT_TRUE(running_game::wait_for(emptied)) << "the second command stayed in the mailbox";
    harness_result r = g.finish();
    EXPECT_TRUE(harness_exited_cleanly(r));
}
