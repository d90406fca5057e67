#include "render/texture_atlas.h"

const int32_t texture_atlas_scale_percents[TEXTURE_ATLAS_SCALE_COUNT] = {100, 125, 150, 200, 250, 300, 400};

int texture_atlas_scale_slot(int32_t scale_percent)
{
    for (int i = 0; i < TEXTURE_ATLAS_SCALE_COUNT; i++)
        if (texture_atlas_scale_percents[i] == scale_percent) return i;
    return -1;
}

bool texture_atlas_lookup(mrb_value path, texture_atlas_variants *out)
{
    // The scan of the sprites directory is not built yet: the atlas is
    // empty, so every path is drawn as written.
    (void)path;
    (void)out;
    return false;
}
