// Kernel#format, #sprintf and String#% on an interpreter with the engine's
// Float conversions: every Float conversion reads as the C library writes
// it, everything else (and every error) as the interpreter always did.
#include <gtest/gtest.h>

#include <math.h>
#include <stdio.h>

#include <mruby.h>
#include <mruby/string.h>

#include <string>
#include <vector>

#include "ruby/float_format.h"
#include "ruby_eval.h"

namespace {

// What the interpreter keeps of a double (its Floats drop two bits).
double ruby_float(double d)
{
    // A round trip through an mrb_value gives the double exactly as a Float holds it.
    return mrb_float(mrb_float_value(nullptr, d));
}

// snprintf's text with infinities and NaNs in the interpreter's words; its
// NaN takes no sign from the sign bit.
std::string c_text(const std::string &format, double value)
{
    char buf[512];
    // fabs drops a NaN's sign bit so snprintf cannot print "-nan", matching the interpreter's
    // unsigned NaN.
    snprintf(buf, sizeof buf, format.c_str(), isnan(value) ? fabs(value) : value);
    std::string text = buf;
    for (const char *word : {"inf", "INF", "nan", "NAN"}) {
        size_t at = text.find(word);
        // Each spelling is replaced at its first occurrence only, which is enough because each
        // format holds a single value.
        if (at != std::string::npos) text.replace(at, 3, word[0] == 'i' || word[0] == 'I' ? "Inf" : "NaN");
    }
    return text;
}

class FloatFormat : public ::testing::Test {
protected:
    void SetUp() override
    {
        mrb = mrb_open();
        float_format_register(mrb);
    }
    void TearDown() override { mrb_close(mrb); }

    // format(f, value) called from Ruby with the exact Float.
    std::string format_of(const std::string &f, double value)
    {
        mrb_value args[2] = {mrb_str_new(mrb, f.data(), f.size()), mrb_float_value(mrb, value)};
        // Calls Kernel#format on the top-level self, the same method the Ruby rows reach.
        mrb_value r = mrb_funcall_argv(mrb, mrb_top_self(mrb), mrb_intern_lit(mrb, "format"), 2, args);
        if (mrb->exc) {
            // The exception is cleared so the next call starts clean. The "<raised>" marker then
            // fails the comparison instead of stopping the loop.
            mrb->exc = nullptr;
            return "<raised>";
        }
        return std::string(RSTRING_PTR(r), RSTRING_LEN(r));
    }

    // Results are compared with the inspect text or with the "raised Class: message" lines the
    // tables use.
    std::string eval(const std::string &code) { return ruby_eval_text(mrb, code.c_str()); }

    mrb_state *mrb = nullptr;
};

}  // namespace

TEST_F(FloatFormat, EveryFloatConversionReadsAsTheCLibraryWritesIt)
{
    const char *const flags[] = {"", "-", "+", " ", "0", "#", "+0", "- ", "-0+", "#0", " 0", "+ "};
    const char *const widths[] = {"", "1", "12", "30"};
    const char *const precisions[] = {"", ".", ".0", ".3", ".17"};
    const double values[] = {-3.14159, 3.14159, 0.0, -0.0, 1e-5, -123456789.0, 1e300, -2.5e-310, 0.5, 1.0 / 3,
                             -1.0 / 0.0, 1.0 / 0.0, NAN, -NAN};
    int checked = 0;
    for (const char conversion : std::string("fFeEgGaA"))
        for (const char *flag : flags)
            for (const char *width : widths)
                for (const char *precision : precisions)
                    for (const double given : values) {
                        // Non-NaN values go through ruby_float first, so snprintf gets the same
                        // double the Float holds. NaNs are passed as given.
                        const double value = isnan(given) ? given : ruby_float(given);
                        const std::string f = std::string("%") + flag + width + precision + conversion;
                        ASSERT_EQ(format_of(f, value), c_text(f, value)) << f << " of " << value;
                        checked++;
                    }
    // 8 conversions × 12 flag sets × 4 widths × 5 precisions × 14 values gives 26880, which shows
    // that no loop was cut short.
    EXPECT_EQ(checked, 8 * 12 * 4 * 5 * 14);
}

