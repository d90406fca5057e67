// XML and JSON texts and files seen from a running game: the values games
// get, nil for every bad text or file, and the game ticking afterwards.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine_expect.h"
#include "engine_harness.h"

TEST(XmlJsonEngine, GoodTextsGiveValuesBadOnesNilAndTheGameTicksOn)
{
    harness_game g = harness_run_fixture("xml_json");
    ASSERT_TRUE(harness_exited_cleanly(g.r));
    std::vector<std::string> expected = {
        R"x(xml example: {:type=>:element, :name=>nil, :children=>[{:type=>:element, :name=>"a", :children=>[{:type=>:content, :data=>"hi"}, {:type=>:element, :name=>"b", :children=>[]}], :attributes=>{"x"=>"1"}}]})x",
        R"x(xml file: {:type=>:element, :name=>nil, :children=>[{:type=>:element, :name=>"level", :children=>[{:type=>:pi, :name=>"editor", :data=>"zoom=2"}, {:type=>:element, :name=>"tile", :children=>[], :attributes=>{"x"=>"1", "y"=>"2"}}, {:type=>:element, :name=>"note", :children=>[{:type=>:content, :data=>"fish & chips"}]}], :attributes=>{"name"=>"one"}}]})x",
        // Without strip the blank run before the instruction stays.
        R"x(xml file unstripped: {:type=>:content, :data=>"\n  "})x",
        R"x(xml bad empty: nil)x",
        R"x(xml bad open: nil)x",
        R"x(xml bad mismatch: nil)x",
        R"x(xml bad undefined entity: nil)x",
        R"x(xml bad nul byte: nil)x",
        R"x(xml bad invalid utf-8: nil)x",
        R"x(xml bad two roots: nil)x",
        R"x(xml bad text after root: nil)x",
        R"x(xml bad duplicate attribute: nil)x",
        // Refused by the name budget long before the C stack is at risk.
        R"x(xml 100000 deep: nil)x",
        R"x(xml 1000 deep: 1000)x",
        R"x(xml bomb: nil)x",
        R"x(xml missing file: nil)x",
        R"x(xml folder: nil)x",
        R"x(xml empty file: nil)x",
        R"x(xml wrong type: raised TypeError: nil cannot be converted to String)x",
        R"x(json bad 0: nil)x",
        R"x(json bad 1: nil)x",
        R"x(json bad 2: nil)x",
        R"x(json bad 3: nil)x",
        R"x(json bad 4: nil)x",
        R"x(json bad 5: nil)x",
        R"x(json bad 6: nil)x",
        R"x(json bad 7: nil)x",
        R"x(json bad 8: nil)x",
        R"x(json 1000 deep: 1000)x",
        R"x(json "1e400": [Infinity, Float])x",
        R"x(json "-1e400": [-Infinity, Float])x",
        // Beyond 64 bits: a Float, never an out-of-range cast; -2^63 still fits.
        R"x(json "12345678901234567890": [1.234567890123457e+19, Float])x",
        R"x(json "9223372036854775808": [9.22337203685478e+18, Float])x",
        R"x(json "-9223372036854775808": [-9223372036854775808, Integer])x",
        // Integers above 2^53 round through cJSON's double.
        R"x(json "9007199254740993": [9007199254740992, Integer])x",
        R"x(json "1.0": [1, Integer])x",
        R"x(json "1.5": [1.5, Float])x",
        R"x(json "1e30": [1.0e+30, Float])x",
        R"x(json "[1] trailing": [[1], Array])x",
        // Read up to the first zero byte, never raising.
        R"x(json "[1]\x00junk": [[1], Array])x",
        R"x(json "{\"a\":1,\"b\":2,\"a\":3}": [{"a"=>3, "b"=>2}, Hash])x",
        R"x(json "\"\\u00e9\"": ["\xc3\xa9", String])x",
        R"x(json "[true,false,null,\"\"]": [[true, false, nil, ""], Array])x",
        R"x(json invalid utf-8: [97, 255, 98])x",
        R"x(json file: {"name"=>"one", "tiles"=>[{"x"=>1, "y"=>2.5}], "done"=>false, "next"=>nil})x",
        R"x(json missing file: nil)x",
        R"x(json wrong type: raised TypeError: Integer cannot be converted to String)x",
        // FFI::MRB on hostile source.
        R"x(mrb parse deep: "line 1:9998: memory exhausted")x",
        R"x(mrb eval deep: raised SyntaxError: syntax error)x",
        R"x(mrb eval recursion: raised SystemStackError: stack level too deep)x",
        R"x(mrb parse many errors: [10, "line 1:11: duplicated argument name", "line 10:11: duplicated argument name"])x",
        R"x(ticked: 4)x",
    };
    EXPECT_EQ(harness_split_lines(harness_read_file(g.dir + "/results.txt")), expected) << g.r.out << g.r.err;
    // No conversion met an item it could not place.
    EXPECT_FALSE(harness_contains(g.r.out, "JSON: ")) << g.r.out;
    harness_remove_dir(g.dir);
}
