// XML and JSON texts turned into Ruby values on a bare interpreter: the tree
// shapes, the number rules, what hand-made cJSON items give, and that big
// input leaves the interpreter as it found it.
#include <cjson/cJSON.h>
#include <gtest/gtest.h>
#include <mruby.h>
#include <mruby/array.h>
#include <mruby/compile.h>
#include <mruby/hash.h>
#include <mruby/string.h>

#include <cmath>
#include <string>

#include "core/stdout_queue.h"
#include "ruby/json_ruby.h"
#include "ruby/xml_ruby.h"

namespace {

// Each test gets a fresh mruby interpreter; xml_ruby_remember_string_methods is called on it
// before any parse.
class RubyValues : public ::testing::Test {
protected:
    mrb_state *mrb = nullptr;

    void SetUp() override
    {
        mrb = mrb_open();
        ASSERT_NE(mrb, nullptr);
        xml_ruby_remember_string_methods(mrb);
    }

    void TearDown() override
    {
        mrb_close(mrb);
    }

    // Compares values as their Ruby inspect strings, so one string equality checks a whole tree.
    std::string inspect(mrb_value v)
    {
        return mrb_str_to_cstr(mrb, mrb_inspect(mrb, v));
    }

    std::string xml(const std::string &text, bool strip)
    {
        return inspect(xml_ruby_parse(mrb, text.data(), text.size(), strip));
    }

    std::string json(const char *text)
    {
        return inspect(json_ruby_parse(mrb, text));
    }

    // Loads Ruby source and fails the test if an exception is left pending.
    void run(const char *code)
    {
        mrb_load_string(mrb, code);
        ASSERT_EQ(mrb->exc, nullptr);
    }
};

}  // namespace

TEST_F(RubyValues, XmlTreeShapes)
{
    // The result's root is a nameless element wrapping the document's root; the attributes key
    // appears only on elements that have attributes.
    EXPECT_EQ(xml("<a x='1'>hi<b/></a>", false),
              "{:type=>:element, :name=>nil, :children=>[{:type=>:element, :name=>\"a\", :children=>[{:type=>:content, "
              ":data=>\"hi\"}, {:type=>:element, :name=>\"b\", :children=>[]}], :attributes=>{\"x\"=>\"1\"}}]}");
    const std::string runs = "<r>  hi \n<a/>\n \t<b/></r>";
    // With strip, whitespace-only runs disappear and "  hi \n" becomes "hi"; without it, every run
    // is kept byte for byte.
    EXPECT_EQ(xml(runs, true),
              "{:type=>:element, :name=>nil, :children=>[{:type=>:element, :name=>\"r\", :children=>[{:type=>:content, "
              ":data=>\"hi\"}, {:type=>:element, :name=>\"a\", :children=>[]}, {:type=>:element, :name=>\"b\", "
              ":children=>[]}]}]}");
    EXPECT_EQ(xml(runs, false),
              "{:type=>:element, :name=>nil, :children=>[{:type=>:element, :name=>\"r\", :children=>[{:type=>:content, "
              ":data=>\"  hi \\n\"}, {:type=>:element, :name=>\"a\", :children=>[]}, {:type=>:content, :data=>\"\\n "
              "\\t\"}, {:type=>:element, :name=>\"b\", :children=>[]}]}]}");
    // No attributes: key for empty values, no node for an empty instruction.
    EXPECT_EQ(xml("<a x=''/>", true),
              "{:type=>:element, :name=>nil, :children=>[{:type=>:element, :name=>\"a\", :children=>[]}]}");
    EXPECT_EQ(xml("<a><?t?></a>", true),
              "{:type=>:element, :name=>nil, :children=>[{:type=>:element, :name=>\"a\", :children=>[]}]}");
    // Instructions outside the root belong to the root's children.
    EXPECT_EQ(xml("<?pre one?><a/><?post two?>", true),
              "{:type=>:element, :name=>nil, :children=>[{:type=>:pi, :name=>\"pre\", :data=>\"one\"}, {:type=>:element, "
              ":name=>\"a\", :children=>[]}, {:type=>:pi, :name=>\"post\", :data=>\"two\"}]}");
    // One run around a comment, a reference and a CDATA section.
    EXPECT_EQ(xml("<a> x <!-- c --> &lt; <![CDATA[ y ]]> </a>", true),
              "{:type=>:element, :name=>nil, :children=>[{:type=>:element, :name=>\"a\", :children=>[{:type=>:content, "
              ":data=>\"x  <  y\"}]}]}");
    // Nesting comes back out to the right parent.
    EXPECT_EQ(xml("<a><b><c/></b><d/></a>", true),
              "{:type=>:element, :name=>nil, :children=>[{:type=>:element, :name=>\"a\", :children=>[{:type=>:element, "
              ":name=>\"b\", :children=>[{:type=>:element, :name=>\"c\", :children=>[]}]}, {:type=>:element, "
              ":name=>\"d\", :children=>[]}]}]}");
    // An unclosed element and empty text both give nil.
    EXPECT_EQ(xml("<a>", false), "nil");
    EXPECT_EQ(xml("", false), "nil");
}

