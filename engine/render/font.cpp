/*
 * Loads TrueType fonts through the virtual file system, keeps them in a mutex-guarded table keyed
 * by path, measures text, and rasterises glyphs on demand into atlas pages packed along a skyline.
 * font_cache_get and font_cache_measure lock the table, find or load the font, then unlock before
 * binding a renderer or measuring. glyph_cache_get looks a code point and pixel size up in a small
 * hash table; on a miss glyph_cache_add rasterises a batch, sorts it tallest first, and
 * glyph_page_insert tries each page, newest first, before making a new one. Each glyph sits in a
 * cell with a one-pixel border. Measuring reads only the font's file tables and metrics, never the
 * glyph cache.
 */
#include "render/font.h"

#include <physfs.h>

#include <cmath>
#include <cstdlib>
#include <cstring>

#include "core/text.h"
#include "core/vfs.h"
#include "render/font_check.h"
#include "render/render_context.h"
#include "render/texture_cache.h"

namespace {

// Returns 0 when there is no usable glyph, and glyph_cache_add and font_measure_text skip index 0,
// so a missing character is neither cached nor given an advance.
int font_glyph_index(const font *f, uint32_t cp) {
    // Beyond Unicode (the invalid-sequence marker included) there is no glyph.
    if (cp == 0 || cp > 0x10FFFF) return 0;
    int index = stbtt_FindGlyphIndex(&f->info, (int)cp);
    // The character map may name glyphs the font does not have; their
    // metrics would be read past the tables.
    return index > 0 && index < f->info.numGlyphs ? index : 0;
}

// Code point in the high 32 bits, pixel size in the low 32; cp 0x41 at px 16 gives
// 0x0000004100000010.
uint64_t glyph_key(uint32_t cp, int32_t px) {
    return (uint64_t)cp << 32 | (uint32_t)px;
}

// Folds the code point and the low 16 bits of the size into one word and mixes it. Bits lost in
// the fold only lengthen a chain, because glyph_lookup compares the full key. The mask needs
// GLYPH_CACHE_BUCKETS to be a power of two.
uint32_t glyph_bucket(uint64_t key) {
    uint32_t cp = (uint32_t)(key >> 32), px = (uint32_t)key;
    uint32_t k = (cp << 16) | (px & 0xFFFF);
    uint32_t h = (k ^ 61) ^ (k >> 16);
    h = h * 9;
    h = h ^ (h >> 4);
    h = h * 0x27D4EB2Du;
    h = h ^ (h >> 15);
    return h & (GLYPH_CACHE_BUCKETS - 1);
}

glyph_info *glyph_lookup(const glyph_cache *cache, uint64_t key) {
    for (glyph_entry *entry = cache->buckets[glyph_bucket(key)]; entry; entry = entry->next)
        if (entry->key == key && entry->info) return entry->info;
    return nullptr;
}

// Pushes a new entry at the head of its chain without checking for an existing key, so callers
// look the key up first. x and y are the bitmap's own top-left, inside the padding. texture is
// nullptr for a glyph that is not drawn.
bool glyph_store(glyph_cache *cache, const glyph_bitmap *bitmap, SDL_Texture *texture, int32_t x, int32_t y) {
    glyph_entry *entry = (glyph_entry *)SDL_calloc(1, sizeof(glyph_entry));
    glyph_info *info = (glyph_info *)SDL_calloc(1, sizeof(glyph_info));
    if (!entry || !info) {
        SDL_free(entry);
        SDL_free(info);
        return false;
    }
    info->texture = texture;
    info->x = x;
    info->y = y;
    info->w = bitmap->width;
    info->h = bitmap->height;
    info->advance = bitmap->advance;
    info->left_side_bearing = bitmap->left_side_bearing;
    info->x0 = bitmap->x0;
    info->y0 = bitmap->y0;
    info->x1 = bitmap->x1;
    info->y1 = bitmap->y1;
    entry->key = bitmap->key;
    entry->info = info;
    uint32_t bucket = glyph_bucket(bitmap->key);
    entry->next = cache->buckets[bucket];
    cache->buckets[bucket] = entry;
    return true;
}

// The best place on a page for a padded cell: the link to the skyline node
// it starts on and the cell's top row. False when it does not fit.
bool skyline_find(const glyph_cache *cache, glyph_page *page, int32_t padded_w, int32_t padded_h,
                  skyline_node ***best_link, int32_t *best_y) {
    // Each node is tried as the cell's left end. The walk spans nodes to the right until their
    // widths cover padded_w, and the cell must rest on the highest of them. Example: on a
    // 1024-wide page with nodes {x 0, w 10, y 5} and {x 10, w 1014, y 0}, a 12x4 cell starting at
    // the first node rests at y 5 (bottom 9), but at the second it rests at y 0 (bottom 4), so the
    // second wins.
    bool found = false;
    int32_t best_top = 0, best_width = 0;
    for (skyline_node **link = &page->skyline; *link; link = &(*link)->next) {
        skyline_node *n = *link;
        // 64-bit sums keep a huge padded_w from wrapping round and passing the edge test.
        if ((int64_t)n->x + padded_w > cache->page_width) continue;
        int32_t y = 0;
        int64_t covered = 0;
        bool fits = true;
        for (skyline_node *m = n; covered < padded_w; m = m->next) {
            // Running out of nodes or passing the page's bottom rejects this start.
            if (!m || (int64_t)SDL_max(y, m->y) + padded_h > cache->page_height) {
                fits = false;
                break;
            }
            y = SDL_max(y, m->y);
            covered += m->width;
        }
        if (!fits) continue;
        int32_t top = y + padded_h;
        // Lowest bottom wins; on a tie the narrower start node is chosen.
        if (!found || top < best_top || (top == best_top && n->width < best_width)) {
            found = true;
            best_top = top;
            best_width = n->width;
            *best_link = link;
            *best_y = y;
        }
    }
    return found;
}

// Raises the skyline over the cell placed at the node *link points to.
bool skyline_raise(skyline_node **link, int32_t padded_w, int32_t top) {
    // top is the first free row below the cell. The new node goes in before the node at *link, so
    // it takes that node's x. The loop then drops the nodes wholly under the cell and trims the
    // one it partly covers. Example: a 12-wide cell at x 10 over {x 10, w 1014} leaves that node
    // as {x 22, w 1002}.
    skyline_node *placed = (skyline_node *)SDL_calloc(1, sizeof(skyline_node));
    if (!placed) return false;
    placed->x = (*link)->x;
    placed->y = top;
    placed->width = padded_w;
    placed->next = *link;
    *link = placed;
    int32_t end = placed->x + padded_w;
    while (placed->next && placed->next->x < end) {
        skyline_node *m = placed->next;
        if (m->x + m->width <= end) {
            placed->next = m->next;
            SDL_free(m);
        } else {
            m->width -= end - m->x;
            m->x = end;
            break;
        }
    }
    return true;
}

// Joins neighbours of equal height so the list stays short and wide spans remain as start nodes.
// It stays on the same node after a join, so three equal nodes in a row become one.
void skyline_merge(glyph_page *page) {
    skyline_node *a = page->skyline;
    while (a && a->next) {
        if (a->y == a->next->y) {
            skyline_node *gone = a->next;
            a->width += gone->width;
            a->next = gone->next;
            SDL_free(gone);
        } else {
            a = a->next;
        }
    }
}

// A new page starts as one node spanning the full width at height 0. It goes to the head of the
// list, so it is tried first afterwards. Without a renderer, or if texture creation fails, the
// page still takes glyphs but they get a nullptr texture.
glyph_page *glyph_page_create(glyph_cache *cache) {
    glyph_page *page = (glyph_page *)SDL_calloc(1, sizeof(glyph_page));
    skyline_node *node = (skyline_node *)SDL_calloc(1, sizeof(skyline_node));
    if (!page || !node) {
        SDL_free(page);
        SDL_free(node);
        return nullptr;
    }
    node->width = cache->page_width;
    page->skyline = node;
    if (cache->renderer) {
        page->texture = SDL_CreateTexture(cache->renderer, SDL_PIXELFORMAT_ARGB8888, SDL_TEXTUREACCESS_STATIC,
                                          cache->page_width, cache->page_height);
        if (page->texture) {
            SDL_SetTextureBlendMode(page->texture, SDL_BLENDMODE_BLEND);
            // Start transparent so the free pixel around each glyph stays
            // clear when the page is sampled with filtering.
            void *zeros = SDL_calloc((size_t)cache->page_width * cache->page_height, 4);
            if (zeros) {
                SDL_UpdateTexture(page->texture, nullptr, zeros, cache->page_width * 4);
                SDL_free(zeros);
            }
        }
    }
    page->next = cache->pages;
    cache->pages = page;
    return page;
}

// 1 when the bitmap went onto the page, 0 when it does not fit there, -1
// when memory ran out.
int glyph_place(glyph_cache *cache, glyph_page *page, const glyph_bitmap *bitmap) {
    // One pixel of padding on every side: a 10x12 bitmap takes a 12x14 cell and lands at the
    // cell's x + 1, y + 1.
    int32_t padded_w = bitmap->width + 2, padded_h = bitmap->height + 2;
    skyline_node **link = nullptr;
    int32_t y = 0;
    // The link found here is consumed by skyline_raise, so the two must not be separated by
    // another change to the skyline.
    if (!skyline_find(cache, page, padded_w, padded_h, &link, &y)) return 0;
    int32_t x = (*link)->x;
    if (!skyline_raise(link, padded_w, y + padded_h)) return -1;
    skyline_merge(page);
    if (!glyph_store(cache, bitmap, page->texture, x + 1, y + 1)) return -1;
    // An empty glyph, such as a blank, still takes a 2x2 cell and an entry, but nothing is
    // uploaded.
    if (page->texture && bitmap->pixels && bitmap->width > 0 && bitmap->height > 0) {
        SDL_Rect rect = {x + 1, y + 1, bitmap->width, bitmap->height};
        // The pitch is width * 4 because pixels are 32-bit ARGB.
        SDL_UpdateTexture(page->texture, &rect, bitmap->pixels, bitmap->width * 4);
    }
    return 1;
}

// Non-positive values and NaN give 0, and anything above INT32_MAX gives INT32_MAX; 3.0 gives 3.
int32_t clamp_extent(double value) {
    if (!(value > 0)) return 0;
    return value > INT32_MAX ? INT32_MAX : (int32_t)value;
}

// Measures, and unless it cannot fit a page rasterises, one glyph. False
// only when memory runs out.
bool glyph_rasterise(const font *f, const glyph_cache *cache, int index, float scale, uint64_t key,
                     glyph_bitmap *out) {
    // Zeroing leaves pixels nullptr on every early return.
    memset(out, 0, sizeof *out);
    int advance = 0, bearing = 0;
    stbtt_GetGlyphHMetrics(&f->info, index, &advance, &bearing);
    int gx0 = 0, gy0 = 0, gx1 = 0, gy1 = 0;
    // A glyph without an outline box gets a zero box and so a 0x0 bitmap.
    if (!stbtt_GetGlyphBox(&f->info, index, &gx0, &gy0, &gx1, &gy1)) gx0 = gy0 = gx1 = gy1 = 0;
    // The box is taken the rasteriser's way (float products, floor and
    // ceil) but kept in doubles until it is known to fit a page, so a
    // huge pixel size neither overflows nor allocates.
    double x0 = std::floor(gx0 * scale), y0 = std::floor(-gy1 * scale);
    double x1 = std::ceil(gx1 * scale), y1 = std::ceil(-gy0 * scale);
    double width = x1 - x0, height = y1 - y0;
    out->key = key;
    out->advance = advance * scale;
    out->left_side_bearing = bearing * scale;
    out->x0 = (float)x0;
    out->y0 = (float)y0;
    out->x1 = (float)x1;
    out->y1 = (float)y1;
    out->width = clamp_extent(width);
    out->height = clamp_extent(height);
    // A glyph too large for a page returns with its sizes and metrics but no pixels;
    // glyph_page_insert then caches it without a texture.
    if (width + 2 > cache->page_width || height + 2 > cache->page_height) return true;
    if (out->width == 0 || out->height == 0) return true;
    size_t count = (size_t)out->width * (size_t)out->height;
    unsigned char *coverage = (unsigned char *)SDL_malloc(count);
    uint32_t *pixels = (uint32_t *)SDL_malloc(count * sizeof(uint32_t));
    if (!coverage || !pixels) {
        SDL_free(coverage);
        SDL_free(pixels);
        return false;
    }
    stbtt_MakeGlyphBitmapSubpixel(&f->info, coverage, out->width, out->height, out->width, scale, scale, 0.0f, 0.0f,
                                  index);
    // White pixels with the coverage as alpha: coverage 0x80 becomes 0x80FFFFFF.
    for (size_t i = 0; i < count; ++i) pixels[i] = (uint32_t)coverage[i] << 24 | 0x00FFFFFFu;
    SDL_free(coverage);
    out->pixels = pixels;
    return true;
}

// Pages take the largest size until font_bind_renderer can read the renderer's limit.
glyph_cache *glyph_cache_create() {
    glyph_cache *cache = (glyph_cache *)SDL_calloc(1, sizeof(glyph_cache));
    if (!cache) return nullptr;
    cache->page_width = cache->page_height = GLYPH_PAGE_MAX_SIZE;
    return cache;
}

// Glyph textures are destroyed only through their pages, because each glyph_info only refers to
// its page's texture.
void glyph_cache_free(glyph_cache *cache) {
    if (!cache) return;
    for (glyph_page *page = cache->pages; page;) {
        glyph_page *next_page = page->next;
        if (page->texture) SDL_DestroyTexture(page->texture);
        for (skyline_node *node = page->skyline; node;) {
            skyline_node *next = node->next;
            SDL_free(node);
            node = next;
        }
        SDL_free(page);
        page = next_page;
    }
    for (glyph_entry *entry : cache->buckets) {
        while (entry) {
            glyph_entry *next = entry->next;
            SDL_free(entry->info);
            SDL_free(entry);
            entry = next;
        }
    }
    SDL_free(cache);
}

// Returns the link to the matching entry, or to the nullptr ending the chain when there is none.
font_cache_entry **font_cache_find(font_cache *cache, const char *path) {
    font_cache_entry **link = &cache->buckets[cache_name_hash(path) & (FONT_CACHE_BUCKETS - 1)];
    while (*link && strcmp((*link)->path, path) != 0) link = &(*link)->next;
    return link;
}

// The cached font for path (nullptr after a failed load), loading it on the
// first request; nullptr too when no entry could be made. Call with the
// cache locked.
font *font_cache_lookup(font_cache *cache, const char *path, SDL_Renderer *renderer) {
    font_cache_entry **link = font_cache_find(cache, path);
    if (*link) return (*link)->font;
    font_cache_entry *entry = (font_cache_entry *)SDL_calloc(1, sizeof(font_cache_entry));
    if (!entry) return nullptr;
    entry->path = SDL_strdup(path);
    if (!entry->path) {
        SDL_free(entry);
        return nullptr;
    }
    // A failed load stores nullptr, so later requests for this path return nullptr at once.
    entry->font = font_load(renderer, path);
    // A failure stays cached: the file is not read again.
    uint32_t bucket = cache_name_hash(path) & (FONT_CACHE_BUCKETS - 1);
    entry->next = cache->buckets[bucket];
    cache->buckets[bucket] = entry;
    return entry->font;
}

}  // namespace

