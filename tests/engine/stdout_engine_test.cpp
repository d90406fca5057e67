// Standard output shows what the game printed and what it logged in the
// order it wrote them. One that nobody reads, or that is read slowly, never
// holds up the game: it keeps ticking, SIGTERM ends it as usual, and
// logs/puts.txt and the log file keep every line put before the quit, in
// order; every line standard output did not get is counted.
#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "core/quit_watchdog.h"
#include "engine_expect.h"
#include "engine_harness.h"

namespace {

// The numbers of the "flood N" lines of text, in order, with the text's
// own line ends (CR LF in the log file); false at the first gap.
bool floods_in_order(const std::string &text, const std::string &before, const std::string &line_end,
                     long *last) {
    *last = -1;
    size_t at = 0;
    for (;;) {
        const std::string wanted = before + "flood " + std::to_string(*last + 1) + line_end;
        const size_t found = text.find(wanted, at);
        if (found == std::string::npos) break;
        at = found + wanted.size();
        ++*last;
    }
    // Nothing of the flood after the last one found in order.
    return text.find("flood ", at) == std::string::npos;
}

TEST(StandardOutput, AReaderThatDoesNotKeepUpNeverStopsTheGameOrCostsTheFilesALine) {
    struct reader_case {
        const char *name;
        bool unread;
        int bytes_per_second;
    } cases[] = {
        {"a pipe nobody reads", true, 0},
        {"a reader taking 4 KB a second", false, 4096},
    };
    for (const reader_case &c : cases) {
        SCOPED_TRACE(c.name);
        const std::string dir = harness_make_dir("core_puts_unread");
        harness_options o;
        o.stdout_unread = c.unread;
        o.stdout_read_bytes_per_second = c.bytes_per_second;
        // Twice what standard output held when a reader that did not read
        // stopped the game (about 2 MB, at tick 191).
        o.sigterm_when_file = "logs/puts.txt";
        o.sigterm_when_text = "flood 40000\n";
        const harness_result r = harness_run(dir, o);
        // Exit code 0: the tick returned after the request, and the quit
        // watchdog (exit code 1) never had to end it.
        ASSERT_TRUE(harness_exited_cleanly(r)) << r.err;
        ASSERT_GE(r.sigterm_at, 0);
        // Standard output's second at most included.
        EXPECT_TRUE(harness_quit_within(r, QUIT_BOUND_MS / 1000.0));

        long in_puts = -1, in_log = -1;
        EXPECT_TRUE(floods_in_order(harness_read_file(dir + "/logs/puts.txt"), "", "\n", &in_puts));
        const std::string log = harness_read_file(dir + "/logs/core_puts_unread.log");
        EXPECT_TRUE(floods_in_order(log, "[Game] ", "\r\n", &in_log));
        EXPECT_GE(in_puts, 40000);
        EXPECT_EQ(in_log, in_puts) << "the log file and logs/puts.txt hold the same lines";
        EXPECT_TRUE(harness_contains(log, "[Engine] Logging shutting down\r\n"));
        if (c.bytes_per_second > 0) {
            // What the reader got is the start of the output, in order.
            EXPECT_TRUE(harness_contains(r.out, "[Game] flood 0\n")) << r.out.substr(0, 2000);
            EXPECT_TRUE(harness_contains(r.out, "printed at tick 0\n"));
        }
        harness_remove_dir(dir);
    }
}

// The game's lines of standard output or of a log file, in order: those of
// its log lines (subsystem "Game", the header taken off; a line of several
// lines goes on in lines without a header) and what it printed (no header),
// without the engine's lines and a log file's CR.
std::vector<std::string> game_lines(const std::string &text)
{
    static const std::regex header("^\\S \\d+ \\[([^\\]]*)\\] ");
    std::vector<std::string> lines;
    for (std::string line : harness_split_lines(text)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        std::smatch m;
        if (!std::regex_search(line, m, header)) {
            lines.push_back(line);
        } else if (m[1] == "Game") {
            lines.push_back(m.suffix());
        }
    }
    return lines;
}

TEST(StandardOutput, ShowsWhatTheGameWroteInTheOrderItWroteIt)
{
    const std::string z(70000, 'z'), y(70000, 'y');
    std::vector<std::string> refused;
    for (const char *m : {"syswrite", "write", "print", "puts", "<<", "printf"})
        refused.push_back(std::string(m) + ": not opened for writing");
    struct order_case {
        const char *name;
        std::vector<std::string> ticks;  // Ruby, a tick each
        std::vector<std::string> out;    // the game's lines on standard output
        std::vector<std::string> log;    // in the log file
        std::vector<std::string> puts;   // in logs/puts.txt
    } cases[] = {
        {"puts, p and print in one tick and the next",
         {R"(puts "one"; p :two; puts "three"; print "four\n"; puts "five")", R"(p 6; puts "seven"; print "eight\n")"},
         {"one", ":two", "three", "four", "five", "6", "seven", "eight"},
         {"one", "three", "five", "seven"},
         {"one", "three", "five", "seven"}},
        {"log helpers between printed text",
         {R"(print "a\n"; log_warn "b"; p "c"; log_info "d"; print "e\n")", R"(log_error "f"; p nil; puts "g")"},
         {"a", "b", "\"c\"", "* INFO: d", "e", "* ERROR: f", "nil", "g"},
         {"b", "* INFO: d", "* ERROR: f", "g"},
         {"g"}},
        {"texts of several lines, print without a line end, puts and p of several values",
         {R"(puts "h\ni"; print "j"; print "k\n"; puts "l", "m"; p 1, 2)", R"(puts "n"; print "o\np\n"; puts "q")"},
         {"h", "i", "jk", "l", "m", "1", "2", "n", "o", "p", "q"},
         {"h", "i", "l", "m", "n", "q"},
         {"h", "i", "l", "m", "n", "q"}},
        {"the interpreter's IO for standard output between puts and print",
         {R"(puts "r"; $stdout.write("s\n"); print "t\n"; STDOUT.puts "u"; $stdout << "v\n"; puts "w")",
          R"(STDOUT.print "x\n"; $stdout.printf("%d\n", 7); puts "y")"},
         {"r", "s", "t", "u", "v", "w", "x", "7", "y"},
         {"r", "w", "y"},
         {"r", "w", "y"}},
        {"an IO opened for reading on descriptor 1 refuses every write",
         {R"(io = IO.new(1, "r"); %i[syswrite write print puts << printf].each { |m| begin; io.send(m, "no\n"); )"
          R"(puts "#{m} wrote"; rescue IOError => e; puts "#{m}: #{e.message}"; end })"},
         refused,
         refused,
         refused},
        {"texts long enough to be shared rather than copied",
         {R"(print "before\n"; puts "z" * 70_000; p "y" * 70_000; print "after\n")"},
         {"before", z, "\"" + y + "\"", "after"},
         {z},
         {z}},
    };
    for (const order_case &c : cases) {
        SCOPED_TRACE(c.name);
        const std::string dir = harness_make_dir("core_output_order");
        std::string ticks;
        for (const std::string &t : c.ticks) ticks += t + "\n";
        harness_write_file(dir + "/mygame/ticks.txt", ticks);
        harness_options o;
        // A pipe, read as it comes.
        o.stdout_read_bytes_per_second = 64 << 20;
        const harness_result r = harness_run(dir, o);
        ASSERT_TRUE(harness_exited_cleanly(r));
        EXPECT_EQ(game_lines(r.out), c.out) << r.out;
        EXPECT_EQ(game_lines(harness_read_file(dir + "/logs/core_output_order.log")), c.log);
        EXPECT_EQ(harness_split_lines(harness_read_file(dir + "/logs/puts.txt")), c.puts);
        harness_remove_dir(dir);
    }
}

// The number in the first line of text that starts with before, and how
// often such a line occurs; -1 when none does.
long number_after(const std::string &text, const std::string &before, size_t *lines = nullptr)
{
    long first = -1;
    size_t count = 0;
    for (size_t at = text.find(before); at != std::string::npos; at = text.find(before, at + 1)) {
        if (at != 0 && text[at - 1] != '\n' && text[at - 1] != ' ') continue;
        if (first < 0) first = std::stol(text.substr(at + before.size()));
        count++;
    }
    if (lines) *lines = count;
    return first;
}

// Lines standard output got and was told it missed, against the lines
// handed to it: three-line texts count as three, in the drop notices and in
// the line the exit writes when a reader stopped.
TEST(StandardOutput, EveryLineItDidNotGetIsCounted)
{
    const std::string notice = "(standard output fell behind: ";
    const std::string missed_line = "Standard output did not get ";
    struct reader_case {
        const char *name;
        bool stops_for_good;
    } cases[] = {
        {"a reader that stops for a while", false},
        {"a reader that stopped for good", true},
    };
    for (const reader_case &c : cases) {
        SCOPED_TRACE(c.name);
        const std::string dir = harness_make_dir("core_puts_lines");
        harness_options o;
        // 12 MB of lines before the quit: minutes under the sanitizer on a
        // busy machine.
        o.timeout_seconds = 600;
        if (c.stops_for_good) {
            // Past standard output's 4 MB: lines are left out as well as
            // waiting when the quit comes.
            o.stdout_unread = true;
            o.sigterm_when_file = "logs/puts.txt";
            o.sigterm_when_text = "flood 40000 ";
        } else {
            // Read again long after 4 MB were waiting, and quit once it was
            // told what it missed.
            o.stdout_read_when_file = "logs/puts.txt";
            o.stdout_read_when_text = "flood 40000 ";
            o.sigterm_when_text = notice;
        }
        const harness_result r = harness_run(dir, o);
        ASSERT_FALSE(r.timed_out) << r.err;
        EXPECT_EQ(r.exit_code, 0) << r.err;
        ASSERT_GE(r.sigterm_at, 0) << r.err;

        const std::string log = harness_read_file(dir + "/logs/core_puts_lines.log");
        size_t notices = 0;
        long told = 0;
        for (size_t at = r.out.find(notice); at != std::string::npos; at = r.out.find(notice, at + 1)) {
            const long n = std::stol(r.out.substr(at + notice.size()));
            EXPECT_GT(n, 0);
            told += n;
            notices++;
        }
        size_t missed_in_log = 0, missed_on_err = 0;
        const long missed = number_after(log, missed_line, &missed_in_log);
        EXPECT_EQ(number_after(r.err, missed_line, &missed_on_err), missed) << r.err;
        EXPECT_LE(missed_in_log, 1u);
        EXPECT_EQ(missed_on_err, missed_in_log);
        if (c.stops_for_good) {
            EXPECT_GT(missed, 0) << "the reader stopped: lines were waiting at the quit";
        } else {
            EXPECT_GE(notices, 1u) << "left out after 4 MB, and told so once read again";
        }
        // Every line of the log went to standard output too (but the line
        // about what it missed): got, told of, or counted at the exit.
        const long handed = (long)harness_count_of(log, "\n") - (long)missed_in_log;
        const long got = (long)harness_count_of(r.out, "\n") - (long)notices;
        EXPECT_EQ(got + told + std::max(missed, 0L), handed)
            << "got " << got << ", told of " << told << ", missed " << missed;
        harness_remove_dir(dir);
    }
}

}  // namespace
