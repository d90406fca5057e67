// The framework's logging and cvar helpers, run inside the real engine on the
// log_helpers fixture. The fixture writes one "case=value" line per case to
// results.txt in the write directory.
#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "engine_expect.h"
#include "engine_harness.h"

namespace {

// Holds everything one fixture run leaves behind: the temporary folder, the engine's exit and
// output, and the text of the three files read back after the engine has returned.
struct log_run {
    std::string dir;
    harness_result result;
    std::string engine_log;  // logs/loghelpers.log
    std::string plain_log;   // logs/log.txt
    std::string results;
};

// Runs the fixture; write_dir is the folder (below the temporary one) that
// holds logs/ and results.txt, the temporary folder itself when empty.
log_run run_fixture(const std::vector<std::string> &args = {}, const std::string &cvars_txt = "",
                    bool production = false)
{
    // Each call makes its own temporary folder, so no test sees another test's logs or results.
    log_run run;
    run.dir = harness_make_dir("log_helpers");
    // Only a non-empty text writes cvars.txt, so the default run gives the game no cvars file at
    // all.
    if (!cvars_txt.empty())
        harness_write_file(run.dir + "/mygame/metadata/cvars.txt", cvars_txt);
    harness_options o;
    o.args = args;
    std::string write_dir = run.dir;
    // The marker file turns on production behaviour, and the engine then writes below
    // XDG_DATA_HOME under the game title ("Log Helpers", as the start-up report shows). Pointing
    // XDG_DATA_HOME inside the temporary folder keeps those files where the reads below look for
    // them.
    if (production) {
        harness_write_file(run.dir + "/mygame/metadata/QUOVANT_PRODUCTION_BUILD", "1");
        o.env["XDG_DATA_HOME"] = run.dir + "/xdg";
        write_dir = run.dir + "/xdg/Log Helpers";
    }
    // The files are read only after the run returns, so they hold everything written during it.
    // The name loghelpers.log matches the log.filename cvar that the game reports.
    run.result = harness_run(run.dir, o);
    run.engine_log = harness_read_file(write_dir + "/logs/loghelpers.log");
    run.plain_log = harness_read_file(write_dir + "/logs/log.txt");
    run.results = harness_read_file(write_dir + "/results.txt");
    return run;
}

// An engine log line: level character, six-digit seconds, subsystem, message.
std::string engine_line_pattern(char level, const std::string &subsystem, const std::string &message)
{
    // Escapes ECMAScript regex metacharacters so that subsystem and message text match literally.
    // For example, "(null)" becomes "\(null\)" and the leading star of "* INFO: obj-info" is
    // escaped.
    auto quote = [](const std::string &s) {
        std::string out;
        for (char c : s) {
            if (std::string("\\^$.|?*+()[]{}").find(c) != std::string::npos) out += '\\';
            out += c;
        }
        return out;
    };
    // The match must start the log or follow a newline, and CR LF must come straight after the
    // message, so a prefix of a line or a line with trailing text fails. For ('#', "Physics",
    // "rt-warn") the pattern is (^|\n)# \d{6} \[Physics\] rt-warn\r\n.
    return "(^|\\n)" + quote(std::string(1, level)) + " \\d{6} \\[" + quote(subsystem) + "\\] " + quote(message) +
           "\\r\\n";
}

bool has_engine_line(const std::string &log, char level, const std::string &subsystem, const std::string &message)
{
    // The regex is compiled again on each call. std::regex defaults to ECMAScript, where ^ matches
    // only at the very start of the text, hence the (^|\n) alternative in the pattern.
    return std::regex_search(log, std::regex(engine_line_pattern(level, subsystem, message)));
}

} // namespace

