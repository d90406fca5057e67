/*
 * Tests the cvar registry, where typed variables are registered by name with a default, set from
 * text, locked, announced to a listener and loaded from files. A value set for a name before that
 * name is registered stays pending and replaces the default at registration, but only once. The
 * tests check how each type parses text, which calls are refused, and the exact log lines each
 * step writes, using take_log to collect and clear what was logged. cvar_quit empties the registry
 * between tests and frees the string values the registry allocated.
 */
#include "core/cvar.h"
#include "core/log.h"

#include <SDL_stdinc.h>
#include <gtest/gtest.h>
#include <physfs.h>
#include <stdlib.h>

#include <atomic>
#include <cmath>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "logged_lines.h"
#include "temp_folder.h"

namespace fs = std::filesystem;

namespace {

// Each test starts with an empty registry and an unconfigured log (which
// keeps debug and above), and has a temporary directory mounted first in
// the search path for cvar files.
class CvarTest : public ::testing::Test {
protected:
    // The temporary folder is mounted once for the whole suite, and write_file puts files into it
    // so that cvar_load_file can read them by their plain names.
    static void SetUpTestSuite() { ASSERT_TRUE(mount_temp_folder("quovant-cvar", &dir_)); }

    static void TearDownTestSuite() { unmount_temp_folder(dir_); }

    void SetUp() override {
        // Calling cvar_quit first empties any registry left by an earlier test, and take_log drops
        // the lines that set-up wrote.
        cvar_quit();
        ASSERT_TRUE(log_init());
        take_log();
    }

    void TearDown() override {
        cvar_quit();
        // This discards log lines the test did not take, so the next test starts with an empty
        // log.
        take_log();
    }

    // Writes a file into the mounted directory; returns its virtual path.
    static std::string write_file(const std::string &name, const std::string &bytes) {
        write_host_file(dir_ / name, bytes);
        return name;
    }

    // String variables handed to the registry must outlive it: cvar_quit in
    // TearDown frees and clears them.
    char *text_ = nullptr;

