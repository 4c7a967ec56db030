/* The native overlay shard loader.
 *
 * Native overlay shards are shared libraries translated from overlays the title loads into RAM at
 * run time (overlay/shard_abi.h for their ABI, overlay/shard_cache.h for where they live,
 * overlay/shard_manifest.h for the manifest beside each). The loader indexes the shard cache, loads
 * a library when guest code first runs in its region, registers each of its translated functions as
 * a candidate for its guest address, and, on every dispatch the dirty-RAM dispatcher or the
 * interpreter offers it, runs a candidate natively while guest RAM still holds exactly the code it
 * was translated from (its CRC over its code ranges, kept cheap by page write generations);
 * otherwise the caller interprets. Guest stores into a running shard's code blacklist it. In diff
 * mode a shard's first calls run interpreted and are replayed natively on a copy of the state, and
 * a shard whose replay diverges runs interpreted for the rest of the run.
 *
 * Freshly published libraries (the overlay compile job, overlay/autocompile.h) are checked and
 * loaded on the job's publish-prepare thread and registered on the emulation thread; at start-up a
 * background thread loads some cached libraries ahead of their first use (pre-warming) and holds
 * them until the loader loads them itself. Status getters, JSON dumps and an optional fingerprint
 * log of register states around shard calls serve the debug server and the reports.
 *
 * Emulation thread, except overlay_loader_init, which runs once on the overlay bootstrap's worker
 * thread before the guest runs, overlay_loader_callbacks, and the publication checks and
 * preparation, which run on the publish-prepare thread. C99 and C++ alike. */
#ifndef VANDORIEL_OVERLAY_SHARD_LOADER_H
#define VANDORIEL_OVERLAY_SHARD_LOADER_H

#include <stddef.h>
#include <stdint.h>

#include "core/cpu_state.h"
#include "core/overlay_hooks.h"

