// The netplay session, rollback layer and input scheduler of a build without a netplay transport
// (see netplay.h): fixed answers, no state.

#include "app/netplay/netplay.h"
#include "app/netplay/netplay_rewind.h"

#include "core/host_hooks.h"

#include <cstdio>
#include <cstring>

extern "C" {

// Answers the session, rollback and scheduler calls with constants and empty bodies, so callers
// can make them with no session behind them. Two macros generate the parameterless functions that
// do nothing or return zero; those with parameters or another answer are written out. Nothing is
// remembered between calls, so no call changes what a later one returns. The one shared object
// written is the host hook table, filled during static initialization, through which other code
// reaches some of these functions.
#define NP_NOTHING(name) \
    void name(void) {}
// The literal 0 converts to whichever integer type is named, so one macro serves the int, uint32_t
// and uint64_t queries.
#define NP_ZERO(type, name) \
    type name(void) { return 0; }

// Each use expands to a complete function definition, which is why no semicolon follows it.
NP_NOTHING(psx_netplay_timesync_on_episode_boundary)
NP_NOTHING(psx_netplay_diag_tick)
NP_NOTHING(psx_netplay_present_local_view)
NP_NOTHING(psx_netplay_local_view_clear)
NP_NOTHING(psx_netplay_ice_stash_discard)
NP_NOTHING(psx_netplay_shutdown)
NP_NOTHING(psx_netplay_cold_reset)
void psx_netplay_stage_local(const PsxNetPad *) {}
NP_NOTHING(psx_netplay_pad_trace_dev)
NP_NOTHING(psx_netplay_on_rb_snap_loaded)
NP_NOTHING(psx_netplay_hc_fork_recovery_restart)
NP_NOTHING(psx_netplay_hc_fork_recovery_clear)
NP_NOTHING(psx_netplay_cd_bisect_arm)
NP_NOTHING(psx_netplay_touch_peer_liveness)
NP_NOTHING(psx_netplay_bind_guest_saves)
NP_NOTHING(psx_netplay_pump)
NP_NOTHING(psx_netplay_finish_frame)
NP_NOTHING(psx_netplay_catchup_consume_frame)
NP_NOTHING(psx_netplay_wait_recv)
void psx_netplay_bind_cpu(CPUState *) {}
// Shares its signature with the netplay_poll_snap hook filled at the end, so the two must change
// together.
void psx_netplay_poll_snap(CPUState *, uint32_t) {}

NP_ZERO(int, psx_netplay_active)
NP_ZERO(int, psx_netplay_is_resimulating)
NP_ZERO(int, psx_netplay_is_running)
NP_ZERO(int, psx_netplay_ice_failed)
NP_ZERO(int, psx_netplay_is_spectator)
NP_ZERO(int, psx_netplay_host_spectates)
NP_ZERO(int, psx_netplay_input_player)
NP_ZERO(uint32_t, psx_netplay_sim_tick)
NP_ZERO(int, psx_netplay_content_note)
NP_ZERO(int, psx_netplay_seat_count)
int psx_netplay_sim_pad(int, PsxNetPad *) { return 0; }
// Also installed as a host hook, as is the matching clear function above.
NP_ZERO(int, psx_netplay_local_view_shed)
NP_ZERO(int, psx_netplay_local_view)
NP_ZERO(int, psx_netplay_ice_stash_from_lobby)
NP_ZERO(int, psx_netplay_ice_stash_held)
NP_ZERO(int, psx_netplay_cd_bisect_active)
NP_ZERO(int, psx_netplay_needs_local_sample)
int psx_netplay_input_desync(uint32_t *, uint32_t *, uint32_t *) { return 0; }
// The three outputs are left unwritten, so a caller may read them only after a nonzero answer.
NP_ZERO(int, psx_netplay_peer_disconnected)
NP_ZERO(int, psx_netplay_is_host)
int psx_netplay_request_save(int) { return 0; }
// The argument is ignored and nothing is queued; the load queries below stay at 0 afterwards.
int psx_netplay_request_load(int) { return 0; }
NP_ZERO(int, psx_netplay_in_load_barrier)
NP_ZERO(int, psx_netplay_consume_load_apply_failed)
NP_ZERO(int, psx_netplay_remote_lead)
NP_ZERO(int, psx_netplay_catchup_budget)
NP_ZERO(uint32_t, psx_netplay_resolved_through)
NP_ZERO(uint32_t, psx_netplay_hash_confirm_through)
NP_ZERO(int, psx_netplay_rollback_mode)

int psx_netplay_local_slot(void) { return -1; }
// Slot and port answer -1, which keeps "none" distinct from an index of 0.
int psx_netplay_local_port(void) { return -1; }
// Fails without reading the configuration, so even a null pointer gives -1.
int psx_netplay_start(const PsxNetplayConfig *) { return -1; }
// Nonzero although starting fails, so a loop that waits for admission ends on its first poll.
int psx_netplay_poll_admit(void) { return 1; }
int psx_netplay_input_delay(void) { return 2; }
int psx_netplay_running_liveness_timeout_ms(void) { return 1500; }

const char *psx_netplay_transport_name(void) { return "none"; }

int psx_netplay_live_pad_buttons(uint16_t *out)
{
    // The output is filled with all sixteen bits set even though the answer is 0, so the caller's
    // variable never stays uninitialized.
    if (out) *out = 0xFFFF;
    return 0;
}

void psx_netplay_link_diag(char *buffer, size_t size)
{
    // snprintf truncates and terminates: a size of 3 yields "of". A null buffer or zero size is
    // left alone.
    if (buffer && size) std::snprintf(buffer, size, "off");
}

void psx_netplay_admit_wait_info(char *buffer, size_t size, int32_t *tick, int32_t *lead)
{
    if (buffer && size) {
        buffer[0] = '\0';
        // A one-byte buffer has room for the terminator only, which is already written above.
        if (size >= 2) std::snprintf(buffer, size, "off");
    }
    // Each output is optional by itself and is set even when the buffer is null.
    if (tick) *tick = 0;
    if (lead) *lead = 0;
}

// From here on come the rollback layer's answers, in the same pattern: empty actions first, then
// zero queries.
NP_NOTHING(psx_netplay_rb_bind)
NP_NOTHING(psx_netplay_rb_start)
NP_NOTHING(psx_netplay_rb_shutdown)
NP_NOTHING(psx_netplay_rb_cold_reset)
NP_NOTHING(psx_netplay_rb_poll)
NP_NOTHING(psx_netplay_rb_flush_resume)
NP_NOTHING(psx_netplay_rb_request_snap)
NP_NOTHING(psx_netplay_rb_clear_fmv_desync_hold)
NP_NOTHING(psx_netplay_rb_request_post_fmv_heal_kf)
NP_NOTHING(psx_netplay_rb_poll_replay_stall)
NP_NOTHING(psx_netplay_rb_pump)
void psx_netplay_rb_boot_dig0_note_local(uint32_t) {}
void psx_netplay_rb_boot_dig0_note_peer(uint32_t) {}
NP_NOTHING(psx_netplay_rb_tip_hold_block_quiet)
NP_NOTHING(psx_netplay_rb_finish_frame)
NP_NOTHING(psx_netplay_rb_ownership_step)

NP_ZERO(int, psx_netplay_rb_top_level_resume_active)
int psx_netplay_rb_recover_null_pc(CPUState *, uint32_t *) { return 0; }
NP_ZERO(int, psx_netplay_rb_begin_rewind)
NP_ZERO(int, psx_netplay_rb_tip_extend)
NP_ZERO(int, psx_netplay_rb_rewind_suppressed)
NP_ZERO(int, psx_netplay_rb_fmv_defer_rewind)
NP_ZERO(int, psx_netplay_rb_fmv_media_active)
NP_ZERO(int, psx_netplay_rb_lockstep_no_invent)
NP_ZERO(int, psx_netplay_rb_fmv_settle_active)
NP_ZERO(int, psx_netplay_rb_fmv_desync_hold)
NP_ZERO(int, psx_netplay_rb_post_fmv_heal_eligible)
NP_ZERO(int, psx_netplay_rb_fmv_episode_unsafe)
NP_ZERO(int, psx_netplay_rb_media_kf_probe_match)
NP_ZERO(int, psx_netplay_rb_media_kf_on_ready)
NP_ZERO(int, psx_netplay_rb_media_kf_busy)
NP_ZERO(int, psx_netplay_rb_take_promote_sweep)
NP_ZERO(int, psx_netplay_rb_fmv_unlock_grace_active)
NP_ZERO(int, psx_netplay_rb_boot_dig0_gate)
NP_ZERO(uint32_t, psx_netplay_rb_boot_dig0_mismatch_since_ms)
NP_ZERO(int, psx_netplay_rb_active)
NP_ZERO(int, psx_netplay_rb_is_resimulating)
NP_ZERO(int, psx_netplay_rb_tip_holding)
NP_ZERO(uint32_t, psx_netplay_rb_episode_target)
NP_ZERO(int, psx_netplay_rb_tip_hold_invent_slack)
NP_ZERO(int, psx_netplay_rb_tip_hold_rereplay_pending)
NP_ZERO(uint32_t, psx_netplay_rb_tip_hold_rereplay_from)
NP_ZERO(int, psx_netplay_rb_tip_runway)
NP_ZERO(int, psx_netplay_rb_ignore_peer_frame_commit)
NP_ZERO(int, psx_netplay_rb_abort_resim_core_mismatch)
NP_ZERO(int, psx_netplay_rb_load_pending)
NP_ZERO(int, psx_netplay_rb_baseline_fork_cap)
NP_ZERO(int, psx_netplay_rb_try_admit)
NP_ZERO(uint32_t, psx_netplay_rb_confirmed_frontier)
NP_ZERO(uint32_t, psx_netplay_rb_confirmed_remaining)
NP_ZERO(uint32_t, psx_netplay_rb_episode_count)
NP_ZERO(uint32_t, psx_netplay_rb_take_replay_ticks)
NP_ZERO(uint64_t, psx_netplay_rb_replay_ticks_total)
NP_ZERO(int, psx_netplay_rb_phase)
NP_ZERO(uint32_t, psx_netplay_rb_snap_count)
NP_ZERO(uint32_t, psx_netplay_rb_sticky_bb_pc)
NP_ZERO(uint32_t, psx_netplay_rb_rtt_estimate_ms)

void psx_netplay_rb_cpu_for_present_digest(CPUState *destination, const CPUState *source)
{
    // With either pointer null the destination keeps its old contents, pc included.
    if (!destination || !source) return;
    std::memcpy(destination, source, sizeof *destination);
    // Must follow the copy, which would otherwise bring the source's pc back. The result differs
    // from the source in pc alone, so states that differ only there compare equal.
    destination->pc = 0;
}

NP_NOTHING(np_sched_bind)
NP_NOTHING(np_sched_reset_session)
NP_NOTHING(np_sched_sync_delay_from_session)
NP_NOTHING(np_sched_note_remote_hit)
NP_NOTHING(np_sched_post_admit)
void np_sched_set_admit_stall(const char *) {}
// Setting a stall tag stores nothing, so there is nothing to clear here.
NP_NOTHING(np_sched_clear_admit_stall)
NP_NOTHING(np_sched_note_mispredict)
NP_NOTHING(np_sched_note_episode_boundary)
NP_NOTHING(np_sched_arm_absurd_invent_catchup)
NP_ZERO(int, np_sched_pre_admit)
int np_sched_real_delay_enabled(void) { return 1; }
// Maps a tick to itself, 120 to 120; the input delay of 2 reported above is not added.
uint32_t np_sched_wire_for_sim(uint32_t sim) { return sim; }

int np_sched_on_remote_miss(uint32_t, uint32_t, uint32_t, uint32_t, uint32_t, const char **reason)
{
    // Points at a string literal, so the caller may keep the pointer but must not free or modify
    // it.
    if (reason) *reason = "stub";
    return 1;
}

// Not null, so the result can go straight to a string function; it stays the same whatever tag was
// set.
const char *np_sched_admit_stall_tag(void) { return ""; }

#undef NP_NOTHING
#undef NP_ZERO
}

namespace {
// The machine's floors reach the session through the host hooks.
[[maybe_unused]] const bool s_host_hooks_filled = [] {
    // These assignments run in the initializer of a constant nobody reads, during static
    // initialization, so no start-up call is needed. Code that runs in another file's static
    // initializers cannot rely on the hooks being filled yet.
    g_psx_host_hooks.netplay_active = psx_netplay_active;
    g_psx_host_hooks.netplay_resimulating = psx_netplay_is_resimulating;
    g_psx_host_hooks.netplay_recover_null_pc = psx_netplay_rb_recover_null_pc;
    g_psx_host_hooks.netplay_poll_snap = psx_netplay_poll_snap;
    g_psx_host_hooks.netplay_local_view_shed = psx_netplay_local_view_shed;
    g_psx_host_hooks.netplay_local_view_clear = psx_netplay_local_view_clear;
    g_psx_host_hooks.rewind_open = psx_rewind_is_open;
    return true;
}();
} // namespace
