// The debug command table and the argument and reply helpers the command families share (see
// debug_commands.h).
//
// The table lists every command name with its handler; the families (cmd_profile, cmd_state,
// cmd_widescreen, cmd_render, cmd_passes, cmd_devices, cmd_serial, cmd_traces, cmd_bios_card,
// cmd_wtrace, cmd_freeze, cmd_watch, cmd_mdec, cmd_input, cmd_frames, cmd_gpu, cmd_dispatch,
// cmd_overlay, cmd_cdreads) hold the handlers. A new family adds its header and
// its rows here and nothing else. All of it runs on the emulation thread inside a poll.

#include "debug/debug_commands.h"

#include "debug/cmd_bios_card.h"
#include "debug/cmd_cdreads.h"
#include "debug/cmd_devices.h"
#include "debug/cmd_dispatch.h"
#include "debug/cmd_frames.h"
#include "debug/cmd_freeze.h"
#include "debug/cmd_gpu.h"
#include "debug/cmd_input.h"
#include "debug/cmd_mdec.h"
#include "debug/cmd_overlay.h"
#include "debug/cmd_passes.h"
#include "debug/cmd_profile.h"
#include "debug/cmd_render.h"
#include "debug/cmd_serial.h"
#include "debug/cmd_state.h"
#include "debug/cmd_traces.h"
#include "debug/cmd_watch.h"
#include "debug/cmd_widescreen.h"
#include "debug/cmd_wtrace.h"
#include "core/utf8.h"
#include "debug/debug_server.h"
#include "overlay/lockstep.h"

