// The native drawing paths on a bare interpreter: value rules, the encoders,
// the primitive reader and the FFI::Draw methods, checked through the records
// they append to the command buffer.
#include <gtest/gtest.h>

#include <mruby.h>
#include <mruby/compile.h>
#include <mruby/string.h>
#include <mruby/variable.h>

#include <cmath>
#include <string>
#include <vector>

#include "core/engine.h"
#include "core/threadstream.h"
#include "render/draw.h"
#include "render/frame_outputs.h"
#include "render/primitive_encoders.h"
#include "render/primitive_reader.h"
#include "render/render_cmd.h"
#include "ruby/ruby_call.h"

#include "draw_fixture.h"

namespace {

// Adds Ruby entity classes and a runtime object, then points engine_runtime at them, so the
// primitive encoders can tell hashes, open entities, strict entities and plain objects apart.
class DrawNative : public DrawFixture {
protected:
    void SetUp() override
    {
        DrawFixture::SetUp();
        // Stops when the base SetUp failed fatally, because eval would run on a missing
        // interpreter.
        if (HasFatalFailure()) return;
        // Stand-ins for the framework's entity classes and runtime object.
        eval("module ZUB; class OpenEntity; def initialize(h); @hash = h; end; "
             "def as_hash; $as_hash_calls = ($as_hash_calls || 0) + 1; @hash; end; end; "
             "class StrictEntity; end; end\n"
             "class FakeRuntime; attr_reader :drawn; def draw_sprite(v); (@drawn ||= []) << v; nil; end; "
             "def draw_line(v); (@drawn ||= []) << v; nil; end; end\n"
             "$runtime = FakeRuntime.new");
        // OpenEntity#as_hash counts its calls in $as_hash_calls, so a test can tell whether the
        // hash was read directly or through the method.
        engine_runtime.open_entity_class = mrb_class_get_under(mrb, mrb_module_get(mrb, "ZUB"), "OpenEntity");
        engine_runtime.strict_entity_class = mrb_class_get_under(mrb, mrb_module_get(mrb, "ZUB"), "StrictEntity");
        // FakeRuntime keeps every value handed to its draw_sprite or draw_line in drawn;
        // DrawOverrideArraysAndNilGoElsewhere counts them.
        engine_runtime.runtime = mrb_gv_get(mrb, mrb_intern_lit(mrb, "$runtime"));
    }
};

} // namespace

// The table expects nil to be visible, and false, true, Symbols, Strings and Arrays to be hidden.
// Integers are visible unless 0 or 4294967296. Floats between -1 and 1 exclusive are hidden, while
// 1.0, -1.0 and NaN are visible.
TEST_F(DrawNative, AlphaVisibility)
{
    struct alpha_case {
        const char *value;
        bool visible;
    } const cases[] = {
        {"nil", true},          {"false", false},     {"true", false},       {"0", false},
        {"4294967296", false},  {"256", true},        {"-3", true},          {"0.5", false},
        {"-0.99", false},       {"1.0", true},        {"-1.0", true},        {"Float::NAN", true},
        {":a", false},          {"'255'", false},     {"[255]", false},      {"255", true},
    };
    for (const alpha_case &c : cases)
        EXPECT_EQ(render_alpha_visible(eval(c.value)), c.visible) << c.value;
}

// Worked values: -2.75 and 255.9 truncate toward zero to -2 and 255. 4294967297 keeps its low 32
// bits, giving 1, while as a float it rounds to 4294967296. 3.0e9 fits a float but not an int32,
// so only the int falls back to -5. 1.0e300, NaN and infinity fall back in both.
TEST_F(DrawNative, NumberFieldsTakeTheirDefaultForAnythingButAFittingNumber)
{
    struct number_case {
        const char *value;
        float as_float;
        int32_t as_int;
    } const cases[] = {
        {"7", 7.0f, 7},
        {"-2.75", -2.75f, -2},
        {"255.9", 255.9f, 255},
        {"4294967297", 4294967296.0f, 1},  // an integer field keeps the low 32 bits
        {"4611686018427387905", 4611686018427387904.0f, 1},  // beyond the immediate range
        {"Float::NAN", -5.0f, -5},
        {"Float::INFINITY", -5.0f, -5},
        {"1.0e300", -5.0f, -5},
        {"3.0e9", 3.0e9f, -5},
        {"nil", -5.0f, -5},
        {"true", -5.0f, -5},
        {"'12'", -5.0f, -5},
        {":x", -5.0f, -5},
    };
    for (const number_case &c : cases) {
        mrb_value v = eval(c.value);
        EXPECT_FLOAT_EQ(draw_value_float(v, -5.0f), c.as_float) << c.value;
        EXPECT_EQ(draw_value_int(v, -5), c.as_int) << c.value;
    }
    // Ruby truthiness, not the number: 0 is truthy and gives 1; only false and nil give 0.
    EXPECT_EQ(draw_value_flag(eval("0")), 1);
    EXPECT_EQ(draw_value_flag(eval("false")), 0);
    EXPECT_EQ(draw_value_flag(eval("nil")), 0);
}

// Only the rectangle comes from the hash. The path defaults to "pixel", colour and alpha to 255,
// tile and source sizes to -1, anchors to 0.5, blendmode to 1 and texture_scale to 100.
TEST_F(DrawNative, SpriteHashWithOnlyARectangleGetsEveryDefault)
{
    render_encode_sprite_hash(eval("{ x: 1, y: 2, w: 30, h: 40 }"));
    render_sprite_record s = only_sprite();
    EXPECT_STREQ(s.path, "pixel");
    EXPECT_EQ(s.x, 1);
    EXPECT_EQ(s.y, 2);
    EXPECT_EQ(s.w, 30);
    EXPECT_EQ(s.h, 40);
    EXPECT_EQ(s.z, 0);
    EXPECT_EQ(s.angle, 0);
    EXPECT_EQ(s.r, 255);
    EXPECT_EQ(s.g, 255);
    EXPECT_EQ(s.b, 255);
    EXPECT_EQ(s.a, 255);
    EXPECT_EQ(s.tile_x, 0);
    EXPECT_EQ(s.tile_w, -1);
    EXPECT_EQ(s.tile_h, -1);
    EXPECT_EQ(s.source_w, -1);
    EXPECT_EQ(s.source_h, -1);
    EXPECT_EQ(s.flip_horizontally, 0);
    EXPECT_FLOAT_EQ(s.angle_anchor_x, 0.5f);
    EXPECT_FLOAT_EQ(s.angle_anchor_y, 0.5f);
    EXPECT_EQ(s.blendmode, 1);
    EXPECT_EQ(s.texture_scale, 100);
}

