/*
 * Exercises the host file writer and deleter against a real folder tree in a fresh temporary
 * directory per test. The fixture makes <tmp>/outer/game and every call names game as its base, so
 * entry counts in outer reveal anything written outside it. The tests cover writing, truncating,
 * and appending single and multi-part data. They also cover refusing names that climb out, are
 * absolute, use backslashes or name folders, refusing to write or delete through links that leave
 * the base, and replacing files whole with their mode kept. A forked child killed mid-save checks
 * that replacement never leaves a torn file, and the temporary-name helpers are checked to
 * recognise exactly their own pattern.
 */
#include "platform/host_file.h"

#include <gtest/gtest.h>

#include <errno.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "temp_folder.h"

namespace fs = std::filesystem;

namespace {

// Counts every entry below dir, files and folders alike, without following directory links, so a
// link pointing outside counts as one entry.
size_t entry_count(const fs::path &dir) {
    return static_cast<size_t>(std::distance(fs::recursive_directory_iterator(dir), fs::recursive_directory_iterator()));
}

// Each test works in <tmp>/outer/game, so a write that escapes "game" would
// show up in "outer".
class HostFileTest : public ::testing::Test {
protected:
    void SetUp() override {
        // A failed assert here skips the test body.
        ASSERT_TRUE(make_temp_folder("quovant-host", &outer_));
        game_ = outer_ / "game";
        fs::create_directory(game_);
    }
    // Removing outer_ takes game_ and anything that escaped into outer with it.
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
    // The base folder and its parent are created; the data holds a NUL byte, so the length-taking
    // string constructor is needed to compare it.
    ASSERT_TRUE(host_write_file(missing.c_str(), "x.bin", "\0\1\2", 3));
    EXPECT_EQ(read_host_file(missing / "x.bin"), std::string("\0\1\2", 3));
}

TEST_F(HostFileTest, DirectoryWithTrailingSlashAndRelativeDirectory) {
    // A trailing slash on the base is accepted.
    const std::string slashed = game_.string() + "/";
    ASSERT_TRUE(host_write_file(slashed.c_str(), "s.txt", "1", 1));
    EXPECT_EQ(read_host_file(game_ / "s.txt"), "1");

    const fs::path cwd = fs::current_path();
    fs::current_path(outer_);
    const bool ok = host_write_file("game", "rel/r.txt", "2", 1);
    // The working directory is restored before the assert, so a failed write does not leave the
    // process inside a folder TearDown removes.
    fs::current_path(cwd);
    ASSERT_TRUE(ok);
    EXPECT_EQ(read_host_file(game_ / "rel" / "r.txt"), "2");
}

TEST_F(HostFileTest, WriteTruncatesAndAppendAppends) {
    ASSERT_TRUE(host_write_file(game_.c_str(), "log/l.txt", "first line", 10));
    ASSERT_TRUE(host_write_file(game_.c_str(), "log/l.txt", "one", 3));
    ASSERT_TRUE(host_append_file(game_.c_str(), "log/l.txt", "two", 3));
    // Trace: "first line" is replaced by "one", "two" is added, then save_file with true appends
    // the empty piece (no change) and "!", giving "onetwo!".
    ASSERT_TRUE(host_save_file(true, game_.c_str(), "log/l.txt", "", 0));
    ASSERT_TRUE(host_save_file(true, game_.c_str(), "log/l.txt", "!", 1));
    EXPECT_EQ(read_host_file(game_ / "log" / "l.txt"), "onetwo!");

    // Appending creates the file when it is missing; an empty write leaves an empty file.
    ASSERT_TRUE(host_append_file(game_.c_str(), "new/n.txt", "n", 1));
    EXPECT_EQ(read_host_file(game_ / "new" / "n.txt"), "n");
    // A null pointer with length 0 is accepted and yields an empty file.
    ASSERT_TRUE(host_write_file(game_.c_str(), "empty.txt", nullptr, 0));
    EXPECT_EQ(fs::file_size(game_ / "empty.txt"), 0u);
}

TEST_F(HostFileTest, RefusesNamesThatLeaveTheDirectory) {
    // Parent steps, absolute paths, backslashes, a lone or trailing "..", and an empty name are
    // refused for both calls.
    const char *names[] = {"../x", "/etc/x", "a\\b", "a/../b", "..", "a/..", "", "\\x"};
    for (const char *name : names) {
        EXPECT_FALSE(host_write_file(game_.c_str(), name, "x", 1)) << name;
        EXPECT_FALSE(host_append_file(game_.c_str(), name, "x", 1)) << name;
    }
    // Nothing at all was created, neither in the game folder nor beside it.
    EXPECT_EQ(entry_count(game_), 0u);
    // outer holds only game, so no refused name made anything beside it.
    EXPECT_EQ(entry_count(outer_), 1u);
    // A null name, null base and empty base are refused too.
    EXPECT_FALSE(host_write_file(game_.c_str(), nullptr, "x", 1));
    EXPECT_FALSE(host_write_file(nullptr, "x", "x", 1));
    EXPECT_FALSE(host_write_file("", "x", "x", 1));
}

// The pieces land one after the other, however many (more than one writev
// takes) and however long, empty ones included; the rules for names hold.
TEST_F(HostFileTest, AppendPartsAddsEveryPieceInOrder) {
    ASSERT_TRUE(host_write_file(game_.c_str(), "logs/p.txt", "head\n", 5));
    std::vector<std::string> texts;
    // Every seventh piece (i % 7 == 3) is empty, so empty pieces sit between filled ones.
    for (int i = 0; i < 3000; i++) texts.push_back(i % 7 == 3 ? std::string() : "piece " + std::to_string(i) + "\n");
    // A final piece of 3 << 20 bytes follows the 3000 short ones.
    texts.push_back(std::string(3 << 20, 'L'));
    std::vector<host_bytes> parts;
    std::string wanted = "head\n";
    for (const std::string &t : texts) {
        parts.push_back({t.data(), t.size()});
        wanted += t;
    }
    ASSERT_TRUE(host_append_parts(game_.c_str(), "logs/p.txt", parts.data(), parts.size()));
    // Compared with == inside EXPECT_TRUE, so a mismatch does not print both multi-megabyte
    // strings.
    EXPECT_TRUE(read_host_file(game_ / "logs" / "p.txt") == wanted);

    // No parts at all still creates the file, empty, along with its new folder.
    ASSERT_TRUE(host_append_parts(game_.c_str(), "new/q.txt", nullptr, 0));
    EXPECT_EQ(fs::file_size(game_ / "new" / "q.txt"), 0u);
    const host_bytes one = {"x", 1};
    EXPECT_FALSE(host_append_parts(game_.c_str(), "../out.txt", &one, 1));
    const host_bytes missing = {nullptr, 3};
    // A part with null data and nonzero length fails the call, and nodata.txt is not left behind.
    EXPECT_FALSE(host_append_parts(game_.c_str(), "nodata.txt", &missing, 1));
    EXPECT_FALSE(fs::exists(outer_ / "out.txt"));
    EXPECT_FALSE(fs::exists(game_ / "nodata.txt"));
}

TEST_F(HostFileTest, DotsInsideNamesAreFine) {
    // Only a component that is exactly ".." is refused; "..hidden", "a..b" and "c...txt" are
    // ordinary names, and "./" is skipped.
    ASSERT_TRUE(host_write_file(game_.c_str(), "..hidden/a..b/./c...txt", "ok", 2));
    EXPECT_EQ(read_host_file(game_ / "..hidden" / "a..b" / "c...txt"), "ok");
}

TEST_F(HostFileTest, FailuresReportFalse) {
    fs::create_directory(game_ / "dir");
    // Writing over an existing folder fails.
    EXPECT_FALSE(host_write_file(game_.c_str(), "dir", "x", 1)); // a folder is in the way
    std::ofstream(game_ / "file") << "f";
    EXPECT_FALSE(host_write_file(game_.c_str(), "file/inside.txt", "x", 1)); // a file is in the way
    // Null data with length 3 fails before any file is created.
    EXPECT_FALSE(host_write_file(game_.c_str(), "nodata.txt", nullptr, 3));
    EXPECT_FALSE(fs::exists(game_ / "nodata.txt"));
}

TEST_F(HostFileTest, SymbolicLinksAreNeverWrittenThrough) {
    const fs::path outside = outer_ / "outside";
    fs::create_directory(outside);
    std::ofstream(outside / "victim.txt") << "precious";
    fs::create_symlink(outside / "victim.txt", game_ / "file_link");
    fs::create_symlink(outside / "nothing_yet.txt", game_ / "dangling_link");
    fs::create_symlink(outside, game_ / "dir_link");
    fs::create_directory(game_ / "real");
    fs::create_directory_symlink(game_ / "real", game_ / "inner_link");

    // Each name ends at a link leaving game: directly, dangling, through a folder link, or after
    // "sub/.." or "./"; write and append must both fail.
    for (const char *name : {"file_link", "dangling_link", "dir_link/victim.txt", "dir_link/new/deep.txt",
                             "sub/../file_link", "./file_link"}) {
        EXPECT_FALSE(host_write_file(game_.c_str(), name, "evil", 4)) << name;
        EXPECT_FALSE(host_append_file(game_.c_str(), name, "evil", 4)) << name;
    }
    EXPECT_EQ(read_host_file(outside / "victim.txt"), "precious");
    // Only victim.txt is in outside, so neither the dangling link's target nor dir_link/new was
    // created.
    EXPECT_EQ(entry_count(outside), 1u) << "something was created outside the game folder";
    // The link stays a link and is not replaced by a regular file.
    EXPECT_TRUE(fs::is_symlink(game_ / "file_link"));

    // A link to a folder inside the game folder stays inside: allowed.
    ASSERT_TRUE(host_write_file(game_.c_str(), "inner_link/ok.txt", "ok", 2));
    EXPECT_EQ(read_host_file(game_ / "real" / "ok.txt"), "ok");
}

TEST_F(HostFileTest, FolderNamesAndDotComponents) {
    // A name ending in "/" names a folder: refused, and no folder is made.
    for (const char *name : {"made/", "made/deeper/", "./", "."}) {
        // Names that name a folder, "." or anything ending in "/", fail for both calls.
        EXPECT_FALSE(host_write_file(game_.c_str(), name, "x", 1)) << name;
        EXPECT_FALSE(host_append_file(game_.c_str(), name, "x", 1)) << name;
    }
    // No folder is left behind by the refused names.
    EXPECT_EQ(entry_count(game_), 0u);
    // "./x" and "a//b" are the plain names.
    ASSERT_TRUE(host_write_file(game_.c_str(), "./x.txt", "1", 1));
    ASSERT_TRUE(host_append_file(game_.c_str(), "./x.txt", "2", 1));
    // The empty and "." components collapse, so this creates folder a and b.txt in it.
    ASSERT_TRUE(host_write_file(game_.c_str(), "a//./b.txt", "3", 1));
    // "./x.txt" names the same file for write and append, giving "12".
    EXPECT_EQ(read_host_file(game_ / "x.txt"), "12");
    EXPECT_EQ(read_host_file(game_ / "a" / "b.txt"), "3");
}

TEST_F(HostFileTest, ReplacingKeepsModeAndLeavesNoTemporaryFile) {
    ASSERT_TRUE(host_write_file(game_.c_str(), "run.sh", "old", 3));
    // The mode becomes owner read, write and execute only, before the replacing write.
    fs::permissions(game_ / "run.sh", fs::perms::owner_all);
    ASSERT_TRUE(host_write_file(game_.c_str(), "run.sh", "newer", 5));
    EXPECT_EQ(read_host_file(game_ / "run.sh"), "newer");
    // Replacement carries the old mode over to the new file.
    EXPECT_EQ(fs::status(game_ / "run.sh").permissions() & fs::perms::all, fs::perms::owner_all);
    // Only run.sh remains, so no temporary file from the replacing write is left.
    EXPECT_EQ(entry_count(game_), 1u);
}

// A child process saves two different contents in turn, over and over, and
// is killed at random moments: the file must always hold one of them whole.
TEST_F(HostFileTest, KillDuringRepeatedSavesLeavesOldOrNewContent) {
    // The two contents differ in length as well as bytes, so a mix of them cannot pass the check,
    // and at several MiB each a save stays in progress for a while.
    const std::string first(6 << 20, 'a');
    const std::string second(4 << 20, 'b');
    const std::string dir = game_.string();
    ASSERT_TRUE(host_write_file(dir.c_str(), "save/state.txt", first.data(), first.size()));
    std::mt19937 random(12345);
    for (int round = 0; round < 10; round++) {
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        // The child never leaves the loop; only SIGKILL ends it, so it never returns into the test
        // framework.
        if (child == 0) {
            for (unsigned i = 0;; i++) {
                // The first save (i is 0) writes second, so the file changes from the very first
                // save.
                const std::string &text = i % 2 ? first : second;
                host_write_file(dir.c_str(), "save/state.txt", text.data(), text.size());
            }
        }
        // The delay is 5 to 64 ms, from a fixed seed, so every run uses the same delays.
        std::this_thread::sleep_for(std::chrono::milliseconds(5 + random() % 60));
        kill(child, SIGKILL);
        int status = 0;
        // The child is reaped before the file is read, so no save is still running.
        waitpid(child, &status, 0);
        const std::string now = read_host_file(game_ / "save" / "state.txt");
        // Only the size is printed, not megabytes of content.
        EXPECT_TRUE(now == first || now == second) << "round " << round << ": " << now.size() << " bytes";
    }
}

// The start-up sweep knows a temporary file by its name alone: every name
// a replacing write gives one reads back its process, and no other name
// reads as one.
TEST(HostTempName, NamesOfTemporariesAndOnlyThoseReadBackTheirProcess) {
    for (const std::string &file : std::vector<std::string>{"save.txt", "a", "slot.5", "x.1.2.tmp", "two words",
                                                          std::string(100, 'n')}) {
        for (unsigned serial : {0u, 17u, 4294967295u}) {
            // Each file name round-trips with serials 0, 17 and the largest 32-bit value.
            const std::string name = host_temp_name(file, 4242, serial);
            EXPECT_EQ(host_temp_owner(name.c_str()), 4242) << name;
        }
    }
    // A file part longer than HOST_TEMP_NAME_MAX is cut to that length; the name is a dot, then
    // file part, pid, serial and "tmp" joined by dots, e.g. pid 7 and serial 1 end in ".7.1.tmp".
    EXPECT_EQ(host_temp_name(std::string(100, 'n'), 7, 1), "." + std::string(HOST_TEMP_NAME_MAX, 'n') + ".7.1.tmp");
    for (const char *other : {".notes.txt", "save.txt.4242.0.tmp", ".save.txt.4242.tmp", ".save.txt.-1.0.tmp",
                              ".save.txt.4242.0.tmp.bak", ".save.txt.04242.0.tmp", ".save.txt.4242.00.tmp",
                              ".save.txt.0.1.tmp", "..4242.0.tmp", ".save.txt.4242.4294967296.tmp",
                              ".save.txt.99999999999.0.tmp", "", ".tmp"}) {
        // Each is refused: no leading dot, a missing serial, a negative or zero pid, text after
        // ".tmp", leading zeros, an empty file part, a serial of 2^32, a pid out of range, and
        // names too short; 0 means not a temporary.
        EXPECT_EQ(host_temp_owner(other), 0) << other;
    }
    const std::string too_long = "." + std::string(HOST_TEMP_NAME_MAX + 1, 'n') + ".4242.0.tmp";
    // A file part one past the limit is refused, since host_temp_name never produces one.
    EXPECT_EQ(host_temp_owner(too_long.c_str()), 0);
}

} // namespace

