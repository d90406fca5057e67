// args.state, entities and saved state, run inside the real engine on the
// state_* fixture games. The fixtures print one "CASE name: ok" (or
// "CASE name: FAIL detail") line per check.
#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <set>
#include <sstream>

#include "engine_expect.h"
#include "engine_harness.h"

namespace {

// Passed case names go in a set, so a case printed twice counts once and can be looked up by name.
// Failed lines are kept whole, in output order, so each one is reported with its detail.
struct case_report {
    std::set<std::string> ok;
    std::vector<std::string> failed;
};

// Reads the output line by line. Lines that do not match "CASE name: rest" are skipped, where the
// name is lowercase letters, digits and underscores. A rest of exactly "ok" records the name as
// passed; any other rest records the whole line as failed. Example: "CASE equality: ok" adds
// equality to ok, and "CASE equality: FAIL 1 != 2" is pushed to failed as is.
case_report read_cases(const std::string &out)
{
    case_report r;
    std::istringstream in(out);
    std::string line;
    // regex_search, not regex_match, so the marker may follow other text on the line, such as a
    // log prefix. The $ takes the detail to the end of the line.
    std::regex re("CASE ([a-z0-9_]+): (.*)$");
    std::smatch m;
    while (std::getline(in, line)) {
        if (!std::regex_search(line, m, re)) continue;
        if (m[2] == "ok")
            r.ok.insert(m[1]);
        else
            r.failed.push_back(line);
    }
    return r;
}

// Every failed line becomes its own test failure. Every expected name not in the passed set fails
// too, with the whole output attached, so a case the fixture never printed counts as missing. A
// listed name that only failed is reported twice. Passed names that are not listed are ignored.
void expect_cases(const std::string &out, const std::vector<std::string> &names)
{
    case_report r = read_cases(out);
    for (auto &f : r.failed) ADD_FAILURE() << f;
    for (auto &n : names) EXPECT_TRUE(r.ok.count(n)) << "missing case " << n << "\n" << out;
}

// The game folder below the base folder that harness_make_dir creates; the fixtures' save files
// are written and read there.
std::string game_dir(const std::string &dir)
{
    return dir + "/mygame";
}

}  // namespace

TEST(State, EntitiesArgsAndTicks)
{
    std::string dir = harness_make_dir("state_basics");
    harness_result r = harness_run(dir);
    EXPECT_TRUE(harness_exited_cleanly(r));
    // DONE is printed at the fixture's end, so its absence shows the run stopped before all cases
    // ran.
    EXPECT_NE(r.out.find("DONE"), std::string::npos) << r.out << r.err;
    // A case the fixture prints but this list omits is still reported if it fails, but it is never
    // required to pass.
    expect_cases(r.out, {
        "tick_count_mirrored", "unset_property_is_nil", "score_incremented", "nil_coercion_builds_entity", "temp_state_readable",
        "nested_entity", "new_at_tick_zero", "entity_in_array", "set_bang", "attributes_drop_reserved",
        "equality", "dup_has_own_hash", "old_when_young", "strict_block_twice_first_time",
        "strict_block_once_later", "strict_one_class", "strict_values", "strict_writer", "strict_is_a_type",
        "strict_missing_property", "strict_missing_writer", "strict_attributes_error", "open_attributes_error",
        "strict_to_hash", "array_indexer_marked", "args_ostrel", "args_game", "args_forgot_state",
        "args_unknown_method", "render_target_kept", "pixel_array_kept", "pixel_arrays_cleared", "destructure",
        "zub_is_runtime", "args_autocomplete", "state_autocomplete", "events_default", "serialize_has_parts",
        "state_kept_across_ticks", "temp_state_cleared", "not_new_next_tick", "new_with_override",
        "created_at_elapsed", "new_in_later_tick", "new_without_created_at", "late_entity_not_new",
        "late_entity_old", "id_after_reset"});
    // The notice about Integer keys comes once per entity, however often as_hash is called.
    EXPECT_EQ(harness_count_of(r.out + r.err, "This dynamic entity contains array indexers."), 1u) << r.out << r.err;
    harness_remove_dir(dir);
}