// The alpha 0, false and 'x' cases write no record at all. 255.9 is truncated to 255, and
// flip_horizontally: 0 becomes 1 because 0 is truthy. A Symbol path gives its name, a path with a
// NUL byte is cut there, and a non-text path keeps "pixel". The last row has x2 to y3 but no
// source_x3 and is still a sprite.
TEST_F(DrawNative, SpriteHashValues)
{
    struct sprite_case {
        const char *hash;
        bool written;
        const char *path;
        int32_t a;
        int32_t flip_h;
    } const cases[] = {
        {"{ a: 0 }", false, "", 0, 0},
        {"{ a: false }", false, "", 0, 0},
        {"{ a: 'x' }", false, "", 0, 0},
        {"{ a: 255.9 }", true, "pixel", 255, 0},
        {"{ flip_horizontally: 0 }", true, "pixel", 255, 1},
        {"{ path: :hero }", true, "hero", 255, 0},
        {"{ path: 'sprites/a.png' }", true, "sprites/a.png", 255, 0},
        {"{ path: \"cut\\0off\" }", true, "cut", 255, 0},
        {"{ path: 5 }", true, "pixel", 255, 0},
        {"{ path: 'x', x2: 1, y2: 2, x3: 3, y3: 4 }", true, "x", 255, 0},
    };
    for (const sprite_case &c : cases) {
        // Each case starts from an empty buffer so only its own record is counted.
        reset_buffer();
        render_encode_sprite_hash(eval(c.hash));
        std::vector<uint32_t> all = ops();
        if (!c.written) {
            EXPECT_TRUE(all.empty()) << c.hash;
            continue;
        }
        render_sprite_record s = only_sprite();
        EXPECT_STREQ(s.path, c.path) << c.hash;
        EXPECT_EQ(s.a, c.a) << c.hash;
        EXPECT_EQ(s.flip_horizontally, c.flip_h) << c.hash;
    }
}

// Only source_x3 is added compared with the last SpriteHashValues row, and it turns the record
// into a triangle. A Hash triangle keeps the sprite defaults: r and a 255, path "pixel", blendmode
// 1, texture_scale 100. source_x3 false is written as 0.
TEST_F(DrawNative, SpriteHashWithSourceX3IsATriangleEvenWhenFalse)
{
    render_encode_sprite_hash(eval("{ x: 1, y: 2, x2: 3, y2: 4, x3: 5, y3: 6, source_x3: false, g: 9 }"));
    render_triangle_record t = only_triangle();
    EXPECT_EQ(t.x, 1);
    EXPECT_EQ(t.y3, 6);
    EXPECT_EQ(t.r, 255);
    EXPECT_EQ(t.g, 9);
    EXPECT_EQ(t.a, 255);
    EXPECT_STREQ(t.path, "pixel");
    EXPECT_EQ(t.source_x3, 0);
    EXPECT_EQ(t.blendmode, 1);
    EXPECT_EQ(t.texture_scale, 100);
}

// The cases show the end point follows y2. Without y2 it is (x + w, y + h) with missing w and h as
// 0, so x2: 30 alone gives (10, 20). With y2, x2 and y2 are taken as given and a missing x2 is 0.
// Lines default r to 0, and a: 0 still writes a line.
TEST_F(DrawNative, LineHashEndPoints)
{
    struct line_case {
        const char *hash;
        float x2, y2;
        int32_t r, a;
    } const cases[] = {
        {"{ x: 10, y: 20, w: 5, h: 0 }", 15, 20, 0, 255},
        {"{ x: 10, y: 20, x2: 30 }", 10, 20, 0, 255},
        {"{ x: 10, y: 20, x2: 30, y2: 40 }", 30, 40, 0, 255},
        {"{ x: 10, y: 20, y2: 40 }", 0, 40, 0, 255},
        {"{ x: 1, y: 1, x2: 2, y2: 2, a: 0, r: 7 }", 2, 2, 7, 0},
    };
    for (const line_case &c : cases) {
        reset_buffer();
        render_encode_line_hash(eval(c.hash));
        render_line_record l = only_line();
        EXPECT_EQ(l.x2, c.x2) << c.hash;
        EXPECT_EQ(l.y2, c.y2) << c.hash;
        EXPECT_EQ(l.r, c.r) << c.hash;
        EXPECT_EQ(l.a, c.a) << c.hash;
        EXPECT_EQ(l.blendmode, 1) << c.hash;
    }
}

TEST_F(DrawNative, HashReadersRefuseOtherValuesAndSurviveARaisingDefault)
{
    // Neither an Array nor nil is read as a hash here, so neither call writes anything.
    render_encode_sprite_hash(eval("[1, 2, 3, 4]"));
    render_encode_line_hash(eval("nil"));
    EXPECT_TRUE(ops().empty());
    // A default block that raises: reported by the caller, no partial record.
    render_encode_sprite_primitive(eval("Hash.new { |h, k| raise 'no ' + k.to_s }"));
    EXPECT_NE(mrb->exc, nullptr);
    mrb->exc = nullptr;
    EXPECT_TRUE(ops().empty());
    EXPECT_EQ(buf->error, 0);
}

// A sprite is read from the entity's hash without calling as_hash, so the counter stays 0; the
// line encoder calls as_hash once.
TEST_F(DrawNative, OpenEntitySpritesReadTheirHashDirectlyLinesCallAsHash)
{
    eval("$as_hash_calls = 0");
    render_encode_sprite_primitive(eval("ZUB::OpenEntity.new({ x: 5, y: 6, w: 7, h: 8, r: 1 })"));
    EXPECT_EQ(mrb_integer(eval("$as_hash_calls")), 0);
    render_sprite_record s = only_sprite();
    EXPECT_EQ(s.x, 5);
    EXPECT_EQ(s.r, 1);
    reset_buffer();
    render_encode_line_primitive(eval("ZUB::OpenEntity.new({ x: 5, y: 6, x2: 7, y2: 8 })"));
    EXPECT_EQ(mrb_integer(eval("$as_hash_calls")), 1);
    render_line_record l = only_line();
    EXPECT_EQ(l.x2, 7);
}