TEST(FrameworkLog, EngineLogBesideTheExecutableStartsWithBannerAndStartupLines)
{
    log_run run = run_fixture();
    ASSERT_TRUE(harness_exited_cleanly(run.result));
    const std::string &log = run.engine_log;
    std::smatch m;
    // The leading ^ means the banner must be the first three lines of the file. The hash must be
    // 40 lowercase hex digits, and the build date must be a three-letter month, a space-padded day
    // and a year.
    ASSERT_TRUE(std::regex_search(log, m,
        std::regex("^\\* \\d{6} \\[Engine\\] Log started at \\d{4}/\\d{1,2}/\\d{1,2} \\d{1,2}:\\d{1,2}:\\d{1,2}\\r\\n"
                   "\\* \\d{6} \\[Engine\\] This copy of the engine is git hash [0-9a-f]{40}, built on "
                   "[A-Z][a-z]{2} [ \\d]\\d \\d{4}, at \\d\\d:\\d\\d:\\d\\d\\r\\n"
                   "\\* \\d{6} \\[Engine\\] Platform: Linux\\r\\n"))) << log;
    // The start-up report, in this order.
    const std::string lines[] = {
        "Game Dir: " + run.dir + "/mygame", "Game ID: loghelpers", "Game Title: Log Helpers", "Game Version: 1.0",
        "Game Package ID: org.quovant.loghelpers", "Game Developer ID: quovant",
        "Game Developer Title: Quovant Tests", "Production Build: no", "Remote Hotload: no"};
    // at only moves forward to each line's position, so the report lines must appear in the listed
    // order; a line found before the previous one fails.
    size_t at = 0;
    for (const std::string &line : lines) {
        size_t found = log.find("[Engine] " + line + "\r\n", at);
        ASSERT_NE(found, std::string::npos) << line << "\n" << log;
        at = found;
    }
    // Searching from the last report line forces the info-level ('-') Janitor line to come after
    // "Remote Hotload: no".
    EXPECT_TRUE(std::regex_search(log.substr(at), std::regex("\\n- \\d{6} \\[Engine\\] Janitor is using \\d+ threads\\.\\r\\n")))
        << log;
    // Every line of the report ends in CR LF.
    std::string report = log.substr(0, log.find("threads.\r\n"));
    // report[i - 1] is always in range, because the banner check above makes the log start with
    // '*', so index 0 is never a newline.
    for (size_t i = 0; i < report.size(); ++i)
        if (report[i] == '\n') {
            EXPECT_EQ(report[i - 1], '\r') << i;
        }
    harness_remove_dir(run.dir);
}

TEST(FrameworkLog, RubyHelpersReachTheEngineLogWithLevelAndSubsystem)
{
    log_run run = run_fixture();
    ASSERT_TRUE(harness_exited_cleanly(run.result));
    const std::string &log = run.engine_log;
    // The tests in this file pin the level characters as '.' spam, '?' debug, '-' info, '#' warn,
    // '!' error and '*' unfiltered.
    struct row {
        char level;
        const char *subsystem;
        const char *message;
    };
    // Each row must match a whole line. Info and error entries from the object logger keep their
    // "* INFO: " or "* ERROR: " prefix inside an info-level engine line.
    const row rows[] = {
        {'?', "Game", "rt-debug"},
        {'-', "Game", "rt-info"},
        {'#', "Physics", "rt-warn"},
        {'!', "Game", "rt-error"},
        {'*', "Game", "rt-unfiltered"},
        {'-', "Game", "nulbyte"},  // NUL characters are removed
        {'?', "Game", "obj-debug"},
        {'#', "Sub", "obj-warn"},
        {'*', "Game", "obj-unfiltered"},
        {'-', "Game", "* INFO: obj-info"},
        {'-', "Game", "* ERROR: obj-error"},
        {'#', "Game", "ffi-hi"},  // FFI::Misc#log with a nil subsystem
        {'!', "Raw", "(null)"},   // and with a nil message
    };
    for (const row &r : rows)
        EXPECT_TRUE(has_engine_line(log, r.level, r.subsystem, r.message)) << r.message << "\n" << log;
    // The default level in a development build is debug.
    EXPECT_EQ(log.find("rt-spam"), std::string::npos);
    EXPECT_EQ(log.find("obj-spam"), std::string::npos);
    // Standard output carries the same lines in a development build.
    EXPECT_TRUE(std::regex_search(run.result.out, std::regex("(^|\n)# \\d{6} \\[Physics\\] rt-warn\n"))) << run.result.out;
    // A String where the level number belongs raises TypeError, and the whole message is pinned.
    EXPECT_EQ(harness_value_of(run.results, "log-bad-level"), "raised TypeError: String cannot be converted to Integer");
    // rfind with position 0 tests for a prefix, so only the exception class is fixed, not the
    // message after it.
    EXPECT_EQ(harness_value_of(run.results, "log-no-args").rfind("raised ArgumentError", 0), 0u);
    harness_remove_dir(run.dir);
}

