/*
 * Exercises the font loader, the per-context font cache and the glyph cache on a RenderFixture
 * with fonts loaded, whose default font is DejaVu Sans. Glyph bitmaps are packed onto fixed-size
 * texture pages along a skyline with a one-pixel pad. Glyph keys hold the code point in the high
 * 32 bits and the pixel size in the low 32. glyph_cache_get rasterises on a miss and hands back
 * the same entry afterwards. Measuring sums truncated advances plus fractional kerning. A font
 * first loaded for measuring gains its renderer on the first font_cache_get, and one test measures
 * on a second thread while the main thread draws.
 */
#include "render/font.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <thread>
#include <vector>

#include "core/text.h"
#include "render_fixture.h"

namespace {

class FontTest : public RenderFixture {
protected:
    void SetUp() override {
        RenderFixture::SetUp();
        with_fonts();
    }

    // This is the font every failed or null path is expected to fall back to.
    font *dejavu() { return ctx_->default_font; }

    // What the font file says for one code point at px, in pixels.
    float advance_of(uint32_t cp, int32_t px) {
        int advance = 0, bearing = 0;
        stbtt_GetCodepointHMetrics(&dejavu()->info, (int)cp, &advance, &bearing);
        return advance * font_scale(dejavu(), px);
    }

    // Walks every bucket chain, so a count above one means the same key was inserted twice.
    static size_t entries_with_key(const glyph_cache *cache, uint64_t key) {
        size_t n = 0;
        for (glyph_entry *bucket : cache->buckets)
            for (glyph_entry *e = bucket; e; e = e->next) n += e->key == key;
        return n;
    }

    // Copies each node's x, y and width from left to right, with next left null so the vectors
    // compare by value.
    static std::vector<skyline_node> skyline(const glyph_page *page) {
        std::vector<skyline_node> nodes;
        for (skyline_node *n = page->skyline; n; n = n->next) nodes.push_back({n->x, n->y, n->width, nullptr});
        return nodes;
    }

    static size_t page_count(const glyph_cache *cache) {
        size_t n = 0;
        for (glyph_page *p = cache->pages; p; p = p->next) ++n;
        return n;
    }

