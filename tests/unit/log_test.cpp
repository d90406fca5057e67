/*
 * Tests the log module: entries are queued only between log_init and log_quit, filtered by level
 * and subsystem when log_configure runs and as they are written, formatted into lines, then
 * published to standard output and to a file under the PhysicsFS write directory, directly or
 * later through the janitor. LogTest restarts logging and the cvar registry around every test, and
 * LogFileTest adds a temporary write directory. Each take_all detaches and frees the queue, so
 * every call sees only what was queued since the last one. Log cvars must be set before
 * log_configure, because afterwards the text ones refuse changes.
 */
#include "core/log.h"

#include "core/cvar.h"
#include "core/janitor.h"
#include "core/stdout_queue.h"

#include <SDL_stdinc.h>
#include <gtest/gtest.h>
#include <physfs.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "held_janitor.h"
#include "temp_folder.h"

namespace fs = std::filesystem;

namespace {

// Owned copy of one entry's level, ticks, subsystem and message, so comparisons still work after
// the entries have been freed.
struct taken_line {
    uint32_t level;
    uint64_t ticks;
    std::string subsystem;
    std::string message;
};

// Detaches the queue and copies it out, so tests compare plain values.
std::vector<taken_line> take_all() {
    std::vector<taken_line> lines;
    // The whole queue is detached at once, and the list must not be read after log_free_entries,
    // which is why each entry is copied inside the loop.
    log_entry *list = log_take_entries();
    for (const log_entry *entry = list; entry; entry = entry->next) {
        lines.push_back({entry->level, entry->ticks, entry->subsystem, entry->message});
    }
    log_free_entries(list);
    return lines;
}

// Compares only the first prefix.size() characters. A text shorter than the prefix compares
// unequal, and an empty prefix always matches.
bool starts_with(const std::string &text, const std::string &prefix) { return text.compare(0, prefix.size(), prefix) == 0; }

// Builds an entry that was never queued, with next null and the trailing fields null, zero and
// false, for tests that call log_format_line or log_publish directly. The strings are borrowed
// literals.
log_entry make_entry(uint32_t level, uint32_t ticks, const char *subsystem, const char *message) {
    return log_entry{level, ticks, subsystem, message, nullptr, nullptr, nullptr, 0, false};
}

// Logging started afresh for every test, with an empty cvar registry; the
// log cvars get their values as pending ones, the way the command line and
// cvar files give them. Standard output stays quiet unless a test asks, and
// no log file is opened outside LogFileTest.
class LogTest : public ::testing::Test {
protected:
    // Both modules are quit first, so a previous test or the restart in ThresholdFromLevelCvar
    // leaves no state behind. log.stdout starts false, so nothing published reaches the terminal
    // unless a test switches it on.
    void SetUp() override {
        log_quit();
        cvar_quit();
        cvar_set("log.stdout", "false");
        // Another test may have left PhysicsFS running; only file tests want a log file.
        if (!wants_file_) cvar_set("log.filename", "");
        // Init queues the three banner lines that InitQueuesTheBanner checks. Tests drop them
        // through configure() or a first take_all.
        ASSERT_TRUE(log_init());
    }

    // Must stay repeatable: ThresholdFromLevelCvar calls it mid-test, followed by SetUp, and it
    // runs again at the test's end.
    void TearDown() override {
        log_quit();
        cvar_quit();
    }

    // Configures, then forgets what was queued so far (banner, cvar lines).
    void configure() {
        // The lines dropped here include the banner and whatever configuring itself queued, so
        // later counts see only the test's own entries.
        ASSERT_TRUE(log_configure());
        take_all();
    }

    // Set by LogFileTest before it calls LogTest::SetUp. While false, log.filename is cleared and
    // no file is opened.
    bool wants_file_ = false;
};

// A temporary write directory with "logs" in it, as start-up prepares it.
class LogFileTest : public LogTest {
protected:
    // The write directory and its logs folder must exist, and wants_file_ must be set, before
    // LogTest::SetUp runs. Otherwise log.filename would be cleared and the file would have nowhere
    // to open.
    void SetUp() override {
        ASSERT_TRUE(physfs_started());
        // The saved write directory is put back in TearDown, so tests that run later see the
        // directory they expect.
        saved_write_dir_.save();
        ASSERT_TRUE(make_temp_folder("quovant-log", &dir_));
        ASSERT_NE(PHYSFS_setWriteDir(dir_.c_str()), 0);
        fs::create_directories(dir_ / "logs");
        wants_file_ = true;
        LogTest::SetUp();
    }

