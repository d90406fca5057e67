// The XML event parser: what it reports to the callbacks, in which order,
// and how it fails (status, text, line and column).
#include "core/xml.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "temp_folder.h"

namespace {

// Records every event as one text; cancels at the event named cancel_at.
struct recorder {
    // One text per event in arrival order, such as "start a" or "attr x=1"; the entry written by
    // document_end is always the last one.
    std::vector<std::string> events;
    // The prefix of the event that should cancel; empty means no event cancels, because note
    // checks for that before it returns 0.
    std::string cancel_at;
    // Counts document_end calls so the tests can require exactly one, even after a failure or a
    // cancel.
    int ends = 0;
};

recorder *rec(xml_document *doc)
{
    // The parser hands back the user pointer set in recording_document, so every callback reaches
    // the same recorder through it.
    return (recorder *)doc->user;
}

std::string value_of(const xml_document *doc)
{
    // Builds the text from the pointer and value_length, so only the reported bytes are taken.
    return std::string(doc->value ? doc->value : "", doc->value_length);
}

std::string name_of(const xml_document *doc)
{
    return std::string(doc->name ? doc->name : "", doc->name_length);
}

int note(xml_document *doc, const std::string &event)
{
    rec(doc)->events.push_back(event);
    // rfind(prefix, 0) == 0 is a starts-with test: with cancel_at "start", both "start a" and
    // "start b" return 0 (stop), while any other event returns 1 (go on).
    return event.rfind(rec(doc)->cancel_at, 0) == 0 && !rec(doc)->cancel_at.empty() ? 0 : 1;
}

xml_document recording_document(recorder *r)
{
    // Zero-initialised, so any callback not set below stays null, and status and error start
    // empty.
    xml_document doc = {};
    doc.user = r;
    // Captureless lambdas convert to plain function pointers, so they reach the recorder only
    // through d->user.
    doc.document_start = [](xml_document *d) { return note(d, "doc"); };
    doc.document_end = [](xml_document *d) {
        rec(d)->ends++;
        // document_end returns nothing and so cannot cancel; it records either the parser's error
        // text or "end ok".
        rec(d)->events.push_back(d->error ? std::string("end error ") + d->error : "end ok");
    };
    doc.element_start = [](xml_document *d) { return note(d, "start " + value_of(d)); };
    doc.content = [](xml_document *d) { return note(d, "text " + value_of(d)); };
    doc.attribute = [](xml_document *d) { return note(d, "attr " + name_of(d) + "=" + value_of(d)); };
    doc.element_end = [](xml_document *d) { return note(d, "end"); };
    doc.processing_instruction = [](xml_document *d) { return note(d, "pi " + name_of(d) + " " + value_of(d)); };
    return doc;
}

std::vector<std::string> events_of(const std::string &text, int *result = nullptr)
{
    recorder r;
    xml_document doc = recording_document(&r);
    // The parse result is passed out only when the caller asks for it; the events are returned
    // either way.
    int got = xml_parse(text.data(), text.size(), &doc);
    if (result)
        *result = got;
    return r.events;
}

}  // namespace

TEST(XmlParse, EventsInDocumentOrder)
{
    int result = 0;
    std::vector<std::string> events = events_of(
        "<?xml version='1.0'?>\n<?top first?><a x='1' empty='' y='2'>hi <!-- note -->&amp; <![CDATA[<raw>]]> there"
        "<b/><?inner data here?><?bare?></a>",
        &result);
    // Events are compared in full, so an extra, missing or reordered callback fails the test.
    std::vector<std::string> expected = {
        "doc",
        // The declaration is no instruction; one outside the root is.
        "pi top first",
        "start a",
        // Empty attribute values are never delivered.
        "attr x=1",
        "attr y=2",
        // A comment, a reference and a CDATA section inside text leave one run.
        "text hi & <raw> there",
        "start b",
        "end",
        // An instruction without text is never delivered.
        "pi inner data here",
        "end",
        "end ok",
    };
    EXPECT_EQ(events, expected);
    // A return of 1 is the success value; the failure tests below expect 0.
    EXPECT_EQ(result, 1);
}

