/* Compiled-in images: the tables and constants each translated image carries, and how an image
 * is linked into the executable.
 *
 * An image is one translation of guest code into C functions (CPUState *ctx) that follow the
 * translated-code contract: the title image (the title's executable) and a BIOS image (our BIOS
 * ROM with its kernel and shell). The recompiler emits, with each image, the tables below and one
 * record of the image's constants; the dispatcher (core/dispatch) reads only these, so nothing in
 * the runtime is tied to the layout of one particular BIOS or title build.
 *
 * Linking an image in. The runtime is a static library: an object in it that nothing references is
 * left out by the linker, so an image's objects are linked straight into the executable (not
 * archived into the runtime library), and each image registers itself from a static initialiser
 * (a C constructor) in its own object:
 *   - a BIOS image defines its backend with PSX_DEFINE_BIOS_BACKEND, whose constructor adds it to
 *     the built-in backend list (psx_bios_builtin_add; the registry copies that list in);
 *   - a title image defines its record and PSX_DEFINE_TITLE_IMAGE, whose constructor installs it
 *     as the one title image (psx_title_image_install).
 * The product links exactly one title image, or none: with no title image installed (none linked,
 * or set aside at start-up for a disc it was not translated from), every title query
 * (psx_game_address_in_text, psx_game_is_function_entry, psx_game_text_native_ok,
 * psx_game_text_native_ok_full, psx_dispatch_game_compiled) answers 0. Both constructors also set
 * g_psx_cps_mode. The registration functions may equally be called by hand (tests do).
 *
 * C99 and C++ alike, C linkage: generated C includes this header. */
#ifndef VANDORIEL_TRANSLATED_PSX_IMAGE_H
#define VANDORIEL_TRANSLATED_PSX_IMAGE_H

#include <stdint.h>

#include "core/bios_backend.h"
#include "core/cpu_state.h"

