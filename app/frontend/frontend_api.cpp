// Frontend functions for mods and the debug server (see frontend_api.h).

#include "app/frontend/frontend_api.h"

#include "app/frontend/frame_reports.h"

#include "app/frontend/audio_out.h"
#include "app/frontend/frame_cadence.h"
#include "app/frontend/host_events.h"
#include "app/frontend/host_frame.h"
#include "app/frontend/host_osd.h"
#include "app/frontend/host_present.h"
#include "app/frontend/host_window.h"
#include "app/frontend/input_guard.h"
#include "app/frontend/local_mouse.h"
#include "app/frontend/player_pads.h"
#include "app/netplay/netplay_rewind.h"
#include "app/savestate/savestate.h"
#include "cdrom/cdrom.h"
#include "core/gte_enhance.h"
#include "devices/mdec.h"
#include "framegen/projection_capture.h"
#include "gpu/gpu.h"
#include "gpu/renderer.h"
#include "gpu/widescreen.h"
#include "gpu/widescreen_config.h"
#include "mods/mod_runtime.h"
#include "mods/mod_runtime_launch.h"
#include "overlay/fntrace.h"
#include "render_gl/gl_renderer.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <numeric>
#include <vector>

// Takes requests from mods and the debug server, checks their ranges, and stores the accepted ones
// in globals that the frontend works from; a request that is out of range changes nothing. Aspect
// changes end in refresh_widescreen_projection, which hands the aspect to the GTE and the GPU and
// remembers what it last sent, so repeated calls return early unless g_ws_projection_mode is set
// to -1. The savestate callbacks drop timing and display state that belonged to the machine before
// the load. frontend_api_reset_mod_values returns the mod values to their "nothing chosen" state,
// and a static initializer at the end publishes some setters in a table.
ModRumble g_mod_rumble[2];
uint32_t g_rumble_vblank = 0;
uint8_t g_mod_native_vblank_rate = 0;
// The aspect last sent by refresh_widescreen_projection; with g_ws_projection_mode it forms the
// key that decides whether anything must be sent again.
int32_t g_ws_projection_num = 4, g_ws_projection_den = 3;
double g_dynres_hold_request_s = 0;
int32_t g_video_hidpi_window = 0;

bool display_aspect_valid(unsigned num, unsigned den)
{
    const auto in_1_99 = [](unsigned v) { return v >= 1 && v <= 99; };
    // Cross-multiplied so no fraction is lost: 16:9 gives 48 >= 36 and passes, 5:4 gives 15 >= 16
    // and fails. The range tests come first and also refuse a zero term.
    return in_1_99(num) && in_1_99(den) && 3ull * num >= 4ull * den;
}

namespace {

std::vector<ModFrameHook> &mod_frame_hooks()
{
    // A function-local static is built on first use, so a hook registered during static
    // initialization still finds a constructed vector.
    static std::vector<ModFrameHook> hooks; // only grows
    return hooks;
}

struct PacingBaseline {
    bool taken = false;
    int32_t vsync = 1, interpolation = 0, interpolation_fps = 0, auto_skip = 0;
    double guest_period = 0, frame_period = 0;
} s_baseline;

// The window scale of the software renderer's logical size.
int window_scale() { return s_netplay_sim_native_scale || s_netplay_sw_gpu_locked ? 1 : g_video_scale; }

void set_logical_for_aspect(int num, int den)
{
    if (!sdl_renderer || den <= 0) return;
    const int scale = window_scale();
    // Multiplies before dividing to keep the fraction until the end: 16:9 at scale 2 gives 16 * 2
    // * 480 / 9 = 1706, beside a height of 960.
    g_logical_w = num * scale * 480 / den;
    sdl3::SetRenderLogicalPresentation(sdl_renderer, g_logical_w, scale * 480);
}

void arm_input_guard() { savestate_input_guard_arm(uint32_t(sdl3::GetTicks())); }

// A fixed display aspect, at least 4:3 and each term 1..99: stored (the adaptive view off) and
// announced; a refusal is reported on stderr.
bool select_fixed_aspect(unsigned num, unsigned den)
{
    if (!display_aspect_valid(num, den)) {
        std::fprintf(stderr, "vandoriel: mod rejected invalid display aspect %u:%u\n", num, den);
        return false;
    }
    g_video_aspect_num = int32_t(num);
    g_video_aspect_den = int32_t(den);
    g_ws_adaptive_view = 0;
    std::printf("vandoriel: mod selected fixed display aspect %u:%u\n", num, den);
    return true;
}

} // namespace