TEST(XmlParse, ReferencesToOutsideEntitiesStayInTheText)
{
    // Nothing outside the document is read: an entity declared SYSTEM or
    // PUBLIC, or one that an outside DTD may define, stays as its reference.
    // Internal entities are replaced, also inside one another.
    const char *const cases[][2] = {
        {"<!DOCTYPE a [<!ENTITY e SYSTEM 'x.txt'>]><a>one &e; two</a>", "text one &e; two"},
        {"<!DOCTYPE a [<!ENTITY e PUBLIC '-//x//y' 'x.txt'>]><a>&e;</a>", "text &e;"},
        {"<!DOCTYPE a SYSTEM 'http://example.invalid/a.dtd'><a>&ext;</a>", "text &ext;"},
        {"<!DOCTYPE a [<!ENTITY e SYSTEM 'x.txt'><!ENTITY i 'in &e; &amp;'>]><a>&i;&#65;</a>", "text in &e; &A"},
    };
    // Each case expects the whole body to arrive as one content event between "start a" and "end".
    for (const auto &c : cases) {
        int result = 0;
        std::vector<std::string> events = events_of(c[0], &result);
        EXPECT_EQ(result, 1) << c[0];
        EXPECT_EQ(events, (std::vector<std::string>{"doc", "start a", c[1], "end", "end ok"})) << c[0];
    }
}

TEST(XmlParse, FailuresGiveStatusTextAndPosition)
{
    struct failure_case {
        std::string text;
        const char *error;
        uint32_t line;
    };
    const std::string bomb =
        "<!DOCTYPE z [<!ENTITY a 'aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa'>"
        "<!ENTITY b '&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;'>"
        "<!ENTITY c '&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;'>"
        "<!ENTITY d '&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;'>"
        "<!ENTITY e '&d;&d;&d;&d;&d;&d;&d;&d;&d;&d;&d;&d;&d;&d;&d;&d;&d;&d;&d;&d;'>"
        "<!ENTITY f '&e;&e;&e;&e;&e;&e;&e;&e;&e;&e;&e;&e;&e;&e;&e;&e;&e;&e;&e;&e;'>]><z>&f;</z>";
    const failure_case cases[] = {
        {"", "XML document is incomplete or malformed", 0},
        {"<a>\n<b>", "XML document is incomplete or malformed", 2},
        {"<a>\n</b>", "Close tag does not match open tag (<Tag> .. </OtherTag>)", 2},
        {"<a>\n\n&nbsp;</a>", "Invalid character or entity reference (&whatever;)", 3},
        {"<a>&#0;</a>", "Invalid character or entity reference (&whatever;)", 1},
        {bomb, "Invalid character or entity reference (&whatever;)", 1},
        {"<a/><b/>", "Syntax error (unexpected byte)", 1},
        {std::string("<a>x\0y</a>", 10), "Syntax error (unexpected byte)", 1},
        {"<a>\xff</a>", "Syntax error (unexpected byte)", 1},
        {"<a x='1' x='2'/>", "Syntax error (unexpected byte)", 1},
        // An outside entity in an attribute value has no reference text to keep.
        {"<!DOCTYPE a [<!ENTITY e SYSTEM 'x.txt'>]><a x='&e;'/>",
         "Invalid character or entity reference (&whatever;)", 1},
    };
    for (const failure_case &c : cases) {
        recorder r;
        xml_document doc = recording_document(&r);
        // Every case must give both a 0 return and status -1, not just one of them.
        EXPECT_EQ(xml_parse(c.text.data(), c.text.size(), &doc), 0) << c.text;
        EXPECT_EQ(doc.status, -1) << c.text;
        EXPECT_STREQ(doc.error, c.error) << c.text;
        EXPECT_EQ(doc.line, c.line) << c.text;
        // The document end comes once, last, with the error.
        EXPECT_EQ(r.ends, 1) << c.text;
        EXPECT_EQ(r.events.back(), std::string("end error ") + c.error) << c.text;
    }
    // The column (0-based) of the mismatched close tag's name.
    recorder r;
    xml_document doc = recording_document(&r);
    xml_parse("<a>\n  </b>", 10, &doc);
    EXPECT_EQ(doc.line, 2u);
    EXPECT_EQ(doc.byte_in_line, 4u);
}