TEST(State, SaveThenLoadInAFreshRunGivesTheSameState)
{
    std::string dir = harness_make_dir("state_save_load");
    // A folder where the file should go makes that write fail.
    std::filesystem::create_directories(game_dir(dir) + "/locked.txt");

    // This run writes the saves; the second run below reads them back from the same folder, so the
    // folder is removed only after both runs.
    harness_result first = harness_run(dir);
    EXPECT_TRUE(harness_exited_cleanly(first));
    EXPECT_NE(first.out.find("SAVED tick=3"), std::string::npos) << first.out << first.err;
    expect_cases(first.out, {
        "load_without_file_is_nil", "load_without_file_keeps_state", "deserialize_missing_file",
        "deserialize_literal", "unwritable_reported", "unwritable_not_written", "cycle_reported",
        "failed_write_answers_nil", "outside_write_answers_nil", "too_large_flagged", "save_state_answers_text"});

    // Save messages may arrive on either stream, so both are searched as one text.
    std::string log = first.out + first.err;
    EXPECT_NE(log.find("saved to file game_state.txt."), std::string::npos) << log;
    // The stamped copy's name has digits after game_state_. It is matched with \d+, so any number
    // passes.
    EXPECT_TRUE(std::regex_search(log, std::regex("State with length of \\d+ saved to file game_state_\\d+\\.txt\\.")))
        << log;
    // Failed writes are reported as failures, never as saves.
    EXPECT_FALSE(std::regex_search(log, std::regex("State with length of \\d+ saved to file locked\\.txt"))) << log;
    // A name that climbs out of the game folder with ../ must not be logged as a save either.
    EXPECT_FALSE(std::regex_search(log, std::regex("State with length of \\d+ saved to file \\.\\./outside"))) << log;
    EXPECT_NE(log.find("The state could not be saved to file locked.txt"), std::string::npos) << log;
    EXPECT_FALSE(harness_file_exists(game_dir(dir) + "/never.txt"));
    EXPECT_FALSE(harness_file_exists(dir + "/outside.txt"));

    std::string saved = harness_read_file(game_dir(dir) + "/game_state.txt");
    ASSERT_FALSE(saved.empty());
    // Every game_state_<digits>.txt in the game folder must hold exactly the text of
    // game_state.txt, and at least one must exist.
    bool stamped_copy = false;
    for (auto &entry : std::filesystem::directory_iterator(game_dir(dir))) {
        std::string name = entry.path().filename().string();
        if (std::regex_match(name, std::regex("game_state_\\d+\\.txt"))) {
            stamped_copy = true;
            EXPECT_EQ(harness_read_file(entry.path().string()), saved);
        }
    }
    EXPECT_TRUE(stamped_copy);
    // Plain literal text: readable tokens for the Floats that have no literal,
    // escapes for control characters, and the shared-key map.
    EXPECT_NE(saved.find("Infinity, -Infinity, NaN"), std::string::npos) << saved;
    EXPECT_NE(saved.find("\"line\\nbreak\\r\\n\\ttab\""), std::string::npos) << saved;
    EXPECT_NE(saved.find(":shared_again => :shared"), std::string::npos) << saved;
    EXPECT_NE(saved.find(":equipped => :inventory"), std::string::npos) << saved;
    // Ruby's inspect prints a recursive array as "[...]"; its absence shows the cycle was not
    // written that way.
    EXPECT_EQ(saved.find("[...]"), std::string::npos) << saved;
    // Every Float as the decimal text Float#to_s gives, which reads back.
    EXPECT_EQ(saved.find("0x"), std::string::npos) << saved;
    EXPECT_NE(saved.find("0.1, 1.0e+300, -2.5e-300, 0.3333333333333333, 123456.789, 2.0, -0.0,"), std::string::npos)
        << saved;

    // Same folder, fresh process: the fixture finds the first run's game_state.txt and checks the
    // values it loads.
    harness_result second = harness_run(dir);
    EXPECT_TRUE(harness_exited_cleanly(second));
    EXPECT_NE(second.out.find("LOADED"), std::string::npos) << second.out << second.err;
    expect_cases(second.out, {
        "load_answers_state", "global_state_follows", "tick_count_restored", "integers", "floats_exact",
        "float_tenth", "infinity_and_nan", "random_floats_exact", "strings", "symbols", "nil_true_false",
        "plain_hash", "nested_entity", "entities_in_array", "shared_in_nested_entity", "shared_top_level",
        "repeated_not_lost", "entity_in_plain_hash", "strict_entity", "strict_still_strict", "empty_entity",
        "no_thrash_count_saved", "no_id_collision_after_load"});
    harness_remove_dir(dir);
}

