// Text helpers: formatting into a new SDL-allocated string, UTF-8 decoding
// for text drawing and measuring, and the key = value line syntax shared by
// cvar files and the metadata file.
#pragma once

#include <cstdarg>
#include <cstdint>

// What utf8_next_codepoint returns for a byte sequence that is not a valid
// code point; callers skip it.
constexpr uint32_t UTF8_INVALID_CODEPOINT = 0xFFFFFFFFu;

// Formats into a newly allocated text (free with SDL_free); nullptr when
// memory runs out or the formatting fails.
char *str_format(const char *format, ...) __attribute__((format(printf, 1, 2)));
char *str_vformat(const char *format, va_list args) __attribute__((format(printf, 1, 0)));

// Decodes the code point at *cursor and advances *cursor past it. Returns 0
// without advancing at the terminating 0 byte, UTF8_INVALID_CODEPOINT for a
// malformed sequence. Never reads past the terminator.
uint32_t utf8_next_codepoint(const char **cursor);

// Splits one "key = value" line in place. Returns true with *key == nullptr
// for a blank line or a comment ("#" or ";" first), true with key and value
// pointing into the line for a pair, false for a line without a key or "=".
bool config_split_line(char *line, char **key, char **value);
