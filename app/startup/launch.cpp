// The launch phase of start-up: the mod runtime, the overlay cache bootstrap, the disc, the mod
// commit with the reset of every mod-owned setting and the plug-ins' activation, the command
// line's last word, the BIOS, and guest memory with the BIOS image.
//
// Every failure here ends start-up with exit code 1; nothing of the machine runs yet, so start-up
// simply returns. A disc or BIOS that fails validation is reported by its check; this phase only
// decides whether to try the next source: the command line, the configured value, the cached
// choice, the built-in BIOS image, the prompt.

#include "app/startup/startup.h"

#include "app/startup/bios_choice.h"
#include "app/startup/disc_choice.h"
#include "app/startup/host_paths.h"
#include "app/startup/host_prompt.h"
#include "app/frontend/frontend_api.h"
#include "app/frontend/host_present.h"
#include "core/traps.h"
#include "mods/host_launch_timing.h"
#include "app/frontend/local_mouse.h"
#include "app/netplay/netplay.h"
#include "app/netplay/netplay_front.h"
#include "app/netplay/netplay_lobby.h"
#include "app/netplay/netplay_rewind.h"
#include "app/savestate/savestate.h"
#include "app/startup/startup_settings.h"
#include "content/text_xlate.h"
#include "core/bios_module.h"
#include "core/clock.h"
#include "core/cycle_scale.h"
#include "core/dispatch.h"
#include "core/memory.h"
#include "core/pgxp_session.h"
#include "core/starvation_watchdog.h"
#include "core/trusted_libs.h"
#include "debug/debug_server.h"
#include "devices/pad_input.h"
#include "framegen/render_pass.h"
#include "gpu/renderer.h"
#include "gpu/widescreen.h"
#include "gpu/widescreen_config.h"
#include "mods/mod_runtime_launch.h"
#include "mods/mod_runtime_state.h"
#include "overlay/shard_loader.h"
#include "overlay/overlay_bootstrap.h"
#include "overlay/title_hooks.h"

#include <cstdio>
#include <exception>
#include <system_error>
#include <thread>

namespace fs = std::filesystem;

