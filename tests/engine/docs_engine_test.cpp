// The manual: outline to HTML, search, listing and export, run by a fixture
// game in the real executable; the game prints "name=value" lines.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <map>
#include <string>

#include "engine_expect.h"
#include "engine_harness.h"

namespace {

struct docs_run {
    std::string dir;
    harness_result r;
    std::map<std::string, std::string> values;
};

docs_run *run = nullptr;

const docs_run &run_docs()
{
    if (run) return *run;
    run = new docs_run;
    atexit([] { harness_remove_dir(run->dir); });
    run->dir = harness_make_dir("docs_cases");
    run->r = harness_run(run->dir);
    run->values = harness_values(harness_without_log_headers(run->r.out));
    return *run;
}

std::string value(const std::string &name)
{
    const docs_run &r = run_docs();
    auto it = r.values.find(name);
    return it == r.values.end() ? "<missing>" : it->second;
}

struct row {
    const char *name;
    const char *want;
};

void expect_rows(const row *rows, size_t n)
{
    for (size_t i = 0; i < n; i++)
        EXPECT_EQ(value(rows[i].name), rows[i].want) << rows[i].name;
}

}  // namespace

TEST(Docs, OutlineToHtmlFragments)
{
    ASSERT_TRUE(harness_exited_cleanly(run_docs().r));
    const row rows[] = {
        // Levels 1 to 3 get ids (and contents entries); 4 and 5 do not.
        {"html_headings",
         "\"<h1 id='--a'>A</h1>\\n<h2 id='---b-b'>B b</h2>\\n<h3 id='----c--c-'>C: c?</h3>\\n<h4>D</h4>\\n<h5>E</h5>\\n\""},
        {"toc_headings",
         "\"<li><a class='header-1' href='#--a'>A</a></li>\\n"
         "<ul><li><a class='header-2' href='#---b-b'>B b</a></li></ul>\\n"
         "<ul><ul><li><a class='header-3' href='#----c--c-'>C: c?</a></li></ul></ul>\\n\""},
        // A continuation line joins its item; numbers of one or two digits.
        {"html_lists",
         "\"<ul>\\n<li>one</li>\\n<li>two continued</li>\\n</ul>\\n<ol>\\n<li>first</li>\\n<li>second</li>\\n"
         "<li>tenth</li>\\n</ol>\\n<p>\\nafter\\n</p>\\n\""},
        // Source is escaped, keeps its blank line and loses two columns.
        {"html_source",
         "\"<pre><code class='language-ruby'>args.outputs.sprites &lt;&lt; { path: \\\"a&amp;b\\\" }\\n\\nx = 1\\n"
         "</code></pre>\\n<p>\\ntext\\n</p>\\n\""},
        // Escaping comes before the mark-up, so code keeps its "<".
        {"html_inline", "\"<p>\\nUse <code>a &lt; b</code> and <code>x</code> here\\n</p>\\n\""},
        {"html_odd_tildes", "\"<p>\\none ~two three\\n</p>\\n\""},
        {"html_links",
         "\"<p>\\nSee <a href='http://example.com/a?b=1&amp;c=2'>http://example.com/a?b=1&amp;c=2</a> and "
         "<img src='sprites/s.gif'></img>\\n</p>\\n\""},
        {"html_quote", "\"<blockquote>\\n<p>\\nsaid\\n</p>\\n</blockquote>\\n\""},
        {"html_docs_heading",
         "\"<h1 id='--docs---kernel--tick_count-'><code>Kernel::tick_count</code></h1>\\n<p>\\nThe tick.\\n</p>\\n"
         "<ul>\\n<li>a list</li>\\n</ul>\\n<h1 id='--next'>Next</h1>\\n\""},
        {"html_joined_paragraph", "\"<p>\\none two\\n</p>\\n<p>\\nthree\\n</p>\\n\""},
        {"page_keys", "[:original, :html, :parse_log]"},
        {"css_version_is_now", "true"},
    };
    expect_rows(rows, sizeof rows / sizeof rows[0]);
    std::string head = value("page_head");
    EXPECT_TRUE(harness_contains(head, "\"<html lang='en'>\"")) << head;
    EXPECT_TRUE(harness_contains(head, "\"<meta charset='UTF-8'>\"")) << head;
    EXPECT_TRUE(harness_contains(head, "\"<title>Quovant ZUB Documentation</title>\"")) << head;
}

TEST(Docs, ConversionFailures)
{
    ASSERT_TRUE(harness_exited_cleanly(run_docs().r));
    // A line that fails stays as it was (right-stripped, escaped) and is logged.
    EXPECT_EQ(value("line_fails"), "[\"bad ~line\", [\"* ERROR: Failed to parse line: ~bad ~line~, no text\"]]");
    std::string failed = value("convert_fails");
    EXPECT_EQ(failed.rfind("raised \"* ERROR in Docs::__docs_to_html__. ", 0), 0u) << failed;
    // The failed conversion left its parse log.
    EXPECT_EQ(value("parse_log_after_failure"), "\"* Processing True Lines\"");
}

