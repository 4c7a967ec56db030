// Fuzz target: replacement images as both pack layouts decode them. The input is one encoded
// image; it is probed and decoded as the Crcpair layout reads its images (PNG only) and as the
// Hashname layout does (PNG, JPEG or WebP), each against a small and a large decoded-size budget,
// so the header probe, the budget, the format rule and a PNG's inflated-size check all see it
// before the decoders do.
#include "content/texture_image.h"

#include <cstddef>
#include <cstdint>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    for (const uint32_t formats : {uint32_t(kTextureImagePng), uint32_t(kTextureImageAnyFormat)}) {
        for (const uint64_t budget : {uint64_t(64) << 10, uint64_t(64) << 20}) {
            TextureImageProbe probe;
            DecodedTextureImage image;
            std::string error;
            const bool probed = texture_image_probe(data, size, budget, &probe, &error, formats);
            const bool decoded = texture_image_decode(data, size, budget, &image, &error, formats);
            // A decoded image always passed the probe, at the size the probe read.
            if (decoded && (!probed || image.width != probe.width || image.height != probe.height ||
                            image.pixels.size() != size_t(image.width) * size_t(image.height) * 4))
                __builtin_trap();
        }
    }
    return 0;
}
