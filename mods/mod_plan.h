// The steps of resolution after the active packages are known and ordered: what each package
// contributes to the plan, the merge of all contributions with its collision reports, and the
// canonical text whose SHA-256 is the plan's fingerprint. ModPackageManager::resolve runs them in
// that order; each works on the plan in place and reports problems as sentences in its errors
// (collisions also as diagnostics).
#pragma once

#include "mods/mod_package.h"
#include "mods/mod_resolution.h"

#include <map>
#include <string>

namespace VandorielV4 {

// Appends what one active package does under its effective selection: derived discs and guarded
// writes of declarative [[patch]] entries (or the writes of its built-in resolver), then disc
// overlays (payloads read and checked again), plug-ins (registered ids only) and the selected
// resources (verified media loaded). An entry that fails contributes nothing and adds one error.
// Payload and patch files must lie inside the package directory. With skip_prepared the resources
// of a package that names a media preparer are left out.
void contribute_package(const ModPackage &package, const ModSelection &selection,
                        const std::map<std::string, const ModPackage *> &active,
                        const std::map<std::string, ModSelection> &selections, ModResolution &plan,
                        bool skip_prepared);

// Collapses identical duplicates, keeps compatible overlaps and drops (with a diagnostic and an
// error) every plug-in, write or overlay that disagrees with one kept before it; more than one
// derived disc is an error.
void merge_plan(ModResolution &plan);

// The canonical text of a merged plan: the source disc, each package with the state of all its
// features and options under the given effective selections, then every write, overlay, derived
// disc, plug-in and resource, one line each.
std::string plan_canonical_text(const ModResolution &plan, const std::map<std::string, ModSelection> &selections,
                                const std::string &disc_sha256);

} // namespace VandorielV4
