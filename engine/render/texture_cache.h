// Every texture the renderer draws from, keyed by name in one name space:
// images loaded on first use, pixel arrays the game uploads and pass render
// targets. Filled lazily; emptied only when the render context goes.
//
// The table itself belongs to the main thread. The simulation thread asks
// for sizes through texture_size_query, which reads a size table the main
// thread keeps behind a lock, or the image file's header.
#pragma once

#include <SDL.h>
#include <stdint.h>

#include "render/name_table.h"

struct render_context;
struct threadstream;

// The edge of the square fallback texture that stands in for anything that
// cannot be loaded.
constexpr int32_t TEXTURE_FALLBACK_SIZE = 256;

struct texture_cache_entry {
    char *name;
    SDL_Texture *texture;   // nullptr until loaded, after a failed load or an unload
    int32_t render_target;  // 1 once a pass made the texture as its target
    int32_t warned;         // 1 once the sprite boundary warning was logged
    // After a failed load: the file's size and modification time then
    // (-1 when it could not be read), so it is tried again only when the
    // file changes.
    int32_t failed;
    int64_t failed_size, failed_mtime;
    // A render target's first pass, kept undrawn (header and records) until
    // something draws from the target; nullptr otherwise. The texture is
    // nullptr while it is kept.
    threadstream *deferred_pass;
    texture_cache_entry *next;
};

constexpr int TEXTURE_CACHE_BUCKETS = 256;

struct texture_cache {
    texture_cache_entry *buckets[TEXTURE_CACHE_BUCKETS];
    // The entry the last lookup found: runs of sprites share a name, and
    // entries live as long as the table, so it can never dangle.
    texture_cache_entry *last;
};

struct texture_ref {
    int32_t render_target;       // 0 for the fallback
    SDL_Texture *texture;        // never nullptr while the context has a fallback texture
    texture_cache_entry *entry;  // nullptr when the fallback is returned
};

// The entry for name, made (without a texture) when missing; the table is
// made on first use. nullptr for a nullptr name or when memory runs out.
// Main thread.
texture_cache_entry *texture_cache_get(render_context *ctx, const char *name);

// The cached texture of path, or the image loaded into a new texture, or the
// fallback texture. A failed load is tried again only once the file's size
// or modification time changed. For an entry holding a deferred pass the
// texture is nullptr and the entry is given: the caller draws the pass
// first. Main thread.
texture_ref texture_cache_load(render_context *ctx, const char *path);

// Replaces the entry's texture on the main thread: destroys the old one
// (when it differs), stores texture (may be nullptr) and records its size
// for texture_size_query, or forgets the name when texture is nullptr. Use
// this rather than assigning entry->texture for uploads, render targets
// and unloads, so the simulation thread's sizes stay right.
void texture_cache_entry_replace(texture_cache_entry *entry, SDL_Texture *texture);

// Keeps pass (owned from now on) as the entry's deferred pass in place of
// any earlier one, and publishes width x height as its size, so the
// simulation thread sees the target's size before it is drawn.
void texture_cache_entry_defer(texture_cache_entry *entry, threadstream *pass, int32_t width, int32_t height);

// Frees every entry, its texture and name, and the table; nullptr is
// ignored. Also empties the size table.
void texture_cache_destroy(texture_cache *table);

// The size calcspritebox reports for path, on any thread and without the
// renderer: the size of the texture the main thread holds under that name,
// else the image file's header, else the fallback texture's size. False
// only when ctx is nullptr or has no fallback texture.
bool texture_size_query(const render_context *ctx, const char *path, int32_t *width, int32_t *height);
