// The mod function interface's hold on the HD texture session: a plug-in opens it on one of its
// resource folders, switches texture dumping, or reopens the pack (see mod_api.h). These are the
// interface's only calls that say what they did. Inside a host-output preview they change nothing.
// Emulation thread only.

#include "mods/mod_api.h"

#include "content/hd_textures.h"

#include <cstdio>

extern "C" {

int psx_mod_set_hd_texture_pack(const char *resource, int replacements, int dumping)
{
    if (psx_mod_host_output_scope()) return 0;
    char path[4096];
    if (!psx_mod_current_resource_path(resource, path, sizeof path)) {
        std::fprintf(stderr, "vandoriel: HD textures require a selected pack folder\n");
        return 0;
    }
    char error[512] = "";
    if (!gpu_hd_textures_configure(path, replacements, dumping, error, sizeof error)) {
        std::fprintf(stderr, "vandoriel: HD textures: %s\n", error);
        return 0;
    }
    std::printf("vandoriel: HD textures: %s (replacements %s, dumping %s)\n", path, replacements ? "on" : "off",
                dumping ? "on" : "off");
    return 1;
}

int psx_mod_set_hd_texture_dump(int on)
{
    if (psx_mod_host_output_scope()) return 0;
    GpuHdTextureDiag diag;
    gpu_hd_textures_get_diag(&diag);
    if (!diag.root || !*diag.root) return 0;
    gpu_hd_textures_set_dump_enabled(on);
    return 1;
}

int psx_mod_reload_hd_texture_pack(void)
{
    if (psx_mod_host_output_scope()) return 0;
    char error[512] = "";
    if (!gpu_hd_textures_reload(error, sizeof error)) {
        std::fprintf(stderr, "vandoriel: HD textures: %s\n", error);
        return 0;
    }
    return 1;
}

} // extern "C"