// The engine reads saves natively; the framework's Ruby reader is the
// reference. Both read a table of texts and thousands of random variants of
// a valid save: values, error messages and error offsets must agree.
TEST(State, NativeReaderAgreesWithTheRubyReader)
{
    // Thousands of comparisons run inside one fixture, so the run gets 90 seconds.
    harness_options options;
    options.timeout_seconds = 90.0;
    harness_game g = harness_run_fixture("state_reader", options);
    EXPECT_TRUE(harness_exited_cleanly(g.r));
    // The newline after the 0 makes the count exactly zero: "DIFFS 05" would not match.
    EXPECT_NE(g.r.out.find("DIFFS 0\n"), std::string::npos) << g.r.out << g.r.err;
    // Each single mismatch is printed on its own "DIFF " line, and none may appear.
    EXPECT_FALSE(harness_contains(g.r.out, "DIFF ")) << g.r.out;
    // At least 3000 inputs must have been compared, so a fixture that stops early fails here.
    EXPECT_GE(std::stoi(harness_line_after(g.r.out, "COMPARED ")), 3000) << g.r.out;
    // A 100,000-letter word is quoted in 40 bytes: the error text stays short.
    EXPECT_LT(std::stoi(harness_line_after(g.r.out, "LONG WORD ")), 200) << g.r.out;
    harness_remove_dir(g.dir);
}

