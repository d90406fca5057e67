// Float text in the interpreter: literals, String#to_f and Float() read as
// the C library reads them, and Float#to_s prints the shortest text that
// reads back as the same Float, in the interpreter's shapes.
#include <gtest/gtest.h>

#include <errno.h>
#include <stdlib.h>

#include <mruby.h>
#include <mruby/compile.h>

#include <random>
#include <string>

#include "ruby/float_text.h"
#include "ruby_eval.h"

namespace {

// What the interpreter keeps of a double (its Floats drop two bits).
double ruby_float(double d)
{
    return mrb_float(mrb_float_value(nullptr, d));
}

class FloatText : public ::testing::Test {
protected:
    void SetUp() override { mrb = mrb_open(); }
    void TearDown() override { mrb_close(mrb); }

    double value_of(const std::string &code)
    {
        mrb_value v = mrb_load_string(mrb, code.c_str());
        EXPECT_EQ(mrb->exc, nullptr) << code;
        mrb->exc = nullptr;
        EXPECT_TRUE(mrb_float_p(v)) << code;
        return mrb_float_p(v) ? mrb_float(v) : -12345.0;
    }

    std::string text_of(const std::string &code) { return ruby_eval_text(mrb, code.c_str()); }

    mrb_state *mrb = nullptr;
};

}  // namespace

TEST_F(FloatText, LiteralsToFAndFloatReadAsTheCLibrary)
{
    const char *const texts[] = {"0.1", "0.3", "1e23", "5e-324", "1.7976931348623157e308", "2.2250738585072014e-308",
                                 "0.015625", "123456.789", "9007199254740993.0", "1.00000000000000011102230246251565",
                                 "4.35e-5", "8.41e21", "1e-300", "0.1e1", "100000000000000000000000000000.5"};
    for (const char *text : texts) {
        const double expected = ruby_float(strtod(text, nullptr));
        EXPECT_EQ(value_of(text), expected) << text;
        EXPECT_EQ(value_of(std::string("\"") + text + "\".to_f"), expected) << text;
        EXPECT_EQ(value_of(std::string("Float(\"-") + text + "\")"), -expected) << text;
    }
    EXPECT_EQ(text_of("[0.3 == 3/10.0, \"0.015625\".to_f == 0.5**6, 1e23 == 10.0**23]"), "[true, true, true]");
}

TEST_F(FloatText, OnlyDecimalFormsAreFloats)
{
    const char *const cases[][2] = {
        // The C library's own hexadecimal, "inf" and "nan" forms are no Floats.
        {"\"0x1p-3\".to_f", "0.0"},
        {"\"inf\".to_f", "0.0"},
        {"\"nan\".to_f", "0.0"},
        {"\"Infinity\".to_f", "0.0"},
        {"begin; Float(\"0x1p-3\"); rescue => e; e.class; end", "ArgumentError"},
        // Text after the number is left alone; a point needs a digit after it.
        {"\"1.e5\".to_f", "1.0"},
        {"\"12.5e3xyz\".to_f", "12500.0"},
        {"\"1e\".to_f", "1.0"},
        {"\"1e+\".to_f", "1.0"},
        {"\" -.5\".to_f", "-0.5"},
        {"\"1_000.5\".to_f", "1000.5"},
        {"begin; Float(\"1.\"); rescue => e; e.class; end", "ArgumentError"},
        {"\"1e400\".to_f", "Infinity"},
        {"\"-1e400\".to_f", "-Infinity"},
        {"\"1e-400\".to_f", "0.0"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(text_of(c[0]), c[1]) << c[0];

    // errno: out of range only when nothing of the value is left.
    const char *const ranges[][2] = {{"1e400", "1"}, {"1e-400", "1"}, {"5e-324", "0"}, {"0e999999", "0"}, {"1.5", "0"}};
    for (const auto &r : ranges) {
        errno = 0;
        char *end = nullptr;
        mrb_float_read(r[0], &end);
        EXPECT_EQ(errno == ERANGE, r[1][0] == '1') << r[0];
        EXPECT_EQ(*end, 0) << r[0];
    }
    char *end = nullptr;
    EXPECT_EQ(mrb_float_read("  -x", &end), 0.0);
    EXPECT_STREQ(end, "  -x");
}

TEST_F(FloatText, ToSIsTheShortestTextThatReadsBackInTheInterpretersShapes)
{
    const char *const cases[][2] = {
        {"100.0", "100.0"},
        {"1e20", "1.0e+20"},
        {"2.5e-05", "2.5e-05"},
        {"1.0 / 0", "Infinity"},
        {"-1.0 / 0", "-Infinity"},
        {"0.0 / 0", "NaN"},
        {"-0.0", "-0.0"},
        {"0.1", "0.1"},
        {"1.0 / 3", "0.3333333333333333"},
        {"2.0 / 3", "0.6666666666666665"},
        {"1e23", "1.0e+23"},
        {"1e16", "1.0e+16"},
        {"1e15", "1.0e+15"},
        {"123456789.123456789", "123456789.1234568"},
        // These Floats keep 50 bits of the 52 (the interpreter's boxing): 0.1
        // + 0.2 is the Float 0.3 here, and the largest one is below the C
        // library's.
        {"0.1 + 0.2", "0.3"},
        {"1.7976931348623157e308", "1.7976931348623151e+308"},
    };
    // inspect and to_s are the same text for a Float.
    for (const auto &c : cases) {
        EXPECT_EQ(text_of(c[0]), c[1]) << c[0];
        EXPECT_EQ(text_of(std::string("(") + c[0] + ").to_s"), std::string("\"") + c[1] + "\"") << c[0];
    }
    EXPECT_EQ(text_of("\"#{[1.0 / 3, 0.7]} #{0.7}\""), "\"[0.3333333333333333, 0.7] 0.7\"");

    // Every Float reads back from its text, with no more digits than needed.
    std::mt19937_64 bits(29);
    int checked = 0;
    while (checked < 2000) {
        uint64_t word = bits();
        double d;
        memcpy(&d, &word, sizeof d);
        if (!isfinite(d))
            continue;
        d = ruby_float(d);
        char text[32];
        float_text_shortest(d, text, sizeof text);
        ASSERT_EQ(ruby_float(strtod(text, nullptr)), d) << text;
        for (int digits = 15; digits <= 16; digits++) {
            char shorter[32];
            snprintf(shorter, sizeof shorter, "%.*g", digits, d);
            if (strlen(shorter) < strlen(text)) {
                EXPECT_NE(ruby_float(strtod(shorter, nullptr)), d) << text << " " << shorter;
            }
        }
        checked++;
    }
}

TEST_F(FloatText, FormatKeepsThePrecisionAskedFor)
{
    const char *const cases[][2] = {
        {"format('%.15g', 1.0 / 3)", "0.333333333333333"},
        {"format('%.3f|%e|%g|%+.2f|% g|%#.0f', 3.14159, 12345.678, 0.0001, 2.5, 1.5, 3.0)",
         "3.142|1.234568e+04|0.0001|+2.50| 1.5|3."},
        {"format('%E %G %.0e', 12345.0, 1e-10, 12345.0)", "1.234500E+04 1E-10 1e+04"},
        {"format('%8.2f|%-8.2f|', 3.14159, 3.14159)", "    3.14|3.14    |"},
        {"format('%.0f %.0f', 2.5, 3.5)", "2 4"},
        {"format('%f', 1e20)", "100000000000000000000.000000"},
        {"format('%f', 1.0 / 0)", "Inf"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(text_of(c[0]), std::string("\"") + c[1] + "\"") << c[0];
}