#include <cctype>
#include <cerrno>
#include <cinttypes>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// Lookup walks the rows from the top and stops at the first null name, so the closing null row
// must stay last and a row placed after it could not be reached. Of two rows with the same name
// only the upper one would run. One handler may serve several names: dump_ram runs cmd_read_ram,
// and wtrace_add, wtrace_del and wtrace_clear run the arm, disarm and reset handlers.
const DebugCommand s_commands[] = {
    // Profiling and verification
    {"phase_profile", cmd_phase_profile},
    {"starv_ring", cmd_starv_ring},
    {"data_shards", cmd_data_shards},
    {"vsync_query_hle", cmd_vsync_query_hle},
    {"warm_cd_route", cmd_warm_cd_route},
    {"phase_hot", cmd_phase_hot},
    {"gcp_ring", cmd_gcp_ring},
    {"idle_skip", cmd_idle_skip},
    {"lockstep", cmd_lockstep},
    {"lockstep_func", cmd_lockstep_func},
    {"ping", cmd_ping},
    {"xlate", cmd_xlate},
    {"parity_dump", cmd_parity_dump},
    {"parity_ctl", cmd_parity_ctl},
    {"devtrace_dump", cmd_devtrace_dump},
    {"devtrace_ctl", cmd_devtrace_ctl},
    {"latency", cmd_latency},
    {"vk_perf", cmd_vk_perf},
    {"game_options", cmd_game_options},
    {"stack_profile", cmd_stack_profile},
    {"xprobe", cmd_xprobe},
    {"xprobe_arm", cmd_xprobe_arm},
    {"xprobe_watch", cmd_xprobe_watch},
    {"ce_profile", cmd_ce_profile},
    // CPU, memory, GPU state and PGXP
    {"frame", cmd_frame},
    {"frame_fingerprint", cmd_frame_fingerprint},
    {"record_frame", cmd_record_frame},
    {"record_frame_dump", cmd_record_frame_dump},
    {"record_reads_dump", cmd_record_reads_dump},
    {"get_registers", cmd_get_registers},
    {"read_ram", cmd_read_ram},
    {"dump_ram", cmd_read_ram},
    {"write_ram", cmd_write_ram},
    {"gpu_state", cmd_gpu_state},
    {"geom_correction", cmd_geom_correction},
    {"pgxp", cmd_pgxp},
    {"pgxp_tri_ring", cmd_pgxp_tri_ring},
    {"pgxp_store_ring", cmd_pgxp_store_ring},
    {"pgxp_shadow", cmd_pgxp_shadow},
    {"host_profile", cmd_host_profile},
    {"pgxp_miss_ring", cmd_pgxp_miss_ring},
    // Widescreen, presentation state, mods and resident packs
    {"ws_aspect_cone_site", cmd_ws_aspect_cone_site},
    {"ws_margin", cmd_ws_margin},
    {"ws_hud_mode", cmd_ws_hud_mode},
    {"ws_tag_stats", cmd_ws_tag_stats},
    {"mod_counters", cmd_mod_counters},
    {"host_launch_timings", cmd_host_launch_timings},
    {"resident_status", cmd_resident_status},
    {"netplay_status", cmd_netplay_status},
    {"resident_events", cmd_resident_events},
    {"capture_mark", cmd_capture_mark},
    {"present_image_ring_stats", cmd_present_image_ring_stats},
    {"render_thread", cmd_render_thread},
    {"frame_gen", cmd_frame_gen},
    {"present_image_ring_get", cmd_present_image_ring_get},
    {"kernel_bless", cmd_kernel_bless},
    {"ws_aspect", cmd_ws_aspect},
    {"display_aspect", cmd_display_aspect},
    {"window_size", cmd_window_size},
    {"ws_nw", cmd_ws_nw},
    {"debug_key", cmd_debug_key},
    {"scanline", cmd_scanline},
    {"ws_backdrop_ring", cmd_ws_backdrop_ring},
    {"ws_ui_groups", cmd_ws_ui_groups},
    {"ws_backdrop_margin", cmd_ws_backdrop_margin},
    {"ws_backdrop_stretch", cmd_ws_backdrop_stretch},
    {"ws_dbg_stretch", cmd_ws_dbg_stretch},
    {"ws_far_threshold", cmd_ws_far_threshold},
    {"ws_dome", cmd_ws_dome},
    {"ws_dome_probe", cmd_ws_dome_probe},
    {"ws_census", cmd_ws_census},
    {"brellix_freshfix", cmd_brellix_freshfix},
    // Memory, VRAM, presentation rings and renderer
    {"mem_words", cmd_mem_words},
    {"vram_peek", cmd_vram_peek},
    {"gl_coh_ring", cmd_gl_coh_ring},
    {"gl_present_ring", cmd_gl_present_ring},
    {"present_ring", cmd_present_ring},
    {"gpu_timeline", cmd_gpu_timeline},
    {"nclip_stats", cmd_nclip_stats},
    {"frame_perf", cmd_frame_perf},
    {"batch_sites", cmd_batch_sites},
    {"post_aa", cmd_post_aa},
    {"fmv_chroma", cmd_fmv_chroma},
    {"texture_lod", cmd_texture_lod},
    {"accurate_blending", cmd_accurate_blending},
    {"texture_filter", cmd_texture_filter},
    {"bloom", cmd_bloom},
    {"dithering", cmd_dithering},
    {"gl_ws_ablate", cmd_gl_ws_ablate},
    {"gl_interp", cmd_gl_interp},
    {"gl_wide_fast", cmd_gl_wide_fast},
    {"gl_texwin_batch", cmd_gl_texwin_batch},
    {"synth_recurse", cmd_synth_recurse},
    {"gl_fbo_peek", cmd_gl_fbo_peek},
    {"gl_vram_diff", cmd_gl_vram_diff},
    // Render passes, OpenXR and stereo
    {"render_pass_stats", cmd_render_pass_stats},
    {"openxr_stats", cmd_openxr_stats},
    {"openxr_views", cmd_openxr_views},
    {"openxr_control", cmd_openxr_control},
    {"openxr_input", cmd_openxr_input},
    {"openxr_hands", cmd_openxr_hands},
    {"stereo_stats", cmd_stereo_stats},
    {"stereo_dump", cmd_stereo_dump},
    {"render_pass_dump", cmd_render_pass_dump},
    {"render_pass_refuse", cmd_render_pass_refuse},
    // Interrupts, timers, CD-ROM and DMA
    {"irq_state", cmd_irq_state},
    {"vblank_rate", cmd_vblank_rate},
    {"cycles_to_next_event", cmd_cycles_to_next_event},
    {"timers_state", cmd_timers_state},
    {"cdrom_state", cmd_cdrom_state},
    {"cdrom_sector_dump", cmd_cdrom_sector_dump},
    {"cdrom_sector_history", cmd_cdrom_sector_history},
    {"cdrom_sector_history_clear", cmd_cdrom_sector_history_clear},
    {"cdrom_command_history", cmd_cdrom_command_history},
    {"cdrom_command_history_clear", cmd_cdrom_command_history_clear},
    {"cdrom_trace_dump", cmd_cdrom_trace_dump},
    {"cdrom_trace_clear", cmd_cdrom_trace_clear},
    {"dma_state", cmd_dma_state},
    {"dma_trace_dump", cmd_dma_trace_dump},
    {"dma_trace_clear", cmd_dma_trace_clear},
    {"dma_cdrom_history", cmd_dma_cdrom_history},
    // Serial port, memory cards, SPU and audio
    {"sio_state", cmd_sio_state},
    {"mc_status", cmd_mc_status},
    {"spu_status", cmd_spu_status},
    {"spu_voices", cmd_spu_voices},
    {"spu_ram", cmd_spu_ram},
    {"spu_events", cmd_spu_events},
    {"spu_events_reset", cmd_spu_events_reset},
    {"audio_stats", cmd_audio_stats},
    {"audio_wav", cmd_audio_wav},
    {"audio_events", cmd_audio_events},
    {"card_buffer_dump", cmd_card_buffer_dump},
    {"sio_arm_audit", cmd_sio_arm_audit},
    {"sio_burst_stats", cmd_sio_burst_stats},
    {"pace_state", cmd_pace_state},
    {"chain_trace", cmd_chain_trace},
    {"sio_trace", cmd_sio_trace},
    {"sio_trace_window", cmd_sio_trace_window},
    {"sio_pc_trace", cmd_sio_pc_trace},
    {"sio_pc_window", cmd_sio_pc_window},
    {"sio_ctrl_reg_trace", cmd_sio_ctrl_reg_trace},
    {"sio_ctrl_reg_window", cmd_sio_ctrl_reg_window},
    {"sio_ctrl_reg_clear", cmd_sio_ctrl_reg_clear},
    // Restore, thread, register and probe traces
    {"restore_trace", cmd_restore_trace},
    {"restore_trace_window", cmd_restore_trace_window},
    {"restore_trace_clear", cmd_restore_trace_clear},
    {"thread_trace", cmd_thread_trace},
    {"thread_trace_clear", cmd_thread_trace_clear},
    {"thread_ctx_ring", cmd_thread_ctx_ring},
    {"sreg_trace_dump", cmd_sreg_trace_dump},
    {"sreg_trace_find", cmd_sreg_trace_find},
    {"sreg_trace_stats", cmd_sreg_trace_stats},
    {"sreg_trace_clear", cmd_sreg_trace_clear},
    {"probe_trace", cmd_probe_trace},
    {"probe_clear", cmd_probe_clear},
    // Dirty RAM and function-entry trace
    {"dirty_ram_stats", cmd_dirty_ram_stats},
    {"dirty_ram_unsupported", cmd_dirty_ram_unsupported},
    {"dirty_block_log", cmd_dirty_block_log},
    {"dirty_flow_log", cmd_dirty_flow_log},
    {"dirty_insn_log", cmd_dirty_insn_log},
    {"dirty_insn_dump_file", cmd_dirty_insn_dump_file},
    {"dirty_block_dump_file", cmd_dirty_block_dump_file},
    {"fntrace_arm", cmd_fntrace_arm},
    {"fntrace_arm_clear", cmd_fntrace_arm_clear},
    {"fntrace_armed", cmd_fntrace_armed},
    {"fntrace_clear", cmd_fntrace_clear},
    {"fntrace_dump", cmd_fntrace_dump},
    // Unknown dispatches, BIOS calls, guest TTY and memory-card traces
    {"unknown_dispatch_log", cmd_unknown_dispatch_log},
    {"bioscall_dump", cmd_bioscall_dump},
    {"guest_tty_dump", cmd_guest_tty_dump},
    {"bios_info", cmd_bios_info},
    {"hle_dump", cmd_hle_dump},
    {"card_trace_dump", cmd_card_trace_dump},
    {"card_txn_dump", cmd_card_txn_dump},
    {"card_read_summary", cmd_card_read_summary},
    {"card_read_summary_reset", cmd_card_read_summary_reset},
    {"card_data_writes", cmd_card_data_writes},
    {"card_data_writes_reset", cmd_card_data_writes_reset},
    // Serial interrupts, event control blocks, interrupt mask and card hand-off
    {"sio_irq_dump", cmd_sio_irq_dump},
    {"sio_irq_window", cmd_sio_irq_window},
    {"evcb_snapshot", cmd_evcb_snapshot},
    {"evcb_walk_dump", cmd_evcb_walk_dump},
    {"evcb_walk_stats", cmd_evcb_walk_stats},
    {"imask_trace", cmd_imask_trace},
    {"card_handoff", cmd_card_handoff},
    // Write, read, MMIO, GP1 and call-focus traces
    {"wtrace_arm", cmd_wtrace_arm},
    {"wtrace_disarm", cmd_wtrace_disarm},
    {"wtrace_disarm_all", cmd_wtrace_disarm_all},
    {"wtrace_reset", cmd_wtrace_reset},
    {"wtrace_ranges", cmd_wtrace_ranges},
    {"wtrace_dump", cmd_wtrace_dump},
    {"wtrace_stats", cmd_wtrace_stats},
    {"wtrace_boot_dump", cmd_wtrace_boot_dump},
    {"wtrace_boot_summary", cmd_wtrace_boot_summary},
    {"wtrace_boot_stats", cmd_wtrace_boot_stats},
    {"wtrace_boot_reset", cmd_wtrace_boot_reset},
    {"wtrace_all_dump", cmd_wtrace_all_dump},
    {"wtrace_all_stats", cmd_wtrace_all_stats},
    {"wtrace_all_reset", cmd_wtrace_all_reset},
    {"wtrace_trans_dump", cmd_wtrace_trans_dump},
    {"wtrace_trans_stats", cmd_wtrace_trans_stats},
    {"wtrace_trans_reset", cmd_wtrace_trans_reset},
    {"call_focus_dump", cmd_call_focus_dump},
    {"call_focus_stats", cmd_call_focus_stats},
    {"call_focus_reset", cmd_call_focus_reset},
    {"wtrace_range", cmd_wtrace_range},
    {"wtrace_add", cmd_wtrace_arm},
    {"wtrace_del", cmd_wtrace_disarm},
    {"wtrace_clear", cmd_wtrace_reset},
    {"mmio_dump", cmd_mmio_dump},
    {"mmio_clear", cmd_mmio_clear},
    {"rtrace_dump", cmd_rtrace_dump},
    {"rtrace_clear", cmd_rtrace_clear},
    {"rtrace_arm", cmd_rtrace_arm},
    {"rtrace_ranges", cmd_rtrace_ranges},
    {"rtrace_stats", cmd_rtrace_stats},
    {"gp1_dump", cmd_gp1_dump},
    // Freeze check, interrupt, DMA-hold, dispatch and CD-ROM timing rings
    {"cdrom_timing_dump", cmd_cdrom_timing_dump},
    {"freeze_check", cmd_freeze_check},
    {"d44_ring", cmd_d44_ring},
    {"irqctx_ring", cmd_irqctx_ring},
    {"irq_exc_stats", cmd_irq_exc_stats},
    {"dma_hold_stats", cmd_dma_hold_stats},
    {"dma_hold_ring", cmd_dma_hold_ring},
    {"sp_ring", cmd_sp_ring},
    {"disp_ring", cmd_disp_ring},
    {"capture_freeze", cmd_capture_freeze},
    // Watchpoints, cycle watch and PC probes
    {"watch", cmd_watch},
    {"unwatch", cmd_unwatch},
    {"cyc_watch", cmd_cyc_watch},
    {"cyc_watch_dump", cmd_cyc_watch_dump},
    {"cyc_watch_clear", cmd_cyc_watch_clear},
    {"pc_probe_arm", cmd_pc_probe_arm},
    {"pc_probe_dump", cmd_pc_probe_dump},
    {"pc_probe_clear", cmd_pc_probe_clear},
    // MDEC and FMV
    {"mdec_state", cmd_mdec_state},
    {"mdec_trace", cmd_mdec_trace},
    {"fmv_state", cmd_fmv_state},
    {"mdec_trace_clear", cmd_mdec_trace_clear},
    // Input injection, save states and run control
    {"set_input", cmd_set_input},
    {"press", cmd_press},
    {"pad_status", cmd_pad_status},
    {"rewind_status", cmd_rewind_status},
    {"clear_input", cmd_clear_input},
    {"input_route_clear", cmd_input_route_clear},
    {"input_route_append", cmd_input_route_append},
    {"input_route_start", cmd_input_route_start},
    {"input_route_stop", cmd_input_route_stop},
    {"input_route_status", cmd_input_route_status},
    {"savestate", cmd_savestate},
    {"savestate_status", cmd_savestate_status},
    {"snapshot_status", cmd_snapshot_status},
    {"turbo", cmd_turbo},
    {"turbo_state", cmd_turbo_state},
    {"pause", cmd_pause},
    {"continue", cmd_continue},
    {"step", cmd_step},
    {"run_to_frame", cmd_run_to_frame},
    {"dirty_break_range", cmd_dirty_break_range},
    {"dirty_break_clear", cmd_dirty_break_clear},
    {"dirty_break_state", cmd_dirty_break_state},
    {"quit", cmd_quit},
    // Frame history, screenshots, display ring and video
    {"history", cmd_history},
    {"get_frame", cmd_get_frame},
    {"frame_range", cmd_frame_range},
    {"frame_timeseries", cmd_frame_timeseries},
    {"first_failure", cmd_first_failure},
    {"read_frame_ram", cmd_read_frame_ram},
    {"set_snapshot", cmd_set_snapshot},
    {"get_snapshots", cmd_get_snapshots},
    {"screenshot", cmd_screenshot},
    {"screenshot_file", cmd_screenshot_file},
    {"screenshot_hires", cmd_screenshot_hires},
    {"present_shot", cmd_present_shot},
    {"present_shot_seq", cmd_present_shot_seq},
    {"host_osd_shot", cmd_host_osd_shot},
    {"display_ring_get", cmd_display_ring_get},
    {"display_ring_aux", cmd_display_ring_aux},
    {"display_ring_stats", cmd_display_ring_stats},
    {"dump_buffer", cmd_dump_buffer},
    {"wide_full", cmd_wide_full},
    {"video_info", cmd_video_info},
    {"screenshot_wide_hires", cmd_screenshot_wide_hires},
    {"wide_shot", cmd_wide_shot},
    // HD textures, dynamic resolution, GPU rings and GTE
    {"hd_textures", cmd_hd_textures},
    {"dynres", cmd_dynres},
    {"dynres_force", cmd_dynres_force},
    {"dynres_check", cmd_dynres_check},
    {"gpu_opcodes", cmd_gpu_opcodes},
    {"gpu_ring_stats", cmd_gpu_ring_stats},
    {"gpu_frame_dump", cmd_gpu_frame_dump},
    {"a0_history", cmd_a0_history},
    {"c0_history", cmd_c0_history},
    {"capture_quads", cmd_capture_quads},
    {"get_quads", cmd_get_quads},
    {"gte_state", cmd_gte_state},
    {"gte_ring_dump", cmd_gte_ring_dump},
    {"gte_intpl_dump", cmd_gte_intpl_dump},
    {"gte_frame_stats", cmd_gte_frame_stats},
    {"gte_latch_dump", cmd_gte_latch_dump},
    // Dispatch, function traces and guest-code watches
    {"dispatch_stats", cmd_dispatch_stats},
    {"segment_misses", cmd_segment_misses},
    {"dispatch_check", cmd_dispatch_check},
    {"dispatch_tail", cmd_dispatch_tail},
    {"card_mgr_trace", cmd_card_mgr_trace},
    {"card_mgr_clear", cmd_card_mgr_clear},
    {"fn_filter", cmd_fn_filter},
    {"fn_disable", cmd_fn_disable},
    {"fn_clear", cmd_fn_clear},
    {"fn_stats", cmd_fn_stats},
    {"fn_entry_dump", cmd_fn_entry_dump},
    {"fn_entry_tail", cmd_fn_entry_tail},
    {"fn_exit_dump", cmd_fn_exit_dump},
    {"dirty_insn_gate", cmd_dirty_insn_gate},
    {"insn_freeze", cmd_insn_freeze},
    {"insn_freeze_status", cmd_insn_freeze_status},
    {"insn_freeze_target", cmd_insn_freeze_target},
    {"s3_smear_watch", cmd_s3_smear_watch},
    {"callret_watch", cmd_callret_watch},
    {"insn_freeze_snapshot", cmd_insn_freeze_snapshot},
    {"ra_load_watch", cmd_ra_load_watch},
    // Overlays, native shards, event ring and autocompile
    {"overlay_dump", cmd_overlay_dump},
    {"overlay_loader_status", cmd_overlay_loader_status},
    {"overlay_candidates", cmd_overlay_candidates},
    {"overlay_static_entries", cmd_overlay_static_entries},
    {"overlay_native_ring", cmd_overlay_native_ring},
    {"overlay_irq_suppress_on", cmd_overlay_irq_suppress_on},
    {"overlay_irq_suppress_off", cmd_overlay_irq_suppress_off},
    {"overlay_irq_ratelimit", cmd_overlay_irq_ratelimit},
    {"overlay_native_event_granularity", cmd_overlay_native_event_granularity},
    {"event_ring_dump", cmd_event_ring_dump},
    {"event_ring_tail", cmd_event_ring_tail},
    {"event_ring_clear", cmd_event_ring_clear},
    {"overlay_diff_on", cmd_overlay_diff_on},
    {"overlay_diff_off", cmd_overlay_diff_off},
    {"overlay_shadow_dump", cmd_overlay_shadow_dump},
    {"overlay_shadow_detail", cmd_overlay_shadow_detail},
    {"overlay_fp_dump", cmd_overlay_fp_dump},
    {"overlay_native_on", cmd_overlay_native_on},
    {"overlay_native_off", cmd_overlay_native_off},
    {"overlay_native_block", cmd_overlay_native_block},
    {"overlay_cps_probe", cmd_overlay_cps_probe},
    {"overlay_capture_dump", cmd_overlay_capture_dump},
    {"autocompile_status", cmd_autocompile_status},
    {"autocompile_run", cmd_autocompile_run},
    {"overlay_rescan", cmd_overlay_rescan},
    // CD reads, disc roster and load acceleration
    {"cd_read_log", cmd_cd_read_log},
    {"disc_select", cmd_disc_select},
    {"cd_reinsert", cmd_cd_reinsert},
    {"cdrom_instant_rate", cmd_cdrom_instant_rate},
    {"cd_overwrite", cmd_cd_overwrite},
    {"cdrom_bursts", cmd_cdrom_bursts},
    {"cdrom_timing", cmd_cdrom_timing},
    {"turbo_loads", cmd_turbo_loads},
    {"turbo_audio_sink", cmd_turbo_audio_sink},
    {"load_transitions", cmd_load_transitions},
    {nullptr, nullptr},
};

