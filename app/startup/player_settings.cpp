// The player's settings.toml at start-up, then the settings that mods own, a group of environment
// overrides, the writable-state directory and the persistence of the title's game options.
//
// settings.toml lies beside the executable, never in the working directory. Every key is
// optional: an absent key leaves what the title profile set. A file with a TOML syntax error is
// moved aside as settings.toml.bad, reported, and ignored as a whole for the run.

#include "app/startup/startup.h"

#include "app/startup/disc_choice.h"
#include "app/startup/host_paths.h"
#include "app/startup/host_prompt.h"
#include "app/startup/startup_settings.h"
#include "config/game_options.h"
#include "config/user_settings.h"
#include "devices/sio.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <system_error>

namespace fs = std::filesystem;
using VandorielV4::UserSettings;

namespace {

bool fov_in_range(double v)
{
    return std::isfinite(v) && v > 0.0 && v <= 8.0;
}

// A hotkey pad code the frontend understands: none, a button with Back, a stick direction with
// Back, or a button mask.
bool hotkey_code_valid(int32_t v)
{
    return v == 0 || (v >= 1 && v <= 26) || (v >= 100 && v <= 111) || v > 1000;
}

void apply_video(const UserSettings &u, StartupSession &s)
{
    if (u.renderer_given) {
        // A Vulkan request the title does not offer is tried as OpenGL; the host set-up says so
        // once it knows which renderer draws (the software rasteriser in a headless run or where
        // no OpenGL context can be had).
        s.vulkan_not_offered = u.renderer == 2 && !s.offer_vulkan;
        g_video_renderer = s.vulkan_not_offered ? 1 : u.renderer;
    }
    if (u.supersampling_given) {
        g_video_scale = u.supersampling;
        g_video_internal_res = 0; // a supersampling choice replaces the profile's internal resolution
    }
    if (u.internal_resolution_given) g_video_internal_res = u.internal_resolution;
    if (u.dynamic_resolution_given) g_video_dynres = u.dynamic_resolution;
    if (u.dynamic_resolution_min_given) g_video_dynres_min = u.dynamic_resolution_min;
    if (u.window_width_given) g_video_win_w = u.window_width;
    if (u.antialiasing_given) g_video_aa = u.antialiasing;
    if (u.texture_filtering_given) g_video_texfilter = u.texture_filtering;
    if (u.fmv_filter_given) g_video_fmv_filter = u.fmv_filter;
    if (u.geometry_correction_given) g_video_geometry_correction = u.geometry_correction;
    if (u.perspective_texturing_given) g_video_perspective_texturing = u.perspective_texturing;
    if (u.crt_filter_given) g_video_screen = u.crt_filter;
    if (u.scanlines_given) g_video_scanlines = u.scanlines;
    if (u.scanline_strength_given) g_video_scanline_strength = static_cast<float>(u.scanline_strength);

    if (u.fov_scale_given) {
        if (fov_in_range(u.fov_scale)) g_fov_scale = u.fov_scale;
        else std::fprintf(stderr, "vandoriel: settings.toml [video] fov_scale %g ignored (must be > 0 and <= 8)\n", u.fov_scale);
    }
    if (const char *v = std::getenv("PSX_GTE_FOV_SCALE")) {
        errno = 0;
        char *end = nullptr;
        const double f = std::strtod(v, &end);
        bool ok = end != v && errno != ERANGE && fov_in_range(f);
        for (const char *p = end; ok && *p; ++p)
            if (!std::isspace(static_cast<unsigned char>(*p))) ok = false;
        if (ok) g_fov_scale = f;
        else std::fprintf(stderr, "vandoriel: PSX_GTE_FOV_SCALE=\"%s\" ignored (must be a number > 0 and <= 8)\n", v);
    }

    if (u.auto_skip_fmv_given) g_auto_skip_fmv = u.auto_skip_fmv;
    if (u.turbo_loads_given && u.turbo_loads)
        std::printf("vandoriel: settings.toml [video] turbo_loads = true is DEPRECATED and ignored; enable the \"Fast "
                    "Loading (host pacing)\" mod instead. The stale key is dropped on the next settings save.\n");
}

void apply_media(const UserSettings &u, StartupSession &s)
{
    const fs::path exe_dir = exe_dir_from_argv(s.argv0);
    if (u.bios_path_given && !s.cl.bios_on_command_line && !u.bios_path.empty()) {
        s.cl.bios_path = anchor_on_exe_dir(s.argv0, u.bios_path).string();
        s.cl.bios_explicit = true;
    }
    if (!s.cl.disc_given && u.disc_path_given) {
        s.disc_path = u.disc_path.empty()
                          ? fs::path()
                          : normalize_disc_path_for_launch(VandorielV4::host_resolve(exe_dir, u.disc_path));
    }
    s.disc_selected = 1;
    if (!s.roster.empty() && u.disc_selected_given)
        s.disc_selected = std::max(1, std::min(u.disc_selected, static_cast<int>(s.roster.size())));
    if (!s.cl.disc_given && s.roster.size() >= 2) {
        if (u.disc_selected_given) {
            const fs::path chosen = resolve_selected_disc(s.roster, s.disc_selected, s.disc_path);
            if (!chosen.empty()) s.disc_path = normalize_disc_path_for_launch(chosen);
        } else if (const int index = roster_index_for_disc(s.roster, s.disc_path); index >= 0) {
            s.disc_selected = index + 1;
        }
    }

    if (u.memcard_dir_given) s.memcard_dir = anchor_on_exe_dir(s.argv0, u.memcard_dir);
    if (u.memcard_card1_given) s.card_path[0] = anchor_on_exe_dir(s.argv0, u.memcard_card1);
    if (u.memcard_card2_given) s.card_path[1] = anchor_on_exe_dir(s.argv0, u.memcard_card2);
    if (u.memcard_enable1_given) s.card_enabled[0] = u.memcard_enable1;
    if (u.memcard_enable2_given) s.card_enabled[1] = u.memcard_enable2;
    if (u.multitap_analog_given) sio_set_multitap_analog(u.multitap_analog);
    if (u.language_given) s.language = u.language;
    for (int p = 0; p < 2; ++p) {
        if (u.pad_device_given[p]) s.pad_device[p] = u.pad_device[p];
        if (u.pad_mode_given[p]) s.pad_mode[p] = u.pad_mode[p];
        s.pad_deadzone[p] = u.pad_deadzone_given[p] ? u.pad_deadzone[p] : s.profile_deadzone;
    }
    s.deadzone = u.deadzone_given ? u.deadzone : s.profile_explicit_deadzone;
}

void apply_settings(const UserSettings &u, StartupSession &s)
{
    apply_video(u, s);

    if (u.fast_boot_given) s.fast_boot = u.fast_boot;
    s.fast_boot_given_by_settings = u.fast_boot_given;
    if (u.bios_hle_given) s.bios_hle = u.bios_hle;
    s.bios_hle_given_by_settings = u.bios_hle_given;
    if (u.fullscreen_given) g_fullscreen = u.fullscreen;
    if (u.aspect_ratio_given) {
        g_video_aspect_num = u.aspect_ratio_width;
        g_video_aspect_den = u.aspect_ratio_height;
    }
    if (u.frequency_given) g_audio_freq = u.frequency;
    if (u.spu_hq_given) g_audio_spu_hq = u.spu_hq;
    if (u.rewind_given) g_rewind_enabled = u.rewind;
    if (u.rewind_depth_given) g_rewind_depth = u.rewind_depth;
    if (u.rewind_interval_given) g_rewind_interval = u.rewind_interval;

    const struct {
        bool given;
        int32_t value;
        int *hotkey;
        int fallback;
    } hotkeys[] = {{u.rewind_pad_given, u.rewind_pad, &g_hotkey_pad_rewind, 0x4F8},
                   {u.save_state_menu_pad_given, u.save_state_menu_pad, &g_hotkey_pad_save_state_menu, 0x7F8},
                   {u.fast_forward_pad_given, u.fast_forward_pad, &g_hotkey_pad_fast_forward, 0x5F8},
                   {u.fast_forward_toggle_pad_given, u.fast_forward_toggle_pad, &g_hotkey_pad_fast_forward_toggle, 0}};
    for (const auto &h : hotkeys)
        if (h.given) *h.hotkey = hotkey_code_valid(h.value) ? h.value : h.fallback;

    apply_media(u, s);

    g_offline_pad_count = s.players >= 2 ? 2 : 1;
    if (u.low_latency_input_given) g_low_latency_input = u.low_latency_input;
    if (u.render_thread_given) g_render_thread = u.render_thread;
    if (u.present_thread_given) g_present_thread = u.present_thread;
    if (u.frame_generation_given) g_frame_generation = u.frame_generation;
    if (u.vsync_given) g_video_vsync = u.vsync;
    if (u.frame_interpolation_given) g_frame_interpolation = u.frame_interpolation;
    if (u.frame_interpolation_fps_given) g_frame_interpolation_fps = u.frame_interpolation_fps;
}

} // namespace

