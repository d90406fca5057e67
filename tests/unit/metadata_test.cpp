/*
 * Tests game metadata as cvars. Each one is registered locked with its default, then filled from
 * key=value files through a temporary folder that is mounted for the whole suite. Each test starts
 * from an empty cvar table, registers the metadata cvars and drains the log, so the counts it
 * checks hold only what its own calls logged. The tests cover how keys are matched and values
 * forced, which lines warn and with what line number, which keys are required, that each load
 * resets earlier values, and that the lock holds against cvar_set, cvar files and a second
 * registration.
 */
#include "core/metadata.h"

#include "core/cvar.h"
#include "core/log.h"

#include <gtest/gtest.h>
#include <physfs.h>

#include <filesystem>
#include <string>
#include <vector>

#include "logged_lines.h"
#include "temp_folder.h"

namespace fs = std::filesystem;

namespace {

// Every test registers the metadata cvars afresh; a temporary directory is
// mounted for the metadata files.
class MetadataTest : public ::testing::Test {
protected:
    // The folder is mounted once and shared by every test, so files are told apart only by their
    // names.
    static void SetUpTestSuite() { ASSERT_TRUE(mount_temp_folder("quovant-metadata", &dir_)); }

    static void TearDownTestSuite() { unmount_temp_folder(dir_); }

    void SetUp() override {
        // Clears any cvars left from the last test; without it, metadata_register_cvars would fail
        // here the way a second registration fails below.
        cvar_quit();
        ASSERT_TRUE(log_init());
        ASSERT_TRUE(metadata_register_cvars());
        // Drops the lines logged by init and registration so they are not counted in a test.
        take_log();
    }

    void TearDown() override {
        cvar_quit();
        take_log();
    }

    static std::string write_file(const std::string &name, const std::string &bytes) {
        // The file is written at its host path, but only the bare name is returned, and that name
        // is what metadata_load is given.
        write_host_file(dir_ / name, bytes);
        return name;
    }

