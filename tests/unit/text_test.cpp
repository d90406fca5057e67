/*
 * Checks four text helpers against fixed tables: utf8_next_codepoint decoding one character and
 * moving a cursor, str_format and str_vformat building heap text that the caller frees with
 * SDL_free, text_excerpt cutting and escaping long text for display, and config_split_line
 * splitting a "key = value" line in place. The UTF-8 and split tests are parameterized, so each
 * table row runs as its own test case. The other tests loop over rows or walk a whole string.
 */
#include "core/text.h"

#include <SDL_stdinc.h>
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

// One decoding case: advance is how many bytes the cursor must move past the start after a single
// call.
struct Utf8Case {
    const char *label;
    std::string bytes; // the text after which a 0 terminator follows
    uint32_t expected;
    size_t advance;
};

class TextUtf8Test : public ::testing::TestWithParam<Utf8Case> {};

// Decodes once from the start of the bytes; the cursor's distance from the start is the advance,
// so a truncated "\xE2\x82" must return the invalid value and move one byte, leaving the 0x82 for
// the next call.
TEST_P(TextUtf8Test, DecodesAndAdvances) {
    const Utf8Case &c = GetParam();
    const char *start = c.bytes.c_str();
    const char *cursor = start;
    EXPECT_EQ(utf8_next_codepoint(&cursor), c.expected) << c.label;
    EXPECT_EQ(static_cast<size_t>(cursor - start), c.advance) << c.label;
}

// Sequences cut short by the terminator move one byte. Whole sequences that are overlong, above
// 0x10FFFF, noncharacters or five or six bytes long move their full length while still yielding
// the invalid value.
INSTANTIATE_TEST_SUITE_P(
    TextUtf8Cases, TextUtf8Test,
    ::testing::Values(
        Utf8Case{"terminator", std::string(), 0, 0},
        Utf8Case{"ascii", "A", 'A', 1},
        Utf8Case{"ascii 7F", "\x7F", 0x7F, 1},
        Utf8Case{"stray continuation", "\x80x", UTF8_INVALID_CODEPOINT, 1},
        Utf8Case{"stray continuation BF", "\xBF", UTF8_INVALID_CODEPOINT, 1},
        Utf8Case{"two byte e-acute", "\xC3\xA9", 0xE9, 2},
        Utf8Case{"two byte max", "\xDF\xBF", 0x7FF, 2},
        Utf8Case{"two byte overlong C0 80", "\xC0\x80", UTF8_INVALID_CODEPOINT, 2},
        Utf8Case{"two byte overlong C1 BF", "\xC1\xBF", UTF8_INVALID_CODEPOINT, 2},
        Utf8Case{"two byte truncated", "\xC3", UTF8_INVALID_CODEPOINT, 1},
        Utf8Case{"two byte bad second", "\xC3x", UTF8_INVALID_CODEPOINT, 1},
        Utf8Case{"three byte euro", "\xE2\x82\xAC", 0x20AC, 3},
        Utf8Case{"three byte min", "\xE0\xA0\x80", 0x800, 3},
        Utf8Case{"three byte overlong", "\xE0\x9F\xBF", UTF8_INVALID_CODEPOINT, 3},
        Utf8Case{"three byte truncated", "\xE2\x82", UTF8_INVALID_CODEPOINT, 1},
        Utf8Case{"three byte FFFD", "\xEF\xBF\xBD", 0xFFFD, 3},
        Utf8Case{"three byte FFFE", "\xEF\xBF\xBE", UTF8_INVALID_CODEPOINT, 3},
        Utf8Case{"three byte FFFF", "\xEF\xBF\xBF", UTF8_INVALID_CODEPOINT, 3},
        Utf8Case{"surrogate D801 passes", "\xED\xA0\x81", 0xD801, 3},
        Utf8Case{"surrogate D800", "\xED\xA0\x80", UTF8_INVALID_CODEPOINT, 3},
        Utf8Case{"surrogate DB7F", "\xED\xAD\xBF", UTF8_INVALID_CODEPOINT, 3},
        Utf8Case{"surrogate DB80", "\xED\xAE\x80", UTF8_INVALID_CODEPOINT, 3},
        Utf8Case{"surrogate DBFF", "\xED\xAF\xBF", UTF8_INVALID_CODEPOINT, 3},
        Utf8Case{"surrogate DC00", "\xED\xB0\x80", UTF8_INVALID_CODEPOINT, 3},
        Utf8Case{"surrogate DF80", "\xED\xBE\x80", UTF8_INVALID_CODEPOINT, 3},
        Utf8Case{"surrogate DFFF", "\xED\xBF\xBF", UTF8_INVALID_CODEPOINT, 3},
        Utf8Case{"four byte emoji", "\xF0\x9F\x98\x80", 0x1F600, 4},
        Utf8Case{"four byte max", "\xF4\x8F\xBF\xBF", 0x10FFFF, 4},
        Utf8Case{"four byte above max", "\xF4\x90\x80\x80", UTF8_INVALID_CODEPOINT, 4},
        Utf8Case{"four byte overlong", "\xF0\x8F\xBF\xBF", UTF8_INVALID_CODEPOINT, 4},
        Utf8Case{"four byte truncated", "\xF0\x9F\x98", UTF8_INVALID_CODEPOINT, 1},
        Utf8Case{"five byte whole", "\xF8\x88\x80\x80\x80", UTF8_INVALID_CODEPOINT, 5},
        Utf8Case{"five byte truncated", "\xF8\x88\x80\x80", UTF8_INVALID_CODEPOINT, 1},
        Utf8Case{"six byte whole", "\xFC\x84\x80\x80\x80\x80", UTF8_INVALID_CODEPOINT, 6},
        Utf8Case{"six byte truncated", "\xFC\x84\x80", UTF8_INVALID_CODEPOINT, 1},
        Utf8Case{"FF lead", "\xFF\x80\x80\x80\x80\x80", UTF8_INVALID_CODEPOINT, 6}));

