// The syntax report behind FFI::MRB#parse, on a bare interpreter.
#include <gtest/gtest.h>

#include <mruby.h>

#include <string>

#include "ruby/ffi_mrb.h"

namespace {

struct report_case {
    const char *source;
    // The report holds one "line L:C: message" line per error.
    const char *report;  // "" means the source parses
};

class FfiMrbReport : public ::testing::Test {
protected:
    void SetUp() override { mrb = mrb_open(); }
    void TearDown() override { mrb_close(mrb); }

    std::string report_of(const char *source)
    {
        char report[FFI_MRB_PARSE_REPORT_BYTES];
        // The call returns true even when the source has errors, so true only means a report was
        // written; the errors appear in the text.
        EXPECT_TRUE(ffi_mrb_syntax_report(mrb, source, report));
        return report;
    }

    mrb_state *mrb = nullptr;
};

}  // namespace

TEST_F(FfiMrbReport, OneLinePerErrorInTheOrderFound)
{
    const report_case cases[] = {
        {"1 + 1", ""},
        {"", ""},
        {"def tick args\n  args.state.x = 1\nend\n", ""},
        {"1 +", "line 1:3: syntax error, unexpected $end\n"},
        {"a = 08\nb = 09\n", "line 1:6: Invalid octal digit\nline 2:6: Invalid octal digit\n"},
        {"def a(\nend\n", "line 2:3: syntax error, unexpected keyword_end, expecting ')'\n"},
    };
    for (const report_case &c : cases)
        EXPECT_EQ(report_of(c.source), c.report) << c.source;
}

TEST_F(FfiMrbReport, KeepsAtMostTheParsersFirstTenErrors)
{
    std::string source;
    for (int i = 1; i <= 14; i++)
        source += "x" + std::to_string(i) + " = 0" + std::to_string(i % 2 + 8) + "\n";
    std::string report = report_of(source.c_str());
    size_t lines = 0;
    for (char ch : report)
        lines += ch == '\n';
    EXPECT_EQ(lines, 10u) << report;
    EXPECT_EQ(report.rfind("line 1:", 0), 0u) << report;
}