// Values come from instance variables. A missing @angle reads 0 without calling angle, any call
// would raise through method_missing, and @flip_vertically true is written as 1.
TEST_F(DrawNative, StrictEntitiesAreReadFromInstanceVariablesWithoutCalls)
{
    eval("class Thing < ZUB::StrictEntity\n"
         "  def initialize; @x = 3; @y = 4; @w = 10; @h = 20; @path = 'p.png'; @flip_vertically = true; end\n"
         "  def angle; raise 'angle must not be called'; end\n"
         "  def method_missing(*a); raise 'nothing may be called'; end\n"
         "end");
    render_encode_sprite_primitive(eval("Thing.new"));
    EXPECT_EQ(mrb->exc, nullptr);
    render_sprite_record s = only_sprite();
    EXPECT_STREQ(s.path, "p.png");
    EXPECT_EQ(s.x, 3);
    EXPECT_EQ(s.h, 20);
    EXPECT_EQ(s.angle, 0);
    EXPECT_EQ(s.flip_vertically, 1);
    EXPECT_EQ(s.flip_horizontally, 0);
}

// method_missing supplies x as 12 even though respond_to_missing? answers false. A third call to w
// would return 99, so s.w == 0 shows w is read twice and false, not being a number, reads as 0.
TEST_F(DrawNative, PlainObjectsAreReadThroughTheirMethods)
{
    eval("class Obj\n"
         "  def initialize(w, h); @w = w; @h = h; @calls = 0; end\n"
         "  def w; @calls += 1; @calls > 2 ? 99 : @w; end\n"
         "  def h; @h; end\n"
         "  def method_missing(name, *args); name == :x ? 12 : nil; end\n"
         "  def respond_to_missing?(*); false; end\n"
         "end");
    // w false and h nil: a sprite (false is not nil); w is asked twice.
    render_encode_sprite_primitive(eval("Obj.new(false, nil)"));
    render_sprite_record s = only_sprite();
    EXPECT_EQ(s.x, 12);
    EXPECT_EQ(s.w, 0);
    reset_buffer();
    // With w and h both nil the object becomes a triangle, and its path still defaults to "pixel".
    render_encode_sprite_primitive(eval("Obj.new(nil, nil)"));
    render_triangle_record t = only_triangle();
    EXPECT_EQ(t.x, 12);
    EXPECT_STREQ(t.path, "pixel");
}

TEST_F(DrawNative, AnAttributeThatRaisesDoesNotStopTheReading)
{
    eval("class Flaky\n"
         "  def x; raise 'x broke'; end\n"
         "  def y; 5; end\n"
         "  def w; 10; end\n"
         "  def h; 10; end\n"
         "  def method_missing(*); nil; end\n"
         "end\n"
         "class Faded < Flaky; def a; raise 'a broke'; end; end");
    render_encode_sprite_primitive(eval("Flaky.new"));
    // The raising x reads as 0 and reading goes on, so y is still 5.
    ASSERT_NE(mrb->exc, nullptr);  // left for the caller to report
    mrb->exc = nullptr;
    render_sprite_record s = only_sprite();
    EXPECT_EQ(s.x, 0);
    EXPECT_EQ(s.y, 5);
    reset_buffer();
    // An alpha that raised holds the exception: not visible.
    render_encode_sprite_primitive(eval("Faded.new"));
    mrb->exc = nullptr;
    EXPECT_TRUE(ops().empty());
}

// draw_override receives the same object as engine_runtime.ffi_draw, and what it draws through
// that object lands in the buffer: the solid with alpha 8.
TEST_F(DrawNative, DrawOverrideArraysAndNilGoElsewhere)
{
    eval("class Custom; def x; 1; end; def w; 1; end; def h; 1; end\n"
         "  def draw_override(ffi); $got = ffi; ffi.draw_solid(1, 2, 3, 4, 5, 6, 7, 8); end; end");
    render_encode_sprite_primitive(eval("Custom.new"));
    EXPECT_TRUE(mrb_obj_equal(mrb, eval("$got"), engine_runtime.ffi_draw));
    render_rect_record r = only<render_rect_record>(RENDER_CMD_SOLID, render_cmd_read_rect);
    EXPECT_EQ(r.a, 8);
    reset_buffer();
    // Of the four calls below, two reach FakeRuntime, which records two values, and none writes a
    // record.
    render_encode_sprite_primitive(eval("[1, 2, 3, 4, 'a.png']"));
    render_encode_line_primitive(eval("[1, 2, 3, 4]"));
    render_encode_sprite_primitive(mrb_nil_value());
    render_encode_line_primitive(mrb_nil_value());
    EXPECT_TRUE(ops().empty());
    EXPECT_EQ(mrb_integer(eval("$runtime.drawn.length")), 2);
}

TEST_F(DrawNative, RectangleMethods)
{
    // A nil alpha is written as 255, with blendmode 1 by default.
    eval("$ffi.draw_solid(1, 2, 3, 4, 10, 20, 30, nil)");
    render_rect_record r = only<render_rect_record>(RENDER_CMD_SOLID, render_cmd_read_rect);
    EXPECT_EQ(r.a, 255);
    EXPECT_EQ(r.blendmode, 1);
    EXPECT_EQ(r.r, 10);
    reset_buffer();
    // Alpha 0 and 0.2 are both hidden, for solids and borders alike.
    eval("$ffi.draw_solid(1, 2, 3, 4, 10, 20, 30, 0)");
    eval("$ffi.draw_border(1, 2, 3, 4, 10, 20, 30, 0.2)");
    EXPECT_TRUE(ops().empty());
    // A missing alpha argument raises before anything is written.
    EXPECT_EQ(eval_raises("$ffi.draw_solid(1, 2, 3, 4, 10, 20, 30)"), "ArgumentError");
    EXPECT_TRUE(ops().empty());
    // The nil colour channels are written as 0, and the last two arguments become blendmode 3 and
    // z 9.
    eval("$ffi.draw_vr_border(1, 2, 3, 4, nil, nil, nil, 7, 3, 9)");
    r = only<render_rect_record>(RENDER_CMD_BORDER, render_cmd_read_rect);
    EXPECT_EQ(r.z, 9);
    EXPECT_EQ(r.blendmode, 3);
    EXPECT_EQ(r.r, 0);
}

