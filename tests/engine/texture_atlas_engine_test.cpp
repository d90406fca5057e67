// The texture-atlas scan inside the running engine: which files become
// keys, which variant fills each of the seven display scales, and when the
// engine asks for the scan at all.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "engine_expect.h"
#include "engine_harness.h"

namespace {

std::map<std::string, std::string> case_lines(const std::string &out)
{
    std::map<std::string, std::string> cases;
    for (const std::string &line : harness_split_lines(out)) {
        size_t arrow = line.find(" => ");
        if (arrow != std::string::npos && line.rfind("- ", 0) != 0 && line.rfind("* ", 0) != 0)
            cases[line.substr(0, arrow)] = line.substr(arrow + 4);
    }
    return cases;
}

// Seven "path enum" choices for the scales 100, 125, 150, 200, 250, 300, 400.
std::string slots(const std::vector<std::string> &choices)
{
    std::string text;
    for (const std::string &c : choices) text += (text.empty() ? "" : ", ") + c;
    return text;
}

const char *const BEGIN_LINE = "* DETERMINING TEXTURE ATLASES - Begin: ";
const char *const DIR_LINE = "* DETERMINING TEXTURE ATLASES - Search Directory: ";
const char *const END_LINE = "* DETERMINING TEXTURE ATLASES - End: ";

} // namespace

TEST(TextureAtlasEngine, ScanPicksAVariantPerScale)
{
    harness_options options;
    options.args = {"mygame", "--debug_texture_atlases"};
    harness_game g = harness_run_fixture("atlas_scan", options);
    ASSERT_TRUE(harness_exited_cleanly(g.r));
    std::map<std::string, std::string> cases = case_lines(g.r.out);
    const std::string hero = "sprites/hero.png 100", hero200 = "sprites/hero@200.png 200";
    const std::string hero2x = "sprites/hero@2x.png 100";
    const std::string tree = "sprites/sub/tree.png 100";
    const std::string x = "sprites/mysprites/x.png 100", x200 = "sprites/mysprites/x@200.png 200";
    const std::string big = "sprites/big.png 100", big_odd = "sprites/big@99999999999999999999.png 100";
    const std::string odd = "sprites/odd.png 100";
    // Keys in sorted order. Missing: plain.png (no variant), orphan@200.png
    // (no plain file), multi@a@b.png (two "@"), the hidden folder.
    const std::vector<std::string> entries = {
        // A suffix too big for an Integer makes a second plain file.
        "sprites/big.png: " + slots({big, big, big, big, big, big, big}),
        "sprites/big@99999999999999999999.png: " + slots({big_odd, big_odd, big_odd, big_odd, big_odd, big_odd, big_odd}),
        // Only @200: the plain file at 250 and 300, as the fall-backs chain.
        "sprites/hero.png: " + slots({hero, hero, hero, hero200, hero, hero, hero200}),
        // "2x" is no scale: a plain file with an entry of its own.
        "sprites/hero@2x.png: " + slots({hero2x, hero2x, hero2x, hero200, hero2x, hero2x, hero200}),
        // A folder whose name contains the sprites directory's keeps it.
        "sprites/mysprites/x.png: " + slots({x, x, x, x200, x, x, x200}),
        // A variant for 175 is never chosen.
        "sprites/odd.png: " + slots({odd, odd, odd, odd, odd, odd, odd}),
        "sprites/sub/tree.png: " + slots({tree, "sprites/sub/tree@125.png 125", tree, tree,
                                          "sprites/sub/tree@125.png 125", "sprites/sub/tree@300.png 300", tree}),
    };
    for (size_t i = 0; i < entries.size(); i++) EXPECT_EQ(cases["entry " + std::to_string(i)], entries[i]) << i;
    EXPECT_EQ(cases.count("entry " + std::to_string(entries.size())), 0u) << g.r.out;
    EXPECT_EQ(cases["keys of info"],
              "[:texture_100, :texture_125, :texture_150, :texture_200, :texture_250, :texture_300, :texture_400, "
              ":texture_100_scale_enum, :texture_125_scale_enum, :texture_150_scale_enum, :texture_200_scale_enum, "
              ":texture_250_scale_enum, :texture_300_scale_enum, :texture_400_scale_enum]");
    EXPECT_EQ(cases["same for other spellings"], "[true, true, true, true, true, true, true, true, true, true, true]");
    EXPECT_EQ(cases["directories"], "[\"sprites\", \"sprites\", \"sprites\", \"mysprites\", \"sprites/sub\", \"art\"]");
    EXPECT_EQ(cases["sub folder"],
              "[\"sprites/sub/tree.png: sprites/sub/tree.png 100, sprites/sub/tree@125.png 125, sprites/sub/tree.png "
              "100, sprites/sub/tree.png 100, sprites/sub/tree@125.png 125, sprites/sub/tree@300.png 300, "
              "sprites/sub/tree.png 100\"]");
    EXPECT_EQ(cases["missing folder"], "{}");
    EXPECT_EQ(cases["entry"], "{:path=>\"sub/a.b@150.png\", :dirname=>\"sprites/sub\", :basename=>\"a.b@150\", "
                              ":atlas_basename=>\"a.b\", :atlas_scale_enum=>150, :extension=>\"png\"}");
    EXPECT_EQ(cases["entry hidden"], "{:path=>\".png\", :dirname=>\"sprites\", :basename=>\".png\", "
                                     ":atlas_basename=>\".png\", :atlas_scale_enum=>100, :extension=>\"\"}");
    EXPECT_EQ(cases["entry bare"], "{:path=>\"README\", :dirname=>\"sprites\", :basename=>\"README\", "
                                   ":atlas_basename=>\"README\", :atlas_scale_enum=>100, :extension=>\"\"}");
    // The start-up scan printed its frame (log lines keep their order among
    // themselves, not against the game's print).
    std::string all = g.r.out + g.r.err;
    size_t begin = all.find(BEGIN_LINE);
    ASSERT_NE(begin, std::string::npos) << all;
    EXPECT_LT(begin, all.find(DIR_LINE));
    EXPECT_LT(all.find(DIR_LINE), all.find(END_LINE));
    EXPECT_EQ(harness_line_after(all, DIR_LINE), "sprites");
    harness_remove_dir(g.dir);
}