TEST_F(FloatFormat, NegativesKeepEveryDigitWhenZeroPadded)
{
    struct row {
        const char *code, *expected;
    } rows[] = {
        {"'%010.2f' % -3.14159", "\"-000003.14\""},
        {"format('%08.3e', -1.5)", "\"-1.500e+00\""},
        {"format('%012.3e', -1.5e100)", "\"-01.500e+100\""},
        {"format('%010g', -1.5)", "\"-0000001.5\""},
        {"format('%+08.2f|% 08.2f', 3.14159, 3.14159)", "\"+0003.14| 0003.14\""},
        {"format('%+ f|% +f', 1.0, 1.0)", "\"+1.000000|+1.000000\""},
        {"format('%05.1f', -0.04)", "\"-00.0\""},
        {"format('%010a', -1.0)", "\"-0x0001p+0\""},
    };
    // Zeros go after the sign and any + or space. "-1.500e+00" is already 10 characters, so width
    // 8 adds nothing, and + wins over a space in either order.
    for (const row &r : rows) EXPECT_EQ(eval(r.code), r.expected) << r.code;
}

TEST_F(FloatFormat, ReferencesWidthsAndOtherConversionsGoAsBefore)
{
    char mixed[128];
    // The C side uses 'A' where Ruby passes 65, and ruby_float(1e-20) so %G sees the value the
    // Float holds.
    snprintf(mixed, sizeof mixed, "%s=%-+9.2f|%5d|%e|%c|%x|%%|%*.*f|%G", "x", -2.5, 42, 1e-3, 'A', 255, 12, 3, -0.125,
             ruby_float(1e-20));
    struct row {
        const char *code;
        std::string expected;
    } rows[] = {
        // Floats among other conversions, '*' width and precision.
        {"format('%s=%-+9.2f|%5d|%e|%c|%x|%%|%*.*f|%G', 'x', -2.5, 42, 1e-3, 65, 255, 12, 3, -0.125, 1e-20)",
         std::string("\"") + mixed + "\""},
        {"format('%*f|%-*f|', -10, 2.5, 10.7, 2.5)", "\"2.500000  |2.500000  |\""},
        {"format('%.*f|', -2, 1.0)", "\"1.000000|\""},
        // Numbered and named references; one argument in two conversions.
        {"format('%2$08.3f %1$s %2$.1e %1$s', 'a', -2.5)", "\"-002.500 a -2.5e+00 a\""},
        {"format('%1$*2$.*3$f|', -2.5, 10, 1)", "\"      -2.5|\""},
        {"format('%<a>08.2f %{a} %<b>d %<a>e', a: -2.5, b: 7)", "\"-0002.50 -2.5 7 -2.500000e+00\""},
        {"'%<x>05.1f' % {x: -2.5}", "\"-02.5\""},
        // Array and single argument to String#%, and sprintf.
        {"['%05.1f|%s' % [-2.5, :s], '%05.1f' % -2.5, sprintf('%05.1f', -2.5)]", "[\"-02.5|s\", \"-02.5\", \"-02.5\"]"},
        // A Float to %d, an Integer to %f, a Float to %s.
        {"[format('%d', 3.7), format('%05.1f', -3), format('%s', 0.1), format('%f', 2**53)]",
         "[\"3\", \"-03.0\", \"0.1\", \"9007199254740992.000000\"]"},
        {"format('%.0f %.0f %.1f', 0.5, 1.5, 0.25)", "\"0 2 0.2\""},
        {"format('%f%\n')", "raised ArgumentError: too few arguments"},
        {"format(\"%f%\\n\", 1.0)", "\"1.000000%\\n\""},
        // Errors: the interpreter's own.
        {"format('%f %f', 1.0)", "raised ArgumentError: too few arguments"},
        {"format('%1$s %f', 1.0, 2.0)", "raised ArgumentError: unnumbered(1) mixed with numbered"},
        {"format('%*f %1$s', 1, 2.0)", "raised ArgumentError: numbered(1) after unnumbered(2)"},
        {"format('%<b>f', {a: 1})", "raised KeyError: key<b> not found"},
        {"format('%<b>f', 1.0)", "raised ArgumentError: one hash required"},
        {"format('%f', nil)", "raised TypeError: can't convert nil into Float"},
        {"format('%e', 'x')", "raised TypeError: String cannot be converted to Float"},
        {"format('%a', nil)", "raised TypeError: can't convert nil into Float"},
        {"format('%*f', nil, 1.0)", "raised TypeError: nil cannot be converted to Integer"},
        {"format('%99999999999f', 1.0)", "raised ArgumentError: width too big 1"},
        {"format('%10-f', 1.0)", "raised ArgumentError: flag after width"},
        {"format('%y %f', 1, 1.0)", "raised ArgumentError: malformed format string - %y"},
        {"format(nil, 1.0)", "raised TypeError: nil cannot be converted to String"},
        // Nothing the engine adds shows.
        {"[Kernel.instance_variables.size, '%f'.frozen?, format('%s', '%f')]", "[0, false, \"%f\"]"},
    };
    for (const row &r : rows) EXPECT_EQ(eval(r.code), r.expected) << r.code;
}
