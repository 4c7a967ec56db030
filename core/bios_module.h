/* BIOS module builder: turning a player's dump of a known console BIOS into a native BIOS module
 * once, caching it, and loading it as a backend. C99 and C++ alike. */
#ifndef VANDORIEL_CORE_BIOS_MODULE_H
#define VANDORIEL_CORE_BIOS_MODULE_H

#include <stddef.h>
#include <stdint.h>

#include "core/bios_backend.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The console BIOS images a module can be built from. One table serves the validation, the
 * module builder and the netplay front's BIOS descriptions. */
typedef struct PsxKnownBiosImage {
    const char *id;    /* in the names of built modules */
    const char *label; /* shown to the player */
    uint32_t crc32;
    uint32_t size;
} PsxKnownBiosImage;
extern const PsxKnownBiosImage psx_known_bios_images[4];

/* Non-zero when modules can be built under base_dir (a compiled-in backend and the toolchain). */
int psx_bios_module_supported(const char *base_dir);
/* The label of the known image with that CRC-32 when size is 524,288; else null. */
const char *psx_bios_module_known_id(uint32_t crc32, uint64_t size);
/* Non-zero when the file is a known image whose module is already in the cache. */
int psx_bios_module_is_cached(const char *bios_path, const char *base_dir);
/* A backend for the file, or null with the reason in error (cut to size - 1). */
const BiosBackend *psx_bios_module_acquire(const char *bios_path, const char *base_dir, int allow_build,
                                           char *error, size_t size);

#ifdef __cplusplus
}
#endif

#endif
