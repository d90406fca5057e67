/*
 * Keeps SDL textures by name for the main thread and mirrors their sizes into a locked table that
 * the simulation thread reads. texture_cache_load finds or makes the entry through
 * texture_cache_get, then returns the cached texture or the kept deferred pass, or else decodes
 * the image unless that same unchanged file failed before. Texture changes here go through
 * texture_cache_entry_replace or texture_cache_entry_defer, which update the size table, so
 * texture_size_query agrees with what the main thread holds. texture_cache_destroy empties both
 * tables.
 */
#include "render/texture_cache.h"

#include <physfs.h>
#include <string.h>

#include <mutex>

#include "core/threadstream.h"
#include "render/image.h"
#include "render/render_context.h"

namespace {

// Sizes of the textures the main thread holds, by name, for the simulation
// thread, which must not query SDL textures itself.
struct texture_size_entry {
    char *name;
    int32_t width, height;
    texture_size_entry *next;
};

std::mutex size_lock;
// Every read and write of these buckets below takes size_lock first.
texture_size_entry *size_buckets[TEXTURE_CACHE_BUCKETS];

void size_record(const char *name, int32_t width, int32_t height) {
    std::lock_guard<std::mutex> guard(size_lock);
    texture_size_entry **link = name_table_find(size_buckets, name);
    texture_size_entry *entry = *link ? *link : name_table_insert(link, name);
    // Without a record the simulation thread reads the image header, which
    // is right for images and merely stale for uploads.
    if (!entry) return;
    entry->width = width;
    entry->height = height;
}

void size_forget(const char *name) {
    std::lock_guard<std::mutex> guard(size_lock);
    texture_size_entry **link = name_table_find(size_buckets, name);
    if (*link) name_table_remove(link);
}

bool size_lookup(const char *name, int32_t *width, int32_t *height) {
    std::lock_guard<std::mutex> guard(size_lock);
    texture_size_entry *entry = *name_table_find(size_buckets, name);
    if (!entry) return false;
    *width = entry->width;
    *height = entry->height;
    return true;
}

void size_clear() {
    std::lock_guard<std::mutex> guard(size_lock);
    // Size records hold no textures or passes, so the callback has nothing to release.
    name_table_clear(size_buckets, [](texture_size_entry *) {});
}

void publish_size(const char *name, SDL_Texture *texture) {
    int w = 0, h = 0;
    // SDL_QueryTexture answers 0 on success; a null texture or a failed query drops the record, so
    // queries fall back to the image header.
    if (texture && SDL_QueryTexture(texture, nullptr, nullptr, &w, &h) == 0)
        size_record(name, w, h);
    else
        size_forget(name);
}

SDL_Texture *texture_from_image(SDL_Renderer *renderer, const char *path) {
    int32_t w = 0, h = 0;
    uint8_t *pixels = image_load(path, &w, &h);
    if (!pixels) return nullptr;
    // The pitch below is four bytes per pixel: a 100-pixel-wide image has 400-byte rows.
    SDL_Texture *texture = SDL_CreateTexture(renderer, SDL_PIXELFORMAT_ABGR8888, SDL_TEXTUREACCESS_STATIC, w, h);
    if (texture) {
        SDL_SetTextureBlendMode(texture, SDL_BLENDMODE_BLEND);
        if (SDL_UpdateTexture(texture, nullptr, pixels, w * 4) != 0) {
            SDL_DestroyTexture(texture);
            texture = nullptr;
        }
    }
    // The pixels are freed on every path once the texture exists, since SDL_UpdateTexture copies
    // them.
    image_free(pixels);
    return texture;
}

// Size and modification time of a file, -1 each when it cannot be read.
void file_identity(const char *path, int64_t *size, int64_t *mtime) {
    PHYSFS_Stat stat;
    // On failure the caller's values stay as they were, so callers start them at -1.
    if (!PHYSFS_stat(path, &stat)) return;
    *size = stat.filesize;
    *mtime = stat.modtime;
}

}  // namespace

