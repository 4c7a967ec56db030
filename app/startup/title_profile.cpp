// The title profile at start-up: game.toml's title values, its option tables handed to the
// start-up settings and the subsystems' setters, and the overlay region.
//
// Without a title profile only the built-in defaults stand. Any error while reading or applying
// the profile ends start-up with "vandoriel: failed to load --game <path>: <reason>" and exit
// code 1. The profile's [pelvorn_timing] table is not applied here; the widescreen, culling,
// draw-distance and backdrop site tables are handed over by widescreen_tables.cpp once the disc
// is known to be the profile's (title_disc.cpp).

#include "app/startup/startup.h"

#include "app/startup/disc_choice.h"
#include "app/startup/host_paths.h"
#include "app/netplay/netplay_front.h"
#include "app/frontend/sdl_adapter.h"
#include "app/startup/startup_settings.h"
#include "config/config_hash.h"
#include "config/game_config.h"
#include "core/vsync_query.h"
#include "devices/sio.h"
#include "core/coherence.h"
#include "core/cycle_scale.h"
#include "core/env.h"
#include "core/gte_enhance.h"
#include "core/memory.h"
#include "core/scheduler.h"
#include "gpu/widescreen.h"
#include "gpu/widescreen_config.h"
#include "mods/mod_runtime_launch.h"
#include "overlay/slices.h"
#include "overlay/overlay_bootstrap.h"
#include "render_gl/gl_renderer.h"

#include <cstdio>
#include <cstdlib>
#include <stdexcept>

namespace fs = std::filesystem;