TEST(Docs, Search)
{
    ASSERT_TRUE(harness_exited_cleanly(run_docs().r));
    const char *info = "\\n* INFO: Search results have been written to docs/search_results.txt.\"";
    const row rows[] = {
        {"search_method_name", "\"\\n* DOCS: ~Array#map_2d~ [[Array.docs_map_2d]]"},
        // Kernel searches every documented class.
        {"search_kernel_all_classes",
         "\"\\n* DOCS: ~Kernel::tick_count~ [[Kernel.docs_tick_count]]\\n"
         "* DOCS: ~Kernel::global_tick_count~ [[Kernel.docs_global_tick_count]]"},
        // Every word must be there (or a word in the method name).
        {"search_every_word",
         "\"\\n* DOCS: ~Sprites~ [[ZUB::ReadMe.docs_sprites]]\\n"
         "* DOCS: ~args.outputs~ [[ZUB::Runtime.docs_api_summary_outputs]]\\n"
         "* DOCS: ~args.outputs.sprites~ [[ZUB::Outputs.docs_sprites]]\\n"
         "* DOCS: ~Static Outputs~ [[ZUB::Outputs.docs_static_outputs]]"},
        {"search_block_one",
         "\"\\n* DOCS: ~Array#reject_nil~ [[Array.docs_reject_nil]]\\n"
         "* DOCS: ~Array#reject_false~ [[Array.docs_reject_false]]"},
        {"search_block_two", "\"\\n* DOCS: ~Array#each~ [[Array.docs_each]]"},
        {"doc_alias", "\"\\n* DOCS: ~Array#include_any?~ [[Array.docs_include_any?]]"},
        // Saving finds the topic on saving and loading the game state.
        {"search_save", "\"\\n* DOCS: ~Saving and Loading the Game State~ [[ZUB::ReadMe.docs_save_state]]"},
        // What a developer looks for first finds its topic.
        {"search_json", "\"\\n* DOCS: ~JSON and XML~ [[ZUB::ReadMe.docs_json_and_xml]]"},
        {"search_http", "\"\\n* DOCS: ~HTTP Requests to the Game~ [[ZUB::ReadMe.docs_http_requests]]"},
        {"search_regexp",
         "\"\\n* DOCS: ~Strings~: no Regexp, lengths in bytes, cutting at a character [[ZUB::ReadMe.docs_strings]]"},
        {"search_wheel",
         "\"\\n* DOCS: ~args.inputs.mouse~: position, buttons, clicks and the wheel [[ZUB::Mouse.docs_class]]"},
    };
    for (const row &r : rows) {
        std::string want = r.want;
        want += info;
        EXPECT_EQ(value(r.name), want) << r.name;
    }
    const row plain[] = {
        // Only words longer than three letters count: none left, so all nine
        // topics match (lines: the leading blank, nine, the note).
        {"search_short_words", "11"},
        {"search_none", "\"\\n* DOCS: No results found.\""},
        {"search_none_file", "\"* DOCS: No results found.\""},
    };
    expect_rows(plain, sizeof plain / sizeof plain[0]);
    // A blank search answers (and writes) the help text.
    std::string blank = value("search_blank");
    EXPECT_EQ(blank.rfind("\"\\n* DOCS: How To Search The Docs\\n", 0), 0u) << blank;
    EXPECT_EQ(value("search_blank_file").rfind("\"* DOCS: How To Search The Docs\\n", 0), 0u);
}