// A single walk over ASCII, two-, three- and four-byte characters with a stray 0x80 in between;
// the stray gives one invalid value, not a stop.
TEST(TextUtf8, WalksMixedTextToTheTerminator) {
    const char *text = "a\xC3\xA9\x80\xE2\x82\xAC\xF0\x9F\x98\x80z";
    const char *cursor = text;
    std::vector<uint32_t> got;
    // The loop can only end on a 0 return, so a decoder that returned 0 for bad bytes would cut
    // the list short here.
    for (uint32_t cp; (cp = utf8_next_codepoint(&cursor)) != 0;) got.push_back(cp);
    EXPECT_EQ(got, (std::vector<uint32_t>{'a', 0xE9, UTF8_INVALID_CODEPOINT, 0x20AC, 0x1F600, 'z'}));
    EXPECT_EQ(cursor, text + std::strlen(text));
    // At the end it stays put.
    EXPECT_EQ(utf8_next_codepoint(&cursor), 0u);
    EXPECT_EQ(cursor, text + std::strlen(text));
}

// In "%05.1f", 3.14159 rounds to 3.1, and the width of 5 counts the dot, giving "003.1".
TEST(TextFormat, FormatsIntoNewText) {
    char *text = str_format("%s/mygame", "C:\\games\\");
    ASSERT_NE(text, nullptr);
    EXPECT_STREQ(text, "C:\\games\\/mygame");
    SDL_free(text);

    text = str_format("%d-%05.1f-%c-%%", -42, 3.14159, 'x');
    ASSERT_NE(text, nullptr);
    EXPECT_STREQ(text, "-42-003.1-x-%");
    SDL_free(text);
}

// The 10000-byte argument checks that the result is the full 10002 bytes, with both brackets and
// nothing cut.
TEST(TextFormat, EmptyAndLongTexts) {
    char *text = str_format("%s", "");
    ASSERT_NE(text, nullptr);
    EXPECT_STREQ(text, "");
    SDL_free(text);

    const std::string long_text(10000, 'q');
    text = str_format("<%s>", long_text.c_str());
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(std::string(text), "<" + long_text + ">");
    SDL_free(text);
}

// The format attribute lets the compiler check the call's arguments against the format string; the
// wrapper turns them into the va_list that str_vformat takes.
char *format_through_list(const char *format, ...) __attribute__((format(printf, 1, 2)));
char *format_through_list(const char *format, ...) {
    va_list args;
    va_start(args, format);
    char *text = str_vformat(format, args);
    va_end(args);
    return text;
}

// str_vformat gets a single va_list, and the complete expected text shows that all three arguments
// came through in order.
TEST(TextFormat, VformatUsesTheListTwice) {
    char *text = format_through_list("%s=%d %s", "key", 7, "end");
    ASSERT_NE(text, nullptr);
    EXPECT_STREQ(text, "key=7 end");
    SDL_free(text);
}