// 0 gives 1024, 16384 gives 1024, and 512 gives 512.
int32_t glyph_page_size(int32_t reported_max) {
    if (reported_max <= 0 || reported_max > GLYPH_PAGE_MAX_SIZE) return GLYPH_PAGE_MAX_SIZE;
    return reported_max;
}

font_cache *font_cache_create() {
    font_cache *cache = (font_cache *)SDL_calloc(1, sizeof(font_cache));
    if (!cache) return nullptr;
    cache->lock = SDL_CreateMutex();
    if (!cache->lock) {
        SDL_free(cache);
        return nullptr;
    }
    return cache;
}

// A failed entry holds nullptr, which font_free ignores. Fonts handed out by the cache are freed
// here.
void font_cache_destroy(font_cache *cache) {
    if (!cache) return;
    for (font_cache_entry *entry : cache->buckets) {
        while (entry) {
            font_cache_entry *next = entry->next;
            font_free(entry->font);
            SDL_free(entry->path);
            SDL_free(entry);
            entry = next;
        }
    }
    SDL_DestroyMutex(cache->lock);
    SDL_free(cache);
}

// The table is only read and written under the lock; binding happens after unlocking.
font *font_cache_get(render_context *ctx, const char *path) {
    if (!ctx) return nullptr;
    if (!path || !ctx->font_cache) return ctx->default_font;
    font_cache *cache = ctx->font_cache;
    SDL_LockMutex(cache->lock);
    font *f = font_cache_lookup(cache, path, ctx->renderer);
    SDL_UnlockMutex(cache->lock);
    if (!f) return ctx->default_font;
    // A font the simulation thread loaded for measuring has no renderer yet.
    font_bind_renderer(f, ctx->renderer);
    return f;
}