// The character after the quoted key, or null when the key is absent.
const char *after_key(const char *line, const char *key)
{
    // Holds the key with its two quotes and the terminator, so keys of up to 93 characters fit. A
    // longer key counts as absent instead of being searched for in a cut form.
    char quoted[96];
    const int n = std::snprintf(quoted, sizeof quoted, "\"%s\"", key);
    if (n < 0 || static_cast<size_t>(n) >= sizeof quoted) return nullptr;
    // The quotes belong to the search text, so a key such as "lo" does not match inside "addr_lo".
    // The first occurrence in the line counts; nesting plays no part.
    const char *p = std::strstr(line, quoted);
    // The printed length n covers both quotes, which puts the result just behind the closing one,
    // normally on the colon. Each reader skips the colon and the blanks itself.
    return p != nullptr ? p + n : nullptr;
}

// Blanks, colons and one opening quote; then a C integer with base detection when the character
// reached is '-' or a digit.
int read_int_at(const char *p, long long *value)
{
    while (*p == ' ' || *p == ':') ++p;
    // Lets "0x10" written as a text read the same as a bare 0x10. Blanks behind the quote are not
    // skipped, so a quoted number must start at once.
    if (*p == '"') ++p;
    // Refuses words, true or false, a leading '+' and an empty value before anything is stored.
    // The caller's variable keeps its content, which is what debug_arg_int_or builds its default
    // on.
    if (*p != '-' && !std::isdigit(static_cast<unsigned char>(*p))) return 0;
    *value = std::strtoll(p, nullptr, 0);
    // Reading stops at the first character that does not belong to the number, and the rest is
    // ignored. That is why the comma, brace or closing quote behind a value needs no handling:
    // 0x1F} gives 31 and 010, gives 8.
    return 1;
}

