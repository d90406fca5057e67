// Start-up pieces that can be checked without running the executable.
#include <gtest/gtest.h>

#include <mruby.h>
#include <mruby/compile.h>
#include <string.h>

#include "core/cvar.h"
#include "core/engine.h"
#include "core/sim.h"
#include "ruby/framework.h"

namespace {

struct CommandLineTest : ::testing::Test {
    int32_t fullscreen = 0, headless = 0;
    void SetUp() override
    {
        cvar_quit();
        ASSERT_TRUE(cvar_register_bool("renderer.fullscreen", "", &fullscreen, false));
        ASSERT_TRUE(cvar_register_bool("renderer.start_headless", "", &headless, false));
    }
    void TearDown() override { cvar_quit(); }

    engine_cmdline scan(std::vector<const char *> args)
    {
        args.insert(args.begin(), "./quovant");
        return engine_scan_command_line((int)args.size(), const_cast<char **>(args.data()));
    }
};

TEST_F(CommandLineTest, OptionsAndGameDirectory)
{
    struct row {
        std::vector<const char *> args;
        const char *game_dir;
        int fullscreen, headless;
        bool production;
        bool fails;
    };
    const row rows[] = {
        {{"x", "--eval"}, "x", 0, 0, false, false},
        {{"--eval", "x"}, nullptr, 0, 0, false, true},
        {{"mygame", "--eval", "x"}, "mygame", 0, 0, false, false},
        {{"---fullscreen"}, nullptr, 1, 0, false, false},
        {{"-fullscreen", "--windowed"}, nullptr, 0, 0, false, false},
        {{"--no-tick", "g"}, "g", 0, 1, false, false},
        {{"--test"}, nullptr, 0, 1, false, true},
        {{"g", "--test", "t.rb"}, "g", 0, 1, false, false},
        {{"--production", "a", "b"}, "a", 0, 0, true, false},
        {{"--set", "renderer.fullscreen", "true", "g"}, "g", 1, 0, false, false},
        {{"--set", "log.level"}, nullptr, 0, 0, false, false},
        {{"--bogus", "g"}, "g", 0, 0, false, false},
    };
    for (const row &r : rows) {
        SetUp();
        engine_cmdline cl = scan(r.args);
        std::string label = r.args.empty() ? "" : r.args[0];
        if (r.game_dir)
            EXPECT_STREQ(cl.game_dir, r.game_dir) << label;
        else
            EXPECT_EQ(cl.game_dir, nullptr) << label;
        EXPECT_EQ(fullscreen, r.fullscreen) << label;
        EXPECT_EQ(headless, r.headless) << label;
        EXPECT_EQ(cl.production, r.production) << label;
        EXPECT_EQ(cl.failure != nullptr, r.fails) << label;
    }
}

TEST_F(CommandLineTest, FailureMessagesAreExact)
{
    EXPECT_STREQ(scan({"--eval", "x"}).failure,
                 "The game directory must be provided as the first argument to ./quovant if you want to use --eval.");
    EXPECT_STREQ(scan({"--test", "x"}).failure,
                 "The game directory must be provided as the first argument to ./quovant if you want to use --test.");
}

TEST_F(CommandLineTest, SetKeepsAPendingValueForALaterCvar)
{
    scan({"--set", "log.later", "spam"});
    char *later = nullptr;
    ASSERT_TRUE(cvar_register_string("log.later", "", &later, "info"));
    char *copy = cvar_get_string_copy("log.later");
    EXPECT_STREQ(copy, "spam");
    SDL_free(copy);
}

TEST(SimSchedule, StepAndSleepThresholds)
{
    sim_schedule s = sim_schedule_make(10000000);
    EXPECT_EQ(s.step, 166666u);
    EXPECT_EQ(s.ms, 10000);
    // All but the last 20 microseconds is slept.
    EXPECT_EQ(sim_schedule_sleep_ns(s, 1000000 + 20000, 1000000), 1980000);
    EXPECT_EQ(sim_schedule_sleep_ns(s, 1000000 + 201, 1000000), 100);
    EXPECT_EQ(sim_schedule_sleep_ns(s, 1000000 + 200, 1000000), 0);
    // A nanosecond counter (Linux) converts one to one.
    sim_schedule ns = sim_schedule_make(1000000000);
    EXPECT_EQ(sim_schedule_sleep_ns(ns, 16666666, 0), 16646666);
}

TEST(SimSchedule, AnOverrunNeverWrapsIntoAWait)
{
    sim_schedule s = sim_schedule_make(10000000);
    // The target passed three steps ago: as unsigned arithmetic this would be
    // an enormous wait.
    uint64_t now = 5000000, target = now - 3 * s.step;
    EXPECT_LT(sim_schedule_remaining(target, now), 0);
    EXPECT_EQ(sim_schedule_sleep_ns(s, target, now), 0);
}

TEST(SimSchedule, OnlyASecondBehindStartsTheScheduleAgain)
{
    sim_schedule s = sim_schedule_make(10000000);
    uint64_t now = 50000000;
    const uint64_t second = SIM_CATCH_UP_STEPS_MAX * s.step;
    EXPECT_FALSE(sim_schedule_too_far_behind(s, now + s.step, now));   // early
    EXPECT_FALSE(sim_schedule_too_far_behind(s, now - 6 * s.step, now));  // made up
    EXPECT_FALSE(sim_schedule_too_far_behind(s, now - second, now));
    EXPECT_TRUE(sim_schedule_too_far_behind(s, now - second - 1, now));
}

TEST(Framework, RefusesBlocksThatAreNotThisInterpretersBytecode)
{
    mrb_state *mrb = mrb_open();
    const uint8_t old_header[24] = {'R', 'I', 'T', 'E', '0', '2', '0', '0', 0, 0, 0, 24};
    EXPECT_NE(framework_load_block(mrb, old_header, sizeof old_header), nullptr);
    EXPECT_NE(framework_load_block(mrb, nullptr, 0), nullptr);
    // A header claiming more bytes than there are.
    uint8_t truncated[24];
    memcpy(truncated, zub_framework_irep, sizeof truncated);
    EXPECT_NE(framework_load_block(mrb, truncated, sizeof truncated), nullptr);
    EXPECT_EQ(mrb->exc, nullptr);
    mrb_close(mrb);
}

TEST(Framework, StartUpNeedsZubAndOpenEntity)
{
    mrb_state *mrb = mrb_open();
    EXPECT_STREQ(framework_check(mrb), "the framework does not define ZUB");
    mrb_load_string(mrb, "module ZUB; end");
    EXPECT_STREQ(framework_check(mrb), "the framework does not define ZUB::OpenEntity");
    mrb_load_string(mrb, "module ZUB; OpenEntity = 5; end");
    EXPECT_STREQ(framework_check(mrb), "the framework does not define ZUB::OpenEntity");
    mrb_close(mrb);
}

} // namespace
