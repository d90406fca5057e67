/*
 * Unit tests for the image module: decoding PNG and PNM files to 8-bit RGBA, reading only a file's
 * size, refusing pictures whose claimed size is over the limits, encoding RGBA back to PNG, and
 * setting the screenshot directory. Each test writes its input files through the RenderFixture
 * helpers, then calls image_load, image_info or image_encode_png and compares the bytes and sizes
 * that come back. Pixel buffers go back through image_free, and encoded PNGs through SDL_free. The
 * maximum size set by image_set_max_size stays in force until it is reset with 0, 0, so the test
 * that sets it resets it before it ends.
 */
#include "render/image.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "render_fixture.h"

namespace {

class ImageTest : public RenderFixture {};

// Copies w*h*4 RGBA bytes into a vector and frees the decoder's buffer. A failed load gives an
// empty vector. The cast to size_t comes before the multiply so the product is not computed in 32
// bits.
std::vector<uint8_t> load_bytes(const char *path, int32_t *w, int32_t *h) {
    uint8_t *pixels = image_load(path, w, h);
    if (!pixels) return {};
    std::vector<uint8_t> bytes(pixels, pixels + (size_t)*w * *h * 4);
    image_free(pixels);
    return bytes;
}

// One 2x1 picture: raw samples in the PNG colour type and bit depth given, and the RGBA8 bytes
// expected after decoding.
struct DecodeCase {
    const char *label;
    LodePNGColorType type;
    unsigned depth;
    std::vector<unsigned char> raw;  // 2 x 1 pixels in the file's own layout
    std::vector<uint8_t> rgba;
};

TEST_F(ImageTest, DecodesEveryColourTypeToRgba8) {
    // Grey is copied into R, G and B. Types without alpha get 255. In rgba16 the first pixel's
    // 0xABCD, 0x1234, 0x00FF, 0xFFFF become AB, 12, 00, FF.
    const DecodeCase cases[] = {
        {"grey", LCT_GREY, 8, {10, 200}, {10, 10, 10, 255, 200, 200, 200, 255}},
        {"grey alpha", LCT_GREY_ALPHA, 8, {7, 128, 250, 0}, {7, 7, 7, 128, 250, 250, 250, 0}},
        {"rgb", LCT_RGB, 8, {1, 2, 3, 4, 5, 6}, {1, 2, 3, 255, 4, 5, 6, 255}},
        {"rgba", LCT_RGBA, 8, {9, 8, 7, 6, 5, 4, 3, 2}, {9, 8, 7, 6, 5, 4, 3, 2}},
        // 16 bits per channel keep their high byte.
        {"rgba16",
         LCT_RGBA,
         16,
         {0xAB, 0xCD, 0x12, 0x34, 0x00, 0xFF, 0xFF, 0xFF, 0x01, 0x02, 0x7F, 0xFF, 0x80, 0x00, 0x00, 0x01},
         {0xAB, 0x12, 0x00, 0xFF, 0x01, 0x7F, 0x80, 0x00}},
    };
    for (const DecodeCase &c : cases) {
        SCOPED_TRACE(c.label);
        // Every case overwrites the same file name.
        write_png_raw("case.png", c.raw, 2, 1, c.type, c.depth);
        int32_t w = 0, h = 0;
        EXPECT_EQ(load_bytes("case.png", &w, &h), c.rgba);
        EXPECT_EQ(w, 2);
        EXPECT_EQ(h, 1);
    }
}

// A PNG of only a signature and a header chunk claiming width x height.
std::string png_header_only(uint32_t width, uint32_t height) {
    // The IHDR type is followed by the width and height, each big-endian. For example, 16385 =
    // 0x4001 gives the bytes 00 00 40 01.
    std::string ihdr("IHDR", 4);
    for (uint32_t v : {width, height}) {
        for (int shift = 24; shift >= 0; shift -= 8) ihdr += (char)(v >> shift);
    }
    // Bit depth 8, colour type 6 (RGBA), then compression, filter and interlace 0.
    ihdr += std::string("\x08\x06\x00\x00\x00", 5);
    // As PNG requires, the CRC covers the chunk type and data but not the length.
    uint32_t crc = lodepng_crc32((const unsigned char *)ihdr.data(), ihdr.size());
    // The 8-byte signature, then the IHDR data length of 13.
    std::string png("\x89PNG\r\n\x1a\n\x00\x00\x00\x0d", 12);
    png += ihdr;
    for (int shift = 24; shift >= 0; shift -= 8) png += (char)(crc >> shift);
    return png;
}

TEST_F(ImageTest, HeadersClaimingHugePicturesAreRefusedBeforeDecoding) {
    // Sides past the limit, and a picture within the sides but above
    // 256 MB decoded; none is decoded (the file has no pixel data anyway,
    // but decoding would first allocate the claimed size).
    struct {
        uint32_t w, h;
    } cases[] = {{19984, 32958}, {16385, 1}, {1, 16385}, {16384, 16384}};
    for (auto c : cases) {
        SCOPED_TRACE(std::to_string(c.w) + " x " + std::to_string(c.h));
        write_file("huge.png", png_header_only(c.w, c.h));
        int32_t w = -1, h = -1;
        EXPECT_EQ(image_load("huge.png", &w, &h), nullptr);
        // On failure the output sizes are left as the caller set them.
        EXPECT_EQ(w, -1);
    }
    // 8192*8193*4 = 268,468,224 bytes, just over 256 MiB (268,435,456). 8192*8192*4 is exactly 256
    // MiB and is allowed.
    EXPECT_FALSE(image_size_allowed(8192, 8193));
    EXPECT_TRUE(image_size_allowed(8192, 8192));

    // The renderer's own maximum, when it gives one, is the side limit.
    write_png("three.png", 3, 1, {0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF});
    int32_t w = 0, h = 0;
    // A maximum of 2x2 refuses the 3-wide file. Setting 0, 0 restores the default, and the same
    // file then decodes to 3*1*4 = 12 bytes.
    image_set_max_size(2, 2);
    EXPECT_EQ(image_load("three.png", &w, &h), nullptr);
    image_set_max_size(0, 0);
    EXPECT_EQ(load_bytes("three.png", &w, &h).size(), 12u);
}

TEST_F(ImageTest, PngChunkLongerThanTheFileIsRefused) {
    // A good picture whose IEND is replaced by a chunk claiming almost 4 GB:
    // the decoder would grow a buffer to that size before finding the end.
    write_png("good.png", 2, 2, std::vector<uint32_t>(4, 0xFFFFFFFF));
    std::string png = read_host_file(dir_ / "good.png");
    // Drops the final 12-byte IEND chunk (length, type, CRC) and appends a big-endian length of FF
    // FF FF 7E, the type IDAT, and only 3 data bytes.
    std::string cut = png.substr(0, png.size() - 12) + std::string("\xFF\xFF\xFF\x7EIDATxyz", 11);
    write_file("long.png", cut);
    int32_t w = -1, h = -1;
    EXPECT_EQ(image_load("long.png", &w, &h), nullptr);
    EXPECT_EQ(w, -1);
    // Bytes after IEND are not chunks: still a picture.
    write_file("tail.png", png + "trailing bytes");
    // 2*2*4 = 16 bytes.
    EXPECT_EQ(load_bytes("tail.png", &w, &h).size(), 16u);
}

TEST_F(ImageTest, SixteenBitPnmDecodesInsideItsBuffer) {
    // stb_image's own channel conversion reads such files past their end.
    struct {
        const char *label;
        std::string file;
        std::vector<uint8_t> rgba;
    } cases[] = {
        {"grey", std::string("P5 2 1 65535\n\xAB\xCD\x12\x34", 17), {0xAB, 0xAB, 0xAB, 255, 0x12, 0x12, 0x12, 255}},
        {"rgb", std::string("P6 1 1 65535\n\x01\x02\x7F\xFF\x80\x00", 19), {0x01, 0x7F, 0x80, 255}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.label);
        write_file("deep.pnm", c.file);
        int32_t w = 0, h = 0;
        EXPECT_EQ(load_bytes("deep.pnm", &w, &h), c.rgba);
    }
}

TEST_F(ImageTest, MissingOrUnknownFileGivesNothingAndKeepsSizes) {
    write_file("notes.png", "this is not an image at all");
    write_file("empty.png", "");
    // A missing file, text, and an empty file all fail in both calls and leave the outputs
    // untouched.
    for (const char *path : {"missing.png", "notes.png", "empty.png"}) {
        SCOPED_TRACE(path);
        int32_t w = -7, h = -9;
        EXPECT_EQ(image_load(path, &w, &h), nullptr);
        EXPECT_EQ(w, -7);
        EXPECT_EQ(h, -9);
        EXPECT_FALSE(image_info(path, &w, &h));
        EXPECT_EQ(w, -7);
    }
    EXPECT_EQ(image_load(nullptr, nullptr, nullptr), nullptr);
}

TEST_F(ImageTest, SizeOutputsAreOptional) {
    write_png("one.png", 1, 1, {0x11223344});
    // Null size pointers are accepted. Byte 0 is 0x11 and byte 3 is 0x44.
    uint8_t *pixels = image_load("one.png", nullptr, nullptr);
    ASSERT_NE(pixels, nullptr);
    EXPECT_EQ(pixels[0], 0x11);
    EXPECT_EQ(pixels[3], 0x44);
    image_free(pixels);
}

TEST_F(ImageTest, InfoReadsTheHeaderOnly) {
    write_png("wide.png", 5, 3, std::vector<uint32_t>(15, 0xFF0000FF));
    int32_t w = 0, h = 0;
    ASSERT_TRUE(image_info("wide.png", &w, &h));
    EXPECT_EQ(w, 5);
    EXPECT_EQ(h, 3);
}

TEST_F(ImageTest, EncodedPngDecodesBack) {
    const uint8_t white[4] = {255, 255, 255, 255};
    size_t size = 0;
    // The buffer belongs to the caller and is released with SDL_free. The size comes back through
    // the last argument.
    uint8_t *png = image_encode_png(white, 1, 1, &size);
    ASSERT_NE(png, nullptr);
    ASSERT_GT(size, 8u);
    EXPECT_EQ(memcmp(png, "\x89PNG\r\n\x1a\n", 8), 0);
    write_file("white.png", std::string((const char *)png, size));
    SDL_free(png);
    int32_t w = 0, h = 0;
    EXPECT_EQ(load_bytes("white.png", &w, &h), std::vector<uint8_t>({255, 255, 255, 255}));

    // A picture with every channel varying keeps every byte.
    std::vector<uint8_t> picture(7 * 5 * 4);
    // 37 is odd, so the 140 bytes are all different: a lossy colour-type reduction or a dropped
    // alpha channel would change some of them.
    for (size_t i = 0; i < picture.size(); ++i) picture[i] = (uint8_t)(i * 37 + 11);
    png = image_encode_png(picture.data(), 7, 5, &size);
    ASSERT_NE(png, nullptr);
    write_file("picture.png", std::string((const char *)png, size));
    SDL_free(png);
    EXPECT_EQ(load_bytes("picture.png", &w, &h), picture);
    EXPECT_EQ(w, 7);
    EXPECT_EQ(h, 5);
}

TEST_F(ImageTest, EncodeRefusesBadInput) {
    const uint8_t pixel[4] = {1, 2, 3, 4};
    struct {
        const uint8_t *pixels;
        int32_t w, h;
    } cases[] = {{nullptr, 1, 1}, {pixel, 0, 1}, {pixel, 1, 0}, {pixel, -1, 1}, {pixel, 1, -5}};
    for (const auto &c : cases) {
        size_t size = 99;
        EXPECT_EQ(image_encode_png(c.pixels, c.w, c.h, &size), nullptr);
        EXPECT_EQ(size, 0u);
    }
}

TEST_F(ImageTest, ScreenshotDirTurnsTheTransformOff) {
    static const char dir[] = "/games/mine";
    // Sets the transform on first, so the test shows that setting a directory clears it. The
    // directory is compared by pointer. Passing nullptr clears it again.
    SDL_AtomicSet(&ctx_->transform_on, 1);
    render_set_screenshot_dir(ctx_, dir);
    EXPECT_EQ(render_screenshot_dir(), dir);
    EXPECT_EQ(SDL_AtomicGet(&ctx_->transform_on), 0);
    render_set_screenshot_dir(nullptr, nullptr);
    EXPECT_EQ(render_screenshot_dir(), nullptr);
}

}  // namespace
