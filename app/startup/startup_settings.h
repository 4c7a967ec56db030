// The start-up settings: one global per setting that start-up settles from its sources (built-in
// default, game.toml, settings.toml, the reset of mod-owned settings and the environment, the mod
// plug-ins, the command line, the environment of the later set-up phases) and the host frontend
// reads while the guest runs.
//
// Each starts at its built-in default; each later source replaces a value only when it is present.
#pragma once

#include <cstdint>
#include <string>

// Run modes.
extern uint8_t g_headless;        // no window, no audio device, no pad files, software rasteriser
extern uint8_t g_headless_opengl; // a hidden OpenGL validation window
extern uint8_t g_hidden_window;   // a hidden window, never fullscreen

// Video.
extern int g_video_renderer;     // 0 software, 1 OpenGL, 2 Vulkan
extern int g_video_scale;        // supersampling factor
extern int g_video_depth24_trailing_margin;
extern int g_video_internal_res; // internal-resolution code (0 none, -1 display, else lines)
extern int g_video_internal_res_env;
extern int g_video_ref_lines;
extern int g_video_dynres;
extern int g_video_dynres_min;
extern int g_video_dynres_env;     // -1 when PSX_DYNRES is not set
extern int g_video_dynres_min_env; // 0 when PSX_DYNRES_MIN is not set
extern int g_video_win_w;
extern uint8_t g_video_aa;
extern int g_video_post_aa;
extern float g_video_bloom;
extern std::string g_video_post_shader;
extern int g_video_ss_milli;
extern int g_video_texfilter;
extern int g_video_fmv_filter;
extern int g_video_geometry_correction;
extern int g_video_perspective_texturing;
extern int g_video_pgxp_cpu_mode;
extern float g_video_pgxp_tolerance;
extern int g_video_pgxp_tolerance_set;
extern int g_video_pgxp_position_fallback;
extern int g_video_pgxp_position_fallback_set;
extern int g_video_pgxp_preserve_projection;
extern int g_video_pgxp_mod_only;
extern int g_video_pgxp_depth_buffer;
extern int g_video_fmv_chroma;
extern int g_video_texture_lod;
extern int g_video_aniso;
extern int g_video_accurate_blending;
extern int g_video_dithering;
extern int g_video_pgxp_color_correction;
extern int g_video_pgxp_seam;
extern float g_video_pgxp_depth_threshold;
extern int g_video_screen; // screen-colour model: 0 none, 1 crt, 2 composite, else trinitron
extern uint8_t g_video_scanlines;
extern float g_video_scanline_strength;
extern int g_video_aspect_num, g_video_aspect_den;
extern int g_video_requested_scale;
extern int g_video_scale_applies;
extern double g_fov_scale;
extern int g_low_latency_input;
extern int g_render_thread;
extern int g_render_thread_frames;
extern int g_frame_generation;
extern int g_frame_generation_method; // 0 redraw, 1 reprojection
extern int g_present_thread;
extern int g_present_thread_slots;
extern int g_video_vsync; // -1 adaptive, 0 off, 1 on, 2 variable refresh
extern int g_frame_interpolation;
extern int g_frame_interpolation_fps;
extern int g_smooth_60fps;
extern int g_fullscreen; // 0 windowed, 1 borderless, 2 exclusive
extern uint8_t g_gl_fbo_present;
extern int g_ws_engaged;
// Widescreen style of the title profile (read by the video set-up's widescreen line).
extern int g_ws_native_wide;
extern uint32_t g_ws_anchor_addr;
extern int g_ws_hud_sprt;
extern uint8_t g_ws_auto_ui_proportional_cfg;
// The title profile lists draw-distance clamp sites: the clamp is on unless a mod decides.
extern int g_draw_distance_clamp_cfg;

// Movie skipping and load acceleration.
extern int g_auto_skip_fmv;
extern uint32_t g_fmv_skip_total_table, g_fmv_skip_movie_id; // guest addresses
extern uint16_t g_fmv_skip_end_total;
extern int g_fmv_skip_no_xa, g_fmv_skip_no_xa_hold;
extern uint8_t g_turbo_audio_sink_config_enabled;
extern int g_turbo_audio_sink_enabled;
extern int g_turbo_loads_enabled;
extern int g_turbo_load_wall_multiplier;
extern int g_turbo_load_release_frames;

// Audio.
extern uint8_t g_audio_spu_hq;
extern int g_audio_freq;

// Rewind (an interface only in this build) and hotkeys.
extern int g_rewind_enabled, g_rewind_depth, g_rewind_interval;
extern int g_hotkey_pad_rewind, g_hotkey_pad_save_state_menu, g_hotkey_pad_fast_forward,
    g_hotkey_pad_fast_forward_toggle;
extern int controller_anti_deadzone;
extern int g_offline_pad_count;

// Values the mod plug-ins may set during activation; -1 means "not set by a plug-in".
extern int g_mod_controller_mode_override[2];
extern int g_mod_texfilter;
extern int g_mod_disc_speed_divisor;
extern int g_mod_disc_instant_rate;
extern int g_mod_load_wall_multiplier;
extern int g_mod_load_release_frames;
extern uint32_t g_direct_shortcut_allowed;
extern uint32_t g_p1_claimed_buttons;
extern std::string g_bezel_path;
extern int g_frame_interpolation_blend;
extern int g_frame_interpolation_source;
extern int g_ws_adaptive_view;
extern int g_ws_adaptive_max_num, g_ws_adaptive_max_den;

// Netplay presentation locks (set by the renderer choice; never on without a netplay session).
extern uint8_t s_netplay_gl_present;
extern uint8_t s_netplay_sim_native_scale;

// The title profile path in use (null without one); other modules read it.
extern const char *g_active_config_path;