bool font_cache_measure(render_context *ctx, const char *path, const char *text, int32_t px, float *width,
                        float *height) {
    font *f = nullptr;
    if (ctx && path && ctx->font_cache) {
        font_cache *cache = ctx->font_cache;
        SDL_LockMutex(cache->lock);
        // No renderer here: this may run on the simulation thread.
        f = font_cache_lookup(cache, path, nullptr);
        SDL_UnlockMutex(cache->lock);
    }
    // The default font also covers a nullptr path, a missing cache and a failed load.
    if (!f && ctx) f = ctx->default_font;
    if (!f) {
        if (width) *width = 0.0f;
        if (height) *height = 0.0f;
        return false;
    }
    // Fonts live until the cache goes and measuring reads only what never
    // changes after loading, so no lock is needed from here on.
    font_measure_text(f, text, px, width, height);
    return true;
}

// font_load_bytes takes over the buffer read here on every path.
font *font_load(SDL_Renderer *renderer, const char *path) {
    if (!path) {
        SDL_InvalidParamError("path");
        return nullptr;
    }
    size_t size = 0;
    char *bytes = vfs_read_file(path, &size);
    if (!bytes) {
        SDL_SetError("Couldn't load '%s': %s", path, PHYSFS_getErrorByCode(PHYSFS_getLastErrorCode()));
        return nullptr;
    }
    return font_load_bytes(renderer, path, (unsigned char *)bytes, size);
}

