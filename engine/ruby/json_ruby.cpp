/*
 * Turns a parsed cJSON tree into Ruby values by a recursive walk. convert builds each value, and
 * insert places it in the parent: unkeyed items go into an Array and keyed items into a Hash, with
 * keys taken from a key_cache made for each call. json_to_ruby runs the walk under ruby_protect
 * with the collector disabled, then restores the collector and frees the cache. json_ruby_parse
 * and the two FFI methods hand text to cJSON and delete the tree once it is converted. If anything
 * raises during conversion, it is reported and the caller gets nil or the parent it passed.
 */
#include "ruby/json_ruby.h"

#include <SDL_stdinc.h>
#include <cjson/cJSON.h>
#include <mruby/array.h>
#include <mruby/hash.h>
#include <mruby/string.h>
#include <stdio.h>
#include <string.h>

#include "core/log.h"
#include "core/vfs.h"
#include "ruby/key_cache.h"
#include "ruby/ruby_call.h"

namespace {

struct json_context {
    mrb_state *mrb;
    key_cache keys;
};

// Walks the sibling list once so that each container can be created at its final size.
size_t child_count(const cJSON *item)
{
    size_t n = 0;
    for (const cJSON *child = item->child; child; child = child->next)
        n++;
    return n;
}

// Whole numbers within [-2^63, 2^63) become Integers; everything else
// (fractions, NaN, infinities, larger magnitudes) stays a Float, never an
// out-of-range cast.
mrb_value number_value(mrb_state *mrb, double d)
{
    // The range is checked before the cast because converting an out-of-range double to int64_t is
    // undefined, and NaN fails both comparisons. For example, 3.0 becomes Integer 3, while 3.5 and
    // 1e19 stay Floats.
    if (d >= -9223372036854775808.0 && d < 9223372036854775808.0) {
        int64_t i = (int64_t)d;
        if ((double)i == d)
            return mrb_int_value(mrb, (mrb_int)i);
    }
    return mrb_float_value(mrb, d);
}

void say(const char *line)
{
    log_write_stdout(line, strlen(line));
}

mrb_value convert(json_context *c, const cJSON *item);

// The item's type without cJSON's two ownership flags.
int type_of(const cJSON *item)
{
    return item->type & ~(cJSON_IsReference | cJSON_StringIsConst);
}

void insert(json_context *c, mrb_value parent, const cJSON *item, mrb_value value)
{
    // Undef marks an invalid or unknown item, which is dropped rather than stored as nil.
    if (mrb_undef_p(value))
        return;
    bool parent_is_array = mrb_array_p(parent);
    // A keyed item is stored only in a Hash and an unkeyed item only in an Array; any other
    // pairing is dropped without a message.
    if (item->string && !parent_is_array && mrb_hash_p(parent))
        mrb_hash_set(c->mrb, parent, key_cache_string(c->mrb, &c->keys, item->string, strlen(item->string)), value);
    else if (!item->string && parent_is_array)
        mrb_ary_push(c->mrb, parent, value);
}

// Undef for an item that inserts nothing.
mrb_value convert(json_context *c, const cJSON *item)
{
    mrb_state *mrb = c->mrb;
    switch (type_of(item)) {
    case cJSON_False:
        return mrb_false_value();
    case cJSON_True:
        return mrb_true_value();
    case cJSON_NULL:
        return mrb_nil_value();
    case cJSON_Number:
        return number_value(mrb, item->valuedouble);
    case cJSON_String:
    case cJSON_Raw:
        // Raw items become Strings of their text, and a null valuestring becomes an empty String.
        return item->valuestring ? mrb_str_new_cstr(mrb, item->valuestring) : mrb_str_new_lit(mrb, "");
    case cJSON_Array:
    case cJSON_Object: {
        mrb_int n = (mrb_int)child_count(item);
        // The capacity comes from the child count, so filling the container never regrows it.
        mrb_value container = type_of(item) == cJSON_Array ? mrb_ary_new_capa(mrb, n) : mrb_hash_new_capa(mrb, n);
        for (const cJSON *child = item->child; child; child = child->next) {
            // Once stored, a value is held by its parent: the arena stays
            // flat however big the document.
            int arena = mrb_gc_arena_save(mrb);
            insert(c, container, child, convert(c, child));
            mrb_gc_arena_restore(mrb, arena);
        }
        return container;
    }
    case cJSON_Invalid:
        say("JSON: INVALID TYPE!\n");
        return mrb_undef_value();
    default:
        say("JSON: UNKNOWN TYPE!\n");
        return mrb_undef_value();
    }
}

struct conversion {
    json_context *context;
    mrb_value parent;
    const cJSON *item;
};

}  // namespace