// The row whose handler runs now and its request's id; null between commands. A handler that a
// fatal halt stops never comes back to debug_commands_run, so the halt ends it through
// debug_commands_abandon.
const DebugCommand *s_running = nullptr;
// Means something only while s_running is set. It is not cleared when a command ends, so readers
// must test s_running first, as debug_commands_abandon does.
int s_running_id = 0;

} // namespace

// Hands out the static array itself without a count; a caller walks it until it meets the row
// whose name is null.
const DebugCommand *debug_command_table(void)
{
    return s_commands;
}

// A linear strcmp scan in table order. The name must not be null; an empty one matches no row and
// gives null.
const DebugCommand *debug_command_find(const char *name)
{
    for (const DebugCommand *c = s_commands; c->name != nullptr; ++c) {
        if (std::strcmp(c->name, name) == 0) return c;
    }
    return nullptr;
}

// Works on the raw line, so it serves the unknown-command reply as well as a normal run. An id of
// 0 in a reply can mean that the request carried none or that its id was not a number.
int debug_request_id(const char *line)
{
    // Searches for the four characters "id" with their quotes, hence the step of 4 below. A key
    // such as "pid" does not match because of its opening quote.
    const char *p = std::strstr(line, "\"id\"");
    if (p == nullptr) return 0;
    long long v = 0;
    return read_int_at(p + 4, &v) ? static_cast<int>(v) : 0;
}

