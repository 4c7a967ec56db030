/* BIOS module builder: turning a player's dump of a known console BIOS into a native BIOS module
 * once, caching it, and loading it as a backend.
 *
 * A module is a shared library that the toolchain beside the executable (overlay_toolchain/: the
 * build script run by python3, our recompiler as "vandoriel-bios", the runtime headers translated
 * code includes, and the C compiler named in compiler.txt) builds from the dump's bytes alone. It
 * lives in "BASE/cache/bios/linux-x64/bm2_0bea7895_f2/ID_CRC.so" and is loaded only when the
 * SHA-256 of its bytes is on the runtime's trusted-library list, which this module extends when a
 * build it started finishes. A module exports the four functions of the module ABI below; its
 * translated code calls the runtime's translated-code helpers (core/psx_inline.h, the image
 * dispatcher of translated/psx_image.h), which the executable exports.
 *
 * C99 and C++ alike. Main thread only (start-up). */
#ifndef VANDORIEL_CORE_BIOS_MODULE_H
#define VANDORIEL_CORE_BIOS_MODULE_H

#include <stddef.h>
#include <stdint.h>

#include "core/bios_backend.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The module ABI tag a module's "psx_bios_module_abi" must answer; its code-generation hash must be
 * the shard ABI's (OVERLAY_CODEGEN_HASH), and its "psx_bios_module_emitter" this build's emitter
 * identity (core/emitter_identity.h: a module from another recompiler, or from before modules named
 * theirs, is built again). Generation and flavour are part of the cache path. */
#define PSX_BIOS_MODULE_ABI 0x20002u
#define PSX_BIOS_MODULE_GENERATION 2
#define PSX_BIOS_MODULE_FLAVOUR 2

/* The console BIOS images a module can be built from. One table serves the validation, the
 * module builder and the netplay front's BIOS descriptions. */
typedef struct PsxKnownBiosImage {
    const char *id;    /* in the names of built modules */
    const char *label; /* shown to the player */
    uint32_t crc32;
    uint32_t size;
} PsxKnownBiosImage;
extern const PsxKnownBiosImage psx_known_bios_images[4];

/* The host services handed to a module's initialisation export: 24 slots of 8 bytes, slot 0 the
 * table's size (192), then functions and the addresses of runtime variables, in this order. */
typedef struct BiosModuleCallbacks {
    uint64_t size;
    void (*arith_overflow)(CPUState *ctx);
    void (*break_trap)(CPUState *ctx, uint32_t code, uint32_t address);
    void (*unaligned_access)(CPUState *ctx, uint32_t address, uint32_t pc);
    void (*rfe_escape_check)(CPUState *ctx);
    int (*dirty_ram_dispatch)(CPUState *ctx, uint32_t target, uint32_t stop);
    int (*dirty_ram_is_dirty)(uint32_t addr);
    int (*dirty_ram_text_native_ok)(uint32_t phys);
    int (*kernel_bless_dispatchable)(uint32_t key);
    int (*game_address_in_text)(uint32_t addr);
    int (*is_game_started)(void);
    void (*fntrace_record)(CPUState *ctx, uint32_t target);
    void (*trace_dispatch)(uint32_t target);
    void (*log_probe)(uint32_t probe, uint32_t value);
    void (*segment_miss_record_kind)(uint32_t target, uint32_t home, uint32_t ra, uint32_t sp, uint32_t frame,
                                     uint32_t kind);
    int (**bios_hle_hook)(CPUState *ctx, uint32_t e);
    int32_t *dispatch_depth;
    uint64_t *static_hits;
    uint32_t *current_func_addr;
    uint64_t *bail_flattened;
    uint32_t *ram_mask;
    uint64_t *frame_count;
    uint32_t *mod_guest_functions;
    int (*mod_dispatch_guest_function)(CPUState *ctx, uint32_t target);
} BiosModuleCallbacks;

/* The exports of a module library (C linkage). */
typedef uint32_t (*PsxBiosModuleAbiFn)(void);
typedef uint32_t (*PsxBiosModuleCodegenHashFn)(void);
typedef uint32_t (*PsxBiosModuleEmitterFn)(void);
typedef int (*PsxBiosModuleInitFn)(void *const *services, const BiosModuleCallbacks *callbacks);
typedef const BiosBackend *(*PsxBiosModuleBackendFn)(void);

/* Progress of a build: fraction in [0, 1], or -1 when only the text is new. */
typedef void (*PsxBiosModuleProgressFn)(void *context, float fraction, const char *text);
void psx_bios_module_set_progress(PsxBiosModuleProgressFn fn, void *context);
/* The text of the last note (empty before the first). */
const char *psx_bios_module_last_message(void);

/* Non-zero when modules can be built under base_dir (a compiled-in backend and the toolchain). */
int psx_bios_module_supported(const char *base_dir);
/* The label of the known image with that CRC-32 when size is 524,288; else null. */
const char *psx_bios_module_known_id(uint32_t crc32, uint64_t size);
/* The module's cache path for a known image id; 1 when it fitted into buffer. */
int psx_bios_module_cache_path(const char *base_dir, const char *id, uint32_t crc32, char *buffer, size_t size);
/* Non-zero when the file is a known image whose module is already in the cache. */
int psx_bios_module_is_cached(const char *bios_path, const char *base_dir);
/* Fills the host services for a module. */
void psx_bios_module_fill_callbacks(BiosModuleCallbacks *table);
/* Loads, checks and registers the module at path: its backend, or null with the reason in error. */
const BiosBackend *psx_bios_module_load(const char *module_path, char *error, size_t size);
/* A backend for the file, or null with the reason in error (cut to size - 1): a registered one
 * built from the same image, the cached module, or (when allow_build) a module built now. */
const BiosBackend *psx_bios_module_acquire(const char *bios_path, const char *base_dir, int allow_build,
                                           char *error, size_t size);

/* How long a build may run before it is stopped, in seconds (default 1,800; tests shorten it). */
void psx_bios_module_set_build_time_limit(unsigned seconds);

#ifdef __cplusplus
}
#endif

#endif
