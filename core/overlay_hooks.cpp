// The overlay hooks table and the words the machine shares with the overlay layer (see
// overlay_hooks.h): the table is empty until the overlay modules fill it.

#include "core/overlay_hooks.h"

// These initial values are also what the machine sees when no overlay module is linked in.
int g_psx_game_started = 0;
int g_precise_mode = 0;
int g_dirty_interp_active = 0;
uint32_t g_dirty_safe_resume_pc = 0;
int g_cosim_dirty_pump_site = 0;
uint32_t g_async_rfe_resume_pc = 0;
uint32_t g_call_unit_depth = 0;
void (*g_overlay_flush_pending_cycles)(void) = nullptr;
uint64_t g_dirty_ram_insns_run = 0;
uint64_t g_dirty_ram_blocks_run = 0;
uint64_t g_dirty_pump_count = 0;
uint64_t g_dirty_pump_max_gap_insns = 0;

// Null pointers are a constant initial value, set before any dynamic initialiser runs, so a module
// that fills its entries during static initialisation is not overwritten from here.
PsxOverlayHooks g_psx_overlay_hooks = {};

namespace {

// Answering 0 tells the caller that the target was not run, as the inline
// psx_overlay_dirty_dispatch does for an empty entry.
int no_dirty_dispatch(CPUState *, uint32_t, uint32_t) { return 0; }
void no_fntrace_record(CPUState *, uint32_t) {}
void no_segment_miss_record(uint32_t, uint32_t, uint32_t, uint32_t, uint32_t, uint32_t) {}

} // namespace

// Returns a function pointer that is never null, so a holder can call it without a test. The
// choice is made at the time of this call: a holder of the fallback does not see an entry
// installed later.
extern "C" int (*psx_overlay_dirty_dispatch_entry(void))(CPUState *, uint32_t, uint32_t)
{
    return g_psx_overlay_hooks.dirty_ram_dispatch ? g_psx_overlay_hooks.dirty_ram_dispatch : no_dirty_dispatch;
}

extern "C" void (*psx_overlay_fntrace_record_entry(void))(CPUState *, uint32_t)
{
    return g_psx_overlay_hooks.fntrace_record ? g_psx_overlay_hooks.fntrace_record : no_fntrace_record;
}

extern "C" void (*psx_overlay_segment_miss_record_entry(void))(uint32_t, uint32_t, uint32_t, uint32_t, uint32_t,
                                                              uint32_t)
{
    return g_psx_overlay_hooks.segment_miss_record ? g_psx_overlay_hooks.segment_miss_record : no_segment_miss_record;
}

extern "C" int psx_overlay_game_started(void)
{
    return g_psx_game_started;
}

extern "C" void psx_overlay_restore_notice(void)
{
    // Each entry is tested on its own, so either may be installed without the other. The resync's
    // return value is dropped.
    if (g_psx_overlay_hooks.ld_delay_discard) g_psx_overlay_hooks.ld_delay_discard();
    if (g_psx_overlay_hooks.irq_ambient_resync_after_restore) g_psx_overlay_hooks.irq_ambient_resync_after_restore();
}

extern "C" void psx_overlay_shadow_escape(uint64_t target_epoch)
{
    if (g_psx_overlay_hooks.shadow_escape_fixup) g_psx_overlay_hooks.shadow_escape_fixup(target_epoch);
}

extern "C" void psx_overlay_shadow_scheduler_escape(void)
{
    if (g_psx_overlay_hooks.shadow_scheduler_escape_fixup) g_psx_overlay_hooks.shadow_scheduler_escape_fixup();
}