// Takes the name from "cmd" or from the bare line, looks up the row, then notes it as running
// around the handler call. The handler gets the whole line and picks its own arguments out of it
// with the helpers below.
void debug_commands_run(const char *line)
{
    // Room for 63 characters. A longer name is cut to that length and the lookup is made with the
    // cut text.
    char name[64];
    // The buffer is valid and not empty, so null can only mean that the line has no "cmd" key.
    if (json_get_str(line, "cmd", name, sizeof name) == nullptr) {
        // A bare line: its first 63 characters without trailing blanks and carriage returns.
        std::snprintf(name, sizeof name, "%s", line);
        // Only the end is trimmed, so the whole bare line serves as the name: "ping" followed by a
        // blank and a carriage return becomes "ping", while "ping 1" stays as it is and matches no
        // row. The test n > 1 keeps at least one character, and an empty line stays empty; both
        // cases end in the unknown-command reply.
        size_t n = std::strlen(name);
        while (n > 1 && (name[n - 1] == ' ' || name[n - 1] == '\r')) name[--n] = '\0';
    }
    // Read before the lookup because the error reply needs it too.
    const int id = debug_request_id(line);
    const DebugCommand *c = debug_command_find(name);
    if (c == nullptr) {
        debug_server_send_fmt("{\"id\":%d,\"ok\":false,\"error\":\"%s\"}", id, "unknown command");
        return;
    }
    // Row and id are both set before the handler starts, so a fatal halt inside it can find out
    // which request still waits for an answer.
    s_running = c;
    s_running_id = id;
    // Raised around the handler alone, so that the accesses it makes stay out of the lock-step
    // verifier's view. Name parsing and the unknown-command reply happen outside it.
    ls_suppress_begin();
    c->handler(id, line);
    // Reached only when the handler returns normally. An exception that left the handler would
    // skip this line and the next, so a handler has to catch its own; debug_guarded does that for
    // a failed allocation.
    ls_suppress_end();
    s_running = nullptr;
}

// The text is the name in the matched table row, so an alias is reported under the name the client
// used. It is a literal and stays valid after the command ends.
const char *debug_commands_running(void)
{
    return s_running != nullptr ? s_running->name : nullptr;
}

// Clearing s_running makes a second call return 0, so the halted request is handed over just once.
// id may be null when the caller only wants to clear the state, and it is left untouched when
// nothing runs.
int debug_commands_abandon(int *id)
{
    if (s_running == nullptr) return 0;
    if (id != nullptr) *id = s_running_id;
    s_running = nullptr;
    return 1;
}

