// Random numbers inside the running engine: a seed given through srand or
// the runtime's set_rng gives the same numbers, and so does a second run.
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "engine_expect.h"
#include "engine_harness.h"

namespace {

// The "name => result" lines of one run of the fixture.
std::map<std::string, std::string> run_seeded_game()
{
    harness_game g = harness_run_fixture("rng_seeded");
    EXPECT_TRUE(harness_exited_cleanly(g.r));
    std::map<std::string, std::string> cases;
    for (const std::string &line : harness_split_lines(g.r.out)) {
        size_t arrow = line.find(" => ");
        if (arrow != std::string::npos && line.rfind("* ", 0) != 0)
            cases[line.substr(0, arrow)] = line.substr(arrow + 4);
    }
    harness_remove_dir(g.dir);
    return cases;
}

} // namespace

TEST(RandomEngine, SeedsGiveTheSameNumbersInEveryRun)
{
    std::map<std::string, std::string> first = run_seeded_game();
    const std::map<std::string, std::string> expected = {
        {"srand", "[42, 67, 76, 14, 26]"},
        {"set_rng", "[42, 67, 76, 14, 26]"},
        {"set_rng float", "1608637542"},
        {"sample", "[30, nil]"},
        {"shuffle", "[2, 4, 5, 1, 10, 9, 6, 7, 8, 3]"},
        {"unseeded", "3"},
        {"gem replaced", "[false, true, 1608637542]"},
    };
    for (const auto &row : expected) EXPECT_EQ(first[row.first], row.second) << row.first;
    ASSERT_EQ(first.count("fast_rand"), 1u);
    EXPECT_EQ(first.size(), expected.size() + 1);
    EXPECT_EQ(run_seeded_game(), first);
}