font *font_load_bytes(SDL_Renderer *renderer, const char *path, unsigned char *bytes, size_t size) {
    if (!path) path = "";
    font *f = (font *)SDL_calloc(1, sizeof(font));
    if (!f) {
        SDL_free(bytes);
        SDL_OutOfMemory();
        return nullptr;
    }
    f->data = bytes;
    // font_check_file runs before stbtt_InitFont so that the parser only sees files whose reads
    // were checked. size must also fit the parser's int offsets.
    if (!bytes || size > INT32_MAX || !font_check_file(f->data, size) || !stbtt_InitFont(&f->info, f->data, 0)) {
        SDL_free(bytes);
        SDL_free(f);
        SDL_SetError("Font '%s' is bogus or corrupt", path);
        return nullptr;
    }
    // Kerning tables that would be read past the file are ignored; the
    // glyphs still draw.
    if (!font_check_kern(f->data, size)) f->info.kern = 0;
    if (!font_check_gpos(f->data, size)) f->info.gpos = 0;
    int ascent = 0, descent = 0, line_gap = 0;
    // These stay in font units; font_scale turns them into pixels.
    stbtt_GetFontVMetrics(&f->info, &ascent, &descent, &line_gap);
    f->ascent = (float)ascent;
    f->descent = (float)descent;
    f->line_gap = (float)line_gap;
    f->glyphs = glyph_cache_create();
    if (!f->glyphs) {
        SDL_free(bytes);
        SDL_free(f);
        SDL_OutOfMemory();
        return nullptr;
    }
    font_bind_renderer(f, renderer);
    return f;
}

