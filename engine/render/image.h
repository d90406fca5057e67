// Image decoding from the virtual file system into 8-bit RGBA, PNG encoding
// in memory, and the folder screenshots are written below.
#pragma once

#include <cstddef>
#include <cstdint>

struct render_context;

// Decodes the file at path (virtual file system) into width x height x 4
// bytes R, G, B, A, rows from the top, no padding, whatever the file's own
// format (grey, palette, 16 bits per channel, HDR). Returns nullptr when the
// file cannot be opened or decoded; *width and *height (optional) are stored
// only on success. Free the pixels with image_free. Safe on any thread.
//
// The header is read first: a picture wider or taller than the renderer
// takes (image_set_max_size; IMAGE_DEFAULT_MAX_SIDE until it is known) or
// above IMAGE_MAX_DECODED_BYTES decoded is refused without decoding.
uint8_t *image_load(const char *path, int32_t *width, int32_t *height);
void image_free(void *pixels);

constexpr int32_t IMAGE_DEFAULT_MAX_SIDE = 16384;
constexpr int64_t IMAGE_MAX_DECODED_BYTES = 256ll * 1024 * 1024;

// Whether a picture of that size may be decoded.
bool image_size_allowed(int64_t width, int64_t height);
// The renderer's maximum texture size (0: no limit given, the default side
// applies). Process-wide; any thread.
void image_set_max_size(int32_t width, int32_t height);

// image_load and image_info over bytes in memory, with the same limits.
uint8_t *image_load_bytes(const uint8_t *data, size_t size, int32_t *width, int32_t *height);
bool image_info_bytes(const uint8_t *data, size_t size, int32_t *width, int32_t *height);

// Reads only the image header: true with the size when the file exists and
// its format is known. Safe on any thread; touches no renderer.
bool image_info(const char *path, int32_t *width, int32_t *height);

// Encodes width x height RGBA pixels as a PNG file in memory. Returns the
// bytes (free with SDL_free) and stores their count, or nullptr for a bad
// size or an encoder error.
uint8_t *image_encode_png(const uint8_t *pixels, int32_t width, int32_t height, size_t *size);

// Sets the folder screenshots go below (kept by reference, not copied) and
// turns the context's origin transform off until the next grid command.
// ctx may be nullptr.
void render_set_screenshot_dir(render_context *ctx, const char *dir);
// The folder set above, nullptr before start-up set it.
const char *render_screenshot_dir();

// stb_image's input callbacks over an open PhysicsFS file (user = PHYSFS_File*).
int image_io_read(void *user, char *data, int size);
void image_io_skip(void *user, int n);
int image_io_eof(void *user);
