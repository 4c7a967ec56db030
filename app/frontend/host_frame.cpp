// The host frame (see host_frame.h).
//
// The three early exits (events answered false, headless, a presentation skip) all reach the end
// of the body. Acceleration and fast-forward skip presentation (1 of 30, 1 of 2 or 1 of 4)
// because presenting is the expensive part of a host frame; pads are sampled again after the
// pacer wait so input is as fresh as possible at presentation. The frame reports, probes and
// frames-per-second readout are app/frontend/frame_reports (called at the frame's start and end);
// screenshots and the dynamic-resolution feed have their own modules (the screenshot point is
// host_present's capture hook).

#include "app/frontend/host_frame.h"

#include "app/frontend/audio_out.h"
#include "app/frontend/dynres_feed.h"
#include "app/frontend/frame_cadence.h"
#include "app/frontend/frame_reports.h"
#include "app/frontend/frontend_api.h"
#include "app/frontend/frontend_rings.h"
#include "app/frontend/host_events.h"
#include "app/frontend/host_osd.h"
#include "app/frontend/host_present.h"
#include "app/frontend/host_window.h"
#include "app/frontend/keybinds.h"
#include "app/frontend/local_mouse.h"
#include "app/netplay/netplay.h"
#include "app/frontend/pause_loops.h"
#include "app/frontend/player_pads.h"
#include "app/netplay/netplay_rewind.h"
#include "app/savestate/savestate.h"
#include "app/frontend/sdl_adapter.h"
#include "app/savestate/selfcheck.h"
#include "cdrom/cdrom.h"
#include "core/bios_shortcuts.h"
#include "core/memory.h"
#include "core/scheduler.h"
#include "debug/debug_server.h"
#include "devices/mdec.h"
#include "devices/pad_input.h"
#include "devices/sio.h"
#include "gpu/gpu.h"
#include "gpu/renderer.h"
#include "overlay/autocapture.h"
#include "overlay/fntrace.h"
#include "render_gl/gl_renderer.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

uint64_t g_turbo_loads_frames = 0;
uint32_t g_p1_claim_latched = 0;

