// Checks a TrueType file before stb_truetype reads it. stb_truetype trusts
// every offset and count in the file and asserts on formats it does not
// handle, so a corrupt or merely unusual font would read past the buffer,
// recurse without end or abort the process. Only what passes here is handed
// to it.
#pragma once

#include <stddef.h>
#include <stdint.h>

// Deepest nesting of composite glyphs accepted.
constexpr int FONT_COMPOSITE_MAX_DEPTH = 8;
// Most outline points one glyph may expand to (composites included).
constexpr uint64_t FONT_GLYPH_MAX_POINTS = 1u << 18;

// True when the file is a single TrueType-outline font whose table
// directory, required tables, character map and every glyph in 'glyf' are
// sound: each 'loca' offset inside 'glyf', contour and point data inside
// their glyph, composite components naming existing glyphs by offset
// (point-matching components are refused: the rasteriser cannot place them),
// composite nesting at most FONT_COMPOSITE_MAX_DEPTH deep and without
// cycles. Fonts with CFF outlines are refused.
bool font_check_file(const unsigned char *data, size_t size);

// Whether the kerning tables stb_truetype would read ('kern' pairs, or the
// pair adjustments of 'GPOS') stay inside the file. A font that passed
// font_check_file but fails one of these still draws; only that table is
// ignored.
bool font_check_kern(const unsigned char *data, size_t size);
bool font_check_gpos(const unsigned char *data, size_t size);

// Number of glyphs the font declares ('maxp'); 0 when unknown.
uint32_t font_glyph_count(const unsigned char *data, size_t size);
