// The mod runtime's launch side, scaffolded as an empty catalog (see mod_runtime_launch.h).

#include "mods/mod_runtime_launch.h"

#include "config/toml_access.h"
#include "gpu/ws_sites.h"

#include <set>
#include <system_error>
#include <toml.hpp>

namespace fs = std::filesystem;

namespace VandorielV4 {

namespace {
bool s_content_negotiation = false;
}

std::vector<std::string> mod_registered_plugin_ids()
{
    return {};
}

ModPluginAudit mod_audit_registered_plugins(const std::vector<fs::path> &roots)
{
    ModPluginAudit audit;
    std::set<std::string> declared;
    for (const fs::path &root : roots) {
        std::error_code ec;
        if (!fs::is_directory(root, ec)) {
            audit.errors.push_back(root.string() + ": not a directory");
            continue;
        }
        fs::recursive_directory_iterator it(root, fs::directory_options::none, ec), end;
        for (; !ec && it != end; it.increment(ec)) {
            std::error_code fec;
            if (!it->is_regular_file(fec) || it->path().filename() != "manifest.toml") continue;
            try {
                std::string text, why;
                if (!toml_access::read_file(it->path(), text, &why)) throw std::runtime_error(why);
                const toml::value manifest = toml_access::parse_text(text, it->path().string());
                if (manifest.contains("plugin")) {
                    for (const toml::value &plugin : toml::find<toml::array>(manifest, "plugin"))
                        declared.insert(toml::find<std::string>(plugin, "id"));
                }
                audit.manifests++;
            } catch (const std::exception &e) {
                audit.errors.push_back(it->path().string() + ": " + e.what());
            }
        }
        if (ec) audit.errors.push_back(root.string() + ": " + ec.message());
    }
    audit.declared.assign(declared.begin(), declared.end());
    for (const std::string &id : mod_registered_plugin_ids())
        if (!declared.count(id)) audit.undeclared.push_back(id);
    return audit;
}

bool mod_runtime_initialize(const fs::path &, const std::string &, uint32_t, const fs::path &, std::string &)
{
    return true;
}

bool mod_runtime_commit(const fs::path &, std::string &, bool) { return true; }
bool mod_runtime_commit_netplay(const fs::path &, std::string &) { return true; }
bool mod_runtime_commit_for_netplay(const fs::path &, std::string &) { return true; }
bool mod_runtime_commit_for_direct_netplay(const fs::path &, std::string &) { return true; }
bool mod_runtime_commit_netplay_view(const fs::path &, std::string &) { return true; }
fs::path mod_runtime_effective_disc_path() { return {}; }
void mod_runtime_set_netplay_content_negotiation(bool on) { s_content_negotiation = on; }
bool mod_runtime_netplay_view_active() { return false; }
bool mod_runtime_netplay_input_active() { return false; }
std::string mod_runtime_session_plan_fp() { return {}; }

} // namespace VandorielV4

extern "C" {
void mod_runtime_activate_plugins(void) {}
void mod_runtime_enable_disc_patches(void) {}
const PSXModNetplayProfile *psx_mod_netplay_profile(void) { return nullptr; }
int psx_mod_netplay_renderer_allowed(int) { return 1; }
int psx_mod_netplay_requires_texture_banks(void) { return 0; }
int psx_mod_netplay_rollback_supported(void) { return 1; }
int psx_mod_netplay_set_aspect(int) { return 0; }
int psx_mod_netplay_aspect(void) { return 0; }
int psx_mod_internal_resolution_request(void) { return 0; }
void psx_mod_internal_resolution_reset(void) {}
void psx_mod_set_adaptive_backdrop_preload(int on) { gpu_ws_set_adaptive_backdrop_preload(on); }
}
