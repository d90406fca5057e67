// Protected calls into Ruby on a bare interpreter: the exception report, the
// protected String maker, FFI::CPtr, the framework check, and a paused tick.
#include <gtest/gtest.h>

#include <SDL.h>
#include <mruby.h>
#include <mruby/compile.h>
#include <mruby/data.h>
#include <mruby/string.h>
#include <mruby/variable.h>

#include <string>
#include <vector>

#include "core/engine.h"
#include "core/sim.h"
#include "core/threadstream.h"
#include "ruby/ffi.h"
#include "ruby/framework.h"
#include "ruby/ruby_call.h"

namespace {

// Filled by capture_sdl_log and cleared in SetUp. It is global because the SDL output callback is
// a plain function.
std::vector<std::string> sdl_lines;

// Matches SDL_LogOutputFunction and keeps only the message. The userdata, category and priority
// are ignored.
void capture_sdl_log(void *, int, SDL_LogPriority, const char *message)
{
    sdl_lines.push_back(message);
}

class RubyCall : public ::testing::Test {
protected:
    // A fresh interpreter for each test. The previous SDL log output is saved so TearDown can
    // restore it.
    void SetUp() override
    {
        mrb = mrb_open();
        SDL_LogGetOutputFunction(&saved_fn, &saved_data);
        SDL_LogSetOutputFunction(capture_sdl_log, nullptr);
        sdl_lines.clear();
    }
    void TearDown() override
    {
        // Restored before closing, so the capture stops first.
        SDL_LogSetOutputFunction(saved_fn, saved_data);
        mrb_close(mrb);
    }

    mrb_state *mrb = nullptr;
    SDL_LogOutputFunction saved_fn = nullptr;
    void *saved_data = nullptr;
};

}  // namespace

TEST_F(RubyCall, ReportLogsTheInspectTextOnceAndClearsIt)
{
    mrb_load_string(mrb, "raise ArgumentError, 'plain'");
    ASSERT_NE(mrb->exc, nullptr);
    report_ruby_exception(mrb);
    EXPECT_EQ(mrb->exc, nullptr);
    ASSERT_EQ(sdl_lines.size(), 1u);
    // The inspect text of an exception reads "message (Class)".
    EXPECT_NE(sdl_lines[0].find("plain (ArgumentError)"), std::string::npos) << sdl_lines[0];
    // Nothing pending: nothing logged.
    report_ruby_exception(mrb);
    EXPECT_EQ(sdl_lines.size(), 1u);
}

TEST_F(RubyCall, ReportSurvivesAZeroByteInTheMessage)
{
    // The Ruby source is raise "a\0b", a message with a NUL byte. The logged line must hold the
    // escape as four characters, so the line is not cut at the NUL.
    mrb_load_string(mrb, "raise \"a\\0b\"");
    ASSERT_NE(mrb->exc, nullptr);
    report_ruby_exception(mrb);
    EXPECT_EQ(mrb->exc, nullptr);
    ASSERT_EQ(sdl_lines.size(), 1u);
    EXPECT_NE(sdl_lines[0].find("a\\0b (RuntimeError)"), std::string::npos) << sdl_lines[0];
}

TEST_F(RubyCall, ProtectedStringMakerKeepsEveryByte)
{
    // An explicit length of 3 keeps the embedded NUL and the byte after it.
    mrb_value s = ruby_str_new(mrb, "a\0b", 3);
    ASSERT_TRUE(mrb_string_p(s));
    EXPECT_EQ(std::string(RSTRING_PTR(s), (size_t)RSTRING_LEN(s)), std::string("a\0b", 3));
    // A null pointer with a nonzero length gives an empty String and leaves no exception pending.
    mrb_value empty = ruby_str_new(mrb, nullptr, 5);
    ASSERT_TRUE(mrb_string_p(empty));
    EXPECT_EQ(RSTRING_LEN(empty), 0);
    EXPECT_EQ(mrb->exc, nullptr);
}

