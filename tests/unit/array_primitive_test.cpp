// Array primitives on the real framework: an Array sprite drawn through the
// framework's draw_sprite writes the record that the same sprite as a Hash
// writes, and marking Arrays (which share one class chain per kind) leaves
// each Array answering as one with its own singleton class would.
#include <gtest/gtest.h>

#include <SDL.h>

#include <mruby.h>
#include <mruby/compile.h>
#include <mruby/string.h>
#include <mruby/variable.h>

#include <string>
#include <vector>

#include "core/engine.h"
#include "core/threadstream.h"
#include "render/draw.h"
#include "render/draw_dispatch.h"
#include "render/primitive_encoders.h"
#include "render/primitive_reader.h"
#include "render/render_cmd.h"
#include "ruby/ffi.h"
#include "ruby/framework.h"
#include "ruby/ruby_call.h"

#include "draw_fixture.h"

namespace {

// Runs Ruby values through the real framework's marking and then into the encoders. The test
// compares the draw buffer's records and reads Ruby answers back through inspect.
class ArrayPrimitives : public DrawFixture {
protected:
    // The real framework and the engine's methods on it, before FFI::Draw.
    void before_drawing() override
    {
        // A null result is taken as the framework having loaded; anything else stops the test
        // before the runtime fields below are read from it.
        ASSERT_EQ(framework_load(mrb), nullptr);
        // The runtime record is filled from the loaded framework's ZUB module before ffi_register,
        // so it is complete when registration runs.
        engine_runtime.zub_module = mrb_module_get(mrb, "ZUB");
        engine_runtime.open_entity_class = mrb_class_get_under(mrb, engine_runtime.zub_module, "OpenEntity");
        engine_runtime.strict_entity_class = mrb_class_get_under(mrb, engine_runtime.zub_module, "StrictEntity");
        ffi_register(&engine_runtime, nullptr);
        // A raise during registration would leave mrb->exc set, and every later eval would start
        // from that pending exception.
        ASSERT_EQ(mrb->exc, nullptr);
    }

    void SetUp() override
    {
        DrawFixture::SetUp();
        // After a fatal failure in the fixture's own set-up, there is no usable state to define
        // classes on, so the test stops here.
        if (HasFatalFailure()) return;
        draw_dispatch_register(&engine_runtime);
        // The runtime's drawing methods without the rest of the runtime.
        eval("class DrawHost; include ZUB::Runtime::Draw; def initialize(d); @ffi_draw = d; end; end\n"
             "$host = DrawHost.new($ffi)\n"
             "def pushed(v); s = ZUB::OutputsArray.new(:sprites, :mark_as_sprite!, {}); s << v; s[0]; end");
        // The DrawHost from the eval above becomes the runtime, so drawing goes through
        // ZUB::Runtime::Draw with $ffi as its @ffi_draw. pushed(v) marks a value by appending it
        // to a sprites OutputsArray and hands back the stored element.
        engine_runtime.runtime = eval("$host");
    }

    std::string inspect(const std::string &source) { return ruby_inspect_cstr(mrb, eval(source)); }

    // The opcodes in the buffer; the first record, when it is a sprite.
    std::vector<uint32_t> records(render_sprite_record *sprite)
    {
        // ops() gives the opcode list; for a sprite, the buffer is then read again from its start:
        // the opcode integer first, then the record.
        std::vector<uint32_t> all = ops();
        if (!all.empty() && all[0] == RENDER_CMD_SPRITE) {
            threadstream_read_int(buf);
            render_cmd_read_sprite(buf, sprite);
            // The read position goes back to 0 so the buffer can be read again after this helper.
            buf->read_pos = 0;
        }
        return all;
    }
};

// Every field but the path (the path text lives in the buffer).
void expect_same_sprite(const render_sprite_record &a, const render_sprite_record &h, const std::string &what)
{
    // The two arrays list the same fields in the same order, so the index in a failure names the
    // field: for example, float field 7 is angle and integer field 6 is blendmode.
    const float floats_a[] = {a.x, a.y, a.z, a.w, a.h, a.angle_x, a.angle_y, a.angle, a.tile_x, a.tile_y,
                              a.tile_w, a.tile_h, a.source_x, a.source_y, a.source_w, a.source_h,
                              a.angle_anchor_x, a.angle_anchor_y};
    const float floats_h[] = {h.x, h.y, h.z, h.w, h.h, h.angle_x, h.angle_y, h.angle, h.tile_x, h.tile_y,
                              h.tile_w, h.tile_h, h.source_x, h.source_y, h.source_w, h.source_h,
                              h.angle_anchor_x, h.angle_anchor_y};
    for (size_t i = 0; i < sizeof floats_a / sizeof floats_a[0]; i++)
        EXPECT_FLOAT_EQ(floats_a[i], floats_h[i]) << what << ", float field " << i;
    const int32_t ints_a[] = {a.r, a.g, a.b, a.a, a.flip_horizontally, a.flip_vertically, a.blendmode,
                              a.texture_scale};
    const int32_t ints_h[] = {h.r, h.g, h.b, h.a, h.flip_horizontally, h.flip_vertically, h.blendmode,
                              h.texture_scale};
    for (size_t i = 0; i < sizeof ints_a / sizeof ints_a[0]; i++)
        EXPECT_EQ(ints_a[i], ints_h[i]) << what << ", integer field " << i;
}

} // namespace

