/*
 * Keeps SDL cursors per render context in a hashed name table, creating each cursor once on first
 * request. cursor_cache_get makes the table lazily and returns the entry for a name.
 * cursor_from_image and cursor_system fill that entry's cursor, falling back to SDL's default
 * cursor on any failure, and cursor_cache_destroy frees the cursors and the table.
 */
#include "render/cursor_cache.h"

#include "render/image.h"
#include "render/render_context.h"

cursor_cache_entry *cursor_cache_get(render_context *ctx, const char *name) {
    if (!ctx || !name) return nullptr;
    if (!ctx->cursor_cache) {
        ctx->cursor_cache = (cursor_cache *)SDL_calloc(1, sizeof(cursor_cache));
        if (!ctx->cursor_cache) return nullptr;
    }
    return name_table_get(ctx->cursor_cache->buckets, name);
}

SDL_Cursor *cursor_from_image(render_context *ctx, const char *path, int32_t hot_x, int32_t hot_y) {
    cursor_cache_entry *entry = cursor_cache_get(ctx, path);
    if (!entry) return SDL_GetDefaultCursor();
    // A cached cursor is returned whatever hot spot this call passes.
    if (entry->cursor) return entry->cursor;
    int32_t w = 0, h = 0;
    uint8_t *pixels = image_load(path, &w, &h);
    if (!pixels) return SDL_GetDefaultCursor();
    // The pitch is w * 4 for 32-bit pixels. The surface only refers to pixels, so it is freed
    // before image_free releases them.
    SDL_Surface *surface =
        SDL_CreateRGBSurfaceWithFormatFrom(pixels, w, h, 32, w * 4, SDL_PIXELFORMAT_ABGR8888);
    // SDL refuses a hot spot outside the image; the default cursor stands in.
    if (surface) {
        entry->cursor = SDL_CreateColorCursor(surface, hot_x, hot_y);
        SDL_FreeSurface(surface);
    }
    image_free(pixels);
    return entry->cursor ? entry->cursor : SDL_GetDefaultCursor();
}

SDL_Cursor *cursor_system(render_context *ctx, int32_t id) {
    // Only SDL's own ids name a cursor; others never reach the SDL call.
    if (id < 0 || id >= SDL_NUM_SYSTEM_CURSORS) return SDL_GetDefaultCursor();
    char key[32];
    // A system cursor's key is built from its id so that it shares the table with image paths.
    SDL_snprintf(key, sizeof key, "$QVZUB$%d", (int)id);
    cursor_cache_entry *entry = cursor_cache_get(ctx, key);
    if (!entry) return SDL_GetDefaultCursor();
    // A failed creation leaves cursor null, so the next call tries again.
    if (!entry->cursor) entry->cursor = SDL_CreateSystemCursor((SDL_SystemCursor)id);
    return entry->cursor ? entry->cursor : SDL_GetDefaultCursor();
}

void cursor_cache_destroy(cursor_cache *table) {
    if (!table) return;
    name_table_clear(table->buckets, [](cursor_cache_entry *entry) {
        if (entry->cursor) SDL_FreeCursor(entry->cursor);
    });
    SDL_free(table);
}
