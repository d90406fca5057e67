// TrueType fonts read through the virtual file system, a font cache keyed by
// path, glyphs rasterised on demand into skyline-packed atlas pages, and
// text measuring.
//
// Threads: the font cache's table is guarded by its lock. Glyph caches and
// their pages belong to the main thread (label drawing). A font's file
// tables and metrics never change after loading, and measuring reads only
// those, so font_measure_text and font_kerning are safe on any thread while
// the font lives; the simulation thread measures through font_cache_measure.
#pragma once

#include <SDL.h>
#include <stddef.h>
#include <stdint.h>
#include <stb/stb_truetype.h>

struct render_context;

// Largest edge of a glyph page, also used when the renderer sets no limit.
constexpr int32_t GLYPH_PAGE_MAX_SIZE = 1024;
constexpr int GLYPH_CACHE_BUCKETS = 32;
constexpr int FONT_CACHE_BUCKETS = 256;

struct glyph_info {
    SDL_Texture *texture;  // the page; nullptr when the glyph is not drawn
    int32_t x, y, w, h;    // source rectangle in the page
    float advance;
    float left_side_bearing;
    // Bitmap box relative to the pen on the baseline, y growing downwards;
    // (x0, y0) is where the rectangle's top-left pixel goes.
    float x0, y0, x1, y1;
};

struct glyph_entry {
    uint64_t key;  // code point << 32 | pixel size
    glyph_info *info;
    glyph_entry *next;
};

// One stretch of a page's skyline: columns x .. x + width - 1 are taken
// from row 0 down to row y - 1.
struct skyline_node {
    int32_t x, y, width;
    skyline_node *next;
};

struct glyph_page {
    SDL_Texture *texture;  // ARGB8888; nullptr when it could not be made
    skyline_node *skyline;
    glyph_page *next;
};

struct glyph_cache {
    SDL_Renderer *renderer;  // nullptr until the main thread binds one
    int32_t page_width, page_height;
    glyph_page *pages;  // newest first
    glyph_entry *buckets[GLYPH_CACHE_BUCKETS];
};

// A freshly rasterised glyph on its way into a page.
struct glyph_bitmap {
    int32_t width, height;
    uint64_t key;
    uint32_t *pixels;  // width x height ARGB, nullptr for an empty or oversized glyph
    float advance, left_side_bearing;
    float x0, y0, x1, y1;
};

struct font {
    stbtt_fontinfo info;
    unsigned char *data;  // the whole file; info points into it
    glyph_cache *glyphs;
    float ascent, descent, line_gap;  // font units; descent is negative
};

struct font_cache_entry {
    char *path;
    struct font *font;  // nullptr when loading failed (not tried again)
    font_cache_entry *next;
};

struct font_cache {
    font_cache_entry *buckets[FONT_CACHE_BUCKETS];
    SDL_mutex *lock;
};

// An empty cache, nullptr when memory runs out.
font_cache *font_cache_create();
// Frees every entry, its path and font, and the table; nullptr is ignored.
void font_cache_destroy(font_cache *cache);

// Main thread: the font for path, loaded with the context's renderer on the
// first request; the context's default font for a nullptr path, a file that
// cannot be loaded or a full memory.
font *font_cache_get(render_context *ctx, const char *path);

// Any thread: measures text with the font for path as font_measure_text
// does, loading the font without touching the renderer when it is not
// cached yet; falls back to the default font like font_cache_get. False
// (with 0 stored) when no font at all is available.
bool font_cache_measure(render_context *ctx, const char *path, const char *text, int32_t px, float *width,
                        float *height);

// Loads the font file at path (a single font, read at offset 0). renderer may
// be nullptr: the glyph cache then gets one through font_bind_renderer
// before glyphs are added. nullptr with SDL's error text set on failure.
font *font_load(SDL_Renderer *renderer, const char *path);
// The same for file bytes already read (SDL_malloc'ed; the font takes them,
// and frees them on failure). path only names the font in the error text.
// A file that fails font_check_file is "bogus or corrupt".
font *font_load_bytes(SDL_Renderer *renderer, const char *path, unsigned char *bytes, size_t size);
// Gives a font loaded without a renderer its renderer and page size; does
// nothing when it already has one.
void font_bind_renderer(font *f, SDL_Renderer *renderer);
void font_free(font *f);

// Glyph page edge for a renderer's reported maximum texture size: capped at
// GLYPH_PAGE_MAX_SIZE, and 0 or less (no limit) gives GLYPH_PAGE_MAX_SIZE.
int32_t glyph_page_size(int32_t reported_max);

// Pixels per font unit at pixel size px (highest ascender to lowest
// descender); 0 for px <= 0 or a font without vertical extent.
float font_scale(const font *f, int32_t px);

// Main thread: rasterises and caches the code points not cached yet at px.
// Nothing happens for px <= 0.
void glyph_cache_add(font *f, int32_t px, const uint32_t *codepoints, size_t count);
// Main thread: the glyph of cp at px, added on a miss; nullptr when the
// font has no glyph for cp, px <= 0 or it could not be added.
const glyph_info *glyph_cache_get(font *f, uint32_t cp, int32_t px);

// The kerning between a and b in font units times scale; 0 when either is 0
// or the font has no kern or GPOS table.
float font_kerning(const font *f, uint32_t a, uint32_t b, float scale);

// Width (whole-pixel advances plus fractional kerning) and line height of
// UTF-8 text at px; either pointer may be nullptr. Both 0 for px <= 0.
void font_measure_text(const font *f, const char *text, int32_t px, float *width, float *height);

float font_ascent_scaled(const font *f, float scale);

// Places, uploads and caches one bitmap; 1, or 0 when memory runs out. A
// bitmap whose padded size exceeds the page is cached without a texture.
int glyph_page_insert(glyph_cache *cache, const glyph_bitmap *bitmap);

// qsort order of a batch: taller first, then wider first.
int glyph_batch_compare(const void *a, const void *b);