    void TearDown() override {
        LogTest::TearDown();  // closes the log file before the directory goes
        saved_write_dir_.restore();
        remove_temp_folder(dir_);
    }

    fs::path dir_;
    saved_write_dir saved_write_dir_;
};

// The three parts are, in order, the level character, the seconds and the bracketed subsystem.
// Ticks 83500 give 000083, which is whole seconds padded to six digits.
TEST_F(LogTest, LineHasEachPrefixOnlyWhenSwitchedOn) {
    const log_entry entry = make_entry(LOG_WARN, 83500, "Engine", "msg");
    struct line_case {
        log_line_parts parts;
        const char *line;
    };
    const line_case cases[] = {
        {{true, true, true}, "# 000083 [Engine] msg"},
        {{false, true, true}, "000083 [Engine] msg"},
        {{true, false, true}, "# [Engine] msg"},
        {{true, true, false}, "# 000083 msg"},
        {{false, false, false}, "msg"},
    };
    for (const line_case &c : cases) {
        char *line = log_format_line(&entry, c.parts);
        ASSERT_NE(line, nullptr);
        EXPECT_STREQ(line, c.line);
        SDL_free(line);
    }
}

// Seconds are truncated, not rounded: 999 gives 000000 and 83999 gives 000083. Above six digits
// nothing is cut, so 4294967295, the largest uint32, gives 4294967. Level 42 and LOG_NOTHING print
// the same character as debug.
TEST_F(LogTest, LineLevelCharacterAndSecondsForEveryLevel) {
    struct level_case {
        uint32_t level;
        uint32_t ticks;
        const char *line;
    };
    const level_case cases[] = {
        {LOG_SPAM, 0, ". 000000 [S] m"},
        {LOG_DEBUG, 999, "? 000000 [S] m"},
        {LOG_INFO, 1000, "- 000001 [S] m"},
        {LOG_WARN, 83999, "# 000083 [S] m"},
        {LOG_ERROR, 1234567890, "! 1234567 [S] m"},  // more than six digits are kept
        {LOG_UNFILTERED, 4294967295u, "* 4294967 [S] m"},
        {42, 5000, "? 000005 [S] m"},  // unknown levels still print
        {LOG_NOTHING, 5000, "? 000005 [S] m"},
    };
    for (const level_case &c : cases) {
        const log_entry entry = make_entry(c.level, c.ticks, "S", "m");
        char *line = log_format_line(&entry, {true, true, true});
        ASSERT_NE(line, nullptr);
        EXPECT_STREQ(line, c.line) << "level " << c.level;
        SDL_free(line);
    }
}

// The banner is unfiltered and from Engine, so it passes every threshold except nothing.
TEST_F(LogTest, InitQueuesTheBanner) {
    const std::vector<taken_line> lines = take_all();
    ASSERT_EQ(lines.size(), 3u);
    for (const taken_line &line : lines) {
        EXPECT_EQ(line.level, LOG_UNFILTERED);
        EXPECT_EQ(line.subsystem, "Engine");
    }
    EXPECT_TRUE(starts_with(lines[0].message, "Log started at ")) << lines[0].message;
    EXPECT_TRUE(starts_with(lines[1].message, "This copy of the engine is git hash ")) << lines[1].message;
    EXPECT_NE(lines[1].message.find(", built on "), std::string::npos);
    EXPECT_EQ(lines[2].message, std::string("Platform: ") + SDL_GetPlatform());
}

TEST_F(LogTest, MissingTextsAreStoredAsPlaceholders) {
    take_all();
    qvx_log_write(nullptr, LOG_INFO, nullptr);
    log_info("Game", "%s=%d", "answer", 42);
    const std::vector<taken_line> lines = take_all();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].subsystem, "???");
    EXPECT_EQ(lines[0].message, "(null)");
    EXPECT_EQ(lines[1].subsystem, "Game");
    EXPECT_EQ(lines[1].message, "answer=42");
    EXPECT_LE(lines[0].ticks, lines[1].ticks);
}

// After quit, writes are dropped rather than queued, and an empty queue is taken as null.
TEST_F(LogTest, NothingIsQueuedOutsideInitAndQuit) {
    log_quit();
    qvx_log_write("Engine", LOG_ERROR, "after quit");
    log_error("Engine", "after quit too");
    EXPECT_EQ(log_take_entries(), nullptr);
}