TEST_F(ArrayPrimitives, ASpriteArrayWritesWhatTheSameHashWrites)
{
    // Every attribute by its position, in the sprite's order.
    const std::string full = "1, 2, 3, 4, 'p.png', 45, 128, 10, 20, 30, 1, 2, 3, 4, true, 0, 0.25, 0.75, 5, 6, 7, 8, 2";
    const std::string full_hash = "x: 1, y: 2, w: 3, h: 4, path: 'p.png', angle: 45, a: 128, r: 10, g: 20, b: 30, "
                                  "tile_x: 1, tile_y: 2, tile_w: 3, tile_h: 4, flip_horizontally: true, "
                                  "flip_vertically: 0, angle_anchor_x: 0.25, angle_anchor_y: 0.75, source_x: 5, "
                                  "source_y: 6, source_w: 7, source_h: 8, blendmode_enum: 2";
    struct sprite_case {
        std::string array, hash;
    } const cases[] = {
        {"[10, 20, 30, 40, 'sprites/a.png']", "{ x: 10, y: 20, w: 30, h: 40, path: 'sprites/a.png' }"},
        // Short: no size reads 0, no path draws "pixel".
        {"[10, 20]", "{ x: 10, y: 20, w: 0, h: 0 }"},
        {"[" + full + "]", "{ " + full_hash + " }"},
        // Elements past the last attribute are not read.
        {"[" + full + ", 99, :extra]", "{ " + full_hash + " }"},
        // What is no number takes the field's default; a missing size is 0.
        {"['a', :b, '30', nil, 'p.png']", "{ x: 'a', y: :b, w: '30', h: 0, path: 'p.png' }"},
        {"[1.5, 2.25, 8.0, 8, 'p.png', 30.5, nil, 0.5]",
         "{ x: 1.5, y: 2.25, w: 8.0, h: 8, path: 'p.png', angle: 30.5, r: 0.5 }"},
        // The path is drawn through its to_s.
        {"[0, 0, 8, 8, :hero]", "{ x: 0, y: 0, w: 8, h: 8, path: 'hero' }"},
        {"[0, 0, 8, 8, 5]", "{ x: 0, y: 0, w: 8, h: 8, path: '5' }"},
        // Nested Arrays are flattened by the marking.
        {"[[0, 0], 8, 8, 'p.png']", "{ x: 0, y: 0, w: 8, h: 8, path: 'p.png' }"},
        // Invisible: nothing is written either way.
        {"[0, 0, 8, 8, 'p.png', 0, 0]", "{ x: 0, y: 0, w: 8, h: 8, path: 'p.png', a: 0 }"},
        {"[0, 0, 8, 8, 'p.png', 0, 0.5]", "{ x: 0, y: 0, w: 8, h: 8, path: 'p.png', a: 0.5 }"},
    };
    for (const sprite_case &c : cases) {
        reset_buffer();
        // The Array goes through pushed so it carries the sprite marking, as it would after being
        // appended to outputs.
        render_encode_sprite_primitive(eval("pushed(" + c.array + ")"));
        EXPECT_EQ(mrb->exc, nullptr) << c.array;
        render_sprite_record from_array{};
        std::vector<uint32_t> array_ops = records(&from_array);
        // The path is copied out before reset_buffer, since its text lives in the buffer that the
        // hash encoding then overwrites.
        std::string array_path = from_array.path ? from_array.path : "<none>";
        reset_buffer();
        render_encode_sprite_hash(eval(c.hash));
        render_sprite_record from_hash{};
        std::vector<uint32_t> hash_ops = records(&from_hash);
        // Different opcode lists make the field comparison meaningless, so a mismatch ends the
        // test. An empty list (an invisible sprite) skips the comparison.
        ASSERT_EQ(array_ops, hash_ops) << c.array;
        if (array_ops.empty()) continue;
        EXPECT_EQ(array_path, from_hash.path ? from_hash.path : "<none>") << c.array;
        expect_same_sprite(from_array, from_hash, c.array);
    }
}

