#pragma once
// One frozen String per key text for the length of one parse: documents
// repeat their keys, and a Hash stores a frozen String key as it is instead
// of copying it. The Strings live as long as something holds them (the
// Hashes they go into); the cache itself holds nothing for the collector,
// so use it while the collector is held off or the keys are stored at once.

#include <mruby.h>

#include <cstddef>
#include <cstdint>

struct key_cache_entry;

struct key_cache {
    key_cache_entry *entries;  // open addressing; capacity a power of two
    size_t capacity;
    size_t count;
};

// A frozen String of the length bytes at text (which need not outlive the
// call).
mrb_value key_cache_string(mrb_state *mrb, key_cache *cache, const char *text, size_t length);

void key_cache_free(key_cache *cache);
