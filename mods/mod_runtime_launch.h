// The mod runtime as start-up meets it: the plug-in audit, the session set-up for the mods folder,
// the commit of the player's mod plan for the chosen disc, plug-in activation, the disc the plan
// boots, and the title netplay profile.
//
// Scaffold: no plug-in is compiled in and no plan can be resolved yet, so the runtime does not
// read the mods root: initialisation and every commit succeed with an empty plan, activation runs
// nothing, the stock disc is booted, and no title netplay profile is registered. The audit walks
// its roots and reads each manifest.toml as TOML, declaring the ids of its [[plugin]] tables.
// Missing: the plug-in registry, the runtime's use of the package catalog and its manifest reader
// (mod_package_manager.h), plan resolution and commit, derived discs.
#pragma once

#include <cstddef>
#include <filesystem>
#include <string>
#include <vector>

namespace VandorielV4 {

struct ModPluginAudit {
    std::vector<std::string> undeclared; // registered ids no manifest declares, in id order
    std::vector<std::string> declared;   // distinct declared ids, in id order
    std::vector<std::string> errors;     // in the order met
    size_t manifests = 0;                // manifests read successfully
};

ModPluginAudit mod_audit_registered_plugins(const std::vector<std::filesystem::path> &roots);
// Ids of the compiled-in plug-ins that carry at least one hook.
std::vector<std::string> mod_registered_plugin_ids();

// The session set-up for the mods folder; false with error text when the catalog or the player's
// selections cannot be read.
bool mod_runtime_initialize(const std::filesystem::path &mods_root, const std::string &title_id, uint32_t entry_pc,
                            const std::filesystem::path &exe_path, std::string &error);
bool mod_runtime_commit(const std::filesystem::path &disc, std::string &error, bool launch);
bool mod_runtime_commit_netplay(const std::filesystem::path &disc, std::string &error);
bool mod_runtime_commit_for_netplay(const std::filesystem::path &disc, std::string &error);
bool mod_runtime_commit_for_direct_netplay(const std::filesystem::path &disc, std::string &error);
bool mod_runtime_commit_netplay_view(const std::filesystem::path &disc, std::string &error);
// The derived disc image the committed plan boots instead of the stock disc; empty for none.
std::filesystem::path mod_runtime_effective_disc_path();
void mod_runtime_set_netplay_content_negotiation(bool on);
bool mod_runtime_netplay_view_active();
bool mod_runtime_netplay_input_active();
std::string mod_runtime_session_plan_fp();

} // namespace VandorielV4

struct PSXModNetplayProfile;

extern "C" {
void mod_runtime_activate_plugins(void);
void mod_runtime_enable_disc_patches(void);
// Null: no title netplay profile is registered.
const PSXModNetplayProfile *psx_mod_netplay_profile(void);
int psx_mod_netplay_renderer_allowed(int renderer);
int psx_mod_netplay_requires_texture_banks(void);
int psx_mod_netplay_rollback_supported(void);
int psx_mod_netplay_set_aspect(int aspect);
int psx_mod_netplay_aspect(void);
int psx_mod_internal_resolution_request(void);
/* A plug-in's switch for preloading the adaptive view's backdrop; start-up clears it. */
void psx_mod_set_adaptive_backdrop_preload(int on);
void psx_mod_internal_resolution_reset(void);
}