std::string title_file_stem(const std::string &title_id)
{
    // The id comes from a file the player may edit; only these characters may reach a file name,
    // so the options file can never leave the writable-state directory.
    std::string stem;
    for (char c : title_id)
        if (std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_') stem += c;
    return stem.empty() ? "game" : stem;
}

int startup_phase_player_settings(StartupSession &s)
{
    const fs::path path = exe_dir_from_argv(s.argv0) / "settings.toml";
    const UserSettings u = VandorielV4::load_user_settings(path);
    if (u.syntax_error) {
        const VandorielV4::BrokenSettingsNotice notice = VandorielV4::set_aside_broken_settings(path);
        launcher_warning(notice.title.c_str(), notice.text.c_str());
    } else {
        apply_settings(u, s);
    }
    if (s.profile_lock_mode) {
        s.pad_mode[0] = s.profile_pad_mode[0];
        s.pad_mode[1] = s.profile_pad_mode[1];
        if (s.pad_mode[0] == 2 && s.pad_mode[1] == 2) sio_set_multitap_analog(0);
    }
    return 0;
}

int startup_phase_overrides(StartupSession &s)
{
    if (g_auto_skip_fmv) {
        std::printf("vandoriel: Skip FMVs is mod-owned on PSX; ignoring the legacy Settings value\n");
        g_auto_skip_fmv = 0;
    }
    if (g_frame_interpolation || g_frame_interpolation_fps) {
        std::printf("vandoriel: Frame interpolation is mod-owned for this title; ignoring the legacy Settings value\n");
        g_frame_interpolation = 0;
        g_frame_interpolation_fps = 0;
    }
    if (g_video_aspect_num * 3 != g_video_aspect_den * 4) {
        std::printf("vandoriel: widescreen is mod-owned on PSX; clamping display aspect %d:%d -> 4:3\n",
                    g_video_aspect_num, g_video_aspect_den);
        g_video_aspect_num = 4;
        g_video_aspect_den = 3;
    }

    // Set counts, even empty (an empty value reads as 0).
    if (const char *v = std::getenv("PSX_LOW_LATENCY_INPUT")) g_low_latency_input = std::atoi(v) != 0;
    if (const char *v = std::getenv("PSX_VSYNC")) g_video_vsync = std::atoi(v);
    if (const char *v = std::getenv("PSX_SMOOTH_60FPS")) g_smooth_60fps = std::atoi(v) != 0;
    if (const char *v = std::getenv("PSX_FRAME_INTERPOLATION")) g_frame_interpolation = std::atoi(v) != 0;
    if (const char *v = std::getenv("PSX_FRAME_INTERPOLATION_FPS")) {
        const int fps = std::atoi(v);
        if (fps == 0 || fps >= 90) g_frame_interpolation_fps = fps;
    }

    const fs::path exe_dir = exe_dir_from_argv(s.argv0);
    if (s.cl.memcard_dir_given) {
        fs::path dir(s.cl.memcard_dir);
        if (!VandorielV4::host_path_is_absolute(dir)) dir = exe_dir / dir;
        dir = dir.lexically_normal();
        s.memcard_dir = dir;
        s.card_path[0].clear();
        s.card_path[1].clear();
        std::error_code ec;
        fs::create_directories(dir, ec);
        if (ec) {
            std::fprintf(stderr, "vandoriel: cannot create --memcard-dir %s: %s\n", dir.c_str(), ec.message().c_str());
            return 1;
        }
        std::printf("vandoriel: CLI writable-state directory = %s\n", dir.c_str());
    }
    if (s.memcard_dir.empty()) s.memcard_dir = exe_dir;
    return 0;
}

// The title's game options, persisted under its id in the writable-state directory. The options
// list beside the profile names addresses in the profile's title, so they are armed only once the
// profile is known to be the disc's (settle_profile_for_disc): with another title's disc the exit
// would write that disc's RAM into the profile's options file.
void arm_game_options(const StartupSession &s)
{
    if (s.config_path.empty()) return;
    try {
        const fs::path list_path = fs::path(s.config_path).parent_path() / "game_options.toml";
        const VandorielV4::GameOptions options = VandorielV4::load_game_options(list_path);
        if (options.empty()) return;
        std::vector<uint32_t> addrs;
        std::vector<uint8_t> sizes;
        std::vector<const char *> names;
        std::vector<int32_t> mins, maxs;
        for (const auto &o : options) {
            addrs.push_back(o.addr);
            sizes.push_back(static_cast<uint8_t>(o.size));
            names.push_back(o.name.c_str());
            mins.push_back(o.range_given ? static_cast<int32_t>(o.min) : INT32_MIN);
            maxs.push_back(o.range_given ? static_cast<int32_t>(o.max) : INT32_MAX);
        }
        const fs::path store = s.memcard_dir / (title_file_stem(s.title_id) + ".options");
        game_options_configure(store.c_str(), addrs.data(), sizes.data(), names.data(), mins.data(), maxs.data(),
                               static_cast<int>(options.size()));
        std::printf("vandoriel: game options persistence armed (%d field(s)) -> %s\n", static_cast<int>(options.size()),
                    store.c_str());
    } catch (const std::exception &e) {
        std::fprintf(stderr, "vandoriel: game_options.toml ignored: %s\n", e.what());
    }
}
