// Frontend functions for mods and the debug server, and the notices of the save-state machinery.
//
// Setters validate their arguments; on rejection they print one line to stderr beginning
// "vandoriel: mod rejected" and return 0; on acceptance they store the value (many print a line
// beginning "vandoriel: mod selected" to stdout) and return 1. Most values are read by start-up
// when it sets up video, pacing, discs and pads after the plug-ins were activated; the ones the
// host frame reads (shortcuts, rumble, adaptive aspect, frame hooks) act at the next frame.
// Main thread only.
#pragma once

#include "app/startup/startup_settings.h"

#include <cstdint>
#include <string>

struct ModRumble {
    uint8_t on = 0, strength = 0, set = 0;
    uint32_t stamp = 0;
};

// Most mod-owned values (texture filter, direct shortcuts, adaptive aspect, movie skipping, bezel,
// load acceleration, disc speed, controller overrides) live with the start-up settings, which
// start-up resets before each activation of the plug-ins.
extern ModRumble g_mod_rumble[2];
extern uint32_t g_rumble_vblank;
extern uint8_t g_mod_native_vblank_rate;
extern int32_t g_ws_projection_num, g_ws_projection_den;

// A display aspect the fixed and adaptive setters take: each term 1..99 and 4:3 or wider.
bool display_aspect_valid(unsigned num, unsigned den);

struct ControllerPolicyQuery;
using ModFrameHook = void (*)(void);
extern "C" {
void mod_register_frame_hook(ModFrameHook hook);
void psx_mod_set_texture_filter(int mode);
int psx_mod_allow_direct_shortcut(int index);
int psx_mod_set_rewind_blocked(int blocked);
int psx_mod_set_savestate_blocked(int blocked);
int psx_mod_set_host_rumble(int port, int small_on, unsigned large_strength);
int psx_mod_set_widescreen_hud_size(int proportional);
int psx_mod_set_fixed_display_aspect(unsigned num, unsigned den);
int psx_mod_set_adaptive_display_aspect(unsigned max_num, unsigned max_den);
int psx_mod_set_native_vblank_rate(unsigned fps);
int psx_mod_set_frame_interpolation(unsigned fps);
int psx_mod_set_frame_interpolation_blend(unsigned blend);
int psx_mod_set_frame_interpolation_source(unsigned source);
int psx_mod_set_auto_skip_fmv(int on);
int psx_mod_set_bezel_artwork(const char *path);
int psx_mod_set_load_acceleration(unsigned multiplier, unsigned release_frames);
int psx_mod_set_disc_speed(unsigned divisor, unsigned instant_budget);
int psx_mod_set_controller_mode_override(unsigned player, unsigned mode);
int psx_mod_set_controller_presentation_policy(unsigned player, int (*callback)(const ControllerPolicyQuery *query),
                                               unsigned initial_mode, int config_capable);

void psx_ws_set_native_wide(int on);
int psx_ws_get_native_wide(void);
int psx_debug_display_aspect(unsigned num, unsigned den, int adaptive);
int psx_debug_window_size(int width, int height);
void psx_video_resolution_info(int *internal_res, int *ref_lines, int *requested_scale, int *hidpi_window,
                               int *window_w, int *window_h, int *pixel_w, int *pixel_h);
void debug_get_fmv_config(int *auto_skip, uint32_t *table, uint32_t *movie_id, int *no_xa_hold, const char **path);

int psx_frontend_on_savestate_notify(int is_load, int slot, int ok);
void psx_frontend_on_savestate_refused(int is_load, int slot, const char *reason);
void psx_frontend_on_savestate_loaded(void);
void psx_frontend_on_rb_snap_loaded(void);
}

// Runs the registered frame hooks in registration order (host frame step 14).
void mod_run_frame_hooks();
// Engages or releases the 4:3 hold and applies the display aspect to the GTE and the widescreen
// runtime when the projection changes.
void refresh_widescreen_projection();
// The window-fitted aspect of the adaptive view (host frame step 15).
void update_adaptive_display_aspect();
// Start-up resets the mod-owned values before the plug-ins are activated.
void frontend_api_reset_mod_values();
// The dynamic-resolution hold a state load asks for (seconds; the feed applies it).
extern double g_dynres_hold_request_s;
extern int32_t g_video_hidpi_window;
