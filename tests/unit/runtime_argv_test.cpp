// The 255-byte ARGV image handed to the runtime object.
#include <gtest/gtest.h>

#include <string>

#include "ruby/runtime.h"

namespace {

std::string image_of(std::vector<std::string> args, int *left_out = nullptr)
{
    std::vector<char *> argv;
    for (auto &a : args) argv.push_back(a.data());
    char out[RUNTIME_ARGV_BYTES];
    int n = runtime_build_argv((int)argv.size(), argv.data(), out);
    if (left_out) *left_out = n;
    return std::string(out, RUNTIME_ARGV_BYTES);
}

TEST(RuntimeArgv, LayoutAndOverlongArguments)
{
    struct row {
        std::vector<std::string> args;
        std::string text;  // the image up to its zero padding
        int left_out;
    };
    const row rows[] = {
        {{}, "", 0},
        {{"prog", "-x"}, "prog -x ", 0},
        // 254 characters do not fit (the limit is 253); 253 do.
        {{std::string(254, 'a')}, "", 1},
        {{std::string(253, 'a')}, std::string(253, 'a') + " ", 0},
        // Once an argument is left out, later ones are measured against a
        // total that still counts it.
        {{std::string(300, 'p'), "-x"}, "", 2},
        {{"prog", std::string(250, 'b'), "-y"}, "prog ", 2},
    };
    for (const row &r : rows) {
        int left_out = -1;
        std::string image = image_of(r.args, &left_out);
        ASSERT_EQ(image.size(), 255u);
        EXPECT_EQ(image.substr(0, r.text.size()), r.text);
        EXPECT_EQ(image.find_first_not_of('\0', r.text.size()), std::string::npos) << r.text;
        EXPECT_EQ(left_out, r.left_out) << r.text;
    }
}

} // namespace
