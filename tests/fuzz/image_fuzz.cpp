// libFuzzer harness for image headers and decoding: any file must either be
// refused or decode within the size limits, without crashing or hanging.
#include <stddef.h>
#include <stdint.h>

#include "render/image.h"

// A smaller limit than the renderer's keeps each run quick; the refusal
// path is the same.
extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    image_set_max_size(4096, 4096);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    int32_t w = 0, h = 0;
    bool known = image_info_bytes(data, size, &w, &h);
    uint8_t *pixels = image_load_bytes(data, size, &w, &h);
    if (pixels) {
        // A decoded picture was allowed, and its header said so.
        if (!known || !image_size_allowed(w, h)) __builtin_trap();
        volatile uint8_t last = pixels[(size_t)w * h * 4 - 1];
        (void)last;
    }
    image_free(pixels);
    return 0;
}