namespace {

// Loads the title profile and spreads its values over the session, the start-up globals and the
// subsystems' setters. startup_phase_title_profile parses the file into s.profile, runs the
// identity, option and region helpers in that order, and turns an exception from any of them into
// a return of 1. The session keeps some values twice, a working one and a profile_ copy, so that a
// later phase can tell the profile's choice from the player's. Two functions serve code elsewhere:
// apply_overlay_region is also called from title_disc.cpp when the executable comes from the disc,
// and gcs_gate_read_ram is registered as the cycle-scale gate's reader of guest RAM.
std::string upper_stem(const fs::path &p)
{
    std::string s = p.stem().string();
    // Only the bytes a to z change, so the result does not depend on the C locale: "disc1.cue"
    // gives "DISC1", and the bytes of a UTF-8 letter pass through as they are.
    for (char &c : s)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return s;
}

// Runs first and only copies. The netplay expectations are filled in whether or not this run uses
// netplay.
void apply_identity_and_media(StartupSession &s, const VandorielV4::GameConfig &cfg)
{
    const VandorielV4::RuntimeConfig &rt = cfg.runtime;
    s.title_name = cfg.name;
    s.title_id = cfg.id;
    s.players = cfg.players;
    // Offline there are one or two pads: a four-player title gives 2, and a count of 1 or 0 gives
    // 1.
    g_offline_pad_count = cfg.players >= 2 ? 2 : 1;

    g_netplay_disc_expect.require_full_cue = cfg.require_cue;
    g_netplay_disc_expect.track_count = cfg.required_tracks;
    g_netplay_disc_expect.check_leadout = cfg.required_leadout_lba_given;
    g_netplay_disc_expect.leadout_lba = cfg.required_leadout_lba;
    g_netplay_disc_expect.toc_sha256 = cfg.required_disc_fp;
    g_netplay_local_viewport = cfg.local_viewport == "vertical_split";
    const std::string &a = cfg.local_viewport_aspect;
    // Any other text, an empty one included, gives code 0.
    g_netplay_local_viewport_aspect = a == "16:9" ? 1 : a == "21:9" ? 2 : a == "adaptive" ? 3 : a == "fixed" ? 4 : 0;
    g_netplay_local_viewport_projection = cfg.local_viewport_renderer == "projection";
    gpu_ws_set_local_viewport_width_sites(cfg.local_viewport_width_sites.data(),
                                          static_cast<int>(cfg.local_viewport_width_sites.size()));
    // Native-wide needs the vertical split without the projection renderer, so both flags must be
    // settled above before this call.
    gpu_ws_set_local_viewport_native_wide(g_netplay_local_viewport && !g_netplay_local_viewport_projection);
    gpu_ws_set_local_viewport_state_gate(cfg.local_viewport_state_addr, cfg.local_viewport_state_values.data(),
                                         static_cast<int>(cfg.local_viewport_state_values.size()));
    // A registered title netplay profile carrying a settings offer would also switch negotiation
    // on; none can be registered in this build.
    g_netplay_content_negotiation = cfg.content_negotiation;
    VandorielV4::mod_runtime_set_netplay_content_negotiation(g_netplay_content_negotiation != 0);

    s.roster = cfg.discs;
    // These maps are global, so they are emptied before the profile's entries go in; otherwise
    // entries from earlier contents would stay. The key is the upper-case file stem, so two discs
    // with the same stem in different folders share one entry and the later disc wins.
    g_disc_serials.clear();
    g_disc_netplay_fps.clear();
    for (size_t i = 0; i < cfg.discs.size(); ++i) {
        // Serials and fingerprints are matched to discs by index. A list shorter than the roster
        // is allowed, and an empty string adds no entry, so a missing key means "not stated".
        if (i < cfg.disc_serials.size() && !cfg.disc_serials[i].empty())
            g_disc_serials[upper_stem(cfg.discs[i])] = cfg.disc_serials[i];
        if (i < cfg.required_disc_fps.size() && !cfg.required_disc_fps[i].empty())
            g_disc_netplay_fps[upper_stem(cfg.discs[i])] = cfg.required_disc_fps[i];
    }
    // The first disc of the roster becomes the chosen one; with an empty roster the path the
    // session already holds stays.
    if (!s.roster.empty()) s.disc_path = s.roster.front();
    s.disc_crc_given = cfg.disc_crc_given;
    s.disc_crc = cfg.disc_crc;

    // The _given flags separate a key that is present from a parsed default, so an absent key does
    // not overwrite what the session holds.
    if (rt.memcard_dir_given) s.memcard_dir = rt.memcard_dir;
    if (rt.window_title_given) s.window_title = rt.window_title;
    // The translation tables load once the disc is known to be the profile's (title_disc.cpp).
    s.language = rt.language;

    if (rt.disc_speed_given) s.disc_speed = rt.disc_speed;
    s.instant_budget = rt.instant_max_per_frame_given ? rt.instant_max_per_frame : 0;
    s.warm_routes = rt.warm_cd_routes;
    s.audio_buffer_ms = rt.buffer_ms;
}

// Stores the profile's one-button shortcut in one of the four hotkey globals. A name that cannot
// be resolved is reported and changes nothing, and start-up goes on.
void apply_direct_shortcut(const VandorielV4::RuntimeConfig &rt)
{
    if (rt.direct_shortcut.empty()) return;
    const std::string &d = rt.direct_shortcut;
    // The order here must match the action numbers below, which index this array.
    int *const hotkeys[] = {&g_hotkey_pad_rewind, &g_hotkey_pad_save_state_menu, &g_hotkey_pad_fast_forward,
                            &g_hotkey_pad_fast_forward_toggle};
    const int action = d == "rewind" ? 0 : d == "save_state_menu" ? 1 : d == "fast_forward" ? 2
                                           : d == "fast_forward_toggle" ? 3 : -1;
    // SDL returns -1 for a name it does not know, which the range check below rejects.
    const int button = sdl3::GetGamepadButtonFromString(rt.direct_shortcut_button.c_str());
    // The bound keeps the shift and the sum well inside an int. Button 4, for example, is stored
    // as 1000 + 16 = 1016.
    if (action >= 0 && button >= 0 && button < 26) {
        // A one-button chord: 1000 plus the button's bit.
        *hotkeys[action] = 1000 + (1 << button);
    } else {
        std::fprintf(stderr, "vandoriel: [controller] direct_shortcut '%s' / button '%s' not recognised; ignored\n",
                     rt.direct_shortcut.c_str(), rt.direct_shortcut_button.c_str());
    }
}

// Hands over the profile's options. Most are plain copies that later phases may replace; a few
// environment variables are settled here because their result goes straight to a subsystem.
void apply_option_tables(StartupSession &s, const VandorielV4::GameConfig &cfg)
{
    const VandorielV4::RuntimeConfig &rt = cfg.runtime;

    if (rt.turbo_loads_given || rt.offer_turbo_loads_given)
        std::printf("vandoriel: game.toml [runtime] %s%s%s is DEPRECATED and ignored; load acceleration is off "
                    "unless the player enables the \"Fast Loading (host pacing)\" mod. Remove the key from game.toml.\n",
                    rt.turbo_loads_given ? "turbo_loads" : "",
                    rt.turbo_loads_given && rt.offer_turbo_loads_given ? " / " : "",
                    rt.offer_turbo_loads_given ? "offer_turbo_loads" : "");
    // The key can only switch the sink on; when it is false both globals keep their built-in
    // values.
    if (rt.turbo_audio_sink) {
        g_turbo_audio_sink_config_enabled = 1;
        g_turbo_audio_sink_enabled = 1;
        std::printf("vandoriel: turbo_audio_sink enabled (opt-in)\n");
    }

    const char *idle_env = std::getenv("PSX_IDLE_SKIP");
    // Once the variable exists it decides alone, and only a leading '1' enables. PSX_IDLE_SKIP=0,
    // an empty value or "true" therefore turns idle skipping off even when the profile asks for
    // it.
    const bool idle = idle_env ? idle_env[0] == '1' : rt.idle_skip;
    g_idle_skip_enabled = idle ? 1 : 0;
    std::printf("vandoriel: idle_skip %s%s\n", idle ? "enabled" : "disabled", idle_env ? " (environment override)" : "");

    psx_precise_slice_init_from_env();
    for (uint32_t site : cfg.vsync_query_event_horizon_sites) psx_vsync_query_hle_add_event_horizon_site(site);
    for (uint32_t site : cfg.vsync_query_event_horizon_extra_sites)
        psx_vsync_query_hle_add_extra_event_horizon_site(site);

    g_video_renderer = rt.renderer;
    g_video_scale = rt.supersampling;
    g_video_depth24_trailing_margin = rt.depth24_trailing_margin;
    g_video_internal_res = rt.internal_resolution;
    g_video_ref_lines = rt.resolution_reference_lines;
    g_video_dynres = rt.dynamic_resolution;
    g_video_dynres_min = rt.dynamic_resolution_min;
    g_video_win_w = rt.window_width;
    g_video_aa = rt.antialiasing;
    g_video_post_aa = rt.antialiasing_mode;
    g_video_bloom = rt.bloom;
    g_video_post_shader = rt.post_shader.string();
    g_video_ss_milli = rt.supersample_milli;
    g_video_texfilter = rt.texture_filtering;
    g_video_fmv_filter = rt.fmv_filter;
    g_video_geometry_correction = rt.geometry_correction;
    g_video_perspective_texturing = rt.perspective_texturing;
    g_video_pgxp_cpu_mode = rt.pgxp_cpu_mode;
    g_video_pgxp_tolerance = static_cast<float>(rt.pgxp_tolerance);
    // The flag travels beside the value so that the PGXP set-up in video_env.cpp receives both the
    // tolerance and whether the profile stated it.
    g_video_pgxp_tolerance_set = rt.pgxp_tolerance_given;
    g_video_pgxp_position_fallback = rt.pgxp_position_fallback;
    g_video_pgxp_position_fallback_set = rt.pgxp_position_fallback_given;
    g_video_pgxp_preserve_projection = rt.pgxp_preserve_projection;
    g_video_pgxp_mod_only = rt.pgxp_mod_only;
    g_video_pgxp_depth_buffer = rt.pgxp_depth_buffer;
    g_video_fmv_chroma = rt.fmv_chroma_smoothing;
    g_video_texture_lod = rt.texture_lod;
    g_video_aniso = rt.anisotropic_filtering;
    g_video_accurate_blending = rt.accurate_blending;
    g_video_dithering = rt.dithering;
    g_video_pgxp_color_correction = rt.pgxp_color_correction;
    g_video_pgxp_seam = rt.pgxp_seam;
    g_video_pgxp_depth_threshold = static_cast<float>(rt.pgxp_depth_threshold);
    g_video_screen = rt.crt_filter;
    g_video_scanlines = rt.scanlines;
    g_video_scanline_strength = static_cast<float>(rt.scanline_strength);
    g_video_aspect_num = rt.aspect_ratio_width;
    g_video_aspect_den = rt.aspect_ratio_height;
    g_low_latency_input = rt.low_latency_input;
    // This value is read from the profile's file by path, not taken from the parsed configuration.
    g_fov_scale = psx_projection_scale_load_config(cfg.config_path.string().c_str());
    gl_renderer_set_texture_window_batching(rt.texture_window_batching);
    g_render_thread = rt.render_thread;
    g_frame_generation = rt.frame_generation;
    g_frame_generation_method = rt.frame_generation_method;

    // The gate list is emptied before the profile's entries are added, so none from an earlier
    // set-up remains. The reader, the gates and the mod-gate flag are in place before the scale
    // itself is set.
    psx_guest_cycle_scale_set_gated(rt.guest_cycle_scale_gated);
    psx_guest_cycle_scale_ram_gate_clear();
    psx_guest_cycle_scale_set_ram_reader(gcs_gate_read_ram);
    for (const auto &g : rt.guest_cycle_scale_gate) psx_guest_cycle_scale_ram_gate_add(g.addr, g.size, g.mask, g.value);
    psx_guest_cycle_scale_set(rt.guest_cycle_scale);
    // Only a positive number overrides the profile. "0" and "abc" both give 0 from atoi and leave
    // the profile's scale in force.
    if (const char *v = std::getenv("PSX_GUEST_CYCLE_SCALE"); v && std::atoi(v) > 0)
        psx_guest_cycle_scale_set(static_cast<uint32_t>(std::atoi(v)));
    // The scale is read back after the override, so the report shows the configured value in
    // effect; a scale of 1 prints nothing.
    if (const uint32_t scale = psx_guest_cycle_scale_config(); scale != 1)
        std::fprintf(stderr,
                     "[timing] guest_cycle_scale %u%s%s (instructions charge 1/%u of their guest cycles; "
                     "VBlank/timers/CD/SPU/DMA unchanged)\n",
                     scale, rt.guest_cycle_scale_gate.empty() ? "" : ", RAM gate",
                     rt.guest_cycle_scale_gated ? ", mod gate" : "", scale);

    g_present_thread = rt.present_thread;
    g_video_vsync = rt.vsync;
    g_frame_interpolation = rt.frame_interpolation;
    g_frame_interpolation_fps = rt.frame_interpolation_fps;
    g_fmv_skip_total_table = static_cast<uint32_t>(rt.fmv_skip_total_table);
    g_fmv_skip_movie_id = static_cast<uint32_t>(rt.fmv_skip_movie_id);
    g_fmv_skip_end_total = static_cast<uint16_t>(rt.fmv_skip_end_total);
    g_fmv_skip_no_xa = rt.fmv_skip_no_xa;
    g_fmv_skip_no_xa_hold = rt.fmv_skip_no_xa_hold;

    g_audio_spu_hq = rt.spu_hq;
    g_auto_skip_fmv = rt.auto_skip_fmv;

    apply_direct_shortcut(rt);

    // The copy records what the profile set. settle_profile_for_disc compares it with pad_mode
    // later: a port still equal to it goes back to digital when the disc is another title's, and a
    // port the player changed keeps its mode.
    s.profile_pad_mode[0] = rt.pad_mode_given ? rt.p1_mode : 1;
    s.profile_pad_mode[1] = rt.pad_mode_given ? rt.p2_mode : 1;
    s.pad_mode[0] = s.profile_pad_mode[0];
    s.pad_mode[1] = s.profile_pad_mode[1];
    if (rt.p1_device_given) s.pad_device[0] = rt.p1_device;
    if (rt.p2_device_given) s.pad_device[1] = rt.p2_device;
    // Two forms are kept. Without a profile value the pads get 3277 while the explicit form is -1,
    // so "not stated" stays distinct from a profile that states 3277.
    s.profile_deadzone = rt.deadzone_given ? rt.deadzone : 3277;
    s.profile_explicit_deadzone = rt.deadzone_given ? rt.deadzone : -1;
    s.pad_deadzone[0] = s.pad_deadzone[1] = s.profile_deadzone;
    s.deadzone = s.profile_explicit_deadzone;
    s.profile_lock_mode = rt.lock_mode;
    if (rt.anti_deadzone_given) controller_anti_deadzone = rt.anti_deadzone;
    // Port 2 passes true and any other number passes false; with no key the setter is not called
    // at all.
    if (rt.multitap_port_given) sio_set_multitap_port(rt.multitap_port == 2);
    if (rt.multitap_analog_given) sio_set_multitap_analog(rt.multitap_analog);
    sio_set_legacy_cfg(rt.legacy_pad_config);

    // The switch can only set the flag. A netplay run with OpenGL clears it again in
    // choose_renderer.
    if (psx_env_switch_read("PSX_GL_FORCE_CPU_PRESENT", PSX_ENV_DEFAULT_OFF)) g_gl_fbo_present = 1;
}

// Copies the executable's layout and the boot options, then fills the overlay bootstrap. The
// layout fields must be set before apply_overlay_region, which reads them from the session.
void apply_region_and_bootstrap(StartupSession &s, const VandorielV4::GameConfig &cfg)
{
    const VandorielV4::RuntimeConfig &rt = cfg.runtime;
    s.entry_pc = cfg.entry_pc;
    s.exe_path = cfg.exe_path;
    s.exe_from_disc = cfg.exe_from_disc;
    s.load_address = cfg.load_address;
    s.text_size = cfg.text_size;
    // Both copies start equal; the working one can change later while the profile's own choice
    // stays known.
    s.profile_fast_boot = s.fast_boot = rt.fast_boot;
    s.profile_bios_hle = s.bios_hle = rt.bios_hle;
    s.bios_hle_keep_intro = rt.bios_hle_keep_intro;
    s.openbios_allowed = rt.openbios;
    s.hle_scheduler = rt.hle_scheduler;
    s.overlay_cache = rt.overlay_cache;
    s.offer_vulkan = cfg.offer_vulkan;
    psx_hle_scheduler_set_default(rt.hle_scheduler);

    // Stored even when the region is not computed here, because title_disc.cpp makes that call
    // later and needs the profile's floor then.
    s.overlay_floor_given = rt.overlay_region_floor_given;
    s.overlay_floor = rt.overlay_region_floor;
    // Without an executable the layout comes with the disc's boot file (title_disc.cpp).
    if (!s.exe_from_disc) apply_overlay_region(s);

    // With the cache off, the global bootstrap configuration is left untouched.
    if (rt.overlay_cache) {
        OverlayBootstrapConfig &b = g_overlay_bootstrap_config;
        b.exe_dir = exe_dir_from_argv(s.argv0);
        b.game_id = cfg.id;
        b.project_root = cfg.project_root;
        b.game_toml = s.config_path;
        b.native_block = rt.overlay_native_block;
        b.config_hash = VandorielV4::overlay_codegen_config_hash(cfg);
        b.backend = rt.overlay_backend;
        b.autocompile_cmd = rt.overlay_autocompile_cmd;
        // An empty command counts as not given, here and for the tcc command below.
        b.autocompile_cmd_given = !rt.overlay_autocompile_cmd.empty();
        b.autocompile_cmd_tcc = rt.overlay_autocompile_cmd_tcc;
        b.autocompile_cmd_tcc_given = !rt.overlay_autocompile_cmd_tcc.empty();
        b.capture_history = rt.overlay_capture_history;
        b.capture_persist_dir = rt.overlay_capture_persist_dir;
    }
}

} // namespace

