// The native overlay shard loader.
//
// Scaffold: no shard is ever loaded yet, so no shard function is in progress and no shadow
// comparison runs, so the dispatch entry points answer "not handled". Loading, the cache, the
// candidate table, native calls and the fingerprint log are still missing.

#include "overlay/shard_loader.h"

#include <initializer_list>

namespace {
uint32_t s_native_inprogress = 0;
int s_in_shadow = 0;
}

extern "C" {
void (*g_overlay_flush_pending_cycles)(void) = nullptr;
}

extern "C" uint32_t overlay_loader_get_inprogress(void)
{
    return s_native_inprogress;
}

extern "C" int psx_overlay_shadow_diff_active(void)
{
    return s_in_shadow;
}
extern "C" void overlay_loader_note_code_write(void) {}
extern "C" void overlay_loader_active_write_check(uint32_t, uint32_t) {}
extern "C" void overlay_loader_resync_validation_after_restore(void) {}

extern "C" int overlay_loader_is_candidate(uint32_t) { return 0; }
extern "C" int overlay_loader_dispatch(CPUState *, uint32_t) { return 0; }
extern "C" int overlay_loader_call_native(CPUState *, uint32_t) { return 0; }

extern "C" uint32_t psx_overlay_resident_crc_at(uint32_t, uint8_t *ok)
{
    if (ok) *ok = 0;
    return 0;
}

extern "C" int overlay_fp_enabled(void) { return 0; }

extern "C" void overlay_regs_snap(const CPUState *ctx, OverlayRegsSnap *snap)
{
    for (int i = 0; i < 32; ++i) snap->gpr[i] = ctx->gpr[i];
    snap->hi = ctx->hi;
    snap->lo = ctx->lo;
}

extern "C" void overlay_fp_log(uint32_t, const OverlayRegsSnap *, const CPUState *, int) {}

extern "C" {
uint32_t g_call_unit_depth = 0;
}

extern "C" int overlay_loader_shadow_native_thread_switch_bail(void) { return 0; }
extern "C" void overlay_loader_shadow_escape_fixup(uint64_t) {}
extern "C" void overlay_loader_shadow_scheduler_escape_fixup(void) {}

extern "C" void overlay_loader_get_status(int *active, int *valid_count, int *regions_checked, char *cache_root,
                                          size_t cache_root_cap, char *game_id, size_t game_id_cap, uint32_t *,
                                          int, int *regions_count, uint32_t *last_crc, int *last_file_found)
{
    for (int *p : {active, valid_count, regions_checked, regions_count, last_file_found})
        if (p) *p = 0;
    if (cache_root && cache_root_cap) cache_root[0] = '\0';
    if (game_id && game_id_cap) game_id[0] = '\0';
    if (last_crc) *last_crc = 0;
}

extern "C" void overlay_loader_get_counters(uint32_t *loads, uint32_t *invalidations, uint32_t *no_manifest,
                                            uint64_t *disp_native, uint64_t *disp_interp, uint64_t *stale_blocked,
                                            uint32_t *last_write_pc, uint32_t *last_write_addr,
                                            uint32_t *last_write_size, uint32_t *regions, uint32_t *revalidations)
{
    for (uint32_t *p : {loads, invalidations, no_manifest, last_write_pc, last_write_addr, last_write_size, regions,
                        revalidations})
        if (p) *p = 0;
    for (uint64_t *p : {disp_native, disp_interp, stale_blocked})
        if (p) *p = 0;
}

// Loading of overlay code libraries frozen (the self-check freezes it while a window runs, so a
// replay sees the libraries the recording saw); nothing is loaded yet, so the flag is only kept.
namespace {
int s_load_frozen = 0;
}
extern "C" void overlay_loader_set_load_freeze(int frozen) { s_load_frozen = frozen ? 1 : 0; }
extern "C" int overlay_loader_load_frozen(void) { return s_load_frozen; }
// Remembered lazy-manifest misses (none are remembered yet).
extern "C" void overlay_loader_clear_lazy_miss(void) {}
extern "C" uint32_t overlay_loader_registered_count(void) { return 0; }