// A renderer is set only once, and a nullptr renderer changes nothing.
void font_bind_renderer(font *f, SDL_Renderer *renderer) {
    if (!f || !f->glyphs || !renderer || f->glyphs->renderer) return;
    glyph_cache *cache = f->glyphs;
    // Pages made before a renderer existed keep their size and have no
    // texture; the glyphs on them are not drawn.
    cache->renderer = renderer;
    // Pages that already exist were packed for the old size, so the size changes only while there
    // are none.
    if (cache->pages) return;
    SDL_RendererInfo info;
    int32_t reported_w = 0, reported_h = 0;
    // If the info query fails, 0 is kept, which glyph_page_size turns into the largest size.
    if (SDL_GetRendererInfo(renderer, &info) == 0) {
        reported_w = info.max_texture_width;
        reported_h = info.max_texture_height;
    }
    cache->page_width = glyph_page_size(reported_w);
    cache->page_height = glyph_page_size(reported_h);
}

void font_free(font *f) {
    if (!f) return;
    glyph_cache_free(f->glyphs);
    SDL_free(f->data);
    SDL_free(f);
}

// Example: ascent 800, descent -200 and px 20 give 20 / 1000 = 0.02.
float font_scale(const font *f, int32_t px) {
    if (!f || px <= 0) return 0.0f;
    float extent = f->ascent - f->descent;
    if (!(extent > 0.0f)) return 0.0f;
    return (float)px / extent;
}

