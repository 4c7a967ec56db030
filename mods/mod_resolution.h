// The resolved mod plan of one launch: everything the mod runtime must do to the session.
//
// The plan lists guarded byte writes to the title's executable in guest memory and to disc
// sectors, whole-range disc overlays, at most one derived disc image, the plug-ins to activate,
// the resources handed to them, the effective selections the plan was made from, and the problems
// found on the way. It is plain data with value semantics (copying shares only the verified media
// bytes, which are immutable). `packages` points into the catalog of the package manager that made
// the plan, which must outlive every use of those pointers.
//
// A plan whose `ok` is true has no errors or diagnostics, a 64-digit fingerprint, at most one
// derived disc, plug-ins with unique ids, whole writes whose bytes are as long as their guard and
// sparse writes whose fields are sorted, non-empty, disjoint and inside the guard. A plan whose
// `ok` is false keeps only `errors`, `diagnostics` and `implicit_features`.
#pragma once

#include "mods/mod_package.h"

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace VandorielV4 {

struct ModResolution {
    // One guarded write: `expected` must be found at `address` before anything is written. A whole
    // write replaces the guard with `bytes`; a sparse write writes only its fields.
    struct Write {
        struct Field {
            uint64_t offset = 0; // from the write's address
            std::vector<uint8_t> bytes;
        };
        ModPatchTarget target = ModPatchTarget::main_exe;
        uint64_t address = 0; // guest address (main_exe) or byte offset (disc targets)
        std::vector<uint8_t> expected;
        std::vector<uint8_t> bytes;
        std::vector<Field> fields;
        std::string package;
        std::string feature;
    };

    struct Overlay {
        ModPatchTarget target = ModPatchTarget::disc_raw;
        uint64_t offset = 0;
        std::vector<uint8_t> payload;
        std::string sha256;
        std::string expected_sha256; // of the stock bytes replaced; empty when not given
        std::string package;
        std::string feature;
    };

    struct DerivedDisc {
        std::string kind; // "vcdiff"
        std::filesystem::path patch;
        std::string patch_sha256;
        uint64_t output_size = 0;
        std::string output_sha256;
        std::string package;
    };

    struct Plugin {
        std::string id;
        std::string package;
        std::string feature;
        bool local_view = false;
        bool input = false;
        bool host_output = false;
    };

    struct Resource {
        std::string package;
        std::string feature;
        std::string id;
        std::filesystem::path path;
        std::string format;
        std::string sha256; // verified media only
        std::shared_ptr<const std::vector<uint8_t>> media;
    };

    // One problem with what it is about: a byte ("main_exe:0x80010000-0x80010001"), a plug-in
    // ("plugin:<id>") or a requirement ("requirement:<package>/<feature>"). For a requirement
    // `package`/`feature` require `other_package`/`other_feature`.
    struct Diagnostic {
        std::string message;
        std::string resource;
        std::string package;
        std::string feature;
        std::string other_package;
        std::string other_feature;
    };

    // A feature switched on because an enabled feature of another package requires it.
    struct ImplicitFeature {
        std::string package;
        std::string feature;
        std::string required_by_package;
        std::string required_by_feature;
    };

    bool ok = false;
    std::string fingerprint;
    std::vector<const ModPackage *> packages; // resolution order, dependencies first
    std::vector<Write> writes;
    std::vector<Overlay> overlays;
    std::vector<DerivedDisc> derived_discs;
    std::vector<Plugin> plugins;
    std::vector<Resource> resources;
    std::vector<Diagnostic> diagnostics;
    std::vector<ImplicitFeature> implicit_features;
    std::map<std::string, ModSelection> selections;
    std::vector<std::string> errors;
};

// What a built-in resolver sees of the resolve call that runs it (both maps live only for that
// call).
struct ModBuiltinResolverContext {
    const std::map<std::string, const ModPackage *> &active_packages;
    const std::map<std::string, ModSelection> &selections;
};

} // namespace VandorielV4
