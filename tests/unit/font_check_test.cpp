/*
 * Checks the font file checks and the loader against DejaVu Sans, read from the path in
 * QUOVANT_FONT. The intact file must pass font_check_file, font_check_kern and font_check_gpos,
 * and must load with kerning data. Each damage case edits a fresh copy; the file check must then
 * fail, and font_load_bytes must return null with the bogus-or-corrupt error. The dejavu helper
 * finds table offsets from the table directory and locates glyphs and composites, so each damage
 * lambda can overwrite exact big-endian fields with put16 and put32. A kern table with an overlong
 * pair count instead fails only font_check_kern, and the font loads with info.kern zero.
 */
#include "render/font_check.h"

#include <SDL.h>
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "render/font.h"

namespace {

using bytes = std::vector<unsigned char>;

// There is no bounds check, so at + 3 must lie inside b. Likewise, be16 needs at + 1 inside b.
uint32_t be32(const bytes &b, size_t at) {
    return (uint32_t)b[at] << 24 | (uint32_t)b[at + 1] << 16 | (uint32_t)b[at + 2] << 8 | b[at + 3];
}
uint32_t be16(const bytes &b, size_t at) {
    return (uint32_t)(b[at] << 8 | b[at + 1]);
}
void put16(bytes &b, size_t at, uint32_t v) {
    b[at] = (unsigned char)(v >> 8);
    b[at + 1] = (unsigned char)v;
}
// The high half is written first, so put32(b, at, 0x7FFFFFF0) stores the bytes 7F FF FF F0.
void put32(bytes &b, size_t at, uint32_t v) {
    put16(b, at, v >> 16);
    put16(b, at + 2, v & 0xFFFF);
}

// DejaVu Sans with handles on the tables the glyph check reads.
struct dejavu {
    bytes data;
    size_t glyf = 0, loca = 0, head = 0, maxp = 0;

