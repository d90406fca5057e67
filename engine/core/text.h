// Text helpers: formatting into a new SDL-allocated string, UTF-8 decoding
// for text drawing and measuring, and the key = value line syntax shared by
// cvar files and the metadata file.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <string>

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

// How many bytes of a peer's text (a request line, a header, a URL) a log
// line quotes.
constexpr size_t TEXT_EXCERPT_BYTES = 300;

// Text from outside as one log line shows it: at most limit bytes of it, cut
// before a character that would not fit whole, followed by
// " [... N bytes left out]" when anything was cut; control bytes (line
// breaks included) are written as escapes ("\r", "\n", "\t", "\xNN") so
// the quote stays on its line.
std::string text_excerpt(const char *text, size_t length, size_t limit = TEXT_EXCERPT_BYTES);
