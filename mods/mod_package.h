// The records of a mod package and of the player's choices about it.
//
// A `ModPackage` is one version of a package as its manifest.toml describes it (mod_manifest.cpp
// reads and validates it): what it is, which titles it targets, which features the player can
// switch on, the options that configure them, and what each feature does (guarded byte writes,
// disc overlays, compiled-in plug-ins, user-supplied resources, ordering constraints,
// cross-package requirements). A `ModSelection` holds what the player chose for one package id
// (state.toml, mod_state.cpp). Everything here is plain data with value semantics; all lists keep
// the order of the manifest and all maps are ordered byte-wise, which fixes the order of every
// file written from them.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace VandorielV4 {

enum class ModChannel : int32_t { stable = 0, experimental = 1, developer = 2 };

// The root of the catalog a package version was found in.
enum class ModPackageOrigin : int32_t { bundled = 0, installed = 1 };

// Where a guarded write or an overlay goes: the main executable in guest memory (by guest
// address), or the disc counted in raw 2,352-byte sectors or in 2,048-byte user-data sectors.
enum class ModPatchTarget : int32_t { main_exe = 0, disc_raw = 1, disc_user = 2 };

// How an option value is stored into the guard bytes of a patch.
enum class ModValueEncoding : int32_t { u8 = 0, u16le = 1, u32le = 2, mips_lui_ori_u32 = 3 };

enum class ModIntegerPredicateOp : int32_t { eq = 0, ne = 1, lt = 2, le = 3, gt = 4, ge = 5 };

enum class ModOptionType : int32_t { boolean = 0, choice = 1, integer = 2 };

enum class ModConstraintKind : int32_t { ordered_integer = 0, requires_feature = 1 };

enum class ModConstraintDirection : int32_t { nondecreasing = 0, nonincreasing = 1 };

// Option id -> value text that an entry's feature must hold for the entry to apply.
using ModConditions = std::map<std::string, std::string>;

struct ModAuthorLink {
    std::string name;
    std::string url;
};

// One [[target]]: the title and, when given, the exact executable and disc (SHA-256 texts).
struct ModTarget {
    std::string game_id;
    std::string exe_sha256;
    std::string disc_sha256;
};

// One [[dependency]]: another package id and a version range text (empty accepts every version).
struct ModRequirement {
    std::string id;
    std::string version;
};

struct ModFeature {
    std::string id;
    std::string name;
    std::string author;
    std::string description;
    std::string group;
    ModChannel channel = ModChannel::stable;
    bool default_enabled = false;
    bool hidden = false;
    bool legacy = false; // the one implicit feature "legacy" of a package that declares none
};

struct ModChoice {
    std::string value;
    std::string label;
};

struct ModOption {
    std::string feature;
    std::string id;
    std::string label;
    std::string description;
    std::string group;
    ModOptionType type = ModOptionType::boolean;
    std::string default_value; // the default in its text form ("true", "-3", a choice value)
    int64_t min = 0;
    int64_t max = 0;
    int64_t step = 0;
    std::vector<ModChoice> choices;
    std::string disabled_by; // a boolean option of the same feature, or empty
};

struct ModConstraint {
    std::string feature;
    ModConstraintKind kind = ModConstraintKind::ordered_integer;
    ModConstraintDirection direction = ModConstraintDirection::nondecreasing; // ordered_integer
    std::vector<std::string> options;                                         // ordered_integer
    std::string requires_feature;                                             // requires_feature
    std::string requires_option;
    std::string requires_value;
};

// One [[requirement]]: while `feature` is on (and its options meet `conditions`), the feature
// `requires_feature` of package `package` in a version within `version` must be on too.
struct ModFeatureRequirement {
    std::string feature;
    std::string package;
    std::string version = "*";
    std::string requires_feature;
    ModConditions conditions;
};

// One sparse field of a patch: literal bytes, or an integer option encoded at `offset`.
struct ModPatchField {
    uint64_t offset = 0;
    std::vector<uint8_t> replace;
    std::string option;
    ModValueEncoding encoding = ModValueEncoding::u8;
    int64_t addend = 0;
};

