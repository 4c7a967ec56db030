// The start-up settings and their built-in defaults (see startup_settings.h).

#include "app/startup/startup_settings.h"

// Defines the process-wide start-up settings with the values they hold before any configuration
// source is read. There is no logic here: the start-up phases and other code overwrite these
// globals, and whatever is not overwritten keeps its value from this list. startup_prepare assigns
// the three run-mode flags from the command line unconditionally, so a value stored in them
// earlier is lost, and startup_phase_host later passes them on to the host set-up.
uint8_t g_headless = 0;
uint8_t g_headless_opengl = 0;
uint8_t g_hidden_window = 0;

int g_video_renderer = 1;
int g_video_scale = 1;
int g_video_depth24_trailing_margin = 8;
int g_video_internal_res = 0;
int g_video_internal_res_env = 0;
int g_video_ref_lines = 240;
int g_video_dynres = 0;
int g_video_dynres_min = 720;
// The -1 has to be written out, since a global without an initializer starts at 0.
int g_video_dynres_env = -1;
int g_video_dynres_min_env = 0;
// startup_phase_host copies this into the window options, so a width must be stored before that
// phase runs.
int g_video_win_w = 0;
uint8_t g_video_aa = 1;
int g_video_post_aa = 0;
float g_video_bloom = 0.0f;
std::string g_video_post_shader;
int g_video_ss_milli = 1000;
int g_video_texfilter = 0;
int g_video_fmv_filter = 0;
int g_video_geometry_correction = 0;
int g_video_perspective_texturing = 0;
int g_video_pgxp_cpu_mode = 0;
float g_video_pgxp_tolerance = 0.5f;
// A separate flag is needed because a tolerance of 0.5 alone cannot tell the default from an
// explicit 0.5.
int g_video_pgxp_tolerance_set = 0;
int g_video_pgxp_position_fallback = 1;
int g_video_pgxp_position_fallback_set = 0;
int g_video_pgxp_preserve_projection = 0;
int g_video_pgxp_mod_only = 0;
int g_video_pgxp_depth_buffer = 0;
int g_video_fmv_chroma = 0;
int g_video_texture_lod = 0;
int g_video_aniso = 1;
int g_video_accurate_blending = 1;
int g_video_dithering = 1;
int g_video_pgxp_color_correction = 0;
int g_video_pgxp_seam = 0;
float g_video_pgxp_depth_threshold = 4096.0f;
int g_video_screen = 0;
uint8_t g_video_scanlines = 0;
float g_video_scanline_strength = 0.5f;
// Kept as two integers, so 4:3 stays exact where a float would round 1.333...; the denominator
// must not become 0 if the two are divided.
int g_video_aspect_num = 4, g_video_aspect_den = 3;
int g_video_requested_scale = 1;
int g_video_scale_applies = 1;
double g_fov_scale = 1.0;
int g_low_latency_input = 1;
int g_render_thread = 0;
int g_render_thread_frames = 2;
int g_frame_generation = 0;
int g_frame_generation_method = 0;
int g_present_thread = 0;
int g_present_thread_slots = 3;
int g_video_vsync = 1;
int g_frame_interpolation = 0;
int g_frame_interpolation_fps = 0;
int g_smooth_60fps = 0;
int g_fullscreen = 0;
uint8_t g_gl_fbo_present = 0;
int g_ws_engaged = 0;
int g_ws_native_wide = 1;
uint32_t g_ws_anchor_addr = 0;
int g_ws_hud_sprt = 0;
uint8_t g_ws_auto_ui_proportional_cfg = 0;
int g_draw_distance_clamp_cfg = 0;

int g_auto_skip_fmv = 0;
uint32_t g_fmv_skip_total_table = 0, g_fmv_skip_movie_id = 0;
uint16_t g_fmv_skip_end_total = 3;
int g_fmv_skip_no_xa = 0, g_fmv_skip_no_xa_hold = 4;
uint8_t g_turbo_audio_sink_config_enabled = 0;
int g_turbo_audio_sink_enabled = 0;
int g_turbo_loads_enabled = 0;
int g_turbo_load_wall_multiplier = 0;
int g_turbo_load_release_frames = 6;

uint8_t g_audio_spu_hq = 0;
int g_audio_freq = 44100;

int g_rewind_enabled = 0, g_rewind_depth = 50, g_rewind_interval = 15;
int g_hotkey_pad_rewind = 0x4F8, g_hotkey_pad_save_state_menu = 0x7F8, g_hotkey_pad_fast_forward = 0x5F8,
    g_hotkey_pad_fast_forward_toggle = 0;
int controller_anti_deadzone = 0;
int g_offline_pad_count = 1;

// Both elements are spelled out because {-1} alone would leave the second at 0.
int g_mod_controller_mode_override[2] = {-1, -1};
int g_mod_texfilter = -1;
int g_mod_disc_speed_divisor = -1;
int g_mod_disc_instant_rate = -1;
int g_mod_load_wall_multiplier = -1;
int g_mod_load_release_frames = -1;
uint32_t g_direct_shortcut_allowed = 0;
uint32_t g_p1_claimed_buttons = 0;
std::string g_bezel_path;
int g_frame_interpolation_blend = 0;
int g_frame_interpolation_source = 0;
int g_ws_adaptive_view = 0;
int g_ws_adaptive_max_num = 16, g_ws_adaptive_max_den = 9;

// Borrowed, not owned: startup_prepare points it into the session's config_path, or leaves it null
// when that is empty. It is valid only while that session lives and the string is not modified.
const char *g_active_config_path = nullptr;
