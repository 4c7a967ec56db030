/* BIOS backends: the active image's description and its kernel tables. C99 and C++ alike. */
#ifndef VANDORIEL_CORE_BIOS_BACKEND_H
#define VANDORIEL_CORE_BIOS_BACKEND_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct BiosImage {
    uint32_t kernel_ram_start;     /* first RAM address of the kernel the BIOS copies to RAM */
    uint32_t kernel_ram_end;       /* end of that window (exclusive) */
    uint32_t kernel_rom_offset;    /* ROM offset of the kernel's source copy */
    uint32_t shell_entry_anchor;
    uint32_t deliver_event_anchor;
    uint32_t rom_size;
    uint32_t rom_crc32;            /* CRC-32 of the ROM the image was translated from */
    uint32_t rom_digest2;
    const char *rom_sha256;
    const char *name;
    uint32_t built_in;
} BiosImage;

typedef struct BiosKernelBody {
    uint32_t key;   /* dispatch key (RAM address) */
    uint32_t start; /* body [start, end) in RAM */
    uint32_t end;
} BiosKernelBody;

typedef struct BiosPatchRange {
    uint32_t start;
    uint32_t end;
} BiosPatchRange;

/* Copies of the active backend's image record and table pointers (zero: no backend active). */
extern BiosImage psx_bios_image;
extern const BiosKernelBody *psx_bios_kernel_bodies;
extern uint32_t psx_bios_kernel_body_count;
extern const BiosPatchRange *psx_bios_kernel_patch_ranges;
extern uint32_t psx_bios_kernel_patch_range_count;

#ifdef __cplusplus
}
#endif

#endif
