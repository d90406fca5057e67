// Started with standard input, output or error closed (as some launchers
// and service managers start programs), the game runs as from a terminal:
// each closed descriptor leads to /dev/null, so no file or socket the
// process opens takes its number and gets the log's lines (the X server's
// connection froze the game), and the game ticks to its quit with exit
// code 0, every line in its files.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <set>
#include <string>
#include <vector>

#include "engine_expect.h"
#include "engine_harness.h"

namespace {

const int TICKS = 240;  // as the fixture

struct closed_case {
    const char *name;
    std::vector<int> closed;
};

const closed_case CLOSED_CASES[] = {
    {"standard output", {1}},
    {"standard input", {0}},
    {"standard error", {2}},
    {"all three", {0, 1, 2}},
};

// The run's files: every line put, in order, and where the descriptors led.
void expect_every_line_and_no_socket(const std::string &dir, const closed_case &c)
{
    const std::string puts = harness_read_file(dir + "/logs/puts.txt");
    std::vector<std::string> expected;
    for (int t = 0; t < TICKS; t++) expected.push_back("line " + std::to_string(t));
    std::vector<std::string> lines = harness_split_lines(puts);
    ASSERT_FALSE(lines.empty());
    const std::string where = lines[0];
    lines.erase(lines.begin());
    EXPECT_EQ(lines, expected);
    EXPECT_TRUE(harness_contains(harness_read_file(dir + "/logs/core_closed_descriptors.log"),
                                 "[Game] line " + std::to_string(TICKS - 1) + "\r\n"));

    // "descriptors: <0> <1> <2>"
    std::vector<std::string> links;
    std::string rest = where.substr(where.find(": ") + 2);
    for (size_t at = 0; at <= rest.size();) {
        const size_t end = rest.find(' ', at);
        links.push_back(rest.substr(at, end - at));
        if (end == std::string::npos) break;
        at = end + 1;
    }
    ASSERT_EQ(links.size(), 3u) << where;
    for (int fd = 0; fd < 3; fd++) {
        const bool closed = std::set<int>(c.closed.begin(), c.closed.end()).count(fd) > 0;
        if (closed) {
            EXPECT_EQ(links[fd], "/dev/null") << "descriptor " << fd << " in " << where;
        }
        EXPECT_EQ(links[fd].rfind("socket:", 0), std::string::npos) << "descriptor " << fd << " in " << where;
    }
}

TEST(StandardDescriptors, ClosedOnesLeadToDevNullAndTheGameRunsToItsQuit)
{
    for (const closed_case &c : CLOSED_CASES) {
        SCOPED_TRACE(c.name);
        const std::string dir = harness_make_dir("core_closed_descriptors");
        harness_options o;
        o.closed_descriptors = c.closed;
        const harness_result r = harness_run(dir, o);
        ASSERT_TRUE(harness_exited_cleanly(r));
        expect_every_line_and_no_socket(dir, c);
        harness_remove_dir(dir);
    }
}

bool tool_on_path(const char *tool)
{
    return std::system((std::string("command -v ") + tool + " >/dev/null 2>&1").c_str()) == 0;
}

// Under X, the first socket the process opens is the X server's connection.
TEST(StandardDescriptors, ClosedOnesLeaveTheXConnectionAlone)
{
    if (!tool_on_path("Xvfb"))
        GTEST_SKIP() << "needs Xvfb (scripts/install-deps.sh installs it)";
    for (const closed_case &c : CLOSED_CASES) {
        SCOPED_TRACE(c.name);
        const std::string dir = harness_make_dir("core_closed_descriptors");
        // Each descriptor closed, or as a terminal's would be.
        std::string redirections;
        const char *open_forms[] = {"< /dev/null", "> .stdout", "2> .stderr"};
        const char *closed_forms[] = {"<&-", ">&-", "2>&-"};
        for (int fd = 0; fd < 3; fd++) {
            const bool closed = std::set<int>(c.closed.begin(), c.closed.end()).count(fd) > 0;
            redirections += std::string(" ") + (closed ? closed_forms[fd] : open_forms[fd]);
        }
        harness_write_file(dir + "/run.sh", R"SH(
unset WAYLAND_DISPLAY
export SDL_VIDEODRIVER=x11 SDL_AUDIODRIVER=dummy
# D-Bus and the GL driver SDL loads for X keep allocations to the end; the
# engine's own leaks are checked by the runs on the dummy driver.
export ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0"
./quovant)SH" + redirections + R"SH(
echo "exit code $?"
)SH");
        // A game that freezes is ended by the script's time limit (124).
        const int rc = harness_run_x_script(dir, "run.sh", "1280x720x24", 240);
        ASSERT_NE(rc, -1) << "no X server";
        EXPECT_EQ(rc, 0) << "the script did not end in time\n" << harness_read_file(dir + "/.driver");
        EXPECT_TRUE(harness_contains(harness_read_file(dir + "/.driver"), "exit code 0\n"))
            << harness_read_file(dir + "/.driver");
        expect_every_line_and_no_socket(dir, c);
        harness_remove_dir(dir);
    }
}

}  // namespace
