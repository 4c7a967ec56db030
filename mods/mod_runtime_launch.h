// The mod runtime as start-up meets it: the plug-in audit, the session set-up for the mods folder,
// the commit of the player's mod plan for the chosen disc, plug-in activation, the disc the plan
// boots, and the title netplay profile.
//
// The plug-in audit and the registries live in mod_plugin_registry.h.
//
// Scaffold: the runtime does not read the mods root yet: initialisation and every commit succeed
// with an empty plan (no fingerprint, no sector patches, no guard to fail), activation runs
// nothing, and the stock disc is booted. Missing: the runtime state and its use of the package catalog, media
// preparation and resolution at commit time (ModPackageManager::prepare_resources and resolve
// exist), plan installation and verification, the built-in plug-ins and their activation, derived
// discs, the netplay commit variants.
#pragma once

#include "mods/mod_netplay_profile.h"
#include "mods/mod_plugin_registry.h"

#include <cstddef>
#include <filesystem>
#include <string>
#include <vector>

namespace VandorielV4 {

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
// The committed plan's fingerprint; empty without a committed plan.
const std::string &mod_runtime_fingerprint();
// The image the guest reads: the derived image when the plan made one, else the stock one; empty
// before a commit.
const std::filesystem::path &mod_runtime_current_image();
// The disc view's patch step on one sector (raw: 2352 bytes, else 2048 bytes of user data), whether
// or not the view is enabled for the CD-ROM path.
void mod_runtime_patch_sector(uint32_t lba, int raw, uint8_t *buffer, uint32_t length);
// A patched sector's guard did not hold: the disc no longer matches the plan.
bool mod_runtime_disc_guard_failed();

} // namespace VandorielV4

extern "C" {
void mod_runtime_activate_plugins(void);
void mod_runtime_enable_disc_patches(void);
int psx_mod_internal_resolution_request(void);
/* A plug-in's switch for preloading the adaptive view's backdrop; start-up clears it. */
void psx_mod_set_adaptive_backdrop_preload(int on);
void psx_mod_internal_resolution_reset(void);
}