TEST_F(ArrayPrimitives, WhatOneArrayRedefinesStaysItsOwn)
{
    // $a gets its own path reader, and $c gets a draw_override that draws a solid. $b is marked
    // alike but is left unchanged, to show the redefinitions do not leak across.
    eval("$a = pushed([0, 0, 8, 8, 'a.png']); $b = pushed([0, 0, 8, 8, 'b.png'])\n"
         "def $a.path; 'own.png'; end\n"
         "$c = pushed([0, 0, 8, 8, 'c.png'])\n"
         "def $c.draw_override(ffi); ffi.draw_solid(1, 2, 3, 4, 5, 6, 7, 8); end");
    const struct {
        const char *value;
        std::vector<uint32_t> ops;
        const char *path;
    } cases[] = {
        {"$a", {RENDER_CMD_SPRITE}, "own.png"},
        {"$b", {RENDER_CMD_SPRITE}, "b.png"},
        {"$c", {RENDER_CMD_SOLID}, nullptr},
        {"pushed([0, 0, 8, 8, 'd.png']).freeze", {RENDER_CMD_SPRITE}, "d.png"},
    };
    for (const auto &c : cases) {
        reset_buffer();
        render_encode_sprite_primitive(eval(c.value));
        EXPECT_EQ(mrb->exc, nullptr) << c.value;
        render_sprite_record s{};
        EXPECT_EQ(records(&s), c.ops) << c.value;
        if (c.path) {
            EXPECT_STREQ(s.path, c.path) << c.value;
        }
    }
    // Only $a has a singleton method, and $b still answers its own path.
    EXPECT_EQ(inspect("[$a.singleton_methods(false), $b.singleton_methods(false), $b.path]"),
              "[[:path], [], \"b.png\"]");
}

// take_while stops at Array, and drop(1) removes the singleton class itself, so what remains is
// the marked kind's modules in lookup order.
TEST_F(ArrayPrimitives, MarkedArraysAnswerAsWithSingletonClassesOfTheirOwn)
{
    // The kind's modules come first, the last included first; the class
    // stays Array.
    EXPECT_EQ(inspect("a = [1, 2, 3, 4, 'p'].sprite\n"
                      "[a.class, a.singleton_class.ancestors.take_while { |m| m != Array }.drop(1)]"),
              "[Array, [ZUB::Primitive::Rect, ZUB::Primitive::Point, ZUB::Geometry, ZUB::Primitive::Sprite, "
              "ZUB::Primitive::Determined, ZUB::Primitive::Common]]");
    // Marked alike, changed one at a time: a module included into one
    // Array, or a later marking, is that Array's alone.
    EXPECT_EQ(inspect("module Shiny; def shine; :yes; end; end\n"
                      "a = [1, 2, 3, 4, 'p'].sprite; b = [5, 6, 7, 8, 'q'].sprite; c = [1, 2, 3, 4].sprite\n"
                      "a.singleton_class.include(Shiny); def c.own; :mine; end; c.solid\n"
                      "[a.respond_to?(:shine), b.respond_to?(:shine), c.primitive_marker, b.primitive_marker, "
                      "c.r, b.r, c.own, b.respond_to?(:own)]"),
              "[true, false, :solid, :sprite, nil, nil, :mine, false]");
    // A subclass of Array, a clone (it keeps the marking) and a dup (it
    // does not).
    EXPECT_EQ(inspect("class Pair < Array; end\n"
                      "p = Pair.new([1, 2, 3, 4, 'p']).sprite; m = [1, 2, 3, 4, 'p'].sprite\n"
                      "[p.class, p.path, p.primitive_marker, m.clone.primitive_marker, m.dup.primitive_marker]"),
              "[Pair, \"p\", :sprite, :sprite, nil]");
    // Object does not answer id with a value here, and point marks an Array as :pending rather
    // than with a final kind.
    EXPECT_EQ(inspect("[Object.new.primitive_marker, Object.new.id, [1].line.primitive_marker, "
                      "[1].label.primitive_marker, [1].border.primitive_marker, [1].point.primitive_marker]"),
              "[nil, nil, :line, :label, :border, :pending]");
    // The sprite readers take no argument, so passing one raises ArgumentError.
    EXPECT_EQ(inspect("begin; [1, 2].sprite.x(1); rescue ArgumentError => e; e.class; end"), "ArgumentError");
}

