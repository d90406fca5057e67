// The calls one simulation tick makes on the runtime object, watched from a
// fixture game that wraps them.
#include <gtest/gtest.h>

#include <string>

#include "engine_expect.h"
#include "engine_harness.h"

namespace {

const char *const every_tick =
    "current_fps(Integer,Integer),"
    "lx1(0),ly1(0),rx1(0),ry1(0),lx2(0),ly2(0),rx2(0),ry2(0),"
    "lx3(0),ly3(0),rx3(0),ry3(0),lx4(0),ly4(0),rx4(0),ry4(0),"
    "left_pose(0.0 0.0 0.0 0.0 0.0 0.0),right_pose(0.0 0.0 0.0 0.0 0.0 0.0),"
    "headset(0.0 0.0 0.0 0.0 0.0 0.0),set_resize_occurred(false),__sdl_tick__(Integer,Integer),";

}  // namespace

TEST(SimTick, CallsInOrderEveryTickWithoutEventsAndNoReloadCompleteForAnEmptyList)
{
    harness_game g = harness_run_fixture("core_tick_calls");
    EXPECT_TRUE(harness_exited_cleanly(g.r));
    std::string expected = std::string("get_ruby_reload_list,") + every_tick + "quit_requested?";
    EXPECT_EQ(harness_line_after(g.r.out, "[Game] calls: "), expected) << g.r.out;
    harness_remove_dir(g.dir);
}

TEST(SimTick, LoadsBytecodeByItsExtensionIgnoringCaseAndReportsCompleteOnce)
{
    harness_game g = harness_run_fixture("core_tick_calls");
    EXPECT_TRUE(harness_exited_cleanly(g.r));
    // Two of the five files do not run (one is missing, one is source named
    // as bytecode); reload_complete still follows the step, once.
    std::string expected = std::string("get_ruby_reload_list,reload_failed,reload_failed,") + every_tick +
                           "reload_complete,quit_requested?";
    EXPECT_EQ(harness_line_after(g.r.out, "[Game] load calls: "), expected) << g.r.out;
    EXPECT_EQ(harness_line_after(g.r.out, "[Game] loaded: "),
              "failed=app/missing_one.rb app/source.RBC bytecode=bytecode source_rbc=nil plain=true rbc_txt=true")
        << g.r.out;
    harness_remove_dir(g.dir);
}

TEST(SimTick, AnExceptionEscapingTheStepIsReportedOnceEvenWithAZeroByte)
{
    harness_game g = harness_run_fixture("core_tick_calls");
    EXPECT_TRUE(harness_exited_cleanly(g.r));
    EXPECT_EQ(harness_count_of(g.r.err, "escaped\\0step (RuntimeError)"), 1u) << g.r.err;
    // The ticks after it go on as before.
    std::string expected = std::string("get_ruby_reload_list,") + every_tick + "quit_requested?";
    EXPECT_EQ(harness_line_after(g.r.out, "[Game] after raise: "), expected) << g.r.out;
    harness_remove_dir(g.dir);
}
