#include "render/image.h"

#include <SDL.h>
#include <lodepng.h>
#include <physfs.h>
#include <stb/stb_image.h>

#include <cstdlib>
#include <cstring>

#include "core/vfs.h"
#include "render/render_context.h"

namespace {

const char *screenshot_dir = nullptr;

// The largest side the renderer takes, 0 when it has not said.
SDL_atomic_t max_width, max_height;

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

static uint8_t *image_result(uint8_t *pixels, int w, int h, int32_t *width, int32_t *height) {
    if (!pixels) return nullptr;
    if (width) *width = w;
    if (height) *height = h;
    return pixels;
}

// Copies what stb_image decoded into SDL's allocator, which the caller
// frees with, and which need not be stb's.
static uint8_t *image_take(stbi_uc *decoded, int w, int h, int32_t *width, int32_t *height) {
    if (!decoded) return nullptr;
    size_t bytes = rgba_size(w, h);
    uint8_t *pixels = bytes ? (uint8_t *)SDL_malloc(bytes) : nullptr;
    if (pixels) memcpy(pixels, decoded, bytes);
    stbi_image_free(decoded);
    return image_result(pixels, w, h, width, height);
}

// False for a PNG whose chunks claim more bytes than the file holds: the
// decoder would first grow its buffer to the claimed size (up to 2 GB for
// a 70-byte file) and only then find the bytes missing. Other formats pass.
static bool png_chunks_fit(const uint8_t *data, size_t size) {
    static const uint8_t signature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    if (size < 8 || memcmp(data, signature, 8) != 0) return true;
    for (size_t at = 8; at + 8 <= size;) {
        uint64_t length = (uint64_t)data[at] << 24 | (uint64_t)data[at + 1] << 16 | (uint64_t)data[at + 2] << 8 | data[at + 3];
        if (length + 12 > size - at) return false;
        if (memcmp(data + at + 4, "IEND", 4) == 0) return true;
        at += (size_t)length + 12;
    }
    return true;
}

// Grey, grey and alpha, RGB or RGBA pixels as RGBA (SDL's allocator); the
// samples are every step-th byte of in.
static uint8_t *widen_to_rgba(const uint8_t *in, size_t step, int w, int h, int channels) {
    size_t bytes = rgba_size(w, h);
    if (!bytes || channels < 1 || channels > 4) return nullptr;
    uint8_t *out = (uint8_t *)SDL_malloc(bytes);
    if (!out) return nullptr;
    for (size_t i = 0, n = bytes / 4; i < n; ++i) {
        const uint8_t *p = in + i * (size_t)channels * step;
        uint8_t *q = out + 4 * i;
        bool colour = channels >= 3;
        q[0] = p[0];
        q[1] = colour ? p[step] : p[0];
        q[2] = colour ? p[2 * step] : p[0];
        q[3] = channels == 2 ? p[step] : channels == 4 ? p[3 * step] : 255;
    }
    return out;
}

bool image_size_allowed(int64_t width, int64_t height) {
    if (width <= 0 || height <= 0) return false;
    int32_t max_w = SDL_AtomicGet(&max_width), max_h = SDL_AtomicGet(&max_height);
    if (width > (max_w > 0 ? max_w : IMAGE_DEFAULT_MAX_SIDE)) return false;
    if (height > (max_h > 0 ? max_h : IMAGE_DEFAULT_MAX_SIDE)) return false;
    return width * height * 4 <= IMAGE_MAX_DECODED_BYTES;
}

void image_set_max_size(int32_t width, int32_t height) {
    SDL_AtomicSet(&max_width, width > 0 ? width : 0);
    SDL_AtomicSet(&max_height, height > 0 ? height : 0);
}

uint8_t *image_load(const char *path, int32_t *width, int32_t *height) {
    if (!path) return nullptr;
    size_t size = 0;
    char *bytes = vfs_read_file(path, &size);
    if (!bytes) return nullptr;
    uint8_t *pixels = image_load_bytes((const uint8_t *)bytes, size, width, height);
    SDL_free(bytes);
    return pixels;
}

uint8_t *image_load_bytes(const uint8_t *data, size_t size, int32_t *width, int32_t *height) {
    if (!data || size == 0 || size > INT32_MAX) return nullptr;
    int w = 0, h = 0, channels = 0;
    // The header first: a few bytes can claim a picture of gigabytes, which
    // would take seconds and all memory to decode.
    if (!stbi_info_from_memory(data, (int)size, &w, &h, &channels) || !image_size_allowed(w, h)) return nullptr;
    if (!png_chunks_fit(data, size)) return nullptr;
    // stb_image converts the channels of a 16-bit PNM with its 8-bit
    // converter and then reads the result as 16-bit, past its end; it also
    // keeps the file's big-endian samples unswapped. Such a file is read
    // as raw 16-bit samples and each sample's first byte, its high byte,
    // is kept here.
    bool pnm = size >= 2 && data[0] == 'P' && (data[1] == '5' || data[1] == '6');
    if (pnm && stbi_is_16_bit_from_memory(data, (int)size)) {
        stbi_us *own = stbi_load_16_from_memory(data, (int)size, &w, &h, &channels, 0);
        uint8_t *pixels = own ? widen_to_rgba((const uint8_t *)own, 2, w, h, channels) : nullptr;
        stbi_image_free(own);
        return image_result(pixels, w, h, width, height);
    }
    // stb_image hands 16-bit and HDR files back as 8-bit when asked for
    // 8-bit output (16-bit channels keep their high byte).
    return image_take(stbi_load_from_memory(data, (int)size, &w, &h, &channels, 4), w, h, width, height);
}

bool image_info_bytes(const uint8_t *data, size_t size, int32_t *width, int32_t *height) {
    if (!data || size == 0 || size > INT32_MAX) return false;
    int w = 0, h = 0, channels = 0;
    if (!stbi_info_from_memory(data, (int)size, &w, &h, &channels) || w <= 0 || h <= 0) return false;
    if (width) *width = w;
    if (height) *height = h;
    return true;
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