    // Builds an all-white w by h bitmap keyed at size 20 with advance 7.5. The caller's pixels
    // vector is reassigned by every call, so a bitmap must be inserted before the next call. A 0
    // by 0 size gives null pixels.
    static glyph_bitmap bitmap(uint32_t cp, int32_t w, int32_t h, std::vector<uint32_t> &pixels) {
        pixels.assign((size_t)w * h, 0xFFFFFFFFu);
        glyph_bitmap b = {};
        b.width = w;
        b.height = h;
        b.key = (uint64_t)cp << 32 | 20u;
        b.pixels = pixels.empty() ? nullptr : pixels.data();
        b.advance = 7.5f;
        return b;
    }
};

// A reported maximum of zero or below means no limit and gives 1024. Other values are capped at
// 1024: 512 stays 512, while 1025 and 16384 become 1024.
TEST(FontPageSizeTest, CapsAtAPageAndTreatsZeroAsNoLimit) {
    const struct {
        int32_t reported, page;
    } cases[] = {{0, 1024}, {-5, 1024}, {1, 1}, {512, 512}, {1024, 1024}, {1025, 1024}, {16384, 1024}};
    for (const auto &c : cases) EXPECT_EQ(glyph_page_size(c.reported), c.page) << c.reported;
}

TEST_F(FontTest, LoadsTheFontAndItsMetrics) {
    font *f = dejavu();
    EXPECT_GT(f->ascent, 0.0f);
    EXPECT_LT(f->descent, 0.0f);
    EXPECT_GE(f->line_gap, 0.0f);
    // The software renderer reports no size limit (0): pages are 1024.
    SDL_RendererInfo info;
    ASSERT_EQ(SDL_GetRendererInfo(renderer_, &info), 0);
    EXPECT_EQ(info.max_texture_width, 0);
    EXPECT_EQ(f->glyphs->renderer, renderer_);
    EXPECT_EQ(f->glyphs->page_width, 1024);
    EXPECT_EQ(f->glyphs->page_height, 1024);
    // The scale maps the span from ascent to descent onto px. Sizes of 0 and below give a scale of
    // 0.
    EXPECT_FLOAT_EQ(font_scale(f, 22), 22.0f / (f->ascent - f->descent));
    EXPECT_FLOAT_EQ(font_ascent_scaled(f, 0.5f), f->ascent * 0.5f);
    EXPECT_EQ(font_scale(f, 0), 0.0f);
    EXPECT_EQ(font_scale(f, -3), 0.0f);
}

TEST_F(FontTest, RefusesWhatIsNotOneFont) {
    std::string real = system_font_bytes();
    std::string truncated = real.substr(0, 300);
    std::string no_tables = real.substr(0, 12);
    // The collection case swaps the first four bytes for the "ttcf" tag. Byte 20 is the top byte
    // of the first directory record's offset field.
    std::string collection = "ttcf" + real.substr(4);
    // A table that claims to run past the end of the file.
    std::string stretched = real;
    stretched[12 + 8] = '\x7f';
    write_file("words.ttf", "Hello, I am not a font, just some words in a file.");
    write_file("truncated.ttf", truncated);
    write_file("no_tables.ttf", no_tables);
    write_file("collection.ttf", collection);
    write_file("stretched.ttf", stretched);
    write_file("empty.ttf", "");
    for (const char *name : {"words.ttf", "truncated.ttf", "no_tables.ttf", "collection.ttf", "stretched.ttf",
                             "empty.ttf"}) {
        SCOPED_TRACE(name);
        SDL_ClearError();
        EXPECT_EQ(font_load(renderer_, name), nullptr);
        EXPECT_EQ(std::string(SDL_GetError()), std::string("Font '") + name + "' is bogus or corrupt");
    }
    EXPECT_EQ(font_load(renderer_, "absent.ttf"), nullptr);
    // rfind with position 0 is a starts-with test, so the reason text after the path is left free.
    EXPECT_EQ(std::string(SDL_GetError()).rfind("Couldn't load 'absent.ttf': ", 0), 0u) << SDL_GetError();
    EXPECT_EQ(font_load(renderer_, nullptr), nullptr);
}

// A null path and an unloadable path both return the default font. "Other.ttf" falls back too,
// because lookup matches the path exactly. A null context returns null.
TEST_F(FontTest, CacheFallsBackToTheDefaultFontAndKeepsFailures) {
    EXPECT_EQ(font_cache_get(ctx_, nullptr), dejavu());
    EXPECT_EQ(font_cache_get(ctx_, "late.ttf"), dejavu());
    // The failure is remembered: the file is not read again once it exists.
    copy_font("late.ttf");
    EXPECT_EQ(font_cache_get(ctx_, "late.ttf"), dejavu());

    copy_font("other.ttf");
    font *other = font_cache_get(ctx_, "other.ttf");
    ASSERT_NE(other, nullptr);
    EXPECT_NE(other, dejavu());
    EXPECT_EQ(font_cache_get(ctx_, "other.ttf"), other);
    EXPECT_EQ(font_cache_get(ctx_, "Other.ttf"), dejavu());
    EXPECT_EQ(font_cache_get(nullptr, "other.ttf"), nullptr);
}

// Each glyph occupies its size plus one pixel on every side. The 10 by 12 glyph lands at (1, 1),
// and the skyline segment under it rises to 1 + 12 + 1 = 14 over a width of 12. The second glyph
// starts at x 12 + 1 = 13, and its segment merges into one 24 wide. The space takes a 2 by 2 cell
// at x 24: it is placed at (25, 1), and the next node rises to y 2.
TEST_F(FontTest, PacksGlyphsOnASkylineWithAOnePixelPad) {
    glyph_cache *cache = dejavu()->glyphs;
    std::vector<uint32_t> pixels;
    glyph_bitmap first = bitmap('a', 10, 12, pixels);
    ASSERT_EQ(glyph_page_insert(cache, &first), 1);
    ASSERT_EQ(page_count(cache), 1u);
    const glyph_info *a = glyph_cache_get(dejavu(), 'a', 20);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->texture, cache->pages->texture);
    EXPECT_NE(a->texture, nullptr);
    EXPECT_EQ((std::vector<int32_t>{a->x, a->y, a->w, a->h}), (std::vector<int32_t>{1, 1, 10, 12}));
    EXPECT_FLOAT_EQ(a->advance, 7.5f);
    std::vector<skyline_node> line = skyline(cache->pages);
    ASSERT_EQ(line.size(), 2u);
    EXPECT_EQ((std::vector<int32_t>{line[0].x, line[0].y, line[0].width}), (std::vector<int32_t>{0, 14, 12}));
    EXPECT_EQ((std::vector<int32_t>{line[1].x, line[1].y, line[1].width}), (std::vector<int32_t>{12, 0, 1012}));

