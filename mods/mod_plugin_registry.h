// The registry of mod plug-ins compiled into the executable, the registries of built-in resolvers
// and media preparers, and the audit of plug-in ids against manifests.
//
// A plug-in registers itself under a string id while the program is statically initialised; a
// package's manifest names it in a [[plugin]] entry, and a resolved plan lists the ids to activate.
// One id record carries any of seven kinds of callback: activation, VBlank and save-state
// callbacks (one each), function-entry hooks and filters (by guest address), guest functions (by an
// address in the reserved 16 MiB window 0x0F000000-0x0FFFFFFF of the 29-bit address space, where
// no guest memory lies) and instruction hooks (by main-RAM pc). A registration answers false and
// changes nothing for an invalid id (the identifier rule of mod_text.h), a null callback, an
// address outside its kind's rule, or a kind the id already holds at that place; the first
// registration stays. Built-in resolvers (packages whose resolver is "builtin:<id>") and media
// preparers (a manifest's `prepare` provider) are kept by id the same way.
//
// The registries are function-local statics, filled during static initialisation and only read
// afterwards, all on the main thread; nothing here locks and nothing is ever unregistered (the
// clearing functions serve tests). Nothing here knows what a plug-in does: activation order, the
// active hook tables and the hooks' callers belong to the mod runtime, which has no built-in
// plug-ins yet, so a build without further compiled-in plug-ins registers none.
#pragma once

#include "core/cpu_state.h"
#include "mods/mod_package.h"
#include "mods/mod_resolution.h"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace VandorielV4 {

using ModActivationCallback = void (*)();
using ModVBlankCallback = void (*)();
using ModSavestateCallback = void (*)();
using ModFunctionEntryCallback = void (*)(CPUState *, uint32_t);
using ModFunctionFilterCallback = int (*)(CPUState *, uint32_t);
using ModGuestFunctionCallback = void (*)(CPUState *, uint32_t);
using ModInstructionCallback = void (*)(CPUState *, uint32_t);

// One address hook: an entry hook (entry set), a filter (filter set) or a guest function (entry
// set, address masked to its low 29 bits).
struct ModFunctionEntryHook {
    uint32_t address = 0;
    ModFunctionEntryCallback entry = nullptr;
    ModFunctionFilterCallback filter = nullptr;
};

struct ModInstructionHook {
    uint32_t pc = 0; // pc & 0x1FFFFFFC
    uint32_t instruction = 0;
    ModInstructionCallback callback = nullptr;
};

// What a media preparer is told for one enabled feature of a selected package.
struct ModPrepareContext {
    const ModPackage *package = nullptr;
    std::string feature;
    std::filesystem::path disc_path;  // the disc image being launched
    std::filesystem::path output_dir; // where prepared files go
    std::filesystem::path base_dir;   // the parent of the mods root
    std::map<std::string, std::filesystem::path> inputs; // input resource id -> selected path (may be empty)
};

// Appends the writes of one package (owners filled in) and may append errors; false on failure.
using ModBuiltinResolver =
    std::function<bool(const ModPackage &, const ModSelection &, const ModBuiltinResolverContext &,
                       std::vector<ModResolution::Write> &, std::vector<std::string> &)>;

// Fills outputs (resource id -> produced file) or error; true on success.
using ModMediaPrepare = std::function<bool(const ModPrepareContext &, std::map<std::string, std::filesystem::path> &,
                                           std::string &)>;

struct MediaPreparer {
    ModMediaPrepare prepare;        // never empty once registered
    ModMediaPrepare strict_prepare; // may be empty
};

bool mod_register_activation_plugin(const std::string &id, ModActivationCallback callback);
bool mod_register_vblank_plugin(const std::string &id, ModVBlankCallback callback);
bool mod_register_savestate_plugin(const std::string &id, ModSavestateCallback callback);
// Refused for address 0 or when the id already hooks the same 29-bit address (entry or filter).
bool mod_register_function_entry_plugin(const std::string &id, uint32_t address, ModFunctionEntryCallback callback);
bool mod_register_function_filter_plugin(const std::string &id, uint32_t address, ModFunctionFilterCallback callback);
// Refused above 0xBFFFFFFF, unaligned, outside the reserved window, or where any id already has one.
bool mod_register_guest_function_plugin(const std::string &id, uint32_t address, ModGuestFunctionCallback callback);
// Refused unaligned, above 0xBFFFFFFF, outside the 8 MiB main-RAM window, or twice at one pc.
bool mod_register_instruction_plugin(const std::string &id, uint32_t pc, uint32_t instruction,
                                     ModInstructionCallback callback);

// Whether the id carries any callback or hook of any kind.
bool mod_plugin_registered(const std::string &id);
// Copies of an id's hooks (empty for an unknown id).
std::vector<ModFunctionEntryHook> mod_function_entry_hooks(const std::string &id);
std::vector<ModFunctionEntryHook> mod_guest_functions(const std::string &id);
std::vector<ModInstructionHook> mod_instruction_hooks(const std::string &id);
// Run the id's callback of that kind; nothing for an unknown id or a kind it lacks.
void mod_invoke_activation_plugin(const std::string &id);
void mod_invoke_vblank_plugin(const std::string &id);
void mod_invoke_savestate_plugin(const std::string &id);
// The ids, in id order, that carry an activation or VBlank callback, an entry hook or filter, or a
// guest function (an id with only a save-state callback or instruction hooks is left out).
std::vector<std::string> mod_registered_plugin_ids();
void mod_clear_plugins_for_tests();

bool mod_register_builtin_resolver(const std::string &id, ModBuiltinResolver resolver);
void mod_clear_builtin_resolvers_for_tests();
const std::map<std::string, ModBuiltinResolver> &builtin_resolvers();
bool mod_register_media_preparer(const std::string &id, ModMediaPrepare prepare, ModMediaPrepare strict_prepare);
const std::map<std::string, MediaPreparer> &media_preparers();

struct ModPluginAudit {
    std::vector<std::string> undeclared; // registered ids no manifest declares, in id order
    std::vector<std::string> declared;   // distinct declared ids, in id order
    std::vector<std::string> errors;     // in the order met
    size_t manifests = 0;                // manifests read successfully
};

// Reads every regular file named manifest.toml below each root (directory links are not
// followed) and sets the plug-in ids they declare against mod_registered_plugin_ids().
ModPluginAudit mod_audit_registered_plugins(const std::vector<std::filesystem::path> &roots);

} // namespace VandorielV4
