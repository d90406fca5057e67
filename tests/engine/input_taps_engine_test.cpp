// Quick taps through the real device path: the input-script library queues
// a key's (or the mouse button's) press and release in one go, so both reach
// the same simulation step; the fixture game prints what each tick saw.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine_expect.h"
#include "engine_harness.h"

namespace {

// The "down=.. held=.. up=.." states printed for one name, in order, with a
// run of held ticks counted once (how long a key is held depends on the
// machine's speed; everything else must come exactly once).
std::vector<std::string> states_of(const std::string &out, const std::string &name)
{
    std::vector<std::string> found;
    std::string marker = "probe " + name + " ";
    for (const std::string &line : harness_split_lines(out)) {
        size_t at = line.find(marker);
        if (at == std::string::npos) continue;
        std::string state = line.substr(line.find(' ', at + marker.size()) + 1);
        if (state == "down=0 held=1 up=0" && !found.empty() && found.back() == state) continue;
        found.push_back(state);
    }
    return found;
}

}  // namespace

TEST(InputTaps, APressAndReleaseInOneStepIsDownAndUpInThatTickOnly)
{
    std::string dir = harness_make_dir("inputs_taps");
    std::string game = dir + "/mygame/";
    std::string script = "0 go " + game + "go.txt\n";
    script += "0 keys 32:1 32:0\n0 go " + game + "up_1.txt\n";
    script += "0 keys 32:1 32:0\n0 go " + game + "up_2.txt\n";
    // Pressed again after the release in the same step: a tap, then held.
    script += "0 keys 32:1 32:0 32:1\n0 go " + game + "held_space.txt\n";
    script += "0 key 32 0\n0 go " + game + "up_4.txt\n";
    // Held with key repeats: down once, held, up once.
    script += "0 key 97 1\n0 go " + game + "held_a.txt\n0 key 97 1\n0 key 97 1\n20 key 97 0\n0 go " + game + "up_5.txt\n";
    script += "0 buttons 1:1 1:0\n0 go " + game + "up_6.txt\n";
    script += "0 keys 113:1 113:0\n";
    harness_write_file(dir + "/script.txt", script);
    harness_options o = harness_input_script_options(dir + "/script.txt");
    o.timeout_seconds = 90;
    harness_result r = harness_run(dir, o);
    ASSERT_TRUE(harness_exited_cleanly(r));
    ASSERT_TRUE(harness_contains(r.out, "probe done")) << r.out;

    const std::string tap = "down=1 held=0 up=1", idle = "down=0 held=0 up=0", held = "down=0 held=1 up=0";
    EXPECT_EQ(states_of(r.out, "space"),
              (std::vector<std::string>{tap, idle, tap, idle, tap, held, "down=0 held=0 up=1", idle}))
        << r.out;
    EXPECT_EQ(states_of(r.out, "a"),
              (std::vector<std::string>{"down=1 held=0 up=0", held, "down=0 held=0 up=1", idle}))
        << r.out;
    // The mouse: the click and its release in one tick ("held" is the
    // button's state, up again by then).
    EXPECT_EQ(states_of(r.out, "mouse"), (std::vector<std::string>{tap, idle})) << r.out;
    // Player one's A reported down and up before one game tick.
    EXPECT_EQ(states_of(r.out, "pad"), (std::vector<std::string>{tap, idle})) << r.out;
    EXPECT_FALSE(harness_contains(r.out, "EXCEPTION")) << r.out;
    harness_remove_dir(dir);
}