    // The same size again goes beside it and the equal heights merge.
    glyph_bitmap second = bitmap('b', 10, 12, pixels);
    ASSERT_EQ(glyph_page_insert(cache, &second), 1);
    const glyph_info *b = glyph_cache_get(dejavu(), 'b', 20);
    EXPECT_EQ(b->x, 13);
    EXPECT_EQ(b->y, 1);
    line = skyline(cache->pages);
    ASSERT_EQ(line.size(), 2u);
    EXPECT_EQ((std::vector<int32_t>{line[0].x, line[0].y, line[0].width}), (std::vector<int32_t>{0, 14, 24}));

    // A glyph with no outline takes a 2 x 2 cell and still exists.
    glyph_bitmap space = bitmap(' ', 0, 0, pixels);
    ASSERT_EQ(glyph_page_insert(cache, &space), 1);
    const glyph_info *s = glyph_cache_get(dejavu(), ' ', 20);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ((std::vector<int32_t>{s->x, s->y, s->w, s->h}), (std::vector<int32_t>{25, 1, 0, 0}));
    EXPECT_EQ(skyline(cache->pages)[1].y, 2);
}

// With 16 by 16 pages, 'x' needs a 12 by 14 cell. 'y' fits neither beside it (24 wide) nor above
// it (28 high), so it opens a second page at (1, 1).
TEST_F(FontTest, FullPagesOpenNewOnesAndOversizedGlyphsGetNone) {
    copy_font("small.ttf");
    font *f = font_cache_get(ctx_, "small.ttf");
    ASSERT_NE(f, nullptr);
    glyph_cache *cache = f->glyphs;
    cache->page_width = cache->page_height = 16;
    std::vector<uint32_t> pixels;
    glyph_bitmap one = bitmap('x', 10, 12, pixels);
    glyph_bitmap two = bitmap('y', 10, 12, pixels);
    ASSERT_EQ(glyph_page_insert(cache, &one), 1);
    ASSERT_EQ(glyph_page_insert(cache, &two), 1);
    EXPECT_EQ(page_count(cache), 2u);
    const glyph_info *x = glyph_cache_get(f, 'x', 20), *y = glyph_cache_get(f, 'y', 20);
    EXPECT_NE(x->texture, y->texture);
    EXPECT_EQ(y->x, 1);
    EXPECT_EQ(y->y, 1);

    // 15 + 2 pixels do not fit 16: cached without a texture, still advancing.
    glyph_bitmap wide = bitmap('w', 15, 3, pixels);
    ASSERT_EQ(glyph_page_insert(cache, &wide), 1);
    const glyph_info *w = glyph_cache_get(f, 'w', 20);
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(w->texture, nullptr);
    EXPECT_EQ((std::vector<int32_t>{w->x, w->y, w->w, w->h}), (std::vector<int32_t>{0, 0, 15, 3}));
    EXPECT_FLOAT_EQ(w->advance, 7.5f);
    EXPECT_EQ(page_count(cache), 2u);
}

