/* BIOS backends: the registry, the active backend, its image description and kernel tables.
 * C99 and C++ alike. */
#ifndef VANDORIEL_CORE_BIOS_BACKEND_H
#define VANDORIEL_CORE_BIOS_BACKEND_H

#include <stdint.h>

#include "core/cpu_state.h"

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

/* A BIOS backend: one translated BIOS image with its dispatcher. */
typedef struct BiosBackend {
    const BiosImage *image; /* a backend without an image is rejected everywhere */
    void (*dispatch)(CPUState *cpu, uint32_t target);
    void (*dispatch_call)(CPUState *cpu, uint32_t target, uint32_t return_address);
    const BiosKernelBody *kernel_bodies;
    uint64_t kernel_body_count;
    const BiosPatchRange *patch_ranges;
    uint64_t patch_range_count;
} BiosBackend;

/* The registry: up to 8 backends in registration order, seeded with the backends compiled into
 * the executable (psx_bios_builtin_registry). */
#define PSX_BIOS_REGISTRY_MAX 8
extern const BiosBackend *const psx_bios_builtin_registry[];
extern const uint32_t psx_bios_builtin_registry_count;
extern const BiosBackend *psx_bios_registry[PSX_BIOS_REGISTRY_MAX];
extern uint32_t psx_bios_registry_count;
extern const BiosBackend *psx_bios_active;

/* Seeds the registry if needed; the number of registered backends. */
uint32_t psx_bios_registry_seeded_count(void);
/* 1 when registered (or already registered), 0 when rejected (no image, or the registry full). */
int psx_bios_register(const BiosBackend *backend);
/* The first registered backend whose image is named name (exact match), or null. */
const BiosBackend *psx_bios_find(const char *name);
/* The first registered backend whose image is built in, or null. */
const BiosBackend *psx_bios_bundled(void);
/* 1 when a registered backend is a loaded module (image not built in). */
int psx_bios_has_selectable(void);
/* Makes the backend active (copies its image record and tables, switches the BIOS call shortcuts
 * off); 1 when done, 0 for a null backend or one without an image. */
int psx_bios_activate(const BiosBackend *backend);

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
