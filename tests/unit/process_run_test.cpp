// Commands run through the system shell: what they answer, and what becomes
// of the processes they leave behind.
#include <gtest/gtest.h>

#include <errno.h>
#include <signal.h>
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <sstream>
#include <string>
#include <thread>

#include "engine_harness.h"
#include "platform/process_run.h"

namespace {

// Children of this process, the zombies among them included.
size_t children_of_this_process()
{
    size_t count = 0;
    for (const auto &task : std::filesystem::directory_iterator("/proc/self/task")) {
        std::istringstream list(harness_read_file(task.path().string() + "/children"));
        for (int pid; list >> pid;)
            count++;
    }
    return count;
}

// Waits (a minute at most) until the group has no live process.
bool group_ends(int group)
{
    for (int i = 0; i < 6000; i++) {
        if (harness_live_group_members(group).empty())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

}  // namespace

TEST(ProcessRun, OutputAndStatus)
{
    const struct {
        const char *command;
        bool join_stderr;
        const char *output;
        int status;
    } cases[] = {
        {"echo hi", false, "hi\n", 0},
        {"echo out; echo err 1>&2", true, "out\nerr\n", 0},
        {"printf x; exit 3", false, "x", 3},
        {"kill -9 $$", false, "", 128 + SIGKILL},
        {"no-such-command-qv 2>/dev/null", false, "", 127},
    };
    for (const auto &c : cases) {
        process_result r;
        ASSERT_TRUE(process_run(c.command, c.join_stderr, &r)) << c.command;
        EXPECT_EQ(r.output, c.output) << c.command;
        EXPECT_EQ(r.status, c.status) << c.command;
        EXPECT_EQ(r.dropped, 0u) << c.command;
    }
    EXPECT_EQ(children_of_this_process(), 0u);
}

// A shell whose group lives on stays an unreaped child, so that its number
// (the group's) cannot go to another process; once the group has ended, the
// next command reaps it.
TEST(ProcessRun, ShellIsKeptOnlyWhileItsGroupLives)
{
    process_result r;
    ASSERT_TRUE(process_run("sleep 300 >/dev/null 2>&1 & echo $! $$", false, &r));
    std::istringstream ids(r.output);
    int sleeper = 0, group = 0;
    ids >> sleeper >> group;
    ASSERT_GT(sleeper, 1);
    ASSERT_EQ(harness_live_group_members(group), std::vector<int>{sleeper});
    EXPECT_EQ(children_of_this_process(), 1u);
    kill(sleeper, SIGKILL);
    ASSERT_TRUE(group_ends(group));
    ASSERT_TRUE(process_run("true", false, &r));
    EXPECT_EQ(children_of_this_process(), 0u);
}

// At quit every group a command left is ended (one that ignores SIGTERM too)
// and its shell reaped; no command starts afterwards.
TEST(ProcessRun, EndAllEndsWhatCommandsLeftRunning)
{
    process_result r;
    std::vector<int> groups;
    for (const char *command : {"sleep 300 & echo $$", "(trap '' TERM; sleep 300) >/dev/null 2>&1 & echo $$"}) {
        ASSERT_TRUE(process_run(command, false, &r)) << command;
        groups.push_back(atoi(r.output.c_str()));
        EXPECT_FALSE(harness_live_group_members(groups.back()).empty()) << command;
    }
    process_end_all();
    // A process killed a moment ago may not have been scheduled to die yet.
    for (int group : groups) {
        EXPECT_TRUE(group_ends(group)) << group;
        if (!harness_live_group_members(group).empty())
            kill(-group, SIGKILL);
    }
    EXPECT_EQ(children_of_this_process(), 0u);
    EXPECT_FALSE(process_run("echo late", false, &r));
    EXPECT_EQ(r.status, -1);
}

// Each command leads a session of its own: no controlling terminal, whatever
// the engine's is.
TEST(ProcessRun, CommandHasASessionOfItsOwnAndNoTerminal)
{
    process_result r;
    // Fields 6 and 7 of /proc/PID/stat: session and controlling terminal.
    ASSERT_TRUE(process_run("echo $$; cut -d' ' -f6,7 /proc/$$/stat", false, &r));
    std::istringstream fields(r.output);
    int shell = 0, session = 0, terminal = -1;
    fields >> shell >> session >> terminal;
    EXPECT_GT(shell, 1) << r.output;
    EXPECT_EQ(session, shell) << r.output;
    EXPECT_EQ(terminal, 0) << r.output;
}

// A program that cannot go on, or does not end in time, is ended with all it
// started, and the call answers what it printed before.
TEST(ProcessRun, StoppedOrLateProgramsEndWithTheirGroup)
{
    const struct {
        const char *command;
        int deadline_ms;
        bool stopped, timed_out;
    } cases[] = {
        {"sleep 300 & echo $$; kill -STOP $$; echo after", -1, true, false},
        // The shell waits for ever for a child that stopped.
        {"sleep 300 & echo $$; sh -c 'kill -STOP $$'; echo after", -1, true, false},
        {"sleep 300 & echo $$; sleep 300", 300, false, true},
    };
    for (const auto &c : cases) {
        char sh[] = "sh", dash_c[] = "-c";
        char *argv[] = {sh, dash_c, const_cast<char *>(c.command), nullptr};
        process_options options;
        options.deadline_ms = c.deadline_ms;
        process_result r;
        ASSERT_TRUE(process_run_program("/bin/sh", argv, options, &r)) << c.command;
        const int group = atoi(r.output.c_str());
        EXPECT_EQ(r.output, std::to_string(group) + "\n") << c.command;
        EXPECT_EQ(r.stopped, c.stopped) << c.command;
        EXPECT_EQ(r.timed_out, c.timed_out) << c.command;
        EXPECT_EQ(r.signal, SIGKILL) << c.command;
        EXPECT_EQ(r.status, 128 + SIGKILL) << c.command;
        EXPECT_TRUE(group_ends(group)) << c.command;
    }
    process_result r;
    ASSERT_TRUE(process_run("true", false, &r));
    EXPECT_EQ(children_of_this_process(), 0u);
}

// With end_group_at_exit, what the program left running ends as it exits. A
// program that cannot start says why.
TEST(ProcessRun, ProgramsGroupEndsWithItWhenAsked)
{
    char sh[] = "sh", dash_c[] = "-c", command[] = "sleep 300 & echo $$; exit 4";
    char *argv[] = {sh, dash_c, command, nullptr};
    process_options options;
    options.end_group_at_exit = true;
    process_result r;
    ASSERT_TRUE(process_run_program("/bin/sh", argv, options, &r));
    EXPECT_EQ(r.status, 4);
    EXPECT_EQ(r.signal, 0);
    EXPECT_TRUE(group_ends(atoi(r.output.c_str())));
    ASSERT_TRUE(process_run("true", false, &r));
    EXPECT_EQ(children_of_this_process(), 0u);

    char missing[] = "/no/such/program-qv";
    char *absent[] = {missing, nullptr};
    EXPECT_FALSE(process_run_program(missing, absent, options, &r));
    EXPECT_EQ(r.error, ENOENT);
    EXPECT_EQ(r.status, -1);
}