TEST_F(RubyValues, XmlSendsRedefinedStringMethodsAndSurvivesTheirErrors)
{
    // strip! is called through Ruby, so a redefinition applies: this one upcases and leaves the
    // spaces, giving " HI ".
    run("class String; def strip!; upcase!; nil; end; end");
    EXPECT_EQ(xml("<a> hi </a>", true),
              "{:type=>:element, :name=>nil, :children=>[{:type=>:element, :name=>\"a\", :children=>[{:type=>:content, "
              ":data=>\" HI \"}]}]}");
    // A raising method loses its run, not the document.
    run("class String; def strip!; raise 'no strip' if include?('bad'); nil; end; end");
    EXPECT_EQ(xml("<a>bad<b/>good</a>", true),
              "{:type=>:element, :name=>nil, :children=>[{:type=>:element, :name=>\"a\", :children=>[{:type=>:element, "
              ":name=>\"b\", :children=>[]}, {:type=>:content, :data=>\"good\"}]}]}");
    // The exception from the dropped run does not stay pending on the interpreter.
    EXPECT_EQ(mrb->exc, nullptr);
}

TEST_F(RubyValues, BigInputKeepsTheArenaFlatAndTheCollectorOn)
{
    // 50000 elements and 50000 objects, enough to overflow the GC arena if each new value stayed
    // protected.
    std::string doc = "<r>";
    std::string list = "[";
    for (int i = 0; i < 50000; i++) {
        doc += "<e k='v'>t</e>";
        list += (i ? ",{\"k\":" : "{\"k\":") + std::to_string(i) + ",\"s\":\"x\"}";
    }
    doc += "</r>";
    list += "]";
    // Captured before parsing so arena growth is caught as well as leftover slots.
    int arena_capacity = mrb->gc.arena_capa;
    int arena = mrb_gc_arena_save(mrb);
    mrb_value tree = xml_ruby_parse(mrb, doc.data(), doc.size(), true);
    ASSERT_TRUE(mrb_hash_p(tree));
    mrb_value values = json_ruby_parse(mrb, list.c_str());
    ASSERT_TRUE(mrb_array_p(values));
    EXPECT_EQ(RARRAY_LEN(values), 50000);
    EXPECT_EQ(mrb->gc.arena_capa, arena_capacity);
    // After both parses the arena index may be at most two slots above where it started.
    EXPECT_LE(mrb_gc_arena_save(mrb), arena + 2);
    EXPECT_FALSE(mrb->gc.disabled);
}

TEST_F(RubyValues, JsonNumbersAndTexts)
{
    struct number_case {
        const char *text;
        const char *inspected;
    };
    // Integral floats become Integers, overflow becomes Infinity, and integers outside 64 bits
    // become Floats. Text after a complete value is ignored, a repeated key keeps its last value,
    // and a lone surrogate, NaN or empty text gives nil.
    const number_case cases[] = {
        {"1.0", "1"},
        {"-0.0", "0"},
        {"1.5", "1.5"},
        {"1e30", "1.0e+30"},
        {"1e400", "Infinity"},
        {"-1e400", "-Infinity"},
        // 2^63 is past the last 64-bit integer; -2^63 is the first.
        {"9223372036854775808", "9.22337203685478e+18"},
        {"-9223372036854775808", "-9223372036854775808"},
        {"12345678901234567890", "1.234567890123457e+19"},
        {"[1] trailing", "[1]"},
        {"{\"a\":1,\"b\":2,\"a\":3}", "{\"a\"=>3, \"b\"=>2}"},
        {"[\"\\ud800\"]", "nil"},
        {"NaN", "nil"},
        {"", "nil"},
    };
    for (const number_case &c : cases)
        EXPECT_EQ(json(c.text), c.inspected) << c.text;
    // 1000 levels of nesting parse; 1001 give nil.
    std::string deep(1000, '[');
    deep += std::string(1000, ']');
    EXPECT_NE(json(deep.c_str()), "nil");
    std::string too_deep(1001, '[');
    too_deep += std::string(1001, ']');
    EXPECT_EQ(json(too_deep.c_str()), "nil");
}