extern "C" {

void mod_register_frame_hook(ModFrameHook hook)
{
    // A null hook is ignored. Duplicates are kept, so a hook registered twice runs twice per pass,
    // in registration order.
    if (hook) mod_frame_hooks().push_back(hook);
}

void psx_mod_set_texture_filter(int mode)
{
    if (mode < 0 || mode > 2) return;
    g_mod_texfilter = mode;
    gr_set_texture_filter(mode);
}

int psx_mod_allow_direct_shortcut(int index)
{
    if (index < 0 || index > 3) return 0;
    // Bits accumulate: a call can add a shortcut but not withdraw one, and only
    // frontend_api_reset_mod_values clears the mask here. Index 2 sets the value 4.
    g_direct_shortcut_allowed |= 1u << index;
    return 1;
}

int psx_mod_set_rewind_blocked(int blocked) { return psx_rewind_set_title_blocked(blocked); }
int psx_mod_set_savestate_blocked(int blocked) { return savestate_set_title_blocked(blocked); }

int psx_mod_set_host_rumble(int port, int small_on, unsigned large_strength)
{
    if (port < 0 || port > 1) return 0;
    ModRumble &r = g_mod_rumble[port];
    r.on = small_on != 0;
    // Clamped before narrowing, since a plain cast would turn 300 into 44 instead of 255.
    r.strength = uint8_t(large_strength > 255 ? 255 : large_strength);
    r.set = 1;
    // Records the VBlank count at which the request was made; repeating the same request renews
    // it.
    r.stamp = g_rumble_vblank;
    return 1;
}

int psx_mod_set_widescreen_hud_size(int proportional)
{
    if (proportional < 0 || proportional > 1) return 0;
    gpu_ws_set_auto_ui_proportional(proportional);
    return 1;
}

// Only stores the aspect. The projection follows at the next refresh_widescreen_projection, which
// notices that the aspect differs from the last one sent; psx_debug_display_aspect applies it at
// once.
int psx_mod_set_fixed_display_aspect(unsigned num, unsigned den) { return select_fixed_aspect(num, den) ? 1 : 0; }

int psx_mod_set_adaptive_display_aspect(unsigned max_num, unsigned max_den)
{
    // Only 0:0 means "no upper limit". A single zero, such as 16:0, falls through to the validity
    // test and is refused.
    const bool unlimited = max_num == 0 && max_den == 0;
    if (!unlimited && !display_aspect_valid(max_num, max_den)) {
        std::fprintf(stderr, "vandoriel: mod rejected invalid adaptive display aspect %u:%u\n", max_num, max_den);
        return 0;
    }
    // The current aspect stays as it is; update_adaptive_display_aspect replaces it once it has
    // measured the window.
    g_ws_adaptive_view = 1;
    g_ws_adaptive_max_num = int32_t(max_num);
    g_ws_adaptive_max_den = int32_t(max_den);
    if (unlimited)
        std::printf("vandoriel: mod selected adaptive display aspect (initial %d:%d, fit to window, no upper aspect "
                    "limit)\n",
                    g_video_aspect_num, g_video_aspect_den);
    else
        std::printf("vandoriel: mod selected adaptive display aspect (initial %d:%d, range 4:3 through %u:%u)\n",
                    g_video_aspect_num, g_video_aspect_den, max_num, max_den);
    return 1;
}

int psx_mod_set_native_vblank_rate(unsigned fps)
{
    if (fps != 0 && (fps < 60 || fps > 1000)) {
        std::fprintf(stderr, "vandoriel: mod rejected invalid native VBlank rate %u FPS\n", fps);
        return 0;
    }
    g_mod_native_vblank_rate = 1;
    // Zero stands for uncapped and must not reach the division; 120 FPS gives 8.3333 ms. The same
    // period goes to the guest and the host frame, so the two stay in step.
    const double period = fps == 0 ? 0.0 : 1000.0 / fps;
    g_guest_frame_period_ms = period;
    g_frame_period_ms = period;
    // Waiting for the display's refresh could hold the loop below an uncapped or faster rate. At
    // exactly 60 the existing vsync setting is kept.
    if (fps == 0 || fps > 60) g_video_vsync = 0;
    if (fps == 0) std::printf("vandoriel: mod selected uncapped native guest VBlank pacing\n");
    else std::printf("vandoriel: mod selected native guest VBlank pacing at %u FPS (%.4f ms/frame)\n", fps, period);
    return 1;
}

int psx_mod_set_frame_interpolation(unsigned fps)
{
    if (fps != 0 && (fps < 60 || fps > 1000)) {
        std::fprintf(stderr, "vandoriel: mod rejected invalid interpolated frame rate %u FPS\n", fps);
        return 0;
    }
    // Unlike psx_mod_set_native_vblank_rate, this leaves both frame periods alone, so only
    // presentation changes and not guest speed. A rate of 0 is stored as is and means the
    // display's refresh rate.
    g_video_renderer = 1;
    g_video_vsync = 0;
    g_frame_interpolation = 1;
    g_frame_interpolation_fps = int32_t(fps);
    if (fps == 0)
        std::printf("vandoriel: mod selected display-refresh presentation-only temporal blending; guest timing remains "
                    "stock (no motion vectors)\n");
    else
        std::printf("vandoriel: mod selected presentation-only temporal blending at %u presents/s; guest timing "
                    "remains stock (no motion vectors)\n",
                    fps);
    return 1;
}

int psx_mod_set_frame_interpolation_blend(unsigned blend)
{
    // This bound also protects the index into the three-entry names array below.
    if (blend > 2) {
        std::fprintf(stderr, "vandoriel: mod rejected invalid frame-interpolation blend %u\n", blend);
        return 0;
    }
    g_frame_interpolation_blend = int32_t(blend);
    gl_renderer_set_interpolation_blend(int(blend));
    static const char *const names[3] = {"linear crossfade", "motion-adaptive clarity",
                                         "hold (render passes supply in-between frames)"};
    std::printf("vandoriel: frame-interpolation blend = %s\n", names[blend]);
    return 1;
}

int psx_mod_set_frame_interpolation_source(unsigned source)
{
    if (source > 1) {
        std::fprintf(stderr, "vandoriel: mod rejected invalid frame-interpolation source %u\n", source);
        return 0;
    }
    g_frame_interpolation_source = int32_t(source);
    std::printf("vandoriel: frame-interpolation source = %s\n", source ? "guest frame flips" : "every guest VBlank");
    return 1;
}

int psx_mod_set_auto_skip_fmv(int on)
{
    if (on < 0 || on > 1) {
        std::fprintf(stderr, "vandoriel: mod rejected invalid auto-skip-FMV value %d\n", on);
        return 0;
    }
    g_auto_skip_fmv = on;
    std::printf("vandoriel: mod %s automatic FMV skipping\n", on ? "enabled" : "disabled");
    return 1;
}

int psx_mod_set_bezel_artwork(const char *path)
{
    // The null test must come before the dereference. A refused path leaves any earlier artwork
    // choice in place.
    if (!path || !*path) {
        std::fprintf(stderr, "vandoriel: mod rejected empty bezel artwork path\n");
        return 0;
    }
    g_bezel_path = path;
    g_video_renderer = 1;
    std::printf("vandoriel: mod selected bezel artwork %s\n", path);
    return 1;
}

int psx_mod_set_load_acceleration(unsigned multiplier, unsigned release_frames)
{
    // One bad value refuses both, so a new multiplier is not paired with an old release count.
    // Zero is accepted for either and differs from -1, the value after a reset.
    if (multiplier > 1024 || release_frames > 60) {
        std::fprintf(stderr, "vandoriel: mod rejected load acceleration (multiplier %u, release frames %u)\n",
                     multiplier, release_frames);
        return 0;
    }
    g_mod_load_wall_multiplier = int32_t(multiplier);
    g_mod_load_release_frames = int32_t(release_frames);
    return 1;
}

int psx_mod_set_disc_speed(unsigned divisor, unsigned instant_budget)
{
    // A divisor of 1..1024 wins and the budget is then ignored: (4, 100) stores 4 and -1. The
    // instant form needs a divisor of 0: (0, 32) stores 0 and 32, while (0, 0) is refused.
    if (divisor >= 1 && divisor <= 1024) {
        g_mod_disc_speed_divisor = int32_t(divisor);
        g_mod_disc_instant_rate = -1;
        return 1;
    }
    if (divisor == 0 && instant_budget >= 1 && instant_budget <= 256) {
        g_mod_disc_speed_divisor = 0;
        g_mod_disc_instant_rate = int32_t(instant_budget);
        return 1;
    }
    std::fprintf(stderr, "vandoriel: mod rejected disc speed (divisor %u, instant budget %u)\n", divisor, instant_budget);
    return 0;
}

int psx_mod_set_controller_mode_override(unsigned player, unsigned mode)
{
    if (player > 1 || (mode != 1 && mode != 2)) {
        std::fprintf(stderr, "vandoriel: mod rejected controller-mode override (player %u, mode %u)\n", player, mode);
        return 0;
    }
    g_mod_controller_mode_override[player] = int32_t(mode);
    return 1;
}

int psx_mod_set_controller_presentation_policy(unsigned player, int (*callback)(const ControllerPolicyQuery *query),
                                               unsigned initial_mode, int config_capable)
{
    if (!callback || player > 1 || (initial_mode != 1 && initial_mode != 2)) {
        std::fprintf(stderr, "vandoriel: mod rejected controller-presentation policy (player %u, initial mode %u)\n",
                     player, initial_mode);
        return 0;
    }
    // Replaces the player's whole policy in one assignment. The callback is kept and not called
    // here, so it must stay callable for as long as the policy is stored.
    g_mod_controller_policy[player] = ModControllerPolicy{callback, int32_t(initial_mode), config_capable ? 1 : 0};
    return 1;
}

void psx_ws_set_native_wide(int on)
{
    g_ws_native_wide = on != 0;
    // No computed mode equals -1, so the refresh cannot take its "nothing changed" exit. While the
    // 4:3 hold is on, the new setting waits until a refresh gets past it.
    g_ws_projection_mode = -1;
    refresh_widescreen_projection();
}

int psx_ws_get_native_wide(void) { return g_ws_native_wide; }

int psx_debug_display_aspect(unsigned num, unsigned den, int adaptive)
{
    // In adaptive mode the two numbers are the upper limit, not the aspect to show, so nothing is
    // applied to the renderer here.
    if (adaptive) return psx_mod_set_adaptive_display_aspect(num, den);
    if (!select_fixed_aspect(num, den)) return 0;
    gl_renderer_set_display_aspect(int(num), int(den));
    set_logical_for_aspect(int(num), int(den));
    // Forces the refresh to send everything again even when the requested aspect equals the
    // current one.
    g_ws_projection_mode = -1;
    refresh_widescreen_projection();
    return 1;
}

int psx_debug_window_size(int width, int height)
{
    if (!sdl_window || width < 64 || width > 16384 || height < 64 || height > 16384) return 0;
    sdl3::SetWindowSize(sdl_window, width, height);
    return 1;
}

void psx_video_resolution_info(int *internal_res, int *ref_lines, int *requested_scale, int *hidpi_window,
                               int *window_w, int *window_h, int *pixel_w, int *pixel_h)
{
    // Precedence is environment, then mod, then the configured value, with 0 meaning "no request"
    // for the first two. Configured 2, mod 4 and environment 0 report 4; environment 3 would
    // report 3.
    int request = g_video_internal_res;
    if (g_video_internal_res_env != 0) request = g_video_internal_res_env;
    else if (const int mod = psx_mod_internal_resolution_request()) request = mod;
    // Without a window the four sizes are reported as 0. Each output pointer below may be null.
    int ww = 0, wh = 0, pw = 0, ph = 0;
    if (sdl_window) {
        sdl3::GetWindowSize(sdl_window, &ww, &wh);
        sdl3::GetWindowSizeInPixels(sdl_window, &pw, &ph);
    }
    if (internal_res) *internal_res = request;
    if (ref_lines) *ref_lines = g_video_ref_lines;
    if (requested_scale) *requested_scale = g_video_requested_scale;
    if (hidpi_window) *hidpi_window = g_video_hidpi_window;
    if (window_w) *window_w = ww;
    if (window_h) *window_h = wh;
    if (pixel_w) *pixel_w = pw;
    if (pixel_h) *pixel_h = ph;
}

void debug_get_fmv_config(int *auto_skip, uint32_t *table, uint32_t *movie_id, int *no_xa_hold, const char **path)
{
    if (auto_skip) *auto_skip = g_auto_skip_fmv;
    if (table) *table = g_fmv_skip_total_table;
    if (movie_id) *movie_id = g_fmv_skip_movie_id;
    if (no_xa_hold) *no_xa_hold = g_fmv_skip_no_xa_hold;
    if (path) *path = "(null)"; // the title profile's path is start-up's; none is recorded here
}

int psx_frontend_on_savestate_notify(int is_load, int slot, int ok)
{
    // Only a successful save changes which slots are filled, so a load does not notify the menu.
    if (ok && !is_load) psx_savestate_menu_note_slots_changed();
    if (ok && is_load) {
        psx_local_mouse_reset();
        arm_input_guard();
    }
    char text[64];
    const char *fmt = is_load ? (ok ? "Loaded slot %d" : "Load failed slot %d") : (ok ? "Saved slot %d" : "Save failed slot %d");
    // Slots count from 0 internally and from 1 on screen: slot 0 reads "Saved slot 1". The return
    // value is the text's length, not a success flag.
    const int n = std::snprintf(text, sizeof text, fmt, slot + 1);
    host_osd_push(text, 2000);
    return n;
}

void psx_frontend_on_savestate_refused(int, int, const char *reason) { host_osd_push(reason ? reason : "", 3000); }

void psx_frontend_on_savestate_loaded(void)
{
    psx_projection_reset_session();
    psx_local_mouse_reset();
    mod_runtime_on_savestate_loaded();
    g_dynres_hold_request_s = 2.0;
    s_disabled_frame_presented = 0;
    s_force_present_after_load = 1;
    g_smooth_60_state = Smooth60State{};
    // The old deadline was computed for frames before the load; clearing it keeps the pacer from
    // working towards it.
    frame_cadence_pacer().next_deadline = 0;
    s_fps_last_time = s_fps_last_frame = 0;
    g_audio_cycle_resync = 1;
    gpu_depth24_on_savestate_loaded();
    s_d24.blank_countdown = 0;
    s_d24.saw_gap = 0;
    // Seeded from the display depth of the loaded state, so the load itself does not look like a
    // switch into or out of 24-bit display.
    s_d24.prev_mdec = gpu_display_is_depth24();
    gl_renderer_restage_vram_after_savestate();
    gl_renderer_invalidate_present();
    // Tests only the first character, so "1" and "10" both arm the probe while "0" does not.
    if (const char *probe = std::getenv("PSX_POST_LOAD_PROBE"); probe && probe[0] == '1') post_load_probe_arm();
}

// A lighter reset than psx_frontend_on_savestate_loaded: pacing, FPS counting, the mouse and the
// mod runtime are left alone, and a present is forced only when a movie seems to be playing.
void psx_frontend_on_rb_snap_loaded(void)
{
    g_audio_cycle_resync = 1;
    gpu_depth24_on_savestate_loaded();
    s_d24.blank_countdown = 0;
    const bool movie = gpu_display_is_depth24() || mdec_recently_active(8) || cdrom_fmv_stream_pending() ||
                       cdrom_xa_stream_active();
    if (movie) {
        s_d24.saw_gap = 0;
        // Narrower than the movie test above: a pending or active CD stream alone counts as a
        // movie but leaves this at 0, because no decoded picture is evident yet.
        s_d24.prev_mdec = (gpu_display_is_depth24() || mdec_recently_active(8)) ? 1 : 0;
        s_disabled_frame_presented = 0;
        s_force_present_after_load = 1;
    }
    gl_renderer_restage_vram_after_savestate();
    gl_renderer_invalidate_present();
}

} // extern "C"

