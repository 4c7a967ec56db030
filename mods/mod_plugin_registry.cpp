// The plug-in, built-in resolver and media preparer registries, and the plug-in audit (see
// mod_plugin_registry.h).

#include "mods/mod_plugin_registry.h"

#include "mods/mod_package_manager.h"
#include "mods/mod_runtime.h"
#include "mods/mod_text.h"

#include <set>
#include <system_error>

namespace fs = std::filesystem;

namespace VandorielV4 {

namespace {

// Keeps the low 29 bits, so the same place seen through different segments compares equal:
// 0x80012340, 0xA0012340 and 0x00012340 all become 0x00012340.
constexpr uint32_t kAddressMask = 0x1FFFFFFF;

// A record comes into being with the first accepted registration under its id. A null pointer or
// an empty list means the id lacks that kind, so readers test the slot before using it.
struct RegisteredPlugin {
    ModSavestateCallback savestate = nullptr;
    ModActivationCallback activation = nullptr;
    ModVBlankCallback vblank = nullptr;
    std::vector<ModFunctionEntryHook> function_entry_hooks; // entry hooks and filters
    std::vector<ModFunctionEntryHook> guest_functions;
    std::vector<ModInstructionHook> instruction_hooks;
};

// Static initialisers in different translation units run in no fixed order. Building the map on
// the first call means a registration made that early still finds it constructed; a
// namespace-scope map might not be.
std::map<std::string, RegisteredPlugin> &registered_plugins()
{
    static std::map<std::string, RegisteredPlugin> plugins;
    return plugins;
}

std::map<std::string, ModBuiltinResolver> &resolver_registry()
{
    static std::map<std::string, ModBuiltinResolver> resolvers;
    return resolvers;
}

std::map<std::string, MediaPreparer> &preparer_registry()
{
    static std::map<std::string, MediaPreparer> preparers;
    return preparers;
}

// Looks up without inserting, which operator[] would do for an unknown id. The pointer survives
// later registrations because std::map does not move its nodes, but clearing the registry leaves
// it dangling.
const RegisteredPlugin *find_plugin(const std::string &id)
{
    const auto &plugins = registered_plugins();
    const auto it = plugins.find(id);
    return it == plugins.end() ? nullptr : &it->second;
}

// Stores one callback of a single-callback kind unless the slot is taken.
template <class Callback>
bool register_single(const std::string &id, Callback callback, Callback RegisteredPlugin::*slot)
{
    if (!valid_identifier(id) || !callback) return false;
    const RegisteredPlugin *known = find_plugin(id);
    if (known && known->*slot) return false;
    // operator[] creates the record if needed, so it comes after every check; a refused call
    // therefore leaves no empty record behind.
    registered_plugins()[id].*slot = callback;
    return true;
}

bool register_address_hook(const std::string &id, uint32_t address, ModFunctionEntryCallback entry,
                           ModFunctionFilterCallback filter)
{
    if (!valid_identifier(id) || (!entry && !filter) || address == 0) return false;
    // XOR leaves only the differing bits and the mask drops the segment bits. With 0x80012340
    // held, 0x00012340 differs by 0x80000000, which masks to 0 and is refused. Only this id's
    // hooks are searched, so another id may hook the same address.
    if (const RegisteredPlugin *known = find_plugin(id))
        for (const ModFunctionEntryHook &h : known->function_entry_hooks)
            if (((h.address ^ address) & kAddressMask) == 0) return false;
    // The address is stored as given, segment bits included, so whoever compares it with another
    // address has to mask both. Guest functions, by contrast, are stored masked.
    registered_plugins()[id].function_entry_hooks.push_back({address, entry, filter});
    return true;
}

template <class Callback>
void invoke(const std::string &id, Callback RegisteredPlugin::*slot)
{
    if (const RegisteredPlugin *p = find_plugin(id))
        if (p->*slot) (p->*slot)();
}

} // namespace

bool mod_register_activation_plugin(const std::string &id, ModActivationCallback callback)
{
    return register_single(id, callback, &RegisteredPlugin::activation);
}

bool mod_register_vblank_plugin(const std::string &id, ModVBlankCallback callback)
{
    return register_single(id, callback, &RegisteredPlugin::vblank);
}

bool mod_register_savestate_plugin(const std::string &id, ModSavestateCallback callback)
{
    return register_single(id, callback, &RegisteredPlugin::savestate);
}

bool mod_register_function_entry_plugin(const std::string &id, uint32_t address, ModFunctionEntryCallback callback)
{
    return callback && register_address_hook(id, address, callback, nullptr);
}

bool mod_register_function_filter_plugin(const std::string &id, uint32_t address, ModFunctionFilterCallback callback)
{
    return callback && register_address_hook(id, address, nullptr, callback);
}

bool mod_register_guest_function_plugin(const std::string &id, uint32_t address, ModGuestFunctionCallback callback)
{
    // The upper bound has to be tested before masking: 0xCF000000 would otherwise mask to
    // 0x0F000000 and pass as part of the window.
    if (!valid_identifier(id) || !callback || address > 0xBFFFFFFFu || (address & 3) != 0) return false;
    const uint32_t masked = address & kAddressMask;
    if (masked < 0x0F000000u || masked > 0x0FFFFFFFu) return false;
    // The search covers all ids, because a guest function address can have one owner only. Stored
    // addresses are already masked, so plain equality is enough: once 0x8F000010 is taken,
    // 0xAF000010 is refused too.
    for (const auto &[other, plugin] : registered_plugins()) {
        (void)other;
        for (const ModFunctionEntryHook &h : plugin.guest_functions)
            if (h.address == masked) return false;
    }
    // Guest functions reuse the entry hook structure; the callback fits the entry member because
    // both aliases name the same function pointer type.
    registered_plugins()[id].guest_functions.push_back({masked, callback, nullptr});
    return true;
}

bool mod_register_instruction_plugin(const std::string &id, uint32_t pc, uint32_t instruction,
                                     ModInstructionCallback callback)
{
    if (!valid_identifier(id) || !callback || (pc & 3) != 0 || pc > 0xBFFFFFFFu) return false;
    // The alignment test has already passed, so this strips only the segment bits. 0x807FFFFC
    // becomes 0x007FFFFC, the last word accepted, while 0x80800000 becomes 0x00800000 and is
    // refused.
    const uint32_t masked = pc & 0x1FFFFFFC;
    if (masked >= 0x800000u) return false;
    if (const RegisteredPlugin *known = find_plugin(id))
        for (const ModInstructionHook &h : known->instruction_hooks)
            if (h.pc == masked) return false;
    registered_plugins()[id].instruction_hooks.push_back({masked, instruction, callback});
    return true;
}

bool mod_plugin_registered(const std::string &id)
{
    const RegisteredPlugin *p = find_plugin(id);
    return p && (p->savestate || p->activation || p->vblank || !p->function_entry_hooks.empty() ||
                 !p->guest_functions.empty() || !p->instruction_hooks.empty());
}

std::vector<ModFunctionEntryHook> mod_function_entry_hooks(const std::string &id)
{
    const RegisteredPlugin *p = find_plugin(id);
    return p ? p->function_entry_hooks : std::vector<ModFunctionEntryHook>{};
}

std::vector<ModFunctionEntryHook> mod_guest_functions(const std::string &id)
{
    const RegisteredPlugin *p = find_plugin(id);
    return p ? p->guest_functions : std::vector<ModFunctionEntryHook>{};
}

std::vector<ModInstructionHook> mod_instruction_hooks(const std::string &id)
{
    const RegisteredPlugin *p = find_plugin(id);
    return p ? p->instruction_hooks : std::vector<ModInstructionHook>{};
}

void mod_invoke_activation_plugin(const std::string &id)
{
    invoke(id, &RegisteredPlugin::activation);
}

void mod_invoke_vblank_plugin(const std::string &id)
{
    invoke(id, &RegisteredPlugin::vblank);
}

void mod_invoke_savestate_plugin(const std::string &id)
{
    invoke(id, &RegisteredPlugin::savestate);
}

std::vector<std::string> mod_registered_plugin_ids()
{
    std::vector<std::string> ids;
    // The audit draws on this selection, so an id left out here is not reported as undeclared
    // either.
    for (const auto &[id, p] : registered_plugins())
        if (p.activation || p.vblank || !p.function_entry_hooks.empty() || !p.guest_functions.empty())
            ids.push_back(id);
    return ids;
}

void mod_clear_plugins_for_tests()
{
    registered_plugins().clear();
}

bool mod_register_builtin_resolver(const std::string &id, ModBuiltinResolver resolver)
{
    if (!resolver) return false;
    // emplace leaves an existing entry untouched, and its second member is then false, which tells
    // the caller that the id was taken.
    return resolver_registry().emplace(id, std::move(resolver)).second;
}

void mod_clear_builtin_resolvers_for_tests()
{
    resolver_registry().clear();
}

const std::map<std::string, ModBuiltinResolver> &builtin_resolvers()
{
    return resolver_registry();
}

bool mod_register_media_preparer(const std::string &id, ModMediaPrepare prepare, ModMediaPrepare strict_prepare)
{
    if (!prepare) return false;
    // An empty strict_prepare is accepted and stored, so test it before calling; invoking an empty
    // std::function throws.
    return preparer_registry().emplace(id, MediaPreparer{std::move(prepare), std::move(strict_prepare)}).second;
}

const std::map<std::string, MediaPreparer> &media_preparers()
{
    return preparer_registry();
}

ModPluginAudit mod_audit_registered_plugins(const std::vector<fs::path> &roots)
{
    ModPluginAudit audit;
    std::set<std::string> declared;
    for (const fs::path &root : roots) {
        std::error_code ec;
        // The error_code overload answers false instead of throwing, so a missing or unreadable
        // root costs one error and the remaining roots are still scanned.
        if (!fs::is_directory(root, ec)) {
            audit.errors.push_back(root.string() + ": not a directory");
            continue;
        }
        fs::recursive_directory_iterator it(root, fs::directory_options::none, ec), end;
        // If opening the directory fails, the iterator equals end and the loop is skipped; if an
        // increment fails, the walk of this root stops. Both leave ec set for the report after the
        // loop, and manifests read until then still count.
        for (; !ec && it != end; it.increment(ec)) {
            // A separate code keeps a failed type check on one entry from ending the whole walk
            // through ec.
            std::error_code kind;
            if (it->path().filename() != "manifest.toml" || !it->is_regular_file(kind)) continue;
            ModPackage package;
            std::string error;
            // A manifest that cannot be read declares nothing, so its plug-in ids may also turn up
            // as undeclared.
            if (!ModPackageManager::read_manifest(it->path(), package, &error)) {
                audit.errors.push_back(error); // begins with the manifest's path
                continue;
            }
            audit.manifests++;
            for (const ModPlugin &plugin : package.plugins) declared.insert(plugin.id);
        }
        if (ec) audit.errors.push_back(root.string() + ": " + ec.message());
    }
    audit.declared.assign(declared.begin(), declared.end());
    for (const std::string &id : mod_registered_plugin_ids())
        if (!declared.count(id)) audit.undeclared.push_back(id);
    return audit;
}

} // namespace VandorielV4

// The null test must come first, since building a std::string from a null pointer is undefined.
// The registry keys on its own copy, so the caller's id need not outlive the call.
extern "C" int psx_mod_register_activation_plugin(const char *id, void (*callback)(void))
{
    return id && VandorielV4::mod_register_activation_plugin(id, callback) ? 1 : 0;
}

extern "C" int psx_mod_register_vblank_plugin(const char *id, void (*callback)(void))
{
    return id && VandorielV4::mod_register_vblank_plugin(id, callback) ? 1 : 0;
}

extern "C" int psx_mod_register_savestate_plugin(const char *id, void (*callback)(void))
{
    return id && VandorielV4::mod_register_savestate_plugin(id, callback) ? 1 : 0;
}
