// The console's own input handling in the real executable, played through
// the input-script library: commands run by an instant Enter, the manual's
// commands and the menu's docs button answer in the console, and every
// scrolling key moves the log.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine_expect.h"
#include "engine_harness.h"

namespace {

const int PAGE_UP = 1073741899, PAGE_DOWN = 1073741902, LEFT_CONTROL = 1073742048, CONTROL = 64;

// Writes the input script; "key" waits until the game acknowledged the
// event, so the next one comes in a later step.
struct console_script {
    std::string game;
    std::string text;
    int keys = 0;

    void line(const std::string &l) { text += l + "\n"; }
    void go(const std::string &file) { line("0 go " + game + file); }
    void key(int sym, bool down, int mod)
    {
        line("0 key " + std::to_string(sym) + (down ? " 1 " : " 0 ") + std::to_string(mod));
        go("ack_" + std::to_string(++keys) + ".txt");
    }
    // Press and release queued together: both reach one step.
    void tap(int sym)
    {
        line("0 keys " + std::to_string(sym) + ":1 " + std::to_string(sym) + ":0");
        keys += 2;
    }
    void command(const std::string &typed, int ran)
    {
        line("0 text " + typed);
        tap(13);
        go("ran_" + std::to_string(ran) + ".txt");
    }
    // Control held from an earlier step while the key goes down and up.
    void with_control(int sym, int settled, bool settles_on_release)
    {
        key(LEFT_CONTROL, true, CONTROL);
        key(sym, true, CONTROL);
        if (!settles_on_release) go("settled_" + std::to_string(settled) + ".txt");
        key(sym, false, CONTROL);
        if (settles_on_release) go("settled_" + std::to_string(settled) + ".txt");
        key(LEFT_CONTROL, false, 0);
    }
};

std::vector<int> settled_offsets(const std::string &out)
{
    std::vector<int> found;
    for (const std::string &line : harness_split_lines(out)) {
        size_t at = line.find("probe settled offset=");
        if (at != std::string::npos) found.push_back(std::stoi(line.substr(at + 21)));
    }
    return found;
}

}  // namespace

TEST(ConsoleInput, InstantEnterManualCommandsDocsButtonAndEveryScrollingKey)
{
    std::string dir = harness_make_dir("console_input");
    console_script s;
    s.game = dir + "/mygame/";
    s.go("go.txt");
    s.command("docs_search \"sprite\"", 1);
    // A wrong number of arguments for a documented method: its topics and
    // the hint on searching.
    s.command("$zub.write_file \"a\"", 2);
    s.tap(PAGE_UP);
    s.go("settled_1.txt");
    s.tap(PAGE_UP);
    s.go("settled_2.txt");
    s.tap(PAGE_DOWN);
    s.go("settled_3.txt");
    s.with_control('b', 4, true);
    s.with_control('f', 5, true);
    s.with_control('u', 6, false);
    s.with_control('d', 7, false);
    s.line("0 wheel 0 1");
    s.go("settled_8.txt");
    s.line("0 wheel 0 -1");
    s.go("settled_9.txt");
    for (const char *n : {"1", "2"}) {
        s.go(std::string("click_") + n + ".go");
        s.line("0 run " + s.game + "click_" + n + ".txt");
    }
    harness_write_file(dir + "/script.txt", s.text);
    harness_options o = harness_input_script_options(dir + "/script.txt");
    o.timeout_seconds = 90;
    harness_result r = harness_run(dir, o);
    ASSERT_TRUE(harness_exited_cleanly(r));
    ASSERT_TRUE(harness_contains(r.out, "probe done")) << r.out;

    for (const char *name : {"search", "doc_search", "docs", "export_docs"})
        EXPECT_TRUE(harness_contains(r.out, std::string("probe ") + name + "=true")) << name << "\n" << r.out;
    EXPECT_TRUE(harness_contains(r.out, "probe ran docs_search \"sprite\"")) << r.out;
    EXPECT_TRUE(harness_contains(r.out, "probe search_results=true")) << r.out;
    EXPECT_TRUE(harness_contains(r.out, "probe search_hints=true")) << r.out;
    EXPECT_TRUE(harness_contains(r.out, "probe docs_button=true")) << r.out;

    int page = std::stoi(harness_line_after(r.out, "probe page="));
    ASSERT_GT(page, 10);
    // PageUp, PageUp, PageDown; Ctrl+B, Ctrl+F; Ctrl+U, Ctrl+D; the wheel up
    // and down (thirteen lines of fading inertia each).
    std::vector<int> want = {page, 2 * page, page, 2 * page, page, page + page / 2, page, page + 13, page};
    EXPECT_EQ(settled_offsets(r.out), want) << r.out;
    // The one exception is the command's own.
    EXPECT_EQ(harness_count_of(r.out, "EXCEPTION: "), 1u) << r.out;
    EXPECT_TRUE(harness_contains(r.out, "* EXCEPTION: wrong number of arguments")) << r.out;
    harness_remove_dir(dir);
}
