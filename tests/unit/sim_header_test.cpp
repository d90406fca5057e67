// Header lines of requests to the built-in server, as the tick hands them to
// the runtime.
#include <gtest/gtest.h>

#include <string>

#include "core/sim.h"

TEST(SimHeaderSplit, KeyAndValueAroundTheFirstColon)
{
    struct row {
        std::string line, key, value;
    };
    const row rows[] = {
        {"Host: localhost:9001", "Host", "localhost:9001"},
        {"Accept:text/html", "Accept", "text/html"},  // no blank after the colon
        {"X-One: a", "X-One", "a"},                   // a value one byte long
        {"X-Empty:", "X-Empty", ""},                  // the colon ends the line
        {"X-Blanks:   ", "X-Blanks", ""},
        {"NoColon", "NoColon", ""},
        {"", "", ""},
    };
    for (const row &r : rows) {
        sim_header_split s = sim_split_header_line(r.line.data(), r.line.size());
        EXPECT_EQ(std::string(s.key, s.key_length), r.key) << r.line;
        EXPECT_EQ(std::string(s.value, s.value_length), r.value) << r.line;
        // Nothing is ever read past the line.
        EXPECT_LE(s.value + s.value_length, r.line.data() + r.line.size());
    }
}
