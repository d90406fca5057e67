// FFI::Misc seen from a running game: measuring, clipboard, window title,
// joysticks and the user's controller mappings file.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine_expect.h"
#include "engine_harness.h"

TEST(FfiMiscEngine, MeasuresQueuesAndKeepsAcceptedMappings)
{
    std::string dir = harness_make_dir("ffi_misc");
    harness_result r = harness_run(dir);
    ASSERT_TRUE(harness_exited_cleanly(r));
    std::vector<std::string> expected = {
        "string floats: [Float, Float]",
        "string positive: true",
        "string grows: true",
        // Height per pixel is the same at 18, 22 and 32 pixels.
        "string pixel sizes: [1000, 1000]",
        // An unknown font measures with the default font.
        "string missing font: true",
        "string empty: [0.0, true]",
        "string huge size: [Float, Float]",
        "sprite size: [3, 5]",
        // What cannot be loaded measures as the 256 x 256 fallback texture.
        "sprite missing: [256, 256]",
        "clipboard: \"\"",
        "clipboard answered: true",
        "clipboard argument: raised ArgumentError: wrong number of arguments (given 1, expected 0)",
        "window title: nil",
        "local ip: nil",
        "device size: []",
        "device size fresh: false",
        "close unknown: nil",
        "convert unknown: nil",
        "convert out of range: nil",
        "mapping valid: true",
        "mapping invalid: false",
        "mapping empty: false",
        "mapping newline: true",
        "mapping with crc: true",
    };
    EXPECT_EQ(harness_split_lines(harness_read_file(dir + "/results.txt")), expected) << r.out << r.err;
    // One CR LF line per accepted mapping, control characters blanked, the
    // GUID's CRC (digits 5 to 8) cleared as SDL matches it, and nothing for
    // the refused ones.
    EXPECT_EQ(harness_read_file(dir + "/user_controller_mappings.txt"),
              "03000000de280000ff11000001000000,Test Pad,a:b0,b:b1,platform:Linux,\r\n"
              "03000000de280000ff11000002000000,Test Pad Two ,a:b0,b:b1,platform:Linux,\r\n"
              "03000000de280000ff11000003000000,Pad 0300a1b2,a:b0,platform:Linux,\r\n");
    harness_remove_dir(dir);
}