namespace {

TEST_F(HostFileTest, DeletesFilesAndEmptyFoldersOnlyBelowTheDirectory) {
    const fs::path outside = outer_ / "outside";
    fs::create_directory(outside);
    std::ofstream(outside / "victim.txt") << "precious";
    fs::create_symlink(outside, game_ / "dir_link");
    fs::create_symlink(outside / "victim.txt", game_ / "file_link");
    std::ofstream(outer_ / "beside.txt") << "b";
    ASSERT_TRUE(host_write_file(game_.c_str(), "a/b.txt", "x", 1));
    fs::create_directory(game_ / "empty");
    const struct {
        const char *name;
        int error;
    } cases[] = {
        {"a/b.txt", 0},
        {"a/b.txt", ENOENT},
        {"./a/./", EINVAL},  // a name ending in "/"
        {"empty", 0},
        {"full", ENOENT},
        {"../beside.txt", EINVAL},
        {"/etc/passwd", EINVAL},
        {"a\\b", EINVAL},
        {"", EINVAL},
        {".", EINVAL},
        {"dir_link/victim.txt", EINVAL},  // through a link out of the directory
        {"file_link", 0},                 // the link itself goes, not its target
    };
    // Cases run in order and each sees the earlier deletions: a/b.txt goes first and then reports
    // ENOENT, and "full" does not exist yet; 0 means success.
    for (const auto &c : cases)
        EXPECT_EQ(host_delete_file(game_.c_str(), c.name), c.error) << c.name;
    fs::create_directory(game_ / "full");
    std::ofstream(game_ / "full" / "f") << "f";
    // A folder with contents is not removed, and the call reports ENOTEMPTY.
    EXPECT_EQ(host_delete_file(game_.c_str(), "full"), ENOTEMPTY);
    // The refused names touched neither the link target nor the file beside game.
    EXPECT_EQ(read_host_file(outside / "victim.txt"), "precious");
    EXPECT_EQ(read_host_file(outer_ / "beside.txt"), "b");
    EXPECT_FALSE(fs::exists(game_ / "empty"));
    // file_link itself was removed, leaving its target intact.
    EXPECT_FALSE(fs::is_symlink(game_ / "file_link"));
    // Removing a/b.txt leaves its now-empty folder a in place.
    EXPECT_TRUE(fs::is_directory(game_ / "a"));
}

} // namespace