TEST(TextureAtlasEngine, StartUpScansOnlyWithHdAndASafeFolder)
{
    struct row {
        const char *metadata_extra;
        bool scanned;
        const char *directory;
    };
    const row rows[] = {
        {"hd=false\n", false, ""},
        {"", false, ""},
        {"hd=true\nsprites_directory=../outside\n", true, "sprites"},
        {"hd=true\nsprites_directory= /art/ \n", true, "art"},
    };
    for (const row &r : rows) {
        std::string dir = harness_make_dir("atlas_scan");
        harness_write_file(dir + "/mygame/metadata/game_metadata.txt",
                           std::string("devid=quovant\ndevtitle=Quovant Tests\ngameid=atlasscan\ngametitle=Atlas "
                                       "Scan\nversion=1.0\n") + r.metadata_extra);
        harness_write_file(dir + "/mygame/app/main.rb", "def tick args\n  $zub.request_quit\nend\n");
        harness_options options;
        options.args = {"mygame", "--debug_texture_atlases"};
        harness_result res = harness_run(dir, options);
        EXPECT_TRUE(harness_exited_cleanly(res)) << r.metadata_extra;
        std::string all = res.out + res.err;
        EXPECT_EQ(harness_contains(all, BEGIN_LINE), r.scanned) << r.metadata_extra << all;
        EXPECT_EQ(harness_contains(all, END_LINE), r.scanned) << r.metadata_extra << all;
        if (r.scanned) {
            EXPECT_EQ(harness_line_after(all, DIR_LINE), r.directory) << r.metadata_extra;
        }
        harness_remove_dir(dir);
    }
}