// Every name in files is written to cases.txt in order, followed by missing_file.txt, which is
// never created. The fixture loads each one in turn and prints a LOAD line with either its value
// or its error.
TEST(State, SaveFilesAreReadAsDataAndNeverRun)
{
    std::string dir = harness_make_dir("state_hostile_load");
    std::string g = game_dir(dir);
    struct save_file {
        const char *name;
        std::string text;
    };
    // The pwned names are marker files: if any of them exists after the run, text from a save was
    // executed.
    std::vector<save_file> files = {
        {"assign_global.txt", "$x = 1"},
        {"interpolation.txt", "{:a => \"#{File.write('pwned2', 'x')}\", :b => 1}"},
        {"backticks.txt", "{:b => `touch pwned3`}"},
        {"bare_code.txt", "system(\"touch pwned4\")"},
        {"trailing_code.txt", "{:a=>1} system(\"touch pwned5\")"},
        {"strict_kept_names.txt",
         "{:entity_id=>2, :entity_strict=>true, :entity_name=>:evil, :class=>1, :send=>2, :hp=>3}"},
        {"deep.txt", std::string(100000, '[')},
        {"big_integer.txt", "{:a => 99999999999999999999999}"},
        {"bad_refs.txt", "{:entity_id=>1, :entity_keys_by_ref=>[1, 2]}"},
        {"strict_bad_key.txt", "{:entity_id=>1, :entity_strict=>true, :entity_name=>:bad, 5=>1}"},
        {"label_syntax.txt", "{a: 1, \"b\": 2, :c=>3.5, :d? => [], \"e\" => -Infinity}"},
        {"comments.txt", "# saved by hand\n{:entity_id => 3, :x => 1, # the x\n :y => [1, 2,],}\n"},
        {"unterminated.txt", "\"unterminated"},
        {"empty.txt", ""},
        {"low_tick.txt", "{:entity_id=>1, :tick_count=>-1000000, :x=>1}"},
        // Three megabytes of save with the fault near its end.
        {"huge_garbage.txt", "{:entity_id=>1, :list=>[" + [] {
             std::string list;
             // 500000 copies of "12345, " make 3,500,000 bytes. The 24 bytes of "{:entity_id=>1,
             // :list=>[" come before them, so "oops" starts at column 3,500,025, as checked below.
             for (int i = 0; i < 500000; i++) list += "12345, ";
             return list;
         }() + "oops]}"},
    };
    std::string cases;
    for (auto &f : files) {
        harness_write_file(g + "/" + f.name, f.text);
        cases += std::string(f.name) + "\n";
    }
    cases += "missing_file.txt\n";
    harness_write_file(g + "/cases.txt", cases);
    // The file the fixture loads first. It holds a call, so the load must fail and leave the state
    // untouched.
    harness_write_file(g + "/game_state.txt", "{:entity_id=>1, :x=>system(\"touch pwned\")}");

    harness_result r = harness_run(dir);
    EXPECT_TRUE(harness_exited_cleanly(r));
    const std::string &out = r.out;

    // Markers are checked in both the game folder and the base folder, since a write relative to
    // either one would show.
    for (const char *p : {"pwned", "pwned2", "pwned3", "pwned4", "pwned5"}) {
        EXPECT_FALSE(harness_file_exists(g + "/" + p)) << p;
        EXPECT_FALSE(harness_file_exists(dir + "/" + p)) << p;
    }
    // $x stays nil, so the assignment in assign_global.txt was never run.
    EXPECT_NE(out.find("GLOBAL x=nil"), std::string::npos) << out;
    // A corrupt save file leaves the state alone.
    EXPECT_NE(out.find("LOAD game_state.txt: error Failed to eval: {:entity_id=>1, :x=>system(\"touch pwned\")}. "
                       "unexpected word 'system' at line 1, column 21."),
              std::string::npos)
        << out;
    EXPECT_NE(out.find("STATE after failed load: true"), std::string::npos) << out;

    // Each of these files must give an eval error rather than any value.
    for (const char *bad : {"assign_global.txt", "backticks.txt", "bare_code.txt", "trailing_code.txt", "deep.txt",
                            "big_integer.txt", "bad_refs.txt", "strict_bad_key.txt", "unterminated.txt"}) {
        EXPECT_NE(out.find(std::string("LOAD ") + bad + ": error Failed to eval: "), std::string::npos) << bad << "\n"
                                                                                                        << out;
    }
    // deep.txt opens 100000 arrays, so the nesting limit of 100 is what stops it.
    EXPECT_NE(out.find("the value is nested more than 100 levels deep"), std::string::npos) << out;
    // Interpolation inside a saved String is text, not code.
    EXPECT_NE(out.find("LOAD interpolation.txt: value {:a=>\"\\#{File.write('pwned2', 'x')}\", :b=>1}"),
              std::string::npos)
        << out;
    EXPECT_NE(out.find("LOAD label_syntax.txt: value {:a=>1, :b=>2, :c=>3.5, :d?=>[], \"e\"=>-Infinity}"),
              std::string::npos)
        << out;
    // The comments and trailing commas are accepted. The loaded entity is printed with an empty
    // :entity_keys_by_ref, which the file never held.
    EXPECT_NE(out.find("LOAD comments.txt: value {:entity_id => 3, :entity_keys_by_ref => {}, :x => 1, :y => [1, 2]}"),
              std::string::npos)
        << out;
    EXPECT_NE(out.find("LOAD empty.txt: value nil"), std::string::npos) << out;
    // A tick_count far below -1 would stop the game's tick for hours: refused,
    // naming the value, and the count stays as it was.
    EXPECT_NE(out.find("LOAD low_tick.txt: error Failed to eval: {:entity_id=>1, :tick_count=>-1000000, :x=>1}. "
                       "tick_count is -1000000, below -1: the game's tick would not run for 999999 ticks."),
              std::string::npos)
        << out;
    // No load changed the tick count, including the refused low_tick.txt.
    EXPECT_NE(out.find("TICK after loads: 0"), std::string::npos) << out;
    // A large corrupt save is quoted only around the error: 200 bytes and
    // the position, not megabytes of it in the log.
    const std::string huge_error = "LOAD huge_garbage.txt: error Failed to eval: ...";
    const size_t at = out.find(huge_error);
    ASSERT_NE(at, std::string::npos) << out.substr(0, 2000);
    // The error is cut to its own line, so the length check below sees only that line.
    const std::string line = out.substr(at, out.find('\n', at) - at);
    EXPECT_TRUE(harness_contains(line, "12345, 12345, oops]}. unexpected word 'oops' at line 1, column 3500025."))
        << line;
    // Beyond its fixed prefix, the error line must stay under 300 bytes, however large the file.
    EXPECT_LT(line.size(), huge_error.size() + 300) << line;
    // The whole output stays under 100000 bytes, so the three-megabyte save is never quoted in
    // full anywhere.
    EXPECT_LT(r.out.size() + r.err.size(), 100000u);
    EXPECT_NE(out.find("LOAD missing_file.txt: value nil"), std::string::npos) << out;
    // Text given directly is read as data too, and the whole corrupt-data
    // message is raised.
    EXPECT_NE(out.find("TEXT 0: error \"Failed to eval: {:a=>File.write('pwned6', 'x')}. "
                       "unexpected word 'File' at line 1, column 6.\\nSerialization data may be corrupt.\"\n"),
              std::string::npos)
        << out;
    // Texts 1 to 3 must each fail too. Together with text 0 they give the corrupt-data suffix
    // exactly four times.
    for (const char *line : {"TEXT 1: error \"Failed to eval: [system('touch pwned7')]. ",
                             "TEXT 2: error \"Failed to eval: {:a=>($hostile_ran = 1)}. ",
                             "TEXT 3: error \"Failed to eval: {:entity_id=>1, :x=>Kernel.tick_count}. "})
        EXPECT_NE(out.find(line), std::string::npos) << line << "\n" << out;
    EXPECT_EQ(harness_count_of(out, ".\\nSerialization data may be corrupt.\"\n"), 4u) << out;
    // $hostile_ran is still nil, so the assignment inside text 2 never ran.
    EXPECT_NE(out.find("HOSTILE ran=nil"), std::string::npos) << out;
    for (const char *p : {"pwned6", "pwned7"}) {
        EXPECT_FALSE(harness_file_exists(g + "/" + p)) << p;
        EXPECT_FALSE(harness_file_exists(dir + "/" + p)) << p;
    }
    // Property names that would shadow the object's own methods stay data.
    EXPECT_NE(out.find("STRICT class=true hp=3 send=3"), std::string::npos) << out;
    harness_remove_dir(dir);
}