// Each case restarts logging, because log.level can only be set while still pending. Levels pass
// from the threshold upward in the order spam, debug, info, warn, error, unfiltered. "nothing"
// drops even unfiltered entries, and the unknown level 99 passes error. A null limiter queues
// nothing, so the count covers only the qvx_log_write line.
TEST_F(LogTest, ThresholdFromLevelCvar) {
    struct threshold_case {
        const char *level_text;
        uint32_t entry_level;
        bool kept;
    };
    const threshold_case cases[] = {
        {"warn", LOG_INFO, false},       {"warn", LOG_WARN, true},          {"warn", LOG_UNFILTERED, true},
        {"nothing", LOG_UNFILTERED, false}, {"nothing", LOG_ERROR, false}, {"spam", LOG_SPAM, true},
        {"error", LOG_WARN, false},      {"unfiltered", LOG_ERROR, false}, {"unfiltered", LOG_UNFILTERED, true},
        {"info", LOG_DEBUG, false},      {"debug", LOG_DEBUG, true},        {"error", 99, true},
    };
    for (const threshold_case &c : cases) {
        SCOPED_TRACE(std::string(c.level_text) + " / " + std::to_string(c.entry_level));
        TearDown();
        SetUp();
        cvar_set("log.level", c.level_text);
        configure();
        qvx_log_write("Engine", static_cast<int>(c.entry_level), "through qvx_log_write");
        log_rate_limited(nullptr, "Engine", c.entry_level, "ignored without a limiter");
        EXPECT_EQ(take_all().size(), c.kept ? 1u : 0u);
    }
}

// Helpers below the threshold queue nothing. The kept three keep their own levels and the order of
// the calls.
TEST_F(LogTest, HelpersRespectTheThreshold) {
    cvar_set("log.level", "warn");
    configure();
    log_spam("Engine", "s");
    log_debug("Engine", "d");
    log_info("Engine", "i");
    log_warn("Engine", "w");
    log_error("Engine", "e");
    log_unfiltered("Engine", "u");
    const std::vector<taken_line> lines = take_all();
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0].message, "w");
    EXPECT_EQ(lines[0].level, LOG_WARN);
    EXPECT_EQ(lines[1].message, "e");
    EXPECT_EQ(lines[1].level, LOG_ERROR);
    EXPECT_EQ(lines[2].message, "u");
    EXPECT_EQ(lines[2].level, LOG_UNFILTERED);
}

// On fallback, the threshold becomes debug and one error line from Engine names the rejected
// value.
TEST_F(LogTest, UnknownLevelIsReportedAndDefaultsToDebug) {
    cvar_set("log.level", "Warn");  // names are case-sensitive
    ASSERT_TRUE(log_configure());
    EXPECT_EQ(log_threshold(), LOG_DEBUG);
    bool reported = false;
    for (const taken_line &line : take_all()) {
        if (line.message == "Cvar log.level value 'Warn' is unknown. Defaulting to 'debug'.") {
            reported = line.level == LOG_ERROR && line.subsystem == "Engine";
        }
    }
    EXPECT_TRUE(reported);
}

// Before configure the threshold is debug. Configure then filters what is already waiting: the raw
// spam and debug lines fall below info, and Render is removed by the filter even though the filter
// is written in lower case.
TEST_F(LogTest, EntriesQueuedBeforeConfigureAreFilteredThen) {
    take_all();
    log_spam("Engine", "spam helper before configure");  // the helper's test holds already
    qvx_log_write("Engine", LOG_SPAM, "raw spam before configure");
    qvx_log_write("Engine", LOG_DEBUG, "debug before configure");
    qvx_log_write("Render", LOG_ERROR, "render before configure");
    qvx_log_write("Engine", LOG_INFO, "info before configure");
    EXPECT_EQ(log_threshold(), LOG_DEBUG);

    cvar_set("log.level", "info");
    cvar_set("log.filter_subsystems", "render");
    ASSERT_TRUE(log_configure());
    EXPECT_EQ(log_threshold(), LOG_INFO);
    std::vector<std::string> messages;
    for (const taken_line &line : take_all()) messages.push_back(line.message);
    EXPECT_EQ(messages, std::vector<std::string>{"info before configure"});
}

