#include "render/font_check.h"

#include <string.h>

#include <vector>

namespace {

uint32_t rd32(const unsigned char *p) {
    return (uint32_t)p[0] << 24 | (uint32_t)p[1] << 16 | (uint32_t)p[2] << 8 | p[3];
}

uint32_t rd16(const unsigned char *p) {
    return (uint32_t)(p[0] << 8 | p[1]);
}

// A byte range of the file that reads are checked against.
struct font_span {
    const unsigned char *data;
    uint64_t start, end;  // absolute offsets into data

    bool has(uint64_t at, uint64_t count) const { return at >= start && at <= end && count <= end - at; }
    uint32_t u16(uint64_t at) const { return rd16(data + at); }
    uint32_t u32(uint64_t at) const { return rd32(data + at); }
};

// The table directory: a single font, every table inside the file.
bool directory_sane(const unsigned char *data, size_t size) {
    if (size < 12) return false;
    uint32_t tag = rd32(data);
    if (tag != 0x00010000u && tag != 0x74727565u /* true */ && tag != 0x4F54544Fu /* OTTO */ &&
        tag != 0x74797031u /* typ1 */ && tag != 0x31000000u)
        return false;
    uint32_t count = rd16(data + 4);
    if (12 + 16 * (uint64_t)count > size) return false;
    for (uint32_t i = 0; i < count; ++i) {
        const unsigned char *record = data + 12 + 16 * (size_t)i;
        if ((uint64_t)rd32(record + 8) + rd32(record + 12) > size) return false;
    }
    return true;
}

// The first table with the tag, as the font parser finds it (an offset of 0
// counts as absent there too). Call after directory_sane.
bool table_find(const unsigned char *data, const char *tag, font_span *table) {
    uint32_t count = rd16(data + 4);
    for (uint32_t i = 0; i < count; ++i) {
        const unsigned char *record = data + 12 + 16 * (size_t)i;
        if (memcmp(record, tag, 4) != 0) continue;
        uint32_t offset = rd32(record + 8);
        if (offset == 0) return false;
        *table = {data, offset, (uint64_t)offset + rd32(record + 12)};
        return true;
    }
    return false;
}

uint64_t table_length(const font_span &t) {
    return t.end - t.start;
}

// The character map subtable the parser picks (the last Unicode one) and
// the reads its lookup makes for any code point.
bool cmap_sane(const unsigned char *data, size_t size) {
    font_span cmap;
    if (!table_find(data, "cmap", &cmap) || table_length(cmap) < 4) return false;
    uint32_t encodings = cmap.u16(cmap.start + 2);
    if (!cmap.has(cmap.start + 4, 8 * (uint64_t)encodings)) return false;
    uint64_t chosen = 0;
    for (uint32_t i = 0; i < encodings; ++i) {
        uint64_t record = cmap.start + 4 + 8 * (uint64_t)i;
        uint32_t platform = cmap.u16(record), encoding = cmap.u16(record + 2);
        if ((platform == 3 && (encoding == 1 || encoding == 10)) || platform == 0)
            chosen = cmap.start + cmap.u32(record + 4);
    }
    if (chosen == 0) return false;
    // Subtables are read against the file: some fonts share them loosely.
    font_span sub = {data, chosen, size};
    if (!sub.has(chosen, 4)) return false;
    switch (sub.u16(chosen)) {
        case 0:
            return sub.has(chosen, sub.u16(chosen + 2)) && sub.u16(chosen + 2) >= 6;
        case 6:
            return sub.has(chosen, 10) && sub.has(chosen + 10, 2 * (uint64_t)sub.u16(chosen + 8));
        case 12:
        case 13:
            return sub.has(chosen, 16) && sub.has(chosen + 16, 12 * (uint64_t)sub.u32(chosen + 12));
        case 4: {
            if (!sub.has(chosen, 14)) return false;
            uint64_t segments = sub.u16(chosen + 6) >> 1;
            uint64_t end_codes = chosen + 14;
            if (segments == 0 || !sub.has(end_codes, 8 * segments + 2)) return false;
            // The binary search trusts the search fields: follow its
            // furthest path and require it to stay among the segments.
            uint64_t range = sub.u16(chosen + 8) >> 1, selector = sub.u16(chosen + 10);
            uint64_t shift = sub.u16(chosen + 12) >> 1;
            if (shift >= segments) return false;
            uint64_t search = end_codes + 2 * shift - 2;
            for (; selector > 0 && range > 0; --selector) {
                range >>= 1;
                if (!sub.has(search + 2 * range, 2)) return false;
                search += 2 * range;
            }
            if ((search + 2 - end_codes) / 2 >= segments) return false;
            uint64_t starts = end_codes + 2 * segments + 2, range_offsets = starts + 4 * segments;
            for (uint64_t i = 0; i < segments; ++i) {
                uint32_t first = sub.u16(starts + 2 * i), last = sub.u16(end_codes + 2 * i);
                uint32_t offset = sub.u16(range_offsets + 2 * i);
                if (offset == 0 || first > last) continue;
                if (!sub.has(range_offsets + 2 * i + offset, 2 * (uint64_t)(last - first) + 2)) return false;
            }
            return true;
        }
        default:
            // Other formats make the parser assert.
            return false;
    }
}

struct glyph_tables {
    const unsigned char *data;
    font_span glyf, loca;
    uint32_t count;
    bool long_offsets;
    std::vector<uint8_t> state;     // 0 unseen, 1 being checked, 2 sound
    std::vector<uint8_t> height;    // composite nesting below a glyph
    std::vector<uint64_t> points;   // outline points it expands to
};

// The glyph's bytes; an empty span for a glyph without outline.
bool glyph_span(const glyph_tables &t, uint32_t index, font_span *out) {
    uint64_t a, b;
    if (t.long_offsets) {
        a = t.loca.u32(t.loca.start + 4 * (uint64_t)index);
        b = t.loca.u32(t.loca.start + 4 * (uint64_t)index + 4);
    } else {
        a = 2 * (uint64_t)t.loca.u16(t.loca.start + 2 * (uint64_t)index);
        b = 2 * (uint64_t)t.loca.u16(t.loca.start + 2 * (uint64_t)index + 2);
    }
    if (a > b || b > table_length(t.glyf)) return false;
    *out = {t.data, t.glyf.start + a, t.glyf.start + b};
    return true;
}

// A glyph made of contours: end points rising, flags and coordinates inside
// the glyph, and no contour that starts off the curve with a single point
// (the parser would read the point after the outline for it).
bool simple_glyph_sane(const font_span &g, uint32_t contours, uint64_t *points) {
    uint64_t ends = g.start + 10;
    if (!g.has(ends, 2 * (uint64_t)contours + 2)) return false;
    for (uint32_t c = 1; c < contours; ++c)
        if (g.u16(ends + 2 * c) <= g.u16(ends + 2 * (c - 1))) return false;
    uint64_t count = (uint64_t)g.u16(ends + 2 * (contours - 1)) + 1;
    uint64_t at = ends + 2 * (uint64_t)contours;
    at += 2 + g.u16(at);
    uint64_t x_bytes = 0, y_bytes = 0, contour_start = 0;
    uint32_t contour = 0;
    for (uint64_t i = 0; i < count;) {
        if (!g.has(at, 1)) return false;
        uint8_t flags = g.data[at++];
        uint32_t repeat = 0;
        if (flags & 8) {
            if (!g.has(at, 1)) return false;
            repeat = g.data[at++];
        }
        for (uint32_t r = 0; r <= repeat && i < count; ++r, ++i) {
            if (i == contour_start) {
                uint64_t last = g.u16(ends + 2 * contour);
                if (!(flags & 1) && last == i) return false;
                ++contour;
                contour_start = last + 1;
            }
            x_bytes += (flags & 2) ? 1 : (flags & 16) ? 0 : 2;
            y_bytes += (flags & 4) ? 1 : (flags & 32) ? 0 : 2;
        }
    }
    if (!g.has(at, x_bytes + y_bytes)) return false;
    *points = count + 2 * (uint64_t)contours;
    return true;
}

bool glyph_sane(glyph_tables &t, uint32_t index, int level);

// A composite glyph: components placed by offsets, naming sound glyphs.
bool composite_glyph_sane(glyph_tables &t, const font_span &g, int level, uint8_t *height, uint64_t *points) {
    uint64_t at = g.start + 10;
    uint32_t flags = 0;
    *height = 1;
    *points = 0;
    do {
        if (!g.has(at, 4)) return false;
        flags = g.u16(at);
        uint32_t component = g.u16(at + 2);
        at += 4;
        // Point-matching placement is legal TrueType, but the rasteriser
        // asserts on it.
        if (!(flags & 2)) return false;
        at += (flags & 1) ? 4 : 2;
        if (flags & 8)
            at += 2;
        else if (flags & 0x40)
            at += 4;
        else if (flags & 0x80)
            at += 8;
        if (at > g.end || component >= t.count) return false;
        if (!glyph_sane(t, component, level + 1)) return false;
        if (t.height[component] + 1 > *height) *height = (uint8_t)(t.height[component] + 1);
        *points += t.points[component];
        if (*height > FONT_COMPOSITE_MAX_DEPTH || *points > FONT_GLYPH_MAX_POINTS) return false;
    } while (flags & 0x20);
    return true;
}

bool glyph_sane(glyph_tables &t, uint32_t index, int level) {
    if (t.state[index] == 2) return true;
    // A glyph met again while it is being checked is a cycle; nesting
    // deeper than allowed fails before the stack grows with it.
    if (t.state[index] == 1 || level > FONT_COMPOSITE_MAX_DEPTH) return false;
    font_span g;
    if (!glyph_span(t, index, &g)) return false;
    t.state[index] = 1;
    uint8_t height = 0;
    uint64_t points = 0;
    if (g.start != g.end) {
        if (!g.has(g.start, 10)) return false;
        int16_t contours = (int16_t)g.u16(g.start);
        if (contours > 0 && !simple_glyph_sane(g, (uint32_t)contours, &points)) return false;
        if (contours < 0 && !composite_glyph_sane(t, g, level, &height, &points)) return false;
    }
    if (points > FONT_GLYPH_MAX_POINTS) return false;
    t.height[index] = height;
    t.points[index] = points;
    t.state[index] = 2;
    return true;
}

bool glyphs_sane(const unsigned char *data, size_t size) {
    (void)size;
    glyph_tables t;
    t.data = data;
    font_span head, maxp;
    // Without 'glyf' the parser reads CFF outlines, whose sizes it trusts
    // (up to 512 MB past the table): such fonts are refused.
    if (!table_find(data, "glyf", &t.glyf) || !table_find(data, "loca", &t.loca)) return false;
    if (!table_find(data, "head", &head) || !table_find(data, "maxp", &maxp)) return false;
    if (table_length(head) < 54 || table_length(maxp) < 6) return false;
    uint32_t format = head.u16(head.start + 50);
    if (format > 1) return false;
    t.long_offsets = format == 1;
    t.count = maxp.u16(maxp.start + 4);
    if (table_length(t.loca) < ((uint64_t)t.count + 1) * (t.long_offsets ? 4 : 2)) return false;
    t.state.assign(t.count, 0);
    t.height.assign(t.count, 0);
    t.points.assign(t.count, 0);
    for (uint32_t i = 0; i < t.count; ++i)
        if (!glyph_sane(t, i, 0)) return false;
    return true;
}

bool metrics_sane(const unsigned char *data) {
    font_span head, hhea, hmtx, maxp;
    if (!table_find(data, "head", &head) || table_length(head) < 54) return false;
    if (!table_find(data, "hhea", &hhea) || table_length(hhea) < 36) return false;
    if (!table_find(data, "maxp", &maxp) || table_length(maxp) < 6) return false;
    uint64_t long_metrics = hhea.u16(hhea.start + 34), glyphs = maxp.u16(maxp.start + 4);
    if (long_metrics == 0 || !table_find(data, "hmtx", &hmtx)) return false;
    // Glyphs past the long metrics take their bearing from the short array.
    uint64_t needed = 4 * long_metrics + (glyphs > long_metrics ? 2 * (glyphs - long_metrics) : 0);
    return table_length(hmtx) >= needed;
}

// Largest index the coverage table can give, -1 when it gives none.
// False when its reads leave the table.
bool coverage_sane(const font_span &g, uint64_t at, int64_t *max_index) {
    *max_index = -1;
    if (!g.has(at, 2)) return false;
    uint32_t format = g.u16(at);
    if (format != 1 && format != 2) return true;
    if (!g.has(at, 4)) return false;
    uint64_t count = g.u16(at + 2);
    if (format == 1) {
        if (!g.has(at + 4, 2 * count)) return false;
        *max_index = (int64_t)count - 1;
        return true;
    }
    if (!g.has(at + 4, 6 * count)) return false;
    for (uint64_t i = 0; i < count; ++i) {
        uint64_t record = at + 4 + 6 * i;
        int64_t first = g.u16(record), last = g.u16(record + 2);
        if (last >= first && (int64_t)g.u16(record + 4) + last - first > *max_index)
            *max_index = (int64_t)g.u16(record + 4) + last - first;
    }
    return true;
}

bool class_def_sane(const font_span &g, uint64_t at) {
    if (!g.has(at, 2)) return false;
    uint32_t format = g.u16(at);
    if (format == 1) return g.has(at, 6) && g.has(at + 6, 2 * (uint64_t)g.u16(at + 4));
    if (format == 2) return g.has(at, 4) && g.has(at + 4, 6 * (uint64_t)g.u16(at + 2));
    return true;
}

// One pair-adjustment subtable as the kerning lookup reads it.
bool pair_subtable_sane(const font_span &g, uint64_t table) {
    if (!g.has(table, 4)) return false;
    int64_t max_index = -1;
    if (!coverage_sane(g, table + g.u16(table + 2), &max_index)) return false;
    if (max_index < 0) return true;
    uint32_t format = g.u16(table);
    if (format != 1 && format != 2) return true;
    if (!g.has(table, 8)) return false;
    if (g.u16(table + 4) != 4 || g.u16(table + 6) != 0) return true;
    if (format == 1) {
        // The pair set offset and its count are read before the index is
        // compared with the number of pair sets.
        if (!g.has(table, 10) || !g.has(table + 10, 2 * ((uint64_t)max_index + 1))) return false;
        uint32_t sets = g.u16(table + 8);
        for (int64_t i = 0; i <= max_index; ++i) {
            uint64_t set = table + g.u16(table + 10 + 2 * (uint64_t)i);
            if (!g.has(set, 2)) return false;
            if (i < sets && !g.has(set + 2, 4 * (uint64_t)g.u16(set))) return false;
        }
        return true;
    }
    if (!g.has(table, 16)) return false;
    if (!class_def_sane(g, table + g.u16(table + 8)) || !class_def_sane(g, table + g.u16(table + 10))) return false;
    return g.has(table + 16, 2 * (uint64_t)g.u16(table + 12) * g.u16(table + 14));
}

}  // namespace

