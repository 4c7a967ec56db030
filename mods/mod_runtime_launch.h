// The mod runtime as start-up meets it: the session set-up for the mods folder, the commit of the
// player's mod plan for the chosen disc, plug-in activation, the disc the plan boots, the plan
// fingerprints of a session; the title netplay profile is in mod_netplay_profile.h.
//
// Start-up calls, in this order: mod_runtime_initialize (a failure only means a session without
// mods), the content-negotiation switch, mod_runtime_commit once the disc is chosen (a failure
// ends the launch), psx_mod_internal_resolution_reset with the other mod-owned settings,
// mod_runtime_activate_plugins, and mod_runtime_enable_disc_patches once the machine is set up.
// A plan is installed whole or not at all; every step reports failure as false plus a sentence in
// the optional error string, which the runtime also keeps as its last error.
//
// A netplay launch commits through one of the netplay variants instead: the title profile's
// commit when a profile is registered, the package-negotiating commit (with a lobby record, else
// the direct one) when mod content is negotiated, and otherwise the own-view commit, which keeps
// only mods that act on the local player's view. Each starts from a runtime cleared of every mod;
// mod_runtime_end_netplay puts the player's own selections back afterwards.
//
// The plug-in audit and the registries live in mod_plugin_registry.h.
#pragma once

#include "mods/mod_netplay_profile.h"
#include "mods/mod_plugin_registry.h"

#include <cstddef>
#include <filesystem>
#include <string>
#include <vector>

namespace VandorielV4 {

// The session set-up for the mods folder: the catalog is scanned, the selections loaded, the
// texture-pack folders of selected HD-texture packages provisioned and the title executable
// fingerprinted. False with error text when the catalog or the selections cannot be read; the
// session then runs without mods.
bool mod_runtime_initialize(const std::filesystem::path &mods_root, const std::string &title_id, uint32_t entry_pc,
                            const std::filesystem::path &exe_path, std::string *error = nullptr);
// Fingerprints the disc, prepares media, resolves the selections and installs the plan. persist:
// the ordinary launch (selections written back to state.toml, no peer checks); false: a netplay
// commit (nothing written, the plan must match the session's). True without a successful
// initialisation.
bool mod_runtime_commit(const std::filesystem::path &disc, std::string *error, bool persist);
bool mod_runtime_prepare_resources(const std::filesystem::path &disc, std::string *error = nullptr);
// mod_runtime_commit for an external launcher (persisting); no prepared-plan cache exists, so
// mod_runtime_try_prepare_cached always answers false.
bool mod_runtime_prepare_for_launcher(const std::filesystem::path &disc, std::string *error = nullptr);
bool mod_runtime_try_prepare_cached(const std::filesystem::path &disc);

// What the netplay commits read of a lobby's match record: its validity, the agreed display size,
// the host's fingerprint (plan fingerprint, or settings identity in a title-profile session) and
// up to 12 package entries with their feature lists. A record that is valid and lists at least
// one package carries a host offer. The texts come from the peer: they are read only up to their
// buffers' ends.
struct ModLobbyPackageEntry {
    char id[96];
    char version[96];
    char features[392];
};
struct ModLobbyRecord {
    int32_t valid;
    int32_t width, height;
    char fingerprint[72];
    int32_t package_count;
    ModLobbyPackageEntry packages[12];
};
// The match record the netplay commits consult (null, the default: none was agreed).
void mod_runtime_set_lobby_record(const ModLobbyRecord *record);

// Removes every mod from the session (hooks, disc changes, plan, applied writes); always true.
bool mod_runtime_clear_for_netplay(std::string *error = nullptr);
bool mod_runtime_commit_netplay(const std::filesystem::path &disc, std::string &error);
bool mod_runtime_commit_for_netplay(const std::filesystem::path &disc, std::string &error);
bool mod_runtime_commit_for_direct_netplay(const std::filesystem::path &disc, std::string &error);
bool mod_runtime_commit_netplay_view(const std::filesystem::path &disc, std::string &error);

const std::filesystem::path &mod_runtime_root();
// The committed plan's fingerprint (empty before a commit).
const std::string &mod_runtime_fingerprint();
// The derived disc image the committed plan boots instead of the stock disc; empty for none.
const std::filesystem::path &mod_runtime_effective_disc_path();
// The runtime's last failure text (empty after a success).
const std::string &mod_runtime_last_error();
void mod_runtime_set_netplay_content_negotiation(bool on);
bool mod_runtime_netplay_content_negotiation();
bool mod_runtime_netplay_view_active();
bool mod_runtime_netplay_input_active();
// After a netplay session (or a failed start): clears a title-profile session, and puts back the
// player's own package selections kept by a package-negotiating commit.
void mod_runtime_end_netplay();
// "package/feature" of each feature of the plan that may run for the local view only: every
// plug-in of it carries a netplay flag, it owns no write or overlay, and its package makes no
// derived disc.
std::vector<std::string> mod_runtime_netplay_view_features(const ModResolution &plan);
// The settings identity of the host offer in the lobby record (the title profile's settings
// package prepared with the offered options); false with error without such an offer.
bool mod_runtime_netplay_settings_fingerprint(const ModLobbyRecord *lobby, std::string &identity,
                                              std::string &error);

// The host's plan fingerprint announced for a netplay session (empty: none).
void mod_runtime_set_session_plan_fp(const std::string &fingerprint);
const std::string &mod_runtime_session_plan_fp();
// The fingerprint of the current selections resolved without the disc's fingerprint; empty when
// they do not resolve or use a resource not identified by its content.
std::string mod_runtime_plan_fingerprint_portable();
// True without a session fingerprint or when this machine's portable fingerprint equals it.
bool mod_runtime_verify_session_plan_fp(std::string *reason = nullptr);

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
// Runs the activation callbacks of the committed plan's plug-ins, in plan order, then builds the
// active hook tables from what those plug-ins registered.
void mod_runtime_activate_plugins(void);
// Turns the modded disc view on for the CD-ROM path.
void mod_runtime_enable_disc_patches(void);
// The internal render resolution a mod asks for, in lines (0: none); 0 or 120..8192 are accepted.
int psx_mod_set_internal_resolution(unsigned lines);
int psx_mod_internal_resolution_request(void);
void psx_mod_internal_resolution_reset(void);
/* A plug-in's switch for preloading the adaptive view's backdrop; start-up clears it. */
void psx_mod_set_adaptive_backdrop_preload(int on);
}