namespace {

bool path_exists(const fs::path &p)
{
    std::error_code ec;
    return !p.empty() && fs::exists(p, ec);
}

int run_overlay_bootstrap(const StartupSession &s)
{
    if (!s.overlay_cache) return 0;
    std::exception_ptr failure;
    std::thread worker([&failure] {
        try {
            VandorielV4::HostLaunchTimingScope scope(11);
            overlay_bootstrap();
            scope.set_ok(true);
        } catch (...) {
            failure = std::current_exception();
        }
    });
    VandorielV4::HostLaunchTimingScope join(12);
    worker.join();
    if (!failure) {
        join.set_ok(true);
        return 0;
    }
    try {
        std::rethrow_exception(failure);
    } catch (const std::exception &e) {
        std::fprintf(stderr, "vandoriel: overlay cache init failed: %s\n", e.what());
    } catch (...) {
        std::fprintf(stderr, "vandoriel: overlay cache init failed: %s\n", "unknown error");
    }
    return 1;
}

// The disc of the session: empty when there is none. False ends start-up.
bool choose_disc(StartupSession &s)
{
    const bool profile = !s.config_path.empty();
    const fs::path exe_dir = exe_dir_from_argv(s.argv0);
    const auto accepted = [&s](const fs::path &p, bool must_exist) {
        return (!must_exist || path_exists(p)) && validate_disc_for_launch(p, s.title_id);
    };
    fs::path choice;
    if (s.cl.disc_given && !s.cl.disc_path.empty()) {
        const fs::path p = normalize_disc_path_for_launch(s.cl.disc_path);
        if (accepted(p, false)) choice = p;
    } else if (!profile && s.disc_path.empty()) {
        s.disc_path.clear();
        return true;
    } else {
        bool done = false;
        if (!s.disc_path.empty()) {
            fs::path p = s.disc_path;
            if (!VandorielV4::host_path_is_absolute(p)) {
                const fs::path r = resolve_existing_runtime_path(p.c_str(), s.argv0);
                if (!r.empty()) p = r;
            }
            p = normalize_disc_path_for_launch(p);
            if (accepted(p, true)) {
                choice = p;
                done = true;
            }
        }
        if (!done) {
            const fs::path cached = read_cached_path(s.argv0, "disc.cfg");
            if (!cached.empty()) {
                const fs::path p = normalize_disc_path_for_launch(VandorielV4::host_resolve(exe_dir, cached));
                if (accepted(p, true)) {
                    choice = p;
                    done = true;
                }
            }
        }
        if (!done) {
            static const char kFilter[] = "PS1 Disc Images (*.cue;*.bin;*.img;*.iso;*.car;*.chd)\0"
                                          "*.cue;*.bin;*.img;*.iso;*.car;*.chd\0All Files (*.*)\0*.*\0";
            const std::string title = "Select " + s.picker_game_name +
                                      " disc image (.cue / .bin / .img / .iso / .car / .chd)";
            fs::path picked;
            while (pick_runtime_file(title.c_str(), kFilter, picked, "--disc")) {
                const fs::path p = normalize_disc_path_for_launch(picked);
                if (accepted(p, false)) {
                    write_cached_path(s.argv0, "disc.cfg", p);
                    choice = p;
                    break;
                }
            }
        }
    }
    s.disc_path = choice;
    psx_traps_set_title_source((s.disc_path.empty() ? s.exe_path : s.disc_path).c_str());
    if (profile && s.disc_path.empty()) {
        std::fprintf(stderr, "vandoriel: no disc image selected; exiting.\n");
        return false;
    }
    return true;
}

bool commit_mods(const StartupSession &s)
{
    VandorielV4::HostLaunchTimingScope scope(1);
    std::string error;
    const char *failure_line = "vandoriel: cannot launch with selected mods: %s\n";
    bool ok;
    if (s.cl.netplay.enabled) {
        const PsxLobbyMatchCaps *caps = psx_lobby_match_caps();
        const bool agreed = caps && caps->valid != 0;
        if (psx_mod_netplay_profile()) {
            int num = agreed ? caps->aspect_num : g_video_aspect_num;
            int den = agreed ? caps->aspect_den : g_video_aspect_den;
            int code = 0;
            if (num > 0 && den > 0) code = 9 * num == 21 * den ? 2 : 9 * num == 16 * den ? 1 : 0;
            if (!psx_mod_netplay_set_aspect(code)) psx_mod_netplay_set_aspect(0);
            ok = VandorielV4::mod_runtime_commit_netplay(s.disc_path, error);
            failure_line = "vandoriel: cannot apply netplay mods: %s\n";
        } else if (g_netplay_content_negotiation) {
            ok = agreed ? VandorielV4::mod_runtime_commit_for_netplay(s.disc_path, error)
                        : VandorielV4::mod_runtime_commit_for_direct_netplay(s.disc_path, error);
            failure_line = "vandoriel: cannot apply netplay mods: %s\n";
        } else {
            ok = VandorielV4::mod_runtime_commit_netplay_view(s.disc_path, error);
            failure_line = "vandoriel: cannot clear mods for netplay: %s\n";
        }
    } else {
        ok = VandorielV4::mod_runtime_commit(s.disc_path, &error, true);
    }
    if (!ok) {
        std::fprintf(stderr, failure_line, error.c_str());
        return false;
    }
    scope.set_ok(true);
    return true;
}

// Every value a plug-in may set goes back to the player's choice before the plug-ins run.
void reset_mod_owned(const StartupSession &s)
{
    mod_controller_source_reset();
    mod_pad_transform_reset();
    g_p1_claimed_buttons = 0;
    psx_rewind_set_title_blocked(0);
    savestate_set_title_blocked(0);
    // The frontend's mod-owned values: controller overrides and policy, rumble, the direct
    // shortcut, load and disc-speed requests, the pacing baseline, texture filter, adaptive view,
    // bezel and interpolation source.
    frontend_api_reset_mod_values();
    g_turbo_audio_sink_enabled = g_turbo_audio_sink_config_enabled;
    g_turbo_load_wall_multiplier = 0;
    g_turbo_load_release_frames = 6;
    g_turbo_loads_enabled = 0;
    psx_mod_internal_resolution_reset();
    psx_local_mouse_clear();
    gr_set_texture_filter(g_video_texfilter);
    psx_mod_set_world_scene_predicate(nullptr);
    gpu_ws_set_native_scene_predicate(nullptr);
    psx_mod_set_native_wide_projection_correction(0);
    psx_mod_set_retained_scene_predicate(nullptr);
    psx_mod_set_adaptive_backdrop_preload(0);
    // The clamp sites the title profile lists stay on unless a mod switches them off.
    psx_mod_set_draw_distance_clamp(g_draw_distance_clamp_cfg);
    gpu_ws_set_auto_ui_proportional(g_ws_auto_ui_proportional_cfg);
    psx_mod_set_guest_cycle_scale_gate(0);
    psx_pgxp_session_reset();
    render_pass_reset_session();
    gpu_ws_set_local_view_only(s.cl.netplay.enabled ? VandorielV4::mod_runtime_netplay_view_active() : false);
    mod_runtime_activate_plugins();
}

void apply_plugin_results(StartupSession &s)
{
    // A title netplay profile with an aspect mask would fix the display aspect here; none can be
    // registered in this build.
    apply_netplay_local_viewport_aspect(s.cl.netplay.enabled != 0);
    for (int p = 0; p < 2; ++p)
        if (g_mod_controller_mode_override[p] >= 0) s.pad_mode[p] = g_mod_controller_mode_override[p];
    if (g_mod_load_wall_multiplier >= 0) {
        const int m = g_mod_load_wall_multiplier;
        g_turbo_loads_enabled = 1;
        g_turbo_load_wall_multiplier = m;
        g_turbo_load_release_frames = g_mod_load_release_frames;
        g_turbo_audio_sink_enabled = m >= 2;
        if (m > 0)
            std::printf("vandoriel: mod selected %dx load acceleration (%d release frames)\n", m,
                        g_turbo_load_release_frames);
        else
            std::printf("vandoriel: mod selected uncapped load acceleration (%d release frames)\n",
                        g_turbo_load_release_frames);
    }
    text_xlate_set_language(s.language.c_str());
}

void apply_command_line_again(StartupSession &s)
{
    if (s.cl.renderer >= 0) {
        g_video_renderer = s.cl.renderer;
        s.vulkan_not_offered = false; // the command line's renderer replaces the settings' request
    }
    if (s.cl.window_title_given) s.window_title = s.cl.window_title;
    if (s.cl.memcard_dir_given) {
        fs::path dir(s.cl.memcard_dir);
        if (!VandorielV4::host_path_is_absolute(dir)) dir = exe_dir_from_argv(s.argv0) / dir;
        s.memcard_dir = dir.lexically_normal();
        s.card_path[0].clear();
        s.card_path[1].clear();
    }
}

// The progress of a BIOS module build, one line a step (the build blocks start-up, before any
// window); a step the builder reports again (one line a compiled file) is shown once.
void show_bios_build_progress(void *, float fraction, const char *text)
{
    static float last_fraction = -2.0f;
    static std::string last_text;
    if (fraction == last_fraction && last_text == text) return;
    last_fraction = fraction;
    last_text = text;
    if (fraction >= 0.0f)
        std::printf("vandoriel: BIOS build %3d%%: %s\n", static_cast<int>(fraction * 100.0f + 0.5f), text);
    else
        std::printf("vandoriel: BIOS build: %s\n", text);
    std::fflush(stdout);
}

// The BIOS image of the session; empty when none could be chosen.
std::string choose_bios(StartupSession &s)
{
    s_bios_exe_dir = exe_dir_from_argv(s.argv0).string();
    psx_bios_module_set_progress(show_bios_build_progress, nullptr);
    const BiosBackend *builtin = psx_bios_bundled();
    const bool use_builtin = s.openbios_allowed && builtin;
    const bool no_selectable = !psx_bios_has_selectable() &&
                               (s_bios_exe_dir.empty() || !psx_bios_module_supported(s_bios_exe_dir.c_str()));

    if (psx_bios_registry_seeded_count() == 0) {
        launcher_warning("Setup host \xE2\x80\x94 finish Generate & rebuild",
                         "This executable is the first-run setup host (no game/BIOS code linked).\n\nUse Generate & "
                         "rebuild in the launcher. After that succeeds, open this same shortcut again \xE2\x80\x94 it "
                         "starts the game from build-release/ (where bios/, mods/, and settings live).\n\nOr run "
                         "build-release/<game>.exe directly.");
        return {};
    }

    // A dump the player named (the command line, settings.toml, or the last choice in bios.cfg)
    // that is not used is never passed over in silence: the player's line says which file, who
    // named it, why, and what runs instead.
    const bool named = s.cl.bios_explicit && !s.cl.bios_path.empty();
    const char *named_by = s.cl.bios_on_command_line ? "named on the command line" : "named by settings.toml";
    const auto say_not_there = [&](const std::string &file) {
        std::fprintf(stderr, "vandoriel: BIOS %s (%s): no such file; %s\n", file.c_str(), named_by,
                     use_builtin ? "the built-in OpenBIOS runs instead" : "choose a console BIOS dump");
    };
    fs::path candidate;
    if (use_builtin && no_selectable) {
        if (named)
            std::fprintf(stderr, "vandoriel: BIOS %s (%s): this build runs no BIOS dump (no BIOS module can be built "
                                 "beside the executable); the built-in OpenBIOS runs instead\n",
                         s.cl.bios_path.c_str(), named_by);
    } else if (named) {
        candidate = resolve_bios_path(s.cl.bios_path.c_str(), s.argv0);
        if (!bios_path_named(candidate)) say_not_there(s.cl.bios_path);
    } else {
        named_by = "named by bios.cfg";
        candidate = read_cached_path(s.argv0, "bios.cfg");
        if (!candidate.empty() && !bios_path_named(candidate)) say_not_there(candidate.string());
    }

    bool try_builtin = false;
    if (bios_path_named(candidate)) {
        if (validate_bios_for_launch(candidate, named_by, use_builtin)) return candidate.string();
        // An explicit or cached BIOS that fails validation is not replaced by a prompt.
        if (!use_builtin) return {};
        try_builtin = true;
    } else if (use_builtin) {
        try_builtin = true;
    } else {
        const std::string accepted = bios_accepted_images();
        const std::string title = s.picker_game_name + " \xE2\x80\x94 PlayStation BIOS needed";
        const std::string text =
            s.picker_game_name + " requires a PlayStation BIOS.\n\nStep 1 of 2 \xE2\x80\x94 PlayStation BIOS\n\nIn the "
            "next window, select your PlayStation BIOS dump. This build requires the exact image it was compiled "
            "from: " + accepted + ". Usually named SCPH1001.BIN and exactly 512 KB. Dump from your own console or "
            "otherwise legally obtain it.\n\n(This is NOT the game disc \xE2\x80\x94 that is asked for next.)";
        launcher_notice(title.c_str(), text.c_str());
        const std::string prompt =
            s.picker_game_name + " \xE2\x80\x94 Step 1 of 2: select PlayStation BIOS (" + accepted + ")";
        static const char kFilter[] = "PlayStation BIOS (*.bin)\0*.bin\0All Files (*.*)\0*.*\0";
        fs::path picked;
        while (pick_runtime_file(prompt.c_str(), kFilter, picked, "--bios")) {
            if (validate_bios_for_launch(picked, "picked in the file prompt")) {
                write_cached_path(s.argv0, "bios.cfg", picked);
                return picked.string();
            }
        }
        return {};
    }

    if (try_builtin) {
        static const char kBundledBiosRel[] = "bios/openbios.bin";
        const fs::path file = resolve_bios_path(kBundledBiosRel, s.argv0);
        if (path_exists(file) && bios_backend_for_file(file, nullptr, nullptr) == builtin &&
            psx_bios_activate(builtin))
            return file.string();
        const std::string text = std::string("This build ships its own BIOS (") +
                                 (builtin->image->name ? builtin->image->name : "") +
                                 "), but the bundled image is missing or does not match.\n\nExpected next to the "
                                 "executable:\n" + kBundledBiosRel + "\n\nReinstall or rebuild.";
        launcher_warning("Bundled BIOS Missing", text.c_str());
    }
    return {};
}

} // namespace

