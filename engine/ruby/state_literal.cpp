/*
 * Reads text written as Ruby literals and builds the matching Ruby value. It accepts hashes
 * (label, "string": or => keys), arrays, single- and double-quoted strings with escapes, symbols,
 * decimal and hexadecimal numbers, and nil, true, false, Infinity and NaN, with whitespace and #
 * comments between items. A reader holds the text, the position and the first error; parse_value
 * dispatches on the next byte and the parse_ functions recurse for nested values, returning early
 * once the failed flag is set. state_literal_read turns a failure into an exception of the
 * caller's class carrying line, column and @offset, and state_literal_register exposes it as
 * read_state_literal on the FFI module.
 */
#include "ruby/state_literal.h"

#include <mruby/array.h>
#include <mruby/class.h>
#include <mruby/error.h>
#include <mruby/hash.h>
#include <mruby/string.h>
#include <mruby/variable.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "ruby/ffi.h"

// The reader unwinds on an error by returning (the failed flag set) and
// raises only once back at the top: nothing here may hold an object with a
// destructor, since an interpreter error can still jump out of any call.

namespace {

// The top value is at depth 0 and each hash or array puts its items one deeper; a value reached at
// depth 101 fails.
const int max_depth = 100;
// Words and numbers quoted in an error message are cut to this many bytes.
const size_t quoted_limit = 40;

// Interning a name costs a search of the interpreter's tables; a save
// repeats the same few property names over and over, so recent names are
// remembered by their place in the text.
const size_t symbol_cache_size = 512;
// One slot of the name cache: a pointer into the text being read, so entries are valid for one
// read only.
struct cached_symbol {
    const unsigned char *text;
    size_t length;
    mrb_sym sym;
};

// All state of one read; s, n and i are the text, its length and the position. fail_at and message
// keep only the first error.
struct reader {
    mrb_state *mrb;
    cached_symbol symbols[symbol_cache_size];
    const unsigned char *s;
    size_t n;
    size_t i;
    bool failed;
    size_t fail_at;
    char message[192];
    mrb_value scratch; // number text handed to the interpreter's own conversions
};

// Past the end it answers -1, which matches no character, so callers can test ahead without bounds
// checks.
int byte_at(const reader &r, size_t offset = 0) {
    const size_t j = r.i + offset;
    return j < r.n ? r.s[j] : -1;
}

// Every byte from 128 up counts as a letter, so UTF-8 names read as words.
bool is_letter(int b) { return (b >= 'a' && b <= 'z') || (b >= 'A' && b <= 'Z') || b == '_' || b >= 128; }
bool is_digit(int b) { return b >= '0' && b <= '9'; }
bool is_word(int b) { return is_letter(b) || is_digit(b); }
bool is_hex(int b) { return is_digit(b) || (b >= 'a' && b <= 'f') || (b >= 'A' && b <= 'F'); }

// Printable ASCII is quoted as a character; anything else is shown in hex.
void describe_here(const reader &r, char *out, size_t size) {
    const int b = byte_at(r);
    if (b < 0)
        snprintf(out, size, "end of text");
    else if (b >= 33 && b <= 126)
        snprintf(out, size, "'%c'", b);
    else
        snprintf(out, size, "byte 0x%02X", b);
}

// Records the first error at the current position.
void fail(reader &r, const char *format, const char *detail = "") {
    if (r.failed) return;
    r.failed = true;
    // Clamped to n so the line and column count never reads past the text.
    r.fail_at = r.i < r.n ? r.i : r.n;
    snprintf(r.message, sizeof r.message, format, detail);
}

void fail_here(reader &r, const char *format) {
    char here[32];
    describe_here(r, here, sizeof here);
    fail(r, format, here);
}

// prefix and a piece of the text, cut to quoted_limit bytes ("..." after a
// cut).
void fail_quoting(reader &r, const char *format, const char *prefix, size_t start, size_t end) {
    // Example: prefix "0x" and 50 digits give len 52, which is over 40, so 38 digits are shown
    // followed by "...".
    char quoted[quoted_limit + 16];
    const size_t len = strlen(prefix) + (end - start);
    const size_t shown = (len > quoted_limit ? quoted_limit : len) - strlen(prefix);
    snprintf(quoted, sizeof quoted, "%s%.*s%s", prefix, (int)shown, (const char *)r.s + start,
             len > quoted_limit ? "..." : "");
    fail(r, format, quoted);
}

mrb_sym intern_text(reader &r, size_t start, size_t length) {
    const unsigned char *text = r.s + start;
    uint32_t hash = 2166136261u;
    // FNV-1a over the bytes picks one of 512 slots. A collision simply replaces the slot, and a
    // hit also needs equal bytes, so the same name at another place in the text still hits.
    for (size_t k = 0; k < length; k++) hash = (hash ^ text[k]) * 16777619u;
    cached_symbol &slot = r.symbols[hash % symbol_cache_size];
    if (slot.text && slot.length == length && memcmp(slot.text, text, length) == 0) return slot.sym;
    slot.text = text;
    slot.length = length;
    slot.sym = mrb_intern(r.mrb, (const char *)text, length);
    return slot.sym;
}

void skip(reader &r) {
    while (r.i < r.n) {
        const unsigned char b = r.s[r.i];
        if (b == ' ' || b == '\t' || b == '\n' || b == '\r' || b == '\f' || b == '\v') {
            r.i++;
        } else if (b == '#') {
            while (r.i < r.n && r.s[r.i] != '\n') r.i++;
        } else {
            break;
        }
    }
}

mrb_value parse_value(reader &r, int depth);

// At the start of an item: true, past it, when the closing bracket comes.
bool list_closes(reader &r, int close) {
    skip(r);
    if (byte_at(r) != close) return false;
    r.i++;
    return true;
}

// After an item: true past a comma, false past the closing bracket (or on
// an error).
bool next_item(reader &r, int close) {
    skip(r);
    const int b = byte_at(r);
    if (b == ',') {
        r.i++;
        return true;
    }
    if (b == close) {
        r.i++;
        return false;
    }
    char here[32];
    describe_here(r, here, sizeof here);
    char format[64];
    snprintf(format, sizeof format, "expected ',' or '%c' but found %%s", close);
    fail(r, format, here);
    return false;
}

// name: value. Sets *found and returns the Symbol when the label is there.
mrb_value parse_label(reader &r, bool *found) {
    *found = false;
    // The label must start with a letter. Any failed check returns before r.i moves, so the caller
    // can reread the same text as a value.
    if (!is_letter(byte_at(r))) return mrb_nil_value();
    size_t j = r.i;
    while (j < r.n && is_word(r.s[j])) j++;
    if (j < r.n && (r.s[j] == '?' || r.s[j] == '!')) j++;
    if (!(j < r.n && r.s[j] == ':')) return mrb_nil_value();
    // A double colon is not a label, so a::b is not taken as a: followed by :b.
    if (j + 1 < r.n && r.s[j + 1] == ':') return mrb_nil_value();
    // Example: "ok?: true" interns :ok? and leaves r.i just past the colon.
    const mrb_sym name = intern_text(r, r.i, j - r.i);
    r.i = j + 1;
    *found = true;
    return mrb_symbol_value(name);
}

mrb_value parse_hash(reader &r, int depth) {
    r.i++;
    mrb_value result = mrb_hash_new(r.mrb);
    // Saved after the Hash exists, so restoring after each pair drops the pair's temporaries while
    // the Hash, which now holds them, stays protected.
    const int ai = mrb_gc_arena_save(r.mrb);
    while (!list_closes(r, '}')) {
        bool labelled;
        mrb_value key = parse_label(r, &labelled);
        if (!labelled) {
            const bool key_is_string = byte_at(r) == '"';
            key = parse_value(r, depth + 1);
            if (r.failed) return result;
            // "name": value makes a Symbol key; any other key needs =>.
            if (key_is_string && byte_at(r) == ':' && byte_at(r, 1) != ':') {
                r.i++;
                key = mrb_symbol_value(mrb_intern_str(r.mrb, key));
            } else {
                skip(r);
                if (!(byte_at(r) == '=' && byte_at(r, 1) == '>')) {
                    fail_here(r, "expected '=>' but found %s");
                    return result;
                }
                r.i += 2;
            }
        }
        skip(r);
        mrb_value value = parse_value(r, depth + 1);
        if (r.failed) return result;
        mrb_hash_set(r.mrb, result, key, value);
        mrb_gc_arena_restore(r.mrb, ai);
        if (!next_item(r, '}')) break;
    }
    return result;
}

mrb_value parse_array(reader &r, int depth) {
    r.i++;
    mrb_value result = mrb_ary_new(r.mrb);
    // Same arena pattern as parse_hash: each pushed item stays reachable through the Array.
    const int ai = mrb_gc_arena_save(r.mrb);
    while (!list_closes(r, ']')) {
        mrb_value value = parse_value(r, depth + 1);
        if (r.failed) return result;
        mrb_ary_push(r.mrb, result, value);
        mrb_gc_arena_restore(r.mrb, ai);
        if (!next_item(r, ']')) break;
    }
    return result;
}

// Appends code point code as UTF-8; false when it lies past Unicode.
bool append_utf8(reader &r, mrb_value out, unsigned long code) {
    // Example: U+00E9 is below 0x800, so it becomes the two bytes C3 A9.
    if (code > 0x10FFFF) return false;
    char b[4];
    size_t len;
    if (code < 0x80) {
        b[0] = (char)code;
        len = 1;
    } else if (code < 0x800) {
        b[0] = (char)(0xC0 | (code >> 6));
        b[1] = (char)(0x80 | (code & 0x3F));
        len = 2;
    } else if (code < 0x10000) {
        b[0] = (char)(0xE0 | (code >> 12));
        b[1] = (char)(0x80 | ((code >> 6) & 0x3F));
        b[2] = (char)(0x80 | (code & 0x3F));
        len = 3;
    } else {
        b[0] = (char)(0xF0 | (code >> 18));
        b[1] = (char)(0x80 | ((code >> 12) & 0x3F));
        b[2] = (char)(0x80 | ((code >> 6) & 0x3F));
        b[3] = (char)(0x80 | (code & 0x3F));
        len = 4;
    }
    mrb_str_cat(r.mrb, out, b, len);
    return true;
}

unsigned long hex_value(const unsigned char *p, size_t len) {
    unsigned long v = 0;
    for (size_t k = 0; k < len; k++) {
        const int c = p[k];
        // OR-ing 0x20 lowercases A–F; callers pass only hex digits and bound their count, which
        // keeps v within range.
        v = v * 16 + (unsigned long)(is_digit(c) ? c - '0' : (c | 0x20) - 'a' + 10);
    }
    return v;
}

// After a backslash in double quotes: appends what the escape stands for.
void parse_escape(reader &r, mrb_value out) {
    if (r.i >= r.n) {
        fail(r, "unterminated string");
        return;
    }
    const int b = r.s[r.i++];
    char one;
    switch (b) {
    case 'n': one = '\n'; break;
    case 't': one = '\t'; break;
    case 'r': one = '\r'; break;
    case 'e': one = '\x1b'; break;
    case 's': one = ' '; break;
    case 'a': one = '\a'; break;
    case 'b': one = '\b'; break;
    case 'f': one = '\f'; break;
    case 'v': one = '\v'; break;
    // A backslash before a line break adds nothing to the string.
    case '\n': return; // an escaped line break joins the lines
    case 'x': {
        if (!is_hex(byte_at(r))) {
            fail(r, "bad \\x escape");
            return;
        }
        // One or two hex digits follow \x.
        const size_t start = r.i++;
        if (is_hex(byte_at(r))) r.i++;
        one = (char)hex_value(r.s + start, r.i - start);
        break;
    }
    case 'u': {
        if (byte_at(r) == '{') {
            r.i++;
            while (true) {
                while (byte_at(r) == ' ') r.i++;
                if (byte_at(r) == '}') break;
                const size_t start = r.i;
                while (is_hex(byte_at(r))) r.i++;
                if (r.i == start || r.i - start > 6 || !append_utf8(r, out, hex_value(r.s + start, r.i - start))) {
                    fail(r, "bad \\u escape");
                    return;
                }
            }
            r.i++;
            return;
        }
        const size_t start = r.i;
        for (int k = 0; k < 4; k++) {
            if (!is_hex(byte_at(r))) {
                fail(r, "bad \\u escape");
                return;
            }
            r.i++;
        }
        append_utf8(r, out, hex_value(r.s + start, 4));
        return;
    }
    default:
        // Up to three octal digits, counting the one already read; \777 is 511, which is over 255
        // and fails.
        if (b >= '0' && b <= '7') {
            const size_t start = r.i - 1;
            if (byte_at(r) >= '0' && byte_at(r) <= '7') r.i++;
            if (byte_at(r) >= '0' && byte_at(r) <= '7') r.i++;
            unsigned value = 0;
            for (size_t k = start; k < r.i; k++) value = value * 8 + (unsigned)(r.s[k] - '0');
            if (value > 255) {
                fail(r, "bad octal escape");
                return;
            }
            one = (char)value;
        } else {
            // Any other escaped character stands for itself, such as \" or \q.
            one = (char)b;
        }
    }
    mrb_str_cat(r.mrb, out, &one, 1);
}

// The text between quotes; runs without escapes are copied whole.
mrb_value parse_quoted(reader &r, int quote) {
    r.i++;
    size_t run_start = r.i;
    while (r.i < r.n && r.s[r.i] != quote && r.s[r.i] != '\\') r.i++;
    // The common case with no escapes becomes a single String built from the run.
    if (r.i < r.n && r.s[r.i] == quote) {
        mrb_value whole = mrb_str_new(r.mrb, (const char *)r.s + run_start, r.i - run_start);
        r.i++;
        return whole;
    }
    mrb_value out = mrb_str_new(r.mrb, nullptr, 0);
    while (true) {
        if (r.i >= r.n) {
            fail(r, "unterminated string");
            return out;
        }
        const int b = r.s[r.i];
        if (b == quote || b == '\\') {
            if (r.i > run_start) mrb_str_cat(r.mrb, out, (const char *)r.s + run_start, r.i - run_start);
            r.i++;
            if (b == quote) return out;
            if (quote == '"') {
                parse_escape(r, out);
                if (r.failed) return out;
            } else {
                // Only \\ and \' are escapes in single quotes.
                const int next = byte_at(r);
                if (next == '\\' || next == '\'') {
                    const char c = (char)next;
                    r.i++;
                    mrb_str_cat(r.mrb, out, &c, 1);
                } else {
                    // Any other backslash is kept as it stands, and the next byte starts the next
                    // run.
                    mrb_str_cat(r.mrb, out, "\\", 1);
                }
            }
            run_start = r.i;
        } else {
            r.i++;
        }
    }
}

// Longer operators come before their prefixes ("[]=" before "[]", "===" before "==", "<=" before
// "<"), since the first match wins.
const char *const operator_symbols[] = {"[]=", "[]", "<=>", "===", "==", "=~", "!=", "!~", "**",
                                        "+@",  "-@", "<<",  ">>",  "<=", ">=", "+",  "-",  "*",
                                        "/",   "%",  "<",   ">",   "!",  "~",  "&",  "|",  "^"};

mrb_value parse_symbol(reader &r) {
    r.i++;
    int b = byte_at(r);
    if (b == '"') {
        mrb_value text = parse_quoted(r, '"');
        if (r.failed) return text;
        return mrb_symbol_value(mrb_intern_str(r.mrb, text));
    }
    const size_t start = r.i;
    bool prefixed = false;
    if (b == '@') { // :@ivar and :@@cvar
        r.i++;
        if (byte_at(r) == '@') r.i++;
        prefixed = true;
    } else if (b == '$') { // :$global
        r.i++;
        prefixed = true;
    }
    if (is_letter(byte_at(r))) {
        while (is_word(byte_at(r))) r.i++;
        if (!prefixed) {
            const int nb = byte_at(r);
            if (nb == '?' || nb == '!') {
                // :a? and :a!, also right before "=>"
                if (byte_at(r, 1) != '=' || byte_at(r, 2) == '>') r.i++;
            } else if (nb == '=') {
                // :a= but not the start of "=>", "==" or "=~"
                const int after = byte_at(r, 1);
                if (!(after == '>' || after == '=' || after == '~')) r.i++;
            }
        }
        return mrb_symbol_value(intern_text(r, start, r.i - start));
    }
    if (prefixed) {
        fail(r, "bad symbol");
        return mrb_nil_value();
    }
    // After a colon with no name, only an operator from the table is accepted; these are interned
    // directly, not through the name cache.
    for (const char *op : operator_symbols) {
        const size_t len = strlen(op);
        if (r.i + len <= r.n && memcmp(r.s + r.i, op, len) == 0) {
            r.i += len;
            return mrb_symbol_value(mrb_intern(r.mrb, op, len));
        }
    }
    fail(r, "bad symbol");
    return mrb_nil_value();
}

size_t read_word(reader &r) {
    const size_t start = r.i;
    while (is_word(byte_at(r))) r.i++;
    return r.i - start;
}

bool word_is(const reader &r, size_t start, size_t len, const char *word) {
    return strlen(word) == len && memcmp(r.s + start, word, len) == 0;
}

void scan_digits(reader &r) {
    while (true) {
        // An underscore is taken only when a digit follows it. 1_000 reads whole, but in 1__0 the
        // scan stops at the first underscore and the caller then reports a bad number.
        if (is_digit(byte_at(r)))
            r.i++;
        else if (byte_at(r) == '_' && is_digit(byte_at(r, 1)))
            r.i++;
        else
            break;
    }
}

mrb_value parse_hex(reader &r, size_t start, bool negative) {
    r.i += 2;
    const size_t digits_start = r.i;
    while (is_hex(byte_at(r))) r.i++;
    const size_t digits = r.i - digits_start;
    if (digits == 0) {
        fail(r, "bad hexadecimal number");
        return mrb_nil_value();
    }
    // A hexadecimal Float needs a p exponent and has no fraction.
    if (byte_at(r) == 'p' || byte_at(r) == 'P') {
        r.i++;
        const size_t exp_start = r.i;
        if (byte_at(r) == '-' || byte_at(r) == '+') r.i++;
        if (!is_digit(byte_at(r))) {
            fail(r, "bad hexadecimal Float");
            return mrb_nil_value();
        }
        while (is_digit(byte_at(r))) r.i++;
        if (is_word(byte_at(r))) {
            fail(r, "bad number");
            return mrb_nil_value();
        }
        // Past four significant digits the exponent is out of range anyway.
        size_t k = exp_start;
        const bool exp_negative = r.s[k] == '-';
        if (r.s[k] == '-' || r.s[k] == '+') k++;
        while (k < r.i && r.s[k] == '0') k++;
        long exponent = 0;
        const bool exp_long = r.i - k > 4;
        for (; !exp_long && k < r.i; k++) exponent = exponent * 10 + (r.s[k] - '0');
        // At most 14 hex digits and an exponent up to 1200; more than four significant exponent
        // digits fail without being summed.
        if (digits > 14 || exp_long || exponent > 1200) {
            fail(r, "bad hexadecimal Float");
            return mrb_nil_value();
        }
        // Example: 0x3p-1 is 3 × 2^-1, which is 1.5.
        double value = std::ldexp((double)hex_value(r.s + digits_start, digits),
                                  (int)(exp_negative ? -exponent : exponent));
        (void)start;
        return mrb_float_value(r.mrb, negative ? -value : value);
    }
    if (is_word(byte_at(r))) {
        fail(r, "bad number");
        return mrb_nil_value();
    }
    // Sixteen digits fit only when the first is 0–7, so the value stays within int64 before any
    // sign is applied.
    if (digits > 16 || (digits == 16 && r.s[digits_start] > '7')) {
        fail_quoting(r, "the Integer %s is too large", "0x", digits_start, r.i);
        return mrb_nil_value();
    }
    const int64_t value = (int64_t)hex_value(r.s + digits_start, digits);
    return mrb_int_value(r.mrb, negative ? -value : value);
}

mrb_value parse_number(reader &r) {
    const size_t start = r.i;
    const int sign = byte_at(r);
    if (sign == '-' || sign == '+') r.i++;
    const bool negative = sign == '-';
    // After a sign, the only word allowed is Infinity, as in -Infinity.
    if (is_letter(byte_at(r))) {
        const size_t word_start = r.i;
        const size_t len = read_word(r);
        if (word_is(r, word_start, len, "Infinity")) return mrb_float_value(r.mrb, negative ? -HUGE_VAL : HUGE_VAL);
        fail_quoting(r, "unexpected word '%s'", "", word_start, word_start + len);
        return mrb_nil_value();
    }
    if (!is_digit(byte_at(r))) {
        fail(r, "bad number");
        return mrb_nil_value();
    }
    if (byte_at(r) == '0' && (byte_at(r, 1) == 'x' || byte_at(r, 1) == 'X')) return parse_hex(r, start, negative);
    bool is_float = false;
    scan_digits(r);
    // A dot counts as a fraction only when a digit follows; in "1." the dot is left for the
    // caller, which then reports it.
    if (byte_at(r) == '.' && is_digit(byte_at(r, 1))) {
        is_float = true;
        r.i++;
        scan_digits(r);
    }
    if (byte_at(r) == 'e' || byte_at(r) == 'E') {
        size_t j = r.i + 1;
        if (j < r.n && (r.s[j] == '+' || r.s[j] == '-')) j++;
        // An e without digits after it is left in place, and the word check below rejects it.
        if (j < r.n && is_digit(r.s[j])) {
            is_float = true;
            r.i = j;
            scan_digits(r);
        }
    }
    if (is_word(byte_at(r))) {
        fail(r, "bad number");
        return mrb_nil_value();
    }
    if (!is_float) {
        // Decimal digits, their underscores skipped; the magnitude may
        // reach 2**63 only for a negative number.
        uint64_t magnitude = 0;
        const uint64_t limit = negative ? (uint64_t)1 << 63 : ((uint64_t)1 << 63) - 1;
        bool too_large = false;
        for (size_t k = start + (sign == '-' || sign == '+'); k < r.i; k++) {
            if (r.s[k] == '_') continue;
            const uint64_t digit = (uint64_t)(r.s[k] - '0');
            // Exact overflow test: magnitude*10+digit ≤ limit holds just when magnitude ≤
            // (limit−digit)/10. For a positive number, 9223372036854775808 fails at its last
            // digit, while -9223372036854775808 reaches INT64_MIN.
            if (magnitude > (limit - digit) / 10) {
                too_large = true;
                break;
            }
            magnitude = magnitude * 10 + digit;
        }
        if (!too_large) {
            const int64_t value = negative ? (int64_t)(0 - magnitude) : (int64_t)magnitude;
            return mrb_int_value(r.mrb, value);
        }
    }
    // The text without underscores, converted by the interpreter itself so
    // that every Float reads back exactly as String#to_f gives it.
    mrb_str_resize(r.mrb, r.scratch, 0);
    size_t run = start;
    // The sign is copied along with the digits, and each underscore ends a run.
    for (size_t k = start; k <= r.i; k++) {
        if (k == r.i || r.s[k] == '_') {
            if (k > run) mrb_str_cat(r.mrb, r.scratch, (const char *)r.s + run, k - run);
            run = k + 1;
        }
    }
    // Only an Integer that overflowed reaches here without being a Float; the message quotes its
    // digits without underscores.
    if (!is_float) {
        const size_t len = (size_t)RSTRING_LEN(r.scratch);
        const size_t shown = len > quoted_limit ? quoted_limit : len;
        char quoted[quoted_limit + 8];
        snprintf(quoted, sizeof quoted, "%.*s%s", (int)shown, RSTRING_PTR(r.scratch), len > quoted_limit ? "..." : "");
        fail(r, "the Integer %s is too large", quoted);
        return mrb_nil_value();
    }
    return mrb_float_value(r.mrb, mrb_str_to_dbl(r.mrb, r.scratch, FALSE));
}

mrb_value parse_word(reader &r) {
    const size_t start = r.i;
    const size_t len = read_word(r);
    if (word_is(r, start, len, "nil")) return mrb_nil_value();
    if (word_is(r, start, len, "true")) return mrb_true_value();
    if (word_is(r, start, len, "false")) return mrb_false_value();
    if (word_is(r, start, len, "Infinity")) return mrb_float_value(r.mrb, HUGE_VAL);
    if (word_is(r, start, len, "NaN")) return mrb_float_value(r.mrb, std::nan(""));
    // Reset to the word's start so the error points at it.
    r.i = start;
    fail_quoting(r, "unexpected word '%s'", "", start, start + len);
    return mrb_nil_value();
}

mrb_value parse_value(reader &r, int depth) {
    if (depth > max_depth) {
        char limit[16];
        snprintf(limit, sizeof limit, "%d", max_depth);
        fail(r, "the value is nested more than %s levels deep", limit);
        return mrb_nil_value();
    }
    const int b = byte_at(r);
    if (b < 0) {
        fail(r, "unexpected end of text");
        return mrb_nil_value();
    }
    if (b == '{') return parse_hash(r, depth);
    if (b == '[') return parse_array(r, depth);
    if (b == '"' || b == '\'') return parse_quoted(r, b);
    if (b == ':') return parse_symbol(r);
    // A leading sign always leads to a number.
    if (is_digit(b) || b == '-' || b == '+') return parse_number(r);
    if (is_letter(b)) return parse_word(r);
    fail_here(r, "unexpected %s");
    return mrb_nil_value();
}

mrb_value ffi_read_state_literal(mrb_state *mrb, mrb_value) {
    mrb_value text;
    mrb_value error_class;
    mrb_get_args(mrb, "So", &text, &error_class);
    // A module or any other object is refused, since the value is used as an exception class.
    if (!mrb_class_p(error_class)) mrb_raise(mrb, E_TYPE_ERROR, "the error class must be a Class");
    return state_literal_read(mrb, RSTRING_PTR(text), (size_t)RSTRING_LEN(text), mrb_class_ptr(error_class));
}

} // namespace