#ifdef __cplusplus
extern "C" {
#endif

/* ---- Start-up, cache scans and loading ---------------------------------------------------------- */

/* Initialises the loader once: the cache root (at most 511 characters), the game id (63) and the
 * configuration hash key the cache directory; scans the cache, loads the BIOS-resident libraries,
 * reads the loader's environment switches and activates the loader. */
void overlay_loader_init(const char *cache_root, const char *game_id, uint32_t config_hash);
/* Rescans the cache (libraries published since are indexed) and loads BIOS-resident libraries. */
void overlay_loader_rescan(void);
/* Forgets remembered dispatch misses and the regions tried (after a self-check state load). */
void overlay_loader_clear_lazy_miss(void);
/* The loader's last message (256 characters at most; "" before any). */
const char *overlay_loader_last_msg(void);
/* Does nothing (kept for callers of the original interface). */
void overlay_loader_check_cache(void);
/* 1 when an indexed library of the window (region, crc) has every manifest entry in the lazy
 * index and all of them match live RAM. */
int overlay_loader_has_cached_crc(uint32_t region, uint32_t crc);

/* ---- The runtime service table ------------------------------------------------------------------ */

/* Fills the 52 slots (overlay/shard_abi.h) and answers the table; any thread, any time. */
void *const *overlay_loader_callbacks(void);
/* "linux-x64": the ABI directory of shard libraries and BIOS modules. */
const char *overlay_loader_arch_abi(void);

/* ---- Dispatch ----------------------------------------------------------------------------------- */

/* 1 when a shard function ran at address (or a shadow comparison ran the code), with ctx->pc where
 * it left off; 0 when the caller must interpret the address. */
int overlay_loader_dispatch(CPUState *ctx, uint32_t address);
/* The interpreter's entry for the target of a guest call: 1 when a shard function ran. */
int overlay_loader_call_native(CPUState *ctx, uint32_t target);
/* 0/1: whether the word-aligned address below 8 MiB is the entry of a candidate or of a usable
 * lazy manifest entry (0 while the loader is not active). */
int overlay_loader_is_candidate(uint32_t address);
/* Index of the best valid candidate of the segment whose ranges contain the physical address,
 * or -1. */
int overlay_find_by_range(uint32_t segment, uint32_t phys);
/* The delay-slot check over code ranges (physical starts). */
int ranges_delay_slots_hashed(const uint32_t *starts, const uint32_t *lens, int count);

/* ---- Hooks of the memory core ------------------------------------------------------------------- */

/* The cycle flush a running shard installs (g_overlay_flush_pending_cycles) is the machine's
 * (core/overlay_hooks.h). */
/* A store into a watched page: advances the loader's watched code generation. */
void overlay_loader_note_code_write(void);
/* A store of size bytes at the physical address into a watched page: blacklists every running
 * shard whose code it overwrites; answers the current shard nesting depth. */
int overlay_loader_active_write_check(uint32_t address, uint32_t size);
/* After guest RAM was replaced: every candidate's next validation recomputes its CRC. */
void overlay_loader_resync_validation_after_restore(void);
/* Puts the three above in the code coherence tracker's code-write hooks (core/coherence.h); done
 * from a static initialiser before main runs. */
void overlay_loader_install_hooks(void);

/* ---- Native execution switches and readers -------------------------------------------------------- */

/* Guest address of the native shard function running now; 0 = none. */
uint32_t overlay_loader_get_inprogress(void);
uint32_t overlay_loader_native_inprogress(void);
int overlay_loader_set_native_exec(int on);
int overlay_loader_get_native_exec(void);
int overlay_loader_native_block_add(uint32_t address);
void overlay_loader_native_block_clear(void);
int overlay_loader_native_block_list(uint32_t *out, int capacity);
uint64_t overlay_loader_native_block_hits(void);
int overlay_native_blocked(uint32_t address);
void overlay_loader_bad_entry_stats(uint32_t *owner, uint32_t *pc, uint64_t *count);
/* Freezes (non-zero) or unfreezes the loading of shard libraries; the flag. */
int overlay_loader_set_load_freeze(int frozen);
int overlay_loader_load_frozen(void);
int overlay_loader_set_irq_suppress(int on, uint32_t rate_limit);
void overlay_loader_get_irq_suppress(int *on, uint32_t *rate_limit, uint64_t *suppressed);
void overlay_loader_get_ci_skip_diag(uint64_t *unit, uint64_t *policy, uint64_t *none, uint64_t *sr,
                                     uint64_t *delivery, uint64_t *entered);
int32_t overlay_loader_call_unit_depth(void);
int overlay_unit_defer_enabled(void);
void overlay_loader_native_nesting(int32_t *depth, uint32_t *inprogress);
void overlay_loader_set_native_nesting(int32_t depth, uint32_t inprogress);
void overlay_loader_cps_probe_set(uint32_t address);
void overlay_loader_cps_probe_get(uint32_t *address, uint32_t *count, uint32_t *found, int32_t *index,
                                  int32_t *range_count, int32_t *matched, int32_t *outcome, uint32_t *in_range);
/* Sets *ok to 0 and answers the CRC of the last validation that computed one. */
uint32_t psx_overlay_resident_crc_at(uint32_t address, uint8_t *ok);

/* The services of the runtime service table this module provides (slots 0-3 and 16). */
int overlay_dispatch_call_probed(CPUState *ctx, uint32_t target, uint32_t return_address);
void overlay_ci_wrapper(CPUState *ctx);
void overlay_ci_at_wrapper(CPUState *ctx, uint32_t resume);
void overlay_cpu_charge(uint32_t cycles);
void psx_native_bad_entry(CPUState *ctx, uint32_t owner_entry, uint32_t pc);

/* The native call depth of shard call units (g_call_unit_depth) is the machine's
 * (core/overlay_hooks.h). */

/* ---- Shadow comparison --------------------------------------------------------------------------- */

int overlay_loader_set_diff_mode(int on);
/* Non-zero while a native shard run is being compared against the interpreter. */
int psx_overlay_shadow_diff_active(void);
/* On a guest thread switch: 1 when a shadow run's native half must be abandoned first. */
int overlay_loader_shadow_native_thread_switch_bail(void);
/* Before an exception escape jumps to the delivery of the given epoch, and after the scheduler
 * loop regains control by a jump: flush a running shard's cycles, clean up a shadow run it
 * leaves, and unwind the native calls the jump abandons. */
void overlay_loader_shadow_escape_fixup(uint64_t target_epoch);
void overlay_loader_shadow_scheduler_escape_fixup(void);
void overlay_loader_get_shadow_summary(uint64_t *calls, uint64_t *divergences, uint32_t *captured_address);
size_t overlay_loader_dump_shadow(char *buf, size_t size);
size_t overlay_loader_dump_shadow_detail(char *buf, size_t size);

/* ---- Published libraries and pre-warming ------------------------------------------------------ */

/* A library loaded off the emulation thread and waiting for its commit. */
typedef struct PreparedShard PreparedShard;
/* 1 when path may be loaded as a publication: inside the cache root (canonical paths) with a shard
 * library's file name; its canonical form goes to canonical (OVERLAY_PATH_CAP bytes). */
int published_path_valid(const char *path, char *canonical);
/* Loads a publication: null when the path is refused or the library does not load. */
PreparedShard *overlay_loader_prepare_published(const char *path);
/* Registers a prepared library (emulation thread): what load_one_dll answers, or 0 when it is
 * refused (loading frozen, netplay re-simulating, path no longer valid, already loaded). Frees it. */
int overlay_loader_commit_published(PreparedShard *prepared);
/* Releases a prepared library that will not be committed (null does nothing). */
void overlay_loader_discard_prepared(PreparedShard *prepared);
/* Why the last publication this thread checked, prepared or committed was refused ("it is loaded
 * already", "it lies outside the cache root ...", "the shard loader refused it: ..."); kept until
 * the next refusal on the thread. */
const char *overlay_loader_publication_refusal(void);
/* 1 when that refusal was a library the library layer did not load because the process is short of
 * file descriptors (the shard loader names the first such library itself); the library may well be
 * sound. */
int overlay_loader_publication_short_of_descriptors(void);
/* Libraries the pre-warm thread still has to load, and those it loaded. */
extern int32_t g_overlay_image_warm_pending;
extern int32_t g_overlay_image_warm_loaded;

/* ---- Status ----------------------------------------------------------------------------------------- */

/* Every output may be null. */
void overlay_loader_get_status(int *active, int *valid_count, int *regions_checked, char *cache_root,
                               size_t cache_root_cap, char *game_id, size_t game_id_cap, uint32_t *regions,
                               int regions_cap, int *regions_count, uint32_t *last_crc, int *last_file_found);
/* In order: libraries loaded, invalidations, missing manifests, native and interpreted dispatches,
 * stale blocks, last write pc, address and size, regions, revalidations. Outputs may be null. */
void overlay_loader_get_counters(uint32_t *loads, uint32_t *invalidations, uint32_t *no_manifest,
                                 uint64_t *disp_native, uint64_t *disp_interp, uint64_t *stale_blocked,
                                 uint32_t *last_write_pc, uint32_t *last_write_addr, uint32_t *last_write_size,
                                 uint32_t *regions, uint32_t *revalidations);
/* Load times in microseconds. */
void overlay_loader_get_load_timing(uint64_t *total_us, uint64_t *max_us, uint64_t *last_us);
/* In order: valid count, self-modification blacklistings, candidates, libraries, last CRC, rehashes,
 * rehash misses, last CRC again. */
void overlay_loader_get_reload_debug(int32_t *valid, uint64_t *selfmod, int32_t *candidates, int32_t *libraries,
                                     uint32_t *last_crc, uint64_t *rehashes, uint64_t *rehash_miss, uint32_t *last_crc2);
/* The hottest native entry and its count, then every count is reset (0, 0 with hot counting off). */
uint64_t overlay_loader_take_hot_native(uint32_t *entry, uint64_t *count);
/* Candidates in state 0. */
uint32_t overlay_loader_registered_count(void);
uint64_t overlay_loader_gen_fastpath(void);
int32_t overlay_loader_range_link_count(void);
int overlay_loader_range_index_overflow(void);
int32_t overlay_loader_lazy_manifest_count(void);
int overlay_loader_lazy_manifest_overflow(void);
uint64_t overlay_loader_candidate_overflow(void);
uint64_t overlay_loader_pair_aliases(void);
uint64_t overlay_loader_segment_alias_interp(void);
uint64_t overlay_loader_segment_native(void);

/* JSON writers: the length the formatting reports (the text is cut at size - 1). */
size_t overlay_loader_dump_native_ring(char *buf, size_t size);
size_t overlay_loader_dump_candidates(char *buf, size_t size);
size_t overlay_loader_dump_candidates_at(uint32_t address, char *buf, size_t size);
size_t overlay_loader_dump_lazy_at(uint32_t address, char *buf, size_t size);

/* The fingerprint log of register states around shard calls (PSX_OVERLAY_FP_LOG). */
typedef struct OverlayRegsSnap {
    uint32_t gpr[32];
    uint32_t hi, lo;
} OverlayRegsSnap;
int overlay_fp_enabled(void);
void overlay_regs_snap(const CPUState *ctx, OverlayRegsSnap *snap);
/* Appends a record: answers the CRC of the registers after the call. */
uint32_t overlay_fp_log(uint32_t target, const OverlayRegsSnap *snap, const CPUState *ctx, int native);
/* CRC-32 of general registers 1-31, hi and lo. */
uint32_t overlay_regs_crc(const CPUState *ctx);
/* Writes the newest records (at most 65,536), oldest first: the count, or (uint32_t)-1. */
uint32_t overlay_loader_write_fp_file(const char *path);

#ifdef __cplusplus
}
#endif

#endif
