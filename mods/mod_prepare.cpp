// Resource preparation: running the media preparers of the selected packages before a plan is
// resolved (see ModPackageManager::prepare_resources).
//
// Each preparer call gets the inputs of one enabled feature and answers with files for that
// feature's digest-protected resources; the files become the feature's resource paths in a working
// copy of the selections, which replaces the stored ones only when every preparation succeeded.
// Files a failed call leaves in the output folder stay there. Every call is timed as the launch
// stage "media_provider".

#include "mods/host_launch_timing.h"
#include "mods/mod_package_manager.h"
#include "mods/mod_plugin_registry.h"
#include "mods/mod_text.h"
#include "mods/mod_values.h"

#include <algorithm>
#include <stdexcept>

namespace fs = std::filesystem;

namespace VandorielV4 {

namespace {

constexpr uint32_t kMediaProviderStage = 5;

[[noreturn]] void refuse(const std::string &message)
{
    throw std::runtime_error(message);
}

bool targets_title(const ModPackage &package, const std::string &game_id)
{
    return std::any_of(package.targets.begin(), package.targets.end(),
                       [&](const ModTarget &t) { return t.game_id == "*" || t.game_id == game_id; });
}

} // namespace

bool ModPackageManager::prepare_resources(const std::string &game_id, const fs::path &disc_path,
                                          const fs::path &output_dir, std::string *error, bool strict)
{
    try {
        const std::map<std::string, ModSelection> effective = effective_selections();
        std::map<std::string, ModSelection> working = selections;
        for (const auto &entry : packages) {
            const std::string &id = entry.first;
            const ModPackage *p = selected_package(id);
            if (!p || p->prepare.empty() || !targets_title(*p, game_id)) continue;
            const ModSelection &selection = selection_or_empty(effective, id);
            for (const ModFeature &feature : p->features) {
                if (!feature_on(feature, selection)) continue;
                const auto preparer = media_preparers().find(p->prepare);
                if (preparer == media_preparers().end()) refuse(p->name + ": media preparer is not installed");

                ModPrepareContext context{p, feature.id, disc_path, output_dir, root.parent_path(), {}};
                for (const ModResource &r : p->resources) {
                    if (r.feature != feature.id || !r.input_only) continue;
                    fs::path chosen = feature_resource_path(id, feature.id, r.id);
                    if (chosen.empty() && r.required) refuse(p->name + ": select " + r.label);
                    context.inputs[r.id] = std::move(chosen);
                }

                const ModMediaPrepare &run = strict ? preparer->second.strict_prepare : preparer->second.prepare;
                std::map<std::string, fs::path> outputs;
                std::string why;
                bool prepared = false;
                {
                    HostLaunchTimingScope scope(kMediaProviderStage);
                    scope.set_package(id.c_str());
                    scope.set_feature(feature.id.c_str());
                    prepared = run && run(context, outputs, why);
                    scope.set_ok(prepared);
                }
                if (!prepared) refuse(p->name + ": " + why);

                for (const auto &[output, path] : outputs) {
                    const ModResource *r = find_resource(*p, feature.id, output);
                    if (!r || r->input_only || r->sha256.empty())
                        refuse("preparer returned an undeclared or unverified output");
                    // A prepared file is a resource of the plan: it must come from the output folder.
                    if (!path_inside(path, output_dir))
                        refuse(p->name + ": preparer output lies outside its output folder: " + output);
                    working[id].features[feature.id].resources[output] = path.string();
                }
                for (const ModResource &r : p->resources)
                    if (r.feature == feature.id && r.required && !r.input_only && !outputs.count(r.id))
                        refuse(p->name + ": preparer omitted " + r.label);
            }
        }
        selections = std::move(working);
        return true;
    } catch (const std::exception &e) {
        if (error) *error = e.what();
        return false;
    }
}

} // namespace VandorielV4
