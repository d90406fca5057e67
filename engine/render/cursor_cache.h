// Colour cursors made from image files and SDL's system cursors, keyed by
// name. Main thread only; emptied when the render context goes.
#pragma once

#include <SDL.h>
#include <stdint.h>

#include "render/name_table.h"

struct render_context;

struct cursor_cache_entry {
    char *name;  // the image path, or "$QVZUB$<id>" for a system cursor
    SDL_Cursor *cursor;
    cursor_cache_entry *next;
};

constexpr int CURSOR_CACHE_BUCKETS = 16;

struct cursor_cache {
    cursor_cache_entry *buckets[CURSOR_CACHE_BUCKETS];
};

// The entry for name, made (without a cursor) when missing; the table is
// made on first use. nullptr for a nullptr name or when memory runs out.
cursor_cache_entry *cursor_cache_get(render_context *ctx, const char *name);

// The colour cursor for the image at path; the hot spot of the first
// successful use stays. SDL's default cursor when anything fails.
SDL_Cursor *cursor_from_image(render_context *ctx, const char *path, int32_t hot_x, int32_t hot_y);

// SDL's system cursor id (SDL_SystemCursor), made once; SDL's default
// cursor when it cannot be made.
SDL_Cursor *cursor_system(render_context *ctx, int32_t id);

// Frees every cursor, entry and the table; nullptr is ignored.
void cursor_cache_destroy(cursor_cache *table);