bool font_check_file(const unsigned char *data, size_t size) {
    if (!data || !directory_sane(data, size)) return false;
    return metrics_sane(data) && cmap_sane(data, size) && glyphs_sane(data, size);
}

uint32_t font_glyph_count(const unsigned char *data, size_t size) {
    font_span maxp;
    if (!data || !directory_sane(data, size) || !table_find(data, "maxp", &maxp) || table_length(maxp) < 6)
        return 0;
    return maxp.u16(maxp.start + 4);
}

bool font_check_kern(const unsigned char *data, size_t size) {
    font_span kern;
    if (!data || !directory_sane(data, size)) return false;
    if (!table_find(data, "kern", &kern)) return true;
    if (!kern.has(kern.start, 12)) return false;
    if (kern.u16(kern.start + 2) < 1 || kern.u16(kern.start + 8) != 1) return true;
    return kern.has(kern.start + 18, 6 * (uint64_t)kern.u16(kern.start + 10));
}

bool font_check_gpos(const unsigned char *data, size_t size) {
    font_span g;
    if (!data || !directory_sane(data, size)) return false;
    if (!table_find(data, "GPOS", &g)) return true;
    if (!g.has(g.start, 4)) return false;
    if (g.u16(g.start) != 1 || g.u16(g.start + 2) != 0) return true;
    if (!g.has(g.start, 10)) return false;
    uint64_t list = g.start + g.u16(g.start + 8);
    if (!g.has(list, 2)) return false;
    uint64_t lookups = g.u16(list);
    if (!g.has(list + 2, 2 * lookups)) return false;
    for (uint64_t i = 0; i < lookups; ++i) {
        uint64_t lookup = list + g.u16(list + 2 + 2 * i);
        if (!g.has(lookup, 6)) return false;
        if (g.u16(lookup) != 2) continue;
        uint64_t subtables = g.u16(lookup + 4);
        if (!g.has(lookup + 6, 2 * subtables)) return false;
        for (uint64_t s = 0; s < subtables; ++s)
            if (!pair_subtable_sane(g, lookup + g.u16(lookup + 6 + 2 * s))) return false;
    }
    return true;
}
