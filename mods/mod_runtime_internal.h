// Steps of the mod runtime that its modules call in one another: plan installation with its disc
// checks (stock overlay ranges, the derived disc) and the decoder of derived discs. Internal to
// mods/.
#pragma once

#include "mods/mod_api.h"
#include "mods/mod_netplay_profile.h"
#include "mods/mod_resolution.h"
#include "mods/mod_runtime_launch.h"

#include <cstdint>
#include <filesystem>
#include <string>

namespace VandorielV4 {

struct RuntimeMods;

// Takes disc as the runtime's disc: its fingerprint into disc_sha256, or, when it cannot be
// fingerprinted, an empty one and why into disc_fingerprint_error. True when it was fingerprinted.
bool take_commit_disc(RuntimeMods &s, const std::filesystem::path &disc);

// A failed resolution's errors, one a line.
std::string plan_errors_text(const ModResolution &plan);

// A resolution made without the disc's fingerprint matches no package made for particular disc
// images; when it failed, its errors end with why the disc has no fingerprint.
void add_disc_fingerprint_error(const RuntimeMods &s, ModResolution &plan);

// Installs a resolved plan into the runtime state after every check it carries has passed: with
// peer_checks, every resource must be verified media and the portable fingerprint must match the
// session's; then the stock overlay ranges, the derived disc and (with persist) state.toml. False
// with the runtime's last error set (and copied into error) leaves the installed state unchanged.
bool install_plan(ModResolution plan, bool persist, bool peer_checks, std::string *error);

// Reads the stock byte range of every overlay of the plan that names the stock bytes' SHA-256 from
// the disc image and compares; false with the first problem in error.
bool mod_verify_stock_overlays(const ModResolution &plan, const std::filesystem::path &disc_path, std::string &error);

// The derived disc image of a plan: the cached file named by the plan fingerprint, or one built
// with the VCDIFF decoder from the stock image and verified. False with the reason in error.
bool mod_provide_derived_disc(const ModResolution::DerivedDisc &disc, const std::string &plan_fingerprint,
                              const std::filesystem::path &mods_root, const std::filesystem::path &stock_image,
                              std::filesystem::path &out, std::string &error);

// A cached derived image of the right size; the decoder run with its argument vector (true when it
// exited with 0, else the reason in error).
bool mod_valid_cached_disc(const std::filesystem::path &path, const ModResolution::DerivedDisc &disc);
bool mod_run_xdelta_decode(const std::filesystem::path &decoder, const std::filesystem::path &source,
                           const std::filesystem::path &patch, const std::filesystem::path &output, std::string &error);

} // namespace VandorielV4
