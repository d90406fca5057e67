// The device-event bridge inside the real engine: a fixture game makes the
// bridge calls at the moment the engine makes its own and checks what each
// game tick sees in args.inputs.
#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "engine_harness.h"

namespace {

int count_lines_starting(const std::string &text, const std::string &marker)
{
    int n = 0;
    size_t at = 0;
    while ((at = text.find(marker, at)) != std::string::npos) {
        n++;
        at += marker.size();
    }
    return n;
}

} // namespace

TEST(DeviceEventsEngine, BridgeFillsArgsInputsTickByTick)
{
    std::string dir = harness_make_dir("inputs_bridge");
    harness_result r = harness_run(dir);
    EXPECT_FALSE(r.timed_out);
    EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
    EXPECT_NE(r.out.find("inputs checks done"), std::string::npos) << r.out << r.err;
    EXPECT_EQ(r.out.find("FAIL "), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("EXCEPTION"), std::string::npos) << r.out;
    EXPECT_EQ(count_lines_starting(r.out, "] ok "), 88) << r.out;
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
        EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
        EXPECT_NE(r.out.find(c.line), std::string::npos) << c.orientation << "\n" << r.out;
        harness_remove_dir(dir);
    }
}
