// Process entry and the start-up sequence (see startup.h).

#include "app/startup/startup.h"

#include "app/frontend/host_setup.h"
#include "app/startup/host_paths.h"
#include "app/startup/port_config.h"
#include "app/startup/startup_settings.h"
#include "core/crash.h"
#include "core/host_descriptors.h"
#include "core/freeze_watchdog.h"
#include "debug/debug_server.h"
#include "mods/mod_runtime_launch.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

extern "C" const char g_vandoriel_build_hash[65];

namespace fs = std::filesystem;

namespace {

// The execution identity mixed into machine state images; fixed when the executable is built.
const char *execution_identity()
{
    return g_vandoriel_build_hash;
}

void print_build_line()
{
    std::printf("PS1_CORVANE_BUILD:%s\n", g_vandoriel_build_hash);
}

int print_settings_info()
{
    for (const auto &[key, value] : corvane_port.values) std::printf("%s=%s\n", key.c_str(), value.c_str());
    const char *fill = std::getenv("PS1_CORVANE_FILL_SCREEN");
    std::printf("effective_fill=%s\n", fill ? fill : "(null)");
    std::fflush(stdout);
    return 0;
}

int run_plugin_audit(int argc, char **argv)
{
    std::vector<fs::path> roots;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--audit-mod-plugins") != 0) continue;
        for (int j = i + 1; j < argc && std::strncmp(argv[j], "--", 2) != 0; ++j) roots.emplace_back(argv[j]);
        break;
    }
    const VandorielV4::ModPluginAudit audit = VandorielV4::mod_audit_registered_plugins(roots);
    const size_t registered = VandorielV4::mod_registered_plugin_ids().size();
    std::printf("mod plugin audit: %zu manifest(s), %zu declared id(s), %zu registered id(s)\n", audit.manifests,
                audit.declared.size(), registered);
    for (const std::string &e : audit.errors) std::printf("  manifest error: %s\n", e.c_str());
    for (const std::string &id : audit.undeclared) std::printf("  UNDECLARED (can never run): %s\n", id.c_str());
    const bool pass = !roots.empty() && audit.errors.empty() && audit.undeclared.empty();
    std::printf("mod plugin audit: %s\n", pass ? "PASS" : "FAIL");
    std::fflush(stdout);
    return pass ? 0 : 1;
}

// The title profile in use: --game (absolute as given, relative looked up beside the executable),
// else game.toml found the same way; none when it is not found.
std::string title_profile_path(const StartupSession &s)
{
    if (s.cl.game_given) {
        if (VandorielV4::host_path_is_absolute(s.cl.game_path)) return s.cl.game_path;
        const fs::path found = resolve_existing_runtime_path(s.cl.game_path.c_str(), s.argv0);
        return found.empty() ? s.cl.game_path : found.string();
    }
    return resolve_existing_runtime_path("game.toml", s.argv0).string();
}

} // namespace

int startup_phase_host(StartupSession &s)
{
    HostSetupOptions o;
    o.argv0 = s.argv0;
    o.window_title = s.window_title;
    o.headless = g_headless;
    o.headless_opengl = g_headless_opengl;
    o.hidden_window = g_hidden_window;
    o.netplay = s.cl.netplay.enabled != 0;
    o.vulkan_requested = s.vulkan_requested;
    o.vulkan_not_offered = s.vulkan_not_offered;
    o.window_width = g_video_win_w;
    o.controller_deadzone = s.deadzone;
    o.player_deadzone[0] = s.pad_deadzone[0];
    o.player_deadzone[1] = s.pad_deadzone[1];
    return host_setup_at_startup(o);
}

void startup_prepare(StartupSession &s, int argc, char **argv)
{
    // Each loaded shard library holds a descriptor, and a long run loads thousands: the soft limit
    // a desktop gives (1,024) goes up to the hard one before any thread or child starts.
    VandorielV4::host_raise_descriptor_limit();
    psx_crash_trace_install_handlers();
    s.argc = argc;
    s.argv = argv;
    s.argv0 = argc > 0 ? argv[0] : nullptr;
    psx_netplay_config_defaults(&s.cl.netplay);
    psx_netplay_apply_env(&s.cl.netplay);
    parse_command_line(argc, argv, s.cl);
    g_headless = s.cl.headless;
    g_headless_opengl = s.cl.headless_opengl;
    g_hidden_window = s.cl.hidden_window;
    s.config_path = title_profile_path(s);
    g_active_config_path = s.config_path.empty() ? nullptr : s.config_path.c_str();
}

int startup_main(int argc, char **argv)
{
    if (has_argument(argc, argv, "--corvane-runtime-info")) {
        print_build_line();
        return 0;
    }
    print_build_line();
    std::printf("PS1_PGXP_HOOKS:1\n");
    std::fflush(stdout);

    const char *argv0 = argc > 0 ? argv[0] : nullptr;
    corvane_port.load(exe_dir_from_argv(argv0) / "corvane-port.ini");
    corvane_port_environment();
    std::printf("PS1_NATIVE_SETTINGS:1\n");
    if (has_argument(argc, argv, "--corvane-settings-info")) return print_settings_info();

    static char out_buffer[512], err_buffer[512];
    std::fflush(stdout);
    std::setvbuf(stdout, out_buffer, _IOLBF, sizeof out_buffer);
    std::setvbuf(stderr, err_buffer, _IOLBF, sizeof err_buffer);
    std::fprintf(stderr, "vandoriel: main() entered\n");
    std::fprintf(stderr, "vandoriel: execution=%s identity=%s\n", "ENHANCED", execution_identity());
    std::fflush(stderr);

    if (has_argument(argc, argv, "--audit-mod-plugins")) return run_plugin_audit(argc, argv);

    StartupSession s;
    // However the session ends, the freeze watchdog stops (its running pass done) before the CPU
    // state it reads goes with the session, and the debug server lets go of that state.
    struct SessionEnd {
        const CPUState *cpu;
        ~SessionEnd()
        {
            freeze_heartbeat_stop();
            if (debug_cpu_ptr == cpu) debug_cpu_ptr = nullptr;
        }
    } session_end{&s.cpu};
    startup_prepare(s, argc, argv);
    if (int rc = startup_phase_title_profile(s)) return rc;
    if (int rc = startup_phase_player_settings(s)) return rc;
    if (int rc = startup_phase_overrides(s)) return rc;
    if (int rc = startup_phase_launch(s)) return rc;
    if (int rc = startup_phase_video(s)) return rc;
    if (int rc = startup_phase_machine(s)) return rc;
    if (int rc = startup_phase_host(s)) return rc;
    return startup_phase_guest(s);
}