TEST(FrameworkLog, LogLevelFromTheCommandLine)
{
    // The results fields are type, value and locked, so a level set with --set is reported as a
    // locked string cvar.
    log_run run = run_fixture({"--set", "log.level", "spam"});
    ASSERT_TRUE(harness_exited_cleanly(run.result));
    // Spam lines appear only once the threshold is lowered to spam.
    EXPECT_TRUE(has_engine_line(run.engine_log, '.', "Game", "rt-spam")) << run.engine_log;
    EXPECT_TRUE(has_engine_line(run.engine_log, '.', "Game", "obj-spam")) << run.engine_log;
    EXPECT_EQ(harness_value_of(run.results, "cvar log.level"), "string \"spam\" true");
    harness_remove_dir(run.dir);
}

TEST(FrameworkLog, LogLevelFromTheGamesCvarsFile)
{
    // The cvars file may hold # comment lines. With warn, info and debug lines are hidden, but
    // warn, error and unfiltered lines still appear.
    log_run run = run_fixture({}, "# quieter\nlog.level = warn\n");
    ASSERT_TRUE(harness_exited_cleanly(run.result));
    const std::string &log = run.engine_log;
    EXPECT_EQ(harness_value_of(run.results, "cvar log.level"), "string \"warn\" true");
    EXPECT_EQ(log.find("rt-info"), std::string::npos) << log;
    EXPECT_EQ(log.find("obj-debug"), std::string::npos) << log;
    EXPECT_EQ(log.find("* INFO: obj-info"), std::string::npos) << log;
    EXPECT_TRUE(has_engine_line(log, '#', "Physics", "rt-warn")) << log;
    EXPECT_TRUE(has_engine_line(log, '!', "Game", "rt-error")) << log;
    EXPECT_TRUE(has_engine_line(log, '*', "Game", "obj-unfiltered")) << log;
    // ZUB::Log's own file does not depend on the engine's threshold.
    EXPECT_NE(run.plain_log.find("* INFO: obj-info\n"), std::string::npos) << run.plain_log;
    harness_remove_dir(run.dir);
}

TEST(FrameworkLog, CvarsMirrorEveryEngineCvarAndReadThroughTheEngine)
{
    // vsync takes its value from the command line but is still reported as unlocked, unlike
    // log.level in the tests above.
    log_run run = run_fixture({"--set", "renderer.vsync", "false"});
    ASSERT_TRUE(harness_exited_cleanly(run.result));
    const std::string &r = run.results;
    EXPECT_EQ(harness_value_of(r, "cvars-all-mirrored"), "true") << r;
    // type, value, locked
    const std::pair<const char *, const char *> rows[] = {
        {"renderer.vsync", "bool false false"},
        {"renderer.background_sleep", "uint 50 false"},
        {"log.level", "string \"debug\" true"},
        {"log.filename", "string \"loghelpers.log\" true"},
        {"log.stdout", "bool true false"},
        {"log.timing", "bool true false"},
        {"game_metadata.gameid", "string \"loghelpers\" true"},
        {"game_metadata.vrmode", "int 0 true"},
        {"game_metadata.hd", "bool false true"},
        // Locked by the render stream once its first buffer was written.
        {"renderstream.filename", "string \"\" true"},
        {"controller.config_ui", "int 0 false"},
    };
    // Each cvar is looked up as "cvar <name>" in results.txt and compared with its type, value and
    // locked text.
    for (const auto &row : rows)
        EXPECT_EQ(harness_value_of(r, std::string("cvar ") + row.first), row.second) << row.first;
    EXPECT_EQ(harness_value_of(r, "vsync-help"), "True if we should sync-to-vblank when presenting");
    // Setting from Ruby changes what the engine holds.
    EXPECT_EQ(harness_value_of(r, "vsync-set"), "false true false");
    harness_remove_dir(run.dir);
}