void send_ok(int id)
{
    debug_server_send_fmt("{\"id\":%d,\"ok\":true}", id);
}

// The text goes between the quotes as it is, without escaping. A message that may hold quotes,
// backslashes or control characters has to pass through debug_json_escape first.
void send_error(int id, const char *text)
{
    debug_server_send_fmt("{\"id\":%d,\"ok\":false,\"error\":\"%s\"}", id, text);
}

// A quoted value is copied raw up to the next quote, a bare one up to a blank, comma, closing
// brace or the end of the line. Both are cut to size - 1 characters and always terminated.
// Backslash escapes are not decoded.
char *json_get_str(const char *line, const char *key, char *out, size_t size)
{
    const char *p = after_key(line, key);
    // A size of 0 has to be refused here, since even an empty value needs one byte for its
    // terminator.
    if (p == nullptr || out == nullptr || size == 0) return nullptr;
    while (*p == ' ' || *p == ':') ++p;
    size_t n = 0;
    // Quoted values return from this branch unchanged, digits included: "16" stays 16 and a
    // base-16 reader takes it as 22, while a bare 16 becomes 0x10 and reads as 16.
    if (*p == '"') {
        ++p;
        while (p[n] != '\0' && p[n] != '"' && n + 1 < size) ++n;
        std::memcpy(out, p, n);
        out[n] = '\0';
        return out;
    }
    while (p[n] != '\0' && p[n] != ' ' && p[n] != ',' && p[n] != '}' && n + 1 < size) ++n;
    std::memcpy(out, p, n);
    out[n] = '\0';
    // Starting from n > 0 keeps an empty bare value empty; otherwise the loop would leave it
    // marked as digits and it would turn into 0x0.
    bool digits = n > 0;
    for (size_t i = 0; i < n; ++i) digits = digits && std::isdigit(static_cast<unsigned char>(out[i]));
    // Without this step a base-16 reader would take a bare 256 as 0x256, which is 598. Rewritten
    // as 0x100 it reads back as 256. Values with a sign, a letter or an 0x prefix are not all
    // digits and stay as written.
    if (digits) {
        // Base 10 is fixed here, so a leading zero does not mean octal: a bare 010 becomes 0xA,
        // whereas debug_arg_int reads the same text as 8.
        const unsigned long long v = std::strtoull(out, nullptr, 10);
        // The hex form can be longer than the decimal one, as 9 becomes 0x9, so the buffer needs
        // room for the prefix as well. The digits were already parsed into v, which makes
        // overwriting out correct.
        std::snprintf(out, size, "0x%llX", v);
    }
    return out;
}

int debug_arg_int(const char *line, const char *key, int32_t *value)
{
    const char *p = after_key(line, key);
    // A wide temporary lets a guest address pass through: 0x80010000 does not fit a positive
    // int32_t, but the cast keeps its low 32 bits and a caller gets the address back by casting to
    // uint32_t.
    long long v = 0;
    if (p == nullptr || !read_int_at(p, &v)) return 0;
    *value = static_cast<int32_t>(v);
    return 1;
}

// Relies on debug_arg_int leaving v alone when it fails, so an absent key and a value that is not
// a number both give the default.
int32_t debug_arg_int_or(const char *line, const char *key, int32_t def)
{
    int32_t v = def;
    debug_arg_int(line, key, &v);
    return v;
}

// The default is clamped as well, so one outside the bounds comes back as the nearer bound. With
// bounds 1 and 256, a request for 1000 gives 256 and one for -3 gives 1. lo must not exceed hi.
int32_t debug_arg_clamped(const char *line, const char *key, int32_t def, int32_t lo, int32_t hi)
{
    int32_t v = debug_arg_int_or(line, key, def);
    if (v < lo) v = lo;
    if (v > hi) v = hi;
    return v;
}

int debug_arg_hex(const char *line, const char *key, size_t size, uint32_t *value)
{
    char text[256];
    // The caller's size limits how much of the text is read, and the local buffer caps it. The 0x
    // prefix counts too: a full eight-digit address with its prefix needs a size of 11.
    if (size > sizeof text) size = sizeof text;
    if (json_get_str(line, key, text, size) == nullptr) return 0;
    const char *p = text;
    if (p[0] == '0' && (p[1] == 'x' || p[1] == 'X')) p += 2;
    *value = static_cast<uint32_t>(std::strtoul(p, nullptr, 16));
    // Presence of the key decides the result, not the content: a text without hex digits stores 0
    // and still returns 1.
    return 1;
}

int debug_arg_real(const char *line, const char *key, double *value)
{
    const char *p = after_key(line, key);
    if (p == nullptr) return 0;
    while (*p == ' ' || *p == ':' || *p == '"') ++p;
    // Checked before strtod, which skips blanks and accepts words such as nan by itself. A value
    // starting with a letter or '+' returns 0 and leaves *value untouched.
    if (*p != '-' && *p != '.' && !std::isdigit(static_cast<unsigned char>(*p))) return 0;
    *value = std::strtod(p, nullptr);
    return 1;
}