// Pieces are split at commas, trimmed of blanks, and empty ones skipped. A subsystem is matched
// whole and without regard to case, so "HTTPServer" and " Render", which has a leading blank, are
// kept.
TEST_F(LogTest, SubsystemFilterIgnoresBlanksEmptyPiecesAndCase) {
    cvar_set("log.filter_subsystems", " Render , HTTP,,render, ");
    configure();
    const char *subsystems[] = {"RENDER", "render", "Render", "http", "HTTPServer", "Engine", " Render", "Game"};
    for (const char *subsystem : subsystems) qvx_log_write(subsystem, LOG_ERROR, "m");
    log_error("Http", "filtered in the helpers too");
    std::vector<std::string> kept;
    for (const taken_line &line : take_all()) kept.push_back(line.subsystem);
    EXPECT_EQ(kept, (std::vector<std::string>{"HTTPServer", "Engine", " Render", "Game"}));
}

// After configure, the text cvars level, filename and filter_subsystems refuse new values, while
// the bool timing still accepts them. stdout_color is a CVAR_BOOL stored as int32, defaulting to
// whether standard output is a terminal.
TEST_F(LogTest, LogCvarsAreRegisteredAndTheTextsLocked) {
    configure();
    const char *names[] = {"log.filename",  "log.level",      "log.filter_subsystems", "log.stdout",
                           "log.timing",    "log.level_char", "log.subsystem",         "log.stdout_color"};
    for (const char *name : names) EXPECT_NE(cvar_get(name, nullptr, nullptr), nullptr) << name;
    EXPECT_FALSE(cvar_set("log.level", "spam"));
    EXPECT_FALSE(cvar_set("log.filename", "other.log"));
    EXPECT_FALSE(cvar_set("log.filter_subsystems", "Engine"));
    EXPECT_TRUE(cvar_set("log.timing", "false"));

    char *level = cvar_get_string_copy("log.level");
    ASSERT_NE(level, nullptr);
    EXPECT_STREQ(level, "debug");  // not a production build
    SDL_free(level);
    cvar_type type = static_cast<cvar_type>(0);
    const int32_t *color = static_cast<const int32_t *>(cvar_get("log.stdout_color", &type, nullptr));
    ASSERT_NE(color, nullptr);
    EXPECT_EQ(type, CVAR_BOOL);
    EXPECT_EQ(*color, isatty(STDOUT_FILENO) ? 1 : 0);
}

// The thirtieth call logs its line and then the notice. Every later call logs nothing, and the
// limiter stays at 30 after 45 calls.
TEST_F(LogTest, RateLimitedSiteLogsThirtyThenTheNotice) {
    configure();
    log_limiter limiter = 0;
    for (int i = 0; i < 45; i++) log_rate_limited(&limiter, "Render", LOG_WARN, "call %d", i);
    EXPECT_EQ(limiter, 30);
    const std::vector<taken_line> lines = take_all();
    ASSERT_EQ(lines.size(), 31u);
    for (int i = 0; i < 30; i++) {
        EXPECT_EQ(lines[i].message, "call " + std::to_string(i));
        EXPECT_EQ(lines[i].level, LOG_WARN);
        EXPECT_EQ(lines[i].subsystem, "Render");
    }
    EXPECT_EQ(lines[30].message, "(Too many logs entries like this, not logging it again.)");
    EXPECT_EQ(lines[30].level, LOG_WARN);
    EXPECT_EQ(lines[30].subsystem, "Render");
}

// Calls count even when their level is filtered out. The thirtieth spends the allowance silently,
// so even an error from the same site logs nothing afterwards.
TEST_F(LogTest, RateLimitedCallsCountEvenBelowTheThreshold) {
    configure();
    log_limiter limiter = 0;
    for (int i = 0; i < 29; i++) log_rate_limited(&limiter, "Engine", LOG_SPAM, "hidden %d", i);
    EXPECT_EQ(limiter, 29);
    EXPECT_TRUE(take_all().empty());
    log_rate_limited(&limiter, "Engine", LOG_SPAM, "hidden");
    EXPECT_TRUE(take_all().empty());  // the notice shares the level, so it is dropped too
    log_rate_limited(&limiter, "Engine", LOG_ERROR, "too late");
    EXPECT_TRUE(take_all().empty());
}

