#include "render/image.h"

#include <SDL.h>
#include <lodepng.h>
#include <physfs.h>
#include <stb/stb_image.h>

#include <cstdlib>
#include <cstring>

#include "render/render_context.h"

namespace {

const char *screenshot_dir = nullptr;

const stbi_io_callbacks image_io_callbacks = {image_io_read, image_io_skip, image_io_eof};

// width x height x 4 as a byte count, 0 when it is not a sane allocation.
size_t rgba_size(int64_t width, int64_t height) {
    if (width <= 0 || height <= 0) return 0;
    int64_t bytes = width * height;  // both below 2^31: no overflow
    if (bytes > INT64_MAX / 4) return 0;
    bytes *= 4;
    if ((uint64_t)bytes > SIZE_MAX) return 0;
    return (size_t)bytes;
}

}  // namespace

int image_io_read(void *user, char *data, int size) {
    if (size <= 0) return 0;
    PHYSFS_sint64 got = PHYSFS_readBytes((PHYSFS_File *)user, data, (PHYSFS_uint64)size);
    return got < 0 ? 0 : (int)got;
}

void image_io_skip(void *user, int n) {
    PHYSFS_File *file = (PHYSFS_File *)user;
    PHYSFS_sint64 position = PHYSFS_tell(file);
    if (position < 0) return;
    PHYSFS_sint64 target = position + n;
    if (target < 0) target = 0;
    PHYSFS_seek(file, (PHYSFS_uint64)target);
}

int image_io_eof(void *user) {
    return PHYSFS_eof((PHYSFS_File *)user) ? 1 : 0;
}

uint8_t *image_load(const char *path, int32_t *width, int32_t *height) {
    if (!path) return nullptr;
    PHYSFS_File *file = PHYSFS_openRead(path);
    if (!file) return nullptr;
    int w = 0, h = 0, channels = 0;
    // stb_image hands 16-bit and HDR files back as 8-bit when asked for
    // 8-bit output (16-bit channels keep their high byte).
    stbi_uc *decoded = stbi_load_from_callbacks(&image_io_callbacks, file, &w, &h, &channels, 4);
    PHYSFS_close(file);
    if (!decoded) return nullptr;
    // The caller frees with SDL's allocator, which need not be stb's.
    size_t bytes = rgba_size(w, h);
    uint8_t *pixels = bytes ? (uint8_t *)SDL_malloc(bytes) : nullptr;
    if (pixels) memcpy(pixels, decoded, bytes);
    stbi_image_free(decoded);
    if (!pixels) return nullptr;
    if (width) *width = w;
    if (height) *height = h;
    return pixels;
}

void image_free(void *pixels) {
    SDL_free(pixels);
}

bool image_info(const char *path, int32_t *width, int32_t *height) {
    if (!path) return false;
    PHYSFS_File *file = PHYSFS_openRead(path);
    if (!file) return false;
    int w = 0, h = 0, channels = 0;
    int ok = stbi_info_from_callbacks(&image_io_callbacks, file, &w, &h, &channels);
    PHYSFS_close(file);
    if (!ok || w <= 0 || h <= 0) return false;
    if (width) *width = w;
    if (height) *height = h;
    return true;
}

uint8_t *image_encode_png(const uint8_t *pixels, int32_t width, int32_t height, size_t *size) {
    if (size) *size = 0;
    // lodepng takes unsigned sizes: a negative one would become enormous.
    if (!pixels || rgba_size(width, height) == 0) return nullptr;
    unsigned char *encoded = nullptr;
    size_t encoded_size = 0;
    unsigned error = lodepng_encode32(&encoded, &encoded_size, pixels, (unsigned)width, (unsigned)height);
    if (error || !encoded) {
        free(encoded);
        return nullptr;
    }
    uint8_t *result = (uint8_t *)SDL_malloc(encoded_size ? encoded_size : 1);
    if (result) memcpy(result, encoded, encoded_size);
    free(encoded);
    if (!result) return nullptr;
    if (size) *size = encoded_size;
    return result;
}

void render_set_screenshot_dir(render_context *ctx, const char *dir) {
    screenshot_dir = dir;
    if (ctx) SDL_AtomicSet(&ctx->transform_on, 0);
}

const char *render_screenshot_dir() {
    return screenshot_dir;
}