#ifdef __cplusplus
extern "C" {
#endif

/* A translated function, stub or continuation. */
typedef void (*PsxTranslatedFn)(CPUState *ctx);

/* ---- Title image tables --------------------------------------------------------------------- */

/* One row per function entry (resume_pc 0) and per resume point (resume_pc = guest_addr), sorted
 * by guest_addr (KSEG0 addresses). The row's code ranges are code_ranges[range_first] onwards,
 * range_count of them; a row with range_count 0 is never run natively. */
typedef struct GameDispatchEntry {
    uint32_t guest_addr;
    uint32_t resume_pc;
    uint32_t range_first;
    uint32_t range_count;
    PsxTranslatedFn fn;
} GameDispatchEntry;

/* The MIPS code a translated function was made from: [start, start + length) guest bytes. The
 * layout matches the code-coherence range record (DirtyRamRange), which checks these ranges. */
typedef struct GameCodeRange {
    uint32_t start;
    uint32_t length;
} GameCodeRange;

/* The title image's record. The lookup window is one index entry per 4-byte word from the
 * physical text base to text base + text_last_offset inclusive; index[i] is 0 for no row, else
 * row number + 1. The wider text window (psx_game_address_in_text) is whole 2 KiB pages:
 * physical [text_page_lo, text_page_lo + text_page_span).
 *
 * The source digest names the executable the image was translated from: the bytes it loads at
 * physical [source_lo, source_lo + source_size) (code and data; gaps between an ELF's sections are
 * zero, as in a PS-X EXE made from the same program) and their SHA-256. Start-up compares it with
 * the boot executable of the disc being run: a translation only stands for the code it was made
 * from, so an image whose source the disc does not hold is set aside for the run. source_size 0:
 * no digest, the image can never be confirmed. */
typedef struct PsxTitleImageRecord {
    const char *name;
    const GameDispatchEntry *dispatch;   /* sorted by guest_addr */
    uint32_t dispatch_count;
    const GameCodeRange *code_ranges;
    uint32_t code_range_count;
    const uint32_t *dispatch_index;      /* text_last_offset / 4 + 1 entries (32-bit: an executable
                                          * of a megabyte and more needs more rows than 16 bits count) */
    uint32_t text_base;                  /* physical address of the first indexed word */
    uint32_t text_last_offset;           /* byte offset of the last indexed word */
    uint32_t text_page_lo;               /* multiple of 0x800 */
    uint32_t text_page_span;             /* multiple of 0x800 */
    uint32_t source_lo;                  /* physical load address of the translated executable */
    uint32_t source_size;                /* bytes it loads */
    uint8_t source_sha256[32];           /* SHA-256 of those bytes */
} PsxTitleImageRecord;

/* ---- BIOS image tables ---------------------------------------------------------------------- */

/* One row per translated BIOS function, stub or continuation, sorted ascending by key: kernel
 * code by its physical RAM address, ROM code (shell included) by its physical ROM address. */
typedef struct BiosDispatchEntry {
    uint32_t key;
    uint32_t reserved; /* 0 */
    PsxTranslatedFn fn;
} BiosDispatchEntry;

/* The BIOS image's record: its table and the windows its dispatcher maps run-time addresses
 * through.
 *   kernel window: the kernel runs from RAM [kernel_ram_start, kernel_ram_end) and is keyed by
 *     that RAM address; its source copy sits in the ROM at kernel_rom_offset, and a target in
 *     that copy (physical 0x1FC00000 + kernel_rom_offset + n) is looked up as kernel_ram_start + n.
 *   shell window: the shell runs from RAM [shell_ram_start, shell_ram_start + shell_size) but is
 *     keyed by its ROM address shell_rom_base + n. shell_size 0: the image has no shell. */
typedef struct PsxBiosImageRecord {
    const BiosDispatchEntry *table;
    uint32_t table_size;
    uint32_t kernel_ram_start;
    uint32_t kernel_ram_end;
    uint32_t kernel_rom_offset;
    uint32_t shell_ram_start;
    uint32_t shell_size;
    uint32_t shell_rom_base;
} PsxBiosImageRecord;

/* ---- Registration (core/bios_backend.cpp, core/dispatch.cpp) -------------------------------- */

/* Adds a compiled-in backend to the built-in list (at most 8; null is ignored). Once the registry
 * has been seeded the backend is registered at once as well. */
void psx_bios_builtin_add(const BiosBackend *backend);

/* Installs the one title image the title queries answer from; null uninstalls (start-up does so
 * to set aside an image that does not belong to the disc). */
void psx_title_image_install(const PsxTitleImageRecord *image);
/* The installed title image, or null. */
const PsxTitleImageRecord *psx_title_image(void);
/* 1 when the installed title image was translated from the bytes a guest executable loads at
 * physical [lo, lo + size): they cover the image's source range and hash to its source digest.
 * 0 with no image installed, an image without a digest, or null or too few bytes. */
int psx_title_image_source_matches(uint32_t lo, const uint8_t *bytes, uint32_t size);

/* The dispatcher of a BIOS image (core/dispatch.cpp): runs guest code from target until nothing is
 * pending (ret 0) or until a guest call returns to ret on the caller's stack. */
void psx_dispatch_impl(const PsxBiosImageRecord *image, CPUState *ctx, uint32_t target, uint32_t ret);

extern int32_t g_psx_cps_mode;

/* Defines a BIOS image's backend from its record, image description and kernel tables:
 * PREFIX##_psx_dispatch, PREFIX##_psx_dispatch_call, PREFIX##_psx_bios_backend, and the static
 * initialiser that adds the backend to the built-in list.
 *
 * Compiled with PSX_BIOS_MODULE defined (the BIOS module build), the same tables make a module
 * library instead: no static initialiser, and the exports of the module ABI (core/bios_module.h),
 * whose backend describes a loaded module (built_in 0) and whose emitter identity is the one the
 * tables define (PSX_EMITTER_IDENTITY, written by the recompiler before it includes this header).
 * Everything else in the library stays hidden. */
#ifdef PSX_BIOS_MODULE
#include "core/bios_module.h"
#include "translated/codegen.h"
#ifndef PSX_EMITTER_IDENTITY
#error "a BIOS module's tables define the emitter identity of the recompiler that wrote them"
#endif
#define PSX_MODULE_EXPORT __attribute__((visibility("default")))
#define PSX_DEFINE_BIOS_BACKEND(PREFIX, RECORD, IMAGE, BODIES, BODY_COUNT, PATCHES, PATCH_COUNT)     \
    static void PREFIX##_psx_dispatch(CPUState *ctx, uint32_t target)                             \
    {                                                                                             \
        psx_dispatch_impl(&(RECORD), ctx, target, 0);                                             \
    }                                                                                             \
    static void PREFIX##_psx_dispatch_call(CPUState *ctx, uint32_t target, uint32_t ret)          \
    {                                                                                             \
        psx_dispatch_impl(&(RECORD), ctx, target, ret);                                           \
    }                                                                                             \
    static BiosImage PREFIX##_psx_module_image;                                                   \
    static BiosBackend PREFIX##_psx_module_backend;                                               \
    PSX_MODULE_EXPORT uint32_t psx_bios_module_abi(void) { return PSX_BIOS_MODULE_ABI; }          \
    PSX_MODULE_EXPORT uint32_t psx_bios_module_codegen_hash(void) { return OVERLAY_CODEGEN_HASH; } \
    PSX_MODULE_EXPORT uint32_t psx_bios_module_emitter(void) { return PSX_EMITTER_IDENTITY; }      \
    PSX_MODULE_EXPORT int psx_bios_module_init(void *const *services, const BiosModuleCallbacks *cb) \
    {                                                                                             \
        return services != 0 && cb != 0 && cb->size == sizeof(BiosModuleCallbacks);             \
    }                                                                                             \
    PSX_MODULE_EXPORT const BiosBackend *psx_bios_module_backend(void)                            \
    {                                                                                             \
        PREFIX##_psx_module_image = (IMAGE);                                                      \
        PREFIX##_psx_module_image.built_in = 0;                                                   \
        PREFIX##_psx_module_backend.image = &PREFIX##_psx_module_image;                           \
        PREFIX##_psx_module_backend.dispatch = PREFIX##_psx_dispatch;                             \
        PREFIX##_psx_module_backend.dispatch_call = PREFIX##_psx_dispatch_call;                   \
        PREFIX##_psx_module_backend.kernel_bodies = (BODIES);                                     \
        PREFIX##_psx_module_backend.kernel_body_count = (BODY_COUNT);                             \
        PREFIX##_psx_module_backend.patch_ranges = (PATCHES);                                     \
        PREFIX##_psx_module_backend.patch_range_count = (PATCH_COUNT);                            \
        return &PREFIX##_psx_module_backend;                                                      \
    }
#else
#define PSX_DEFINE_BIOS_BACKEND(PREFIX, RECORD, IMAGE, BODIES, BODY_COUNT, PATCHES, PATCH_COUNT)     \
    void PREFIX##_psx_dispatch(CPUState *ctx, uint32_t target)                                    \
    {                                                                                             \
        psx_dispatch_impl(&(RECORD), ctx, target, 0);                                             \
    }                                                                                             \
    void PREFIX##_psx_dispatch_call(CPUState *ctx, uint32_t target, uint32_t ret)                 \
    {                                                                                             \
        psx_dispatch_impl(&(RECORD), ctx, target, ret);                                           \
    }                                                                                             \
    const BiosBackend PREFIX##_psx_bios_backend = {&(IMAGE), PREFIX##_psx_dispatch,               \
                                                   PREFIX##_psx_dispatch_call, (BODIES),          \
                                                   (BODY_COUNT), (PATCHES), (PATCH_COUNT)};       \
    __attribute__((constructor)) static void PREFIX##_psx_cps_mark_bios_ctor(void)                \
    {                                                                                             \
        g_psx_cps_mode = 1;                                                                       \
        psx_bios_builtin_add(&PREFIX##_psx_bios_backend);                                         \
    }
#endif

/* Installs a title image's record from its static initialiser. */
#define PSX_DEFINE_TITLE_IMAGE(RECORD)                                                            \
    __attribute__((constructor)) static void psx_cps_mark_game_ctor(void)                         \
    {                                                                                             \
        g_psx_cps_mode = 1;                                                                       \
        psx_title_image_install(&(RECORD));                                                       \
    }

#ifdef __cplusplus
}
#endif

#endif
