// Start-up pieces that can be checked without running the executable.
#include <gtest/gtest.h>

#include <mruby.h>
#include <mruby/compile.h>
#include <string.h>

#include "core/cvar.h"
#include "core/engine.h"
#include "core/log.h"
#include "core/sim.h"
#include "ruby/framework.h"
#include "logged_lines.h"

namespace {

// Each test starts from an empty cvar registry with the two renderer cvars bound to the fields
// below, so what the scan sets can be read straight from those fields. TearDown clears the
// registry again.
struct CommandLineTest : ::testing::Test {
    int32_t fullscreen = 0, headless = 0;
    void SetUp() override
    {
        cvar_quit();
        ASSERT_TRUE(cvar_register_bool("renderer.fullscreen", "", &fullscreen, false));
        ASSERT_TRUE(cvar_register_bool("renderer.start_headless", "", &headless, false));
    }
    void TearDown() override { cvar_quit(); }

    // engine_scan_command_line takes argc and argv as main gets them, so the program name is put
    // in front as argv[0]. The messages checked in FailureMessagesAreExact name this same program
    // text.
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
    // A row gives the arguments, the expected game directory (nullptr for none), both cvar values,
    // the production flag and whether a failure is reported. The rows show these rules: a first
    // argument without dashes is the game directory, but "--eval x" takes x as its value. A later
    // option beats an earlier one, as --windowed does after -fullscreen. A value missing from
    // --set, or an unknown option, reports no failure.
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
        // SetUp is run again for each row so the registry and both fields start fresh; otherwise a
        // value set by an earlier row, such as fullscreen from --set, would be seen by the next.
        SetUp();
        engine_cmdline cl = scan(r.args);
        // Only the first argument labels a failing row, which is enough to tell the rows apart.
        std::string label = r.args.empty() ? "" : r.args[0];
        if (r.game_dir)
            EXPECT_STREQ(cl.game_dir, r.game_dir) << label;
        else
            EXPECT_EQ(cl.game_dir, nullptr) << label;
        EXPECT_EQ(fullscreen, r.fullscreen) << label;
        EXPECT_EQ(headless, r.headless) << label;
        EXPECT_EQ(cl.production, r.production) << label;
        // Only whether a failure was reported is compared here; its text is checked in the next
        // test.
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

// A --set for a cvar that is not registered yet is kept, and it replaces the default ("info") when
// the cvar is registered later. The copy is an allocation the caller frees with SDL_free.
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
    // With a 10 MHz counter a step is 10000000 / 60 = 166666.67, truncated to 166666 ticks, and a
    // millisecond is 10000 ticks.
    sim_schedule s = sim_schedule_make(10000000);
    EXPECT_EQ(s.step, 166666u);
    EXPECT_EQ(s.ms, 10000);
    // All but the last 20 microseconds is slept.
    EXPECT_EQ(sim_schedule_sleep_ns(s, 1000000 + 20000, 1000000), 1980000);
    // 201 ticks is 20100 ns; less the 20000 ns kept awake, that leaves 100 ns. At 200 ticks
    // nothing is left, so there is no sleep.
    EXPECT_EQ(sim_schedule_sleep_ns(s, 1000000 + 201, 1000000), 100);
    EXPECT_EQ(sim_schedule_sleep_ns(s, 1000000 + 200, 1000000), 0);
    // A nanosecond counter (Linux) converts one to one.
    sim_schedule ns = sim_schedule_make(1000000000);
    // 16666666 ns less the 20000 ns margin is 16646666.
    EXPECT_EQ(sim_schedule_sleep_ns(ns, 16666666, 0), 16646666);
}

TEST(SimSchedule, AnOverrunNeverWrapsIntoAWait)
{
    sim_schedule s = sim_schedule_make(10000000);
    // The target passed three steps ago: as unsigned arithmetic this would be
    // an enormous wait.
    uint64_t now = 5000000, target = now - 3 * s.step;
    // The remaining time is signed, so a target already passed gives a negative value and a sleep
    // of zero.
    EXPECT_LT(sim_schedule_remaining(target, now), 0);
    EXPECT_EQ(sim_schedule_sleep_ns(s, target, now), 0);
}

TEST(SimSchedule, OnlyASecondBehindStartsTheScheduleAgain)
{
    sim_schedule s = sim_schedule_make(10000000);
    uint64_t now = 50000000;
    // The limit is SIM_CATCH_UP_STEPS_MAX steps. Exactly that far behind still counts as catching
    // up; one tick more restarts the schedule.
    const uint64_t second = SIM_CATCH_UP_STEPS_MAX * s.step;
    EXPECT_FALSE(sim_schedule_too_far_behind(s, now + s.step, now));   // early
    EXPECT_FALSE(sim_schedule_too_far_behind(s, now - 6 * s.step, now));  // made up
    EXPECT_FALSE(sim_schedule_too_far_behind(s, now - second, now));
    EXPECT_TRUE(sim_schedule_too_far_behind(s, now - second - 1, now));
}

// The line that says the schedule started again comes the first time, then
// at most once a minute with what happened since the line before, for as
// long as the game runs (a fake clock: minutes pass in no time).
TEST(SimSchedule, FallingBehindIsLoggedAtMostOnceAMinuteForTheWholeRun)
{
    ASSERT_TRUE(log_init());
    // Takes anything logged before, so each row sees only its own lines.
    take_log();
    const std::string plain = " ms behind its schedule and goes on from now.";
    struct row {
        uint64_t now_ms, behind_ms;
        std::string line;  // empty: nothing logged
    } rows[] = {
        {1000, 1500, "The simulation fell 1500" + plain},
        {5000, 2000, ""},
        {30000, 1200, ""},
        {60999, 1100, ""},
        {61000, 1300, "The simulation fell 1300" + plain +
                          " It fell behind 4 times in the 60 s since the last such line, 5600 ms in all."},
        {200000, 1000, "The simulation fell 1000" + plain},
    };
    // A zeroed log_interval is what lets the very first fall behind log at once.
    log_interval site = {};
    for (const row &r : rows) {
        // The line at 61000 comes exactly 60000 ms after the one at 1000, while 60999 is one
        // millisecond short. Its count of 4 and its 5600 ms (2000 + 1200 + 1100 + 1300) include
        // the current fall. At 200000 nothing was held back, so the line has no summary.
        sim_log_behind(&site, r.now_ms, r.behind_ms);
        std::vector<logged_line> lines = take_log();
        if (r.line.empty()) {
            EXPECT_TRUE(lines.empty()) << r.now_ms << ": " << lines[0].message;
        } else {
            ASSERT_EQ(lines.size(), 1u) << r.now_ms;
            EXPECT_EQ(lines[0].level, LOG_INFO);
            EXPECT_EQ(lines[0].message, r.line);
        }
    }

    // Three hours of falling behind every 5 s: a line a minute throughout,
    // and together they count every time.
    log_interval run = {};
    uint64_t lines = 0, counted = 0;
    const uint64_t every_ms = 5000, hours = 3;
    for (uint64_t now = 0; now < hours * 3600 * 1000; now += every_ms) {
        sim_log_behind(&run, now, 1000);
        for (const logged_line &line : take_log()) {
            lines++;
            const size_t at = line.message.find("It fell behind ");
            // at + 15 skips "It fell behind " so stoull reads the count. A line without a summary
            // stands for one fall.
            counted += at == std::string::npos ? 1 : std::stoull(line.message.substr(at + 15));
        }
    }
    EXPECT_EQ(lines, hours * 60);
    // All but those after the last line.
    EXPECT_EQ(counted, hours * 3600 * 1000 / every_ms - (SIM_BEHIND_LOG_INTERVAL_MS / every_ms - 1));
    log_quit();
}

TEST(Framework, RefusesBlocksThatAreNotThisInterpretersBytecode)
{
    mrb_state *mrb = mrb_open();
    const uint8_t old_header[24] = {'R', 'I', 'T', 'E', '0', '2', '0', '0', 0, 0, 0, 24};
    // A non-null result means the block was refused. This header does not match this interpreter's
    // bytecode version.
    EXPECT_NE(framework_load_block(mrb, old_header, sizeof old_header), nullptr);
    EXPECT_NE(framework_load_block(mrb, nullptr, 0), nullptr);
    // A header claiming more bytes than there are.
    uint8_t truncated[24];
    // These are the first 24 bytes of the engine's own framework block, whose header gives a size
    // larger than 24.
    memcpy(truncated, zub_framework_irep, sizeof truncated);
    EXPECT_NE(framework_load_block(mrb, truncated, sizeof truncated), nullptr);
    // Refusing a block leaves no Ruby exception pending.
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
    // A ZUB::OpenEntity constant that is not the expected kind, here an Integer, is reported the
    // same as a missing one.
    EXPECT_STREQ(framework_check(mrb), "the framework does not define ZUB::OpenEntity");
    mrb_close(mrb);
}

} // namespace
