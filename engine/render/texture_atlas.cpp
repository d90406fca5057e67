#include "render/texture_atlas.h"

#include <SDL.h>
#include <mruby/array.h>
#include <mruby/hash.h>
#include <mruby/string.h>
#include <mruby/variable.h>
#include <stdlib.h>
#include <string.h>

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/log.h"
#include "ruby/ruby_call.h"

const int32_t texture_atlas_scale_percents[TEXTURE_ATLAS_SCALE_COUNT] = {100, 125, 150, 200, 250, 300, 400};

namespace {

// One entry in one allocation: the variants, then the key and the seven
// path texts, so that a lookup on a busy simulation thread touches a few
// neighbouring cache lines instead of a node, a key and a path elsewhere.
struct atlas_entry {
    texture_atlas_variants variants;  // paths point into the texts
    size_t key_length;
    // Then the texts: the key, NUL, then the seven paths, each NUL-ended.
};

inline const char *entry_texts(const atlas_entry *e)
{
    return (const char *)(e + 1);
}

struct atlas_entry_free {
    void operator()(atlas_entry *e) const { free(e); }
};

// Open addressing, linear probing, at most half full.
struct atlas_slot {
    uint64_t hash;
    const atlas_entry *entry;  // null: an empty slot
};

std::vector<std::unique_ptr<atlas_entry, atlas_entry_free>> atlas_entries;
std::vector<atlas_slot> atlas_table;
size_t atlas_count = 0;

uint64_t atlas_hash(const char *text, size_t length)
{
    return std::hash<std::string_view>()(std::string_view(text, length));
}

const atlas_entry *atlas_find(const char *text, size_t length, uint64_t hash)
{
    size_t mask = atlas_table.size() - 1;
    for (size_t i = hash & mask;; i = (i + 1) & mask) {
        const atlas_slot &slot = atlas_table[i];
        if (!slot.entry) return nullptr;
        if (slot.hash == hash && slot.entry->key_length == length && memcmp(entry_texts(slot.entry), text, length) == 0)
            return slot.entry;
    }
}

// Adds the entry, or puts it in the place of an earlier one with its key.
void atlas_put(const atlas_entry *entry)
{
    if ((atlas_count + 1) * 2 > atlas_table.size()) {
        std::vector<atlas_slot> old(atlas_table.empty() ? 64 : atlas_table.size() * 2, atlas_slot{0, nullptr});
        old.swap(atlas_table);
        atlas_count = 0;
        for (const atlas_slot &slot : old)
            if (slot.entry) atlas_put(slot.entry);
    }
    uint64_t hash = atlas_hash(entry_texts(entry), entry->key_length);
    size_t mask = atlas_table.size() - 1;
    for (size_t i = hash & mask;; i = (i + 1) & mask) {
        atlas_slot &slot = atlas_table[i];
        if (!slot.entry) {
            slot = {hash, entry};
            atlas_count++;
            return;
        }
        if (slot.hash == hash && slot.entry->key_length == entry->key_length &&
            memcmp(entry_texts(slot.entry), entry_texts(entry), entry->key_length) == 0) {
            slot.entry = entry;
            return;
        }
    }
}

const char *const path_keys[TEXTURE_ATLAS_SCALE_COUNT] = {"texture_100", "texture_125", "texture_150", "texture_200",
                                                          "texture_250", "texture_300", "texture_400"};
const char *const enum_keys[TEXTURE_ATLAS_SCALE_COUNT] = {
    "texture_100_scale_enum", "texture_125_scale_enum", "texture_150_scale_enum", "texture_200_scale_enum",
    "texture_250_scale_enum", "texture_300_scale_enum", "texture_400_scale_enum"};

// One pair of the result as read under protection: plain values only, so a
// raise in the middle skips no destructor.
struct pair_read {
    mrb_value pairs;
    mrb_int index;
    bool usable;
    mrb_value key;
    mrb_value paths[TEXTURE_ATLAS_SCALE_COUNT];
    int64_t enums[TEXTURE_ATLAS_SCALE_COUNT];
};

// Reads pair index of pairs. The info Hash is read with fetch, so a default
// block never runs and a missing key counts as missing.
mrb_value read_pair(mrb_state *mrb, void *data)
{
    pair_read *r = (pair_read *)data;
    r->usable = false;
    mrb_value pair = mrb_ary_ref(mrb, r->pairs, r->index);
    if (!mrb_array_p(pair) || RARRAY_LEN(pair) < 2) return mrb_nil_value();
    mrb_value key = RARRAY_PTR(pair)[0];
    mrb_value info = RARRAY_PTR(pair)[1];
    if (!mrb_string_p(key) || !mrb_hash_p(info)) return mrb_nil_value();
    mrb_value missing = mrb_undef_value();
    for (int i = 0; i < TEXTURE_ATLAS_SCALE_COUNT; i++) {
        mrb_value path = mrb_hash_fetch(mrb, info, mrb_symbol_value(mrb_intern_cstr(mrb, path_keys[i])), missing);
        mrb_value scale = mrb_hash_fetch(mrb, info, mrb_symbol_value(mrb_intern_cstr(mrb, enum_keys[i])), missing);
        if (!mrb_string_p(path) || !mrb_integer_p(scale)) return mrb_nil_value();
        r->paths[i] = path;
        r->enums[i] = (int64_t)mrb_integer(scale);
    }
    r->key = key;
    r->usable = true;
    return mrb_nil_value();
}

// One block holding the key and the seven paths of a pair that read_pair
// found usable; null when the allocation fails.
atlas_entry *atlas_entry_make(const pair_read &r)
{
    size_t size = sizeof(atlas_entry) + (size_t)RSTRING_LEN(r.key) + 1;
    for (int k = 0; k < TEXTURE_ATLAS_SCALE_COUNT; k++) size += (size_t)RSTRING_LEN(r.paths[k]) + 1;
    atlas_entry *e = (atlas_entry *)malloc(size);
    if (!e) return nullptr;
    e->key_length = (size_t)RSTRING_LEN(r.key);
    char *p = (char *)(e + 1);
    memcpy(p, RSTRING_PTR(r.key), e->key_length);
    p[e->key_length] = 0;
    p += e->key_length + 1;
    for (int k = 0; k < TEXTURE_ATLAS_SCALE_COUNT; k++) {
        size_t n = (size_t)RSTRING_LEN(r.paths[k]);
        memcpy(p, RSTRING_PTR(r.paths[k]), n);
        p[n] = 0;
        e->variants.pairs[k] = {p, r.enums[k]};
        p += n + 1;
    }
    return e;
}

} // namespace