void glyph_cache_add(font *f, int32_t px, const uint32_t *codepoints, size_t count) {
    if (!f || !f->glyphs || px <= 0 || !codepoints || count == 0) return;
    float scale = font_scale(f, px);
    if (scale <= 0.0f) return;
    glyph_cache *cache = f->glyphs;
    // One slot per input is the most the batch can hold.
    glyph_bitmap *batch = (glyph_bitmap *)SDL_calloc(count, sizeof(glyph_bitmap));
    if (!batch) return;
    size_t made = 0;
    for (size_t i = 0; i < count; ++i) {
        uint32_t cp = codepoints[i];
        if (cp == 0) continue;
        uint64_t key = glyph_key(cp, px);
        if (glyph_lookup(cache, key)) continue;
        bool repeated = false;
        // Repeats within the batch are found with a linear scan, because those bitmaps are not
        // cached yet.
        for (size_t j = 0; j < made && !repeated; ++j) repeated = batch[j].key == key;
        if (repeated) continue;
        int index = font_glyph_index(f, cp);
        if (index == 0) continue;
        // A failed rasterisation leaves the slot unused, and the next glyph reuses it.
        if (glyph_rasterise(f, cache, index, scale, key, &batch[made])) ++made;
    }
    // Tallest first keeps the skyline flat and packs pages tighter.
    if (made > 1) qsort(batch, made, sizeof(glyph_bitmap), glyph_batch_compare);
    for (size_t i = 0; i < made; ++i)
        if (!glyph_page_insert(cache, &batch[i])) break;
    // Pixels were copied into the page texture, and no glyph_info points at them, so they are
    // freed here.
    for (size_t i = 0; i < made; ++i) SDL_free(batch[i].pixels);
    SDL_free(batch);
}

