// The publishing wizards in the real executable: a fixture game drives them
// step by step with stub packaging commands and a recording xdg-open, and
// prints "name=value" lines.
#include <gtest/gtest.h>

#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <string>

#include "engine_expect.h"
#include "engine_harness.h"

namespace {

// One shared run of the wizard fixture: dir is the temporary folder holding the stubs and the
// game, r the process result, values the parsed "name=value" lines, and opened what the recording
// xdg-open wrote.
struct wizard_run {
    std::string dir;
    harness_result r;
    std::map<std::string, std::string> values;
    std::string opened;
};

// Null until the first run_wizards call and never deleted, so the atexit callback can still read
// its dir when the process ends.
wizard_run *run = nullptr;

// The shebang line makes the text runnable by the system shell; owner_all sets read, write and
// execute for the owner only, which is enough for the engine to start it.
void write_script(const std::string &path, const std::string &text)
{
    harness_write_file(path, "#!/bin/sh\n" + text);
    std::filesystem::permissions(path, std::filesystem::perms::owner_all);
}

// Builds the run on the first call and returns the same one afterwards, so whichever test runs
// first pays for the single engine run and the others only read it.
const wizard_run &run_wizards()
{
    if (run) return *run;
    run = new wizard_run;
    // The lambda reads run->dir only at exit, so registering it before the folder is named still
    // removes the folder made on the next line.
    atexit([] { harness_remove_dir(run->dir); });
    run->dir = harness_make_dir("wizard_cases");
    const std::string &d = run->dir;
    // Packaging stubs beside the executable; none is named quovant-publish.
    write_script(d + "/publish_ok", "echo packed \"$@\"\n");
    write_script(d + "/publish_fail", "echo boom\nexit 3\n");
    std::filesystem::create_directories(d + "/pub dir");
    // A space in the folder and a quote in the file name test how the packaging command path is
    // passed; its "odd" output line is checked in ItchDeployRunsThePackagingCommand.
    write_script(d + "/pub dir/it's publish", "echo odd \"$1\"\n");
    std::filesystem::create_directories(d + "/bin");
    // Appends its first argument as one line to opened.txt; the path is inside single quotes in
    // the script, so it relies on dir holding no single quote.
    write_script(d + "/bin/xdg-open", "printf '%s\\n' \"$1\" >> '" + d + "/opened.txt'\n");
    harness_options o;
    // No Apple tools on PATH, whatever the machine has.
    o.env["PATH"] = d + "/bin:/usr/bin:/bin";
    // Runs the game folder with the stubs' bin first on PATH, so the recording xdg-open is found
    // before any real one.
    run->r = harness_run(d, o);
    // Log headers are stripped first so that only the fixture's printed lines are parsed into
    // values.
    run->values = harness_values(harness_without_log_headers(run->r.out));
    // SDL starts xdg-open without waiting for it: both opens.
    harness_wait_for_text(d + "/opened.txt", "https://itch.io/dashboard\nhttps://itch.io/dashboard\n");
    run->opened = harness_read_file(d + "/opened.txt");
    return *run;
}

// Each call goes through run_wizards, so any test may be the one that starts the run; a name the
// game never printed gives "<missing>" and fails EXPECT_EQ with a readable value.
std::string value(const std::string &name)
{
    const wizard_run &r = run_wizards();
    auto it = r.values.find(name);
    return it == r.values.end() ? "<missing>" : it->second;
}

// want is a std::string so rows can be built from dir at run time.
struct row {
    const char *name;
    std::string want;
};

// Each mismatch is reported with the row's name, and every row is checked even after a failure.
void expect_rows(const row *rows, size_t n)
{
    for (size_t i = 0; i < n; i++)
        EXPECT_EQ(value(rows[i].name), rows[i].want) << rows[i].name;
}

}  // namespace

