// What the shard loader's modules share among themselves (overlay/shard_loader.cpp, shard_cache.cpp,
// shard_native.cpp, shard_shadow.cpp): the loader's identity and message, the candidate table and
// the active call stack, and the calls between the parts. Nothing outside overlay/shard_* includes
// it; the rest of the runtime uses overlay/shard_loader.h.
//
// Emulation thread, except where a function says otherwise.
#pragma once

#include <cstdint>

#include "core/cpu_state.h"
#include "core/dynlib.h"
#include "overlay/shard_abi.h"
#include "overlay/shard_manifest.h"

namespace shard {

// ---- Identity and message ------------------------------------------------------------------------

struct LoaderIdentity {
    char cache_root[512];
    char game_id[64];
    uint32_t config_hash;
};
extern LoaderIdentity g_identity;
extern int g_active; // 1 once initialisation finished

// Replaces the loader's last message (at most 255 characters).
int loader_log(const char *format, ...) __attribute__((format(printf, 1, 2)));

// ---- Candidates ----------------------------------------------------------------------------------

constexpr int kCandCap = 32768;
constexpr int kMaxLoadedDlls = 4096;
constexpr int kActiveStackCap = 64;

struct OverlayCandidate {
    uint32_t entry;   // physical entry address
    uint32_t segment; // 0x00000000, 0x80000000 or 0xA0000000
    OverlayShardFn native;
    uint32_t range_start[MANIFEST_MAX_RANGES]; // physical
    uint32_t range_len[MANIFEST_MAX_RANGES];
    int32_t range_count;
    uint32_t crc;
    uint32_t val_gen;
    int32_t state; // 0 match, 1 mismatch, 2 blacklisted
    int32_t dll;   // owner number
    uint8_t tier;
    int32_t next;
    uint32_t diff_passes;
    int32_t device_touch;
};

extern OverlayCandidate s_cand[kCandCap];
extern int32_t s_cand_n;
extern int32_t s_valid_count;
extern OverlayFlushCyclesFn s_dll_flush[kMaxLoadedDlls];

// Validation against live RAM (the exact path also counts revalidations).
bool candidate_valid(OverlayCandidate &c, bool exact_path);
// The CRC of ranges in live RAM; false (crc 0) when a range is not usable.
bool ranges_crc(const uint32_t *starts, const uint32_t *lens, int count, uint32_t *crc);
// A candidate falls out of the valid count (state 2); its message is the caller's.
void blacklist(OverlayCandidate &c);
// Counters the native and shadow parts move.
extern uint64_t s_disp_native, s_disp_interp, s_diffgate_interp;

// ---- Native calls (shard_native.cpp) -------------------------------------------------------------

extern int32_t s_active_stack[kActiveStackCap];
extern int32_t s_active_depth;
extern uint32_t s_native_inprogress;
extern int32_t s_native_exec;
extern int32_t g_native_bad_entry;
extern int32_t s_suppress_irq;
extern uint32_t s_irq_callcount;
extern uint64_t s_irq_suppressed;

// Runs candidate ci natively for the address asked for (range_path: resume there). 1 handled, 0 the
// shard reported a bad entry. Counts s_disp_native.
int run_native(CPUState *ctx, int32_t ci, uint32_t address, bool range_path);
// Calls fn with the pending-flush and execution-phase bracket of a native call (no counting).
void run_native_bare(CPUState *ctx, const OverlayCandidate &c);
// 1 when the physical address is on the native blocklist (counts a hit).
bool native_blocked(uint32_t address);
extern uint64_t s_would_run_native;
// The entry probe of the range path: the range lookup's result for the address (-1 none), then its
// outcome (see overlay_loader_cps_probe_get).
void probe_note(uint32_t phys, int32_t ci);
void probe_outcome(uint32_t phys, int32_t outcome);
// Start-up settings of native calls (environment), in initialisation order.
void read_native_settings(void);
void fill_service_table(void);
extern int s_perf_diag;

// ---- Shadow comparison (shard_shadow.cpp) --------------------------------------------------------

extern int32_t s_diff_mode;
extern uint8_t s_in_shadow;
extern OverlayCandidate *s_shadow_cand;
bool shadow_gate_selects(const OverlayCandidate &c, int32_t ci, uint32_t phys);
// Runs the call interpreted and replays the candidate natively; false when refused because the
// guest is inside an exception (nothing ran).
bool shadow_run(CPUState *ctx, uint32_t address, int32_t ci);
void read_shadow_settings(void);

// ---- Loading (shard_loader.cpp) ------------------------------------------------------------------

int load_one_dll(const char *path, void *handle);
// Loads a shard library (psx_dynlib_open, whose error *error gets when given). The first library of
// the process turned away for want of file descriptors is named on standard error with why and that
// its code runs in the interpreter; the rest are not (a run can turn many away). Any thread.
PsxDynlib *open_library(const char *path, unsigned long *error);
// 1 when the path is recorded as loaded (path comparison of the cache).
bool path_loaded(const char *path);
// The page-generation sum of ranges (physical starts).
uint32_t ranges_gen(const uint32_t *starts, const uint32_t *lens, int count);

// ---- Publication and pre-warming (shard_publish.cpp) ---------------------------------------------

// Loader initialisation forgets the canonical cache root.
void publish_forget_root();
// Selects the libraries to pre-warm and starts the warm thread (loader initialisation, step 6).
void warm_select_and_start();
// Cancels a queued pre-warm of cache entry ci (before the loader loads it itself).
void warm_cancel(int ci);
// Cancels a queued pre-warm and releases a held warm handle of cache entry ci.
void warm_release(int ci);
// The same for every indexed library, once: when the candidate table is full (1 when done now).
bool warm_drop_all_for_capacity();

} // namespace shard