TEST(XmlParse, AnyCallbackCancelsAndTheEndStillComes)
{
    // Each run cancels at the first event with this prefix. "end" matches element_end only, since
    // document_end does not go through note.
    for (std::string at : {"doc", "start", "attr", "text", "pi", "end"}) {
        recorder r;
        r.cancel_at = at;
        xml_document doc = recording_document(&r);
        std::string text = "<a x='1'><?p d?>t<b/></a>";
        EXPECT_EQ(xml_parse(text.data(), text.size(), &doc), 0) << at;
        EXPECT_STREQ(doc.error, "Cancelled") << at;
        EXPECT_EQ(r.events.back(), "end error Cancelled") << at;
        // Nothing after the cancelling event.
        ASSERT_GE(r.events.size(), 2u);
        // The entry just before "end error Cancelled" must be the cancelling event itself.
        EXPECT_EQ(r.events[r.events.size() - 2].rfind(at, 0), 0u) << at;
    }
    // Absent callbacks count as going on.
    xml_document bare = {};
    // 14 is the length of "<a x='1'>t</a>". With every callback null, the parse still succeeds.
    EXPECT_EQ(xml_parse("<a x='1'>t</a>", 14, &bare), 1);
    EXPECT_EQ(bare.status, 1);
    // With no document at all, the parse returns 0.
    EXPECT_EQ(xml_parse("<a/>", 4, nullptr), 0);
}

TEST(XmlParse, NameBudgetBoundsDepthAndNameLengths)
{
    // True only when the parse fails with the stack overflow text; any other error counts as
    // false.
    auto fails_on_budget = [](const std::string &text) {
        xml_document doc = {};
        return xml_parse(text.data(), text.size(), &doc) == 0 &&
               std::string(doc.error ? doc.error : "") ==
                   "Stack overflow (too deeply nested tags or too long element/attribute name)";
    };
    auto nested = [](size_t depth) {
        std::string s;
        for (size_t i = 0; i < depth; i++) s += "<a>";
        for (size_t i = 0; i < depth; i++) s += "</a>";
        return s;
    };
    // Each open "a" takes two bytes of 8192.
    EXPECT_FALSE(fails_on_budget(nested(4095)));
    EXPECT_TRUE(fails_on_budget(nested(4096)));
    EXPECT_TRUE(fails_on_budget(nested(100000)));
    std::string name8190(8190, 'n'), name8191(8191, 'n');
    EXPECT_FALSE(fails_on_budget("<" + name8190 + "/>"));
    EXPECT_TRUE(fails_on_budget("<" + name8191 + "/>"));
    // An attribute name counts on top of its open element.
    EXPECT_FALSE(fails_on_budget("<a " + std::string(8188, 'x') + "='1'/>"));
    // 2 bytes for "a" plus 8190 for the attribute name reach 8192 and fail. The instruction name
    // below gives the same sum inside an open "a".
    EXPECT_TRUE(fails_on_budget("<a " + std::string(8189, 'x') + "='1'/>"));
    EXPECT_TRUE(fails_on_budget("<a><?" + std::string(8189, 't') + " d?></a>"));
}

TEST(XmlParse, LongRunArrivesWhole)
{
    // A 3,000,000-byte run checks that long text is not split into several content events.
    std::string body(3'000'000, 'x');
    recorder r;
    xml_document doc = recording_document(&r);
    std::string text = "<a>" + body + "</a>";
    ASSERT_EQ(xml_parse(text.data(), text.size(), &doc), 1);
    // Five events in all: doc, start a, the text, end, and end ok.
    ASSERT_EQ(r.events.size(), 5u);
    EXPECT_EQ(r.events[2], "text " + body);
}

TEST(XmlParse, UnreadableFileCallsNothing)
{
    ASSERT_TRUE(physfs_started());
    recorder r;
    xml_document doc = recording_document(&r);
    // When the file cannot be read, no callback runs, not even document_end, so this is the one
    // failure with no end event.
    EXPECT_EQ(xml_parse_file("no/such/file.xml", &doc), 0);
    EXPECT_EQ(doc.status, -1);
    EXPECT_STREQ(doc.error, "Couldn't load file");
    EXPECT_TRUE(r.events.empty());
}

TEST(XmlParse, ErrorCodeTexts)
{
    // Codes -1 to -5 each map to one fixed text; any other code gives "Unknown error".
    EXPECT_STREQ(xml_error_text(-5), "Unexpected EOF");
    EXPECT_STREQ(xml_error_text(-4), "Invalid character or entity reference (&whatever;)");
    EXPECT_STREQ(xml_error_text(-3), "Close tag does not match open tag (<Tag> .. </OtherTag>)");
    EXPECT_STREQ(xml_error_text(-2), "Stack overflow (too deeply nested tags or too long element/attribute name)");
    EXPECT_STREQ(xml_error_text(-1), "Syntax error (unexpected byte)");
    EXPECT_STREQ(xml_error_text(-9), "Unknown error");
}
