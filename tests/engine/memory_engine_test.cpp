// Resident memory of a running game: garbage is collected however fast the
// game makes it, and a main thread that stops drawing for a while does not
// leave the frames queued meanwhile in memory.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "engine_expect.h"
#include "engine_harness.h"

namespace {

// The sanitizer holds freed blocks back in a quarantine of up to 256 MB,
// which would read as growth; a small one keeps the figures the engine's.
std::string small_quarantine()
{
    const char *asan = getenv("ASAN_OPTIONS");
    return std::string(asan && *asan ? std::string(asan) + ":" : "") + "quarantine_size_mb=4";
}

// Runs a fixture game that prints its resident memory in "name=kB" lines;
// its output.
std::string memory_fixture_output(const char *fixture)
{
    harness_options o;
    o.env["ASAN_OPTIONS"] = small_quarantine();
    o.timeout_seconds = 300;
    harness_game g = harness_run_fixture(fixture, o);
    EXPECT_TRUE(harness_exited_cleanly(g.r)) << g.r.out << g.r.err;
    harness_remove_dir(g.dir);
    return harness_without_log_headers(g.r.out);
}

long kb_of(const std::string &out, const char *name)
{
    return std::atol(harness_value_of(out, name).c_str());
}

bool tool_on_path(const char *tool)
{
    return std::system((std::string("command -v ") + tool + " >/dev/null 2>&1").c_str()) == 0;
}

}  // namespace

TEST(MemoryEngine, NewHashSpritesEveryTickKeepMemoryFlat)
{
    std::string out = memory_fixture_output("mem_sprites");
    long at300 = kb_of(out, "rss300");
    long at1200 = kb_of(out, "rss1200");
    ASSERT_GT(at300, 0) << out;
    ASSERT_GT(at1200, 0) << out;
    // Uncollected, 900 ticks of 2,000 sprites add about 250 MB.
    EXPECT_LT(at1200, at300 + 20 * 1024) << "tick 300: " << at300 << " kB, tick 1200: " << at1200 << " kB";
}

// A few objects of many megabytes: their collection cannot wait for thousands
// of small objects to be made, and their pages must leave the heap.
TEST(MemoryEngine, ABurstOfLargeStringsLetGoLeavesNoResidentMemory)
{
    std::string out = memory_fixture_output("mem_burst");
    long before = kb_of(out, "rss_before");
    ASSERT_GT(before, 0) << out;
    ASSERT_GT(kb_of(out, "rss_live"), before + 80 * 1024) << out;
    EXPECT_LT(kb_of(out, "rss_after"), before + 20 * 1024) << out;
}

TEST(MemoryEngine, AStalledDisplayServerQueuesNoFramesAndMemoryComesBack)
{
    if (!tool_on_path("Xvfb") || !tool_on_path("xdotool"))
        GTEST_SKIP() << "needs Xvfb and xdotool (scripts/install-deps.sh installs them)";
    std::string dir = harness_make_dir("mem_sprites");
    harness_write_file(dir + "/mygame/keep_running", "1");
    // The server stopped for 5 s is the stall itself; everything else waits
    // for what the game printed or for memory to come back.
    std::string body = R"SH(
rss() { awk '/^VmRSS:/ { print $2 }' /proc/$pid/status; }
wait_for "rss300="
before=$(rss)
kill -STOP "$XVFB_PID"
sleep 5
kill -CONT "$XVFB_PID"
# The game may tick for a second into the stall (a display that slow is
# stalled, a faster one only slow) and say "alive" then: the wait, which
# ends once the server is back, comes first.
wait_for "The simulation waited"
wait_for "alive"
end=$(($(date +%s) + 60))
until [ "$(rss)" -le $((before + 20480)) ]; do
  [ "$(date +%s)" -le $end ] || fail "memory stayed at $(rss) kB; before the stall: $before kB"
  sleep 0.2
done
echo "before=$before after=$(rss)"
# It waited rather than queue a frame a step; said so before the tick that
# ended the wait, so before "alive".
grep -q "The simulation waited" .stdout || fail "the simulation did not wait for the main thread"
kill -TERM $pid
wait $pid
)SH";
    std::string script =
        "export ASAN_OPTIONS='" + small_quarantine() + "'\n" + harness_x_game_driver("Memory Sprites", body);
    harness_write_file(dir + "/run.sh", script);
    int rc = harness_run_x_script(dir, "run.sh", "1280x720x24");
    std::string context =
        harness_read_file(dir + "/.driver") + harness_read_file(dir + "/.stdout") + harness_read_file(dir + "/.stderr");
    EXPECT_EQ(rc, 0) << context;
    EXPECT_TRUE(harness_contains(harness_read_file(dir + "/.driver"), "before=")) << context;
    harness_remove_dir(dir);
}