    // The table count is the 16-bit value at byte 4. Records are 16 bytes each starting at byte
    // 12, with the tag in their first four bytes and the table offset at +8. A table that is not
    // found leaves its handle at 0.
    dejavu() {
        std::ifstream in(QUOVANT_FONT, std::ios::binary);
        data.assign(std::istreambuf_iterator<char>(in), {});
        for (uint32_t i = 0; i < be16(data, 4); ++i) {
            size_t record = 12 + 16 * (size_t)i;
            std::string tag(data.begin() + record, data.begin() + record + 4);
            size_t offset = be32(data, record + 8);
            if (tag == "glyf") glyf = offset;
            if (tag == "loca") loca = offset;
            if (tag == "head") head = offset;
            if (tag == "maxp") maxp = offset;
        }
    }
    bool long_offsets() const { return be16(data, head + 50) == 1; }
    uint32_t glyph_count() const { return be16(data, maxp + 4); }
    // Offset of a glyph's data in the file.
    size_t glyph(uint32_t index) const {
        // With long offsets each loca entry is a 32-bit byte offset. Otherwise entries are 16 bits
        // and doubled, so a short entry of 0x0010 places the glyph at glyf + 32.
        return glyf + (long_offsets() ? be32(data, loca + 4 * index) : 2 * be16(data, loca + 2 * index));
    }
    // Composite glyphs, in index order.
    std::vector<uint32_t> composites() const {
        std::vector<uint32_t> found;
        // Equal neighbouring loca entries mean an empty glyph, which is skipped. A glyph counts as
        // a composite when its first field, read as signed, is negative. The last glyph is never
        // tested because it has no following entry.
        for (uint32_t i = 0; i + 1 < glyph_count(); ++i)
            if (glyph(i) != glyph(i + 1) && (int16_t)be16(data, glyph(i)) < 0) found.push_back(i);
        return found;
    }
    // The first component record (flags, glyph index) of a composite.
    size_t first_component(uint32_t index) const { return glyph(index) + 10; }
};

// The bytes are copied into an SDL_malloc buffer of exactly data.size() and loaded with no
// renderer under the name "bad.ttf". That name appears in the error text checked below.
font *load(const bytes &data) {
    unsigned char *copy = (unsigned char *)SDL_malloc(data.size());
    memcpy(copy, data.data(), data.size());
    return font_load_bytes(nullptr, "bad.ttf", copy, data.size());
}

TEST(FontCheck, DejaVuPassesAndKeepsItsKerning) {
    dejavu f;
    ASSERT_GT(f.data.size(), 100000u);
    ASSERT_FALSE(f.composites().empty());
    EXPECT_TRUE(font_check_file(f.data.data(), f.data.size()));
    EXPECT_TRUE(font_check_kern(f.data.data(), f.data.size()));
    EXPECT_TRUE(font_check_gpos(f.data.data(), f.data.size()));
    font *loaded = load(f.data);
    ASSERT_NE(loaded, nullptr);
    // The test accepts either the kern table or GPOS as the source of kerning.
    EXPECT_TRUE(loaded->info.kern || loaded->info.gpos);
    font_free(loaded);
}

// Each case damages DejaVu the way a corrupt or unusual file does; stb_truetype
// would abort, recurse without end or read outside the file on every one.
TEST(FontCheck, DamagedGlyphDataIsBogusOrCorrupt) {
    struct damage {
        const char *name;
        std::function<void(dejavu &)> apply;
    };
    const damage cases[] = {
        {"composite naming itself",
         [](dejavu &f) {
             uint32_t g = f.composites()[0];
             put16(f.data, f.first_component(g) + 2, g);
         }},
        {"two composites naming each other",
         [](dejavu &f) {
             uint32_t a = f.composites()[0], b = f.composites()[1];
             put16(f.data, f.first_component(a) + 2, b);
             put16(f.data, f.first_component(b) + 2, a);
         }},
        {"composites nested ten deep",
         [](dejavu &f) {
             std::vector<uint32_t> c = f.composites();
             // Ten links need eleven composites: c[0] names c[1], and so on, up to c[10].
             for (int i = 0; i < 10; ++i) put16(f.data, f.first_component(c[i]) + 2, c[i + 1]);
         }},
        {"point-matching component",
         [](dejavu &f) {
             size_t at = f.first_component(f.composites()[0]);
             // This clears the flag bit with value 2, leaving the rest of the flags as they were.
             put16(f.data, at, be16(f.data, at) & ~2u);
         }},
        {"component naming a glyph past the count",
         [](dejavu &f) { put16(f.data, f.first_component(f.composites()[0]) + 2, f.glyph_count()); }},
        {"loca offset past glyf",
         [](dejavu &f) {
             // The loca entry at index glyph_count() marks where the last glyph's data ends. A
             // huge value makes that glyph run past glyf.
             uint32_t last = f.glyph_count();
             if (f.long_offsets())
                 put32(f.data, f.loca + 4 * last, 0x7FFFFFF0u);
             else
                 put16(f.data, f.loca + 2 * last, 0xFFF0u);
         }},
        {"point count beyond the glyph",
         [](dejavu &f) {
             // The 'A' outline's last end point raised to 60000 points.
             for (uint32_t i = 1; i < f.glyph_count(); ++i) {
                 size_t g = f.glyph(i);
                 int16_t contours = (int16_t)be16(f.data, g);
                 if (contours <= 0) continue;
                 // The end-point array starts 10 bytes into a simple glyph, with one 16-bit entry
                 // per contour. The last entry is therefore at g + 10 + 2 * (contours - 1). Only
                 // the first glyph after index 0 with contours is changed.
                 put16(f.data, g + 10 + 2 * (contours - 1), 60000);
                 return;
             }
         }},
        {"glyph count larger than loca", [](dejavu &f) { put16(f.data, f.maxp + 4, 0xFFFF); }},
    };
    for (const damage &c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts from a freshly read file, so damage never adds up across cases.
        dejavu f;
        c.apply(f);
        EXPECT_FALSE(font_check_file(f.data.data(), f.data.size()));
        EXPECT_EQ(load(f.data), nullptr);
        EXPECT_STREQ(SDL_GetError(), "Font 'bad.ttf' is bogus or corrupt");
    }
}

TEST(FontCheck, KerningPairsPastTheTableAreIgnoredNotFatal) {
    dejavu f;
    // A 'kern' table whose pair count runs past its end: the glyphs still
    // draw, only that table is not read.
    size_t kern = 0;
    for (uint32_t i = 0; i < be16(f.data, 4); ++i) {
        size_t record = 12 + 16 * (size_t)i;
        if (memcmp(&f.data[record], "kern", 4) == 0) kern = be32(f.data, record + 8);
    }
    if (kern == 0) GTEST_SKIP() << "this DejaVu has no kern table";
    // The 16-bit field at kern + 10 is set to 0xFFFF, the largest value it can hold.
    put16(f.data, kern + 10, 0xFFFF);
    // Only kerning is refused: the whole-file check still passes and the font loads, with
    // info.kern left zero.
    EXPECT_TRUE(font_check_file(f.data.data(), f.data.size()));
    EXPECT_FALSE(font_check_kern(f.data.data(), f.data.size()));
    font *loaded = load(f.data);
    ASSERT_NE(loaded, nullptr);
    EXPECT_EQ(loaded->info.kern, 0);
    font_free(loaded);
}

}  // namespace
