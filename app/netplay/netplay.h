/* The netplay layer as the rest of the system calls it: the session (psx_netplay_), the rollback
 * layer (psx_netplay_rb_) and the input scheduler (np_sched_).
 *
 * This build carries no netplay transport, so every function here answers as if no match were
 * running, and the answers are requirements that callers rely on: psx_netplay_active is 0 so every
 * subsystem takes its single-player path, psx_netplay_poll_admit is 1 so the host frame proceeds,
 * psx_netplay_start is -1 so start-up takes its refusal path. Functions without a result take
 * their arguments and do nothing.
 *
 * The netplay front that is real in this build (configuration, the start refusal and its texts,
 * BIOS agreement, seats, disc expectations) is in app/netplay/netplay_front.h; the lobby in
 * app/netplay/netplay_lobby.h; rewind in app/netplay/netplay_rewind.h.
 *
 * C99 and C++ alike. */
#ifndef VANDORIEL_APP_NETPLAY_H
#define VANDORIEL_APP_NETPLAY_H

#include <stddef.h>
#include <stdint.h>

#include "core/cpu_state.h"

#ifdef __cplusplus
extern "C" {
#endif

struct PsxNetplayConfig;
struct PsxNetPad;

/* --- Session: nothing runs. --- */
void psx_netplay_timesync_on_episode_boundary(void);
void psx_netplay_diag_tick(void);
void psx_netplay_present_local_view(void);
void psx_netplay_local_view_clear(void);
void psx_netplay_ice_stash_discard(void);
void psx_netplay_shutdown(void);
void psx_netplay_cold_reset(void);
void psx_netplay_stage_local(const struct PsxNetPad *pad);
void psx_netplay_pad_trace_dev(void);
void psx_netplay_on_rb_snap_loaded(void);
void psx_netplay_hc_fork_recovery_restart(void);
void psx_netplay_hc_fork_recovery_clear(void);
void psx_netplay_cd_bisect_arm(void);
void psx_netplay_touch_peer_liveness(void);
void psx_netplay_bind_guest_saves(void);
void psx_netplay_pump(void);
void psx_netplay_finish_frame(void);
void psx_netplay_catchup_consume_frame(void);
void psx_netplay_wait_recv(void);
void psx_netplay_bind_cpu(CPUState *cpu);
void psx_netplay_poll_snap(CPUState *cpu, uint32_t resume_pc);

int psx_netplay_active(void);
int psx_netplay_is_resimulating(void);
int psx_netplay_is_running(void);
int psx_netplay_ice_failed(void);
int psx_netplay_is_spectator(void);
int psx_netplay_host_spectates(void);
int psx_netplay_input_player(void);
uint32_t psx_netplay_sim_tick(void);
int psx_netplay_content_note(void);
int psx_netplay_seat_count(void);
int psx_netplay_sim_pad(int port, struct PsxNetPad *out);
int psx_netplay_local_view_shed(void);
int psx_netplay_local_view(void);
int psx_netplay_ice_stash_from_lobby(void);
int psx_netplay_ice_stash_held(void);
int psx_netplay_cd_bisect_active(void);
int psx_netplay_needs_local_sample(void);
int psx_netplay_input_desync(uint32_t *tick, uint32_t *local_hash, uint32_t *remote_hash);
int psx_netplay_peer_disconnected(void);
int psx_netplay_is_host(void);
int psx_netplay_request_save(int slot);
int psx_netplay_request_load(int slot);
int psx_netplay_in_load_barrier(void);
int psx_netplay_consume_load_apply_failed(void);
int psx_netplay_remote_lead(void);
int psx_netplay_catchup_budget(void);
uint32_t psx_netplay_resolved_through(void);
uint32_t psx_netplay_hash_confirm_through(void);
int psx_netplay_rollback_mode(void);

int psx_netplay_local_slot(void);                             /* -1 */
int psx_netplay_local_port(void);                             /* -1 */
int psx_netplay_start(const struct PsxNetplayConfig *config); /* -1: this build cannot start */
int psx_netplay_poll_admit(void);                             /* 1: every frame is admitted */
int psx_netplay_input_delay(void);                            /* 2 */
int psx_netplay_running_liveness_timeout_ms(void);            /* 1500 */

const char *psx_netplay_transport_name(void); /* "none" */
/* 0; writes 0xFFFF (nothing pressed) when out is given. */
int psx_netplay_live_pad_buttons(uint16_t *out);
/* Writes "off" when buffer and size are given. */
void psx_netplay_link_diag(char *buffer, size_t size);
/* Empties the buffer and, for a size of at least 2, copies "off"; writes 0 to each output. */
void psx_netplay_admit_wait_info(char *buffer, size_t size, int32_t *tick, int32_t *lead);

/* --- Rollback layer: off. --- */
void psx_netplay_rb_bind(void);
void psx_netplay_rb_start(void);
void psx_netplay_rb_shutdown(void);
void psx_netplay_rb_cold_reset(void);
void psx_netplay_rb_poll(void);
void psx_netplay_rb_flush_resume(void);
void psx_netplay_rb_request_snap(void);
void psx_netplay_rb_clear_fmv_desync_hold(void);
void psx_netplay_rb_request_post_fmv_heal_kf(void);
void psx_netplay_rb_poll_replay_stall(void);
void psx_netplay_rb_pump(void);
void psx_netplay_rb_boot_dig0_note_local(uint32_t digest);
void psx_netplay_rb_boot_dig0_note_peer(uint32_t digest);
void psx_netplay_rb_tip_hold_block_quiet(void);
void psx_netplay_rb_finish_frame(void);
void psx_netplay_rb_ownership_step(void);

int psx_netplay_rb_top_level_resume_active(void);
int psx_netplay_rb_recover_null_pc(CPUState *cpu, uint32_t *out_pc);
int psx_netplay_rb_begin_rewind(void);
int psx_netplay_rb_tip_extend(void);
int psx_netplay_rb_rewind_suppressed(void);
int psx_netplay_rb_fmv_defer_rewind(void);
int psx_netplay_rb_fmv_media_active(void);
int psx_netplay_rb_lockstep_no_invent(void);
int psx_netplay_rb_fmv_settle_active(void);
int psx_netplay_rb_fmv_desync_hold(void);
int psx_netplay_rb_post_fmv_heal_eligible(void);
int psx_netplay_rb_fmv_episode_unsafe(void);
int psx_netplay_rb_media_kf_probe_match(void);
int psx_netplay_rb_media_kf_on_ready(void);
int psx_netplay_rb_media_kf_busy(void);
int psx_netplay_rb_take_promote_sweep(void);
int psx_netplay_rb_fmv_unlock_grace_active(void);
int psx_netplay_rb_boot_dig0_gate(void);
uint32_t psx_netplay_rb_boot_dig0_mismatch_since_ms(void);
int psx_netplay_rb_active(void);
int psx_netplay_rb_is_resimulating(void);
int psx_netplay_rb_tip_holding(void);
uint32_t psx_netplay_rb_episode_target(void);
int psx_netplay_rb_tip_hold_invent_slack(void);
int psx_netplay_rb_tip_hold_rereplay_pending(void);
uint32_t psx_netplay_rb_tip_hold_rereplay_from(void);
int psx_netplay_rb_tip_runway(void);
int psx_netplay_rb_ignore_peer_frame_commit(void);
int psx_netplay_rb_abort_resim_core_mismatch(void);
int psx_netplay_rb_load_pending(void);
int psx_netplay_rb_baseline_fork_cap(void);
int psx_netplay_rb_try_admit(void);
uint32_t psx_netplay_rb_confirmed_frontier(void);
uint32_t psx_netplay_rb_confirmed_remaining(void);
uint32_t psx_netplay_rb_episode_count(void);
uint32_t psx_netplay_rb_take_replay_ticks(void);
uint64_t psx_netplay_rb_replay_ticks_total(void);
int psx_netplay_rb_phase(void);
uint32_t psx_netplay_rb_snap_count(void);
uint32_t psx_netplay_rb_sticky_bb_pc(void);
uint32_t psx_netplay_rb_rtt_estimate_ms(void);

/* Copies the whole CPU context and clears the copy's pc (both must be given). */
void psx_netplay_rb_cpu_for_present_digest(CPUState *destination, const CPUState *source);

/* --- Input scheduler: off. --- */
void np_sched_bind(void);
void np_sched_reset_session(void);
void np_sched_sync_delay_from_session(void);
void np_sched_note_remote_hit(void);
void np_sched_post_admit(void);
void np_sched_set_admit_stall(const char *tag);
void np_sched_clear_admit_stall(void);
void np_sched_note_mispredict(void);
void np_sched_note_episode_boundary(void);
void np_sched_arm_absurd_invent_catchup(void);
int np_sched_pre_admit(void);           /* 0 */
int np_sched_real_delay_enabled(void);  /* 1 */
uint32_t np_sched_wire_for_sim(uint32_t sim); /* its argument */
/* 1; writes "stub" to reason when it is given. */
int np_sched_on_remote_miss(uint32_t a, uint32_t b, uint32_t c, uint32_t d, uint32_t e, const char **reason);
const char *np_sched_admit_stall_tag(void); /* "" */

#ifdef __cplusplus
}
#endif

#endif