TEST(Docs, ClassesTopicsAndHelp)
{
    ASSERT_TRUE(harness_exited_cleanly(run_docs().r));
    const row rows[] = {
        {"class_order",
         "[\"ZUB::ReadMe\", \"ZUB::Runtime\", \"Array\", \"ZUB::Args\", \"ZUB::Outputs\", \"ZUB::Mouse\", "
         "\"ZUB::OpenEntity\", \"Numeric\", \"Kernel\", \"Geometry\"]"},
        // docs_class first, then the class's order; reserved names never.
        {"runtime_topics",
         "[:docs_class, :docs_api_summary_zub, :docs_api_summary_state, :docs_api_summary_inputs, "
         ":docs_api_summary_outputs, :docs_api_summary_geometry, :docs_api_summary_easing, :docs_api_summary_grid, "
         ":docs_platform?, :docs_calcstringbox, :docs_stat_file, :docs_list_files, :docs_write_file, "
         ":docs_append_file, :docs_delete_file, :docs_benchmark]"},
        {"kernel_topics", "[:docs_class, :docs_tick_count, :docs_global_tick_count]"},
        {"outputs_topics",
         "[:docs_class, :docs_solids, :docs_borders, :docs_sprites, :docs_primitives, :docs_array_primitives, "
         ":docs_draw_override, :docs_pixel, :docs_render_targets, :docs_debug, :docs_static_outputs, :docs_screenshots]"},
        {"numeric_docs",
         "\"\\n* DOCS: Numeric\\n** Numeric.docs_frame_index\\n** Numeric.docs_elapsed_time\\n"
         "** Numeric.docs_elapsed?\\n** Numeric.docs_new?\\n** Numeric.docs_classes\\n\""},
        {"docs_all_ends", "true"},
        // Every topic is a "* DOCS:" heading with an example, but for the
        // introduction of Geometry, whose text is fixed as it is.
        {"every_topic_heading", "[]"},
        {"every_topic_has_example", "[\"Geometry.docs_class\"]"},
        // The label's contract is the label's; the line's has its own name.
        {"label_contract", "\"* :label (if :primitive_marker returns :label)\""},
        {"line_contract", "\"* :line (if :primitive_marker returns :line)\\n** :x, :y, :x2, :y2, :r, :g, :b, :a\\n\""},
        {"border_contract", "true"},
        {"unknown_contract",
         "\"No contract found for primitive circle. The supported primitives are :label, :solid, :border, :sprite.\""},
        {"attributes_hash", "[\"{ x: x, y: y }\", \"{ }\"]"},
    };
    expect_rows(rows, sizeof rows / sizeof rows[0]);
    std::string listing = value("docs_classes");
    EXPECT_EQ(listing.rfind("\"\\n* DOCS:\\nHere are the classes that have documentation. You can call the .docs "
                            "method\\non any of these classes:\\n** ZUB::ReadMe.docs\\n** ZUB::Runtime.docs\\n",
                            0),
              0u)
        << listing;
}

TEST(Docs, ExportWritesTheManualFiles)
{
    const docs_run &r = run_docs();
    ASSERT_TRUE(harness_exited_cleanly(r.r));
    std::string out = harness_without_log_headers(r.r.out);
    // One class's export: the chosen topics, left-trimmed, each with a newline.
    EXPECT_EQ(harness_read_file(r.dir + "/docs/Array.txt").rfind("* DOCS: ~Array#map~\n", 0), 0u);
    EXPECT_TRUE(harness_contains(out, "* INFO: Getting docs for docs_map.\n* INFO: Getting docs for docs_each.\n"));
    EXPECT_TRUE(harness_contains(out, "* INFO: Documentation for Array has been exported to docs/Array.txt."));
    // The whole manual, in class order.
    std::string text = harness_read_file(r.dir + "/docs/docs.txt");
    EXPECT_EQ(text.rfind("* DOCS: ~Usage~\n", 0), 0u) << text.substr(0, 200);
    size_t readme = text.find("~Troubleshooting Performance~");
    size_t kernel = text.find("* DOCS: ~Kernel::tick_count~");
    size_t geometry = text.find("* DOCS: ~Geometry#scale_rect~");
    EXPECT_LT(readme, kernel);
    EXPECT_LT(kernel, geometry);
    EXPECT_NE(geometry, std::string::npos);
    std::string html = harness_read_file(r.dir + "/docs/docs.html");
    EXPECT_TRUE(harness_contains(html, "<h1 id='--docs---kernel--tick_count-'><code>Kernel::tick_count</code></h1>"));
    // Example code with "<<" is escaped, not taken for a tag.
    EXPECT_TRUE(harness_contains(html, "args.outputs.sprites &lt;&lt; { x: 100"));
    EXPECT_FALSE(harness_contains(html, "sprites <<"));
    EXPECT_EQ(harness_read_file(r.dir + "/docs/parse_log.txt").rfind("* Processing True Lines\n", 0), 0u);
    std::string order = "* INFO: Retrieving docs for ZUB::ReadMe.\n* INFO: Retrieving docs for ZUB::Runtime.\n";
    EXPECT_TRUE(harness_contains(out, order));
    EXPECT_TRUE(harness_contains(out, "* INFO: Retrieving docs for Kernel.\n* INFO: Retrieving docs for Geometry.\n"
                                      "* INFO: All docs have been exported to docs/docs.txt.\n"
                                      "* INFO: All docs have been exported to docs/docs.html.\n"));
}

// Every topic of the manual is a heading, a paragraph and an example (but
// one), and every Ruby example runs (each in a sandbox of its own with a fresh args).
TEST(Docs, EveryExampleRuns)
{
    harness_game g = harness_run_fixture("docs_examples");
    ASSERT_TRUE(harness_exited_cleanly(g.r));
    std::map<std::string, std::string> v = harness_values(harness_without_log_headers(g.r.out));
    EXPECT_EQ(v["examples_failed"], "[]");
    // Geometry's introduction is a fixed text without an example.
    EXPECT_EQ(v["topics_without_example"], "[\"Geometry.docs_class\"]");
    EXPECT_EQ(v["topics_without_paragraph"], "[]");
    // The manual's examples: enough that a runner finding none would show.
    EXPECT_GE(std::atoi(v["examples_run"].c_str()), 70) << g.r.out;
    harness_remove_dir(g.dir);
}
