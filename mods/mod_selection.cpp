// The player's selections: editing them, and what they amount to.
//
// Every edit is tried on a copy of the package's selection (the candidate) and stored only when it
// is accepted, so a refused change leaves the selections as they were. Switching a feature follows
// the package's requires_feature constraints: on switches on what it needs (recursively, stopping
// at a cycle), off and option changes switch off, explicitly, whatever no longer holds, and a
// change after which any constraint of the package fails is refused as a whole.
//
// The effective selections add, on top of the stored ones, the features that enabled features of
// other packages require through [[requirement]] entries, as long as the required package is
// installed in a fitting version; each requirement is handled once per call and passes repeat
// until nothing changes. Nothing here is cached: every query starts from the catalog, the
// selections and the bindings as they are.

#include "mods/mod_package_manager.h"
#include "mods/mod_text.h"
#include "mods/mod_values.h"

#include <algorithm>
#include <system_error>
#include <tuple>

namespace fs = std::filesystem;

namespace VandorielV4 {

namespace {

// Returns false whatever happens, so a caller can set the reason and refuse in one return
// statement. A null error only drops the text.
bool fail_with(std::string *error, const std::string &message)
{
    if (error) *error = message;
    return false;
}

// The constraint check after a change: the stored selection becomes the candidate only when every
// constraint of the package holds.
bool commit_candidate(std::map<std::string, ModSelection> &selections, const std::string &id,
                      const ModPackage &package, ModSelection &candidate, const std::string &requested_feature,
                      std::string *error)
{
    std::string feature, message;
    // The check fills in the feature it blames. When it leaves that name empty, the message names
    // the feature the player asked to change, so the text after the package id is never blank.
    if (!package_constraints_satisfied(package, candidate, feature, message))
        return fail_with(error, id + "/" + (feature.empty() ? requested_feature : feature) + ": " + message);
    // The candidate is moved from here, so a caller must not read it again after a successful
    // commit. Indexing also creates the entry for a package that had no stored selection yet.
    selections[id] = std::move(candidate);
    return true;
}

} // namespace

// Looks up without inserting, so a query cannot add a selection that save_state would then write.
// An unknown id gets one shared empty selection, whose empty version makes find_selected pick the
// newest installed version. The reference points into the map passed in, so it must not outlive
// that entry.
const ModSelection &selection_or_empty(const std::map<std::string, ModSelection> &selections, const std::string &id)
{
    static const ModSelection empty{};
    const auto it = selections.find(id);
    return it == selections.end() ? empty : it->second;
}

// Walks depth first through the requires_feature constraints of one feature. It switches on what
// the feature needs but not the feature itself, which the callers do. On failure the candidate may
// already be half changed, so callers must work on a copy and drop it.
bool apply_feature_requirements(const ModPackage &package, ModSelection &candidate, const std::string &feature,
                                std::set<std::string> &applying, std::string *error)
{
    // The set holds the path being walked, not everything visited, which is why each exit below
    // erases the feature again. If A needs B and B needs A, applying A switches on B, then A, then
    // finds A in the set and stops with success. A feature reached by two separate branches is
    // walked twice.
    if (!applying.insert(feature).second) return true; // a cycle: already being applied
    for (const ModConstraint &c : package.constraints) {
        if (c.kind != ModConstraintKind::requires_feature || c.feature != feature) continue;
        const ModFeature *required = find_feature(package, c.requires_feature);
        if (!required || required->legacy) {
            applying.erase(feature);
            return fail_with(error, feature + ": has an invalid feature requirement");
        }
        ModFeatureSelection &r = candidate.features[c.requires_feature];
        r.enabled = true;
        // Without the explicit mark, save_state would write the default of the feature instead of
        // this switch.
        r.enabled_explicit = true;
        // The required value replaces the one the player had chosen. If two constraints name the
        // same option, the one applied last stays.
        if (!c.requires_option.empty()) r.values[c.requires_option] = c.requires_value;
        if (!apply_feature_requirements(package, candidate, c.requires_feature, applying, error)) {
            applying.erase(feature);
            return false;
        }
    }
    applying.erase(feature);
    return true;
}

// Repeats passes over the constraints because switching one feature off can break another that was
// checked earlier. Say A needs B, B needs C, and C was just switched off, with the constraint of A
// listed first: pass one still finds B on and switches off only B, pass two switches off A, and
// pass three changes nothing and ends the loop.
void cascade_unsatisfied_feature_requirements(const ModPackage &package, ModSelection &candidate)
{
    for (bool changed = true; changed;) {
        changed = false;
        for (const ModConstraint &c : package.constraints) {
            if (c.kind != ModConstraintKind::requires_feature) continue;
            const ModFeature *f = find_feature(package, c.feature);
            // Only features that are on can lose their requirement. This test also ends the loop,
            // since a feature switched off below is skipped in the next pass.
            if (!f || f->legacy || !feature_on(*f, candidate)) continue;
            if (runtime_constraint_satisfied(package, candidate, c)) continue;
            // Within this block fs is the feature selection, not the filesystem alias declared at
            // the top.
            ModFeatureSelection &fs = candidate.features[c.feature];
            fs.enabled = false;
            // The off state must be explicit, or a feature that is on by default would be saved as
            // on again.
            fs.enabled_explicit = true;
            changed = true;
        }
    }
}

// Resolves against the stored selections, not the effective ones. The result is null when the id
// has no installed version or when the chosen version is not among them. Otherwise it points into
// the catalog and is valid only as long as that entry.
const ModPackage *ModPackageManager::selected_package(const std::string &id) const
{
    return find_selected(packages, id, selection_or_empty(selections, id));
}

// Applies to legacy packages only, which are switched as a whole. The first two refusals differ:
// either the id is unknown to the catalog, or the id is known but no package can be resolved for
// the stored version.
bool ModPackageManager::set_enabled(const std::string &id, bool enabled, std::string *error)
{
    if (packages.find(id) == packages.end()) return fail_with(error, "package is not installed");
    const ModPackage *p = selected_package(id);
    if (!p) return fail_with(error, "package/version is not installed");
    if (!is_legacy_package(*p)) return fail_with(error, "feature-style packages must be enabled per feature");
    selections[id].enabled = enabled;
    return true;
}

// The version must equal a catalog key exactly, so a range such as ">=1.0.0" is refused. Only the
// version field changes: features, values and resources chosen earlier stay and are from then on
// read against the new package version.
bool ModPackageManager::select_version(const std::string &id, const std::string &version, std::string *error)
{
    const auto entry = packages.find(id);
    if (entry == packages.end() || entry->second.find(version) == entry->second.end())
        return fail_with(error, "package version is not installed");
    selections[id].version = version;
    return true;
}

bool ModPackageManager::set_option(const std::string &id, const std::string &option, const std::string &value,
                                   std::string *error)
{
    const ModPackage *p = selected_package(id);
    if (!p) return fail_with(error, "package/version is not installed");
    if (!is_legacy_package(*p)) return fail_with(error, "feature-style package options must name a feature");
    // The options of a legacy package belong to its single feature, whose id is "legacy". The
    // chosen value is nevertheless stored at package level, where save_state writes it as
    // [package.values].
    const ModOption *o = find_option(*p, "legacy", option);
    if (!o) return fail_with(error, "unknown package option");
    if (!valid_option_value(*o, value)) return fail_with(error, "invalid option value");
    selections[id].values[option] = value;
    return true;
}

bool ModPackageManager::set_feature_enabled(const std::string &id, const std::string &feature, bool enabled,
                                            std::string *error)
{
    const ModPackage *p = selected_package(id);
    const ModFeature *f = p ? find_feature(*p, feature) : nullptr;
    // A missing package leaves f null too, so this one test also guards the uses of *p below.
    if (!f || f->legacy) return fail_with(error, "unknown package feature");
    ModSelection candidate = selection_or_empty(selections, id);
    if (enabled) {
        std::set<std::string> applying;
        if (!apply_feature_requirements(*p, candidate, feature, applying, error)) return false;
    }
    ModFeatureSelection &fs = candidate.features[feature];
    // The switch must be set before the cascade runs, because the cascade looks for features whose
    // requirement has just stopped holding. Switching on runs no cascade: if another constraint
    // then fails, commit_candidate refuses the change and the stored selection stays as it was.
    fs.enabled = enabled;
    fs.enabled_explicit = true;
    if (!enabled) cascade_unsatisfied_feature_requirements(*p, candidate);
    return commit_candidate(selections, id, *p, candidate, feature, error);
}

bool ModPackageManager::set_feature_option(const std::string &id, const std::string &feature,
                                           const std::string &option, const std::string &value, std::string *error)
{
    const ModPackage *p = selected_package(id);
    const ModFeature *f = p ? find_feature(*p, feature) : nullptr;
    // Each lookup depends on the one before, so a null here covers an unknown package, feature or
    // option as well as a legacy feature.
    const ModOption *o = f && !f->legacy ? find_option(*p, feature, option) : nullptr;
    if (!o) return fail_with(error, "unknown feature option");
    if (!valid_option_value(*o, value)) return fail_with(error, "invalid feature option value");
    ModSelection candidate = selection_or_empty(selections, id);
    // Only the value is set. The on/off state is untouched, so an option can be prepared while its
    // feature is off.
    candidate.features[feature].values[option] = value;
    // A constraint can demand a certain option value. If A needs B with its option set to 1, then
    // setting that option to 2 switches A off instead of refusing the new value.
    cascade_unsatisfied_feature_requirements(*p, candidate);
    return commit_candidate(selections, id, *p, candidate, feature, error);
}

bool ModPackageManager::set_feature_resource_path(const std::string &id, const std::string &feature,
                                                  const std::string &resource, const fs::path &path,
                                                  std::string *error)
{
    const ModPackage *p = selected_package(id);
    const ModFeature *f = p ? find_feature(*p, feature) : nullptr;
    const ModResource *r = f && !f->legacy ? find_resource(*p, feature, resource) : nullptr;
    if (!r) return fail_with(error, "unknown feature resource");
    if (path.empty()) return fail_with(error, "resource path is empty");
    // With an error code the filesystem calls do not throw. A path that cannot be examined tests
    // as false and is refused like one of the wrong kind.
    std::error_code ec;
    if (r->format == "folder" || r->format == "directory") {
        if (!fs::is_directory(path, ec)) return fail_with(error, "selected resource path is not a directory");
    } else if (!fs::is_regular_file(path, ec)) {
        return fail_with(error, "selected resource path is not a file");
    }
    // A resource with a shared source is bound once in sources, under the name of the source, and
    // feature_resource_path then gives that path to every resource naming it. Other paths belong
    // to this one feature.
    if (r->shared_source.empty()) selections[id].features[feature].resources[resource] = path.string();
    else sources[r->shared_source] = path;
    return true;
}

// Tests the version against one operator and one bound; lists of ranges are not understood. Except
// for "^", a version that does not parse is compared as plain text by compare_semver.
bool version_satisfies(const std::string &version, const std::string &range)
{
    if (range.empty() || range == "*") return true;
    // The two-character operators must be tested before the one-character ones. Otherwise
    // ">=1.2.0" would match ">" and be compared with "=1.2.0".
    if (range.starts_with(">=")) return compare_semver(version, range.substr(2)) >= 0;
    if (range.starts_with("<=")) return compare_semver(version, range.substr(2)) <= 0;
    if (range.starts_with(">")) return compare_semver(version, range.substr(1)) > 0;
    if (range.starts_with("<")) return compare_semver(version, range.substr(1)) < 0;
    // Same major number and not older: "^1.2.0" accepts 1.2.0 and 1.9.3 but refuses 1.1.9 and
    // 2.0.0. Both sides must parse, so there is no fallback to text here.
    if (range.starts_with("^")) {
        const std::string rest = range.substr(1);
        const ModSemver v = parse_semver(version), r = parse_semver(rest);
        return v.valid && r.valid && v.major == r.major && compare_semver(version, rest) >= 0;
    }
    return version == range;
}

std::map<std::string, ModSelection>
ModPackageManager::effective_selections(std::vector<ModResolution::ImplicitFeature> *implicit,
                                        std::vector<ModResolution::Diagnostic> *diagnostics,
                                        std::vector<std::string> *errors) const
{
    std::map<std::string, ModSelection> result = selections;
    // Keyed by requiring package, requiring feature, required package and required feature.
    std::set<std::tuple<std::string, std::string, std::string, std::string>> handled;
    // More passes are needed because packages are visited in id order. If b switches on a feature
    // of a, and that feature requires something of c, then a was already passed and its
    // requirement is met in the next round. The loop ends because a change needs a new entry in
    // handled, and the requirements are finite.
    for (bool changed = true; changed;) {
        changed = false;
        for (const auto &entry : packages) {
            const std::string &pid = entry.first;
            const ModPackage *v = find_selected(packages, pid, selection_or_empty(result, pid));
            if (!v) continue;
            // Only other packages' selections change below (a requirement never names its own
            // package), so this one holds for the whole loop.
            const ModSelection &s = selection_or_empty(result, pid);
            for (const ModFeatureRequirement &q : v->requirements) {
                const ModFeature *f = find_feature(*v, q.feature);
                // Conditions are tested before the requirement is marked as handled, so one that
                // does not apply yet is looked at again in later passes.
                if (!f || !feature_on(*f, s) || !conditions_match(*v, s, q.feature, q.conditions)) continue;
                // Marked before the outcome is known, so a requirement that fails is reported once
                // and not again in every pass.
                if (!handled.emplace(pid, q.feature, q.package, q.requires_feature).second) continue;
                auto report = [&](const std::string &reason) {
                    const std::string message =
                        pid + "/" + q.feature + " requires " + q.package + "/" + q.requires_feature + ", but " + reason;
                    if (errors) errors->push_back(message);
                    if (diagnostics)
                        diagnostics->push_back({message, "requirement:" + q.package + "/" + q.requires_feature, pid,
                                                q.feature, q.package, q.requires_feature});
                };
                if (packages.find(q.package) == packages.end()) {
                    report("package " + q.package + " is not in this build's mod catalog");
                    continue;
                }
                const ModSelection &s2 = selection_or_empty(result, q.package);
                const ModPackage *v2 = find_selected(packages, q.package, s2);
                if (!v2) {
                    report("the selected version of " + q.package + " is not installed");
                    continue;
                }
                if (!version_satisfies(v2->version, q.version)) {
                    report(q.package + " " + v2->version + " does not satisfy " + q.version);
                    continue;
                }
                const ModFeature *g = find_feature(*v2, q.requires_feature);
                if (!g || g->legacy) {
                    report(q.package + " " + v2->version + " has no feature " + q.requires_feature);
                    continue;
                }
                // Already on, by the player, by default or through an earlier requirement: nothing
                // to add, and nothing is listed as implicit.
                if (feature_on(*g, s2)) continue;
                // Works on a copy so that a failure halfway through the constraints leaves the
                // result for that package unchanged.
                ModSelection candidate = s2;
                ModFeatureSelection &gs = candidate.features[q.requires_feature];
                gs.enabled = true;
                gs.enabled_explicit = true;
                std::set<std::string> applying;
                std::string why;
                if (!apply_feature_requirements(*v2, candidate, q.requires_feature, applying, &why)) {
                    report(why);
                    continue;
                }
                result[q.package] = std::move(candidate);
                // Lists only the feature the requirement names, together with who required it.
                // Features switched on along the way by constraints of the required package are
                // not listed.
                if (implicit) implicit->push_back({q.package, q.requires_feature, pid, q.feature});
                changed = true;
            }
        }
    }
    return result;
}

// Ids whose package has no installed version at all. A package that merely lacks the selected
// version is not included.
std::vector<std::string> ModPackageManager::dormant_selections() const
{
    std::vector<std::string> ids;
    for (const auto &[id, s] : selections) {
        (void)s;
        const auto entry = packages.find(id);
        if (entry == packages.end() || entry->second.empty()) ids.push_back(id);
    }
    return ids;
}

const ModFeature *ModPackageManager::selected_feature(const std::string &id, const std::string &feature) const
{
    const ModPackage *p = selected_package(id);
    return p ? find_feature(*p, feature) : nullptr;
}

// Answers from the stored selections alone. A feature that is on only because another package
// requires it gives false here and true in feature_implicitly_enabled.
bool ModPackageManager::feature_enabled(const std::string &id, const std::string &feature) const
{
    const ModFeature *f = selected_feature(id, feature);
    return f && feature_on(*f, selection_or_empty(selections, id));
}

bool ModPackageManager::feature_implicitly_enabled(const std::string &id, const std::string &feature) const
{
    // A feature that is on in the stored selections is not implicit, and leaving here also saves
    // the full computation below, which runs on every call.
    if (feature_enabled(id, feature)) return false;
    std::vector<ModResolution::ImplicitFeature> implicit;
    effective_selections(&implicit);
    return std::any_of(implicit.begin(), implicit.end(), [&](const ModResolution::ImplicitFeature &i) {
        return i.package == id && i.feature == feature;
    });
}

std::string ModPackageManager::feature_option_value(const std::string &id, const std::string &feature,
                                                    const std::string &option) const
{
    const ModPackage *p = selected_package(id);
    return p ? effective_option_value(*p, selection_or_empty(selections, id), feature, option) : std::string();
}

// Reads the option from the selections of the plan, so implicitly enabled features count, while
// the package version still comes from the stored selections.
std::string ModPackageManager::feature_option_value(const ModResolution &plan, const std::string &id,
                                                    const std::string &feature, const std::string &option) const
{
    const ModPackage *p = selected_package(id);
    return p ? effective_option_value(*p, selection_or_empty(plan.selections, id), feature, option) : std::string();
}

// The path chosen by the player wins and is returned without looking at the disk. Otherwise the
// default of the package is used, but only if it exists and has the right kind. An empty result
// means there is no usable path.
fs::path effective_resource_path(const ModPackage &package, const ModSelection &selection, const std::string &feature,
                                 const std::string &resource)
{
    const ModFeature *f = find_feature(package, feature);
    if (!f || f->legacy) return {};
    if (const ModFeatureSelection *fs = find_feature_selection(package, selection, feature)) {
        const auto it = fs->resources.find(resource);
        // An empty stored path counts as not chosen and falls through to the default.
        if (it != fs->resources.end() && !it->second.empty()) return fs::path(it->second);
    }
    const ModResource *r = find_resource(package, feature, resource);
    if (!r || r->default_path.empty() || package.directory.empty()) return {};
    const fs::path candidate = package.directory / r->default_path;
    std::error_code ec;
    const bool folder = r->format == "folder" || r->format == "directory";
    if (folder ? !fs::is_directory(candidate, ec) : !fs::is_regular_file(candidate, ec)) return {};
    // The default must stay inside the package once links are resolved.
    return path_inside(candidate, package.directory) ? candidate : fs::path();
}

fs::path ModPackageManager::feature_resource_path(const std::string &id, const std::string &feature,
                                                  const std::string &resource) const
{
    const ModPackage *p = selected_package(id);
    if (!p) return {};
    const ModResource *r = find_resource(*p, feature, resource);
    // For a shared source, an explicit binding comes first. Without one, the selections are
    // searched in id order, and the first resource with the same source that yields a path
    // decides. Packages that have no selection entry are not searched, not even the one asked
    // about.
    if (r && !r->shared_source.empty()) {
        if (const auto bound = sources.find(r->shared_source); bound != sources.end()) return bound->second;
        for (const auto &[other_id, s] : selections) {
            const ModPackage *other = find_selected(packages, other_id, s);
            if (!other) continue;
            for (const ModResource &x : other->resources) {
                if (x.shared_source != r->shared_source) continue;
                fs::path found = effective_resource_path(*other, s, x.feature, x.id);
                if (!found.empty()) return found;
            }
        }
        return {};
    }
    return effective_resource_path(*p, selection_or_empty(selections, id), feature, resource);
}

} // namespace VandorielV4
