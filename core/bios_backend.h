/* BIOS backends: the registry of known backends, the active one, and the core's entry points for
 * running guest code (psx_dispatch, psx_dispatch_call), which forward to the active backend's
 * dispatcher.
 *
 * A backend is one translated BIOS image with its dispatcher: a compiled-in image (registered from
 * its static initialiser, translated/psx_image.h) or a BIOS module library loaded at run time.
 * Exactly one is active; its image record and kernel tables are copied into the globals below,
 * which the memory bus, code coherence and the BIOS call shortcuts read.
 *
 * C99 and C++ alike. Emulation thread only (start-up runs on the same thread before the guest). */
#ifndef VANDORIEL_CORE_BIOS_BACKEND_H
#define VANDORIEL_CORE_BIOS_BACKEND_H

#include <stdint.h>

#include "core/cpu_state.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The description of a translated BIOS image; read-only, one per backend. */
typedef struct BiosImage {
    uint32_t kernel_ram_start;     /* first RAM address of the kernel the BIOS copies to RAM */
    uint32_t kernel_ram_end;       /* end of that window (exclusive) */
    uint32_t kernel_rom_offset;    /* ROM offset of the kernel's source copy */
    uint32_t shell_entry_anchor;   /* physical address of the shell's entry; 0 = none */
    uint32_t deliver_event_anchor; /* address an event handler returns to from the shortcuts; 0 = none */
    uint32_t rom_size;             /* bytes of the ROM image */
    uint32_t rom_crc32;            /* CRC-32 of the ROM the image was translated from */
    uint32_t rom_digest2;          /* a second 32-bit digest of that ROM */
    const char *rom_sha256;        /* that ROM's SHA-256, 64 lower-case hex digits */
    const char *name;              /* backend name, matched by psx_bios_find */
    uint32_t built_in;             /* 1: compiled into the executable; 0: a loaded module */
} BiosImage;

/* For every kernel-window key, the RAM body the kernel bless compares with the ROM copy. */
typedef struct BiosKernelBody {
    uint32_t key;   /* dispatch key (RAM address) */
    uint32_t start; /* body [start, end) in RAM */
    uint32_t end;
} BiosKernelBody;

/* Kernel RAM the guest may patch without losing the bless. */
typedef struct BiosPatchRange {
    uint32_t start;
    uint32_t end;
} BiosPatchRange;

typedef struct BiosBackend {
    const BiosImage *image; /* a backend without an image is rejected everywhere */
    void (*dispatch)(CPUState *ctx, uint32_t target);
    void (*dispatch_call)(CPUState *ctx, uint32_t target, uint32_t return_address);
    const BiosKernelBody *kernel_bodies;
    uint64_t kernel_body_count;
    const BiosPatchRange *patch_ranges;
    uint64_t patch_range_count;
} BiosBackend;

#define PSX_BIOS_REGISTRY_MAX 8

/* The built-in list (backends compiled into the executable, filled by their static
 * initialisers) and the registry (registration order; never shrinks). */
extern const BiosBackend *psx_bios_builtin_registry[PSX_BIOS_REGISTRY_MAX];
extern uint32_t psx_bios_builtin_registry_count;
extern const BiosBackend *psx_bios_registry[PSX_BIOS_REGISTRY_MAX];
extern uint32_t psx_bios_registry_count;
extern const BiosBackend *psx_bios_active; /* null: none */

/* Copies of the active backend's image record and table pointers (zero: no backend active). */
extern BiosImage psx_bios_image;
extern const BiosKernelBody *psx_bios_kernel_bodies;
extern uint32_t psx_bios_kernel_body_count;
extern const BiosPatchRange *psx_bios_kernel_patch_ranges;
extern uint32_t psx_bios_kernel_patch_range_count;

/* Seeds the registry from the built-in list (also done on first use by the functions below). */
void psx_bios_registry_ctor(void);
/* Seeds if needed; the number of registered backends. */
uint32_t psx_bios_registry_seeded_count(void);
/* 1 when registered (or already registered), 0 when rejected (null, no image, registry full). */
int psx_bios_register(const BiosBackend *backend);
/* First registered backend whose image name equals name exactly; null for none or a null name. */
const BiosBackend *psx_bios_find(const char *name);
/* First registered backend with built_in set, or null. */
const BiosBackend *psx_bios_bundled(void);
/* 1 when a registered backend is a loaded module (built_in 0). */
int psx_bios_has_selectable(void);
/* Makes the backend active (it need not be registered): copies its image record and tables and
 * switches the BIOS call shortcuts off. 0 for null or a backend without an image. */
int psx_bios_activate(const BiosBackend *backend);

/* Run guest code through the active backend from target, until nothing is pending
 * (psx_dispatch) or until a guest call returns to return_address on the caller's stack
 * (psx_dispatch_call). With no active backend they return at once, leaving ctx untouched. */
void psx_dispatch(CPUState *ctx, uint32_t target);
void psx_dispatch_call(CPUState *ctx, uint32_t target, uint32_t return_address);

#ifdef __cplusplus
}
#endif

#endif