int startup_phase_launch(StartupSession &s)
{
    // The list of native libraries this runtime's jobs built lives with the player's state, outside
    // every cache; libraries load only when they are on it.
    const fs::path trusted = s.memcard_dir / "trusted_libraries.txt";
    if (!psx_trusted_libraries_use_file(trusted.c_str()))
        std::fprintf(stderr, "vandoriel: cannot read the trusted-library list %s; native libraries stay unloaded\n",
                     trusted.c_str());
    // A disc image's fingerprint is read from the whole image once, then kept with the player's state.
    VandorielV4::mod_image_fingerprint_cache_file(s.memcard_dir / "disc_fingerprints.txt");
    std::string error;
    if (!VandorielV4::mod_runtime_initialize(exe_dir_from_argv(s.argv0) / "mods", s.title_id, s.entry_pc, s.exe_path,
                                             &error))
        std::fprintf(stderr, "vandoriel: mods unavailable: %s\n", error.c_str());
    if (run_overlay_bootstrap(s)) return 1;
    if (!choose_disc(s)) return 1;
    settle_profile_for_disc(s);
    if (!commit_mods(s)) return 1;
    reset_mod_owned(s);
    apply_plugin_results(s);
    apply_command_line_again(s);

    s.bios_path = choose_bios(s);
    if (s.bios_path.empty()) {
        std::fprintf(stderr, "vandoriel: no BIOS selected; exiting.\n");
        return 1;
    }

    s.mounted_disc = s.disc_path.empty() ? std::string() : session_disc_path(s.disc_path);
    std::printf("vandoriel runtime: loading BIOS from %s%s\n", s.bios_path.c_str(), "");
    psx_cycles_reset_for_boot();
    starvation_ring_reset();
    present_session_reset();
    psx_netplay_cold_reset();
    s_frame_count = 0;
    g_debug_current_func_addr = 0;
    g_debug_last_store_pc = 0;
    g_call_unit_depth = 0;
    g_psx_dispatch_depth = 0;
    if (!validate_bios_for_launch(s.bios_path)) {
        std::fprintf(stderr, "vandoriel: BIOS activate failed for %s%s\n", s.bios_path.c_str(), "");
        return 1;
    }
    memory_init(s.bios_path.c_str());
    return 0;
}