// Settles the overlay floor from three sources in rising priority: the end of the game's text, the
// profile's floor, then PSX_OVERLAY_REGION_FLOOR. Load address 0x80010000 with size 0x50000 ends
// at 0x80060000, which masks to a floor of 0x60000.
void apply_overlay_region(const StartupSession &s)
{
    // The mask drops the top three address bits, so the cached, uncached and user mirrors of one
    // location compare equal.
    const uint32_t text_end = (s.load_address + s.text_size) & 0x1FFFFFFFu;
    // An unknown layout of zeros gives 0 here and leaves the floor as it was.
    if (text_end > 0x10000) g_overlay_region_floor = text_end;
    const uint32_t load29 = s.load_address & 0x1FFFFFFFu;
    // This compares with the floor before the two overrides below can move it. Text loaded at
    // 0x80018000 gives 0x18000; text at exactly 0x10000 fails the lower bound and leaves the value
    // unchanged.
    if (load29 >= 0x10001 && load29 < g_overlay_region_floor) g_text_image_lo = load29;
    if (s.overlay_floor_given && (s.overlay_floor & 0x1FFFFFFFu) >= 0x10000)
        g_overlay_region_floor = s.overlay_floor & 0x1FFFFFFFu;
    if (const char *v = std::getenv("PSX_OVERLAY_REGION_FLOOR"); v && *v) {
        // Base 0 accepts both 0x60000 and 393216. Text without a number gives 0, which the range
        // check then drops.
        const uint32_t floor = static_cast<uint32_t>(std::strtoul(v, nullptr, 0)) & 0x1FFFFFFFu;
        if (floor >= 0x10000) g_overlay_region_floor = floor;
    }
    std::printf("vandoriel: overlay_region_floor = 0x%05X (game text end), text_image_lo = 0x%05X\n",
                g_overlay_region_floor, g_text_image_lo);
}

