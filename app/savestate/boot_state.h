/* Machine state images: the byte format of a complete snapshot of the emulated console, its writer
 * and its loader.
 *
 * An image is a 36-byte header followed by tagged sections (CPU registers, RAM, scratchpad, every
 * device's state, the runtime's bookkeeping that translated code depends on). One format serves
 * the save-state slot files, the in-memory snapshots of the determinism self-check, the rollback
 * copy taken before every slot load, and the one-shot capture file written when the title first
 * reaches its own code.
 *
 * Each device owns its section's payload; this module fixes the section ids, their order and size
 * rules, and checks every section (and, for a compressed one, its stated length) before anything
 * is inflated or applied, so a bad image is refused with the machine untouched.
 *
 * C99 and C++ alike. Emulation thread only. */
#ifndef VANDORIEL_APP_BOOT_STATE_H
#define VANDORIEL_APP_BOOT_STATE_H

#include <stddef.h>
#include <stdint.h>
#include <stdio.h>

#include "core/cpu_state.h"
#include "overlay/shard_abi.h"

#ifdef __cplusplus
extern "C" {
#endif

#define BOOT_STATE_MAGIC 0x50535842u        /* "BXSP" */
#define BOOT_STATE_VERSION 9u
#define BOOT_STATE_VERSION_MIN 7u
#define BOOT_STATE_CODEGEN_HASH OVERLAY_CODEGEN_HASH /* code-generation configuration of the translations */
#define BOOT_STATE_ABI_TAG OVERLAY_SHARD_ABI
#define BOOT_STATE_CODEGEN_VER OVERLAY_CODEGEN_VERSION
/* The build's execution identity (the first eight digits of the build hash printed at start-up):
 * an image carries it in its layout cookie, so it only loads under the same execution profile. */
#define BOOT_STATE_EXEC_IDENTITY 0xA4579985u
#define BOOT_STATE_COOKIE_RAM_8MB 0x384D4252u
#define BOOT_STATE_HEADER_BYTES 36u
#define BOOT_STATE_SECTION_HEADER_BYTES 16u
#define BOOT_STATE_MAX_IMAGE_BYTES (64u * 1024u * 1024u)
#define BOOT_STATE_CPU_BYTES 524u

/* Section ids. */
enum {
    BOOT_SEC_CPU = 1,
    BOOT_SEC_RAM = 2,
    BOOT_SEC_SCRATCHPAD = 3,
    BOOT_SEC_IRQ = 4,
    BOOT_SEC_TIMERS = 5,
    BOOT_SEC_CLOCK = 6,
    BOOT_SEC_GPU = 7,
    BOOT_SEC_VRAM = 8,
    BOOT_SEC_SPU = 9,
    BOOT_SEC_SPU_RAM = 10,
    BOOT_SEC_CDROM = 11,
    BOOT_SEC_DMA = 12,
    BOOT_SEC_SIO = 13,
    BOOT_SEC_DIRTY_BITMAP = 14,
    BOOT_SEC_MDEC = 15,
    BOOT_SEC_ICACHE = 16,
    BOOT_SEC_MOD_MEMORY = 17,
    BOOT_SEC_GAME_STARTED = 18,
    BOOT_SEC_CYCLE_SCALE = 19,
    BOOT_SEC_CPU_TIMING = 20,
    BOOT_SEC_CD_AUDIO = 21,
    BOOT_SEC_TIMER_SYNC = 22
};

/* Where an image goes: an open stream, or (file null) a growable memory buffer that the writer
 * owns until it hands it to the caller. raw: never compress, and take VRAM from the mirror. */
typedef struct StateWriter {
    FILE *file;
    uint8_t *data;
    size_t used;
    size_t capacity;
    int raw;
} StateWriter;

/* Writers; 1 on success, 0 on failure. bios and entry go into the header. */
int boot_state_save_to(StateWriter *writer, const CPUState *cpu, uint32_t bios, uint32_t entry);
/* Replaces the file at path as a whole (temporary file, fsync, rename): a failed or interrupted
 * save leaves the previous file as it was. */
int boot_state_save(const CPUState *cpu, uint32_t bios, uint32_t entry, const char *path);
/* Image in a fresh malloc'd buffer the caller frees; compressed sections. */
int boot_state_save_buffer(const CPUState *cpu, uint32_t bios, uint32_t entry, uint8_t **out, size_t *out_len);
/* The same, raw (no compression, VRAM from the mirror): self-check snapshots, rollback copies. */
int boot_state_save_buffer_raw(const CPUState *cpu, uint32_t bios, uint32_t entry, uint8_t **out,
                               size_t *out_len);

/* Header check: 1 when the image may be loaded by this build with this BIOS and entry point.
 * With a reason buffer it collects every reason for refusal, comma-joined. */
int boot_state_check_buffer(const uint8_t *image, uint64_t length, uint32_t bios, uint32_t entry, char *reason,
                            size_t reason_size);

/* What a load did. REJECTED: nothing was changed. APPLY_FAILED: a device refused its section after
 * others were applied, so the machine is partly restored (the caller reloads a rollback copy). */
enum {
    BOOT_STATE_LOAD_OK = 1,
    BOOT_STATE_LOAD_REJECTED = 0,
    BOOT_STATE_LOAD_APPLY_FAILED = -1
};
int boot_state_load_buffer_status(const uint8_t *image, uint64_t length, uint32_t bios, uint32_t entry,
                                  CPUState *cpu);
int boot_state_load_status(const char *path, uint32_t bios, uint32_t entry, CPUState *cpu);
/* The same, 1 loaded or 0 not. */
int boot_state_load_buffer(const uint8_t *image, uint64_t length, uint32_t bios, uint32_t entry, CPUState *cpu);
int boot_state_load(const char *path, uint32_t bios, uint32_t entry, CPUState *cpu);

/* Monotonic milliseconds. */
double boot_state_mono_ms(void);

/* One-shot capture: armed with a path, written by the first boot_state_trigger_capture (the moment
 * the title first runs its own code), then disarmed. */
void boot_state_set_capture(const char *path, uint32_t bios, uint32_t entry);
void boot_state_trigger_capture(CPUState *cpu);

/* The VRAM mirror of raw snapshots: rows copied by the last VRAM section (512 = all), whether that
 * copy was incremental, and a reset that invalidates the mirror. */
uint32_t boot_state_last_vram_dirty_rows(void);
int boot_state_last_vram_incremental(void);
void boot_state_vram_mirror_reset(void);

/* The root-counter section: the five groups of timers_get_snapshot packed without gaps (48 bytes);
 * the state digests take the same bytes. */
void boot_state_pack_timers(uint8_t out[48]);

/* The CPU register word for GTE data register 31 (LZCR) derived from register 30 (LZCS): 32 for 0
 * or all ones, else the count of leading bits equal to the sign bit. */
uint32_t boot_state_lzcr_of(uint32_t lzcs);

#ifdef __cplusplus
}
#endif

#endif