    static fs::path dir_;
};

fs::path MetadataTest::dir_;

// The value of a registered cvar as text, for comparing with defaults.
std::string cvar_text(const char *name) {
    cvar_type type = static_cast<cvar_type>(0);
    // A string cvar's value is a char* held in place, so the pointer returned is a char**; int and
    // bool values are both read as int32_t.
    void *value = cvar_get(name, &type, nullptr);
    if (!value) return "<missing>";
    switch (type) {
    case CVAR_STRING: return *static_cast<char **>(value);
    case CVAR_INT: return std::to_string(*static_cast<int32_t *>(value));
    // Any nonzero stored value reads as "true".
    case CVAR_BOOL: return *static_cast<int32_t *>(value) ? "true" : "false";
    default: return "<other>";
    }
}

const char *const FULL_FILE =
    "devid=acme\n"
    "devtitle=Acme Games\n"
    "gameid=rocks\n"
    "gametitle=Rocks Fall\n"
    "version=2.1\n";

TEST_F(MetadataTest, RegistersEveryCvarLockedWithItsDefault) {
    const struct {
        const char *name;
        cvar_type type;
        const char *value;
    } cases[] = {
        {"game_metadata.devid", CVAR_STRING, "quovant"},
        {"game_metadata.devtitle", CVAR_STRING, "Quovant LLC"},
        {"game_metadata.gameid", CVAR_STRING, "hello-SDL"},
        {"game_metadata.gametitle", CVAR_STRING,
         "Update metadata/game_metadata.txt in your mygame directory to change this title."},
        {"game_metadata.version", CVAR_STRING, "1.0"},
        {"game_metadata.icon", CVAR_STRING, "metadata/icon.png"},
        {"game_metadata.readme", CVAR_STRING, ""},
        {"game_metadata.deployment", CVAR_BOOL, "false"},
        {"game_metadata.compile_ruby", CVAR_BOOL, "false"},
        {"game_metadata.packageid", CVAR_STRING, ""},
        {"game_metadata.vrmode", CVAR_INT, "0"},
        {"game_metadata.hd", CVAR_BOOL, "false"},
        {"game_metadata.allscreen", CVAR_BOOL, "false"},
        {"game_metadata.allscreen_max_scale", CVAR_INT, "100"},
        {"game_metadata.scale_quality", CVAR_INT, "0"},
        {"game_metadata.highdpi", CVAR_BOOL, "false"},
        {"game_metadata.orientation", CVAR_STRING, "landscape"},
        {"game_metadata.sprites_directory", CVAR_STRING, "sprites"},
        {"game_metadata.remote_hotload", CVAR_BOOL, "false"},
    };
    // The table must list every cvar in the order metadata_cvar_specs gives them, since specs[n]
    // is checked against cases[n].
    static_assert(sizeof(cases) / sizeof(cases[0]) == METADATA_CVAR_COUNT);
    const cvar_spec *specs = metadata_cvar_specs();
    for (int n = 0; n < METADATA_CVAR_COUNT; ++n) {
        EXPECT_STREQ(specs[n].name, cases[n].name);
        cvar_type type = static_cast<cvar_type>(0);
        cvar_get(cases[n].name, &type, nullptr);
        EXPECT_EQ(type, cases[n].type) << cases[n].name;
        EXPECT_EQ(cvar_text(cases[n].name), cases[n].value) << cases[n].name;
        EXPECT_EQ(cvar_is_locked(cases[n].name), 1) << cases[n].name;
    }
    // The cvars are backed by the global record.
    EXPECT_EQ(cvar_get("game_metadata.gameid", nullptr, nullptr), &game_metadata.gameid);
    // The default is seen through the record as well as through the cvar.
    EXPECT_EQ(game_metadata.allscreen_max_scale, 100);
}

TEST_F(MetadataTest, RegisteringTwiceFailsAndKeepsTheLockedValues) {
    // Fails because SetUp has already registered these names; the stored value and its lock stay
    // as they were.
    EXPECT_FALSE(metadata_register_cvars());
    EXPECT_STREQ(game_metadata.gameid, "hello-SDL");
    EXPECT_EQ(cvar_is_locked("game_metadata.gameid"), 1);
}

TEST_F(MetadataTest, FullFileKeysIgnoreCaseAndPackageIdDefaults) {
    const std::string path = write_file("meta_full.txt",
                                        "# a comment\n"
                                        "DevID=acme\n"
                                        "DEVTITLE = Acme Games\n"
                                        "GameId=rocks\n"
                                        "gametitle=Rocks Fall\n"
                                        "Version = 2.1\n"
                                        "hd=TRUE\n"
                                        "allscreen_max_scale=150\n"
                                        "Orientation=Portrait\n");
    // Keys match whatever their case, with spaces around '=' trimmed. No packageid is given, so it
    // is built from "org.", devid and gameid: org.acme.rocks.
    EXPECT_TRUE(metadata_load(path.c_str()));
    EXPECT_STREQ(game_metadata.devid, "acme");
    EXPECT_STREQ(game_metadata.devtitle, "Acme Games");
    EXPECT_STREQ(game_metadata.gameid, "rocks");
    EXPECT_STREQ(game_metadata.gametitle, "Rocks Fall");
    EXPECT_STREQ(game_metadata.version, "2.1");
    EXPECT_EQ(game_metadata.hd, 1);
    EXPECT_EQ(game_metadata.allscreen_max_scale, 150);
    EXPECT_STREQ(game_metadata.orientation, "Portrait");  // values keep their case
    EXPECT_STREQ(game_metadata.packageid, "org.acme.rocks");
    EXPECT_STREQ(game_metadata.icon, "metadata/icon.png");
    for (int n = 0; n < METADATA_CVAR_COUNT; ++n) {
        EXPECT_EQ(cvar_is_locked(metadata_cvar_specs()[n].name), 1) << metadata_cvar_specs()[n].name;
    }
    std::vector<logged_line> lines = take_log();
    for (const logged_line &line : lines) {
        // A comment line and known keys should give nothing at warning level or above.
        EXPECT_LT(line.level, static_cast<uint32_t>(LOG_WARN)) << line.message;
    }
}

TEST_F(MetadataTest, ExplicitPackageIdIsKept) {
    const std::string path = write_file("meta_package.txt", std::string(FULL_FILE) + "packageid=com.acme.rocks\n");
    EXPECT_TRUE(metadata_load(path.c_str()));
    EXPECT_STREQ(game_metadata.packageid, "com.acme.rocks");
}

TEST_F(MetadataTest, SwitchesAndForcedValues) {
    const struct {
        const char *line;
        const char *cvar;
        const char *expected;
    } cases[] = {
        {"hd=TRUE", "game_metadata.hd", "true"},
        {"hd=yes", "game_metadata.hd", "false"},
        {"hd=1", "game_metadata.hd", "true"},
        {"vrmode=1", "game_metadata.vrmode", "0"},
        {"deployment=true", "game_metadata.deployment", "false"},
        {"remote_hotload=true", "game_metadata.remote_hotload", "false"},
        {"scale_quality=2", "game_metadata.scale_quality", "2"},
        {"scale_quality=linear", "game_metadata.scale_quality", "0"},
        {"compile_ruby=true", "game_metadata.compile_ruby", "true"},
        {"readme = README.md", "game_metadata.readme", "README.md"},
    };
    // Each case loads the five required keys plus one line. Only "TRUE" and "1" count as true
    // here, so "yes" reads false. vrmode, deployment and remote_hotload keep their defaults
    // whatever is written, and a scale_quality that is not a number reads 0.
    for (const auto &c : cases) {
        const std::string path = write_file("meta_switch.txt", std::string(FULL_FILE) + c.line + "\n");
        EXPECT_TRUE(metadata_load(path.c_str())) << c.line;
        EXPECT_EQ(cvar_text(c.cvar), c.expected) << c.line;
    }
}

TEST_F(MetadataTest, WarningsForUnknownKeysAndInvalidLines) {
    const std::string path = write_file("meta_warn.txt", std::string(FULL_FILE) +
                                                             "deployment=true\n"
                                                             "no equals sign\n"
                                                             "\n"
                                                             "; comment\n"
                                                             "=value\n");
    take_log();
    EXPECT_TRUE(metadata_load(path.c_str()));
    std::vector<logged_line> lines = take_log();
    EXPECT_EQ(count_logged(lines, LOG_WARN, "Unknown game metadata key 'deployment', ignoring"), 1);
    EXPECT_EQ(count_logged(lines, LOG_WARN, "Invalid metadata on line 7, ignored"), 1);
    EXPECT_EQ(count_logged(lines, LOG_WARN, "Invalid metadata on line 10, ignored"), 1);
    EXPECT_EQ(game_metadata.deployment, 0);
}

TEST_F(MetadataTest, NulBytesAndOutOfRangeNumbersAreReported) {
    // Line 6 holds a NUL inside its value (it would read "Ro"), line 7 one
    // after the line break of a CRLF pair; numbers past 32 bits take the
    // nearest end of the range instead of wrapping to -1.
    const std::string path = write_file("meta_nul.txt", std::string(FULL_FILE) +
                                                            std::string("gametitle=Ro\0cks\r\n", 18) +
                                                            std::string("orientation=portrait\0\n", 22) +
                                                            "allscreen_max_scale=99999999999\n"
                                                            "scale_quality=-99999999999\n"
                                                            "sprites_directory=art\n");
    take_log();
    EXPECT_TRUE(metadata_load(path.c_str()));
    std::vector<logged_line> lines = take_log();
    EXPECT_EQ(count_logged(lines, LOG_WARN, "Invalid metadata on line 6, ignored"), 1);
    EXPECT_EQ(count_logged(lines, LOG_WARN, "Invalid metadata on line 7, ignored"), 1);
    EXPECT_EQ(cvar_text("game_metadata.gametitle"), "Rocks Fall");
    EXPECT_EQ(cvar_text("game_metadata.orientation"), "landscape");
    EXPECT_EQ(count_logged(lines, LOG_WARN,
                           "Game metadata 'allscreen_max_scale' on line 8 is out of range; using 2147483647"),
              1);
    EXPECT_EQ(count_logged(lines, LOG_WARN, "Game metadata 'scale_quality' on line 9 is out of range; using -2147483648"),
              1);
    // 99999999999 is past INT32_MAX, so the value is pinned to it; the negative value is pinned to
    // INT32_MIN.
    EXPECT_EQ(game_metadata.allscreen_max_scale, INT32_MAX);
    EXPECT_EQ(game_metadata.scale_quality, INT32_MIN);
    // The lines after them are read as usual.
    EXPECT_EQ(cvar_text("game_metadata.sprites_directory"), "art");
}

TEST_F(MetadataTest, MissingRequiredKeysFailButKeepWhatWasRead) {
    const std::string path = write_file("meta_partial.txt", "devid=acme\ngameid=rocks\n");
    // The load fails only after the whole file is read, so the keys that were present are still
    // applied and locked.
    EXPECT_FALSE(metadata_load(path.c_str()));
    EXPECT_EQ(count_logged(take_log(), LOG_ERROR, "Metadata file does not have all required fields!"), 1);
    EXPECT_STREQ(game_metadata.devid, "acme");
    EXPECT_STREQ(game_metadata.gameid, "rocks");
    EXPECT_STREQ(game_metadata.devtitle, "Quovant LLC");
    EXPECT_STREQ(game_metadata.version, "1.0");
    // packageid is still built from what is there: acme from the file and rocks for gameid.
    EXPECT_STREQ(game_metadata.packageid, "org.acme.rocks");
    EXPECT_EQ(cvar_is_locked("game_metadata.devid"), 1);
}

TEST_F(MetadataTest, EachRequiredKeyIsNeeded) {
    const char *required[] = {"devid", "devtitle", "gameid", "gametitle", "version"};
    // Each pass leaves out a different required key, so every one of the five must be present on
    // its own for a load to succeed.
    for (const char *missing : required) {
        std::string text;
        for (const char *key : required) {
            if (key != missing) text += std::string(key) + "=x\n";
        }
        const std::string path = write_file("meta_required.txt", text);
        EXPECT_FALSE(metadata_load(path.c_str())) << missing;
    }
}

TEST_F(MetadataTest, LoadResetsEarlierValuesAndLastLineWins) {
    const std::string first = write_file("meta_first.txt", std::string(FULL_FILE) + "hd=true\npackageid=a.b.c\n");
    ASSERT_TRUE(metadata_load(first.c_str()));
    EXPECT_EQ(game_metadata.hd, 1);

    const std::string second = write_file("meta_second.txt", std::string(FULL_FILE) + "gameid=stones\n");
    ASSERT_TRUE(metadata_load(second.c_str()));
    // hd is not in the second file, so it is back to its default. The packageid a.b.c from the
    // first file is gone as well, and packageid is built again from the new gameid.
    EXPECT_EQ(game_metadata.hd, 0);
    EXPECT_STREQ(game_metadata.gameid, "stones");
    EXPECT_STREQ(game_metadata.packageid, "org.acme.stones");
}

TEST_F(MetadataTest, MissingFileChangesNothingAndLogsNothing) {
    const std::string path = write_file("meta_present.txt", std::string(FULL_FILE));
    ASSERT_TRUE(metadata_load(path.c_str()));
    take_log();
    // Neither a missing file nor a null path resets anything or writes a log line; the values from
    // the last load stay.
    EXPECT_FALSE(metadata_load("no_such_metadata.txt"));
    EXPECT_FALSE(metadata_load(nullptr));
    EXPECT_TRUE(take_log().empty());
    EXPECT_STREQ(game_metadata.gameid, "rocks");
    EXPECT_EQ(cvar_is_locked("game_metadata.gameid"), 1);
}

TEST_F(MetadataTest, LockedAgainstCvarSetAndCvarFiles) {
    const std::string path = write_file("meta_locked.txt", std::string(FULL_FILE));
    ASSERT_TRUE(metadata_load(path.c_str()));
    take_log();

    // A locked cvar refuses the set, keeps its value and logs an error naming the cvar and the
    // refused value.
    EXPECT_FALSE(cvar_set("game_metadata.hd", "true"));
    EXPECT_EQ(game_metadata.hd, 0);
    EXPECT_EQ(count_logged(take_log(), LOG_ERROR, "Refusing to set locked cvar 'game_metadata.hd' to 'true'"), 1);

    const std::string cvars = write_file("meta_cvars.txt", "game_metadata.gameid = hacked\n");
    // Lines in a cvar file go through the same lock as cvar_set.
    cvar_load_file(cvars.c_str());
    EXPECT_STREQ(game_metadata.gameid, "rocks");
    EXPECT_EQ(count_logged(take_log(), LOG_ERROR, "Refusing to set locked cvar 'game_metadata.gameid' to 'hacked'"),
              1);

    // A second registration cannot slip an unlocked record in front.
    EXPECT_FALSE(cvar_register("game_metadata.gameid", CVAR_STRING, "", nullptr, "hacked"));
    EXPECT_FALSE(cvar_set("game_metadata.gameid", "hacked"));
    EXPECT_STREQ(game_metadata.gameid, "rocks");
}

TEST_F(MetadataTest, PendingCommandLineValueAppliesUntilTheFileResetsIt) {
    cvar_quit();
    // Setting the cvar before it exists succeeds, and the value waits until registration picks it
    // up.
    ASSERT_TRUE(cvar_set("game_metadata.gameid", "from-command-line"));
    ASSERT_TRUE(metadata_register_cvars());
    EXPECT_STREQ(game_metadata.gameid, "from-command-line");

    const std::string path = write_file("meta_nogameid.txt", "devid=acme\n");
    EXPECT_FALSE(metadata_load(path.c_str()));
    // Loading a file resets gameid to its default, even though the load fails for missing keys, so
    // the command-line value is lost. packageid is then built from devid acme and the default
    // gameid.
    EXPECT_STREQ(game_metadata.gameid, "hello-SDL");
    EXPECT_STREQ(game_metadata.packageid, "org.acme.hello-SDL");
}

}  // namespace