TEST_F(DrawNative, LineMethods)
{
    // With y2 nil, draw_line writes the end point (0, 0), while draw_vr_line below keeps x2 10 and
    // writes y2 0.
    eval("$ffi.draw_line(0, 0, 10, nil, 1, 2, 3, 4)");
    render_line_record l = only_line();
    EXPECT_EQ(l.x2, 0);
    EXPECT_EQ(l.y2, 0);
    reset_buffer();
    eval("$ffi.draw_vr_line(5, 6, 10, nil, 1, 2, 3, 4, nil, 2)");
    l = only_line();
    EXPECT_EQ(l.x2, 10);
    EXPECT_EQ(l.y2, 0);
    EXPECT_EQ(l.z, 2);
    reset_buffer();
    // Alpha 0 hides the line, so nothing is written.
    eval("$ffi.draw_line_2(0, 0, 10, 10, 1, 2, 3, 0, 2)");
    EXPECT_TRUE(ops().empty());
}

TEST_F(DrawNative, LabelMethods)
{
    // A nil font is written as a null path, a nil alpha as 255, and a nil vertical alignment as 2.
    eval("$ffi.draw_label(1, 2, 'hi', 3, 1, 4, 5, 6, nil, nil)");
    render_label_record lb = only_label();
    EXPECT_STREQ(lb.text, "hi");
    EXPECT_EQ(lb.font, nullptr);
    EXPECT_EQ(lb.size_enum, 3);
    EXPECT_EQ(lb.alignment, 1);
    EXPECT_EQ(lb.a, 255);
    EXPECT_EQ(lb.vertical_alignment, 2);
    EXPECT_EQ(lb.blendmode, 1);
    reset_buffer();
    // The text must be a String: nil raises TypeError.
    EXPECT_EQ(eval_raises("$ffi.draw_label(1, 2, nil, 3, 1, 4, 5, 6, nil, nil)"), "TypeError");
    // The nil colour and alpha slots and an explicit vertical alignment of 0 are checked alongside
    // font, blendmode and z.
    eval("$ffi.draw_vr_label(1, 2, 'x', nil, nil, nil, nil, nil, nil, 'f.ttf', 0, 2, 7)");
    lb = only_label();
    EXPECT_STREQ(lb.font, "f.ttf");
    EXPECT_EQ(lb.vertical_alignment, 0);
    EXPECT_EQ(lb.blendmode, 2);
    EXPECT_EQ(lb.z, 7);
}

TEST_F(DrawNative, SpriteAndTriangleMethods)
{
    // The five-argument form writes colour and alpha as 255.
    eval("$ffi.draw_sprite(1, 2, 3, 4, 'a.png')");
    render_sprite_record s = only_sprite();
    EXPECT_STREQ(s.path, "a.png");
    EXPECT_EQ(s.a, 255);
    EXPECT_EQ(s.r, 255);
    reset_buffer();
    // Alpha 0 hides the sprite, so nothing is written.
    eval("$ffi.draw_sprite_2(1, 2, 3, 4, 'a.png', 45, 0)");
    EXPECT_TRUE(ops().empty());
    // true for flip_horizontally is written as 1, and the anchor argument 0 overrides the 0.5
    // default.
    eval("$ffi.draw_sprite_4(1, 2, 3, 4, 'a.png', 45, 9, 1, 2, 3, 0, 0, 8, 8, true, false, 0, 1, 2, 3, 4, 5, 4)");
    s = only_sprite();
    EXPECT_EQ(s.angle, 45);
    EXPECT_EQ(s.a, 9);
    EXPECT_EQ(s.tile_w, 8);
    EXPECT_EQ(s.flip_horizontally, 1);
    EXPECT_EQ(s.angle_anchor_x, 0);
    EXPECT_EQ(s.source_h, 5);
    EXPECT_EQ(s.blendmode, 4);
    reset_buffer();
    // Unlike a Hash triangle, the method with nils writes a null path, r 0, a 255 and z2 0.
    eval("$ffi.draw_triangle(1, 2, 3, 4, 5, 6, nil, nil, nil, nil, nil, nil, nil, nil, nil, nil, nil, nil)");
    render_triangle_record t = only_triangle();
    EXPECT_EQ(t.path, nullptr);
    EXPECT_EQ(t.r, 0);
    EXPECT_EQ(t.a, 255);
    EXPECT_EQ(t.z2, 0);
    reset_buffer();
    // The vertex z values come through: z3 is 9, and the path and blendmode 2 are written.
    eval("$ffi.draw_vr_triangle(1, 2, 3, 4, 5, 6, 7, 8, 9, 1, 1, 1, 1, 'p', 0, 0, 0, 0, 0, 0, 2)");
    t = only_triangle();
    EXPECT_EQ(t.z3, 9);
    EXPECT_STREQ(t.path, "p");
    EXPECT_EQ(t.blendmode, 2);
}

TEST_F(DrawNative, ScreenshotWithoutColourIsSavedAsDrawn)
{
    // A screenshot is a top-level command, so the pass place set by the fixture is left first.
    draw_place_set(DRAW_PLACE_TOP_LEVEL);
    const char *sprite_args = "nil, nil, nil, nil, false, false, nil, nil, nil, nil, nil, nil";
    // With a nil tolerance the record carries RENDER_SCREENSHOT_NO_KEY.
    eval(std::string("$ffi.draw_screenshot('s.png', 0, 0, 1280, 720, nil, nil, nil, nil, nil, ") + sprite_args + ")");
    render_screenshot_record sc = only_screenshot();
    EXPECT_STREQ(sc.path, "s.png");
    EXPECT_EQ(sc.w, 1280);
    EXPECT_EQ(sc.tolerance, RENDER_SCREENSHOT_NO_KEY);
    reset_buffer();
    // With a tolerance of 3 the key colour is recorded too: r 10 and g 20, with b and a 0.
    eval(std::string("$ffi.draw_screenshot('s.png', 0, 0, 8, 8, 3, 0, 10, 20, nil, ") + sprite_args + ")");
    sc = only_screenshot();
    EXPECT_EQ(sc.tolerance, 3);
    EXPECT_EQ(sc.r, 10);
    EXPECT_EQ(sc.g, 20);
    EXPECT_EQ(sc.b, 0);
    EXPECT_EQ(sc.a, 0);
}