namespace {

int32_t s_presentation_fast_forward = 0;
HostFramePacerHook s_pacer_hook = nullptr;

// Statics of the inlined steps.
bool s_ss_toggle_was_down = false, s_rewind_toggle_was_down = false, s_ff_toggle_was_down = false;
struct LoadTriple {
    bool read, loading, accelerated;
    bool operator==(const LoadTriple &) const = default;
};
LoadTriple s_prev_load{false, false, false};
bool s_render_thread_first_frame = true;

bool resimulating() { return psx_netplay_is_resimulating() || psx_selfcheck_resim_active(); }

void pace(double period_ms)
{
    if (s_pacer_hook) s_pacer_hook(period_ms);
    const bool timed = frame_reports_time_pacer();
    const uint64_t t0 = timed ? runtime_perf_now() : 0;
    const uint64_t w0 = g_dynres.enabled ? sdl3::GetPerformanceCounter() : 0;
    frame_pacer_wait(&frame_cadence_pacer(), period_ms);
    if (g_dynres.enabled) g_dynres.pacer_wait += sdl3::GetPerformanceCounter() - w0;
    if (timed) runtime_perf_add(kPerfPacer, runtime_perf_now() - t0);
}

uint32_t p1_held_buttons()
{
    uint32_t held = 0;
    for (int b = 0; b < sdl3::GAMEPAD_BUTTON_COUNT; ++b)
        if (sdl3::GetGamepadButton(g_players[0].gamepad, b)) held |= 1u << b;
    return held;
}

// Player 1's buttons taken by single-button hotkeys while they are held.
void claim_p1_buttons()
{
    const int32_t codes[4] = {g_hotkey_pad_rewind, g_hotkey_pad_save_state_menu, g_hotkey_pad_fast_forward,
                              g_hotkey_pad_fast_forward_toggle};
    uint32_t claim = 0;
    for (int i = 0; i < 4; ++i) {
        if (codes[i] < 1000) continue;
        const uint32_t mask = uint32_t(codes[i] - 1000);
        if (mask == 0 || (mask & (mask - 1)) != 0) continue; // a chord claims nothing
        if (!((g_direct_shortcut_allowed >> i) & 1u)) continue;
        if (i == 0 && !(g_rewind_enabled && !psx_rewind_title_blocked())) continue;
        claim |= mask;
    }
    const uint32_t held = p1_held_buttons();
    g_p1_claim_latched = (g_p1_claim_latched | claim) & held;
    g_p1_claimed_buttons = g_p1_claim_latched | claim;
}

bool edge(bool down, bool &was_down)
{
    const bool rising = down && !was_down;
    was_down = down;
    return rising;
}

void pad_toggles()
{
    if (edge(hotkey_shortcut_down(1, g_hotkey_pad_save_state_menu), s_ss_toggle_was_down) && !psx_rewind_is_open()) {
        psx_local_mouse_reset();
        if (savestate_menu_open) {
            savestate_menu_open = false;
            psx_savestate_menu_set_state(0, savestate_menu_slot);
            host_osd_push("Save states closed", 800);
        } else {
            savestate_menu_ignore_toggle_release = true;
            savestate_menu_open_key = 0;
            savestate_menu_open = true;
            psx_savestate_menu_set_state(1, savestate_menu_slot);
        }
    }
    if (edge(hotkey_shortcut_down(0, g_hotkey_pad_rewind), s_rewind_toggle_was_down) && !psx_rewind_is_open()) {
        psx_local_mouse_reset();
        psx_rewind_toggle();
    }
    if (edge(hotkey_shortcut_down(3, g_hotkey_pad_fast_forward_toggle), s_ff_toggle_was_down)) fast_forward_toggle_flip();
}

void update_controller_rumble()
{
    static int trace = -1;
    if (trace < 0) {
        const char *v = std::getenv("PSX_RUMBLE_TRACE");
        trace = (v && *v && *v != '0') ? 1 : 0;
    }
    g_rumble_vblank += 1;
    for (int port = 0; port < 2; ++port) {
        PlayerInput &in = g_players[port];
        uint8_t small = 0, large = 0;
        sio_get_pad_rumble(port, &small, &large);
        const ModRumble &mod = g_mod_rumble[port];
        if (mod.set && g_rumble_vblank - mod.stamp < 8) {
            if (mod.on && small == 0) small = 255;
            large = std::max(large, mod.strength);
        }
        const bool changed = !in.rumble_sent || small != in.rumble_small || large != in.rumble_large;
        if (in.gamepad) {
            const bool active = small != 0 || large != 0;
            const bool stopping = !active && in.rumble_sent && (in.rumble_small || in.rumble_large);
            if (active || stopping) {
                if (!sdl3::RumbleGamepad(in.gamepad, uint16_t(large * 257), small ? 65535 : 0, active ? 100 : 0) &&
                    !in.rumble_warned) {
                    std::fprintf(stderr, "vandoriel runtime: controller for slot %d rejected rumble: %s\n", port + 1,
                                 sdl3::GetError());
                    in.rumble_warned = 1;
                }
            }
            if (trace && changed) std::printf("vandoriel rumble: slot=%d small=%u large=%u\n", port + 1, small, large);
        } else if (trace && changed) {
            std::printf("vandoriel rumble: slot=%d small=%u large=%u host=none\n", port + 1, small, large);
        }
        in.rumble_small = small;
        in.rumble_large = large;
        in.rumble_sent = 1;
    }
}

bool load_acceleration()
{
    const bool loading = fntrace_is_game_started() && (cdrom_load_in_progress() || cdrom_savestate_cd_wait_active());
    bool accelerated = false;
    if (g_turbo_loads_enabled && !resimulating()) {
        if (loading) {
            const uint32_t previous = g_frame_skip.load_run;
            if (g_frame_skip.load_run < 1048576) ++g_frame_skip.load_run;
            // From the fourth consecutive loading frame on, and while the release runs.
            accelerated = previous > 2 || g_frame_skip.release_run > 0;
            if (accelerated) g_frame_skip.release_run = g_turbo_load_release_frames;
        } else {
            g_frame_skip.load_run = 0;
            if (g_frame_skip.release_run > 0) {
                --g_frame_skip.release_run;
                accelerated = true;
            }
        }
    } else {
        g_frame_skip.load_run = 0;
        g_frame_skip.release_run = 0;
    }
    const bool a = accelerated || psx_bios_hle_boot_turbo_active();
    const LoadTriple now{cdrom_data_read_active() != 0, loading, a};
    if (!(now == s_prev_load)) {
        LoadTransitionRecord r;
        r.frame = uint32_t(s_frame_count);
        r.ms = uint32_t(sdl3::GetTicks());
        r.run = uint16_t(std::min<uint32_t>(g_frame_skip.load_run, 65535));
        r.read = now.read;
        r.loading = now.loading;
        r.accelerated = now.accelerated;
        load_transition_write(r);
        s_prev_load = now;
    }
    return a;
}

bool automatic_movie_skip()
{
    if (!g_auto_skip_fmv || resimulating()) return false;
    const uint32_t d = mdec_get_decode_count();
    const bool changed = d != g_frame_skip.fmv_skip_last_mdec;
    g_frame_skip.fmv_skip_last_mdec = d;
    const bool xa = cdrom_xa_stream_active() != 0;
    bool act = false;
    if (changed && (xa || g_fmv_skip_no_xa)) {
        g_frame_skip.fmv_skip_hold = (g_fmv_skip_no_xa && !xa) ? g_fmv_skip_no_xa_hold : 4;
        act = g_frame_skip.fmv_skip_hold > 0;
    } else if (g_frame_skip.fmv_skip_hold > 0) {
        --g_frame_skip.fmv_skip_hold;
        act = g_frame_skip.fmv_skip_hold > 0 && (xa || g_fmv_skip_no_xa);
    }
    if (!act) return false;
    if (g_fmv_skip_total_table) { // end the movie through the title's own frame total
        const uint8_t id = psx_read_byte(g_fmv_skip_movie_id);
        psx_host_write_half(g_fmv_skip_total_table + 2u * id, g_fmv_skip_end_total);
    } else {
        sio_set_pad_state_slot(0, 0xFFF7); // Start on pad 1
    }
    return true;
}

void begin_local_mouse()
{
    const PadInputGuards g = frontend_pad_input_guards();
    psx_local_mouse_begin(sdl_window, pad_ext_live(&g) != 0);
}

bool run_pause_loops()
{
    if (savestate_menu_open) savestate_menu_host_pause_loop();
    if (psx_rewind_is_open()) rewind_host_pause_loop();
    return true;
}

} // namespace

