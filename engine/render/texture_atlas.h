#pragma once
// Resolution variants of sprite images: for a sprite path as the game writes
// it, the file to draw at each display scale. Built once at start-up, read
// only afterwards by the simulation thread's sprite encoders.

#include <mruby.h>
#include <stddef.h>
#include <stdint.h>

// The display scales a variant can be chosen for, in percent, in slot order.
constexpr int TEXTURE_ATLAS_SCALE_COUNT = 7;
extern const int32_t texture_atlas_scale_percents[TEXTURE_ATLAS_SCALE_COUNT];

struct texture_atlas_variant {
    const char *path;    // the file to load at that scale (owned by the atlas)
    int64_t scale_enum;  // the scale the file was made for
};

struct texture_atlas_variants {
    texture_atlas_variant pairs[TEXTURE_ATLAS_SCALE_COUNT];
};

// The slot of a scale percent, or -1 for a percent that has none.
int texture_atlas_scale_slot(int32_t scale_percent);

// Only a String is looked up (by its text up to the first NUL byte). True
// with the variants copied into out when the path has an entry.
bool texture_atlas_lookup(mrb_value path, texture_atlas_variants *out);

// The start-up build, on the main thread before the simulation thread
// exists: empties the atlas, then with hd asks $zub.get_texture_atlas for
// the variants below sprites_directory and keeps them. A raise, or a result
// that is not a Hash, is reported and leaves the atlas empty.
void texture_atlas_build(mrb_state *mrb, bool hd, const char *sprites_directory);

// Empties the atlas and adds the pairs of result.to_a (key String => info
// Hash). A pair whose info lacks one of the fourteen keys, or holds a path
// that is not a String or an enum that is not an Integer, is left out.
// Raises are reported. Answers how many entries the atlas holds.
size_t texture_atlas_fill(mrb_state *mrb, mrb_value result);

void texture_atlas_clear();