TEST_F(DrawNative, TopLevelCommands)
{
    draw_place_set(DRAW_PLACE_TOP_LEVEL);
    // Origins keep their fractions as floats, and the y direction is written as -1.
    eval("$ffi.set_grid(640, 360.5, -1.0)");
    render_grid_record g = only<render_grid_record>(RENDER_CMD_SET_GRID, render_cmd_read_grid);
    EXPECT_EQ(g.origin_x, 640);
    EXPECT_EQ(g.origin_y, 360.5f);
    EXPECT_EQ(g.y_direction, -1);

    struct int_case {
        const char *call;
        uint32_t op;
        int32_t value;
    } const cases[] = {
        {"$ffi.toggle_cursor(nil)", RENDER_CMD_SHOW_CURSOR, 0},
        {"$ffi.toggle_cursor(0)", RENDER_CMD_SHOW_CURSOR, 1},
        {"$ffi.toggle_fullscreen(true)", RENDER_CMD_SET_FULLSCREEN, 1},
        {"$ffi.set_mouse_grab(2)", RENDER_CMD_MOUSE_GRAB, 2},
        {"$ffi.set_mouse_grab(7)", RENDER_CMD_MOUSE_GRAB, 7},
    };
    for (const int_case &c : cases) {
        reset_buffer();
        eval(c.call);
        EXPECT_EQ(ops(), std::vector<uint32_t>{c.op}) << c.call;
        // Offset 4 skips the opcode word to the single integer field.
        buf->read_pos = 4;
        EXPECT_EQ((int32_t)threadstream_read_int(buf), c.value) << c.call;
    }

    reset_buffer();
    // A nil cursor path is written as a null path, with the hot spot kept.
    eval("$ffi.set_cursor(nil, 3, 4)");
    render_cursor_image_record c = only<render_cursor_image_record>(RENDER_CMD_SET_CURSOR_IMAGE,
                                                                    render_cmd_read_cursor_image);
    EXPECT_EQ(c.path, nullptr);
    EXPECT_EQ(c.hot_y, 4);
    reset_buffer();
    eval("$ffi.unload_sprite('a.png'); $ffi.openurl('http://x'); $ffi.set_system_cursor('hand')");
    EXPECT_EQ(ops(), (std::vector<uint32_t>{RENDER_CMD_UNLOAD_TEXTURE, RENDER_CMD_OPEN_URL,
                                            RENDER_CMD_SET_SYSTEM_CURSOR}));
}

TEST_F(DrawNative, PixelUploads)
{
    draw_place_set(DRAW_PLACE_TOP_LEVEL);
    // Each integer is written as 4 little-endian bytes: 255 as FF 00 00 00 and 65280 as 00 FF 00
    // 00. A 2 by 1 upload holds 8 bytes.
    eval("$ffi.upload_pixel_array('pa', 2, 1, [255, 65280])");
    render_upload_record u = only<render_upload_record>(RENDER_CMD_UPLOAD_PIXELS, render_cmd_read_upload);
    EXPECT_STREQ(u.name, "pa");
    EXPECT_EQ(u.width, 2);
    EXPECT_EQ(u.height, 1);
    ASSERT_EQ(u.pixels_length, 8u);
    const uint8_t expected[8] = {0xFF, 0, 0, 0, 0, 0xFF, 0, 0};
    for (int i = 0; i < 8; i++)
        EXPECT_EQ(u.pixels[i], expected[i]) << i;
    // Sizes that do not match the Array, or that are not positive, upload nothing.
    reset_buffer();
    // 2 by 2 needs 4 elements but the Array has 3. The next calls use negative sizes and sizes
    // beyond 32 bits, and none of the three writes a record.
    eval("$ffi.upload_pixel_array('pa', 2, 2, [1, 2, 3])");
    eval("$ffi.upload_pixel_array('pa', -1, -3, [1, 2, 3])");
    eval("$ffi.upload_pixel_array('pa', 4294967296, 4294967296, [])");
    EXPECT_TRUE(ops().empty());
}

TEST_F(DrawNative, NothingIsWrittenWithoutABuffer)
{
    // With no buffer, methods, commands and encoders all skip writing without raising.
    render_current_commands = nullptr;
    eval("$ffi.draw_solid(1, 2, 3, 4, 10, 20, 30, nil); $ffi.set_grid(1, 2, 1)");
    render_encode_sprite_hash(eval("{ x: 1 }"));
    // Restored before ops(), which reads through buf.
    render_current_commands = buf;
    EXPECT_TRUE(ops().empty());
}

namespace {

// The little-endian words a writer puts into the buffer.
struct byte_list {
    std::vector<uint8_t> bytes;

    // Appends the word low byte first, matching the little-endian layout the encoders write.
    byte_list &i(int32_t v)
    {
        for (int k = 0; k < 4; k++)
            bytes.push_back((uint8_t)((uint32_t)v >> (8 * k)));
        return *this;
    }

    // Copies the float's bit pattern, so the comparison is bit-exact rather than numeric.
    byte_list &f(float v)
    {
        uint32_t u;
        memcpy(&u, &v, 4);
        return i((int32_t)u);
    }

    // A byte record: the length, the bytes, a terminating 0 and padding to 4.
    byte_list &text(const std::string &t)
    {
        // Example: "pixel" gives length 5, five bytes, then three zeros to reach 8; a 4-byte text
        // still gets four zeros.
        i((int32_t)t.size());
        for (char c : t)
            bytes.push_back((uint8_t)c);
        do {
            bytes.push_back(0);
        } while (bytes.size() % 4 != 0);
        return *this;
    }
};

} // namespace

// The full expected layout: opcode (4 bytes), path text (12 bytes), then 26 four-byte fields, 120
// bytes in all.
TEST_F(DrawNative, BareSpriteHashBytes)
{
    render_encode_sprite_primitive(eval("{ x: 1, y: 2, w: 30, h: 40 }"));
    byte_list want;
    want.i(RENDER_CMD_SPRITE).text("pixel");
    want.f(1).f(2).f(0).f(30).f(40);       // x y z w h
    want.f(0).f(0).f(0);                   // angle_x angle_y angle
    want.i(255).i(255).i(255).i(255);      // r g b a
    want.f(0).f(0).f(-1).f(-1);            // tile_x tile_y tile_w tile_h
    want.f(0).f(0).f(-1).f(-1);            // source_x source_y source_w source_h
    want.i(0).i(0);                        // flips
    want.f(0.5f).f(0.5f);                  // angle anchors
    want.i(1).i(100);                      // blendmode, texture scale
    // Comparing the length first gives a clear failure before the byte-by-byte check.
    ASSERT_EQ(buf->length, want.bytes.size());
    EXPECT_EQ(std::vector<uint8_t>(buf->data, buf->data + buf->length), want.bytes);
}