texture_cache_entry *texture_cache_get(render_context *ctx, const char *name) {
    if (!ctx || !name) return nullptr;
    if (!ctx->texture_cache) {
        // Zeroed memory gives empty buckets and a null last.
        ctx->texture_cache = (texture_cache *)SDL_calloc(1, sizeof(texture_cache));
        if (!ctx->texture_cache) return nullptr;
    }
    texture_cache *table = ctx->texture_cache;
    // Names are unique in the table, so a match is the entry a search finds.
    if (table->last && strcmp(table->last->name, name) == 0) return table->last;
    texture_cache_entry *entry = name_table_get(table->buckets, name);
    if (entry) table->last = entry;
    return entry;
}

texture_ref texture_cache_load(render_context *ctx, const char *path) {
    texture_ref fallback = {0, ctx ? ctx->fallback_texture : nullptr, nullptr};
    texture_cache_entry *entry = texture_cache_get(ctx, path);
    if (!entry) return fallback;
    if (entry->texture) return {entry->render_target, entry->texture, entry};
    // A kept pass gives render_target 1 with a null texture: the caller draws the pass before
    // using the target.
    if (entry->deferred_pass) return {1, nullptr, entry};
    int64_t size = -1, mtime = -1;
    file_identity(path, &size, &mtime);
    // Decoding a bad file again every frame would stall the main thread.
    if (entry->failed && entry->failed_size == size && entry->failed_mtime == mtime) return fallback;
    SDL_Texture *texture = texture_from_image(ctx->renderer, path);
    // texture_cache_entry_replace resets failed, so the failure fields are set after it.
    texture_cache_entry_replace(entry, texture);
    entry->render_target = 0;
    entry->warned = 0;
    entry->failed = texture ? 0 : 1;
    entry->failed_size = size;
    entry->failed_mtime = mtime;
    if (!texture) return fallback;
    return {0, texture, entry};
}

void texture_cache_entry_replace(texture_cache_entry *entry, SDL_Texture *texture) {
    if (!entry) return;
    // Passing the texture the entry already holds keeps it alive instead of destroying it.
    if (entry->texture && entry->texture != texture) SDL_DestroyTexture(entry->texture);
    entry->texture = texture;
    // An upload or an unload replaces what the kept pass would have drawn.
    threadstream_release(entry->deferred_pass);
    entry->deferred_pass = nullptr;
    // Whatever replaced it, the next load reads the file afresh.
    entry->failed = 0;
    publish_size(entry->name, texture);
}

void texture_cache_entry_defer(texture_cache_entry *entry, threadstream *pass, int32_t width, int32_t height) {
    if (!entry) {
        threadstream_release(pass);
        return;
    }
    // Deferring the same pass again must not release the pass being stored.
    if (entry->deferred_pass != pass) threadstream_release(entry->deferred_pass);
    entry->deferred_pass = pass;
    entry->render_target = 1;
    entry->failed = 0;
    // The texture is null while the pass is kept, so the size is recorded directly rather than
    // queried.
    size_record(entry->name, width, height);
}

void texture_cache_destroy(texture_cache *table) {
    if (!table) return;
    name_table_clear(table->buckets, [](texture_cache_entry *entry) {
        if (entry->texture) SDL_DestroyTexture(entry->texture);
        threadstream_release(entry->deferred_pass);
    });
    SDL_free(table);
    size_clear();
}

bool texture_size_query(const render_context *ctx, const char *path, int32_t *width, int32_t *height) {
    if (!ctx || !ctx->fallback_texture) return false;
    int32_t w = TEXTURE_FALLBACK_SIZE, h = TEXTURE_FALLBACK_SIZE;
    // A null path skips both lookups and reports 256 x 256; otherwise the held size wins over the
    // file header.
    if (path && !size_lookup(path, &w, &h) && !image_info(path, &w, &h)) {
        w = TEXTURE_FALLBACK_SIZE;
        h = TEXTURE_FALLBACK_SIZE;
    }
    if (width) *width = w;
    if (height) *height = h;
    return true;
}
