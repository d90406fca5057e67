// Source backups on the real executable: what "tmp/src_backup" below the
// base folder holds after a running game saves its main file, and after
// backups called the way the reloader calls them.
#include <gtest/gtest.h>

#include <dirent.h>
#include <stdio.h>

#include <string>
#include <vector>

#include "engine_expect.h"
#include "engine_harness.h"

namespace {

std::vector<std::string> names_in(const std::string &dir)
{
    std::vector<std::string> names;
    if (DIR *d = opendir(dir.c_str())) {
        while (dirent *e = readdir(d))
            if (e->d_name[0] != '.')
                names.push_back(e->d_name);
        closedir(d);
    }
    return names;
}

// Names in dir that start with prefix, end in ".rb" and hold only digits
// between.
std::vector<std::string> stamped(const std::string &dir, const std::string &prefix)
{
    std::vector<std::string> found;
    for (const std::string &name : names_in(dir)) {
        if (name.compare(0, prefix.size(), prefix) != 0 || name.size() <= prefix.size() + 3)
            continue;
        std::string middle = name.substr(prefix.size(), name.size() - prefix.size() - 3);
        if (name.substr(name.size() - 3) == ".rb" &&
            middle.find_first_not_of("0123456789") == std::string::npos)
            found.push_back(name);
    }
    return found;
}

// "<latest file>, <unix seconds>, <key>" with the seconds replaced by "T".
std::vector<std::string> change_lines(const std::string &text)
{
    std::vector<std::string> lines;
    for (std::string line : harness_split_lines(text)) {
        size_t a = line.find(", ");
        size_t b = line.find(", ", a + 2);
        if (a != std::string::npos && b != std::string::npos)
            line = line.substr(0, a + 2) + "T" + line.substr(b);
        lines.push_back(line);
    }
    return lines;
}

void remove_files_in(const std::string &dir)
{
    for (const std::string &name : names_in(dir))
        remove((dir + "/" + name).c_str());
}

harness_result run_batch(const std::string &dir, const std::string &file)
{
    harness_options o;
    o.args = {"mygame", "--eval", file, "--no-tick"};
    o.timeout_seconds = 20;
    return harness_run(dir, o);
}

}  // namespace

TEST(SourceBackup, SavingTheMainFileWhileRunningKeepsBothCopies)
{
    std::string dir = harness_make_dir("dev_backup");
    std::string backup = dir + "/tmp/src_backup";
    // A change list left by an earlier run is emptied by this run's first backup.
    harness_write_file(backup + "/src_backup_changes.txt", "tmp/src_backup/old.rb, 1, app/old.rb");
    harness_options o;
    o.timeout_seconds = 20;
    harness_result r = harness_run(dir, o);
    ASSERT_TRUE(harness_exited_cleanly(r));
    const std::string edited = "# edited version\ndef tick args\n  $zub.request_quit\nend\n";
    EXPECT_EQ(harness_read_file(backup + "/src_backup_app_main.rb"), edited);
    std::vector<std::string> archived = stamped(backup + "/archived", "src_backup_app_main_");
    ASSERT_FALSE(archived.empty()) << r.out;
    bool edited_archived = false;
    for (const std::string &name : archived)
        edited_archived = edited_archived || harness_read_file(backup + "/archived/" + name) == edited;
    EXPECT_TRUE(edited_archived);
    EXPECT_EQ(change_lines(harness_read_file(backup + "/src_backup_changes.txt")),
              std::vector<std::string>{"tmp/src_backup/src_backup_app_main.rb, T, app/main.rb"});
    EXPECT_TRUE(harness_contains(harness_read_file(backup + "/src_backup_changes.html"),
                                 "<a href=\"/src_backup_app_main.rb\">app/main.rb</a>"));
    // The button opens the archive where it is: below the base folder.
    EXPECT_TRUE(harness_contains(harness_read_file(backup + "/src_backup_changes.html"),
                                 "$zub.openurl(\\\"file://" + dir + "/tmp/src_backup/archived\\\")"));
    EXPECT_TRUE(harness_contains(harness_read_file(backup + "/src_backup_index.html"), "/src_backup_changes.txt"));
    EXPECT_TRUE(harness_contains(harness_read_file(backup + "/src_backup_index.html"), "/src_backup_changes.html"));
    EXPECT_FALSE(harness_read_file(backup + "/src_backup.css").empty());

    // Started again without an edit: the main file's text is its latest
    // copy's, so nothing is archived.
    remove_files_in(backup + "/archived");
    r = harness_run(dir, o);
    ASSERT_TRUE(harness_exited_cleanly(r));
    EXPECT_EQ(names_in(backup + "/archived"), std::vector<std::string>{}) << r.out;
    EXPECT_EQ(harness_read_file(backup + "/src_backup_app_main.rb"), edited);
    harness_remove_dir(dir);
}

TEST(SourceBackup, NamesThatClashSameSecondUnreadableAndOwnFiles)
{
    std::string dir = harness_make_dir("dev_backup");
    std::string backup = dir + "/tmp/src_backup";
    harness_result r = run_batch(dir, "app/batch.rb");
    ASSERT_TRUE(harness_exited_cleanly(r));
    EXPECT_TRUE(harness_contains(r.out, "batch done"));
    // An unreadable file is logged; the backups go on.
    EXPECT_TRUE(harness_contains(r.out, "app/missing.rb"));
    // Two paths with one name keep their own latest copies.
    EXPECT_EQ(harness_read_file(backup + "/src_backup_app_a_b.rb"), "# the file app/a_b.rb\n");
    EXPECT_EQ(harness_read_file(backup + "/src_backup_app_a_b_2.rb"), "# the file app/a/b.rb\n");
    EXPECT_FALSE(stamped(backup + "/archived", "src_backup_app_a_b_2_").empty());
    // One line per file, in the order of first backup; the same text backed
    // up twice is archived once.
    std::vector<std::string> lines = change_lines(harness_read_file(backup + "/src_backup_changes.txt"));
    std::vector<std::string> ours(lines.end() - std::min<size_t>(3, lines.size()), lines.end());
    EXPECT_EQ(ours, (std::vector<std::string>{"tmp/src_backup/src_backup_app_a_b.rb, T, app/a_b.rb",
                                              "tmp/src_backup/src_backup_app_a_b_2.rb, T, app/a/b.rb",
                                              "tmp/src_backup/src_backup_app_same.rb, T, app/same.rb"}));
    EXPECT_EQ(stamped(backup + "/archived", "src_backup_app_same_").size(), 1u);
    EXPECT_FALSE(harness_contains(harness_read_file(backup + "/src_backup_changes.txt"), "missing"));
    // Files of the backup folder are never backed up themselves.
    for (const std::string &name : names_in(backup))
        EXPECT_EQ(name.find("src_backup_tmp"), std::string::npos) << name;
    harness_remove_dir(dir);
}

TEST(SourceBackup, ProductionBuildWritesOnlyThePages)
{
    std::string dir = harness_make_dir("dev_backup");
    std::string backup = dir + "/tmp/src_backup";
    harness_result r = run_batch(dir, "app/production.rb");
    ASSERT_TRUE(harness_exited_cleanly(r));
    EXPECT_TRUE(harness_contains(r.out, "production done"));
    EXPECT_TRUE(harness_file_exists(backup + "/src_backup.css"));
    EXPECT_TRUE(harness_file_exists(backup + "/src_backup_index.html"));
    EXPECT_FALSE(harness_file_exists(backup + "/src_backup_app_a_b.rb"));
    EXPECT_TRUE(stamped(backup + "/archived", "src_backup_app_a_b_").empty());
    harness_remove_dir(dir);
}
