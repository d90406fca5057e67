#pragma once
// Screenshots the engine wrote, read back as pixels with the game's own
// coordinates (origin at the bottom left, y up).

#include <lodepng.h>
#include <stdlib.h>

#include <string>
#include <vector>

struct harness_rgba {
    int r, g, b, a;
};

struct harness_picture {
    int width = 0, height = 0;
    std::vector<unsigned char> pixels;  // RGBA, top row first
};

inline bool harness_picture_load(harness_picture *pic, const std::string &path)
{
    unsigned char *data = nullptr;
    unsigned w = 0, h = 0;
    if (lodepng_decode32_file(&data, &w, &h, path.c_str()) != 0) return false;
    pic->pixels.assign(data, data + (size_t)w * h * 4);
    free(data);
    pic->width = (int)w;
    pic->height = (int)h;
    return true;
}

// {-1, -1, -1, -1} outside the picture.
inline harness_rgba harness_picture_at(const harness_picture &pic, int x, int y)
{
    if (x < 0 || y < 0 || x >= pic.width || y >= pic.height) return {-1, -1, -1, -1};
    size_t i = ((size_t)(pic.height - 1 - y) * pic.width + x) * 4;
    return {pic.pixels[i], pic.pixels[i + 1], pic.pixels[i + 2], pic.pixels[i + 3]};
}

// Whether some pixel of the box [x0, x1] x [y0, y1] has the colour (r, g, b
// within tolerance; alpha not compared).
inline bool harness_picture_any(const harness_picture &pic, int x0, int y0, int x1, int y1, harness_rgba c,
                                int tolerance = 0)
{
    for (int y = y0; y <= y1; y++)
        for (int x = x0; x <= x1; x++) {
            harness_rgba p = harness_picture_at(pic, x, y);
            if (abs(p.r - c.r) <= tolerance && abs(p.g - c.g) <= tolerance && abs(p.b - c.b) <= tolerance)
                return true;
        }
    return false;
}
