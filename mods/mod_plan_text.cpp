// The canonical text of a plan (see plan_canonical_text in mod_plan.h).
//
// One line per item, each ended by a line feed. Addresses and offsets are lower-case hexadecimal
// without prefix or padding, sizes decimal, byte vectors two hex digits a byte, texts as they are.
// Left out on purpose: the plug-ins' netplay policy, overlay payload bytes (their SHA-256 stands
// for them), the derived disc's patch path, diagnostics, implicit features, and the path of a
// resource whose verified media stands for it.

#include "mods/mod_package_manager.h"
#include "mods/mod_plan.h"
#include "mods/mod_text.h"
#include "mods/mod_values.h"

#include <fmt/format.h>

namespace VandorielV4 {

std::string plan_canonical_text(const ModResolution &plan, const std::map<std::string, ModSelection> &selections,
                                const std::string &disc_sha256)
{
    std::string text = "source_disc=" + disc_sha256 + "\n";
    for (const ModPackage *p : plan.packages) {
        const ModSelection &s = selection_or_empty(selections, p->id);
        text += p->id + "@" + p->version + "\n";
        for (const ModFeature &f : p->features) {
            text += "feature:" + f.id + "=" + (feature_on(f, s) ? "enabled" : "disabled") + "\n";
            for (const ModOption &o : p->options)
                if (o.feature == f.id)
                    text += "feature:" + f.id + ":" + o.id + "=" + effective_option_value(*p, s, f.id, o.id) + "\n";
        }
    }
    for (const ModResolution::Write &w : plan.writes) {
        const std::string owner = ":" + w.package + ":" + w.feature + "\n";
        if (w.fields.empty()) {
            text += fmt::format("{}@{:x}:{}>{}", patch_target_name(w.target), w.address, hex_bytes(w.expected),
                                hex_bytes(w.bytes)) +
                    owner;
            continue;
        }
        text += fmt::format("sparse_{}@{:x}:guard={}:owned=", patch_target_name(w.target), w.address, hex_bytes(w.expected));
        for (const ModResolution::Write::Field &f : w.fields) text += fmt::format("{:x}={},", f.offset, hex_bytes(f.bytes));
        text += owner;
    }
    for (const ModResolution::Overlay &o : plan.overlays)
        text += fmt::format("{}@{:x}:{}:{}:{}:{}\n",
                            o.target == ModPatchTarget::disc_raw ? "disc_raw_overlay" : "disc_user_overlay", o.offset,
                            o.sha256, o.expected_sha256, o.package, o.feature);
    for (const ModResolution::DerivedDisc &d : plan.derived_discs)
        text += "derived_disc:" + d.kind + ":" + d.patch_sha256 + ":" + std::to_string(d.output_size) + ":" +
                d.output_sha256 + ":" + d.package + "\n";
    for (const ModResolution::Plugin &x : plan.plugins)
        text += "plugin:" + x.id + ":" + x.package + ":" + x.feature + "\n";
    for (const ModResolution::Resource &r : plan.resources) {
        text += "resource:" + r.package + ":" + r.feature + ":" + r.id + "=";
        text += r.media ? r.format + ":" + std::to_string(r.media->size()) + ":" + r.sha256 : r.path.string();
        text += "\n";
    }
    return text;
}

} // namespace VandorielV4
