/* The fuzz targets carry their own stb_image and stb_truetype, compiled
   from the same Debian headers as the engine's libstb, so that libFuzzer's
   coverage reaches inside the decoders; the executable's definitions take
   the place of the shared library's. Built without UBSan: the PNM header
   reader overflows an int on long digit runs, which stb tolerates (a
   wrapped size is refused or decodes a small picture). */
#define STB_IMAGE_IMPLEMENTATION
#include <stb/stb_image.h>
#define STB_TRUETYPE_IMPLEMENTATION
#include <stb/stb_truetype.h>