// The same three alphas hide a Hash sprite, a plain-object sprite and a Hash triangle alike, while
// nil shows both kinds of sprite with alpha 255.
TEST_F(DrawNative, AlphaZeroHalfAndFalseHideASpriteNilShowsIt)
{
    eval("class Tinted; def initialize(a); @a = a; end; def a; @a; end; def w; 4; end; def h; 4; end\n"
         "  def method_missing(*); nil; end; def respond_to_missing?(*); false; end; end");
    for (const char *a : {"0", "0.5", "false"}) {
        reset_buffer();
        render_encode_sprite_primitive(eval(std::string("{ x: 1, y: 1, w: 4, h: 4, a: ") + a + " }"));
        render_encode_sprite_primitive(eval(std::string("Tinted.new(") + a + ")"));
        render_encode_sprite_primitive(eval(std::string("{ x: 1, y: 1, x2: 2, y2: 2, x3: 3, y3: 1, source_x3: 0, a: ") +
                                            a + " }"));
        EXPECT_TRUE(ops().empty()) << "a " << a;
    }
    reset_buffer();
    render_encode_sprite_primitive(eval("{ x: 1, y: 1, w: 4, h: 4, a: nil }"));
    EXPECT_EQ(only_sprite().a, 255);
    reset_buffer();
    render_encode_sprite_primitive(eval("Tinted.new(nil)"));
    EXPECT_EQ(only_sprite().a, 255);
}

TEST_F(DrawNative, PlainObjectsAreReadInAFixedOrder)
{
    // Each reader appends its name to $calls. Only w and h return a value, so a nil size turns the
    // object into a triangle.
    eval("class Logged\n"
         "  NAMES = %i[path x y w h angle r g b a tile_x tile_y tile_w tile_h source_x source_y source_w source_h\n"
         "             flip_horizontally flip_vertically angle_anchor_x angle_anchor_y blendmode_enum x2 y2 x3 y3\n"
         "             source_x2 source_y2 source_x3 source_y3]\n"
         "  def initialize(size); @size = size; $calls = []; end\n"
         "  NAMES.each { |n| define_method(n) { $calls << n; (n == :w || n == :h) ? @size : nil } }\n"
         "end");
    render_encode_sprite_primitive(eval("Logged.new(8)"));
    // w and h are read once to pick the shape, then again with the sprite's fields, and a is read
    // before r, g and b. Triangle-only names are never asked for.
    EXPECT_EQ(ruby_inspect_cstr(mrb, eval("$calls")),
              std::string("[:w, :h, :path, :x, :y, :w, :h, :angle, :a, :r, :g, :b, :tile_x, :tile_y, :tile_w, "
                          ":tile_h, :flip_horizontally, :flip_vertically, :angle_anchor_x, :angle_anchor_y, "
                          ":source_x, :source_y, :source_w, :source_h, :blendmode_enum]"));
    EXPECT_EQ(only_sprite().w, 8);

    reset_buffer();
    render_encode_sprite_primitive(eval("Logged.new(nil)"));
    // With w and h nil the triangle's fields follow; the colour order here is r, g, b, then a.
    EXPECT_EQ(ruby_inspect_cstr(mrb, eval("$calls")),
              std::string("[:w, :h, :path, :x, :y, :x2, :y2, :x3, :y3, :r, :g, :b, :a, :source_x, :source_y, "
                          ":source_x2, :source_y2, :source_x3, :source_y3, :blendmode_enum]"));
    // The result is not needed: the call still checks that exactly one triangle was written.
    only_triangle();

    reset_buffer();
    render_encode_line_primitive(eval("Logged.new(3)"));
    // Lines ask for w and h as well as x2 and y2, with no separate first read.
    EXPECT_EQ(ruby_inspect_cstr(mrb, eval("$calls")),
              std::string("[:x, :y, :w, :h, :x2, :y2, :r, :g, :b, :a, :blendmode_enum]"));
    only_line();
}

TEST_F(DrawNative, MisplacedRecordsAreDropped)
{
    // Eight primitive calls, each writing one record when allowed.
    const char *primitives =
        "$ffi.draw_solid(1, 2, 3, 4, 10, 20, 30, nil)\n"
        "$ffi.draw_sprite(1, 2, 3, 4, 'a.png')\n"
        "$ffi.draw_sprite_hash({ x: 1 })\n"
        "$ffi.draw_line(0, 0, 10, 10, 1, 2, 3, 4)\n"
        "$ffi.draw_vr_line(0, 0, 10, 10, 1, 2, 3, 4, 1, 0)\n"
        "$ffi.draw_label(1, 2, 'hi', 3, 1, 4, 5, 6, nil, nil)\n"
        "$ffi.draw_vr_sprite(1, 2, 3, 4, 'a', nil, nil, nil, nil, nil, nil, nil, nil, nil, false, false, nil, nil, "
        "nil, nil, nil, nil, nil, 0, 0, 0)\n"
        "$ffi.draw_triangle(1, 2, 3, 4, 5, 6, nil, nil, nil, nil, nil, nil, nil, nil, nil, nil, nil, nil)";
    // Ten top-level commands, each writing one record when allowed.
    const char *commands =
        "$ffi.set_grid(640, 360, -1)\n"
        "$ffi.toggle_cursor(true)\n"
        "$ffi.toggle_fullscreen(true)\n"
        "$ffi.set_mouse_grab(1)\n"
        "$ffi.unload_sprite('a.png')\n"
        "$ffi.openurl('http://x')\n"
        "$ffi.set_system_cursor('hand')\n"
        "$ffi.set_cursor('c.png', 1, 2)\n"
        "$ffi.upload_pixel_array('pa', 1, 1, [255])\n"
        "$ffi.draw_screenshot('s.png', 0, 0, 1, 1, nil, nil, nil, nil, nil, nil, nil, nil, nil, false, false, nil, "
        "nil, nil, nil, nil, nil)";

    // Inside a pass: the commands vanish, the primitives are written.
    eval(commands);
    EXPECT_TRUE(ops().empty());
    eval(primitives);
    EXPECT_EQ(ops().size(), 8u);

    // At top level: the other way round.
    reset_buffer();
    draw_place_set(DRAW_PLACE_TOP_LEVEL);
    eval(primitives);
    // At top level even the encoders drop their records.
    render_encode_sprite_primitive(eval("{ x: 1 }"));
    render_encode_line_primitive(eval("{ x: 1 }"));
    EXPECT_TRUE(ops().empty());
    eval(commands);
    EXPECT_EQ(ops().size(), 10u);

    // Between two passes nothing belongs.
    reset_buffer();
    // Between passes neither kind is written, and dropping them sets no error.
    draw_place_set(DRAW_PLACE_PASSES);
    eval(primitives);
    eval(commands);
    render_encode_sprite_primitive(eval("{ x: 1 }"));
    EXPECT_EQ(buf->length, 0u);
    EXPECT_EQ(buf->error, 0);
}