void mod_run_frame_hooks()
{
    // A hook must not register another hook from here, since growing the vector can invalidate the
    // iterators of this loop.
    for (ModFrameHook hook : mod_frame_hooks()) hook();
}

void refresh_widescreen_projection()
{
    // Entered once: the flag set here makes later calls skip this block and leave at the
    // g_ws_engaged return below. This function does not clear the flag.
    if (!g_ws_engaged && !fntrace_is_game_started()) { // hold 4:3 until the title's own code runs
        g_ws_engaged = 1;
        g_ws_projection_mode = -1;
        gte_set_display_aspect(4, 3);
        gpu_ws_configure(4, 3, g_ws_anchor_addr, 0, 0);
    }
    // Applied before the hold's return, so the field-of-view scale takes effect even while 4:3 is
    // held. A scale of 1.25 sends 1000/1250; zero, negative and exactly 1 send 1/1.
    const double s = g_fov_scale;
    // H is divided by the scale: a scale above 1 shortens the focal length and widens the view.
    if (s > 0 && s != 1.0) gte_set_fov_scale(1000, std::max(1, int(s * 1000 + 0.5)));
    else gte_set_fov_scale(1, 1);
    if (g_ws_engaged) return;

    const int num = g_video_aspect_num, den = g_video_aspect_den;
    // Compares products, so an unreduced 8:6 also counts as 4:3.
    const bool is_43 = 3 * num == 4 * den;
    // Without netplay the native-wide-or-split condition is the native-wide setting.
    const bool native_wide = g_ws_native_wide != 0;
    // Mode 1 widens in the GTE, which gets the real aspect. Mode 2 is native wide and mode 0 is
    // 4:3 or a local-only view; in both the GTE stays at 4:3.
    int mode = 1, gte_num = num, gte_den = den;
    if (is_43 || native_wide) {
        mode = is_43 ? 0 : 2;
        gte_num = 4;
        gte_den = 3;
    } else if (gpu_ws_local_view_only()) {
        mode = 0;
        gte_num = 4;
        gte_den = 3;
    }
    // The anchor address and the HUD value are not part of this comparison, so a change to them
    // alone is sent only after g_ws_projection_mode has been set to -1.
    if (mode == g_ws_projection_mode && num == g_ws_projection_num && den == g_ws_projection_den) return;
    g_ws_projection_mode = mode;
    g_ws_projection_num = num;
    g_ws_projection_den = den;
    gte_set_display_aspect(gte_num, gte_den);
    // The GPU gets the real aspect along with the mode, even when the GTE was given 4:3: native
    // wide at 16:9 sends 4:3 above and 16:9 with mode 2 here.
    gpu_ws_configure(num, den, g_ws_anchor_addr, g_ws_hud_sprt, mode);
}