// Writes every output first and then replaces those whose key is present, so the caller need not
// initialise them. Without arguments the address range spans all 32 bits and both sequence bounds
// are 0.
int fn_dump_parse(const char *line, uint64_t *seq_lo, uint64_t *seq_hi, uint32_t *addr_lo,
                  uint32_t *addr_hi, uint32_t *count)
{
    *seq_lo = 0;
    *seq_hi = 0;
    *addr_lo = 0;
    *addr_hi = 0xFFFFFFFFu;
    *count = 256;
    char text[32];
    // Base detection makes both spellings agree: a bare 300 arrives as 0x12C and a quoted "300"
    // stays decimal, and each gives 300.
    if (json_get_str(line, "seq_lo", text, sizeof text)) *seq_lo = std::strtoull(text, nullptr, 0);
    if (json_get_str(line, "seq_hi", text, sizeof text)) *seq_hi = std::strtoull(text, nullptr, 0);
    // Addresses are read in base 16 even without a prefix, so a quoted "80010000" means
    // 0x80010000. A bare 80010000 is a decimal number, which json_get_str has already turned into
    // hex.
    if (json_get_str(line, "addr_lo", text, sizeof text))
        *addr_lo = static_cast<uint32_t>(std::strtoul(text, nullptr, 16));
    if (json_get_str(line, "addr_hi", text, sizeof text))
        *addr_hi = static_cast<uint32_t>(std::strtoul(text, nullptr, 16));
    int32_t c = 0;
    if (debug_arg_int(line, "count", &c)) {
        if (c < 1) c = 1;
        // Taken between the two clamps, so the return value shows a request above the limit: a
        // count of 5000 stores 2048 and returns 5000, a count of 0 stores and returns 1. Use
        // *count, not the result, to size the output.
        const int32_t lower = c;
        if (c > 2048) c = 2048;
        *count = static_cast<uint32_t>(c);
        return lower;
    }
    return static_cast<int>(*count);
}

// Keeps *pos on the terminator of the text so far, so calls can be chained and each one overwrites
// the terminator of the one before.
int append_word_array(char *out, size_t size, size_t *pos, const uint32_t *words, uint32_t count)
{
    int last = 0;
    auto put = [&](const char *fmt, uint32_t w) {
        // A position at or past the end gives a room of 0, with which snprintf writes nothing,
        // instead of a subtraction that would wrap to a huge size.
        const size_t room = *pos < size ? size - *pos : 0;
        last = std::snprintf(out + *pos, room, fmt, w);
        // snprintf returns the length it wanted, not what it stored. On a cut write *pos moves
        // only by room - 1: with 5 bytes left and 12 wanted it advances by 4 and stays inside the
        // buffer.
        if (last > 0) *pos += static_cast<size_t>(last) < room ? static_cast<size_t>(last) : (room ? room - 1 : 0);
    };
    put("[", 0);
    // A word takes at most 13 characters with its comma and quotes, and the bracket and terminator
    // take two more, so 16 spare bytes cover them. In an empty buffer of 64 bytes, *pos goes 1,
    // 13, 26, 39, 52 and the loop stops after four words, as 52 + 16 is not below 64.
    for (uint32_t i = 0; i < count && *pos + 16 < size; ++i) put(i == 0 ? "\"0x%08X\"" : ",\"0x%08X\"", words[i]);
    put("]", 0);
    // The last write is the closing bracket, so this is its length of 1 and neither the word count
    // nor the total. Callers find the end of the text in *pos.
    return last;
}

// The object goes out in up to five sends that only together form valid JSON, so nothing else may
// be sent between them. A comma between two transactions is the caller's task.
void emit_card_txn_json(const SioCardTxn *t, int live)
{
    // Indexed by end_reason, so the order of the texts is fixed by its values. A new reason needs
    // a text here and a higher bound in the test below; values beyond the list print as "unknown".
    static const char *const reasons[] = {"open",        "success",    "abort_reselect", "abort_reset",
                                          "abort_slot",  "abort_bad_cmd", "abort_other"};
    const char *reason = t->end_reason < 7 ? reasons[t->end_reason] : "unknown";
    // Leaves the object and its tx array open for the pieces that follow. The cast of the sector
    // keeps it to four hex digits, so a value of -1 would print as 0xFFFF.
    debug_server_send_fmt(
        "{\"txn_seq\":%u,\"slot\":%u,\"cmd\":\"0x%02X\",\"sector\":\"0x%04X\",\"bytes\":%u,\"acks\":%u,"
        "\"start_byte_seq\":%u,\"end_byte_seq\":%u,\"start_func\":\"0x%08X\",\"end_func\":\"0x%08X\","
        "\"end_reason\":\"%s\",\"terminal_state\":%u,\"live\":%s,\"tx\":[",
        t->seq, t->port, t->cmd, static_cast<uint16_t>(t->sector), t->bytes_seen, t->acked_probes,
        t->first_byte_seq, t->last_byte_seq, t->func_open, t->func_close, reason, t->state_before_last,
        live ? "true" : "false");
    // bytes_seen can exceed what the record stores, so reading stops at the array size. The
    // "bytes" field above still gives the full count, and one larger than the length of tx shows
    // that the lists were cut.
    const unsigned n = t->bytes_seen < SIO_CARD_TXN_BYTES ? t->bytes_seen : SIO_CARD_TXN_BYTES;
    // Both directions are collected in one pass, but rx has to follow the complete tx array in the
    // reply, so each gets its own text.
    DebugText tx, rx;
    for (unsigned i = 0; i < n; ++i) {
        tx.add("%s\"0x%02X\"", i ? "," : "", t->sent[i]);
        rx.add("%s\"0x%02X\"", i ? "," : "", t->answers[i]);
    }
    // With no bytes recorded the empty piece is left out, and the brackets around it form an empty
    // array.
    if (!tx.s.empty()) debug_server_send_line(tx.s.c_str());
    debug_server_send_line("],\"rx\":[");
    if (!rx.s.empty()) debug_server_send_line(rx.s.c_str());
    debug_server_send_line("]}");
}