int texture_atlas_scale_slot(int32_t scale_percent)
{
    for (int i = 0; i < TEXTURE_ATLAS_SCALE_COUNT; i++)
        if (texture_atlas_scale_percents[i] == scale_percent) return i;
    return -1;
}

bool texture_atlas_lookup(mrb_value path, texture_atlas_variants *out)
{
    if (atlas_count == 0 || !mrb_string_p(path)) return false;
    const char *text = RSTRING_PTR(path);
    const void *nul = memchr(text, 0, (size_t)RSTRING_LEN(path));
    size_t length = nul ? (size_t)((const char *)nul - text) : (size_t)RSTRING_LEN(path);
    const atlas_entry *entry = atlas_find(text, length, atlas_hash(text, length));
    if (!entry) return false;
    *out = entry->variants;
    return true;
}

void texture_atlas_clear()
{
    atlas_table.clear();
    atlas_count = 0;
    atlas_entries.clear();
}

size_t texture_atlas_fill(mrb_state *mrb, mrb_value result)
{
    texture_atlas_clear();
    int arena = mrb_gc_arena_save(mrb);
    mrb_value pairs = ruby_call(mrb, result, "to_a", 0, nullptr);
    if (mrb->exc) report_ruby_exception(mrb);
    mrb_int count = mrb_array_p(pairs) ? RARRAY_LEN(pairs) : 0;
    for (mrb_int i = 0; i < count && i < RARRAY_LEN(pairs); i++) {
        pair_read r = {};
        r.pairs = pairs;
        r.index = i;
        if (ruby_protect(mrb, read_pair, &r, nullptr)) {
            report_ruby_exception(mrb);
            continue;
        }
        if (!r.usable) continue;
        atlas_entry *entry = atlas_entry_make(r);
        if (!entry) continue;
        atlas_entries.emplace_back(entry);
        atlas_put(entry);
    }
    mrb_gc_arena_restore(mrb, arena);
    return atlas_count;
}

void texture_atlas_build(mrb_state *mrb, bool hd, const char *sprites_directory)
{
    texture_atlas_clear();
    if (!hd) return;  // an empty Hash: nothing is searched
    uint64_t started = SDL_GetPerformanceCounter();
    int arena = mrb_gc_arena_save(mrb);
    mrb_value zub = mrb_gv_get(mrb, mrb_intern_lit(mrb, "$zub"));
    const char *dir = sprites_directory ? sprites_directory : "sprites";
    mrb_value arg = ruby_str_new(mrb, dir, strlen(dir));
    mrb_value result = mrb_nil_value();
    if (!mrb->exc) result = ruby_call(mrb, zub, "get_texture_atlas", 1, &arg);
    if (!mrb->exc && !mrb_hash_p(result)) {
        ruby_protect(mrb, [](mrb_state *mrb, void *d) -> mrb_value {
            mrb_raisef(mrb, E_TYPE_ERROR, "get_texture_atlas returned %Y, not a Hash: the texture atlas stays empty",
                       *(mrb_value *)d);
            return mrb_nil_value();
        }, &result, nullptr);
    }
    if (mrb->exc)
        report_ruby_exception(mrb);
    else
        texture_atlas_fill(mrb, result);
    mrb_gc_arena_restore(mrb, arena);
    double ms = (double)(SDL_GetPerformanceCounter() - started) * 1000.0 / (double)SDL_GetPerformanceFrequency();
    log_debug("Engine", "Texture atlas: %zu entries, built in %.1f ms.", atlas_count, ms);
}