// A second thread keeps writing, and at least 100 of its lines are waited for first so that the
// writes really contend. "site 29" must still be followed by the notice with no other entry
// between them, and ticks never decrease along the queue.
TEST_F(LogTest, NoticeDirectlyFollowsTheThirtiethLineUnderContention) {
    configure();
    std::atomic<bool> stop{false};
    std::atomic<int> written{0};
    std::thread other([&stop, &written] {
        while (!stop.load()) {
            qvx_log_write("Other", LOG_ERROR, "noise");
            written++;
        }
    });
    while (written.load() < 100) std::this_thread::yield();
    log_limiter limiter = 0;
    for (int i = 0; i < 40; i++) {
        log_rate_limited(&limiter, "Engine", LOG_ERROR, "site %d", i);
        std::this_thread::yield();
    }
    stop = true;
    other.join();

    const std::vector<taken_line> lines = take_all();
    size_t site_lines = 0;
    for (size_t i = 0; i < lines.size(); i++) {
        if (lines[i].subsystem != "Engine") continue;
        site_lines++;
        if (lines[i].message == "site 29") {
            ASSERT_LT(i + 1, lines.size());
            EXPECT_EQ(lines[i + 1].message, "(Too many logs entries like this, not logging it again.)");
        }
    }
    EXPECT_EQ(site_lines, 31u);
    for (size_t i = 1; i < lines.size(); i++) EXPECT_LE(lines[i - 1].ticks, lines[i].ticks);
}

// The current PhysicsFS error text is appended in parentheses, the line goes out as an Engine
// error, and the code is reset. That is why the second call shows the text for PHYSFS_ERR_OK.
TEST_F(LogTest, PhysfsErrorIsAppendedAndReset) {
    if (!PHYSFS_isInit()) {
        ASSERT_NE(PHYSFS_init(nullptr), 0);
    }
    configure();
    PHYSFS_setErrorCode(PHYSFS_ERR_NOT_FOUND);
    log_physfs_error("Failed to open '%s'", "x.txt");
    log_physfs_error("Second");
    const std::vector<taken_line> lines = take_all();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].message,
              std::string("Failed to open 'x.txt' (") + PHYSFS_getErrorByCode(PHYSFS_ERR_NOT_FOUND) + ")");
    EXPECT_EQ(lines[0].level, LOG_ERROR);
    EXPECT_EQ(lines[0].subsystem, "Engine");
    EXPECT_EQ(lines[1].message, std::string("Second (") + PHYSFS_getErrorByCode(PHYSFS_ERR_OK) + ")");
}

// log_publish hands standard output text to a queue, so the queue is drained before the captured
// output is read. Known levels are wrapped in their colour escape; the unknown level 42, and any
// level with colour off, print plain. With log.stdout false, nothing is printed.
TEST_F(LogTest, StandardOutputIsColouredOnlyWhenAskedAndKnown) {
    configure();
    struct stdout_case {
        const char *color;
        uint32_t level;
        const char *output;
    };
    const stdout_case cases[] = {
        {"true", LOG_WARN, "\33[93m# 000083 [Engine] msg\33[m\n"},
        {"true", LOG_SPAM, "\33[90m. 000083 [Engine] msg\33[m\n"},
        {"true", LOG_UNFILTERED, "\33[96m* 000083 [Engine] msg\33[m\n"},
        {"true", 42, "? 000083 [Engine] msg\n"},
        {"false", LOG_ERROR, "! 000083 [Engine] msg\n"},
    };
    ASSERT_TRUE(cvar_set("log.stdout", "true"));
    for (const stdout_case &c : cases) {
        ASSERT_TRUE(cvar_set("log.stdout_color", c.color));
        const log_entry entry = make_entry(c.level, 83500, "Engine", "msg");
        testing::internal::CaptureStdout();
        log_publish(&entry);
        EXPECT_TRUE(stdout_queue_drain(60000));
        EXPECT_EQ(testing::internal::GetCapturedStdout(), c.output);
    }
    ASSERT_TRUE(cvar_set("log.stdout", "false"));
    const log_entry entry = make_entry(LOG_ERROR, 0, "Engine", "quiet");
    testing::internal::CaptureStdout();
    log_publish(&entry);
    EXPECT_TRUE(stdout_queue_drain(60000));
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
}

