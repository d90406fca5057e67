// Float to Integer conversions on a bare interpreter with the engine's
// replacements: in-range values keep their results, out-of-range ones raise
// RangeError naming the value, NaN and the infinities FloatDomainError.
#include "ruby/float_integer.h"

#include <gtest/gtest.h>
#include <mruby.h>

#include <string>

#include "ruby_eval.h"

namespace {

struct ruby_case {
    const char *code;
    const char *expected;
};

class FloatInteger : public ::testing::Test {
protected:
    void SetUp() override
    {
        mrb = mrb_open();
        ASSERT_NE(mrb, nullptr);
        float_integer_init(mrb);
        ASSERT_EQ(mrb->exc, nullptr);
    }
    void TearDown() override
    {
        if (mrb)
            mrb_close(mrb);
    }
    void expect_cases(const ruby_case *cases, size_t count)
    {
        for (size_t i = 0; i < count; i++)
            EXPECT_EQ(ruby_eval_text(mrb, cases[i].code), cases[i].expected) << cases[i].code;
    }
    mrb_state *mrb = nullptr;
};

// This interpreter keeps Floats with the two lowest mantissa bits dropped:
// the largest Float below 2**63 is 2**63 - 4096 (2**63 - 1024 reads as it).
const char *const BELOW = "9223372036854774784.0";
// 2**63 and the Float below -2**63 as this interpreter writes them.
const char *const TOO_BIG = "raised RangeError: number (9.22337203685478e+18) too big for integer";
const char *const TOO_SMALL = "raised RangeError: number (-9.223372036854784e+18) too big for integer";

} // namespace

TEST_F(FloatInteger, EdgesOfTheIntegerRange)
{
    std::string below = BELOW;
    std::string pow63 = "9223372036854775808.0";
    // The next Float below -2**63 (a step of 8192 there).
    std::string under = "-9223372036854783999.0";
    for (const char *conv : {"to_i", "truncate", "floor", "ceil", "round"}) {
        std::string c = conv;
        EXPECT_EQ(ruby_eval_text(mrb, (below + "." + c).c_str()), "9223372036854771712") << c;
        EXPECT_EQ(ruby_eval_text(mrb, ("-" + below + "." + c).c_str()), "-9223372036854771712") << c;
        // -2**63 is an Integer too: it converts exactly.
        EXPECT_EQ(ruby_eval_text(mrb, ("-" + pow63 + "." + c).c_str()), "-9223372036854775808") << c;
        EXPECT_EQ(ruby_eval_text(mrb, (pow63 + "." + c).c_str()), TOO_BIG) << c;
        EXPECT_EQ(ruby_eval_text(mrb, (under + "." + c).c_str()), TOO_SMALL) << c;
        EXPECT_EQ(ruby_eval_text(mrb, ("1e20." + c).c_str()), "raised RangeError: number (1.0e+20) too big for integer")
            << c;
        EXPECT_EQ(ruby_eval_text(mrb, ("-1.7976931348623151e308." + c).c_str()),
                  "raised RangeError: number (-1.7976931348623151e+308) too big for integer")
            << c;
        EXPECT_EQ(ruby_eval_text(mrb, ("(0.0 / 0)." + c).c_str()), "raised FloatDomainError: NaN") << c;
        EXPECT_EQ(ruby_eval_text(mrb, ("(1.0 / 0)." + c).c_str()), "raised FloatDomainError: Infinity") << c;
        EXPECT_EQ(ruby_eval_text(mrb, ("(-1.0 / 0)." + c).c_str()), "raised FloatDomainError: -Infinity") << c;
        EXPECT_EQ(ruby_eval_text(mrb, ("(-0.0)." + c).c_str()), "0") << c;
    }
    const ruby_case cases[] = {
        {"Integer(9223372036854775808.0)", TOO_BIG},
        {"Integer(-9223372036854783999.0)", TOO_SMALL},
        {"Integer(-9223372036854775808.0)", "-9223372036854775808"},
        {"Integer(9223372036854774784.0)", "9223372036854771712"},
        {"Integer(0.0 / 0)", "raised FloatDomainError: NaN"},
        {"Integer(-1.0 / 0)", "raised FloatDomainError: -Infinity"},
        {"1e20.div(3)", "raised RangeError: number (3.333333333333333e+19) too big for integer"},
        {"-1e20.div(0.5)", "raised RangeError: number (-2.0e+20) too big for integer"},
    };
    expect_cases(cases, sizeof cases / sizeof cases[0]);
}

