/*
 * Interns key texts as frozen Strings using an open-addressing table with linear probing and
 * 64-bit FNV-1a hashes. key_cache_string may grow the table before each lookup so that it is never
 * more than half full, and key_cache_free releases only the table.
 */
#include "ruby/key_cache.h"

#include <SDL_stdinc.h>
#include <mruby/string.h>
#include <string.h>

// text points into the cached String's own bytes; a null text marks an empty slot, since calloc
// zeroes new tables.
struct key_cache_entry {
    const char *text;
    size_t length;
    uint64_t hash;
    mrb_value string;
};

static uint64_t text_hash(const char *text, size_t length)
{
    uint64_t h = 1469598103934665603ull;
    for (size_t i = 0; i < length; i++)
        h = (h ^ (unsigned char)text[i]) * 1099511628211ull;
    return h;
}

static void grow(key_cache *c)
{
    // Doubling from 64 keeps the capacity a power of two, so masking with capacity-1 takes the
    // place of modulo. For example, a hash ending in 0xC5 starts at slot 5 of 64.
    size_t capacity = c->capacity ? c->capacity * 2 : 64;
    key_cache_entry *grown = (key_cache_entry *)SDL_calloc(capacity, sizeof(key_cache_entry));
    if (!grown)
        return;  // the cache stops growing; keys are still right
    for (size_t i = 0; i < c->capacity; i++) {
        key_cache_entry &e = c->entries[i];
        if (!e.text)
            continue;
        // The stored hash is reused, so the text is not hashed again.
        size_t at = e.hash & (capacity - 1);
        while (grown[at].text)
            at = (at + 1) & (capacity - 1);
        grown[at] = e;
    }
    SDL_free(c->entries);
    c->entries = grown;
    c->capacity = capacity;
}

static mrb_value frozen_string(mrb_state *mrb, const char *text, size_t length)
{
    mrb_value s = mrb_str_new(mrb, text, length);
    MRB_SET_FROZEN_FLAG(mrb_str_ptr(s));
    return s;
}

mrb_value key_cache_string(mrb_state *mrb, key_cache *c, const char *text, size_t length)
{
    // Keeps the load at half or below, so probing always reaches an empty slot. For example, a
    // count of 32 in 64 slots grows the table to 128.
    if (c->count * 2 >= c->capacity)
        grow(c);
    // If growth failed, the String is returned uncached, which is still correct. This also covers
    // a capacity of 0, where masking with capacity-1 would wrap.
    if (c->count * 2 >= c->capacity)
        return frozen_string(mrb, text, length);
    uint64_t hash = text_hash(text, length);
    size_t at = hash & (c->capacity - 1);
    while (c->entries[at].text) {
        key_cache_entry &e = c->entries[at];
        if (e.hash == hash && e.length == length && memcmp(e.text, text, length) == 0)
            return e.string;
        at = (at + 1) & (c->capacity - 1);
    }
    mrb_value s = frozen_string(mrb, text, length);
    // Compared against the String's own bytes: the caller's may be gone.
    c->entries[at] = {RSTRING_PTR(s), length, hash, s};
    c->count++;
    return s;
}

void key_cache_free(key_cache *c)
{
    SDL_free(c->entries);
    c->entries = nullptr;
    c->capacity = c->count = 0;
}
