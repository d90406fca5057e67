// Commands run through the system shell: what they answer, and what becomes
// of the processes they leave behind.
#include <gtest/gtest.h>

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
    for (int group : groups) {
        EXPECT_TRUE(harness_live_group_members(group).empty()) << group;
        if (!harness_live_group_members(group).empty())
            kill(-group, SIGKILL);
    }
    EXPECT_EQ(children_of_this_process(), 0u);
    EXPECT_FALSE(process_run("echo late", false, &r));
    EXPECT_EQ(r.status, -1);
}
