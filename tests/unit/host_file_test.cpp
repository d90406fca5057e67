#include "platform/host_file.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "temp_folder.h"

namespace fs = std::filesystem;

namespace {

size_t entry_count(const fs::path &dir) {
    return static_cast<size_t>(std::distance(fs::recursive_directory_iterator(dir), fs::recursive_directory_iterator()));
}

// Each test works in <tmp>/outer/game, so a write that escapes "game" would
// show up in "outer".
class HostFileTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(make_temp_folder("quovant-host", &outer_));
        game_ = outer_ / "game";
        fs::create_directory(game_);
    }
    void TearDown() override { remove_temp_folder(outer_); }

    fs::path outer_;
    fs::path game_;
};

TEST_F(HostFileTest, CreatesParentFolders) {
    ASSERT_TRUE(host_write_file(game_.c_str(), "a/b/c.txt", "hello", 5));
    EXPECT_EQ(read_host_file(game_ / "a" / "b" / "c.txt"), "hello");
}

TEST_F(HostFileTest, CreatesAMissingDirectoryToo) {
    const fs::path missing = outer_ / "new" / "base";
    ASSERT_TRUE(host_write_file(missing.c_str(), "x.bin", "\0\1\2", 3));
    EXPECT_EQ(read_host_file(missing / "x.bin"), std::string("\0\1\2", 3));
}

TEST_F(HostFileTest, DirectoryWithTrailingSlashAndRelativeDirectory) {
    const std::string slashed = game_.string() + "/";
    ASSERT_TRUE(host_write_file(slashed.c_str(), "s.txt", "1", 1));
    EXPECT_EQ(read_host_file(game_ / "s.txt"), "1");

    const fs::path cwd = fs::current_path();
    fs::current_path(outer_);
    const bool ok = host_write_file("game", "rel/r.txt", "2", 1);
    fs::current_path(cwd);
    ASSERT_TRUE(ok);
    EXPECT_EQ(read_host_file(game_ / "rel" / "r.txt"), "2");
}

TEST_F(HostFileTest, WriteTruncatesAndAppendAppends) {
    ASSERT_TRUE(host_write_file(game_.c_str(), "log/l.txt", "first line", 10));
    ASSERT_TRUE(host_write_file(game_.c_str(), "log/l.txt", "one", 3));
    ASSERT_TRUE(host_append_file(game_.c_str(), "log/l.txt", "two", 3));
    ASSERT_TRUE(host_save_file(true, game_.c_str(), "log/l.txt", "", 0));
    ASSERT_TRUE(host_save_file(true, game_.c_str(), "log/l.txt", "!", 1));
    EXPECT_EQ(read_host_file(game_ / "log" / "l.txt"), "onetwo!");

    // Appending creates the file when it is missing; an empty write leaves an empty file.
    ASSERT_TRUE(host_append_file(game_.c_str(), "new/n.txt", "n", 1));
    EXPECT_EQ(read_host_file(game_ / "new" / "n.txt"), "n");
    ASSERT_TRUE(host_write_file(game_.c_str(), "empty.txt", nullptr, 0));
    EXPECT_EQ(fs::file_size(game_ / "empty.txt"), 0u);
}

TEST_F(HostFileTest, RefusesNamesThatLeaveTheDirectory) {
    const char *names[] = {"../x", "/etc/x", "a\\b", "a/../b", "..", "a/..", "", "\\x"};
    for (const char *name : names) {
        EXPECT_FALSE(host_write_file(game_.c_str(), name, "x", 1)) << name;
        EXPECT_FALSE(host_append_file(game_.c_str(), name, "x", 1)) << name;
    }
    // Nothing at all was created, neither in the game folder nor beside it.
    EXPECT_EQ(entry_count(game_), 0u);
    EXPECT_EQ(entry_count(outer_), 1u);
    EXPECT_FALSE(host_write_file(game_.c_str(), nullptr, "x", 1));
    EXPECT_FALSE(host_write_file(nullptr, "x", "x", 1));
    EXPECT_FALSE(host_write_file("", "x", "x", 1));
}

TEST_F(HostFileTest, DotsInsideNamesAreFine) {
    ASSERT_TRUE(host_write_file(game_.c_str(), "..hidden/a..b/./c...txt", "ok", 2));
    EXPECT_EQ(read_host_file(game_ / "..hidden" / "a..b" / "c...txt"), "ok");
}

TEST_F(HostFileTest, FailuresReportFalse) {
    fs::create_directory(game_ / "dir");
    EXPECT_FALSE(host_write_file(game_.c_str(), "dir", "x", 1)); // a folder is in the way
    std::ofstream(game_ / "file") << "f";
    EXPECT_FALSE(host_write_file(game_.c_str(), "file/inside.txt", "x", 1)); // a file is in the way
    EXPECT_FALSE(host_write_file(game_.c_str(), "nodata.txt", nullptr, 3));
    EXPECT_FALSE(fs::exists(game_ / "nodata.txt"));
}

} // namespace