void host_frame_set_pacer_hook(HostFramePacerHook hook) { s_pacer_hook = hook; }
int32_t psx_presentation_fast_forward(void) { return s_presentation_fast_forward; }

void sdl_vblank_present_body(HostFrameResult *out)
{
    RuntimePerfFrameScope perf_scope;
    PostLoadProbeScope probe_scope;
    *out = HostFrameResult{};
    psx_scheduler_top_level_resume_clear();
    s_frame_count += 1;
    begin_local_mouse();
    frame_reports_begin_frame(s_frame_count);

    const bool timed = runtime_perf_enabled();
    uint64_t t0 = timed ? runtime_perf_now() : 0;
    overlay_autocapture_tick();
    if (timed) {
        const uint64_t t1 = runtime_perf_now();
        runtime_perf_add(kPerfAutocapture, t1 - t0);
        t0 = t1;
    }
    if (const CodeProviderOps *provider = code_provider_active())
        if (provider->poll) provider->poll();
    if (timed) runtime_perf_add(kPerfProviderPoll, runtime_perf_now() - t0);

    claim_p1_buttons();

    if (!g_headless) {
        begin_local_mouse();
        if (!drain_host_events()) return;
        pad_toggles();
        psx_rewind_note_frame();
        psx_rewind_present_tick(uint32_t(sdl3::GetTicks()));
        run_pause_loops();
    }

    out->netplay_active = psx_netplay_active();
    if (out->netplay_active) {
        psx_netplay_finish_frame();
    } else {
        const bool many_pads = g_offline_pad_count > 2 && !sio_get_multitap();
        if (g_offline_pad_count > 2 && fntrace_is_game_started() && !sio_get_multitap()) {
            sio_set_multitap(1);
            for (int port = 0; port < 2; ++port)
                if (sio_pad_on_multitap(port) && !sio_get_multitap_analog()) {
                    sio_set_pad_config_capable(port, 0);
                    sio_set_pad_analog(port, 0, 128, 128, 128, 128);
                }
        }
        mod_controller_source_begin_frame();
        if (!psx_selfcheck_replay_input()) {
            if (g_headless) {
                uint16_t word = 0xFFFF;
                if (psx_selfcheck_mash_override(&word)) {
                    apply_input_override_to_sio(word);
                } else {
                    sio_set_pad_state_slot(0, 0xFFFF);
                    sio_set_pad_state_slot(1, 0xFFFF);
                }
            } else {
                sample_pad_into_sio(0);
            }
            env_pad_hold_apply();
            debug_pad_overrides_apply();
        }
        psx_selfcheck_finish_frame(many_pads ? 1 : 0);
    }

    if (!g_headless || std::getenv("PSX_RUMBLE_TRACE")) update_controller_rumble();

    latency_ring_frame_begin();
    if (!resimulating()) cdrom_savestate_boost_vblank();

    const bool accelerated = load_acceleration();
    probe_scope.accelerated = accelerated;
    const bool skip_frame = automatic_movie_skip();
    if (!resimulating()) sdl_audio_update(!skip_frame, accelerated);
    s_presentation_fast_forward = (accelerated || skip_frame) ? 1 : 0;

    mod_run_frame_hooks();
    if (sdl_window && g_ws_adaptive_view) update_adaptive_display_aspect();
    if (g_ws_engaged && fntrace_is_game_started()) {
        g_ws_engaged = 0;
        g_ws_projection_mode = -1;
        refresh_widescreen_projection();
    } else if (!g_ws_engaged) {
        refresh_widescreen_projection();
    }

    if (g_headless) { // unpaced and never presented
        out->presentation_skipped = 1;
        return;
    }

    refresh_host_display_cadence(0, 0);
    uint8_t keys[512];
    psx_keybinds_host_keys(sdl3::GetKeyboardState(nullptr), keys);

    // Manual fast-forward.
    const bool focused = !sdl_window || sdl3::GetKeyboardFocus() == sdl_window;
    const bool ff_held = (focused && host_keymap_down(HOSTKEY_TURBO, keys, sdl3::GetModState())) ||
                         g_manual_turbo_latched || hotkey_shortcut_down(2, g_hotkey_pad_fast_forward);
    bool paced = false;
    if (ff_held) {
        const int m = manual_fast_forward_multiplier();
        const uint32_t mask = (m > 4 || m == -1) ? 3u : 1u;
        s_presentation_fast_forward = 1;
        if (!g_frame_skip.turbo_was_down && !g_manual_turbo_latched) {
            char text[40];
            if (m == -1) std::snprintf(text, sizeof text, "Fast forward: max");
            else std::snprintf(text, sizeof text, "Fast forward: %dx", m);
            host_osd_push(text, 900);
        }
        g_frame_skip.turbo_was_down = true;
        if (m > 1 && g_frame_period_ms > 0) {
            pace(g_frame_period_ms / m);
            latency_ring_mark(1);
            paced = true;
        }
        g_frame_skip.turbo_skip = (g_frame_skip.turbo_skip + 1) & mask;
        if (g_frame_skip.turbo_skip != 0) {
            out->presentation_skipped = 1;
            return;
        }
    } else {
        g_frame_skip.turbo_skip = 0;
        g_frame_skip.turbo_was_down = false;
    }

    // Boot and load acceleration.
    if (accelerated) {
        g_turbo_loads_frames += 1;
        if (g_frame_period_ms > 0 && g_turbo_load_wall_multiplier >= 2) {
            pace(g_frame_period_ms / g_turbo_load_wall_multiplier);
            latency_ring_mark(1);
            paced = true;
        }
        g_frame_skip.turbo_present_skip = (g_frame_skip.turbo_present_skip + 1) % 30;
        if (g_frame_skip.turbo_present_skip != 0) {
            out->presentation_skipped = 1;
            return;
        }
    }
    if (skip_frame) {
        g_frame_skip.fmv_skip_present_skip = (g_frame_skip.fmv_skip_present_skip + 1) % 30;
        if (g_frame_skip.fmv_skip_present_skip != 0) {
            out->presentation_skipped = 1;
            return;
        }
    }

    // Wall pacing, then the pads once more right before presentation.
    const bool wall = !psx_netplay_active() && !resimulating() && !ff_held && !paced && present_should_wall_pace();
    if (wall) {
        pace(g_frame_period_ms);
        latency_ring_mark(1);
        if (g_low_latency_input && !psx_selfcheck_input_locked()) {
            sdl3::UpdateGamepads();
            if (!psx_local_mouse_installed()) {
                sdl3::PumpEvents();
            } else {
                begin_local_mouse();
                if (!drain_host_events()) return;
                run_pause_loops();
                begin_local_mouse();
            }
            sample_pad_into_sio(0);
            env_pad_hold_apply();
            latency_ring_restamp_input();
        }
    }

    if (gpu_depth24_present_hold_tick()) return;
    host_present_frame();
    probe_scope.presented = true;
}