// The fixture prints each case's result and the metadata file afterwards under the same name with
// "_file" added.
TEST(Wizards, ItchMetadataIsReadByKeyAndNeverReplaced)
{
    ASSERT_TRUE(harness_exited_cleanly(run_wizards().r));
    const row rows[] = {
        // Only a missing file is made from the template.
        {"itch_missing", "[:need_dev_id, \"$wizards.itch.set_dev_id \\\"myname\\\"\"]"},
        {"itch_missing_file",
         "\"#devid=myname\\n#devtitle=My Name\\n#gameid=mygame\\n#gametitle=My Game\\n#version=0.1\\n#icon=metadata/icon.png\""},
        {"itch_no_icon", "[:need_icon, \"$wizards.itch.set_icon \\\"\\\"\"]"},
        {"itch_no_icon_file", "\"devid=a\\ndevtitle=B\\ngameid=c\\ngametitle=D\\nversion=1.0\\n\""},
        // Any order, other keys and comments: complete, and left as it was.
        {"itch_other_order_extra_keys_file",
         "\"orientation=portrait\\nicon=i.png\\nversion=2\\ngametitle=G\\ngameid=g\\ndevtitle=T\\n# a note\\ndevid=d\\nhd=true\\n\""},
        {"itch_commented_key", "[:need_dev_id, \"$wizards.itch.set_dev_id \\\"someone\\\"\"]"},
        // A value the wizard holds goes into the file in place.
        {"itch_held_value_written_file",
         "\"devid=held\\ndevtitle=B\\ngameid=c\\ngametitle=D\\nversion=1.0\\nicon=i.png\\nhd=true\\n\""},
        // A short file is a file: it is asked about, not overwritten.
        {"itch_short_file_kept", "[:need_game_id, \"$wizards.itch.set_game_id \\\"\\\"\"]"},
        {"itch_short_file_kept_file", "\"devid=a\\n\""},
        {"write_metadata_file",
         "\"gameid=keep\\n# comment line\\norientation=landscape\\nicon=new.png\\ndevid=me\\n#devtitle=My Name\\n"
         "#gametitle=Game Name\\n#version=0.1\\n\""},
    };
    expect_rows(rows, sizeof rows / sizeof rows[0]);
    // rfind with position 0 is a starts-with test: only the leading ":success," is fixed, whatever
    // follows it is not compared.
    EXPECT_EQ(value("itch_other_order_extra_keys").rfind("[:success,", 0), 0u);
    EXPECT_EQ(value("itch_held_value_written").rfind("[:success,", 0), 0u);
}

// The stubs print their arguments, so the expected "--only-package" is the whole argument list the
// wizard passed.
TEST(Wizards, ItchDeployRunsThePackagingCommand)
{
    const wizard_run &r = run_wizards();
    ASSERT_TRUE(harness_exited_cleanly(r.r));
    const std::string &d = r.dir;
    const row rows[] = {
        // Words reach the program as they are: no splitting, no substitution.
        {"shell_words", "[\"a b|it's|$(echo x)|`echo y`|\", 0]"},
        {"deploy_missing",
         "raised WizardException: \"* ERROR: The packaging command was not found at " + d +
             "/quovant-publish.\\nThe Itch wizard runs it to package the game; it is not part of this build.\\n"
             "Put an executable quovant-publish there, then run ~$wizards.itch.start~ again.\""},
        {"deploy_ok", ":success"},
        {"deploy_fails",
         "raised WizardException: \"* ERROR: Packaging failed (exit status 3).\\n#+begin_src\\nboom\\n#+end_src\""},
        {"deploy_odd_path", ":success"},
        {"default_command_path", "true"},
    };
    expect_rows(rows, sizeof rows / sizeof rows[0]);
    std::string out = harness_without_log_headers(r.r.out);
    // The "packed" line comes from publish_ok, whose echo prints "packed" followed by each
    // argument it received.
    EXPECT_TRUE(harness_contains(out, "#+begin_src\npacked --only-package\n#+end_src\n")) << out;
    EXPECT_TRUE(harness_contains(out, "#+begin_src\nodd --only-package\n#+end_src\n"));
    // Only the successful packagings open the dashboard (the stub records
    // them in the order they came; the last run is the failing start).
    EXPECT_EQ(r.opened, "https://itch.io/dashboard\nhttps://itch.io/dashboard\n");
}

