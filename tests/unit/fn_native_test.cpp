// The native Fn walks and Array helpers on a bare interpreter: what they call,
// in which order, and what they hand back.
#include "ruby/array_helpers.h"
#include "ruby/fn.h"

#include <gtest/gtest.h>
#include <mruby.h>
#include <mruby/compile.h>
#include <mruby/string.h>

#include <string>

#include "ruby_eval.h"

namespace {

// Each test gets a fresh interpreter with Fn and the Array helpers registered through one
// engine_runtime_record. Tests run Ruby text through eval and compare the inspect text of its last
// value, or the "raised <class>: <message>" line.
class FnNative : public ::testing::Test {
protected:
    mrb_state *mrb = nullptr;
    // The record starts zeroed. Only its mrb field is set by hand; fn_register fills
    // fn_ruby_class, which the first test reads back.
    engine_runtime_record rt{};

    void SetUp() override
    {
        mrb = mrb_open();
        ASSERT_NE(mrb, nullptr);
        // Both register calls receive only the record, so it must point at the interpreter before
        // either of them runs.
        rt.mrb = mrb;
        fn_register(&rt);
        array_helpers_register(&rt);
    }

    void TearDown() override
    {
        mrb_close(mrb);
    }

    // The inspect text of what the code answers, or "raised <class>: <message>".
    std::string eval(const char *code)
    {
        return ruby_eval_text(mrb, code);
    }
};

TEST_F(FnNative, RegistersTopLevelClassWithFiveClassMethods)
{
    ASSERT_NE(rt.fn_ruby_class, nullptr);
    EXPECT_EQ(eval("[Fn.class, Fn.superclass]"), "[Class, Object]");
    EXPECT_EQ(eval("[:each_send, :each_with_index_send, :each, :each_with_index, :map].all? { |m| Fn.respond_to?(m) }"),
              "true");
    // Registering again reopens the same class.
    struct RClass *first = rt.fn_ruby_class;
    fn_register(&rt);
    EXPECT_EQ(rt.fn_ruby_class, first);
}

TEST_F(FnNative, WalksCallBackOncePerElement)
{
    struct row {
        const char *code;
        const char *result;
    };
    // Each row runs one snippet. Walks are bounded by the length the Array had when the walk
    // began, and each element is read as it stands at that step. Example with shift on [1, 2, 3,
    // 4]: step 0 reads 1 and leaves [2, 3, 4]; step 1 reads a[1], which is 3, and leaves [3, 4];
    // steps 2 and 3 read past the end and get nil. That gives [1, 3, nil, nil]. Array#value counts
    // negative indexes from the end and truncates a Float index: 1.9 reads index 1.
    const row rows[] = {
        {"r = []; Fn.each_with_index([:a, :b]) { |e, i| r << [e, i] }; r", "[[:a, 0], [:b, 1]]"},
        {"r = []; x = Fn.each([1, 2]) { |e| r << e }; [x, r]", "[nil, [1, 2]]"},
        {"Fn.map([1, 2, 3]) { |x| x * 2 }", "[2, 4, 6]"},
        {"Fn.map([]) { |x| x }", "[]"},
        {"[1, 2].a_map { |x| x.to_s }", "[\"1\", \"2\"]"},
        {"r = []; x = [3, 4].a_each { |e| r << e }; [x, r]", "[nil, [3, 4]]"},
        {"r = []; Fn.each_send([1, 2], r, :push); r", "[1, 2]"},
        {"r = []; Fn.each_with_index_send([:x, :y], r, :push); r", "[:x, 0, :y, 1]"},
        {"Fn.each_send(nil, nil, :anything)", "nil"},
        // Growing the Array does not lengthen the walk; a later element
        // changed by an earlier call is seen.
        {"a = [1, 2]; m = Fn.map(a) { |x| a << x; x }; [m, a]", "[[1, 2], [1, 2, 1, 2]]"},
        {"a = [1, 2, 3]; r = []; a.a_each { |x| a[2] = 9 if x == 1; r << x }; r", "[1, 2, 9]"},
        {"a = [1, 2, 3]; a.a_map { |x| a.clear; x }", "[1, nil, nil]"},
        // Every walk, growing or shrinking the Array from the block: the
        // first n elements are visited, each read as it stands at that step
        // (nil once it is gone).
        {"a = [1, 2]; r = []; Fn.each(a) { |x| a << x * 10; r << x }; [r, a]", "[[1, 2], [1, 2, 10, 20]]"},
        {"a = [1, 2, 3, 4]; r = []; Fn.each(a) { |x| a.shift; r << x }; [r, a]", "[[1, 3, nil, nil], []]"},
        {"a = [1, 2, 3]; r = []; Fn.each(a) { |x| a.pop; r << x }; [r, a]", "[[1, 2, nil], []]"},
        {"a = [1, 2, 3]; r = []; Fn.each_with_index(a) { |x, i| a.delete_at(0); r << [x, i] }; r",
         "[[1, 0], [3, 1], [nil, 2]]"},
        {"a = [1, 2, 3]; r = []; Fn.each_with_index(a) { |x, i| a.unshift(0); r << [x, i] }; r",
         "[[1, 0], [1, 1], [1, 2]]"},
        {"a = [1, 2, 3]; Fn.map(a) { |x| a.pop; x }", "[1, 2, nil]"},
        {"a = [1, 2, 3]; Fn.map(a) { |x| a.replace([7] * 1000); x }", "[1, 7, 7]"},
        {"a = [5, 6, 7]; o = Object.new; def o.take(x); $a.clear; ($r ||= []) << x; end; $a = a; "
         "Fn.each_send(a, o, :take); $r", "[5, nil, nil]"},
        {"a = [1, 2, 3]; r = []; a.a_each { |x| a.clear; r << x }; [r, a]", "[[1, nil, nil], []]"},
        {"a = [1, 2]; r = []; a.a_each { |x| a.concat([0] * 500); r << x }; [r, a.length]", "[[1, 2], 1002]"},
        {"a = [1, 2]; m = a.a_map { |x| a << x; x + 1 }; [m, a]", "[[2, 3], [1, 2, 1, 2]]"},
        {"[10, 20, 30].value(-1)", "30"},
        {"[[10, 20, 30].value(3), [10, 20, 30].value(-4), [10, 20, 30].value(0), [].value(0)]", "[nil, nil, 10, nil]"},
        {"[10, 20].value(1.9)", "20"},
    };
    // The code is streamed into the failure message, so a failing row names itself.
    for (const row &c : rows)
        EXPECT_EQ(eval(c.code), c.result) << c.code;
}

// Rec records every unknown call as its name plus its argument list, so the expected arrays show
// exactly what each walk passed to the missing method.
TEST_F(FnNative, MissingMethodsReachMethodMissingWithTheirArguments)
{
    // The interpreter's funcall garbles method_missing's arguments; the walks
    // must hand over the element (and index) all the same.
    const char *receiver =
        "class Rec; attr_reader :seen; def initialize; @seen = []; end; "
        "def method_missing(name, *args); @seen << [name, args]; end; end; ";
    EXPECT_EQ(eval((std::string(receiver) + "r = Rec.new; Fn.each_send([5, 6], r, :got); r.seen").c_str()),
              "[[:got, [5]], [:got, [6]]]");
    // The indexed walk passes two arguments per call, the element and then its index, hence [7,
    // 0].
    EXPECT_EQ(eval((std::string(receiver) + "r = Rec.new; Fn.each_with_index_send([7], r, :got); r.seen").c_str()),
              "[[:got, [7, 0]]]");
}

// Only a prefix of each result is compared. A row can therefore stop before a message part it does
// not fix, as the bare "raised TypeError: " does for a method name given as an Integer.
TEST_F(FnNative, ErrorsEndTheWalk)
{
    struct row {
        const char *code;
        const char *result;
    };
    const row rows[] = {
        {"r = []; begin; Fn.each([1, 2, 3]) { |x| r << x; raise 'stop' if x == 2 }; rescue => e; [e.message, r]; end",
         "[\"stop\", [1, 2]]"},
        {"Fn.each([1])", "raised NoMethodError: undefined method 'call'"},
        {"[1].a_map", "raised NoMethodError: undefined method 'call'"},
        {"Fn.map(5) { }", "raised TypeError: wrong argument type Integer (expected Array)"},
        {"Fn.each_send([1], [], 5)", "raised TypeError: "},
        {"Fn.each({a: 1}) { }", "raised TypeError: wrong argument type Hash (expected Array)"},
        {"Fn.each_with_index('ab') { }", "raised TypeError: wrong argument type String (expected Array)"},
        {"Fn.map(nil) { }", "raised TypeError: wrong argument type NilClass (expected Array)"},
        {"Fn.each_send(1..2, [], :push)", "raised TypeError: wrong argument type Range (expected Array)"},
        {"Fn.each_with_index_send(:a, [], :push)", "raised TypeError: wrong argument type Symbol (expected Array)"},
        {"[1].value('x')", "raised TypeError: String cannot be converted to Integer"},
    };
    for (const row &c : rows) {
        std::string got = eval(c.code);
        // When got is shorter than the expected text, substr returns all of got, and the
        // comparison fails on length.
        EXPECT_EQ(got.substr(0, std::string(c.result).size()), c.result) << c.code << " gave " << got;
    }
}

// GC.start runs on every 700th element, giving four collections during the 3000-element walk. The
// first value, the last value and the type check over all of them would show any result that was
// collected.
TEST_F(FnNative, MapResultsSurviveCollectionDuringTheWalk)
{
    // Every result is held by the result Array the moment it is returned.
    EXPECT_EQ(eval("r = Fn.map((1..3000).to_a) { |x| GC.start if x % 700 == 0; \"v#{x}\" * 2 }; "
                   "[r.length, r[0], r[2999], r.all? { |s| s.is_a?(String) }]"),
              "[3000, \"v1v1\", \"v3000v3000\", true]");
    // The a_map form is checked the same way with Array results. Index 1234 holds the result for x
    // = 1235.
    EXPECT_EQ(eval("r = (1..3000).to_a.a_map { |x| GC.start if x % 700 == 0; [x] }; [r.length, r[1234]]"),
              "[3000, [1235]]");
}

} // namespace