// For "abcdefghi\xC3\xA9z" (12 bytes) with a limit of 10, byte 10 falls inside the e acute, so
// only 9 bytes are kept and the note reports 3 left out.
TEST(TextExcerpt, CutsWholeCharactersAndEscapesControlBytes) {
    struct row {
        std::string text;
        size_t limit;
        std::string expected;
    };
    const row rows[] = {
        {"short", 10, "short"},
        {"exactly10!", 10, "exactly10!"},
        {"abcdefghijk", 10, "abcdefghij [... 1 bytes left out]"},
        // The cut falls inside the two bytes of an e acute: the whole
        // character goes.
        {"abcdefghi\xC3\xA9z", 10, "abcdefghi [... 3 bytes left out]"},
        {"a\r\nb\tc\x01\x7F", 20, "a\\r\\nb\\tc\\x01\\x7f"},
        // The limit counts the text's own bytes, not the escapes.
        {"\n\n\n\n", 2, "\\n\\n [... 2 bytes left out]"},
        {"", 5, ""},
    };
    for (const row &r : rows)
        EXPECT_EQ(text_excerpt(r.text.data(), r.text.size(), r.limit), r.expected) << r.text;
    // With no limit given, TEXT_EXCERPT_BYTES is used, so 600000 bytes keep that many and report
    // the remainder as left out.
    const std::string uri(600000, '&');
    EXPECT_EQ(text_excerpt(uri.data(), uri.size()),
              std::string(TEXT_EXCERPT_BYTES, '&') + " [... " + std::to_string(600000 - TEXT_EXCERPT_BYTES) +
                  " bytes left out]");
}

struct SplitCase {
    const char *line;
    bool result;
    // When key is nullptr, the test also expects value to come back nullptr.
    const char *key;   // nullptr: no key expected
    const char *value;
};

class TextSplitTest : public ::testing::TestWithParam<SplitCase> {};

TEST_P(TextSplitTest, SplitsInPlace) {
    const SplitCase &c = GetParam();
    std::string buffer(c.line);
    // Both outputs start as a non-null value, so the else branch proves the function itself writes
    // nullptr for blank and comment lines.
    char *key = reinterpret_cast<char *>(1);
    char *value = reinterpret_cast<char *>(1);
    EXPECT_EQ(config_split_line(buffer.data(), &key, &value), c.result) << c.line;
    if (c.key) {
        ASSERT_NE(key, nullptr) << c.line;
        ASSERT_NE(value, nullptr) << c.line;
        EXPECT_STREQ(key, c.key) << c.line;
        EXPECT_STREQ(value, c.value) << c.line;
        // Both point into the caller's line.
        EXPECT_GE(key, buffer.data());
        // Plus one because an empty value may point at the line's terminator, one past its last
        // byte.
        EXPECT_LT(value, buffer.data() + buffer.size() + 1);
    } else {
        EXPECT_EQ(key, nullptr) << c.line;
        EXPECT_EQ(value, nullptr) << c.line;
    }
}

// false only for "=" with no key before it or for no "=" at all. Blank lines and lines starting
// with # or ; return true with no key. Keys and values are trimmed of blanks, tabs and a trailing
// \r, while a later "=" or "#" stays in the value.
INSTANTIATE_TEST_SUITE_P(
    TextSplitCases, TextSplitTest,
    ::testing::Values(SplitCase{"  key  =  some value  ", true, "key", "some value"},
                      SplitCase{"key=value", true, "key", "value"},
                      SplitCase{"key=", true, "key", ""},
                      SplitCase{"key =   \t ", true, "key", ""},
                      SplitCase{"a=b=c", true, "a", "b=c"},
                      SplitCase{"inner key = v # not a comment ; x", true, "inner key", "v # not a comment ; x"},
                      SplitCase{"\tkey\t=\tvalue\r", true, "key", "value"},
                      SplitCase{"=value", false, nullptr, nullptr},
                      SplitCase{"   = value", false, nullptr, nullptr},
                      SplitCase{"novalue", false, nullptr, nullptr},
                      SplitCase{"", true, nullptr, nullptr},
                      SplitCase{"   \t  ", true, nullptr, nullptr},
                      SplitCase{"   # x = y", true, nullptr, nullptr},
                      SplitCase{"; x = y", true, nullptr, nullptr},
                      SplitCase{"#", true, nullptr, nullptr}));

} // namespace