void sdl_vblank_present()
{
    sync_guest_cadence_to_video_standard();
    HostFrameResult out;
    sdl_vblank_present_body(&out);
    if (g_render_thread) {
        if (s_render_thread_first_frame) {
            s_render_thread_first_frame = false;
            gl_renderer_set_present_thread(g_present_thread, g_present_thread_slots);
            if (g_gl_active && gr_backend() == 1 && gl_renderer_render_thread_start(g_render_thread_frames)) {
                std::printf("vandoriel: render thread on (OpenGL, %d frame(s) in flight)\n", g_render_thread_frames);
                if (g_frame_generation) {
                    gl_renderer_set_frame_generation_method(g_frame_generation_method);
                    gl_renderer_set_frame_generation(1);
                    std::printf("vandoriel: Smooth motion (frame generation) on (render thread, from surplus only)\n");
                }
            } else {
                std::printf("vandoriel: render thread requested but not started (needs the OpenGL backend without "
                            "netplay, frame interpolation or a 24-bit display)\n");
                if (g_frame_generation)
                    std::printf("vandoriel: Smooth motion (frame generation) needs the render thread; off\n");
            }
            std::fflush(stdout);
        }
        if (g_frame_generation) {
            const double display = (g_video_vsync == 2 && g_host_refresh_max_hz > 0) ? g_host_refresh_max_hz
                                                                                     : g_host_refresh_hz;
            const double guest = g_guest_frame_period_ms > 0 ? 1000.0 / g_guest_frame_period_ms : 0;
            gl_renderer_frame_gen_configure(display, guest);
        }
        gl_renderer_render_thread_frame_boundary();
    }
    psx_selfcheck_flush_load();
    if (g_dynres.enabled && g_gl_active) dynres_feed_frame();
}