TEST_F(RubyCall, CptrNewWrapsThePointerAndSurvivesARaisingInitialize)
{
    // ffi_register needs a runtime record that holds the interpreter and the ZUB module. The two
    // FFI globals are saved here and restored at the end of the test.
    static engine_runtime_record rt;
    rt = engine_runtime_record{};
    rt.mrb = mrb;
    // The registrars fill modules the framework defines.
    mrb_load_string(mrb, "module ZUB; module Geometry; end; end; module MatrixFunctions; end");
    rt.zub_module = mrb_module_get(mrb, "ZUB");
    engine_runtime_record *saved_runtime = ffi_runtime;
    render_context *saved_context = ffi_render_context;
    ffi_register(&rt, nullptr);
    ASSERT_EQ(mrb->exc, nullptr);

    int target = 0;
    // A C pointer wrapped by cptr_new comes back unchanged from cptr_get.
    mrb_value made = cptr_new(mrb, &target);
    EXPECT_EQ(cptr_get(mrb, made), &target);

    // From Ruby: the CPtr type with a null pointer.
    mrb_value bare = mrb_load_string(mrb, "FFI::CPtr.new");
    ASSERT_EQ(mrb_type(bare), MRB_TT_DATA);
    EXPECT_EQ(DATA_TYPE(bare), &cptr_data_type);
    EXPECT_EQ(cptr_get(mrb, bare), nullptr);

    // Redefining initialize to raise makes cptr_new's construction fail. It then returns nil and
    // leaves the exception pending, and report_ruby_exception logs it.
    mrb_load_string(mrb, "class FFI::CPtr; def initialize; raise 'no pointer today'; end; end");
    ASSERT_EQ(mrb->exc, nullptr);
    mrb_value failed = cptr_new(mrb, &target);
    EXPECT_TRUE(mrb_nil_p(failed));
    ASSERT_NE(mrb->exc, nullptr);
    report_ruby_exception(mrb);
    ASSERT_EQ(sdl_lines.size(), 1u);
    EXPECT_NE(sdl_lines[0].find("no pointer today"), std::string::npos) << sdl_lines[0];

    ffi_runtime = saved_runtime;
    ffi_render_context = saved_context;
}

TEST_F(RubyCall, FrameworkCheckWantsTheRuntimeClassToo)
{
    mrb_load_string(mrb, "module ZUB; class OpenEntity; end; end");
    // The framework needs a ZUBRuntime constant. A constant that is not a class is rejected with
    // the same message as a missing one.
    EXPECT_STREQ(framework_check(mrb), "the framework does not define ZUBRuntime");
    mrb_load_string(mrb, "ZUBRuntime = 3");
    EXPECT_STREQ(framework_check(mrb), "the framework does not define ZUBRuntime");
    // The old constant is removed first, so ZUBRuntime is defined afresh as a class.
    mrb_load_string(mrb, "Object.send(:remove_const, :ZUBRuntime); module ZUB; class Runtime; end; end; ZUBRuntime = ZUB::Runtime");
    EXPECT_EQ(framework_check(mrb), nullptr);
}

TEST(SimTickPaused, ReturnsAtOnceWithoutABufferOrRuby)
{
    // No Ruby state and no render context: a paused tick must touch neither.
    engine_runtime_record saved = engine_runtime;
    engine_runtime.mrb = nullptr;
    render_current_commands = nullptr;
    // The flag is cleared again afterwards, and the saved runtime is restored, so later ticks in
    // other tests run normally.
    SDL_AtomicSet(&engine_flags.pause_simulation, 1);
    EXPECT_EQ(sim_tick(), 1);
    EXPECT_EQ(render_current_commands, nullptr);
    SDL_AtomicSet(&engine_flags.pause_simulation, 0);
    engine_runtime = saved;
}

// After each step, the three checks (ruby_responds, mrb_respond_to and a real call that rescues
// NoMethodError) must agree. A miss that was answered earlier must not outlast a change to the
// methods.
TEST_F(RubyCall, AMissRememberedInTheMethodCacheLastsUntilMethodsChange)
{
    mrb_load_string(mrb, "class Probe; end; module Extra; def later; :extra; end; end\n"
                         "$p = Probe.new; $q = Probe.new; $r = Probe.new");
    ASSERT_EQ(mrb->exc, nullptr);
    mrb_sym later = mrb_intern_lit(mrb, "later");
    const char *const names[] = {"$p", "$q", "$r"};
    // After each step: whether $p, $q and $r have later, as the
    // interpreter's own lookup and a call answer too.
    const struct {
        const char *ruby;
        bool p, q, r;
    } steps[] = {
        {"nil", false, false, false},
        {"nil", false, false, false},  // the remembered misses
        {"def $p.later; :own; end", true, false, false},
        {"$r.extend(Extra)", true, false, true},
        {"class Probe; include Extra; end", true, true, true},
        {"class Probe; undef_method :later; end", true, false, true},
        {"class Probe; define_method(:later) { :defined }; end", true, true, true},
    };
    for (const auto &s : steps) {
        mrb_load_string(mrb, s.ruby);
        ASSERT_EQ(mrb->exc, nullptr) << s.ruby;
        const bool expected[] = {s.p, s.q, s.r};
        for (int i = 0; i < 3; i++) {
            mrb_value obj = mrb_gv_get(mrb, mrb_intern_cstr(mrb, names[i]));
            EXPECT_EQ(ruby_responds(mrb, obj, later), expected[i]) << s.ruby << ", " << names[i];
            EXPECT_EQ(mrb_respond_to(mrb, obj, later), expected[i]) << s.ruby << ", " << names[i];
            // A call with no method raises NoMethodError and yields false. Any answer at all
            // yields true.
            std::string call = std::string("begin; ") + names[i] + ".later; true; rescue NoMethodError; false; end";
            EXPECT_EQ(mrb_test(mrb_load_string(mrb, call.c_str())), expected[i]) << s.ruby << ", " << names[i];
        }
    }
}
