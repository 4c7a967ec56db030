// The mod function interface's questions about the committed plan: option values and the paths of
// the current plug-in's resources (see mod_api.h). Texts are copied out only whole, with their
// terminating zero; every refusal leaves an empty text in a buffer that has room for one.
// Emulation thread only.

#include "mods/mod_api.h"
#include "mods/mod_runtime_state.h"

#include <cstring>
#include <string>

using namespace VandorielV4;

namespace {

// The text with its zero when it is non-empty and fits; else 0.
int copy_out(const std::string &text, char *out, uint32_t size)
{
    if (text.empty() || uint64_t(text.size()) + 1 > size) return 0;
    std::memcpy(out, text.c_str(), text.size() + 1);
    return 1;
}

} // namespace

extern "C" {

int psx_mod_option_value(const char *package, const char *feature, const char *option, char *out, uint32_t size)
{
    if (out && size) out[0] = '\0';
    if (!package || !feature || !option || !out || !size) return 0;
    const RuntimeMods &s = mod_runtime_state();
    if (!s.initialized || !s.plan.ok) return 0;
    return copy_out(s.manager.feature_option_value(s.plan, package, feature, option), out, size);
}

int psx_mod_current_option_value(const char *option, char *out, uint32_t size)
{
    if (out && size) out[0] = '\0';
    const ModResolution::Plugin *plugin = mod_runtime_state().current_plugin;
    if (!plugin) return 0;
    return psx_mod_option_value(plugin->package.c_str(), plugin->feature.c_str(), option, out, size);
}

int psx_mod_current_resource_path(const char *resource, char *out, uint32_t size)
{
    if (out && size) out[0] = '\0';
    if (!resource || !*resource || !out || !size) return 0;
    const ModResolution::Resource *r = mod_current_resource(resource);
    if (!r) return 0;
    const std::u8string path = r->path.u8string();
    return copy_out(std::string(path.begin(), path.end()), out, size);
}

} // extern "C"
