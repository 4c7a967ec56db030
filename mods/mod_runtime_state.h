// The mod runtime's one state object and the tables every part of the runtime shares.
//
// `RuntimeMods` holds what the runtime knows about the session's mods: the package catalog and
// selections (the manager), the committed plan with its sector indexes, the fingerprints of the
// title's executable and of the disc, the disc view's appended extents and CD-DA tracks, and the
// invocation context that tells the mod function interface on whose behalf a plug-in callback
// runs. It is created on first use by whichever runtime function runs first and lives until process
// exit. Initialisation fills the catalog, the commit installs a plan, activation builds the active
// hook tables from the plan's plug-ins; the hooks, the disc view and the mod function interface
// read them.
//
// Everything here runs on the main thread, which carries start-up and then the guest; nothing is
// locked. This header is internal to mods/: other floors reach the runtime through
// mod_runtime.h and mod_runtime_launch.h.
#pragma once

#include "core/cpu_state.h"
#include "mods/mod_package_manager.h"
#include "mods/mod_plugin_registry.h"
#include "mods/mod_resolution.h"

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace VandorielV4 {

struct RuntimeMods {
    // A run of complete 2336-byte mode 2 sectors appended after the stock disc; the bytes belong to
    // a resource of the plan, which keeps them alive for the session.
    struct DiscExtent {
        uint32_t start_lba = 0;
        uint32_t sector_count = 0;
        const uint8_t *sectors = nullptr;
    };
    // An appended CD-DA track: samples of a resource, or (samples null) sectors of the stock disc
    // from source_lba on.
    struct AudioTrack {
        uint32_t start_lba = 0;
        uint32_t sector_count = 0;
        uint32_t source_lba = 0;
        const uint8_t *samples = nullptr;
    };
    using SectorIndex = std::map<uint32_t, std::vector<uint64_t>>;

    std::vector<DiscExtent> disc_extents;
    std::vector<AudioTrack> audio_tracks;
    uint32_t extent_start_lba = 0; // 0: no appended extent
    bool activating = false;       // only while activation callbacks run
    ModPackageManager manager;
    ModResolution plan; // ok is false until a plan is installed
    SectorIndex raw_writes_by_lba;   // disc_raw writes by the 2352-byte sector they begin in
    SectorIndex user_writes_by_lba;  // disc_user writes by the 2048-byte sector they begin in
    SectorIndex raw_overlays_by_lba; // overlays by every sector they touch
    SectorIndex user_overlays_by_lba;
    std::string game_id;
    std::string last_error;
    std::string exe_sha256;  // 64 hex digits or empty
    std::string disc_sha256; // of disc_path, or empty
    std::string disc_fingerprint_error; // why disc_path has no fingerprint ("cannot fingerprint image: ...")
    std::filesystem::path disc_path;
    std::filesystem::path effective_disc_path; // the derived image to boot, or empty
    uint32_t game_entry = 0;                   // low 29 bits
    bool initialized = false;
    bool main_writes_applied = false;
    bool disc_patches_enabled = false;
    bool disc_guard_failed = false;
    bool own_view_only = false;
    const ModResolution::Plugin *current_plugin = nullptr;
    CPUState *current_cpu = nullptr;
    bool finish_requested = false;
};

RuntimeMods &mod_runtime_state();

// Runs a plug-in callback on behalf of a plug-in and a CPU state: the invocation context is set
// for the frame's lifetime (finish request cleared) and put back as it was afterwards.
class ModInvocationFrame {
public:
    ModInvocationFrame(const ModResolution::Plugin *plugin, CPUState *cpu);
    ~ModInvocationFrame();
    ModInvocationFrame(const ModInvocationFrame &) = delete;
    ModInvocationFrame &operator=(const ModInvocationFrame &) = delete;

private:
    const ModResolution::Plugin *plugin_;
    CPUState *cpu_;
    bool finish_;
};

// One entry of the active function-entry and guest-function tables; address is low 29 bits.
struct ActiveFunctionEntryHook {
    uint32_t address = 0;
    ModFunctionEntryCallback entry = nullptr;
    ModFunctionFilterCallback filter = nullptr;
    const ModResolution::Plugin *plugin = nullptr; // none for the title's netplay hooks
};

struct ActiveInstructionHook {
    uint32_t pc = 0; // low 29 bits, word-aligned
    uint32_t instruction = 0;
    ModInstructionCallback callback = nullptr;
    const ModResolution::Plugin *plugin = nullptr;
};

// Sorted by address (pc); hooks at one address keep plan order, then registration order.
std::vector<ActiveFunctionEntryHook> &active_function_entry_hooks();
std::vector<ActiveFunctionEntryHook> &active_guest_functions();
std::vector<ActiveInstructionHook> &active_instruction_hooks();
// Hooks the title's own code registers for netplay; they persist for the process.
std::vector<ActiveFunctionEntryHook> &game_netplay_entry_hooks();
// Empties the three active tables and sets their gate counts.
void clear_function_entry_hooks();
// Drops the committed plan and everything derived from it (hooks, disc view, executable writes,
// the derived disc) and the last error; the title, its digests and the package manager stay.
void clear_committed_plan(RuntimeMods &s);
// The entry-hook gate count from the active table and the title's netplay hooks.
uint32_t update_function_entry_count();

// A SHA-256 digest as 64 lower-case hex digits; a path's extension in lower case.
std::string mod_hex_digest(const uint8_t digest[32]);
std::string mod_lower_extension(const std::filesystem::path &path);

// The image fingerprint: a CHD over its decoded raw sectors, any other image over its data file
// (a cue sheet's data file as disc path resolution names it). An empty path succeeds with an empty
// digest. On failure hex is empty and error (when given) says why; a data file larger than a CD can
// hold, or a CHD whose tracks declare more sectors than a CD holds, is refused from its size, as the
// disc reader refuses it, without being read.
// An image file's fingerprint is computed once: it is kept by the file's real path, size,
// modification time, device, inode and change time, in memory and, once
// mod_image_fingerprint_cache_file names one, in that file for later starts (which drops the
// entries of files that are gone whenever it is written).
bool mod_image_sha256(const std::filesystem::path &image, std::string &hex, std::string *error = nullptr);

// Where fingerprints persist across starts ("disc_fingerprints.txt" in the writable-state directory);
// empty keeps them for this process only.
void mod_image_fingerprint_cache_file(const std::filesystem::path &file);

// The file holding an image's sector data: a cue sheet's first FILE, any other image itself. Empty
// with error set when a cue sheet cannot be read or names no file.
std::filesystem::path mod_raw_image_path(const std::filesystem::path &image, std::string &error);

// The first resource of the committed plan of the running plug-in's package and feature with this
// id; null outside a plug-in callback, without a plan or for an unknown id.
const ModResolution::Resource *mod_current_resource(const char *id);

} // namespace VandorielV4