void update_adaptive_display_aspect()
{
    int w = 0, h = 0;
    // A failed query or an empty window keeps the last aspect, and the code below can rely on both
    // sizes being positive.
    if (!sdl3::GetWindowSize(sdl_window, &w, &h) || w <= 0 || h <= 0) return;
    int num = 4, den = 3;
    // The w - 1 allows one pixel of slack: at height 480, widths 640 and 641 stay 4:3 and 642
    // counts as wider. Narrower windows also keep 4:3.
    if (int64_t(h) * 4 < int64_t(w - 1) * 3) { // wider than 4:3
        // Reduces the window size to lowest terms: 1920x1080 has a divisor of 120 and becomes
        // 16:9.
        const int g = std::gcd(w, h);
        num = g < 2 ? w : w / g;
        den = g < 2 ? h : h / g;
        const int mn = g_ws_adaptive_max_num, md = g_ws_adaptive_max_den;
        // Caps the aspect at the mod's limit, in 64 bits to avoid overflow. With 16:9, a 2560x1080
        // window gives 23040 >= 17280 and is held to 16:9. A limit of 0:0 skips the cap.
        if (mn > 0 && md > 0 && int64_t(md) * w >= int64_t(h) * mn) {
            num = mn;
            den = md;
        }
        // Runs after the cap and may adjust both terms through the pointers, so the comparison
        // below must use the adjusted values.
        if (g_ws_native_wide) gl_renderer_fit_wide_aspect(gpu_ws_display_width(), &num, &den);
    }
    // An unchanged aspect ends here, which keeps repeated calls from touching the renderer.
    if (num == g_video_aspect_num && den == g_video_aspect_den) return;
    g_video_aspect_num = num;
    g_video_aspect_den = den;
    gl_renderer_set_display_aspect(num, den);
    if (sdl_renderer) set_logical_for_aspect(num, den);
    // Must follow the two stores above, because the refresh reads the aspect from those globals.
    refresh_widescreen_projection();
}

