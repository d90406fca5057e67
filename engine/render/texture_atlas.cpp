#include "render/texture_atlas.h"

#include <SDL.h>
#include <mruby/array.h>
#include <mruby/hash.h>
#include <mruby/string.h>
#include <mruby/variable.h>
#include <string.h>

#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/log.h"
#include "ruby/ruby_call.h"

const int32_t texture_atlas_scale_percents[TEXTURE_ATLAS_SCALE_COUNT] = {100, 125, 150, 200, 250, 300, 400};

namespace {

struct atlas_entry {
    std::string key;
    std::string paths[TEXTURE_ATLAS_SCALE_COUNT];
    texture_atlas_variants variants;
};

// Entries never move once made, so the map's keys can view their texts.
std::vector<std::unique_ptr<atlas_entry>> atlas_entries;
std::unordered_map<std::string_view, const atlas_entry *> atlas_map;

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

std::string text_of(mrb_value s)
{
    return std::string(RSTRING_PTR(s), (size_t)RSTRING_LEN(s));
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
    if (atlas_map.empty() || !mrb_string_p(path)) return false;
    const char *text = RSTRING_PTR(path);
    const void *nul = memchr(text, 0, (size_t)RSTRING_LEN(path));
    size_t length = nul ? (size_t)((const char *)nul - text) : (size_t)RSTRING_LEN(path);
    auto it = atlas_map.find(std::string_view(text, length));
    if (it == atlas_map.end()) return false;
    *out = it->second->variants;
    return true;
}

void texture_atlas_clear()
{
    atlas_map.clear();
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
        auto entry = std::make_unique<atlas_entry>();
        entry->key = text_of(r.key);
        for (int k = 0; k < TEXTURE_ATLAS_SCALE_COUNT; k++) entry->paths[k] = text_of(r.paths[k]);
        for (int k = 0; k < TEXTURE_ATLAS_SCALE_COUNT; k++)
            entry->variants.pairs[k] = {entry->paths[k].c_str(), r.enums[k]};
        // A later pair with the same key takes its place.
        std::string_view key(entry->key);
        atlas_map.erase(key);
        atlas_map.emplace(key, entry.get());
        atlas_entries.push_back(std::move(entry));
    }
    mrb_gc_arena_restore(mrb, arena);
    return atlas_map.size();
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
    log_debug("Engine", "Texture atlas: %zu entries, built in %.1f ms.", atlas_map.size(), ms);
}