    // The field is static because the static write_file helper needs to reach it.
    static fs::path dir_;
};

fs::path CvarTest::dir_;

TEST_F(CvarTest, TypeNamesBothWays) {
    const struct {
        cvar_type type;
        const char *name;
    } cases[] = {
        {CVAR_STRING, "string"}, {CVAR_INT, "int"}, {CVAR_UINT, "uint"}, {CVAR_FLOAT, "float"}, {CVAR_BOOL, "bool"},
    };
    for (const auto &c : cases) {
        EXPECT_STREQ(cvar_type_name(c.type), c.name);
        EXPECT_EQ(cvar_type_from_name(c.name), c.type);
    }
    // Neither 0 nor 6 is a type, so both give null; unknown or wrongly cased names and null give
    // 0.
    EXPECT_EQ(cvar_type_name(static_cast<cvar_type>(0)), nullptr);
    EXPECT_EQ(cvar_type_name(static_cast<cvar_type>(6)), nullptr);
    EXPECT_EQ(cvar_type_from_name("integer"), 0);
    EXPECT_EQ(cvar_type_from_name("Int"), 0);
    EXPECT_EQ(cvar_type_from_name(nullptr), 0);
}

TEST_F(CvarTest, RegisterUsesDefaultAndReportsTypeAndHelp) {
    int32_t owned = -1;
    ASSERT_TRUE(cvar_register_int("test.owned", "an owned int", &owned, 42));
    EXPECT_EQ(owned, 42);

    // With null storage the registry keeps the value itself, and cvar_get returns a pointer to the
    // char* that the registry holds.
    ASSERT_TRUE(cvar_register("test.inline", CVAR_STRING, "inline text", nullptr, "hello"));
    cvar_type type = static_cast<cvar_type>(0);
    const char *help = nullptr;
    void *value = cvar_get("test.inline", &type, &help);
    ASSERT_NE(value, nullptr);
    EXPECT_EQ(type, CVAR_STRING);
    EXPECT_STREQ(help, "inline text");
    EXPECT_STREQ(*static_cast<char **>(value), "hello");

    // For a cvar registered with an owner's variable, cvar_get returns that variable's own
    // address.
    EXPECT_EQ(cvar_get("test.owned", nullptr, nullptr), &owned);
}

TEST_F(CvarTest, ConveniencesFormatTheirDefaults) {
    int32_t i = 0;
    uint32_t u = 0;
    int32_t b_true = 0, b_false = 1;
    char *&s = text_;
    // The extremes INT32_MIN and UINT32_MAX show that the default keeps the ends of each range
    // exactly.
    ASSERT_TRUE(cvar_register_int("test.i", "", &i, INT32_MIN));
    ASSERT_TRUE(cvar_register_uint("test.u", "", &u, UINT32_MAX));
    ASSERT_TRUE(cvar_register_bool("test.bt", "", &b_true, true));
    ASSERT_TRUE(cvar_register_bool("test.bf", "", &b_false, false));
    ASSERT_TRUE(cvar_register_string("test.s", "", &s, "text"));
    EXPECT_EQ(i, INT32_MIN);
    EXPECT_EQ(u, UINT32_MAX);
    EXPECT_EQ(b_true, 1);
    EXPECT_EQ(b_false, 0);
    EXPECT_STREQ(s, "text");
    cvar_quit();
    EXPECT_EQ(s, nullptr);  // the registry freed the owner's text and cleared it
}

TEST_F(CvarTest, RegisterRejectsMissingArgumentsAndUnknownTypes) {
    int32_t owned = 7;
    // Any missing argument, or a type outside the known ones, refuses the registration, writes
    // nothing into owned and leaves no cvar.
    EXPECT_FALSE(cvar_register(nullptr, CVAR_INT, "", &owned, "1"));
    EXPECT_FALSE(cvar_register("test.nodefault", CVAR_INT, "", &owned, nullptr));
    EXPECT_FALSE(cvar_register("test.badtype", static_cast<cvar_type>(0), "", nullptr, "1"));
    EXPECT_FALSE(cvar_register("test.badtype", static_cast<cvar_type>(6), "", nullptr, "1"));
    EXPECT_EQ(owned, 7);
    EXPECT_EQ(cvar_get("test.nodefault", nullptr, nullptr), nullptr);
    EXPECT_EQ(cvar_get("test.badtype", nullptr, nullptr), nullptr);
}

TEST_F(CvarTest, UnknownNamesGiveNothing) {
    cvar_type type = CVAR_INT;
    const char *help = "stale";
    // On an unknown name the out parameters are reset to 0 and null rather than left stale.
    EXPECT_EQ(cvar_get("test.none", &type, &help), nullptr);
    EXPECT_EQ(type, 0);
    EXPECT_EQ(help, nullptr);
    EXPECT_EQ(cvar_get(nullptr, &type, &help), nullptr);
    EXPECT_FALSE(cvar_lock("test.none"));
    EXPECT_FALSE(cvar_unlock("test.none"));
    EXPECT_EQ(cvar_is_locked("test.none"), 0);
    EXPECT_EQ(cvar_get_string_copy("test.none"), nullptr);
    EXPECT_FALSE(cvar_set(nullptr, "x"));
    // A null value is refused, although text for an unknown name would be kept as pending.
    EXPECT_FALSE(cvar_set("test.none", nullptr));
}

TEST_F(CvarTest, BoolTexts) {
    const struct {
        const char *text;
        int32_t expected;
    } cases[] = {
        {"true", 1}, {"True", 1}, {"TRUE", 1}, {"1", 1},     {"2", 1},      {"10", 1},  {"-1", 1}, {" 3", 1},
        {"0", 0},    {"off", 0},  {"yes", 0},  {"false", 0}, {"", 0},       {"on", 0},  {"t", 0},  {"true ", 0},
    };
    int32_t flag = 0;
    ASSERT_TRUE(cvar_register_bool("test.flag", "", &flag, false));
    for (const auto &c : cases) {
        // Resetting to -5 before each case proves that cvar_set wrote the expected value rather
        // than leaving the previous one.
        flag = -5;
        EXPECT_TRUE(cvar_set("test.flag", c.text));
        EXPECT_EQ(flag, c.expected) << "text '" << c.text << "'";
    }
}

TEST_F(CvarTest, NumberTexts) {
    int32_t i = 0;
    uint32_t u = 0;
    float f = 0;
    ASSERT_TRUE(cvar_register_int("test.i", "", &i, 0));
    ASSERT_TRUE(cvar_register_uint("test.u", "", &u, 0));
    ASSERT_TRUE(cvar_register("test.f", CVAR_FLOAT, "", &f, "0"));

    const struct {
        const char *text;
        int32_t expected;
    } ints[] = {{"42", 42}, {"-7", -7}, {"  12", 12}, {"12abc", 12}, {"abc", 0}, {"", 0}, {"0x10", 0}, {"2147483647", 2147483647},
               // Past 32 bits: the nearest end of the range, never a wrapped value.
               {"99999999999", 2147483647}, {"-99999999999", -2147483647 - 1}};
    for (const auto &c : ints) {
        i = 99;
        EXPECT_TRUE(cvar_set("test.i", c.text));
        EXPECT_EQ(i, c.expected) << "text '" << c.text << "'";
    }

    const struct {
        const char *text;
        uint32_t expected;
    } uints[] = {{"7", 7u}, {"4294967295", 4294967295u}, {"x", 0u}, {"08", 8u}};
    for (const auto &c : uints) {
        u = 99;
        EXPECT_TRUE(cvar_set("test.u", c.text));
        EXPECT_EQ(u, c.expected) << "text '" << c.text << "'";
    }

    const struct {
        const char *text;
        float expected;
    } floats[] = {{"1.5", 1.5f}, {"-0.25", -0.25f}, {"3", 3.0f}, {"2.5px", 2.5f}, {"abc", 0.0f}};
    for (const auto &c : floats) {
        f = 99;
        EXPECT_TRUE(cvar_set("test.f", c.text));
        EXPECT_FLOAT_EQ(f, c.expected) << "text '" << c.text << "'";
    }
    // Beyond float's range: infinity of the right sign, not an undefined cast.
    EXPECT_TRUE(cvar_set("test.f", "1e300"));
    EXPECT_TRUE(std::isinf(f) && f > 0);
    EXPECT_TRUE(cvar_set("test.f", "-1e300"));
    EXPECT_TRUE(std::isinf(f) && f < 0);
}

TEST_F(CvarTest, PendingValueWinsOverDefaultAtRegistration) {
    EXPECT_TRUE(cvar_set("test.later", "first"));
    EXPECT_TRUE(cvar_set("test.later", "second"));  // one pending record, last text
    // A pending value is not a cvar, so cvar_get still finds nothing.
    EXPECT_EQ(cvar_get("test.later", nullptr, nullptr), nullptr);

    char *&later = text_;
    ASSERT_TRUE(cvar_register_string("test.later", "", &later, "default"));
    EXPECT_STREQ(later, "second");

    // The pending value is used up: a fresh registration after a restart
    // gets the default again.
    cvar_quit();
    ASSERT_TRUE(cvar_register_string("test.later", "", &later, "default"));
    EXPECT_STREQ(later, "default");
}

TEST_F(CvarTest, ManyPendingNamesEachKeepTheirOwnValue) {
    // Thousands of names nothing registers yet; some registered later take
    // their own value, once, and the rest stay pending.
    for (int n = 0; n < 5000; n++) {
        std::string name = "test.many" + std::to_string(n);
        // Each name gets n * 3 as its text; for example, test.many4999 gets 14997.
        ASSERT_TRUE(cvar_set(name.c_str(), std::to_string(n * 3).c_str()));
    }
    // This replaces the pending "51" that test.many17 got from the loop.
    ASSERT_TRUE(cvar_set("test.many17", "last"));
    std::vector<char *> values(3, nullptr);
    const char *names[] = {"test.many0", "test.many17", "test.many4999"};
    for (int k = 0; k < 3; k++) ASSERT_TRUE(cvar_register_string(names[k], "", &values[k], "default"));
    EXPECT_STREQ(values[0], "0");
    EXPECT_STREQ(values[1], "last");
    EXPECT_STREQ(values[2], "14997");
    // Used up: setting again sets the registered cvar, not a pending record.
    ASSERT_TRUE(cvar_set("test.many17", "again"));
    EXPECT_STREQ(values[1], "again");
    cvar_quit();
    for (char *&v : values) v = nullptr;
    // test.many5 was pending before cvar_quit, but quit dropped it, so the registration takes the
    // default.
    ASSERT_TRUE(cvar_register_string("test.many5", "", &values[0], "default"));
    EXPECT_STREQ(values[0], "default");
    cvar_quit();
}

TEST_F(CvarTest, RegistrationLogNamesPendingOrDefault) {
    // Spam lines exist only once logging is configured to keep them.
    ASSERT_TRUE(cvar_set("log.level", "spam"));
    ASSERT_TRUE(cvar_set("log.filename", ""));
    // Making test.level pending means its registration logs the pending form, while test.other
    // logs the default form.
    ASSERT_TRUE(cvar_set("test.level", "spam"));
    ASSERT_TRUE(log_configure());
    take_log();

    char *&level = text_;
    int32_t other = 0;
    ASSERT_TRUE(cvar_register_string("test.level", "a level", &level, "debug"));
    ASSERT_TRUE(cvar_register_int("test.other", "other", &other, 3));
    EXPECT_TRUE(cvar_set("test.other", "4"));
    EXPECT_TRUE(cvar_set("test.unknown", "5"));
    std::vector<logged_line> lines = take_log();
    EXPECT_STREQ(level, "spam");
    EXPECT_TRUE(logged(lines, LOG_SPAM, "Registered cvar \"test.level\" (\"a level\") [pending value: \"spam\"]"));
    EXPECT_TRUE(logged(lines, LOG_SPAM, "Registered cvar \"test.other\" (\"other\") [default value: \"3\"]"));
    EXPECT_TRUE(logged(lines, LOG_SPAM, "Setting cvar 'test.other' to '4'."));
    EXPECT_TRUE(logged(lines, LOG_SPAM, "Marked unregistered cvar 'test.unknown' (value '5') as pending."));

    // Back to an unconfigured log before the log's cvars go away.
    ASSERT_TRUE(log_init());
}

TEST_F(CvarTest, LockedCvarRefusesChanges) {
    char *&name = text_;
    ASSERT_TRUE(cvar_register_string("test.locked", "", &name, "kept"));
    EXPECT_EQ(cvar_is_locked("test.locked"), 0);
    ASSERT_TRUE(cvar_lock("test.locked"));
    EXPECT_EQ(cvar_is_locked("test.locked"), 1);

    // The refused set returns false, keeps the old text and logs an error.
    EXPECT_FALSE(cvar_set("test.locked", "changed"));
    EXPECT_STREQ(name, "kept");
    EXPECT_TRUE(logged(take_log(), LOG_ERROR, "Refusing to set locked cvar 'test.locked' to 'changed'"));

    ASSERT_TRUE(cvar_unlock("test.locked"));
    EXPECT_TRUE(cvar_set("test.locked", "changed"));
    EXPECT_STREQ(name, "changed");
}

TEST_F(CvarTest, SecondRegistrationOfANameIsRefused) {
    int32_t first = 0, second = 0;
    ASSERT_TRUE(cvar_register_int("test.dup", "first", &first, 1));
    ASSERT_TRUE(cvar_lock("test.dup"));

    // The second registration leaves the first one's value, help text and lock as they were, and
    // it never writes into second.
    EXPECT_FALSE(cvar_register_int("test.dup", "second", &second, 2));
    EXPECT_TRUE(logged(take_log(), LOG_ERROR, "Refusing to register cvar 'test.dup' again: it is already registered."));

    const char *help = nullptr;
    EXPECT_EQ(cvar_get("test.dup", nullptr, &help), &first);
    EXPECT_STREQ(help, "first");
    EXPECT_EQ(cvar_is_locked("test.dup"), 1);
    EXPECT_FALSE(cvar_set("test.dup", "3"));
    EXPECT_EQ(first, 1);
    EXPECT_EQ(second, 0);

    // Also from an inline registration, as Ruby makes them.
    ASSERT_TRUE(cvar_register("test.ruby", CVAR_STRING, "", nullptr, "a"));
    // Even when the second registration asks for a different type, the name keeps its first type
    // and value.
    EXPECT_FALSE(cvar_register("test.ruby", CVAR_INT, "", nullptr, "1"));
    cvar_type type = static_cast<cvar_type>(0);
    EXPECT_STREQ(*static_cast<char **>(cvar_get("test.ruby", &type, nullptr)), "a");
    EXPECT_EQ(type, CVAR_STRING);
}

struct listener_record {
    std::vector<std::string> names;
    std::vector<cvar_type> types;
    std::vector<std::string> helps;
};

// The listener appends each announced cvar's name, help text and type to the listener_record
// passed as context.
void record_listener(void *context, const char *name, const char *help, cvar_type type) {
    listener_record *record = static_cast<listener_record *>(context);
    record->names.push_back(name);
    record->helps.push_back(help);
    record->types.push_back(type);
}

TEST_F(CvarTest, ListenerSeesExistingCvarsNewestFirstThenNewOnes) {
    for (int n = 0; n < 10; ++n) {
        std::string name = "test.n" + std::to_string(n);
        ASSERT_TRUE(cvar_register(name.c_str(), CVAR_INT, "h", nullptr, "0"));
    }
    listener_record record;
    cvar_set_listener(record_listener, &record);
    // Setting a listener replays every existing cvar at once, newest registration first, so
    // test.n9 comes first and test.n0 last.
    ASSERT_EQ(record.names.size(), 10u);
    for (int n = 0; n < 10; ++n) {
        EXPECT_EQ(record.names[n], "test.n" + std::to_string(9 - n));
    }

    ASSERT_TRUE(cvar_register("test.flag", CVAR_BOOL, "a flag", nullptr, "true"));
    ASSERT_EQ(record.names.size(), 11u);
    EXPECT_EQ(record.names.back(), "test.flag");
    EXPECT_EQ(record.helps.back(), "a flag");
    EXPECT_EQ(record.types.back(), CVAR_BOOL);

    // Refused registrations and value changes are not announced.
    EXPECT_FALSE(cvar_register("test.flag", CVAR_BOOL, "", nullptr, "true"));
    EXPECT_TRUE(cvar_set("test.flag", "false"));
    EXPECT_EQ(record.names.size(), 11u);

    // A null listener stops announcements, so the later registration adds nothing.
    cvar_set_listener(nullptr, nullptr);
    ASSERT_TRUE(cvar_register("test.after", CVAR_INT, "", nullptr, "0"));
    EXPECT_EQ(record.names.size(), 11u);
}

TEST_F(CvarTest, QuitRemovesListenerAndPendingValues) {
    listener_record record;
    cvar_set_listener(record_listener, &record);
    ASSERT_TRUE(cvar_set("test.pending", "x"));
    // cvar_quit drops both the listener and the pending values, so the registration that follows
    // announces nothing and takes its default.
    cvar_quit();
    ASSERT_TRUE(cvar_register("test.pending", CVAR_STRING, "", nullptr, "default"));
    EXPECT_STREQ(*static_cast<char **>(cvar_get("test.pending", nullptr, nullptr)), "default");
    EXPECT_TRUE(record.names.empty());
}

TEST_F(CvarTest, StringCopyIsSafeWhileAnotherThreadSets) {
    ASSERT_TRUE(cvar_register("test.text", CVAR_STRING, "", nullptr, "aaaa"));
    int32_t number = 0;
    ASSERT_TRUE(cvar_register_int("test.number", "", &number, 1));
    // A string copy is given only for string cvars, so an int cvar gives null.
    EXPECT_EQ(cvar_get_string_copy("test.number"), nullptr);

    std::atomic<bool> bad{false};
    std::thread reader([&bad] {
        for (int n = 0; n < 2000; ++n) {
            char *copy = cvar_get_string_copy("test.text");
            // Each copy must be one whole value, never a mix of the two texts and never null while
            // the cvar is registered, and the caller frees it with SDL_free.
            if (!copy || (SDL_strcmp(copy, "aaaa") != 0 && SDL_strcmp(copy, "bbbbbbbb") != 0)) bad = true;
            SDL_free(copy);
        }
    });
    for (int n = 0; n < 2000; ++n) {
        // The two texts have different lengths, 4 and 8, so a copy torn by a concurrent set would
        // show up as neither.
        cvar_set("test.text", (n & 1) ? "aaaa" : "bbbbbbbb");
    }
    reader.join();
    EXPECT_FALSE(bad);
}

TEST_F(CvarTest, FileLinesAreTrimmedSplitAndNumbered) {
    const std::string path = write_file("cvars_lines.txt",
                                        "  renderer.vsync =  false  \r\n"
                                        "# test.a = comment\n"
                                        "   ; test.a = comment\n"
                                        "\n"
                                        "novalue\n"
                                        "=x\n"
                                        "test.a=b=c\n"
                                        "test.b = b # c\n"
                                        "test.locked = 5\r"
                                        "test.later = ;kept\n");
    int32_t vsync = 1;
    ASSERT_TRUE(cvar_register_bool("renderer.vsync", "", &vsync, true));
    ASSERT_TRUE(cvar_register("test.a", CVAR_STRING, "", nullptr, ""));
    ASSERT_TRUE(cvar_register("test.b", CVAR_STRING, "", nullptr, ""));
    int32_t locked = 1;
    ASSERT_TRUE(cvar_register_int("test.locked", "", &locked, 1));
    ASSERT_TRUE(cvar_lock("test.locked"));
    take_log();

    // Each accepted line goes through cvar_set, so the locked cvar is refused with the usual error
    // and test.later becomes pending.
    cvar_load_file(path.c_str());
    std::vector<logged_line> lines = take_log();

    EXPECT_EQ(vsync, 0);
    EXPECT_STREQ(*static_cast<char **>(cvar_get("test.a", nullptr, nullptr)), "b=c");
    EXPECT_STREQ(*static_cast<char **>(cvar_get("test.b", nullptr, nullptr)), "b # c");
    EXPECT_EQ(locked, 1);

    const std::vector<logged_line> expected = {
        {LOG_DEBUG, "Loading cvars from file 'cvars_lines.txt' ..."},
        {LOG_DEBUG, "File 'cvars_lines.txt' line 1 setting cvar 'renderer.vsync' to 'false'"},
        {LOG_WARN, "cvars_lines.txt: invalid data on line 5, ignored"},
        {LOG_WARN, "cvars_lines.txt: invalid data on line 6, ignored"},
        {LOG_DEBUG, "File 'cvars_lines.txt' line 7 setting cvar 'test.a' to 'b=c'"},
        {LOG_DEBUG, "File 'cvars_lines.txt' line 8 setting cvar 'test.b' to 'b # c'"},
        {LOG_DEBUG, "File 'cvars_lines.txt' line 9 setting cvar 'test.locked' to '5'"},
        {LOG_ERROR, "Refusing to set locked cvar 'test.locked' to '5'"},
        {LOG_DEBUG, "File 'cvars_lines.txt' line 10 setting cvar 'test.later' to ';kept'"},
        {LOG_DEBUG, "File 'cvars_lines.txt' complete"},
    };
    // Comment and blank lines log nothing, so the count must match exactly.
    ASSERT_EQ(lines.size(), expected.size());
    for (size_t n = 0; n < expected.size(); ++n) {
        EXPECT_EQ(lines[n].level, expected[n].level) << n;
        EXPECT_EQ(lines[n].message, expected[n].message) << n;
    }

    // A name registered after the file was read takes its value from it.
    char *&later = text_;
    ASSERT_TRUE(cvar_register_string("test.later", "", &later, "default"));
    EXPECT_STREQ(later, ";kept");
}

TEST_F(CvarTest, LaterFileWinsAndMissingFileIsSilent) {
    const std::string first = write_file("cvars_first.txt", "test.x = 1\ntest.y = 1\n");
    const std::string second = write_file("cvars_second.txt", "test.x = 2\n");
    int32_t x = 0, y = 0;
    // Values from the files loaded afterwards replace this one, and the last file to name a cvar
    // wins; test.y appears only in the first file, so it keeps 1.
    ASSERT_TRUE(cvar_set("test.x", "0"));  // as the command line would
    cvar_load_file(first.c_str());
    cvar_load_file(second.c_str());
    ASSERT_TRUE(cvar_register_int("test.x", "", &x, 9));
    ASSERT_TRUE(cvar_register_int("test.y", "", &y, 9));
    EXPECT_EQ(x, 2);
    EXPECT_EQ(y, 1);

    take_log();
    // A missing file and a null path both return without logging anything.
    cvar_load_file("no_such_cvars.txt");
    cvar_load_file(nullptr);
    EXPECT_TRUE(take_log().empty());
}

}  // namespace
