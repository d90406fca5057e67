// The engine's Random on a bare interpreter (the distribution's gem loaded,
// then replaced): the exact numbers a seed gives, the argument rules and the
// error texts.
#include "ruby/random.h"

#include <gtest/gtest.h>
#include <mruby.h>
#include <mruby/compile.h>
#include <mruby/string.h>

#include <random>
#include <string>

#include "ruby_eval.h"

namespace {

// The inspect text of what the code answers in a fresh interpreter, or
// "raised <class>: <message>".
std::string eval_fresh(const char *code)
{
    // Each case gets a new interpreter, so srand, const_set and remove_const in one case cannot
    // change what the next one sees. If the interpreter cannot be opened, the case fails on a text
    // no expected value matches instead of crashing.
    mrb_state *mrb = mrb_open();
    if (!mrb) return "<no interpreter>";
    // This installs the engine's Random before any code runs. Any exception it leaves in mrb->exc
    // is reported as its own text, so the code is never evaluated on a half-installed class.
    random_gem_init(mrb);
    std::string text = mrb->exc ? "<random_gem_init raised>" : ruby_eval_text(mrb, code);
    // The result is already copied into a std::string, so it outlives the interpreter closed here.
    mrb_close(mrb);
    return text;
}

// This pairs a Ruby snippet with the exact text eval_fresh must return for it: either the inspect
// text or a "raised" line.
struct ruby_case {
    const char *code;
    const char *expected;
};

// EXPECT is used rather than ASSERT, so every mismatching row of a table is reported, each tagged
// with its code.
void expect_cases(const ruby_case *cases, size_t count)
{
    for (size_t i = 0; i < count; i++)
        EXPECT_EQ(eval_fresh(cases[i].code), cases[i].expected) << cases[i].code;
}

} // namespace

// mt_state is checked word for word against std::mt19937, the standard 32-bit Mersenne Twister,
// using seeds that include 0 and the largest 32-bit value.
TEST(RandomNative, GeneratorMatchesTheReferenceTwister)
{
    // Past two regenerations of the 624 words.
    for (uint32_t seed : {0u, 42u, 5489u, 4294967295u}) {
        mt_state s;
        mt_state_reset(&s);
        mt_init_genrand(&s, seed);
        std::mt19937 reference(seed);
        // ASSERT ends this test at the first wrong word, so one divergence gives one failure
        // rather than hundreds.
        for (int i = 0; i < 1500; i++) ASSERT_EQ(mt_genrand_int32(&s), reference()) << "seed " << seed << " draw " << i;
    }
    // A state nobody seeded starts the 5489 sequence.
    mt_state fresh;
    mt_state_reset(&fresh);
    // An mti of MT_WORDS + 1 marks a state nobody seeded. The first draw then seeds it with 5489,
    // so that draw equals the first word of Random.new(5489) in the next test.
    EXPECT_EQ(fresh.mti, MT_WORDS + 1);
    EXPECT_EQ(mt_genrand_int32(&fresh), 3499211612u);
}

