// libFuzzer harness for the font loader: any file must either be refused as
// "bogus or corrupt" or load, measure and rasterise without crashing,
// hanging or reading outside its bytes. Seeded with DejaVu Sans.
#include <SDL.h>
#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include "render/font.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    unsigned char *bytes = (unsigned char *)SDL_malloc(size ? size : 1);
    if (!bytes) return 0;
    if (size) memcpy(bytes, data, size);
    font *f = font_load_bytes(nullptr, "fuzz.ttf", bytes, size);
    if (!f) return 0;
    // Every glyph's outline and box, whatever code point maps to it.
    for (int index = 0; index < f->info.numGlyphs; ++index) {
        stbtt_vertex *vertices = nullptr;
        stbtt_GetGlyphShape(&f->info, index, &vertices);
        stbtt_FreeShape(&f->info, vertices);
        int x0, y0, x1, y1;
        stbtt_GetGlyphBox(&f->info, index, &x0, &y0, &x1, &y1);
    }
    // The engine's own paths: rasterising into pages, kerning, measuring.
    uint32_t codepoints[200];
    size_t count = 0;
    for (uint32_t cp = 32; cp < 127; ++cp) codepoints[count++] = cp;
    for (uint32_t cp = 0xC0; cp < 0x100; ++cp) codepoints[count++] = cp;
    codepoints[count++] = 0x20AC;
    codepoints[count++] = 0x1F600;
    glyph_cache_add(f, 18, codepoints, count);
    glyph_cache_add(f, 64, codepoints + 33, 26);
    float width = 0, height = 0;
    font_measure_text(f, "AVAWAY To, ff fi \xC3\xA9\xE2\x82\xAC", 22, &width, &height);
    font_free(f);
    return 0;
}