// The failed start is captured by the fixture as the command typed, the per-step statuses and the
// console text.
TEST(Wizards, ItchStartShowsTheStopBetweenRules)
{
    ASSERT_TRUE(harness_exited_cleanly(run_wizards().r));
    const std::string &d = run_wizards().dir;
    EXPECT_EQ(value("itch_start_failed_command"), "\"$wizards.itch.start\"");
    EXPECT_EQ(value("itch_start_failed_status"), "[[:check_metadata, :success], [:deploy, :error]]");
    std::string console = value("itch_start_failed_console");
    // The console was cleared first: the earlier line is gone.
    EXPECT_FALSE(harness_contains(console, "old console line")) << console;
    // The console wraps long lines to its width, so the rule and the message
    // come in pieces: they must follow each other in this order.
    const std::string pieces[] = {"Running Itch Wizard Step: ~$wizards.itch.deploy~", std::string(60, '='),
                                  "* ERROR: The packaging command was not found at", d + "/quovant-publish.",
                                  "then run ~$wizards.itch.start~ again.", std::string(60, '=')};
    // Each search starts after the previous piece's end, so the pieces must appear in this order
    // without overlapping; ASSERT stops at the first missing piece because later positions would
    // mean nothing.
    size_t at = 0;
    for (const std::string &piece : pieces) {
        size_t found = console.find(piece, at);
        ASSERT_NE(found, std::string::npos) << piece << " in " << console;
        at = found + piece.size();
    }
}

TEST(Wizards, StopRulesAreAsWideAsTheConsole)
{
    ASSERT_TRUE(harness_exited_cleanly(run_wizards().r));
    // The rules built from 60 '=' characters above match as substrings of these 78-wide rules.
    EXPECT_EQ(value("console_text_width"), "78");
    // Two whole rules, no wrapped remainder line.
    EXPECT_EQ(value("itch_start_failed_rules"), "[78, 78]");
}

// PATH was limited to the stub bin, /usr/bin and /bin, so xcodebuild is not found here and the
// wizard stops at its first check.
TEST(Wizards, IosStopsWhereThisPlatformCannotGoOn)
{
    ASSERT_TRUE(harness_exited_cleanly(run_wizards().r));
    const row rows[] = {
        {"ios_no_env_command", "\"$wizards.ios.start env: :dev\""},
        {"ios_xcode",
         "raised WizardException: \"* ERROR: ~xcodebuild~ was not found.\\nThe iOS wizard needs a Mac with Xcode. "
         "Install Xcode from the App Store,\\nthen its command-line tools with ~xcode-select --install~.\""},
        {"ios_template_missing",
         "raised WizardException: \"* ERROR: metadata/ios_metadata.txt needs to be filled out.\\nOpen it in your game "
         "folder and give each key its value.\""},
        {"ios_values", "[\"ABC123\", \"Game\", \"com.example.game\", \"Apple Development: Me (X1)\"]"},
        {"ios_blank_prodcert",
         "raised WizardException: \"* ERROR: metadata/ios_metadata.txt needs to be filled out.\\nOpen it in your game "
         "folder and give each key its value.\""},
        {"ios_unsafe_appid",
         "raised WizardException: \"* ERROR: appid in metadata/ios_metadata.txt may hold only letters, digits, \\\".\\\" "
         "and \\\"-\\\".\\n** appid=com.x;touch pwned\""},
        {"ios_failing_sh",
         "raised WizardException: \"* ERROR: This command failed (exit status 2):\\n** 'sh' '-c' 'echo broke; exit 2'\\n"
         "#+begin_src\\nbroke\\n#+end_src\""},
        {"ios_hotload_no_address",
         "raised WizardException: \"* ERROR: This machine's local address is unknown, so QUOVANT_REMOTE_HOTLOAD cannot "
         "be written.\\nUse ~$wizards.ios.start env: :dev~ instead.\""},
    };
    expect_rows(rows, sizeof rows / sizeof rows[0]);
    std::string out = harness_without_log_headers(run_wizards().r.out);
    // Without a valid environment the three commands are listed.
    EXPECT_TRUE(harness_contains(out, "* ERROR: Please start the iOS wizard with an environment:\n"
                                      "** ~$wizards.ios.start env: :dev~\n** ~$wizards.ios.start env: :hotload~\n"
                                      "** ~$wizards.ios.start env: :prod~\n"));
    // The template is compared in its printed form, so a line break appears as the two characters
    // backslash and n.
    std::string tmpl = value("ios_template_file");
    // Each key must start a line and end it with an empty value, for example "teamid=" with
    // nothing after the equals sign.
    for (const char *key : {"\\nteamid=\\n", "\\nappid=\\n", "\\nappname=\\n", "\\ndevcert=\\n", "\\nprodcert=\\n"})
        EXPECT_TRUE(harness_contains(tmpl, key)) << key << " in " << tmpl;
    // The unsafe id ran nothing.
    EXPECT_FALSE(harness_file_exists(run_wizards().dir + "/pwned"));
    EXPECT_FALSE(harness_file_exists(run_wizards().dir + "/mygame/pwned"));
}

