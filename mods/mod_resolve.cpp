// Resolving the player's selections into one plan for a title, executable and disc.
//
// Stages, each collecting every problem it finds before the next stage boundary: the effective
// selections (features other packages require switched on); activation (the selected version of
// each package id with at least one enabled feature, which must target the title); validation of
// the active packages (dependencies and their version ranges, conflicts, constraints, option
// values, built-in resolvers); the order (dependencies first, a cycle is an error). A problem so
// far ends the call with a failed plan before any file is read. Then every package contributes in
// that order, the contributions are merged, and a clean plan gets its fingerprint and selections.
// The manager is not changed.

#include "mods/mod_package_manager.h"
#include "mods/mod_plan.h"
#include "mods/mod_plugin_registry.h"
#include "mods/mod_text.h"
#include "mods/mod_values.h"

#include <algorithm>

namespace VandorielV4 {

namespace {

bool target_matches(const ModTarget &t, const std::string &game, const std::string &exe, const std::string &disc)
{
    return (t.game_id == "*" || t.game_id == game) && (t.exe_sha256.empty() || t.exe_sha256 == exe) &&
           (t.disc_sha256.empty() || t.disc_sha256 == disc);
}

void validate(const std::string &id, const ModPackage &p, const ModSelection &selection,
              const std::map<std::string, const ModPackage *> &active, std::vector<std::string> &errors)
{
    for (const ModRequirement &d : p.dependencies) {
        const auto dep = active.find(d.id);
        if (dep == active.end()) errors.push_back(id + " requires enabled package " + d.id);
        else if (!version_satisfies(dep->second->version, d.version))
            errors.push_back(id + " requires " + d.id + " " + d.version);
    }
    for (const std::string &other : p.conflicts)
        if (active.count(other)) errors.push_back(id + " conflicts with " + other);
    std::string feature, reason;
    if (!package_constraints_satisfied(p, selection, feature, reason))
        errors.push_back(id + "/" + feature + ": " + reason);
    for (const ModOption &o : p.options) {
        const ModFeature *f = find_feature(p, o.feature);
        if (!f || !feature_on(*f, selection)) continue;
        const std::map<std::string, std::string> *values = nullptr;
        if (f->legacy) values = &selection.values;
        else if (const auto fs = selection.features.find(f->id); fs != selection.features.end())
            values = &fs->second.values;
        if (!values) continue;
        const auto v = values->find(o.id);
        if (v != values->end() && !valid_option_value(o, v->second))
            errors.push_back(id + "/" + o.feature + ": invalid value for " + o.id);
    }
    if (p.resolver.starts_with("builtin:")) {
        const std::string resolver = p.resolver.substr(8);
        if (!builtin_resolvers().count(resolver))
            errors.push_back(id + ": built-in resolver is unavailable: " + resolver);
    }
}

// Depth-first: every active dependency (in id order) before the package; 1 in progress, 2 done.
void visit(const std::string &id, const std::map<std::string, const ModPackage *> &active,
           std::map<std::string, int> &state, ModResolution &plan)
{
    int &s = state[id];
    if (s == 2) return;
    if (s == 1) {
        plan.errors.push_back("dependency cycle includes " + id);
        return;
    }
    s = 1;
    const ModPackage *p = active.at(id);
    std::vector<std::string> deps;
    for (const ModRequirement &d : p->dependencies)
        if (active.count(d.id)) deps.push_back(d.id);
    std::sort(deps.begin(), deps.end());
    for (const std::string &d : deps) visit(d, active, state, plan);
    state[id] = 2;
    plan.packages.push_back(p);
}

void empty_records(ModResolution &plan)
{
    plan.packages.clear();
    plan.writes.clear();
    plan.overlays.clear();
    plan.derived_discs.clear();
    plan.plugins.clear();
    plan.resources.clear();
}

} // namespace

ModResolution ModPackageManager::resolve(const std::string &game_id, const std::string &exe_sha256,
                                         const std::string &disc_sha256, bool skip_prepared) const
{
    ModResolution plan;
    const std::map<std::string, ModSelection> effective =
        effective_selections(&plan.implicit_features, &plan.diagnostics, &plan.errors);

    std::map<std::string, const ModPackage *> active;
    for (const auto &entry : packages) {
        const std::string &id = entry.first;
        const ModSelection &selection = selection_or_empty(effective, id);
        const ModPackage *p = find_selected(packages, id, selection);
        if (!p) {
            if (effective.count(id)) plan.errors.push_back("selected package/version is not installed: " + id);
            continue;
        }
        const bool enabled = std::any_of(p->features.begin(), p->features.end(),
                                         [&](const ModFeature &f) { return feature_on(f, selection); });
        if (!enabled) continue;
        const bool targeted = std::any_of(p->targets.begin(), p->targets.end(), [&](const ModTarget &t) {
            return target_matches(t, game_id, exe_sha256, disc_sha256);
        });
        if (targeted) active[id] = p;
        else plan.errors.push_back("package does not target this game/image: " + id);
    }

    for (const auto &[id, p] : active) validate(id, *p, selection_or_empty(effective, id), active, plan.errors);

    std::map<std::string, int> state;
    for (const auto &entry : active) visit(entry.first, active, state, plan);

    if (!plan.errors.empty()) {
        plan.packages.clear();
        return plan;
    }

    for (const ModPackage *p : plan.packages)
        contribute_package(*p, selection_or_empty(effective, p->id), active, effective, plan, skip_prepared);
    merge_plan(plan);
    if (!plan.errors.empty()) {
        empty_records(plan);
        return plan;
    }

    plan.fingerprint = fingerprint_text(plan_canonical_text(plan, effective, disc_sha256));
    plan.selections = effective;
    plan.ok = true;
    return plan;
}

} // namespace VandorielV4