// Reads a little-endian value from guest RAM for the cycle-scale gate. Missing RAM or a size of 0
// reads as 0.
uint32_t gcs_gate_read_ram(uint32_t address, uint32_t size)
{
    const uint8_t *ram = memory_get_ram_ptr();
    const uint32_t bytes = memory_get_ram_bytes();
    if (!ram || bytes == 0 || size == 0) return 0;
    uint32_t value = 0;
    // The mask wraps the address into RAM and relies on the RAM size being a power of two: with 2
    // MB, 0x80012345 reads offset 0x12345. Bytes 0x34, 0x12 give 0x1234. A fifth byte would be
    // ORed into the lowest one again, so sizes up to 4 give a plain value.
    for (uint32_t i = 0; i < size; ++i)
        value |= static_cast<uint32_t>(ram[(address + i) & (bytes - 1)]) << (8 * (i % 4));
    return value;
}

// Returns 0 to go on and 1 to end start-up. An empty path leaves s.profile null, which
// settle_profile_for_disc takes as nothing to settle.
int startup_phase_title_profile(StartupSession &s)
{
    if (s.config_path.empty()) return 0;
    try {
        // The session owns the parsed profile until the disc is known. The reference below points
        // into it, so s.profile must not be replaced while the helpers run.
        s.profile = std::make_shared<VandorielV4::GameConfig>(VandorielV4::load_game_config(s.config_path));
        const VandorielV4::GameConfig &cfg = *s.profile;
        apply_identity_and_media(s, cfg);
        apply_option_tables(s, cfg);
        // The site tables wait for the disc (settle_profile_for_disc).
        apply_region_and_bootstrap(s, cfg);
        std::printf("vandoriel: loaded game config %s (%s, %s)\n", s.config_path.c_str(), cfg.name.c_str(),
                    cfg.id.c_str());
        if (!cfg.name.empty()) s.picker_game_name = cfg.name;
    } catch (const std::exception &e) {
        // Values applied before the exception are not undone, so the caller has to stop on the 1
        // returned here.
        std::fprintf(stderr, "vandoriel: failed to load --game %s: %s\n", s.config_path.c_str(), e.what());
        return 1;
    }
    return 0;
}