const glyph_info *glyph_cache_get(font *f, uint32_t cp, int32_t px) {
    if (!f || !f->glyphs || px <= 0) return nullptr;
    uint64_t key = glyph_key(cp, px);
    if (const glyph_info *info = glyph_lookup(f->glyphs, key)) return info;
    glyph_cache_add(f, px, &cp, 1);
    // The second lookup is still nullptr when the font has no glyph for cp or insertion failed.
    return glyph_lookup(f->glyphs, key);
}

float font_kerning(const font *f, uint32_t a, uint32_t b, float scale) {
    if (!f || a == 0 || b == 0) return 0.0f;
    if (!f->info.kern && !f->info.gpos) return 0.0f;
    // A missing glyph is passed as index 0.
    int kern = stbtt_GetGlyphKernAdvance(&f->info, font_glyph_index(f, a), font_glyph_index(f, b));
    return (float)kern * scale;
}

void font_measure_text(const font *f, const char *text, int32_t px, float *width, float *height) {
    float scale = font_scale(f, px);
    // Line height includes the line gap: ascent 800, descent -200, gap 90 at scale 0.02 give 21.8.
    if (height) *height = f ? (f->ascent - f->descent + f->line_gap) * scale : 0.0f;
    if (!width) return;
    *width = 0.0f;
    if (!f || !text || scale <= 0.0f) return;
    // Whole-pixel advances with fractional kerning. A cached glyph's advance
    // is this same product, so the glyph cache (main thread only) is not read.
    float total = 0.0f;
    const char *cursor = text;
    // Decoding one code point ahead gives each pair for kerning.
    uint32_t c = utf8_next_codepoint(&cursor);
    while (c != 0) {
        uint32_t d = utf8_next_codepoint(&cursor);
        int index = font_glyph_index(f, c);
        if (index != 0) {
            int advance = 0, bearing = 0;
            stbtt_GetGlyphHMetrics(&f->info, index, &advance, &bearing);
            // Each advance is truncated on its own: 512 units at 0.02 are 10.24, which counts as
            // 10.
            total += std::trunc((float)advance * scale);
        }
        // Kerning is added for every adjacent pair, even when c has no glyph.
        if (d != 0) total += font_kerning(f, c, d, scale);
        c = d;
    }
    *width = total;
}

float font_ascent_scaled(const font *f, float scale) {
    return f ? f->ascent * scale : 0.0f;
}

// An oversized bitmap is cached at 0,0 with no texture, so later lookups hit and it is not
// rasterised again.
int glyph_page_insert(glyph_cache *cache, const glyph_bitmap *bitmap) {
    if (!cache || !bitmap) return 0;
    int64_t padded_w = (int64_t)bitmap->width + 2, padded_h = (int64_t)bitmap->height + 2;
    if (padded_w > cache->page_width || padded_h > cache->page_height)
        return glyph_store(cache, bitmap, nullptr, 0, 0) ? 1 : 0;
    for (glyph_page *page = cache->pages; page; page = page->next) {
        int placed = glyph_place(cache, page, bitmap);
        // -1 from glyph_place stops the search and is reported as 0.
        if (placed != 0) return placed > 0 ? 1 : 0;
    }
    // A fresh page always holds a bitmap that passed the size check.
    glyph_page *page = glyph_page_create(cache);
    if (!page) return 0;
    return glyph_place(cache, page, bitmap) > 0 ? 1 : 0;
}

// Returns -1 when a should come first: the taller bitmap, or the wider one when heights are equal.
int glyph_batch_compare(const void *a, const void *b) {
    const glyph_bitmap *x = (const glyph_bitmap *)a, *y = (const glyph_bitmap *)b;
    if (x->height != y->height) return x->height > y->height ? -1 : 1;
    if (x->width != y->width) return x->width > y->width ? -1 : 1;
    return 0;
}