// Publishing follows next, so both chained entries reach the file. Prefix switches changed after
// configure apply to later lines, including the shutdown line that log_quit writes with every
// prefix off. Every file line ends in CR LF.
TEST_F(LogFileTest, LinesEndInCrLfUnderLogs) {
    cvar_set("log.filename", "test.log");
    configure();
    log_entry second = make_entry(LOG_INFO, 120000, "Game", "second");
    log_entry first = make_entry(LOG_WARN, 83500, "Engine", "msg");
    first.next = &second;
    log_publish(&first);
    ASSERT_TRUE(cvar_set("log.timing", "false"));
    ASSERT_TRUE(cvar_set("log.level_char", "false"));
    ASSERT_TRUE(cvar_set("log.subsystem", "false"));
    const log_entry bare = make_entry(LOG_ERROR, 1000, "Engine", "bare");
    log_publish(&bare);
    log_quit();  // publishes its own last line and closes the file

    const std::string text = read_host_file(dir_ / "logs" / "test.log");
    EXPECT_EQ(text, "# 000083 [Engine] msg\r\n- 000120 [Game] second\r\nbare\r\nLogging shutting down\r\n");
}

// Printed text rides the log's queue to standard output alone, as it is (a
// zero byte, no line end added), whatever log.stdout, log.level and the
// subsystem filter keep of the log's own lines, also when queued before the
// configuration.
TEST_F(LogFileTest, PrintedTextGoesToStandardOutputAloneWhateverTheLogKeeps) {
    cvar_set("log.filename", "test.log");
    cvar_set("log.level", "nothing");
    cvar_set("log.filter_subsystems", "???, Game");
    // The explicit length keeps the zero byte inside the text.
    const std::string early("early\0text ", 11);
    log_write_stdout(early.data(), early.size());
    ASSERT_TRUE(log_configure());
    log_warn("Game", "dropped");
    log_write_stdout("late\n", 5);
    testing::internal::CaptureStdout();
    log_entry *list = log_take_entries();
    log_publish(list);
    log_free_entries(list);
    EXPECT_TRUE(stdout_queue_drain(60000));
    EXPECT_EQ(testing::internal::GetCapturedStdout(), early + "late\n");
    log_quit();
    // Level nothing drops every log line, including the banner and the shutdown line, so the file
    // stays empty while the printed text still reached standard output.
    EXPECT_EQ(read_host_file(dir_ / "logs" / "test.log"), "");
}

// A name containing a slash is taken relative to the write directory, not placed under logs.
TEST_F(LogFileTest, FilenameWithSlashIsUsedAsItStands) {
    fs::create_directories(dir_ / "custom");
    cvar_set("log.filename", "custom/run.log");
    configure();
    log_warn("Engine", "hello");
    log_entry *list = log_take_entries();
    log_publish(list);
    log_free_entries(list);
    log_quit();
    const std::string text = read_host_file(dir_ / "custom" / "run.log");
    EXPECT_NE(text.find("[Engine] hello\r\n"), std::string::npos) << text;
    EXPECT_FALSE(fs::exists(dir_ / "logs" / "custom"));
}

// A failed open queues exactly two errors: the failure with its reason, then the notice that
// logging goes on. Entries keep queuing afterwards.
TEST_F(LogFileTest, FileThatCannotBeOpenedIsReportedAndLoggingGoesOn) {
    cvar_set("log.filename", "no_such_dir/run.log");
    ASSERT_TRUE(log_configure());
    std::vector<taken_line> errors;
    for (const taken_line &line : take_all()) {
        if (line.level == LOG_ERROR) errors.push_back(line);
    }
    ASSERT_EQ(errors.size(), 2u);
    EXPECT_TRUE(starts_with(errors[0].message, "Failed to open logfile 'no_such_dir/run.log' ("))
        << errors[0].message;
    EXPECT_EQ(errors[1].message, "Continuing on without log file, hoping this log info is going elsewhere, too.");
    log_warn("Engine", "still queued");
    EXPECT_EQ(take_all().size(), 1u);
}

// With no file open, a direct write reports failure and nothing is created under logs.
TEST_F(LogFileTest, EmptyFilenameWritesNoFile) {
    cvar_set("log.filename", "");
    configure();
    EXPECT_FALSE(log_write_line_direct(LOG_ERROR, "Engine", "nowhere"));
    log_quit();
    EXPECT_TRUE(fs::is_empty(dir_ / "logs"));
}

