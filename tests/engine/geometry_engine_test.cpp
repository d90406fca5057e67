// Geometry, vectors and matrices, layout and easing inside the real engine:
// the fixture prints one "name => result" line per case (the inspect text of
// the result, or what it raised), compared whole with what the game should see.
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "engine_expect.h"
#include "engine_harness.h"

// All cases come from one engine run, and each expected text is the whole inspect string, so
// float32 digits, hash key order and error wording are all checked. The layout rows agree with one
// another. Centres are x + w/2, as in 176 + 50 = 226 and 20 + 24 = 44. The serialized gutters 20 +
// 1240 + 20 = 1280 and 52 + 616 + 52 = 720 match the safe rect {x 20, y 52, w 1240, h 616} in
// "layout sizes".
TEST(GeometryInEngine, GeometryMatricesLayoutAndEasing)
{
    // The returned value carries the engine's output streams in r and the temporary folder in dir,
    // which is removed at the end.
    harness_game run = harness_run_fixture("geometry_cases");
    // EXPECT rather than ASSERT means an unclean exit is reported with both streams, but the cases
    // that were printed are still compared, so a late crash still shows which results came out
    // right.
    EXPECT_TRUE(harness_exited_cleanly(run.r)) << run.r.out << run.r.err;
    // The fixture's "name => result" lines become a map from case name to result text.
    std::map<std::string, std::string> cases = harness_cases(run.r.out);
    // Raw strings with the %% delimiter let results hold quotes, backslashes and a ")" followed by
    // a quote, which would end an ordinary R"( )" literal; the arity case, for instance, ends in
    // 2..3)"). The \n inside these strings is the two characters backslash and n, as inspect
    // prints them. std::map sorts the names, so failures are reported in alphabetical order, not
    // fixture order.
    const std::map<std::string, std::string> want = {
        // The top-level Geometry is the manual's entry, not the framework's
        // module: a game reopening it leaves args.geometry alone.
        {"modules", R"%%([ZUB::Geometry, true, true, false, false])%%"},
        {"documentation module", R"%%([[:docs_class, :docs_scale_rect], "* DOCS: ~Geometry~\n\nThe Geometry module contains methods for calculations that are frequently used in game development.\n\n", :mine, false])%%"},
        // 9.75, 9.8, 10 at the default tolerance; touching at -0.1, 0 and :foo (0.1).
        {"intersect table", R"%%([true, false, false, true, true, false, true, true])%%"},
        {"point receivers", R"%%([true, false, false, true])%%"},
        {"mouse", R"%%([true, true])%%"},
        {"zero size", R"%%([true, nil])%%"},
        // NaN never intersects, in either role, in searches or collisions.
        {"nan", R"%%([false, false, nil, {}])%%"},
        {"invalid rect", R"%%(raised ArgumentError: "* ERROR: ~Geometry::intersect_rect~\nI was given arguments that look invalid.\n** rect_one:\n{:x=>1, :y=>2, :w=>3}\n** rect_two:\n{:x=>0, :y=>0, :w=>10, :h=>10}\n** NOTE:\n~intersect_rect?~ must be given two objects that ~respond_to?~ ~:x~, ~:y~, ~:w~, and ~:h~ all of which must return ~Numeric~ values.")%%"},
        {"string keys", R"%%(raised ArgumentError: "* ERROR: ~Geometry::intersect_rect~\nI was given arguments that look invalid.\n** rect_one:\n{\"x\"=>0, \"y\"=>0, \"w\"=>10, \"h\"=>10}\n** rect_two:\n{:x=>0, :y=>0, :w=>10, :h=>10}\n** NOTE:\n~intersect_rect?~ must be given two objects that ~respond_to?~ ~:x~, ~:y~, ~:w~, and ~:h~ all of which must return ~Numeric~ values.")%%"},
        {"rational is no number", R"%%(raised ArgumentError: "* ERROR: ~Geometry::intersect_rect~\nI was given arguments that look invalid.\n** rect_one:\n{:x=>(1/2), :y=>0, :w=>10, :h=>10}\n** rect_two:\n{:x=>0, :y=>0, :w=>10, :h=>10}\n** NOTE:\n~intersect_rect?~ must be given two objects that ~respond_to?~ ~:x~, ~:y~, ~:w~, and ~:h~ all of which must return ~Numeric~ values.")%%"},
        {"nil rect", R"%%(raised NoMethodError: "* ERROR - :x method missing on ~NilClass~.\nThe method named\n  :x\ndoesn't exist on\n  [NilClass, NilClassFalseClass].\n#+begin_src ~NilClass#inspect~\nnil\n#+end_src ~NilClass#inspect~ for :x method missing on ~NilClass~")%%"},
        // The error text keeps a zero byte and survives a to_s that is not a String.
        {"odd to_s", R"%%([true, true])%%"},
        {"arity", R"%%(raised ArgumentError: "wrong number of arguments (given 1, expected 2..3)")%%"},
        {"find_collisions", R"%%([{{:x=>0, :y=>0, :w=>10, :h=>10}=>{:x=>10, :y=>0, :w=>10, :h=>10}, {...}=>{:x=>5, :y=>5, :w=>10, :h=>10}, {...}=>{...}}, true, true, true])%%"},
        {"find_collisions empty", R"%%([{}, {}, {}, {}])%%"},
        // A zero-size rect on the root corner and an infinite width both end.
        {"find_collisions corner", R"%%(2)%%"},
        {"find_collisions infinite", R"%%(2)%%"},
        {"find_collisions not array", R"%%(raised TypeError: "~find_collisions~ must be given an Array of rects (or nil), not Integer.")%%"},
        {"find_collisions non-numbers", R"%%(2)%%"},
        // Raising element methods and key comparisons pass through; a shrinking
        // Array is searched as it was.
        {"find_collisions raising x", R"%%(raised RuntimeError: "no x today")%%"},
        {"find_collisions shrinking", R"%%([3, 0])%%"},
        // What a game's Hash.new answers is checked before anything is stored.
        {"find_collisions Hash.new not a Hash", R"%%(["Hash.new returned nil, not a Hash", 2])%%"},
        {"find_collisions raising eql?", R"%%(raised RuntimeError: "no eql? today")%%"},
        {"find_intersect_rect", R"%%([{:x=>0, :y=>0, :w=>1, :h=>1}, {:x=>5, :y=>5, :w=>10, :h=>10}, nil, nil, nil])%%"},
        {"find_intersect_rect not array", R"%%(raised TypeError: "~find_intersect_rect~ must be given an Array of rects (or nil), not Integer.")%%"},
        {"quad tree nodes", R"%%([{:x=>0, :y=>0, :w=>100, :h=>100}, [{:x=>40, :y=>40, :w=>20, :h=>20}], [{:x=>0, :y=>0, :w=>10, :h=>10}], [{:x=>90, :y=>90, :w=>10, :h=>10}], {:x=>87, :y=>87, :w=>12, :h=>12}, [{:x=>55, :y=>55, :w=>10, :h=>10}], []])%%"},
        {"quad tree search", R"%%([{:x=>55, :y=>55, :w=>10, :h=>10}, {:x=>40, :y=>40, :w=>20, :h=>20}, nil, {:x=>90, :y=>90, :w=>10, :h=>10}, nil, nil])%%"},
        {"quad tree nan box", R"%%(nil)%%"},
        // A node that is its own child ends instead of searching forever.
        {"quad tree cyclic", R"%%(nil)%%"},
        {"quad tree empty", R"%%({:bounding_box=>{:x=>0, :y=>0, :w=>0, :h=>0}, :rects=>[]})%%"},
        // Integer halves stop at 0, Float halves 64 levels down.
        {"quad tree zero size", R"%%([4, 1, 64, 1])%%"},
        {"bounding box", R"%%({:x=>0, :y=>0, :w=>10, :h=>50})%%"},
        // Integer coordinates give the true crossing, not a floored t.
        {"line_intersect", R"%%([{:x=>1.0, :y=>1.0}, {:x=>1.0, :y=>1.0}, nil])%%"},
        // Integer slopes whose product is -1 give 90 degrees, not ZeroDivisionError.
        {"angle_between_lines", R"%%([90.0, -1.1459])%%"},
        {"line_slope", R"%%([nil, 100, -100, 0.5, 0])%%"},
        {"line_slope zero", R"%%(raised RuntimeError: "* ERROR: ~Geometry::line_slope~\n  I was given a line with zero length and can't compute its slope:\n  {:x=>0, :y=>0, :x2=>0, :y2=>0}\n")%%"},
        {"line_y_intercept vertical", R"%%(raised RuntimeError: "* ERROR: ~Geometry::line_y_intercept~\nThe following exception was thrown for line: {:x=>1, :y=>0, :x2=>1, :y2=>5}\n* ERROR - :* method missing on ~NilClass~.\nThe method named\n  :*\nwith args\n  [1]\ndoesn't exist on\n  [NilClass, NilClassFalseClass].\n#+begin_src ~NilClass#inspect~\nnil\n#+end_src ~NilClass#inspect~ for :* method missing on ~NilClass~\n\nConsider passing in ~replace_infinity: VALUE~ to handle for vertical lines.\n")%%"},
        {"line_rise_run", R"%%([{:x=>0.1, :y=>1.0}, {:x=>1.0, :y=>0.1}, {:x=>1.0, :y=>-1.0}, {:x=>0.0, :y=>0.0}])%%"},
        {"ray_test", R"%%([:on, :left, :right])%%"},
        {"line_rect", R"%%(raised RuntimeError: "* ERROR: ~Geometry::line_rect~\n  ~min_w~ and ~min_h~ must be greater than min\n  line:  {:x=>0, :y=>0, :x2=>1, :y2=>1}\n  min_w: -1\n  min_h: 0\n")%%"},
        // A new line Hash; the caller's rect is left unmarked.
        {"rect_to_line", R"%%([{:x=>0, :y=>0, :w=>10, :h=>10, :primitive_marker=>:line, :x2=>9, :y2=>10}, {:x=>0, :y=>0, :w=>10, :h=>10}])%%"},
        {"inside_rect?", R"%%([true, nil, nil, true, false, true])%%"},
        {"inside_rect? error", R"%%(raised TypeError: ":inside_rect? failed for inner_rect: {:x=>0, :y=>0, :w=>1} outer_rect: {:x=>0, :y=>0, :w=>10, :h=>10}.\ncan't convert nil into Float")%%"},
        {"scale_rect", R"%%([[150.0, 150.0, 100.0, 100.0], [100, 100, 400, 400, :extra], {:x=>5.0, :y=>0.0, :w=>5.0, :h=>5.0}, {:x=>0.0, :y=>0.0, :w=>20, :h=>10.0}])%%"},
        {"scale_rect error", R"%%(raised NoMethodError: ":scale_rect failed for rect: {:x=>0, :y=>0, :w=>nil, :h=>1} percentage: 0.5 anchors [0 (x), 0 (y)].\n:scale_rect_extended failed for rect: {:x=>0, :y=>0, :w=>nil, :h=>1} percentage_x: 0.5 percentage_y: 0.5 anchors_x: 0 anchor_y: 0.\n* ERROR - :* method missing on ~NilClass~.\nThe method named\n  :*\nwith args\n  [0.5]\ndoesn't exist on\n  [NilClass, NilClassFalseClass].\n#+begin_src ~NilClass#inspect~\nnil\n#+end_src ~NilClass#inspect~ for :* method missing on ~NilClass~")%%"},
        {"center_inside_rect", R"%%([{:x=>120.0, :y=>110.0, :w=>10, :h=>10}, {:x=>120.0, :y=>100, :w=>10, :h=>10}, {:x=>100, :y=>110.0, :w=>10, :h=>10}])%%"},
        {"center_inside_rect error", R"%%(raised TypeError: "* ERROR:\ncenter_inside_rect for self ZUB::Geometry and other_rect {:x=>0, :y=>0, :w=>10, :h=>10}.\ncan't convert nil into Float.\n")%%"},
        {"points", R"%%([[[:x, 0.0], [:y, 1.0]], 5.0, 45.0, 180.0, false, true, {:x=>5.0, :y=>5.0}, 0.5, [95.0, 95.0, 10, 10], [0, 0, 10, 10]])%%"},
        {"distance error", R"%%(raised NoMethodError: ":distance failed for point_one: {:x=>0, :y=>0} point_two .\n* ERROR - :x method missing on ~NilClass~.\nThe method named\n  :x\ndoesn't exist on\n  [NilClass, NilClassFalseClass].\n#+begin_src ~NilClass#inspect~\nnil\n#+end_src ~NilClass#inspect~ for :x method missing on ~NilClass~")%%"},
        {"to_square error", R"%%(raised NoMethodError: ":to_square failed for size:  x: 1 y: 2 anchor_x: 0.5 anchor_y: 0.5.\n* ERROR - :* method missing on ~NilClass~.\nThe method named\n  :*\nwith args\n  [0.5]\ndoesn't exist on\n  [NilClass, NilClassFalseClass].\n#+begin_src ~NilClass#inspect~\nnil\n#+end_src ~NilClass#inspect~ for :* method missing on ~NilClass~")%%"},
        {"shift_line", R"%%([[2, 3, 3, 4], {:x=>2, :y=>3, :x2=>3, :y2=>4}])%%"},
        {"shift_line error", R"%%(raised RuntimeError: "shift_line for 5 is not supported.")%%"},
        {"intersects_rect?", R"%%(raised RuntimeError: "intersects_rect? (with an \"s\") has been deprecated.\nUse intersect_rect? instead (remove the \"s\").\n\n* NOTE:\nRuby's naming convention is to *never* include the \"s\" for\ninterrogative method names (methods that end with a ?). It\ndoesn't sound grammatically correct, but that has been the\nrule for a long time (and why intersects_rect? has been deprecated).\n\n")%%"},
        {"angle_given_point", R"%%(raised RuntimeError: ":angle_given_point has been deprecated use :angle_from instead.")%%"},
        {"any_intersect_rect?", R"%%([true, false])%%"},
        {"constructors", R"%%([{:x=>1, :y=>2}, Vec2, Vec2, {:x=>13, :y=>14, :z=>15, :w=>16}, Vec4, {:x=>"a", :y=>nil, :z=>3}])%%"},
        {"constructor count", R"%%(["~vec2~ must be given 2 arguments.", "~mat2~ must be given 4 arguments.", "~vec3~ must be given 3 arguments.", "~mat3~ must be given 9 arguments.", "~vec4~ must be given 4 arguments.", "~mat4~ must be given 16 arguments."])%%"},
        // 32-bit results: 1/det and 0.1 * 3 are float32 values.
        {"exact floats", R"%%([{0=>{:x=>0.600000023841858, :y=>-0.699999988079071}, 1=>{:x=>-0.20000000298023224, :y=>0.4000000059604645}}, 0.300000011920929, 16777216.0, 6.0])%%"},
        {"mul rules", R"%%([nil, 3, nil, nil, "a", {:x=>1.0, :y=>2.0}, false, Vec2, {:x=>3.0, :y=>7.0}, nil, nil, {:x=>2.0, :y=>4.0, :z=>6.0}, nil])%%"},
        {"mat2 a.v", R"%%([{0=>{:x=>19.0, :y=>22.0}, 1=>{:x=>43.0, :y=>50.0}}, Mat2, Vec2])%%"},
        {"mat4 v.a", R"%%([{0=>{:x=>1.0, :y=>2.0, :z=>0.0, :w=>0.0}, 1=>{:x=>3.0, :y=>7.0, :z=>0.0, :w=>0.0}, 2=>{:x=>0.0, :y=>0.0, :z=>1.0, :w=>0.0}, 3=>{:x=>0.0, :y=>0.0, :z=>0.0, :w=>1.0}}, true, {:x=>5.0, :y=>17.0, :z=>3.0, :w=>4.0}])%%"},
        {"mat3 identity", R"%%([{0=>{:x=>1.0, :y=>2.0, :z=>3.0}, 1=>{:x=>4.0, :y=>5.0, :z=>6.0}, 2=>{:x=>7.0, :y=>8.0, :z=>9.0}}, Mat3])%%"},
        {"add rules", R"%%([nil, nil, true, true, 3.0, {:x=>4.0, :y=>6.0}, {0=>{:x=>2.0, :y=>3.0}, 1=>{:x=>4.0, :y=>5.0}}, nil, {:x=>1.0, :y=>1.0, :z=>4.0}, {:x=>2.0, :y=>4.0}])%%"},
        {"operators", R"%%([{:x=>4.0, :y=>6.0}, {:x=>3.0, :y=>7.0}, true])%%"},
        {"plain hash", R"%%([nil, nil, 0.0])%%"},
        // A tiny vector still normalizes to unit length.
        {"normalize", R"%%([{:x=>0.600000023841858, :y=>0.800000011920929}, {:x=>0.0, :y=>0.0, :z=>0.0}, {:x=>1.0, :y=>0.0}, nil])%%"},
        {"normalize subclass", R"%%([GameVec2, {:x=>0.600000023841858, :y=>0.800000011920929}])%%"},
        // A vector or matrix class whose new answers no Hash raises before
        // anything is stored; the game goes on with the classes restored.
        {"new not a Hash", R"%%(["Vec2.new returned :x, not a Hash", "Mat2.new returned nil, not a Hash", "Vec3.new returned [1], not a Hash", "Vec4.new returned 5, not a Hash", {:x=>1, :y=>2}, Vec2])%%"},
        {"normalize!", R"%%([true, {:x=>0.600000023841858, :y=>0.800000011920929}, nil])%%"},
        // A frozen vector raises and keeps its values.
        {"normalize! frozen", R"%%([FrozenError, {:x=>3, :y=>4}])%%"},
        {"dot cross distance", R"%%([11.0, 11.0, 11.0, nil, 5, nil, {:x=>0.0, :y=>0.0, :z=>1.0}, nil, 5.0, nil])%%"},
        // A determinant whose reciprocal overflows 32 bits has no inverse.
        {"determinant inverse", R"%%([-2.0, 24.0, 120.0, 0.0, {0=>{:x=>-2.0, :y=>1.0}, 1=>{:x=>1.5, :y=>-0.5}}, nil, nil, nil, 9.99999998050645e+18])%%"},
        {"inverse mat3", R"%%(raised ArgumentError: "~inverse~ for ~mat3~ not implemented yet.")%%"},
        {"inverse mat4", R"%%(raised ArgumentError: "~inverse~ for ~mat4~ not implemented yet.")%%"},
        {"row not a hash", R"%%([0.0, {0=>{:x=>0.0, :y=>0.0}, 1=>{:x=>3.0, :y=>4.0}}])%%"},
        {"layout rect", R"%%([{:x=>176, :y=>461, :w=>100, :h=>100, :center_x=>226, :center_y=>511, :center=>{:x=>226, :y=>511}}, {:x=>20, :y=>617, :w=>48, :h=>48, :center_x=>44, :center_y=>641, :center=>{:x=>44, :y=>641}}, {:x=>20, :y=>669, :w=>0, :h=>0, :center_x=>20, :center_y=>669, :center=>{:x=>20, :y=>669}}])%%"},
        {"layout options", R"%%([{:x=>17, :y=>615, :w=>56, :h=>56, :center_x=>45, :center_y=>643, :center=>{:x=>45, :y=>643}, :tag=>1}, {:x=>72, :y=>565, :w=>48, :h=>48, :center_x=>96, :center_y=>589, :center=>{:x=>96, :y=>589}}, {:x=>1216, :y=>45, :w=>48, :h=>48, :center_x=>1240, :center_y=>69, :center=>{:x=>1240, :y=>69}}, {:x=>20, :y=>617, :w=>100, :h=>48, :center_x=>70, :center_y=>641, :center=>{:x=>70, :y=>641}}])%%"},
        {"layout sizes", R"%%([100, 100, true, true, 97, 1164, {:x=>20, :y=>52, :w=>1240, :h=>616}, {:x=>0, :y=>0, :w=>1280, :h=>720}, 12, 23])%%"},
        {"layout w without n", R"%%(raised ArgumentError: "wrong number of arguments (given 0, expected 1)")%%"},
        // 48 / 1.33333, with 1.33333 read as a game reads it.
        {"layout fonts", R"%%([36.000090000225015, 28.80007200018, 25.2000630001575, 18.00004500011251, 25.2000630001575, 15, 19.999994999999984, true])%%"},
        {"layout portrait", R"%%([{:x=>52, :y=>1209, :w=>48, :h=>48, :center_x=>76, :center_y=>1233, :center=>{:x=>76, :y=>1233}}, {:x=>52, :y=>20, :w=>616, :h=>1240}, 24, 12])%%"},
        {"layout groups", R"%%([{:x=>96.0, :y=>589.0, :w=>48, :h=>48, :center_x=>96, :center_y=>589, :center=>{:x=>96, :y=>589}}, [{:x=>20, :y=>617, :w=>48, :h=>48, :center_x=>44, :center_y=>641, :center=>{:x=>44, :y=>641}, :a=>1}, {:x=>96.0, :y=>617, :w=>48, :h=>48, :center_x=>96, :center_y=>641, :center=>{:x=>96, :y=>641}, :text=>"b", :alignment_enum=>1, :primitive_marker=>:label}], 4.0, {:x=>2.0, :y=>2.0, :w=>10, :h=>10}])%%"},
        {"layout debug", R"%%([24, 12, "0,0", true, false])%%"},
        {"layout serialize", R"%%({:w=>1280, :h=>720, :ratio_w=>16, :ratio_h=>9, :orientation=>:landscape, :gutter_left=>20, :gutter_right=>20, :gutter_top=>52, :gutter_bottom=>52, :cell_size=>48, :gutter=>4})%%"},
        {"easing values", R"%%([0.25, 1, 1, 0.03125, 0.015625, 0.75, 0.5, 1])%%"},
        // A zero duration at its start tick is complete (1.0), never NaN.
        {"easing zero duration", R"%%([1.0, 0, 1])%%"},
        // Before the start the first curve's start value stands.
        {"easing spline", R"%%([1, 0.5, 0.0, 0.0, 0.5, 0.9375])%%"},
        {"easing bad definition", R"%%(raised RuntimeError: "* ERROR:\nI don't know how to execute easing function with definition 5.\n\n")%%"},
        {"easing numeric", R"%%([Float, true])%%"},
    };
    // Only the cases listed here are checked, and any extra names the fixture prints are ignored.
    for (const auto &[name, result] : want) {
        auto it = cases.find(name);
        // A missing case is a non-fatal failure that shows the full output. The loop then moves
        // on, so every other case is still compared and the end iterator is never dereferenced.
        if (it == cases.end()) {
            ADD_FAILURE() << "no result for \"" << name << "\"\n" << run.r.out << run.r.err;
            continue;
        }
        // Naming the case in the message ties a mismatch to its row, since the two compared
        // strings can be long and alike.
        EXPECT_EQ(it->second, result) << name;
    }
    // No fatal assertion comes before this line, so the temporary folder is removed whatever the
    // cases' results.
    harness_remove_dir(run.dir);
}