TEST_F(DrawNative, TextsWithANulByteAreCutAndNeverRaise)
{
    draw_place_set(DRAW_PLACE_TOP_LEVEL);
    // The NUL byte ends the text, so the record holds "a.png" with length 5 instead of raising.
    eval("$ffi.unload_sprite(\"a.png\\0junk\")");
    EXPECT_EQ(ops(), std::vector<uint32_t>{RENDER_CMD_UNLOAD_TEXTURE});
    buf->read_pos = 4;
    uint32_t length = 0;
    EXPECT_STREQ(threadstream_read_string(buf, &length), "a.png");
    EXPECT_EQ(length, 5u);

    reset_buffer();
    eval("$ffi.set_cursor(\"c\\0d\", 3, 4)");
    render_cursor_image_record c = only<render_cursor_image_record>(RENDER_CMD_SET_CURSOR_IMAGE,
                                                                    render_cmd_read_cursor_image);
    EXPECT_STREQ(c.path, "c");
    EXPECT_EQ(c.hot_x, 3);
    EXPECT_EQ(c.hot_y, 4);

    reset_buffer();
    eval("$ffi.upload_pixel_array(\"p\\0q\", 1, 1, [255])");
    render_upload_record u = only<render_upload_record>(RENDER_CMD_UPLOAD_PIXELS, render_cmd_read_upload);
    EXPECT_STREQ(u.name, "p");
    EXPECT_EQ(u.pixels_length, 4u);

    // Nil is still refused where a String is required.
    EXPECT_EQ(eval_raises("$ffi.openurl(nil)"), "TypeError");
    EXPECT_EQ(eval_raises("$ffi.upload_pixel_array(nil, 1, 1, [1])"), "TypeError");
}

TEST_F(DrawNative, FrameOutputsWritesRenderTargetsBeforeTheScreen)
{
    // The runtime's stray calls below (an upload and a solid in pixel_arrays, set_grid in passes,
    // a cursor toggle and a solid in target, unload_sprite inside draw_solid, a sprite in
    // draw_screenshots) must not appear in the buffer, which is read below to its end.
    draw_place_set(DRAW_PLACE_TOP_LEVEL);
    // A stand-in for the framework: two passes, the render target first,
    // and calls that try to write where nothing of theirs belongs.
    eval("class Pass\n"
         "  attr_accessor :target, :width, :height, :transient, :background_color, :clear_before_render\n"
         "  %i[solids static_solids sprites static_sprites primitives static_primitives labels static_labels\n"
         "     lines static_lines borders static_borders debug static_debug reserved static_reserved].each do |n|\n"
         "    define_method(n) { (@lists ||= {})[n] ||= [] }\n"
         "  end\n"
         "  def initialize(target, color); @target = target; @background_color = color; @width = 64;\n"
         "    @height = 32; @transient = !target.nil?; @clear_before_render = true; end\n"
         "end\n"
         "class FrameRuntime\n"
         "  def initialize(ffi, passes); @ffi = ffi; @passes = passes; end\n"
         "  def pixel_arrays; @ffi.upload_pixel_array('pa', 1, 1, [255]); @ffi.draw_solid(0, 0, 1, 1, 1, 1, 1, 1); end\n"
         "  def passes; @ffi.set_grid(1, 2, 1); @passes; end\n"
         "  def take_screenshot; true; end\n"
         "  def target(p); @ffi.toggle_cursor(true); @ffi.draw_solid(0, 0, 1, 1, 1, 1, 1, 1); p.target; end\n"
         "  def render_transient(p); p.transient; end\n"
         "  def render_width(p); p.width; end\n"
         "  def render_height(p); p.height; end\n"
         "  def draw_solid(s); @ffi.unload_sprite('x'); @ffi.draw_solid(s[:x], 0, 1, 1, 9, 9, 9, nil); end\n"
         "  def draw_label(l); nil; end\n"
         "  def draw_border(b); nil; end\n"
         "  def draw_primitive(p); nil; end\n"
         "  def draw_screenshots; @ffi.draw_sprite(0, 0, 1, 1, 'p');\n"
         "    @ffi.draw_screenshot('s.png', 0, 0, 1, 1, nil, nil, nil, nil, nil, nil, nil, nil, nil, false, false,\n"
         "                         nil, nil, nil, nil, nil, nil); end\n"
         "end\n"
         "rt = Pass.new('rt', [1, 2, 3])\n"
         "rt.solids << { x: 7 }\n"
         "screen = Pass.new(nil, [4, 5, 6, 7])\n"
         "screen.sprites << { x: 1, y: 1, w: 2, h: 2, path: :rt }\n"
         "$frame_runtime = FrameRuntime.new($ffi, [rt, screen])");
    // frame_outputs_write drives the whole frame from this runtime object.
    engine_runtime.runtime = eval("$frame_runtime");
    frame_outputs_write(&engine_runtime);
    EXPECT_EQ(mrb->exc, nullptr);
    // The place is back at top level after the passes.
    EXPECT_EQ(draw_place_get(), DRAW_PLACE_TOP_LEVEL);

    buf->read_pos = 0;
    render_upload_record u;
    // Only the upload made in pixel_arrays survives; the solid drawn there is dropped.
    ASSERT_EQ(threadstream_read_int(buf), (uint32_t)RENDER_CMD_UPLOAD_PIXELS);
    ASSERT_TRUE(render_cmd_read_upload(buf, &u));
    // The passes block starts with the pass count and the screenshot flag taken from
    // take_screenshot.
    ASSERT_EQ(threadstream_read_int(buf), (uint32_t)RENDER_CMD_PASSES);
    EXPECT_EQ(threadstream_read_int(buf), 2u);  // pass count
    EXPECT_EQ(threadstream_read_int(buf), 1u);  // take screenshot

    render_pass_header hdr;
    ASSERT_TRUE(render_cmd_read_pass_header(buf, &hdr));
    EXPECT_STREQ(hdr.target, "rt");
    EXPECT_EQ(hdr.b, 3);
    // A three-element background colour gives alpha 0, while the four-element colour of the screen
    // pass gives 7.
    EXPECT_EQ(hdr.a, 0);  // a colour of three elements
    EXPECT_EQ(hdr.render_width, 64);
    EXPECT_EQ(hdr.render_transient, 1);
    // The render target pass's solid reaches the buffer through FrameRuntime#draw_solid: x 7 and
    // alpha 255 from nil.
    ASSERT_EQ(threadstream_read_int(buf), (uint32_t)RENDER_CMD_SOLID);
    render_rect_record r;
    ASSERT_TRUE(render_cmd_read_rect(buf, &r));
    EXPECT_EQ(r.x, 7);
    EXPECT_EQ(r.a, 255);
    ASSERT_EQ(threadstream_read_int(buf), (uint32_t)RENDER_CMD_END_PASS);

    ASSERT_TRUE(render_cmd_read_pass_header(buf, &hdr));
    EXPECT_EQ(hdr.target, nullptr);
    EXPECT_EQ(hdr.a, 7);
    EXPECT_EQ(hdr.render_transient, 0);
    // The screen pass's sprite is read straight from its hash, keeping the path :rt as "rt".
    ASSERT_EQ(threadstream_read_int(buf), (uint32_t)RENDER_CMD_SPRITE);
    render_sprite_record s;
    ASSERT_TRUE(render_cmd_read_sprite(buf, &s));
    EXPECT_STREQ(s.path, "rt");
    ASSERT_EQ(threadstream_read_int(buf), (uint32_t)RENDER_CMD_END_PASS);

    // The screenshot requested in draw_screenshots comes after both passes, and the sprite drawn
    // there is dropped.
    ASSERT_EQ(threadstream_read_int(buf), (uint32_t)RENDER_CMD_SCREENSHOT);
    render_screenshot_record sc;
    ASSERT_TRUE(render_cmd_read_screenshot(buf, &sc));
    EXPECT_STREQ(sc.path, "s.png");
    EXPECT_TRUE(threadstream_at_end(buf));
    EXPECT_EQ(buf->error, 0);
}