// A last line written straight to the file (not through the publication)
// follows the lines published before it and looks as they do, also once
// logging has ended and closed the file.
TEST_F(LogFileTest, ALastLineWrittenStraightToTheFileFollowsThePublishedOnes) {
    // A direct line has the published format, so the match skips "! " and then seven characters,
    // six digits of seconds and a blank, before the subsystem. The second case runs after log_quit
    // has closed the file, and the direct write still lands after the shutdown line.
    cvar_set("log.filename", "direct.log");
    configure();
    log_warn("Engine", "published");
    log_entry *list = log_take_entries();
    log_publish(list);
    log_free_entries(list);
    const fs::path file = dir_ / "logs" / "direct.log";
    const struct {
        const char *message;
        const char *after;  // the line before it
    } cases[] = {
        {"while logging runs", "[Engine] published\r\n"},
        {"after logging ended", "[Engine] Logging shutting down\r\n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.message);
        // Compares pointers: true only for the second case's own literal.
        if (c.message == cases[1].message) log_quit();
        EXPECT_TRUE(log_write_line_direct(LOG_ERROR, "Engine", c.message));
        const std::string text = read_host_file(file);
        const std::string ending = std::string(c.after) + "! ";
        const size_t at = text.rfind(ending);
        ASSERT_NE(at, std::string::npos) << text;
        EXPECT_EQ(text.substr(at + ending.size() + 7), std::string("[Engine] ") + c.message + "\r\n") << text;
    }
}

// Flushing without a prior configure still configures, which registers log.level, and writes to
// the default hello-SDL.log. It then publishes everything queued and ends logging, so later writes
// are not queued.
TEST_F(LogFileTest, FlushForExitConfiguresAndPublishesEverything) {
    log_error("Engine", "startup went wrong");
    log_flush_for_exit();
    EXPECT_NE(cvar_get("log.level", nullptr, nullptr), nullptr);
    const std::string text = read_host_file(dir_ / "logs" / "hello-SDL.log");
    EXPECT_NE(text.find("[Engine] Log started at "), std::string::npos) << text;
    const size_t failure = text.find("[Engine] startup went wrong\r\n");
    ASSERT_NE(failure, std::string::npos) << text;
    // The "! " nearest before the failure starts right after the previous CR LF, so the line opens
    // with the error level character.
    EXPECT_EQ(text.rfind("! ", failure), text.rfind("\r\n", failure) + 2);  // the line's level character
    EXPECT_NE(text.find("[Engine] Logging shutting down\r\n"), std::string::npos);
    qvx_log_write("Engine", LOG_ERROR, "after the flush");
    EXPECT_EQ(log_take_entries(), nullptr);
}

// With no workers, each hand-over waits as a shared janitor job counted by log_waiting, until the
// main thread runs the queue. The three batches must reach the file in the order they were handed
// over.
TEST_F(LogFileTest, PublishLaterThroughTheJanitorWritesInOrder) {
    cvar_set("log.filename", "job.log");
    configure();
    ASSERT_TRUE(janitor_init_with_workers(0));
    for (int tick = 0; tick < 3; tick++) {
        log_info("Engine", "tick %d a", tick);
        log_info("Engine", "tick %d b", tick);
        ASSERT_TRUE(log_publish_later(log_take_entries()));
    }
    EXPECT_GT(log_waiting(), 0u);  // until the main thread's turn
    janitor_run_inline();
    EXPECT_EQ(log_waiting(), 0u);
    janitor_quit();
    log_quit();
    const std::string text = read_host_file(dir_ / "logs" / "job.log");
    size_t position = 0;
    for (int tick = 0; tick < 3; tick++) {
        for (const char *suffix : {" a\r\n", " b\r\n"}) {
            const std::string wanted = "[Engine] tick " + std::to_string(tick) + suffix;
            const size_t found = text.find(wanted, position);
            ASSERT_NE(found, std::string::npos) << wanted << " in " << text;
            position = found + wanted.size();
        }
    }
}

// Ticks handing their lines over while the janitor's worker is held up: what
// waits stays within the bound (past it, once its wait for the worker has
// run out, the tick publishes it itself, the oldest first), and in the end
// every line is in the file once, in order.
TEST_F(LogFileTest, LinesWaitingForAHeldUpWorkerStayBoundedAndInOrder) {
    cvar_set("log.filename", "flood.log");
    configure();
    ASSERT_TRUE(janitor_init_with_workers(1));
    held_janitor held;
    ASSERT_TRUE(held.hold());

    const int ticks = 400, per_tick = 500;
    size_t most_waiting = 0, largest_tick = 0;
    for (int tick = 0; tick < ticks; tick++) {
        for (int i = 0; i < per_tick; i++) log_info("Game", "flood %d", tick * per_tick + i);
        log_entry *list = log_take_entries();
        size_t weight = 0;
        // Weighs a tick the same way log_waiting counts it: each entry's bytes plus the fixed
        // record overhead. The heaviest tick is the most the bound may be overshot by.
        for (log_entry *e = list; e; e = e->next) weight += e->bytes + LOG_WAITING_RECORD_BYTES;
        largest_tick = std::max(largest_tick, weight);
        EXPECT_TRUE(log_publish_later(list));
        most_waiting = std::max(most_waiting, log_waiting());
    }
    // What waits may pass LOG_WAITING_MAX by at most one tick's hand-over, never more.
    EXPECT_LE(most_waiting, LOG_WAITING_MAX + largest_tick);
    // The worker is still held, so flood 0 in the file shows that a tick published the oldest
    // waiting lines itself.
    EXPECT_NE(read_host_file(dir_ / "logs" / "flood.log").find("[Game] flood 0\r\n"), std::string::npos);

    held.released = true;
    // Runs the job that is still queued, so nothing waits afterwards.
    janitor_quit();
    EXPECT_EQ(log_waiting(), 0u);
    log_quit();
    const std::string text = read_host_file(dir_ / "logs" / "flood.log");
    size_t at = 0;
    for (int n = 0; n < ticks * per_tick; n++) {
        const std::string line = "[Game] flood " + std::to_string(n) + "\r\n";
        const size_t found = text.find(line, at);
        ASSERT_NE(found, std::string::npos) << line;
        at = found + line.size();
    }
}

// No worker to take the lines (the pool is stopping): they are in the file
// when the call returns, which says so.
TEST_F(LogFileTest, PublishLaterWithoutAJanitorPublishesAtOnce) {
    cvar_set("log.filename", "now.log");
    configure();
    // With the pool stopped, the call returns false after it has already written the lines.
    janitor_quit();
    log_info("Game", "right away");
    EXPECT_FALSE(log_publish_later(log_take_entries()));
    EXPECT_NE(read_host_file(dir_ / "logs" / "now.log").find("[Game] right away\r\n"), std::string::npos);
}

// A shared text: the entry's message is its bytes, not a copy, it reaches
// the file whole, and a borrowed text's owner gets it back exactly once,
// when the last holder (entry or not) lets go; a dropped entry holds none.
TEST_F(LogFileTest, SharedTextIsLoggedInPlaceAndReturnedOnceWhenLetGo) {
    // Subsystem Quiet is filtered, so writing the shared text under it returns false and holds no
    // reference.
    cvar_set("log.filename", "shared.log");
    cvar_set("log.filter_subsystems", "Quiet");
    configure();
    // Static, so the lambda needs no capture and can convert to a plain function pointer for the
    // return callback.
    static int returned;
    returned = 0;
    const std::string bytes = "line one\nline two";
    static int one = 1;
    log_text *text = log_text_borrow(bytes.c_str(), bytes.size(), [](void *owner) { returned += *(int *)owner; }, &one);
    ASSERT_NE(text, nullptr);
    EXPECT_FALSE(log_write_text("Quiet", LOG_INFO, text, nullptr));
    int origin = 0;
    EXPECT_TRUE(log_write_text("Game", LOG_WARN, text, &origin));
    log_entry *list = log_take_entries();
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(list->next, nullptr);
    // The entry's message is the borrowed bytes themselves, and origin is kept as given.
    EXPECT_EQ(list->message, bytes.c_str());
    EXPECT_EQ(list->origin, &origin);
    // The entry still holds the text, so the caller's release does not yet give it back to the
    // owner.
    log_text_release(text);
    EXPECT_EQ(returned, 0);
    log_publish(list);
    log_free_entries(list);
    // Freeing the published entry drops the last hold, and the owner is called exactly once.
    EXPECT_EQ(returned, 1);
    log_quit();
    const std::string written = read_host_file(dir_ / "logs" / "shared.log");
    EXPECT_TRUE(starts_with(written, "# ")) << written;
    // The embedded newline is written as it is, the line ends in CR LF, and the unfiltered
    // shutdown line follows it.
    EXPECT_NE(written.find(" [Game] line one\nline two\r\n* "), std::string::npos) << written;
}

}  // namespace
