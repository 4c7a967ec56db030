// The plug-ins compiled into the executable, and the internal-resolution request.
//
// Six plug-ins register as activation plug-ins while the program is statically initialised. Each
// turns an enhancement that mod packages offer as ordinary options (fast loading, CD speed, PGXP,
// a bezel image, 8 MB of RAM, HD textures) into a call of the setter that the owning subsystem
// exports for mod-owned settings; the setters validate what they get and only record requests,
// which start-up and the subsystems apply afterwards. Options are read from the fixed package and
// feature of each enhancement, whichever package listed the plug-in; an option that is absent or
// malformed takes its default. The frontend's setters are reached through the table the frontend
// installs (mod_runtime.h).
//
// The internal render resolution a mod asks for is a line count (0: none); start-up resets it
// before every activation and reads it when it sets the internal resolution.

#include "core/memory.h"
#include "core/pgxp.h"
#include "mods/mod_api.h"
#include "mods/mod_runtime.h"
#include "mods/mod_runtime_launch.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

extern "C" {
ModFrontendSetters g_mod_frontend_setters{};
}

namespace {

unsigned requested_lines = 0;

// An option of the given package and feature as "true" (exactly), else false.
bool flag(const char *package, const char *feature, const char *option)
{
    char text[16] = {};
    return psx_mod_option_value(package, feature, option, text, sizeof text) && std::strcmp(text, "true") == 0;
}

// A positive base-10 option that is wholly a number, else the default.
unsigned number(const char *package, const char *feature, const char *option, unsigned fallback)
{
    char text[32] = {};
    if (!psx_mod_option_value(package, feature, option, text, sizeof text) || !*text) return fallback;
    char *end = nullptr;
    errno = 0;
    const long v = std::strtol(text, &end, 10);
    return *end == 0 && errno == 0 && v > 0 && v <= long(~0u) ? unsigned(v) : fallback;
}

void builtin_fast_loading_activate()
{
    const char *p = "psx.enhancement.fast-loading", *f = "fast-loading";
    if (!g_mod_frontend_setters.set_load_acceleration) return;
    if (flag(p, f, "uncapped")) g_mod_frontend_setters.set_load_acceleration(0, 0);
    else g_mod_frontend_setters.set_load_acceleration(number(p, f, "multiplier", 4), 0);
}

void builtin_cd_speed_activate()
{
    const char *p = "psx.enhancement.cd-speed", *f = "cd-speed";
    if (!g_mod_frontend_setters.set_disc_speed) return;
    if (flag(p, f, "instant")) g_mod_frontend_setters.set_disc_speed(0, number(p, f, "instant_budget", 32));
    else g_mod_frontend_setters.set_disc_speed(number(p, f, "multiplier", 4), 0);
}

void builtin_pgxp_activate()
{
    const char *p = "psx.enhancement.pgxp", *f = "pgxp";
    pgxp_mod_request(1, flag(p, f, "cpu_mode"), flag(p, f, "culling"));
}

void builtin_bezel_activate()
{
    char path[1024] = {};
    if (psx_mod_current_resource_path("artwork", path, sizeof path) && g_mod_frontend_setters.set_bezel_artwork)
        g_mod_frontend_setters.set_bezel_artwork(path);
    else if (!*path)
        std::printf("vandoriel: bezel artwork enabled with no image selected\n");
}

void builtin_8mb_ram_activate()
{
    psx_mod_set_main_ram_8mb(1);
}

void builtin_hd_textures_activate()
{
    char text[16] = {};
    const bool replacements =
        !psx_mod_current_option_value("replacements", text, sizeof text) || std::strcmp(text, "true") == 0;
    std::memset(text, 0, sizeof text);
    const bool dump = psx_mod_current_option_value("dump", text, sizeof text) && std::strcmp(text, "true") == 0;
    psx_mod_set_hd_texture_pack("pack", replacements, dump);
}

[[maybe_unused]] const bool registered = [] {
    psx_register_builtin_speed_plugins();
    psx_register_builtin_pgxp_plugin();
    psx_register_builtin_bezel_plugin();
    psx_register_builtin_ram_plugins();
    psx_register_builtin_hd_textures_plugin();
    return true;
}();

} // namespace

extern "C" {

void psx_register_builtin_speed_plugins(void)
{
    psx_mod_register_activation_plugin("psx.fast-loading", builtin_fast_loading_activate);
    psx_mod_register_activation_plugin("psx.cd-speed", builtin_cd_speed_activate);
}

void psx_register_builtin_pgxp_plugin(void)
{
    psx_mod_register_activation_plugin("psx.pgxp", builtin_pgxp_activate);
}

void psx_register_builtin_bezel_plugin(void)
{
    psx_mod_register_activation_plugin("psx.bezel", builtin_bezel_activate);
}

void psx_register_builtin_ram_plugins(void)
{
    psx_mod_register_activation_plugin("psx.8mb-ram", builtin_8mb_ram_activate);
}

void psx_register_builtin_hd_textures_plugin(void)
{
    psx_mod_register_activation_plugin("psx.hd-textures", builtin_hd_textures_activate);
}

int psx_mod_set_internal_resolution(unsigned lines)
{
    if (lines != 0 && (lines < 120 || lines > 8192)) return 0;
    requested_lines = lines;
    return 1;
}

int psx_mod_internal_resolution_request(void)
{
    return int(requested_lines);
}

void psx_mod_internal_resolution_reset(void)
{
    requested_lines = 0;
}

} // extern "C"