TEST(FrameworkLog, CvarsRegisteredFromRuby)
{
    log_run run = run_fixture();
    ASSERT_TRUE(harness_exited_cleanly(run.result));
    const std::string &r = run.results;
    // An unknown type name makes registration answer false, and the engine logs an error-level
    // line that lists the accepted types.
    EXPECT_EQ(harness_value_of(r, "reg-bad-type"), "false");
    EXPECT_TRUE(has_engine_line(run.engine_log, '!', "Engine",
        "Can't register cvar 'x.bad' with unknown type 'integer' (try 'string', 'int', 'uint', 'float', or 'bool')."))
        << run.engine_log;
    EXPECT_EQ(harness_value_of(r, "reg-int"), "true -5");
    EXPECT_EQ(harness_value_of(r, "reg-int-mirrored"), "int an int -5");
    // 4294967295 is the largest 32-bit unsigned value.
    EXPECT_EQ(harness_value_of(r, "reg-uint"), "4294967295");
    EXPECT_EQ(harness_value_of(r, "reg-float"), "150");
    EXPECT_EQ(harness_value_of(r, "reg-bool"), "true");
    // This is the inspect text of an empty String.
    EXPECT_EQ(harness_value_of(r, "reg-string"), "\"\"");
    // A value set before registration is nil until then, and wins over the default.
    EXPECT_EQ(harness_value_of(r, "pending"), "true nil 7");
    EXPECT_EQ(harness_value_of(r, "unknown"), "nil false");
    // A nil cvar name raises TypeError instead of answering nil.
    EXPECT_EQ(harness_value_of(r, "cvar-get-nil"), "raised TypeError: nil cannot be converted to String");
    harness_remove_dir(run.dir);
}

TEST(FrameworkLog, LockedCvarsRefuseRuby)
{
    log_run run = run_fixture();
    ASSERT_TRUE(harness_exited_cleanly(run.result));
    // The value read back is still loghelpers after the refused set. The engine logs the refusal
    // at error level, quoting the value it was given.
    EXPECT_EQ(harness_value_of(run.results, "locked-gameid"), "true false loghelpers");
    EXPECT_EQ(harness_value_of(run.results, "locked-log-level"), "true false");
    EXPECT_TRUE(has_engine_line(run.engine_log, '!', "Engine",
                                "Refusing to set locked cvar 'game_metadata.gameid' to 'hacked'"))
        << run.engine_log;
    harness_remove_dir(run.dir);
}

TEST(FrameworkLog, PlainLogFileEntries)
{
    log_run run = run_fixture();
    ASSERT_TRUE(harness_exited_cleanly(run.result));
    const std::string &plain = run.plain_log;
    // Important entries each end their line.
    EXPECT_NE(plain.find("\nimp-one\nimp-two\nimp-three\n\n"), std::string::npos) << plain;
    // Once per id, again after reset.
    const std::string once_a = "\nonce-msg\n\n[Message ID: [:a]]\n\n";
    EXPECT_NE(plain.find(once_a), std::string::npos) << plain;
    // Searching from the end of the first entry proves that the same id does not print twice. The
    // after-reset entry reuses id :a with other text, so it is not counted here.
    EXPECT_EQ(plain.find("once-msg", plain.find(once_a) + once_a.size()), std::string::npos) << plain;
    EXPECT_NE(plain.find("\nother-msg\n\n[Message ID: [:b]]\n\n"), std::string::npos) << plain;
    EXPECT_NE(plain.find("\nafter-reset\n\n[Message ID: [:a]]\n\n"), std::string::npos) << plain;
    size_t info_once = plain.find("* INFO: info-once\n");
    ASSERT_NE(info_once, std::string::npos) << plain;
    // Adding 10 steps past "* INFO: " (8 characters) and two letters into "info-once", so only a
    // second entry would be found.
    EXPECT_EQ(plain.find("info-once", info_once + 10), std::string::npos) << plain;
    // Outline forms of errors and infos.
    EXPECT_NE(plain.find("* ERROR: Title\n  #+BEGIN:\n  line1\n  line2\n  #+END:\n"), std::string::npos) << plain;
    EXPECT_NE(plain.find("\n* ERROR: short x\n"), std::string::npos) << plain;
    // A multi-line title leaves the heading empty and goes into the block together with the body.
    EXPECT_NE(plain.find("* INFO: \n  #+BEGIN:\n  multi\n  title\n  b\n  #+END:\n"), std::string::npos) << plain;
    EXPECT_EQ(harness_value_of(run.results, "multiline"), "[false, true, true]");
    EXPECT_EQ(harness_value_of(run.results, "join_lines"), "[\"\", \"s\", 1, \"1\\n2\"]");
    harness_remove_dir(run.dir);
}

