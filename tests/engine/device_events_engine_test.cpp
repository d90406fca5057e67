// The device-event bridge inside the real engine: a fixture game makes the
// bridge calls at the moment the engine makes its own and checks what each
// game tick sees in args.inputs.
#include <gtest/gtest.h>

#include <string>

#include "engine_expect.h"
#include "engine_harness.h"

TEST(DeviceEventsEngine, BridgeFillsArgsInputsTickByTick)
{
    std::string dir = harness_make_dir("inputs_bridge");
    harness_result r = harness_run(dir);
    EXPECT_TRUE(harness_exited_cleanly(r));
    EXPECT_NE(r.out.find("inputs checks done"), std::string::npos) << r.out << r.err;
    EXPECT_EQ(r.out.find("FAIL "), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("EXCEPTION"), std::string::npos) << r.out;
    EXPECT_EQ(harness_count_of(r.out, "] ok "), 88u) << r.out;
    harness_remove_dir(dir);
}

TEST(DeviceEventsEngine, FingersSplitLeftAndRightAtHalfTheLogicalWidth)
{
    struct row {
        const char *orientation;
        const char *line;
    };
    const row rows[] = {
        {"landscape", "finger at 500 is left of a 1280 wide screen"},
        {"portrait", "finger at 500 is right of a 720 wide screen"},
    };
    for (const row &c : rows) {
        std::string dir = harness_make_dir("inputs_bridge");
        harness_write_file(dir + "/mygame/metadata/game_metadata.txt",
                           std::string("devid=quovant\ndevtitle=Quovant Tests\ngameid=inputsbridge\n"
                                       "gametitle=Inputs Bridge\nversion=1.0\norientation=") +
                               c.orientation + "\n");
        harness_result r = harness_run(dir);
        EXPECT_TRUE(harness_exited_cleanly(r));
        EXPECT_NE(r.out.find(c.line), std::string::npos) << c.orientation << "\n" << r.out;
        harness_remove_dir(dir);
    }
}