// A frame the main thread skips for a newer one still draws into the render
// targets that are kept and takes its screenshot; the simulation sees that
// work counted on the buffer, and only that work.
TEST_F(DrawNative, FrameOutputsCountsTheWorkASkippedFrameStillDraws)
{
    draw_place_set(DRAW_PLACE_TOP_LEVEL);
    eval("class Pass\n"
         "  attr_accessor :target, :transient\n"
         "  def initialize(target, transient); @target = target; @transient = transient; end\n"
         "  def background_color; [0, 0, 0, 0]; end\n"
         "  def clear_before_render; true; end\n"
         "  def sprites; [{ x: 1, y: 1, w: 2, h: 2, path: :pixel }]; end\n"
         "  def method_missing(*); []; end\n"
         "end\n"
         "class FrameRuntime\n"
         "  def initialize(passes, shot); @passes = passes; @shot = shot; end\n"
         "  def pixel_arrays; nil; end\n"
         "  def passes; @passes; end\n"
         "  def take_screenshot; @shot; end\n"
         "  def draw_screenshots; nil; end\n"
         "  def target(p); p.target; end\n"
         "  def render_transient(p); p.transient; end\n"
         "  def render_width(p); 64; end\n"
         "  def render_height(p); 32; end\n"
         "end");
    // Rows show the count as one per pass with a target whose transient is not true, plus one when
    // take_screenshot is truthy. Example: targets with transient nil, false and true give 2; one
    // non-transient target plus a screenshot gives 2. The screen pass never counts.
    struct row {
        const char *passes;  // Ruby: the pass list
        const char *shot;
        uint32_t unskippable;
    } rows[] = {
        {"[Pass.new(nil, false)]", "false", 0},
        {"[Pass.new('rt', true), Pass.new(nil, false)]", "false", 0},
        {"[Pass.new('rt', false), Pass.new(nil, false)]", "false", 1},
        {"[Pass.new('rt', nil), Pass.new('map', false), Pass.new('fx', true), Pass.new(nil, false)]", "false", 2},
        {"[Pass.new(nil, false)]", "true", 1},
        {"[Pass.new('rt', false), Pass.new(nil, false)]", "true", 2},
    };
    for (const row &r : rows) {
        // Each row gets a new buffer, so its count starts from zero; render_current_commands must
        // follow the swap. TearDown releases the last one.
        threadstream_release(buf);
        buf = threadstream_get();
        render_current_commands = buf;
        // The runtime is built per row from that row's Ruby pass list and screenshot flag.
        engine_runtime.runtime = eval(std::string("FrameRuntime.new(") + r.passes + ", " + r.shot + ")");
        frame_outputs_write(&engine_runtime);
        EXPECT_EQ(mrb->exc, nullptr);
        EXPECT_EQ(buf->error, 0);
        EXPECT_EQ(buf->unskippable, r.unskippable) << r.passes << " screenshot " << r.shot;
    }
}

TEST_F(DrawNative, HashDefaultsAndOtherKeysAreHonoured)
{
    // Read in one pass or key by key, a Hash gives the same values: only
    // Symbol keys count, and a missing key reads the Hash's default.
    render_encode_sprite_hash(eval("{ 'x' => 5, x: 1, 'r' => 9, dx: 3 }"));
    render_sprite_record s = only_sprite();
    EXPECT_EQ(s.x, 1);
    EXPECT_EQ(s.r, 255);
    reset_buffer();
    // A missing key reads the default block: r comes out as 7, and w reads nil and is written as
    // 0.
    render_encode_sprite_hash(eval("h = Hash.new { |_, k| k == :r ? 7 : nil }; h[:x] = 2; h"));
    s = only_sprite();
    EXPECT_EQ(s.x, 2);
    EXPECT_EQ(s.r, 7);
    EXPECT_EQ(s.w, 0);
    reset_buffer();
    // Every key reads 7. In these cases a Hash becomes a triangle whenever source_x3 reads
    // anything but nil, so this one does.
    render_encode_sprite_hash(eval("Hash.new(7)"));
    EXPECT_EQ(only_triangle().x, 7);  // even source_x3 reads the default
    reset_buffer();
    // A subclass that overrides default(key) answers missing keys through that method: g is 3, and
    // r falls back to 255 because default returns nil.
    eval("class Defaulted < Hash; def default(key = nil); key == :g ? 3 : nil; end; end");
    render_encode_sprite_hash(eval("h = Defaulted.new; h[:y] = 4; h"));
    s = only_sprite();
    EXPECT_EQ(s.y, 4);
    EXPECT_EQ(s.g, 3);
    EXPECT_EQ(s.r, 255);
}
