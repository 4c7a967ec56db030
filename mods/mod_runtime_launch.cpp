// The mod runtime's launch side, scaffolded as an empty catalog (see mod_runtime_launch.h).

#include "mods/mod_runtime_launch.h"

#include "gpu/ws_sites.h"

namespace fs = std::filesystem;

namespace VandorielV4 {

namespace {
bool s_content_negotiation = false;
fs::path s_disc_path;
}

bool mod_runtime_initialize(const fs::path &, const std::string &, uint32_t, const fs::path &, std::string &)
{
    return true;
}

bool mod_runtime_commit(const fs::path &disc, std::string &, bool)
{
    s_disc_path = disc;
    return true;
}
bool mod_runtime_commit_netplay(const fs::path &, std::string &) { return true; }
bool mod_runtime_commit_for_netplay(const fs::path &, std::string &) { return true; }
bool mod_runtime_commit_for_direct_netplay(const fs::path &, std::string &) { return true; }
bool mod_runtime_commit_netplay_view(const fs::path &, std::string &) { return true; }
fs::path mod_runtime_effective_disc_path() { return {}; }
void mod_runtime_set_netplay_content_negotiation(bool on) { s_content_negotiation = on; }
bool mod_runtime_netplay_view_active() { return false; }
bool mod_runtime_netplay_input_active() { return false; }
std::string mod_runtime_session_plan_fp() { return {}; }
const std::string &mod_runtime_fingerprint()
{
    static const std::string none;
    return none;
}
const fs::path &mod_runtime_current_image() { return s_disc_path; }
void mod_runtime_patch_sector(uint32_t, int, uint8_t *, uint32_t) {}
bool mod_runtime_disc_guard_failed() { return false; }

} // namespace VandorielV4

extern "C" {
void mod_runtime_activate_plugins(void) {}
void mod_runtime_enable_disc_patches(void) {}
int psx_mod_internal_resolution_request(void) { return 0; }
void psx_mod_internal_resolution_reset(void) {}
}