TEST_F(FloatInteger, InRangeValuesKeepTheirResults)
{
    const ruby_case cases[] = {
        {"[7.9.to_i, -7.9.to_i, 7.9.truncate, -7.9.truncate]", "[7, -7, 7, -7]"},
        {"[7.5.floor, -7.5.floor, 7.5.ceil, -7.5.ceil]", "[7, -8, 8, -7]"},
        // Halves round away from zero.
        {"[2.5.round, -2.5.round, 0.5.round, -0.4.round, 0.49999999999999994.round]", "[3, -3, 1, 0, 0]"},
        {"4503599627370497.0.round", "4503599627370496"},
        {"[1234.5.floor(-2), 1234.5.ceil(-2), 1250.0.round(-2), -1250.0.round(-2), 12345.6.truncate(-2)]",
         "[1200, 1300, 1300, -1300, 12300]"},
        {"[1.2345.floor(2), 1.2345.ceil(2), 1.25.truncate(1), 3.7.floor(0)]", "[1.23, 1.24, 1.2, 3]"},
        {"[10.0.div(3), -7.0.div(2), 7.5.div(2.5)]", "[3, -4, 3]"},
        {"[Integer(-1.9), Integer(\"12\"), Integer(\"ff\", 16)]", "[-1, 12, 255]"},
        // Digits the result cannot hold: the Float itself, as before.
        {"1e20.floor(2)", "1.0e+20"},
        {"1e20.round(2)", "1.0e+20"},
        // Arguments are still checked.
        {"1.5.to_i(2)", "raised ArgumentError: wrong number of arguments (given 1, expected 0)"},
        {"1.5.floor(\"a\")", "raised TypeError: String cannot be converted to Integer"},
        {"Integer(1.5, 2)", "raised ArgumentError: base specified for non string value"},
    };
    expect_cases(cases, sizeof cases / sizeof cases[0]);
}

// A negative count of digits answers an Integer: checked the same way.
TEST_F(FloatInteger, NegativeDigitsOutOfRangeRaise)
{
    const ruby_case cases[] = {
        {"1e20.floor(-2)", "raised RangeError: number (1.0e+20) too big for integer"},
        {"1e20.truncate(-2)", "raised RangeError: number (1.0e+20) too big for integer"},
        {"-1e20.round(-2)", "raised RangeError: number (-1.0e+20) too big for integer"},
        // Below 2**63 itself, but rounding up passes it.
        {"9223372036854774784.0.ceil(-4)",
         "raised RangeError: number (9.223372036854772e+18) too big for integer"},
        // The exact multiple of 1000, not the Float nearest to it.
        {"9223372036854774784.0.ceil(-3)", "9223372036854772000"},
    };
    expect_cases(cases, sizeof cases / sizeof cases[0]);
}

TEST_F(FloatInteger, ASecondInitChangesNothing)
{
    float_integer_init(mrb);
    ASSERT_EQ(mrb->exc, nullptr);
    EXPECT_EQ(ruby_eval_text(mrb, "[2.5.floor(-1), 1e20.to_i.class]"),
              "raised RangeError: number (1.0e+20) too big for integer");
    EXPECT_EQ(ruby_eval_text(mrb, "[25.5.floor(-1), 2.5.round(1), Integer(2.5)]"), "[20, 2.5, 2]");
}