// One [[patch]]: `expected` must be found at `address` before the bytes described by exactly one of
// `replace`, `replace_option` or `fields` are written there.
struct ModPatch {
    std::string feature;
    ModPatchTarget target = ModPatchTarget::main_exe;
    uint64_t address = 0; // guest address (main_exe) or byte offset (disc targets)
    std::vector<uint8_t> expected;
    std::vector<uint8_t> replace;
    std::string replace_option;
    ModValueEncoding encoding = ModValueEncoding::u8;
    uint64_t replace_offset = 0;
    int64_t addend = 0;
    bool omit_when_default = false;
    std::string when_option; // the first condition in option-id order, or empty
    std::string when_value;
    ModConditions conditions;
    bool has_when_integer = false;
    std::string when_integer_option;
    ModIntegerPredicateOp when_integer_op = ModIntegerPredicateOp::eq;
    int64_t when_integer_value = 0;
    std::vector<ModPatchField> fields;
    int64_t order = 0;
};

// One [[overlay]]: the bytes of a shipped file replace a range of the disc. The file was read and
// its SHA-256 checked when the manifest was read; `size` is its length then.
struct ModOverlay {
    std::string feature;
    ModPatchTarget target = ModPatchTarget::disc_raw;
    uint64_t offset = 0;
    std::filesystem::path path;
    std::string sha256;
    std::string expected_sha256;
    uint64_t size = 0;
    ModConditions conditions;
    bool has_when_feature = false;
    std::string when_feature_package;
    std::string when_feature_id;
    bool when_feature_enabled = false;
    int64_t order = 0;
};

// One [[plugin]]: a plug-in compiled into the executable, switched on by a feature.
struct ModPlugin {
    std::string feature;
    std::string id;
    ModConditions conditions;
    int64_t order = 0;
    bool netplay_local_view = false;
    bool netplay_input = false;
    bool netplay_host_output = false;
};

// One [[resource]]: a file or folder the player supplies (or the package ships as a default).
struct ModResource {
    std::string feature;
    std::string id;
    std::string label;
    std::string description;
    std::string file_patterns;
    std::string file_description;
    std::string format = "file"; // "file", "folder", "directory", "psx-disc" or "n64-rom"
    bool required = false;
    int64_t size = 0;   // verified media only
    std::string sha256; // verified media only
    std::string shared_source;
    bool input_only = false;
    bool hidden = false;
    std::string default_path; // package-relative, or empty
};

// One [[derived_disc]] of a legacy package: a VCDIFF patch that makes a whole new disc image.
struct ModDerivedDisc {
    std::string kind = "vcdiff";
    std::filesystem::path patch;
    std::string patch_sha256;
    int64_t output_size = 0;
    std::string output_sha256;
    std::string when_option;
    std::string when_value;
    ModConditions conditions;
};

struct ModPackage {
    int32_t format_version = 0;
    std::string id;
    std::string version;
    std::string name;
    std::string author;
    std::vector<ModAuthorLink> author_links;
    std::string description;
    std::string license;
    std::string source_name;
    std::string source_url;
    std::string resolver = "declarative";
    std::string prepare;
    std::string save_compatibility = "shared";
    ModChannel channel = ModChannel::stable;
    ModPackageOrigin origin = ModPackageOrigin::installed;
    bool also_bundled = false;
    std::filesystem::path directory;
    std::vector<ModTarget> targets;
    std::vector<ModRequirement> dependencies;
    std::vector<std::string> conflicts;
    std::vector<ModFeature> features;
    std::vector<ModOption> options;
    std::vector<ModConstraint> constraints;
    std::vector<ModFeatureRequirement> requirements;
    std::vector<ModPatch> patches;
    std::vector<ModOverlay> overlays;
    std::vector<ModPlugin> plugins;
    std::vector<ModResource> resources;
    std::vector<ModDerivedDisc> derived_discs;
};

// Package id -> version text -> package version (both levels in byte-wise order; the inner order is
// not version order).
using ModCatalog = std::map<std::string, std::map<std::string, ModPackage>>;

// The player's choices for one feature. While `enabled_explicit` is false the manifest's
// `default_enabled` counts instead of `enabled`.
struct ModFeatureSelection {
    bool enabled = false;
    bool enabled_explicit = false;
    std::map<std::string, std::string> values;    // option id -> value text
    std::map<std::string, std::string> resources; // resource id -> path (UTF-8)
};

// The player's choices for one package id.
struct ModSelection {
    bool enabled = false;  // a legacy package is on
    std::string version;   // pinned version; empty means the newest installed one
    std::map<std::string, std::string> values; // option values of a legacy package
    std::map<std::string, ModFeatureSelection> features;
};

} // namespace VandorielV4