// A limit of 2**32 returns the raw 32-bit word. So 1608637542 is the first twister output for seed
// 42, and the rows check that Kernel, the Random class and an instance's own srand all reach that
// same stream.
TEST(RandomNative, SeedsGiveTheseExactNumbers)
{
    static const ruby_case cases[] = {
        {"r = Random.new(42); [r.rand(4294967296), r.rand(4294967296)]", "[1608637542, 3421126067]"},
        {"srand(42); (1..5).map { rand(100) }", "[42, 67, 76, 14, 26]"},
        {"Random.srand(42); (1..5).map { Random.rand(100) }", "[42, 67, 76, 14, 26]"},
        {"r = Random.new(7); r.srand(42); (1..5).map { r.rand(100) }", "[42, 67, 76, 14, 26]"},
        // Absolute value, truncation, low 32 bits.
        {"[-42, 42.9, -42.9, 4294967338].map { |s| Random.new(s).rand(4294967296) }",
         "[1608637542, 1608637542, 1608637542, 1608637542]"},
        {"Random.new(5489).rand(4294967296)", "3499211612"},
        // Made without initialize: a fresh state, never a crash.
        {"Random.allocate.rand(4294967296)", "3499211612"},
        {"Random.allocate.srand(3)", "nil"},
        {"[1, 2, 3].shuffle!(Random.allocate)", "[2, 1, 3]"},
        // Floats compared through integers: boxing drops two mantissa bits.
        {"(Random.new(42).rand * 4294967295).round", "1608637542"},
        {"srand(42); a = rand; b = Random.new(42).rand; [(a * 4294967295).round, (b * 4294967295).round]",
         "[1608637542, 1608637542]"},
        // A limit of 2**32 or more gives the draw itself; -2**63 stands for 2**63.
        {"[Random.new(42).rand(4294967297), Random.new(42).rand(-9223372036854775808)]", "[1608637542, 1608637542]"},
        // As a seed -2**63 has low 32 bits 0.
        {"Random.new(-9223372036854775808).rand(4294967296) == Random.new(0).rand(4294967296)", "true"},
        {"[1, 2, 3, 4, 5].shuffle(Random.new(42))", "[1, 3, 2, 5, 4]"},
        {"(1..10).to_a.shuffle!(Random.new(42))", "[2, 4, 5, 1, 10, 9, 6, 7, 8, 3]"},
        {"srand(42); (1..10).to_a.shuffle!", "[2, 4, 5, 1, 10, 9, 6, 7, 8, 3]"},
        {"[10, 20, 30, 40, 50].sample(3, Random.new(42))", "[30, 20, 50]"},
        {"srand(42); [10, 20, 30, 40, 50].sample", "30"},
        // nil means no Random, as the default argument says.
        {"srand(42); a = (1..10).to_a.shuffle!(nil); srand(42); [a, (1..10).to_a.shuffle(nil)]",
         "[[2, 4, 5, 1, 10, 9, 6, 7, 8, 3], [2, 4, 5, 1, 10, 9, 6, 7, 8, 3]]"},
        {"srand(42); [10, 20, 30, 40, 50].sample(3, nil)", "[30, 20, 50]"},
    };
    // Dividing the array's size by one element's size counts the rows, so a new case needs no
    // other change.
    expect_cases(cases, sizeof cases / sizeof cases[0]);
}

// These rows cover what rand returns for each kind of limit, what srand answers, which calls leave
// the stream untouched, and how dup and clone carry state.
TEST(RandomNative, ValuesSeedsAndDrawCounts)
{
    // srand answers the seed it replaces. In the srand row, the second srand(5) answers 5,
    // Random.new(1).srand(2) answers its own 1, Random.srand(9) answers the global 5, and a bare
    // srand answers 9. Limits are truncated and negated as seeds are, so rand(2.7) gives 0 or 1
    // and rand(-6) gives 0 to 5.
    static const ruby_case cases[] = {
        {"[rand.class, rand(nil).class, rand(0).class, rand(0.0).class, Random.new.rand.class]",
         "[Float, Float, Float, Float, Float]"},
        {"(1..100).map { rand }.all? { |f| f >= 0.0 && f <= 1.0 }", "true"},
        {"(1..50).map { rand(1) }.uniq", "[0]"},
        {"(1..200).map { rand(2.7) }.uniq.sort", "[0, 1]"},
        {"(1..500).map { rand(-6) }.uniq.sort", "[0, 1, 2, 3, 4, 5]"},
        // The previous seed: the start-up seed, then 5.
        {"[srand(5).is_a?(Integer), srand(5), Random.new(1).srand(2), Random.srand(9), srand]", "[true, 5, 1, 5, 9]"},
        // Short Arrays draw nothing.
        {"srand(9); a = rand(1000); srand(9); [1].shuffle!; [].shuffle!; [].shuffle; [1].shuffle(5); a == rand(1000)",
         "true"},
        {"[[].sample, [].sample(3), [7].sample, [1, 2, 3].sample(5).sort, [1, 2, 3].sample(0)]",
         "[nil, [], 7, [1, 2, 3], []]"},
        // Two Randoms with one seed agree on every method.
        {"a = Random.new(3); b = Random.new(3); "
         "[a.rand(9), a.rand, [1, 2, 3, 4].shuffle(a), [5, 6, 7].sample(2, a)] == "
         "[b.rand(9), b.rand, [1, 2, 3, 4].shuffle(b), [5, 6, 7].sample(2, b)]",
         "true"},
        // A copy goes on from the original's state, each on its own from then.
        {"a = Random.new(42); a.rand; b = a.dup; c = a.clone; d = Random.new(42); d.rand; "
         "x = [a.rand(1 << 32), a.rand]; [b.rand(1 << 32), b.rand] == x && [c.rand(1 << 32), c.rand] == x && "
         "[d.rand(1 << 32), d.rand] == x && a.rand != Random.new(5489).rand && a.srand == b.srand",
         "true"},
        {"a = Random.new(42); b = a.dup; b.rand; b.rand; [a.rand(1000), Random.new(42).rand(1000)].uniq.size",
         "1"},
        {"Random.allocate.dup.rand(1 << 32)", "3499211612"},
        {"Random.new(1).send(:initialize_copy, 5)",
         "raised TypeError: wrong argument type Integer (expected Data)"},
        {"[Random.method_defined?(:bytes), Random.respond_to?(:bytes), Random.superclass]", "[false, false, Object]"},
        {"Random::DEFAULT.is_a?(Random)", "true"},
    };
    expect_cases(cases, sizeof cases / sizeof cases[0]);
}

