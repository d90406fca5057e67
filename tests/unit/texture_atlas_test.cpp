// The native texture atlas on a bare interpreter: which pairs of the
// framework's answer it keeps, that it owns its texts, how a lookup matches,
// and what the start-up build does with hd off, a raise or a wrong answer.
#include "render/texture_atlas.h"

#include <gtest/gtest.h>
#include <mruby.h>
#include <mruby/compile.h>
#include <mruby/string.h>
#include <mruby/variable.h>

#include <string>

namespace {

// Ruby helpers: info(dir, name) is a complete info Hash whose 200 and 400
// slots hold the @200 variant.
const char *const PRELUDE = R"RUBY(
def info(dir, name)
  h = {}
  [100, 125, 150, 200, 250, 300, 400].each do |s|
    h[:"texture_#{s}"] = s == 200 || s == 400 ? "#{dir}/#{name}@200.png" : "#{dir}/#{name}.png"
  end
  [100, 125, 150, 200, 250, 300, 400].each do |s|
    h[:"texture_#{s}_scale_enum"] = s == 200 || s == 400 ? 200 : 100
  end
  h
end
)RUBY";

class TextureAtlas : public ::testing::Test {
protected:
    mrb_state *mrb = nullptr;

    void SetUp() override
    {
        texture_atlas_clear();
        mrb = mrb_open();
        ASSERT_NE(mrb, nullptr);
        eval(PRELUDE);
    }

    void TearDown() override
    {
        texture_atlas_clear();
        mrb_close(mrb);
    }

    mrb_value eval(const char *code)
    {
        mrb_value v = mrb_load_string(mrb, code);
        EXPECT_EQ(mrb->exc, nullptr) << code;
        mrb->exc = nullptr;
        return v;
    }

    // "path enum" of one slot of a lookup, or "absent".
    std::string slot_of(mrb_value path, int slot)
    {
        texture_atlas_variants v;
        if (!texture_atlas_lookup(path, &v)) return "absent";
        return std::string(v.pairs[slot].path) + " " + std::to_string(v.pairs[slot].scale_enum);
    }

    std::string slot_of(const char *ruby_path, int slot)
    {
        return slot_of(eval(ruby_path), slot);
    }
};

} // namespace

TEST_F(TextureAtlas, KeepsCompleteEntriesOnlyAndMatchesExactText)
{
    mrb_value atlas = eval(R"RUBY(
      no_enum = info("sprites", "a"); no_enum.delete(:texture_400_scale_enum)
      no_path = info("sprites", "b"); no_path.delete(:texture_125)
      sym_path = info("sprites", "c"); sym_path[:texture_150] = :"sprites/c.png"
      float_enum = info("sprites", "d"); float_enum[:texture_200_scale_enum] = 200.0
      defaulted = Hash.new { |h, k| raise "the default block ran" }
      info("sprites", "e").each { |k, v| defaulted[k] = v unless k == :texture_300 }
      {
        "sprites/hero.png" => info("sprites", "hero"),
        "sprites/a.png" => no_enum, "sprites/b.png" => no_path, "sprites/c.png" => sym_path,
        "sprites/d.png" => float_enum, "sprites/e.png" => defaulted,
        :"sprites/f.png" => info("sprites", "f"), "sprites/g.png" => [1, 2], "sprites/tree.png" => info("art", "tree")
      }
    )RUBY");
    EXPECT_EQ(texture_atlas_fill(mrb, atlas), 2u);
    EXPECT_EQ(mrb->exc, nullptr);
    EXPECT_EQ(slot_of("'sprites/hero.png'", 0), "sprites/hero.png 100");
    EXPECT_EQ(slot_of("'sprites/hero.png'", 3), "sprites/hero@200.png 200");
    EXPECT_EQ(slot_of("'sprites/hero.png'", 6), "sprites/hero@200.png 200");
    EXPECT_EQ(slot_of("'sprites/tree.png'", 3), "art/tree@200.png 200");
    const char *absent[] = {
        "'sprites/a.png'", "'sprites/b.png'", "'sprites/c.png'", "'sprites/d.png'", "'sprites/e.png'",
        "'sprites/f.png'", ":'sprites/f.png'", "'sprites/g.png'",
        // Drawn as written: a doubled slash, another case, a prefix, not a String.
        "'sprites//hero.png'", "'Sprites/hero.png'", "'sprites/hero'", "'sprites/hero.png '", ":'sprites/hero.png'",
        "nil", "5", "['sprites/hero.png']"};
    for (const char *path : absent) EXPECT_EQ(slot_of(path, 0), "absent") << path;
    // The text counts up to its first NUL byte.
    EXPECT_EQ(slot_of("\"sprites/hero.png\\0junk\"", 3), "sprites/hero@200.png 200");
    texture_atlas_clear();
    EXPECT_EQ(slot_of("'sprites/hero.png'", 0), "absent");
}