TEST_F(RubyValues, HandMadeItemsAndTheirParents)
{
    // A raw item's text becomes a Ruby String without being parsed.
    cJSON *raw = cJSON_CreateRaw("{not: json}");
    EXPECT_EQ(inspect(json_to_ruby(mrb, mrb_nil_value(), raw)), "\"{not: json}\"");
    cJSON_Delete(raw);

    cJSON *nan = cJSON_CreateNumber(NAN);
    // Checked with isnan because NaN never equals itself.
    EXPECT_TRUE(std::isnan(mrb_float(json_to_ruby(mrb, mrb_nil_value(), nan))));
    cJSON_Delete(nan);

    cJSON *textless = cJSON_CreateString("x");
    // The text is freed and the pointer set to null so cJSON_Delete does not free it again; the
    // item then converts to an empty String.
    cJSON_free(textless->valuestring);
    textless->valuestring = nullptr;
    EXPECT_EQ(inspect(json_to_ruby(mrb, mrb_nil_value(), textless)), "\"\"");
    cJSON_Delete(textless);

    // Invalid and unknown items insert nothing and say so on stdout.
    cJSON *list = cJSON_CreateArray();
    cJSON_AddItemToArray(list, cJSON_CreateNumber(1));
    cJSON *invalid = cJSON_CreateNull();
    invalid->type = cJSON_Invalid;
    cJSON_AddItemToArray(list, invalid);
    cJSON *unknown = cJSON_CreateNull();
    // A type value that matches none of cJSON's type constants.
    unknown->type = 1 << 11;
    cJSON_AddItemToArray(list, unknown);
    cJSON_AddItemToArray(list, cJSON_CreateNumber(2));
    // An earlier test's log_quit stopped standard output, as an exit does.
    stdout_queue_resume();
    testing::internal::CaptureStdout();
    std::string converted = inspect(json_to_ruby(mrb, mrb_nil_value(), list));
    // Waits until the queued messages are written, so the capture holds them before it is read.
    EXPECT_TRUE(stdout_queue_drain(60000));
    std::string said = testing::internal::GetCapturedStdout();
    EXPECT_EQ(converted, "[1, 2]");
    EXPECT_EQ(said, "JSON: INVALID TYPE!\nJSON: UNKNOWN TYPE!\n");
    testing::internal::CaptureStdout();
    // On its own, an invalid item converts to nil and still logs.
    EXPECT_EQ(inspect(json_to_ruby(mrb, mrb_nil_value(), invalid)), "nil");
    EXPECT_TRUE(stdout_queue_drain(60000));
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "JSON: INVALID TYPE!\n");
    // Also frees invalid and unknown, since they were added to list.
    cJSON_Delete(list);

    // With a parent: keyed items go into a Hash, keyless ones onto an
    // Array, and the parent comes back.
    cJSON *object = cJSON_Parse("{\"k\":5}");
    cJSON *keyed = object->child;
    cJSON *keyless = cJSON_CreateNumber(6);
    mrb_value hash = mrb_hash_new(mrb);
    mrb_value array = mrb_ary_new(mrb);
    EXPECT_EQ(inspect(json_to_ruby(mrb, hash, keyed)), "{\"k\"=>5}");
    // A keyless item given a Hash parent is skipped and the Hash returns unchanged; likewise a
    // keyed item is not added to an Array.
    EXPECT_EQ(inspect(json_to_ruby(mrb, hash, keyless)), "{\"k\"=>5}");
    EXPECT_EQ(inspect(json_to_ruby(mrb, array, keyed)), "[]");
    EXPECT_EQ(inspect(json_to_ruby(mrb, array, keyless)), "[6]");
    // keyless was never attached, so it is freed on its own; keyed belongs to object.
    cJSON_Delete(keyless);
    cJSON_Delete(object);
}