TEST_F(FontTest, RasterisedGlyphsAreCachedOncePerSize) {
    font *f = dejavu();
    const glyph_info *i40 = glyph_cache_get(f, 'I', 40);
    ASSERT_NE(i40, nullptr);
    EXPECT_NE(i40->texture, nullptr);
    EXPECT_GE(i40->x, 1);
    EXPECT_GE(i40->y, 1);
    EXPECT_GT(i40->h, i40->w);
    EXPECT_FLOAT_EQ(i40->advance, advance_of('I', 40));
    EXPECT_LT(i40->y0, 0.0f);  // above the baseline
    EXPECT_EQ(i40->x1 - i40->x0, (float)i40->w);
    EXPECT_EQ(glyph_cache_get(f, 'I', 40), i40);
    const glyph_info *i20 = glyph_cache_get(f, 'I', 20);
    ASSERT_NE(i20, nullptr);
    EXPECT_NE(i20, i40);
    EXPECT_LT(i20->h, i40->h);

    // A batch: duplicates and code point 0 are dropped, the rest all land.
    const uint32_t batch[] = {'M', 'i', 0, 'M', '.', 'W'};
    // Code point 0 would have the key 30 alone, which is why that key must be absent.
    glyph_cache_add(f, 30, batch, 6);
    for (uint32_t cp : {(uint32_t)'M', (uint32_t)'i', (uint32_t)'.', (uint32_t)'W'}) {
        EXPECT_EQ(entries_with_key(f->glyphs, (uint64_t)cp << 32 | 30u), 1u) << cp;
    }
    EXPECT_EQ(entries_with_key(f->glyphs, 30u), 0u);
}

TEST_F(FontTest, NothingForMissingGlyphsOrSizesOfZeroAndBelow) {
    font *f = dejavu();
    EXPECT_EQ(glyph_cache_get(f, 0, 22), nullptr);
    EXPECT_EQ(glyph_cache_get(f, UTF8_INVALID_CODEPOINT, 22), nullptr);
    EXPECT_EQ(glyph_cache_get(f, 0x10FFFD, 22), nullptr);  // private use: no glyph
    EXPECT_EQ(glyph_cache_get(f, 'A', 0), nullptr);
    EXPECT_EQ(glyph_cache_get(f, 'A', -22), nullptr);
    const uint32_t a = 'A';
    glyph_cache_add(f, 0, &a, 1);
    glyph_cache_add(f, -1, &a, 1);
    // Sizes of zero and below create no page, even for a code point that has a glyph.
    EXPECT_EQ(f->glyphs->pages, nullptr);

    float w = -1, h = -1;
    font_measure_text(f, "Hello", 0, &w, &h);
    EXPECT_EQ(w, 0.0f);
    EXPECT_EQ(h, 0.0f);
    font_measure_text(f, "Hello", -8, &w, &h);
    EXPECT_EQ(w, 0.0f);
    EXPECT_EQ(h, 0.0f);
}

// Each size still gives an entry with its advance and box, but no texture. w reaches at least the
// 1024-pixel page width, and no page is ever opened.
TEST_F(FontTest, HugeGlyphsAreMeasuredButNotRasterised) {
    font *f = dejavu();
    for (int32_t px : {5000, 100000, INT32_MAX}) {
        SCOPED_TRACE(px);
        const glyph_info *w = glyph_cache_get(f, 'W', px);
        ASSERT_NE(w, nullptr);
        EXPECT_EQ(w->texture, nullptr);
        EXPECT_GT(w->advance, 1000.0f);
        EXPECT_GE(w->w, 1024);
        EXPECT_GT(w->x1, w->x0);
        float width = 0;
        font_measure_text(f, "WW", px, &width, nullptr);
        EXPECT_GT(width, w->advance);
    }
    EXPECT_EQ(f->glyphs->pages, nullptr);
}