mrb_value state_literal_read(mrb_state *mrb, const char *text, size_t length, struct RClass *error_class) {
    reader r;
    r.mrb = mrb;
    r.s = (const unsigned char *)text;
    r.n = length;
    r.i = 0;
    r.failed = false;
    r.fail_at = 0;
    r.message[0] = '\0';
    // Every slot starts empty, so each cached text points into this text only.
    memset(r.symbols, 0, sizeof r.symbols);
    // One String reused for the text of every Float in this read.
    r.scratch = mrb_str_new_capa(mrb, 32);

    mrb_value value = mrb_nil_value();
    skip(r);
    if (r.i >= r.n) {
        fail(r, "the text is empty");
    } else {
        value = parse_value(r, 0);
        if (!r.failed) {
            skip(r);
            // Anything but whitespace or comments after the value is an error.
            if (r.i < r.n) fail_here(r, "unexpected %s after the value");
        }
    }
    if (!r.failed) return value;

    long line = 1;
    long column = 1;
    for (size_t j = 0; j < r.fail_at; j++) {
        if (r.s[j] == '\n') {
            line++;
            column = 1;
        } else {
            column++;
        }
    }
    mrb_value message = mrb_format(mrb, "%s at line %i, column %i", r.message, (mrb_int)line, (mrb_int)column);
    mrb_value exc = mrb_exc_new_str(mrb, error_class, message);
    // @offset is the byte offset of the error within the text.
    mrb_iv_set(mrb, exc, mrb_intern_lit(mrb, "@offset"), mrb_int_value(mrb, (mrb_int)r.fail_at));
    // This jumps out of the function; the return below is never reached.
    mrb_exc_raise(mrb, exc);
    return mrb_nil_value();
}

void state_literal_register(engine_runtime_record *rt) {
    mrb_state *mrb = rt->mrb;
    // Restoring the arena drops whatever defining the function left in it.
    const int ai = mrb_gc_arena_save(mrb);
    mrb_define_module_function(mrb, rt->ffi_module, "read_state_literal", ffi_read_state_literal, MRB_ARGS_REQ(2));
    mrb_gc_arena_restore(mrb, ai);
}