// Wipes what the setters above have stored, so a call after plug-ins have made their choices would
// discard them. Registered frame hooks stay.
void frontend_api_reset_mod_values()
{
    // The player's pacing as it stands before any plug-in runs.
    s_baseline = {true, g_video_vsync, g_frame_interpolation, g_frame_interpolation_fps, g_auto_skip_fmv,
                  g_guest_frame_period_ms, g_frame_period_ms};
    g_mod_texfilter = -1;
    g_direct_shortcut_allowed = 0;
    g_mod_rumble[0] = g_mod_rumble[1] = ModRumble{};
    g_ws_adaptive_view = 0;
    g_ws_adaptive_max_num = 16;
    g_ws_adaptive_max_den = 9;
    g_mod_native_vblank_rate = 0;
    g_frame_interpolation_blend = 0;
    g_frame_interpolation_source = 0;
    g_bezel_path.clear();
    // The setters for these values refuse or cannot store -1 as a mod's own choice, except that
    // psx_mod_set_disc_speed uses it to mark the instant rate as not in use.
    g_mod_load_wall_multiplier = g_mod_load_release_frames = -1;
    g_mod_disc_speed_divisor = g_mod_disc_instant_rate = -1;
    g_mod_controller_mode_override[0] = g_mod_controller_mode_override[1] = -1;
    g_mod_controller_policy[0] = g_mod_controller_policy[1] = ModControllerPolicy{};
}

// The mod runtime's built-in plug-ins and the render passes reach the setters above through its
// table.
namespace {
// The variable exists only so that its initializer runs before main. Entries are matched by
// position, and the last three take the same argument type, so swapping them would still compile
// and misroute calls.
[[maybe_unused]] const bool s_mod_setters_installed = [] {
    g_mod_frontend_setters = {psx_mod_set_load_acceleration,         psx_mod_set_disc_speed,
                              psx_mod_set_bezel_artwork,             psx_mod_set_frame_interpolation,
                              psx_mod_set_frame_interpolation_blend, psx_mod_set_frame_interpolation_source};
    return true;
}();
} // namespace