TEST_F(ArrayPrimitives, CollectionsTellArrayPrimitivesAndRegisterTheirIds)
{
    const struct {
        const char *array;
        const char *primitive;
    } cases[] = {
        {"[]", "false"},
        {"[1]", "true"},
        {"[{}, 'x']", "true"},
        {"[[1, 2]]", "true"},             // a point first
        {"[[1, 2, 3]]", "false"},
        {"[[1, 'a'], [3, 4, 5]]", "true"},  // a colour second
        {"[[1, 'a'], [3, 4]]", "false"},
        {"[{}, {}]", "false"},
    };
    // array_primitive? is asked about a value before it is appended. An empty Array or two Hashes
    // count as no primitive; a leading point, or a colour after a point, counts as one.
    for (const auto &c : cases)
        EXPECT_EQ(inspect(std::string("ZUB::OutputsArray.new(:solids, :mark_as_solid!, {}).array_primitive?(") +
                          c.array + ")"),
                  c.primitive)
            << c.array;
    // The counter is cleared first. Appending v and then an Array of two rects leaves three
    // entries and a count of 3, so the nested rects were added one by one. v's id of :hero makes
    // it reachable as s[:hero].
    EXPECT_EQ(inspect("s = ZUB::OutputsArray.new(:solids, :mark_as_solid!, {})\n"
                      "$perf_counter_primitive_is_array = nil\n"
                      "v = [0, 0, 10, 10]; def v.id; :hero; end\n"
                      "s << v; s << [[1, 1, 2, 2], [3, 3, 4, 4]]\n"
                      "[s.length, s[:hero].equal?(v), v.primitive_marker, $perf_counter_primitive_is_array, "
                      "s.reference_name, s.mark_method, s.outputs_with_ids.keys]"),
              "[3, true, :solid, 3, :solids, :mark_as_solid!, [:hero]]");
}

namespace {

// Messages caught from SDL's log while the output function is swapped in.
std::vector<std::string> logged;

void capture_log(void *, int, SDL_LogPriority, const char *message)
{
    logged.push_back(message);
}

} // namespace

TEST_F(ArrayPrimitives, AReaderThatRaisesIsReportedAsTheSpritesConversionFailure)
{
    // The previous log output is saved and put back before any check, so a failed assertion cannot
    // leave SDL writing into this test's vector.
    SDL_LogOutputFunction saved_fn = nullptr;
    void *saved_data = nullptr;
    SDL_LogGetOutputFunction(&saved_fn, &saved_data);
    SDL_LogSetOutputFunction(capture_log, nullptr);
    logged.clear();
    // The angle reader raises while the sprite is being converted.
    render_encode_sprite_primitive(eval("a = pushed([0, 0, 8, 8, 'a.png']); def a.angle; raise 'no angle'; end; a"));
    SDL_LogSetOutputFunction(saved_fn, saved_data);
    // The raise stays inside the encoder: no exception is left pending and nothing is written.
    // Exactly one log line names the Array, the sprite kind and the raised message.
    EXPECT_EQ(mrb->exc, nullptr);
    EXPECT_TRUE(ops().empty());
    ASSERT_EQ(logged.size(), 1u);
    EXPECT_NE(logged[0].find("Failed to convert [0, 0, 8, 8, \"a.png\"] for rendering (sprite)."), std::string::npos)
        << logged[0];
    EXPECT_NE(logged[0].find("no angle"), std::string::npos) << logged[0];
}