// The commands are the recording shell's list of what the wizard ran, each word single-quoted as
// the wizard quoted it.
TEST(Wizards, IosDevelopmentBuildStepsWithARecordingShell)
{
    const wizard_run &r = run_wizards();
    ASSERT_TRUE(harness_exited_cleanly(r.r));
    // t is the wizard's build folder inside the run folder, where the app, Payload and ipa are
    // expected.
    const std::string t = r.dir + "/tmp/ios";
    EXPECT_EQ(value("ios_dev_results"), "[:success]");
    EXPECT_EQ(value("ios_dev_version"), "\"1.0\"");
    EXPECT_EQ(value("ios_device"), "\"device-one\"");
    std::string commands = value("ios_dev_commands");
    const std::string expected[] = {
        "'idevice_id' '-l'",
        "'rm' '-rf' '" + t + "'",
        "'cp' '-R' '" + r.dir + "/quovant-ios.app' '" + t + "/Game.app'",
        "'mv' '" + t + "/Game.app/quovant' '" + t + "/Game.app/Game'",
        "'cp' '-R' '" + r.dir + "/mygame/app' '" + t + "/Game.app/app'",
        "'plutil' '-convert' 'xml1' '" + t + "/Entitlements.plist'",
        "'codesign' '-f' '-s' 'Apple Development: Me (X1)' '--entitlements' '" + t + "/Entitlements.plist' '" + t +
            "/Payload/Game.app'",
        "'ideviceinstaller' '-u' 'device-one' '-i' '" + t + "/Game.ipa'",
    };
    // Commands must appear in the listed order; other commands may come between them.
    size_t at = 0;
    for (const std::string &c : expected) {
        size_t found = commands.find(c, at);
        EXPECT_NE(found, std::string::npos) << c << " (in order) in " << commands;
        // On a miss at is left where it was, so the remaining commands are still checked after the
        // last one found.
        if (found != std::string::npos) at = found;
    }
    // The files below were written during the run and are read from disk afterwards, not from the
    // printed values.
    std::string info = harness_read_file(t + "/Game.app/Info.plist");
    EXPECT_TRUE(harness_contains(info, "<key>CFBundleIdentifier</key>\n  <string>com.example.game</string>")) << info;
    EXPECT_TRUE(harness_contains(info, "<key>CFBundleExecutable</key>\n  <string>Game</string>"));
    EXPECT_TRUE(harness_contains(info, "<string>UIInterfaceOrientationLandscapeRight</string>"));
    EXPECT_TRUE(harness_contains(harness_read_file(t + "/Entitlements.plist"),
                                 "<key>application-identifier</key>\n  <string>ABC123.com.example.game</string>"));
    // The development payload is expected to carry the production marker "1" and no remote hotload
    // file, since no hotload environment was used.
    EXPECT_EQ(harness_read_file(t + "/Payload/Game.app/metadata/QUOVANT_PRODUCTION_BUILD"), "1");
    EXPECT_FALSE(harness_file_exists(t + "/Payload/Game.app/metadata/QUOVANT_REMOTE_HOTLOAD"));
    std::string out = harness_without_log_headers(r.r.out);
    // Each step prints a start line and a "complete" line; xcode's check passing means its two
    // lines are adjacent.
    EXPECT_TRUE(harness_contains(out, "Running step ~:check_for_xcode~.\nRunning step ~:check_for_xcode~ complete.\n"));
    EXPECT_TRUE(harness_contains(out, "Running step ~:deploy~.\n"));
    // The device prompt comes directly before deploy's completion line.
    EXPECT_TRUE(harness_contains(out, "Check your device!!\nRunning step ~:deploy~ complete.\n"));
}
