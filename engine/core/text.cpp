#include "core/text.h"

#include <SDL_stdinc.h>

char *str_vformat(const char *format, va_list args) {
    if (!format) return nullptr;

    // The list is walked twice (measure, then format), so each pass gets its own copy.
    va_list measure;
    va_copy(measure, args);
    const int length = SDL_vsnprintf(nullptr, 0, format, measure);
    va_end(measure);
    if (length < 0) return nullptr;

    char *text = static_cast<char *>(SDL_malloc(static_cast<size_t>(length) + 1));
    if (!text) return nullptr;

    va_list fill;
    va_copy(fill, args);
    const int written = SDL_vsnprintf(text, static_cast<size_t>(length) + 1, format, fill);
    va_end(fill);
    if (written != length) {
        SDL_free(text);
        return nullptr;
    }
    return text;
}

char *str_format(const char *format, ...) {
    va_list args;
    va_start(args, format);
    char *text = str_vformat(format, args);
    va_end(args);
    return text;
}

namespace {

bool utf8_is_continuation(unsigned char byte) { return (byte & 0xC0) == 0x80; }

// Whether the `needed` bytes after the lead byte are all continuation bytes.
// Stops at the first one that is not, so the terminating 0 is never passed.
bool utf8_has_continuations(const unsigned char *lead, int needed) {
    for (int i = 1; i <= needed; i++) {
        if (!utf8_is_continuation(lead[i])) return false;
    }
    return true;
}

} // namespace

uint32_t utf8_next_codepoint(const char **cursor) {
    if (!cursor || !*cursor) return 0;
    const unsigned char *s = reinterpret_cast<const unsigned char *>(*cursor);
    const unsigned char b0 = s[0];

    if (b0 == 0) return 0;
    if (b0 < 0x80) {
        *cursor += 1;
        return b0;
    }
    if (b0 < 0xC0) {
        // A continuation byte where a sequence should start.
        *cursor += 1;
        return UTF8_INVALID_CODEPOINT;
    }

    int trailing;
    if (b0 < 0xE0) trailing = 1;
    else if (b0 < 0xF0) trailing = 2;
    else if (b0 < 0xF8) trailing = 3;
    else if (b0 < 0xFC) trailing = 4;
    else trailing = 5;

    if (!utf8_has_continuations(s, trailing)) {
        *cursor += 1;
        return UTF8_INVALID_CODEPOINT;
    }
    *cursor += trailing + 1;

    switch (trailing) {
    case 1: {
        const uint32_t cp = (uint32_t(b0 & 0x1F) << 6) | (s[1] & 0x3F);
        return (cp >= 0x80 && cp <= 0x7FF) ? cp : UTF8_INVALID_CODEPOINT;
    }
    case 2: {
        const uint32_t cp = (uint32_t(b0 & 0x0F) << 12) | (uint32_t(s[1] & 0x3F) << 6) | (s[2] & 0x3F);
        if (cp < 0x800 || cp > 0xFFFD) return UTF8_INVALID_CODEPOINT;
        // Only these surrogate values are refused; the rest of the range
        // passes, as text drawing has always accepted it.
        switch (cp) {
        case 0xD800: case 0xDB7F: case 0xDB80: case 0xDBFF: case 0xDC00: case 0xDF80: case 0xDFFF:
            return UTF8_INVALID_CODEPOINT;
        default:
            return cp;
        }
    }
    case 3: {
        const uint32_t cp = (uint32_t(b0 & 0x07) << 18) | (uint32_t(s[1] & 0x3F) << 12) |
                            (uint32_t(s[2] & 0x3F) << 6) | (s[3] & 0x3F);
        return (cp >= 0x10000 && cp <= 0x10FFFF) ? cp : UTF8_INVALID_CODEPOINT;
    }
    default:
        // Five- and six-byte forms are skipped whole but never valid.
        return UTF8_INVALID_CODEPOINT;
    }
}

namespace {

bool text_is_space(char c) { return SDL_isspace(static_cast<unsigned char>(c)) != 0; }

// Cuts trailing white space of [start, end) by writing 0 bytes over it.
void text_trim_end(char *start, char *end) {
    while (end > start && text_is_space(end[-1])) {
        --end;
        *end = '\0';
    }
}

} // namespace

bool config_split_line(char *line, char **key, char **value) {
    if (!key || !value) return false;
    *key = nullptr;
    *value = nullptr;
    if (!line) return true;

    char *p = line;
    while (*p && text_is_space(*p)) p++;
    if (*p == '\0') return true;             // empty or blank
    if (*p == '#' || *p == ';') return true; // comment

    char *eq = SDL_strchr(p, '=');
    if (!eq || eq == p) return false;

    *eq = '\0';
    text_trim_end(p, eq);

    char *v = eq + 1;
    while (*v && text_is_space(*v)) v++;
    text_trim_end(v, v + SDL_strlen(v));

    *key = p;
    *value = v;
    return true;
}

std::string text_excerpt(const char *text, size_t length, size_t limit) {
    if (!text) return std::string();
    const unsigned char *s = reinterpret_cast<const unsigned char *>(text);
    size_t end = length < limit ? length : limit;
    // Never half a character: back up to the start of the one that was cut.
    if (end < length) {
        size_t start = end;
        while (start > 0 && utf8_is_continuation(s[start])) start--;
        end = start;
    }
    std::string out;
    out.reserve(end + 32);
    static const char hex[] = "0123456789abcdef";
    for (size_t i = 0; i < end; i++) {
        const unsigned char c = s[i];
        if (c == '\r') out += "\\r";
        else if (c == '\n') out += "\\n";
        else if (c == '\t') out += "\\t";
        else if (c < 0x20 || c == 0x7F) {
            out += "\\x";
            out += hex[c >> 4];
            out += hex[c & 15];
        } else {
            out += static_cast<char>(c);
        }
    }
    if (end < length) {
        out += " [... ";
        out += std::to_string(length - end);
        out += " bytes left out]";
    }
    return out;
}