TEST_F(FontTest, KerningComesFromTheFontTables) {
    font *f = dejavu();
    // Kerning scales linearly. A zero or invalid code point on either side gives 0.
    float av = font_kerning(f, 'A', 'V', 1.0f);
    EXPECT_LT(av, 0.0f);
    EXPECT_FLOAT_EQ(font_kerning(f, 'A', 'V', 0.25f), av * 0.25f);
    EXPECT_EQ(font_kerning(f, 0, 'V', 1.0f), 0.0f);
    EXPECT_EQ(font_kerning(f, 'A', 0, 1.0f), 0.0f);
    EXPECT_EQ(font_kerning(f, 'A', UTF8_INVALID_CODEPOINT, 1.0f), 0.0f);
}

TEST_F(FontTest, MeasuresWholeAdvancesAndFractionalKerning) {
    font *f = dejavu();
    const int32_t px = 22;
    float scale = font_scale(f, px);
    float kern = font_kerning(f, 'A', 'V', scale);
    // The kerning must have a fraction; otherwise truncating it would pass unnoticed.
    ASSERT_NE(kern, std::trunc(kern));
    const struct {
        const char *text;
        float width;
    } cases[] = {
        {"", 0.0f},
        {"A", std::trunc(advance_of('A', px))},
        {"AV", std::trunc(advance_of('A', px)) + kern + std::trunc(advance_of('V', px))},
        // Bytes that are not UTF-8 and code points without a glyph add nothing.
        {"A\xff", std::trunc(advance_of('A', px))},
        {"\xf4\x8f\xbf\xbd", 0.0f},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        float w = -1, h = -1;
        font_measure_text(f, c.text, px, &w, &h);
        EXPECT_FLOAT_EQ(w, c.width);
        // Every string gets the same height, (ascent - descent + line_gap) * scale, even the empty
        // string and strings that add no width.
        EXPECT_FLOAT_EQ(h, (f->ascent - f->descent + f->line_gap) * scale);
    }
    // A cached glyph's advance measures the same.
    const glyph_info *a = glyph_cache_get(f, 'A', px);
    float alone = 0;
    font_measure_text(f, "A", px, &alone, nullptr);
    // A cached glyph's truncated advance equals the measured width. Null text measures 0 wide.
    EXPECT_EQ(alone, std::trunc(a->advance));
    font_measure_text(f, nullptr, px, &alone, nullptr);
    EXPECT_EQ(alone, 0.0f);
}

TEST_F(FontTest, MeasuringFromTheCacheFallsBackLikeDrawing) {
    float expected_w = 0, expected_h = 0;
    font_measure_text(dejavu(), "Quovant", 26, &expected_w, &expected_h);
    for (const char *path : {(const char *)nullptr, "missing.ttf", "font.ttf"}) {
        float w = 0, h = 0;
        EXPECT_TRUE(font_cache_measure(ctx_, path, "Quovant", 26, &w, &h));
        EXPECT_FLOAT_EQ(w, expected_w);
        EXPECT_FLOAT_EQ(h, expected_h);
    }
    float w = 5, h = 5;
    // With a null context the call fails and still writes 0 to both outputs, overwriting the 5s.
    EXPECT_FALSE(font_cache_measure(nullptr, "font.ttf", "x", 22, &w, &h));
    EXPECT_EQ(w, 0.0f);
    EXPECT_EQ(h, 0.0f);

    // A font first loaded for measuring gets its renderer when drawing
    // asks for it.
    copy_font("measured.ttf");
    ASSERT_TRUE(font_cache_measure(ctx_, "measured.ttf", "x", 22, &w, &h));
    font *measured = nullptr;
    // Finds the cache entry directly in its bucket, cache_name_hash masked with 255, to look at
    // the font that measuring loaded.
    for (font_cache_entry *e = ctx_->font_cache->buckets[cache_name_hash("measured.ttf") & 255]; e; e = e->next)
        if (SDL_strcmp(e->path, "measured.ttf") == 0) measured = e->font;
    ASSERT_NE(measured, nullptr);
    EXPECT_EQ(measured->glyphs->renderer, nullptr);
    // The same font object gains the renderer and 1024-pixel pages, and glyphs from then on get
    // textures.
    ASSERT_EQ(font_cache_get(ctx_, "measured.ttf"), measured);
    EXPECT_EQ(measured->glyphs->renderer, renderer_);
    EXPECT_EQ(measured->glyphs->page_width, 1024);
    const glyph_info *x = glyph_cache_get(measured, 'x', 22);
    ASSERT_NE(x, nullptr);
    EXPECT_NE(x->texture, nullptr);
}

