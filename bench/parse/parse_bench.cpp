// XML and JSON to Ruby values against their parsers alone, in one process:
// alternating rounds, medians. Target: parse_json within 2.0x of
// cJSON_ParseWithOpts + cJSON_Delete, parse_xml (strip on) within 2.0x of
// expat with empty handlers. Prints both ratios and the peak memory.
#include <cjson/cJSON.h>
#include <expat.h>
#include <mruby.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "ruby/json_ruby.h"
#include "ruby/xml_ruby.h"

namespace {

// The entity count for both generated documents, which carry the same fields for each entity.
const int ENTITIES = 22000;
// Each round times the baseline once and the Ruby parse once; with 12 rounds each of them goes
// first six times.
int ROUNDS = 12;  // QUOVANT_BENCH_ROUNDS overrides (profiling runs)

std::string make_json()
{
    // One entity per line; the last one gets no trailing comma, so the text stays valid JSON.
    std::string s = "{\"entities\": [\n";
    char line[512];
    for (int i = 0; i < ENTITIES; i++) {
        snprintf(line, sizeof line,
                 "  {\"id\": %d, \"name\": \"entity_%d\", \"kind\": \"enemy\", \"x\": %d.25, \"y\": %d.5, "
                 "\"w\": 32, \"h\": 32, \"angle\": %d.125, \"visible\": %s, \"tags\": [\"solid\", \"animated\"], "
                 "\"props\": {\"hp\": %d, \"speed\": 1.5, \"path\": \"sprites/enemy_%d.png\"}}%s\n",
                 i, i, i % 1280, i % 720, i % 360, i % 2 ? "true" : "false", 100 + i % 50, i % 8,
                 i + 1 < ENTITIES ? "," : "");
        s += line;
    }
    s += "]}\n";
    return s;
}

std::string make_xml()
{
    // The same entities as make_json, written as elements and attributes, with one tag element
    // instead of two.
    std::string s = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<entities>\n";
    char block[640];
    for (int i = 0; i < ENTITIES; i++) {
        snprintf(block, sizeof block,
                 "  <entity id=\"%d\" name=\"entity_%d\" kind=\"enemy\">\n"
                 "    <position x=\"%d.25\" y=\"%d.5\"/>\n"
                 "    <size w=\"32\" h=\"32\"/>\n"
                 "    <angle>%d.125</angle>\n"
                 "    <visible>%s</visible>\n"
                 "    <tag>solid</tag>\n"
                 "    <props hp=\"%d\" speed=\"1.5\">sprites/enemy_%d.png</props>\n"
                 "  </entity>\n",
                 i, i, i % 1280, i % 720, i % 360, i % 2 ? "true" : "false", 100 + i % 50, i % 8);
        s += block;
    }
    s += "</entities>\n";
    return s;
}

double now_ms()
{
    using namespace std::chrono;
    return duration<double, std::milli>(steady_clock::now().time_since_epoch()).count();
}

// The vector is taken as a copy; an even count averages the two middle values, so {1, 2, 3, 4}
// gives 2.5.
double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// VmHWM is the process's peak resident size in kB; the result is -1 when the file cannot be read
// or has no such line.
long peak_kb()
{
    FILE *f = fopen("/proc/self/status", "r");
    if (!f)
        return -1;
    char line[256];
    long kb = -1;
    while (fgets(line, sizeof line, f))
        if (strncmp(line, "VmHWM:", 6) == 0)
            kb = atol(line + 6);
    fclose(f);
    return kb;
}

// With empty handlers expat still scans the text and reports everything, so the baseline measures
// the parse alone.
void XMLCALL no_start(void *, const XML_Char *, const XML_Char **) {}
void XMLCALL no_end(void *, const XML_Char *) {}
void XMLCALL no_text(void *, const XML_Char *, int) {}
void XMLCALL no_pi(void *, const XML_Char *, const XML_Char *) {}

double time_cjson(const std::string &text)
{
    double t0 = now_ms();
    // A null result from a failed parse goes straight to cJSON_Delete, which accepts null.
    cJSON *root = cJSON_ParseWithOpts(text.c_str(), nullptr, 0);
    cJSON_Delete(root);
    return now_ms() - t0;
}

double time_expat(const std::string &text)
{
    double t0 = now_ms();
    // Creating and freeing the parser are timed too, and the whole text goes in one final call.
    XML_Parser p = XML_ParserCreate(nullptr);
    XML_SetElementHandler(p, no_start, no_end);
    XML_SetCharacterDataHandler(p, no_text);
    XML_SetProcessingInstructionHandler(p, no_pi);
    XML_Parse(p, text.data(), (int)text.size(), XML_TRUE);
    XML_ParserFree(p);
    return now_ms() - t0;
}

// The value is dropped and collected outside the timed part.
double time_ruby(mrb_state *mrb, bool xml, const std::string &text)
{
    // Saving the GC arena before the parse and restoring it afterwards drops the arena's hold on
    // the values made during it, so the full GC can collect the result.
    int arena = mrb_gc_arena_save(mrb);
    double t0 = now_ms();
    mrb_value v = xml ? xml_ruby_parse(mrb, text.data(), text.size(), true) : json_ruby_parse(mrb, text.c_str());
    double t = now_ms() - t0;
    // A nil result is reported, but its time still counts toward the median.
    if (mrb_nil_p(v))
        fprintf(stderr, "parse failed\n");
    mrb_gc_arena_restore(mrb, arena);
    mrb_full_gc(mrb);
    return t;
}

void compare(mrb_state *mrb, bool xml, const std::string &text, const char *baseline_name, const char *name)
{
    std::vector<double> base, ruby;
    for (int round = 0; round < ROUNDS; round++) {
        // Alternate which goes first so drift hits both alike.
        bool base_first = round % 2 == 0;
        for (int k = 0; k < 2; k++) {
            // In round 0, k 0 runs the baseline and k 1 the Ruby parse; round 1 reverses that
            // order.
            if ((k == 0) == base_first)
                base.push_back(xml ? time_expat(text) : time_cjson(text));
            else
                ruby.push_back(time_ruby(mrb, xml, text));
        }
    }
    // The ratio is Ruby over baseline: 40 ms against 25 ms prints 1.60x.
    double b = median(base), r = median(ruby);
    printf("%-34s %8.2f ms (median of %d)\n", baseline_name, b, ROUNDS);
    printf("%-34s %8.2f ms (median of %d)   ratio %.2fx (target <= 2.0x)\n", name, r, ROUNDS, r / b);
}

}  // namespace

int main(int argc, char **argv)
{
    // "json" or "xml" runs one comparison only.
    std::string only = argc > 1 ? argv[1] : "";
    if (const char *rounds = getenv("QUOVANT_BENCH_ROUNDS"))
        ROUNDS = std::max(1, atoi(rounds));
    // Both inputs are built once, before any timing, and reused in every round.
    std::string json = make_json();
    std::string xml = make_xml();
    printf("inputs: JSON %.2f MB, XML %.2f MB, %d entities\n", json.size() / 1e6, xml.size() / 1e6, ENTITIES);
    mrb_state *mrb = mrb_open();
    if (!mrb)
        return 1;
    xml_ruby_remember_string_methods(mrb);
    // "xml" skips the JSON comparison and "json" skips the XML one; any other argument runs both.
    if (only != "xml")
        compare(mrb, false, json, "cJSON parse + delete", "parse_json");
    if (only != "json")
        compare(mrb, true, xml, "expat, empty handlers", "parse_xml (strip)");
    // The peak covers both inputs and every round of both comparisons.
    printf("peak memory (VmHWM): %.1f MB\n", peak_kb() / 1024.0);
    mrb_close(mrb);
    return 0;
}