TEST(FrameworkLog, LogLevelOffKeepsZubLogOutOfTheEngineLog)
{
    log_run run = run_fixture();
    ASSERT_TRUE(harness_exited_cleanly(run.result));
    const std::string &log = run.engine_log;
    const std::string &plain = run.plain_log;
    EXPECT_EQ(harness_value_of(run.results, "level-start"), "on [:on, :off]");
    // While the level is off, entries still reach the plain file, in order, between the two
    // level-change notices.
    EXPECT_NE(plain.find("* IMPORTANT: Log level has been changed to: [off] from [on].\n* INFO: while-off\n"
                         "plain-while-off\n* IMPORTANT: Log level has been changed to: [on] from [off].\n"),
              std::string::npos) << plain;
    // The change notice reaches the engine log at info level, but entries made while off do not.
    // Lines logged through the engine helpers directly are not affected.
    EXPECT_TRUE(has_engine_line(log, '-', "Game", "* IMPORTANT: Log level has been changed to: [off] from [on]."));
    EXPECT_EQ(log.find("* INFO: while-off"), std::string::npos) << log;
    EXPECT_EQ(log.find("plain-while-off"), std::string::npos) << log;
    EXPECT_TRUE(has_engine_line(log, '-', "Game", "direct-while-off"));
    EXPECT_TRUE(has_engine_line(log, '-', "Game", "* INFO: back-on"));
    // An unknown level sets :on and answers nil.
    EXPECT_EQ(harness_value_of(run.results, "level-bogus"), "nil on");
    harness_remove_dir(run.dir);
}

TEST(FrameworkLog, ColouredEntriesAlwaysResetTheColour)
{
    log_run run = run_fixture();
    ASSERT_TRUE(harness_exited_cleanly(run.result));
    // These are ANSI colour codes, and the reset comes after the text's newline.
    EXPECT_NE(run.plain_log.find("\x1b[31mred-text\n\x1b[0m"), std::string::npos) << run.plain_log;
    // The text of the object raised: the reset still follows the colour.
    EXPECT_EQ(harness_value_of(run.results, "color-raise"), "raised RuntimeError: no text");
    // The green code has nothing between it and its reset, because the text raised; the reset of
    // the entry before it comes first.
    EXPECT_NE(run.plain_log.find("\x1b[0m\x1b[32m\x1b[0m"), std::string::npos) << run.plain_log;
    // The same empty coloured span reaches standard output.
    EXPECT_NE(run.result.out.find("\x1b[32m\x1b[0m"), std::string::npos);
    EXPECT_EQ(harness_value_of(run.results, "colors"), "true");
    harness_remove_dir(run.dir);
}

TEST(FrameworkLog, ProductionBuildLogsToThePreferenceFolderOnly)
{
    log_run run = run_fixture({}, "", true);
    ASSERT_TRUE(harness_exited_cleanly(run.result));
    const std::string &log = run.engine_log;
    // The banner still begins at offset 0 when the log lives in the preference folder.
    EXPECT_EQ(log.find("* "), 0u) << log;
    EXPECT_NE(log.find("Log started at"), std::string::npos) << log;
    EXPECT_NE(log.find("[Engine] Production Build: yes\r\n"), std::string::npos) << log;
    // ZUB::Log keeps no file, so log_info logs nothing; the engine helpers still log.
    EXPECT_FALSE(harness_file_exists(run.dir + "/xdg/Log Helpers/logs/log.txt"));
    EXPECT_FALSE(harness_file_exists(run.dir + "/logs/log.txt"));
    EXPECT_FALSE(harness_file_exists(run.dir + "/logs/loghelpers.log"));
    EXPECT_EQ(log.find("* INFO: obj-info"), std::string::npos) << log;
    EXPECT_EQ(log.find("imp-one"), std::string::npos) << log;
    EXPECT_TRUE(has_engine_line(log, '#', "Sub", "obj-warn")) << log;
    // The production default level is info.
    EXPECT_EQ(log.find("obj-debug"), std::string::npos) << log;
    EXPECT_TRUE(has_engine_line(log, '-', "Game", "rt-info")) << log;
    // Nothing goes to standard output by default.
    EXPECT_EQ(run.result.out.find("[Game]"), std::string::npos) << run.result.out;
    harness_remove_dir(run.dir);
}