TEST_F(TextureAtlas, OwnsItsTextsAndLaterPairsWin)
{
    eval("$key = 'sprites/hero.png'; $info = info('sprites', 'hero'); "
         "$atlas = [[$key, info('sprites', 'old')], [$key.dup, $info]]");
    EXPECT_EQ(texture_atlas_fill(mrb, mrb_gv_get(mrb, mrb_intern_lit(mrb, "$atlas"))), 1u);
    // The Ruby texts change and go away; the atlas keeps its copies.
    eval("$key.replace('x' * 40); $info.each_value { |v| v.replace('y' * 40) if v.is_a?(String) }; "
         "$atlas = $key = $info = nil");
    mrb_full_gc(mrb);
    EXPECT_EQ(slot_of("'sprites/hero.png'", 0), "sprites/hero.png 100");
    EXPECT_EQ(slot_of("'sprites/hero.png'", 3), "sprites/hero@200.png 200");
}

TEST_F(TextureAtlas, BuildAsksTheRuntimeOnlyWithHdAndSurvivesBadAnswers)
{
    eval(R"RUBY(
      class FakeRuntime
        attr_accessor :answer, :asked
        def get_texture_atlas(dir)
          @asked = (@asked || []) + [dir]
          raise ArgumentError, "scan failed" if @answer == :raise
          @answer
        end
      end
      class RaisingPairs < Hash
        def to_a; raise "no pairs"; end
      end
      $zub = FakeRuntime.new
      $zub.answer = { "art/hero.png" => info("art", "hero") }
    )RUBY");
    texture_atlas_build(mrb, true, "art");
    EXPECT_EQ(slot_of("'art/hero.png'", 3), "art/hero@200.png 200");
    struct row {
        const char *answer;  // Ruby for $zub.answer
        bool hd;
    };
    const row rows[] = {
        {"{ 'art/hero.png' => info('art', 'hero') }", false},  // not asked at all
        {":raise", true},
        {"5", true},
        {"[['art/hero.png', info('art', 'hero')]]", true},  // pairs, but not a Hash
        {"RaisingPairs.new.merge!('art/hero.png' => info('art', 'hero'))", true},
    };
    for (const row &r : rows) {
        texture_atlas_build(mrb, true, "art");
        ASSERT_NE(slot_of("'art/hero.png'", 0), "absent");
        eval(("$zub.asked = nil; $zub.answer = " + std::string(r.answer)).c_str());
        texture_atlas_build(mrb, r.hd, "art");
        EXPECT_EQ(mrb->exc, nullptr) << r.answer;
        EXPECT_EQ(slot_of("'art/hero.png'", 0), "absent") << r.answer;
        mrb_value asked = eval("$zub.asked.inspect");
        EXPECT_STREQ(mrb_str_to_cstr(mrb, asked), r.hd ? "[\"art\"]" : "nil") << r.answer;
        eval("$zub.answer = { 'art/hero.png' => info('art', 'hero') }");
    }
}

TEST_F(TextureAtlas, ManyKeysAreEachFoundWithTheirOwnVariants)
{
    // Enough keys to make the table grow several times.
    mrb_value atlas = eval("(0...700).map { |i| [\"s/#{i}.png\", info('s', i.to_s)] }.to_h");
    ASSERT_EQ(texture_atlas_fill(mrb, atlas), 700u);
    for (int i = 0; i < 700; i++) {
        std::string key = "'s/" + std::to_string(i) + ".png'";
        ASSERT_EQ(slot_of(key.c_str(), 3), "s/" + std::to_string(i) + "@200.png 200") << key;
    }
    EXPECT_EQ(slot_of("'s/700.png'", 0), "absent");
    EXPECT_EQ(slot_of("'s/-1.png'", 0), "absent");
}