// rand, srand, Random.new and the instance methods share the same rules. A non-numeric value
// raises TypeError, a float beyond integer range raises RangeError, and NaN or an infinity raises
// FloatDomainError. A generator argument to shuffle or sample must be Random data, so any other
// object raises the Data type error.
TEST(RandomNative, BadArgumentsRaiseTheirErrors)
{
    // A DEFAULT replaced by a real Random is used as is. Seeded with 42, it gives the same first
    // word, 1608637542, as Random.new(42).
    static const ruby_case cases[] = {
        {"rand(\"x\")", "raised TypeError: can't convert String to Integer"},
        {"rand(true)", "raised TypeError: can't convert true to Integer"},
        {"rand(false)", "raised TypeError: can't convert false to Integer"},
        {"rand(:a)", "raised TypeError: can't convert Symbol to Integer"},
        {"rand(1e30)", "raised RangeError: number (1.0e+30) too big for integer"},
        {"rand(-1e30)", "raised RangeError: number (-1.0e+30) too big for integer"},
        {"rand(0.0 / 0.0)", "raised FloatDomainError: NaN"},
        {"rand(Float::INFINITY)", "raised FloatDomainError: Infinity"},
        {"srand(\"x\")", "raised TypeError: can't convert String to Integer"},
        {"srand(1e30)", "raised RangeError: number (1.0e+30) too big for integer"},
        {"Random.srand(-Float::INFINITY)", "raised FloatDomainError: -Infinity"},
        {"Random.rand([])", "raised TypeError: can't convert Array to Integer"},
        {"Random.new(true)", "raised TypeError: can't convert true to Integer"},
        {"Random.new(1e30)", "raised RangeError: number (1.0e+30) too big for integer"},
        {"Random.new(0.0 / 0.0)", "raised FloatDomainError: NaN"},
        {"Random.new(1).rand(\"x\")", "raised TypeError: can't convert String to Integer"},
        {"Random.new(1).srand(true)", "raised TypeError: can't convert true to Integer"},
        {"[1, 2].shuffle!(5)", "raised TypeError: wrong argument type Integer (expected Data)"},
        {"[1, 2].shuffle(\"r\")", "raised TypeError: wrong argument type String (expected Data)"},
        {"[1, 2].freeze.shuffle!", "raised FrozenError: can't modify frozen Array"},
        {"[1, 2, 3].sample(-1)", "raised ArgumentError: negative sample number"},
        {"[1, 2, 3].sample(1, 5)", "raised TypeError: wrong argument type Integer (expected Data)"},
        // DEFAULT and Random are looked up on every call.
        {"Random.const_set(:DEFAULT, 5); rand", "raised TypeError: wrong argument type Integer (expected Data)"},
        {"Random.const_set(:DEFAULT, 5); [1, 2].shuffle!", "raised TypeError: wrong argument type Integer (expected Data)"},
        {"Object.send(:remove_const, :Random); Object.const_set(:Random, 3); srand",
         "raised TypeError: constant look-up for non class/module"},
        {"Random.const_set(:DEFAULT, Random.new(42)); rand(4294967296)", "1608637542"},
    };
    expect_cases(cases, sizeof cases / sizeof cases[0]);
}
