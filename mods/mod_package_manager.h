// The catalog of the mod packages of one mods root, and the player's selections about them.
//
// The mods root holds bundled/<id>/<version>/ (package versions shipped with the executable),
// installed/<id>/<version>/ (versions the player installed, from ZIP archives), state.toml (the
// selections) and .staging/ (archives being unpacked). `scan` reads every version's manifest and
// sets aside the unusable ones with a warning each; it also moves the packages/ tree of older
// builds into installed/. The selections are loaded and saved with state.toml, changed only
// through the editing operations, and widened by `effective_selections` with the features that
// other packages' enabled features require.
//
// Every operation that can fail answers false and stores one message in its optional `error`
// (failures of one file begin with that file's path and ": "); a refused change leaves the manager
// as it was. The manager is single-threaded (start-up on the main thread) and copyable: a copy is
// a full snapshot of the catalog and the selections. Pointers handed out by the queries point into
// `packages` and stay valid until the next scan, set_root or catalog change.
//
// Before a launch, `prepare_resources` runs the media preparers of the selected packages and
// records what they produced as resource paths of the selections; `resolve` then turns the
// effective selections into one plan for a title, executable and disc (mod_resolve.cpp).
#pragma once

#include "mods/mod_package.h"
#include "mods/mod_resolution.h"

#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace VandorielV4 {

class ModPackageManager {
public:
    explicit ModPackageManager(std::filesystem::path root = {});

    std::filesystem::path root;
    bool keep_developer_features = true; // false drops developer-channel features from the catalog
    std::vector<std::string> warnings;   // one line per version set aside by the last scan
    ModCatalog packages;
    std::map<std::string, ModSelection> selections;
    std::map<std::string, std::filesystem::path> sources; // shared source id -> path

    std::filesystem::path bundled_root() const;
    std::filesystem::path installed_root() const;

    // Reads and validates one manifest.toml into package (mod_manifest.cpp). On failure the package
    // holds what was read so far and must not be used.
    static bool read_manifest(const std::filesystem::path &path, ModPackage &package, std::string *error = nullptr);

    // Catalog (mod_catalog.cpp).
    void set_root(std::filesystem::path new_root);
    bool scan(std::string *error = nullptr);
    void migrate_legacy_root();
    bool scan_root(const std::filesystem::path &package_root, ModPackageOrigin origin, std::string *error = nullptr);

    // state.toml (mod_state.cpp).
    bool load_state(std::string *error = nullptr);
    bool save_state(std::string *error = nullptr) const;

    // Editing (mod_selection.cpp).
    const ModPackage *selected_package(const std::string &id) const;
    bool set_enabled(const std::string &id, bool enabled, std::string *error = nullptr);
    bool select_version(const std::string &id, const std::string &version, std::string *error = nullptr);
    bool set_option(const std::string &id, const std::string &option, const std::string &value,
                    std::string *error = nullptr);
    bool set_feature_enabled(const std::string &id, const std::string &feature, bool enabled,
                             std::string *error = nullptr);
    bool set_feature_option(const std::string &id, const std::string &feature, const std::string &option,
                            const std::string &value, std::string *error = nullptr);
    bool set_feature_resource_path(const std::string &id, const std::string &feature, const std::string &resource,
                                   const std::filesystem::path &path, std::string *error = nullptr);

    // Effective selections and queries (mod_selection.cpp).
    std::map<std::string, ModSelection>
    effective_selections(std::vector<ModResolution::ImplicitFeature> *implicit = nullptr,
                         std::vector<ModResolution::Diagnostic> *diagnostics = nullptr,
                         std::vector<std::string> *errors = nullptr) const;
    std::vector<std::string> dormant_selections() const;
    const ModFeature *selected_feature(const std::string &id, const std::string &feature) const;
    bool feature_enabled(const std::string &id, const std::string &feature) const;
    bool feature_implicitly_enabled(const std::string &id, const std::string &feature) const;
    std::string feature_option_value(const std::string &id, const std::string &feature,
                                     const std::string &option) const;
    std::string feature_option_value(const ModResolution &plan, const std::string &id, const std::string &feature,
                                     const std::string &option) const;
    std::filesystem::path feature_resource_path(const std::string &id, const std::string &feature,
                                                const std::string &resource) const;

    // The plan for one title, executable and disc (SHA-256 texts, compared byte for byte with the
    // targets; the disc hash also opens the fingerprint text). Problems never throw: each is one
    // sentence in the plan's errors, and the plan is ok only without any. With skip_prepared the
    // resources of packages that name a media preparer are left out.
    ModResolution resolve(const std::string &game_id, const std::string &exe_sha256, const std::string &disc_sha256,
                          bool skip_prepared = false) const;

    // Runs the media preparer of every enabled feature of each selected package that names one and
    // targets the title (game id "*" or equal), and stores the outputs as that feature's resource
    // paths, all or nothing. Outputs must be declared, digest-protected resources of the feature
    // and lie inside output_dir; every required one must be produced. The selections are not saved.
    bool prepare_resources(const std::string &game_id, const std::filesystem::path &disc_path,
                           const std::filesystem::path &output_dir, std::string *error = nullptr,
                           bool strict = false);

    // Installing from a ZIP archive and removing installed versions (mod_install.cpp).
    bool install_archive(const std::filesystem::path &archive, std::string *installed_id = nullptr,
                         std::string *installed_version = nullptr, std::string *error = nullptr);
    bool remove_version(const std::string &id, const std::string &version, std::string *error = nullptr);
};

// The selection stored for an id, or an empty one (package off, no feature selections).
const ModSelection &selection_or_empty(const std::map<std::string, ModSelection> &selections, const std::string &id);

// Drops every developer-channel feature and every record it owns; true when a feature remains.
bool strip_developer_features(ModPackage &package);

// The version a selection stands for: the pinned one, or the newest by compare_semver (the first
// of equal ones in byte-wise order); null when the id or the pinned version is not in the catalog.
const ModPackage *find_selected(const ModCatalog &catalog, const std::string &id, const ModSelection &selection);

// A package version with exactly one feature, the implicit "legacy" one.
bool is_legacy_package(const ModPackage &package);

// The TOML basic-string form of a text, every control character escaped.
std::string quote_toml(const std::string &text);

// Switching a feature on applies what its requires_feature constraints need, recursively; a cycle
// stops at a feature already on the path (`applying`).
bool apply_feature_requirements(const ModPackage &package, ModSelection &candidate, const std::string &feature,
                                std::set<std::string> &applying, std::string *error = nullptr);
// Switches off, explicitly, every feature whose requires_feature constraint no longer holds.
void cascade_unsatisfied_feature_requirements(const ModPackage &package, ModSelection &candidate);

// The effective path of a resource: the selected one, else the package's default when it exists,
// is of the right kind and lies inside the package directory; else empty.
std::filesystem::path effective_resource_path(const ModPackage &package, const ModSelection &selection,
                                              const std::string &feature, const std::string &resource);

// Whether a version lies within a range: "" or "*", ">=", "<=", ">", "<" (compare_semver), "^"
// (same major, not older), else the exact text.
bool version_satisfies(const std::string &version, const std::string &range);

} // namespace VandorielV4
