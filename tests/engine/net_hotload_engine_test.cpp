// Remote hot reload from a production build against a development machine
// on 127.0.0.1:9001 (a fixture server): what it asks for, in which order,
// and what it writes into its own game folder.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine_expect.h"
#include "engine_harness.h"
#include "fixture_process.h"

namespace {

std::string change(const std::string &key, int time)
{
    std::string flat = key.substr(0, key.size() - 3);
    for (char &c : flat)
        if (c == '/')
            c = '_';
    return "tmp/src_backup/src_backup_" + flat + ".rb, " + std::to_string(time) + ", " + key + "\\n";
}

TEST(Port9001HotloadEngine, ProductionBuildFollowsTheEdits)
{
    std::string port_taken = fixture_claim_port(9001);
    ASSERT_EQ(port_taken, "");
    std::string dir = harness_make_dir("net_hotload");
    // First poll: a at 1000, b at 1010; one change older than the boot; two
    // keys outside app/; one file the machine cannot serve. Second poll: a
    // newer a, and c at 1005 (older than b, but new for its own key).
    std::string poll1 = change("app/a.rb", 1000) + change("app/b.rb", 1010) + change("app/old.rb", 800) +
                        "tmp/src_backup/src_backup_evil.rb, 1020, ../evil.rb\\n" + change("lib/x.rb", 1020) +
                        change("app/missing.rb", 1030);
    // Then two sources of 100 MB: one announcing its length, one that does not.
    std::string poll2 = poll1 + change("app/a.rb", 1015) + change("app/c.rb", 1005) + change("app/big.rb", 1040) +
                        change("app/stream.rb", 1041);
    std::string config = "{\"boot\": [[404, \"no\"], [200, \"not a number\"], [200, \"900\\n\"]],\n"
                         " \"changes\": [[200, \"" + poll1 + "\"], [200, \"" + poll2 + "\"]],\n"
                         " \"files\": {\"src_backup_app_a.rb\": [[200, \"# a one\\n\"], [200, \"# a two\\n\"]],\n"
                         "           \"src_backup_app_b.rb\": [[200, \"# b\\n\"]],\n"
                         "           \"src_backup_app_c.rb\": [[200, \"# c\\n\"]],\n"
                         "           \"src_backup_evil.rb\": [[200, \"# evil\\n\"]],\n"
                         "           \"src_backup_lib_x.rb\": [[200, \"# x\\n\"]],\n"
                         "           \"src_backup_app_big.rb\": [[200, \"# big\\n\", 16777216]],\n"
                         "           \"src_backup_app_stream.rb\": [[200, \"# big\\n\", 16777216, false]]}}\n";
    harness_write_file(dir + "/config.json", config);
    harness_write_file(dir + "/requests.txt", "");
    fixture_process server;
    ASSERT_TRUE(fixture_start(&server, {"/usr/bin/python3", fixture_script("hotload_fixture.py"), dir + "/config.json",
                                        dir + "/requests.txt"}));
    harness_options options;
    options.args = {"mygame", "--production", "--speed", "5", "--set", "log.level", "spam"};
    options.env["XDG_DATA_HOME"] = dir + "/xdg";
    harness_result r = harness_run(dir, options);
    fixture_stop(&server);
    ASSERT_TRUE(harness_exited_cleanly(r));

    std::string home = dir + "/xdg/Net Hotload/";
    std::string app = home + "app/";
    EXPECT_EQ(harness_read_file(app + "a.rb"), "# a two\n") << r.out;
    EXPECT_EQ(harness_read_file(app + "b.rb"), "# b\n");
    EXPECT_EQ(harness_read_file(app + "c.rb"), "# c\n");
    EXPECT_FALSE(harness_file_exists(app + "missing.rb"));
    EXPECT_FALSE(harness_file_exists(app + "old.rb"));
    EXPECT_FALSE(harness_file_exists(dir + "/xdg/evil.rb"));
    EXPECT_FALSE(harness_file_exists(home + "lib/x.rb"));

    // Downloads in the order of the change lists, each version once; the
    // missing file is asked for again and again, never written.
    std::vector<std::string> downloads;
    for (const std::string &line : harness_split_lines(harness_read_file(dir + "/requests.txt")))
        if (line != "/ostrel/boot/" && line != "/ostrel/changes/" && line != "/ostrel/src_backup_app_missing.rb")
            downloads.push_back(line);
    EXPECT_EQ(downloads, (std::vector<std::string>{"/ostrel/src_backup_app_a.rb", "/ostrel/src_backup_app_b.rb",
                                                   "/ostrel/src_backup_app_a.rb", "/ostrel/src_backup_app_c.rb",
                                                   "/ostrel/src_backup_app_big.rb",
                                                   "/ostrel/src_backup_app_stream.rb"}));
    // Each oversized source was asked for once and stopped early: the client
    // took little more than its limit (and what the sockets hold), not the
    // 100 MB, and wrote nothing of it.
    std::vector<std::string> sent = harness_split_lines(harness_read_file(dir + "/requests.txt.sent"));
    ASSERT_EQ(sent.size(), 2u);
    for (const std::string &line : sent) {
        long long bytes = atoll(line.substr(line.find(' ') + 1).c_str());
        EXPECT_LT(bytes, 40ll << 20) << line;
    }
    EXPECT_FALSE(harness_file_exists(app + "big.rb"));
    EXPECT_FALSE(harness_file_exists(app + "stream.rb"));
    std::string requests = harness_read_file(dir + "/requests.txt");
    EXPECT_EQ(harness_count_of(requests, "/ostrel/boot/"), 3u);
    EXPECT_GE(harness_count_of(requests, "/ostrel/src_backup_app_missing.rb"), 2u);
    // A production build logs only to its log file.
    std::string out = harness_read_file(home + "logs/nethotload.log");
    EXPECT_EQ(harness_count_of(out, "* REMOTE HOTLOAD INFO: HTTP GET for boot.txt failed. Retrying."), 2u) << out;
    EXPECT_TRUE(harness_contains(out, "* REMOTE HOTLOAD INFO: Looking for changes after: 900."));
    EXPECT_TRUE(harness_contains(out, "* REMOTE HOTLOAD INFO: Hotload server found at 127.0.0.1:9001."));
    EXPECT_TRUE(harness_contains(out, "* REMOTE HOTLOAD INFO: writing file app/a.rb"));
    EXPECT_TRUE(harness_contains(out, "* INFO: Remote Hotload Client server_available? true"));
    // Everything above happened while the game stood paused after this.
    EXPECT_TRUE(harness_contains(out, "* EXCEPTION: the game stops here"));
    EXPECT_EQ(harness_count_of(out, "* REMOTE HOTLOAD INFO: Refusing ../evil.rb"), 1u);
    EXPECT_EQ(harness_count_of(out, "* REMOTE HOTLOAD INFO: Refusing lib/x.rb"), 1u);
    for (const char *name : {"big", "stream"}) {
        std::string line = std::string("* REMOTE HOTLOAD INFO: Refusing app/") + name + ".rb (src_backup_app_" + name +
                           ".rb): it is over 8388608 bytes.";
        EXPECT_EQ(harness_count_of(out, line), 1u) << line;
    }
    harness_remove_dir(dir);
}

TEST(HotloadEngine, ProductionBuildRunsDownloadedSourcesOnlyWhileRemoteHotloadIsOn)
{
    std::string dir = harness_make_dir("prod_sources");
    // What remote hot reload once wrote into the preference folder: a newer
    // main file, a file the game does not have, and beside them a save.
    std::string home = dir + "/xdg/Prod Sources/";
    harness_write_file(home + "app/main.rb",
                       "def tick args\n  $zub.write_file(\"results.txt\", \"main: downloaded\\n\")\n"
                       "  $zub.request_quit\nend\n");
    harness_write_file(home + "app/extra.rb", "$extra = 1\n");
    harness_write_file(home + "save.txt", "saved");
    harness_options options;
    options.args = {"mygame", "--production"};
    options.env["XDG_DATA_HOME"] = dir + "/xdg";
    harness_result r = harness_run(dir, options);
    ASSERT_TRUE(harness_exited_cleanly(r));
    // Remote hot reload off: only the game's own sources; the save is read
    // from the preference folder as ever.
    EXPECT_EQ(harness_read_file(home + "results.txt"),
              "main: own\nextra: app/extra.rb does not exist.\nplanted: app/planted.rb does not exist.\n"
              "own: required :source\nsave: \"saved\"\n");
    // With it on (an empty address: nothing is fetched), the downloaded
    // copies are what the game follows.
    harness_write_file(dir + "/mygame/metadata/QUOVANT_REMOTE_HOTLOAD", "\n");
    r = harness_run(dir, options);
    ASSERT_TRUE(harness_exited_cleanly(r));
    EXPECT_EQ(harness_read_file(home + "results.txt"), "main: downloaded\n");
    harness_remove_dir(dir);
}

// What a game saves under a name it was given (a download, a level name from
// the network) lands in the preference folder; in a production build without
// remote hot reload none of it runs at the next start, whatever its name.
TEST(HotloadEngine, ProductionBuildNeverRunsSourcesTheGameSaved)
{
    std::string dir = harness_make_dir("prod_sources");
    harness_write_file(dir + "/mygame/plant.txt", "yes");
    std::string home = dir + "/xdg/Prod Sources/";
    harness_options options;
    options.args = {"mygame", "--production"};
    options.env["XDG_DATA_HOME"] = dir + "/xdg";
    const std::string own = "main: own\nextra: app/extra.rb does not exist.\nplanted: app/planted.rb does not exist.\n"
                            "own: required :source\nsave: nil\n";
    harness_result r = harness_run(dir, options);
    ASSERT_TRUE(harness_exited_cleanly(r)) << r.out << r.err;
    EXPECT_EQ(harness_read_file(home + "results.txt"), own);
    // The game saved sources under both names, plain and below the folder
    // that its own sources are read through.
    for (const char *prefix : {"", ".quovant-game-sources/"})
        for (const char *name : {"app/main.rb", "app/planted.rb", "app/own.rbc"})
            EXPECT_TRUE(harness_file_exists(home + prefix + name)) << prefix << name;
    harness_write_file(home + "results.txt", "");
    r = harness_run(dir, options);
    ASSERT_TRUE(harness_exited_cleanly(r)) << r.out << r.err;
    EXPECT_EQ(harness_read_file(home + "results.txt"), own);
    harness_remove_dir(dir);
}

}  // namespace