// A small parser in which p moves through the text and both lambdas advance it. Pairs are stored
// as they are read, so after -1 or -2 the earlier rows have already been overwritten; a caller
// that must keep its old ranges on an error should parse into a separate array.
int psx_debug_parse_trace_ranges(const char *text, uint32_t (*pairs)[2], int capacity)
{
    if (text == nullptr || pairs == nullptr || capacity < 0) return -1;
    const char *p = text;
    auto skip = [&] { while (std::isspace(static_cast<unsigned char>(*p))) ++p; };
    auto number = [&](uint32_t *out) {
        // strtoull would itself accept leading blanks and a sign, and would turn -1 into a huge
        // value. Asking for a digit first shuts those forms out.
        if (!std::isdigit(static_cast<unsigned char>(*p))) return false;
        char *end = nullptr;
        // strtoull sets errno on overflow but does not clear it on success, so an old ERANGE would
        // make a good number fail.
        errno = 0;
        const unsigned long long v = std::strtoull(p, &end, 0);
        if (end == p || errno == ERANGE || v > 0xFFFFFFFFull) return false;
        *out = static_cast<uint32_t>(v);
        p = end;
        return true;
    };
    skip();
    // A null-terminated text of blanks alone is a valid empty list, even when the capacity is 0.
    if (*p == '\0') return 0;
    int count = 0;
    for (;;) {
        uint32_t lo = 0, hi = 0;
        if (!number(&lo)) return -1;
        skip();
        if (*p != ',') return -1;
        ++p;
        skip();
        if (!number(&hi)) return -1;
        // Dropping the top three bits maps the cached and uncached mirrors of an address to one
        // physical value: 0x80010000 and 0xA0010000 both become 0x00010000.
        lo &= 0x1FFFFFFFu;
        hi &= 0x1FFFFFFFu;
        // Compared after the reduction, so the order of the physical addresses counts.
        // 0x80010000,0xA0000000 looks ascending, but its upper end reduces to 0 and the pair is
        // refused. Equal ends are refused too.
        if (hi <= lo) return -1;
        // Tested only once the pair has parsed, so a malformed surplus pair gives -1 and a
        // well-formed one gives -2.
        if (count >= capacity) return -2;
        pairs[count][0] = lo;
        pairs[count][1] = hi;
        ++count;
        skip();
        if (*p == '\0') return count;
        if (*p != ';') return -1;
        // A semicolon promises another pair: in "1,2;" the next round finds no digit and the call
        // returns -1.
        ++p;
        skip();
    }
}

namespace {

// Turns each character into a small piece first and copies it only if it fits whole. The output is
// therefore an escaped prefix of the text that never ends inside an escape.
void json_escape(const char *text, char *out, size_t size, bool utf8_only)
{
    if (size == 0) return;
    const char *in = text != nullptr ? text : "";
    const size_t length = std::strlen(in);
    size_t n = 0;
    for (size_t i = 0; i < length;) {
        const unsigned char c = static_cast<unsigned char>(in[i]);
        char piece[8];
        size_t len = 1;  // bytes of the piece written
        size_t take = 1; // bytes of text it stands for
        if (c < 32) {
            len = static_cast<size_t>(std::snprintf(piece, sizeof piece, "\\u00%02X", c));
        } else if (c == '"' || c == '\\') {
            piece[0] = '\\';
            piece[1] = static_cast<char>(c);
            len = 2;
        } else if (c < 0x80) {
            piece[0] = static_cast<char>(c);
        } else if (const size_t seq = psx_utf8_sequence(in + i, length - i)) {
            // The whole sequence forms one piece, so the fit test below cannot split a character.
            // take and len move together because the bytes are copied unchanged.
            std::memcpy(piece, in + i, seq);
            len = take = seq;
        } else {
            // Replaces a single byte and moves on by one, so the bytes after a bad one are
            // examined afresh and a valid character behind it survives.
            piece[0] = utf8_only ? '?' : static_cast<char>(c);
        }
        // The extra 1 keeps room for the terminator. With a size of 4 and the text ab" the quote
        // needs two bytes, 2 + 2 + 1 exceeds 4, and the result is ab. Copying ends here; no later,
        // shorter character is tried.
        if (n + len + 1 > size) break;
        std::memcpy(out + n, piece, len);
        n += len;
        i += take;
    }
    out[n] = '\0';
}

} // namespace

// The output can grow to six times the length of the text plus one, and it must not overlap the
// text, which is still being read while out is written.
void debug_json_escape(const char *text, char *out, size_t size)
{
    json_escape(text, out, size, false);
}

void debug_json_escape_utf8(const char *text, char *out, size_t size)
{
    json_escape(text, out, size, true);
}

// Formats into a stack buffer first and touches s only once the length is known. Longer results
// are formatted a second time straight into s, which may move its storage, so arguments must not
// point into s itself.
void DebugText::add(const char *fmt, ...)
{
    char local[1024];
    va_list ap;
    va_start(ap, fmt);
    const int n = std::vsnprintf(local, sizeof local, fmt, ap);
    va_end(ap);
    // A negative result is a formatting error; the text stays as it was.
    if (n < 0) return;
    // n does not count the terminator, so up to 1023 characters take this path and 1024 or more
    // need the second pass.
    if (static_cast<size_t>(n) < sizeof local) {
        s.append(local, static_cast<size_t>(n));
        return;
    }
    const size_t at = s.size();
    // One byte more than the text, because vsnprintf also writes a terminator.
    s.resize(at + static_cast<size_t>(n) + 1);
    // The first vsnprintf used up the argument list, so it has to be started again before the
    // arguments can be read a second time.
    va_start(ap, fmt);
    std::vsnprintf(&s[at], static_cast<size_t>(n) + 1, fmt, ap);
    va_end(ap);
    // Removes the terminator from the string's length; left in, it would sit as a null byte
    // between this piece and the next and cut the text for readers of c_str().
    s.resize(at + static_cast<size_t>(n));
}

// Grows s once and fills the new part by index, high digit first: the byte 0xAF becomes af, or AF
// with upper. No prefix or separator is added, and n = 0 leaves s unchanged.
void DebugText::hex(const uint8_t *bytes, size_t n, bool upper)
{
    const char *digits = upper ? "0123456789ABCDEF" : "0123456789abcdef";
    const size_t at = s.size();
    s.resize(at + 2 * n);
    for (size_t i = 0; i < n; ++i) {
        s[at + 2 * i] = digits[bytes[i] >> 4];
        s[at + 2 * i + 1] = digits[bytes[i] & 15];
    }
}
