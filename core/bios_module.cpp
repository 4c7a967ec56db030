// BIOS module builder: which images can become modules, and whether one is available.
//
// Still missing (the BIOS module issue completes this module in place): the toolchain probe, the
// module cache, the build job and the loader. Until then no toolchain is ever found, so modules
// cannot be built and none is cached; only the known-image lookup is real.

#include "core/bios_module.h"

#include <cstdio>

extern "C" const PsxKnownBiosImage psx_known_bios_images[4] = {
    {"SCPH1001", "SCPH-1001", 0x37157331u, 524288u},
    {"SCPH5500", "SCPH-5500", 0xFF3EEB8Cu, 524288u},
    {"SCPH5501", "SCPH-5501", 0x8D8CB7E4u, 524288u},
    {"SCPH5552", "SCPH-5552", 0xD786F0B9u, 524288u},
};

extern "C" int psx_bios_module_supported(const char *)
{
    return 0;
}

extern "C" const char *psx_bios_module_known_id(uint32_t crc32, uint64_t size)
{
    if (size != 0x80000u) return nullptr;
    for (const PsxKnownBiosImage &img : psx_known_bios_images)
        if (img.crc32 == crc32) return img.label;
    return nullptr;
}

extern "C" int psx_bios_module_is_cached(const char *, const char *)
{
    return 0;
}

extern "C" const BiosBackend *psx_bios_module_acquire(const char *, const char *, int, char *error, size_t size)
{
    if (error && size) std::snprintf(error, size, "no overlay toolchain beside the executable (or no compiler)");
    return nullptr;
}