// The background thread measures over and over, cycling through six paths, and counts any failure
// or wrong width. The missing path falls back to the default, and the copies are the same font, so
// every width should equal expected. Meanwhile the main thread loads fonts and rasterises and
// draws glyphs.
TEST_F(FontTest, MeasuringOnAnotherThreadWhileDrawing) {
    const char *paths[] = {nullptr, "font.ttf", "a.ttf", "b.ttf", "c.ttf", "nothing.ttf"};
    for (const char *p : {"a.ttf", "b.ttf", "c.ttf"}) copy_font(p);
    float expected = 0;
    font_measure_text(dejavu(), "Measure me, AV!", 30, &expected, nullptr);

    std::atomic<bool> stop{false};
    std::atomic<int> wrong{0};
    std::thread simulation([&] {
        int i = 0;
        while (!stop.load()) {
            float w = 0, h = 0;
            if (!font_cache_measure(ctx_, paths[i++ % 6], "Measure me, AV!", 30, &w, &h) || w != expected) ++wrong;
        }
        // A missing font sets SDL's error text in this thread's storage, which
        // SDL frees by itself only for threads it started.
        SDL_TLSCleanup();
    });
    const char *text = "The quick brown fox jumps over the lazy dog 0123456789";
    // The forty rounds use sizes 10 to 49 and cycle the font over the same six paths.
    for (int round = 0; round < 40; ++round) {
        font *f = font_cache_get(ctx_, paths[round % 6]);
        int32_t px = 10 + round;
        float pen = 0;
        const char *cursor = text;
        for (uint32_t c = utf8_next_codepoint(&cursor); c; c = utf8_next_codepoint(&cursor)) {
            const glyph_info *g = glyph_cache_get(f, c, px);
            // A missing glyph is skipped. An untextured glyph is not drawn but still moves the
            // pen.
            if (!g) continue;
            if (g->texture) {
                SDL_Rect from = {g->x, g->y, g->w, g->h};
                SDL_FRect to = {pen + g->x0, 40 + g->y0, (float)g->w, (float)g->h};
                SDL_RenderCopyF(renderer_, g->texture, &from, &to);
            }
            pen += g->advance;
        }
    }
    // stop is raised only after drawing ends, and the thread is joined before wrong is read.
    stop = true;
    simulation.join();
    EXPECT_EQ(wrong.load(), 0);
}

}  // namespace

namespace {

TEST_F(FontTest, DejaVuSansMeasuresHelloAtSizeZero) {
    // size_enum 0 is 22 pixels.
    float w = -1, h = -1;
    ASSERT_TRUE(font_cache_measure(ctx_, "font.ttf", "Hello", 22, &w, &h));
    EXPECT_FLOAT_EQ(w, 46.0f);
    // The scale maps ascent to descent onto exactly 22 pixels. A height of 22 therefore shows that
    // the line gap adds nothing for this font.
    EXPECT_FLOAT_EQ(h, 22.0f);
    ASSERT_TRUE(font_cache_measure(ctx_, "font.ttf", "", 22, &w, &h));
    EXPECT_FLOAT_EQ(w, 0.0f);
    EXPECT_FLOAT_EQ(h, 22.0f);
    // Kerning pulls "AV" closer than its two letters alone.
    float a = 0, v = 0, av = 0;
    font_measure_text(dejavu(), "A", 22, &a, nullptr);
    font_measure_text(dejavu(), "V", 22, &v, nullptr);
    font_measure_text(dejavu(), "AV", 22, &av, nullptr);
    EXPECT_LT(av, a + v);
}

}  // namespace
