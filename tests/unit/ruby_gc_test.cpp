// The collector's pacing on a bare interpreter: the game's usual pattern (a
// long-lived outputs Array refilled with new Hashes every tick) keeps the
// live object count bounded, a cycle over a large heap is spread over ticks
// and finishes, and the safety net collects a heap that doubled.
#include "ruby/ruby_gc.h"

#include <gtest/gtest.h>
#include <mruby.h>
#include <mruby/compile.h>
#include <mruby/gc.h>

namespace {

class RubyGcTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        mrb = mrb_open();
        ASSERT_NE(mrb, nullptr);
    }
    void TearDown() override { mrb_close(mrb); }

    void run(const char *code)
    {
        mrb_load_string(mrb, code);
        ASSERT_EQ(mrb->exc, nullptr) << code;
    }

    // One game tick: the outputs refilled, then the engine's slice.
    void tick()
    {
        mrb_funcall(mrb, mrb_top_self(mrb), "frame", 0);
        ASSERT_EQ(mrb->exc, nullptr);
        ruby_gc_tick(mrb);
    }

    mrb_state *mrb = nullptr;
};

const char *const outputs_game =
    "$outputs = []\n"
    "def frame\n"
    "  $outputs.clear\n"
    "  i = 0\n"
    "  while i < 2000\n"
    "    $outputs << { x: i, y: i, w: 4, h: 4, path: :pixel }\n"
    "    i += 1\n"
    "  end\n"
    "end\n";

}  // namespace

TEST_F(RubyGcTest, NewHashesPushedIntoLongLivedOutputsStayBounded)
{
    // The framework's own objects, which every cycle marks again.
    run("$framework = (1..20000).map { |i| [i, i.to_s] }");
    run(outputs_game);
    ruby_gc_init(mrb);
    EXPECT_FALSE(mrb->gc.generational);
    for (int t = 0; t < 100; t++)
        tick();
    size_t early = mrb->gc.live;
    // Left to the collector's own pacing (generational or not) the mark
    // never ends and this grows by about 2,000 objects a tick.
    for (int t = 0; t < 500; t++)
        tick();
    EXPECT_LT(mrb->gc.live, early + 20000) << "after 100 ticks: " << early;
}

TEST_F(RubyGcTest, ACycleOverALargeHeapIsSpreadOverTicksAndFinishes)
{
    ruby_gc_init(mrb);
    run("$framework = Array.new(400_000) { [] }");
    run(outputs_game);
    // Whatever cycle building the heap started is finished first.
    mrb_full_gc(mrb);
    size_t kept = mrb->gc.live;
    // The tick that starts a cycle gives it one slice, and marking 400,000
    // objects takes far more.
    int ticks = 0;
    while (mrb->gc.state == MRB_GC_STATE_ROOT && ticks < 10) {
        tick();
        ticks++;
    }
    ASSERT_NE(mrb->gc.state, MRB_GC_STATE_ROOT) << "no cycle started in " << ticks << " ticks";
    while (mrb->gc.state != MRB_GC_STATE_ROOT && ticks < 20000) {
        tick();
        ticks++;
    }
    EXPECT_EQ(mrb->gc.state, MRB_GC_STATE_ROOT) << "still collecting after " << ticks << " ticks";
    // What the cycle left: the heap and no more than the outputs made while
    // it ran (they are collected by the next one).
    EXPECT_LT(mrb->gc.live_after_mark, kept + (size_t)ticks * 2100 + 10000);
}

TEST_F(RubyGcTest, AHeapThatDoubledSinceTheLastCycleIsCollectedAtOnce)
{
    ruby_gc_init(mrb);
    mrb_full_gc(mrb);
    size_t left = mrb->gc.live;
    run("GC.disable; $garbage = Array.new(300_000) { [] }; $garbage = nil; GC.enable");
    ASSERT_GT(mrb->gc.live, 2 * left + RUBY_GC_FULL_MIN);
    ruby_gc_tick(mrb);
    EXPECT_EQ(mrb->gc.state, MRB_GC_STATE_ROOT);
    EXPECT_LT(mrb->gc.live, left + 10000);
}