mrb_value json_to_ruby(mrb_state *mrb, mrb_value parent, const cJSON *item)
{
    if (!item)
        return parent;
    // The key cache starts empty; the first key lookup allocates its 64-slot table.
    json_context c = {mrb, {nullptr, 0, 0}};
    conversion job = {&c, parent, item};
    mrb_value result;
    // Every value made stays reachable from the top one; keep the collector
    // from walking the growing tree over and over.
    bool was_disabled = mrb->gc.disabled;
    // With collection off, values that are built but not yet stored in a container cannot be
    // freed. Saving was_disabled lets a nested call leave the outer setting as it found it.
    mrb->gc.disabled = TRUE;
    bool raised = ruby_protect(mrb, [](mrb_state *m, void *d) -> mrb_value {
        conversion *j = (conversion *)d;
        mrb_value value = convert(j->context, j->item);
        (void)m;
        if (mrb_nil_p(j->parent))
            return mrb_undef_p(value) ? mrb_nil_value() : value;
        insert(j->context, j->parent, j->item, value);
        return j->parent;
    }, &job, &result);
    mrb->gc.disabled = was_disabled;
    // Only the table is freed; the key Strings stay alive through the Hashes that hold them.
    key_cache_free(&c.keys);
    if (raised) {
        report_ruby_exception(mrb);
        // A partly filled parent is returned as it stands after a raise.
        return mrb_nil_p(parent) ? mrb_nil_value() : parent;
    }
    return result;
}

mrb_value json_ruby_parse(mrb_state *mrb, const char *text)
{
    if (!text)
        return mrb_nil_value();
    // Text after the first complete value is ignored.
    cJSON *root = cJSON_ParseWithOpts(text, nullptr, 0);
    if (!root)
        return mrb_nil_value();
    mrb_value value = json_to_ruby(mrb, mrb_nil_value(), root);
    cJSON_Delete(root);
    return value;
}

mrb_value ffi_misc_parse_json(mrb_state *mrb, mrb_value)
{
    mrb_value text;
    mrb_get_args(mrb, "S", &text);
    // Read up to the first zero byte: cJSON keeps no length.
    const char *bytes = RSTRING_PTR(text);
    size_t length = (size_t)RSTRING_LEN(text);
    // With an embedded zero, cJSON stops at that byte, so the String's own bytes can be parsed in
    // place. Without one, the copy adds the terminator that cJSON needs and that a Ruby String may
    // lack.
    const void *nul = memchr(bytes, 0, length);
    if (nul)
        return json_ruby_parse(mrb, bytes);
    char *copy = (char *)SDL_malloc(length + 1);
    // An allocation failure gives nil, the same result as bad JSON.
    if (!copy)
        return mrb_nil_value();
    memcpy(copy, bytes, length);
    copy[length] = 0;
    mrb_value value = json_ruby_parse(mrb, copy);
    SDL_free(copy);
    return value;
}

mrb_value ffi_misc_parse_json_file(mrb_state *mrb, mrb_value)
{
    const char *path = nullptr;
    mrb_get_args(mrb, "z", &path);
    // An unreadable file gives nil; the text buffer is released with SDL_free after parsing.
    char *text = vfs_read_file(path, nullptr);
    if (!text)
        return mrb_nil_value();
    mrb_value value = json_ruby_parse(mrb, text);
    SDL_free(text);
    return value;
}
