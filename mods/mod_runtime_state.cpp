// The mod runtime's state object, invocation frames, active hook tables and image fingerprints (see
// mod_runtime_state.h).

#include "mods/mod_runtime_state.h"

#include "cdrom/digest.h"
#include "cdrom/disc_image.h"
#include "cdrom/disc_path.h"
#include "mods/mod_runtime.h"

#include <algorithm>
#include <cctype>
#include <fstream>
#include <memory>

namespace fs = std::filesystem;

extern "C" {
int g_psx_mod_function_entry_hooks = 0;
int g_psx_mod_instruction_hooks = 0;
uint32_t g_psx_mod_guest_functions = 0;
}

namespace VandorielV4 {

RuntimeMods &mod_runtime_state()
{
    static RuntimeMods state;
    return state;
}

ModInvocationFrame::ModInvocationFrame(const ModResolution::Plugin *plugin, CPUState *cpu)
{
    RuntimeMods &s = mod_runtime_state();
    plugin_ = s.current_plugin;
    cpu_ = s.current_cpu;
    finish_ = s.finish_requested;
    s.current_plugin = plugin;
    s.current_cpu = cpu;
    s.finish_requested = false;
}

ModInvocationFrame::~ModInvocationFrame()
{
    RuntimeMods &s = mod_runtime_state();
    s.current_plugin = plugin_;
    s.current_cpu = cpu_;
    s.finish_requested = finish_;
}

std::vector<ActiveFunctionEntryHook> &active_function_entry_hooks()
{
    static std::vector<ActiveFunctionEntryHook> table;
    return table;
}

std::vector<ActiveFunctionEntryHook> &active_guest_functions()
{
    static std::vector<ActiveFunctionEntryHook> table;
    return table;
}

std::vector<ActiveInstructionHook> &active_instruction_hooks()
{
    static std::vector<ActiveInstructionHook> table;
    return table;
}

std::vector<ActiveFunctionEntryHook> &game_netplay_entry_hooks()
{
    static std::vector<ActiveFunctionEntryHook> table;
    return table;
}

uint32_t update_function_entry_count()
{
    const size_t n = active_function_entry_hooks().size() + game_netplay_entry_hooks().size();
    g_psx_mod_function_entry_hooks = int(n);
    return uint32_t(n);
}

void clear_function_entry_hooks()
{
    active_function_entry_hooks().clear();
    active_guest_functions().clear();
    active_instruction_hooks().clear();
    update_function_entry_count();
    g_psx_mod_guest_functions = 0;
    g_psx_mod_instruction_hooks = 0;
}

void clear_committed_plan(RuntimeMods &s)
{
    clear_function_entry_hooks();
    s.disc_extents.clear();
    s.audio_tracks.clear();
    s.extent_start_lba = 0;
    s.plan = ModResolution{};
    s.raw_writes_by_lba.clear();
    s.user_writes_by_lba.clear();
    s.raw_overlays_by_lba.clear();
    s.user_overlays_by_lba.clear();
    s.effective_disc_path.clear();
    s.main_writes_applied = s.disc_patches_enabled = s.disc_guard_failed = false;
    s.last_error.clear();
}

std::string mod_lower_extension(const fs::path &p)
{
    std::string ext = p.extension().string();
    std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    return ext;
}

std::string mod_hex_digest(const uint8_t digest[32])
{
    static const char kHex[] = "0123456789abcdef";
    std::string hex(64, '0');
    for (int i = 0; i < 32; ++i) {
        hex[2 * i] = kHex[digest[i] >> 4];
        hex[2 * i + 1] = kHex[digest[i] & 15];
    }
    return hex;
}

bool mod_image_sha256(const fs::path &image, std::string &hex, std::string *error)
{
    hex.clear();
    if (image.empty()) return true;
    const DiscPathResolution resolved = resolve_disc_path(image);
    uint8_t digest[32];
    std::string failure;
    if (mod_lower_extension(resolved.mount_path) == ".chd") {
        PS1::ISOReader reader;
        if (!reader.Open(resolved.mount_path.string())) {
            failure = "cannot decode image fingerprint: " + resolved.mount_path.string();
        } else {
            PsxSha256Ctx ctx;
            psx_sha256_init(&ctx);
            uint8_t sector[2352];
            const uint32_t count = reader.GetSectorCount();
            for (uint32_t lba = 0; lba < count && failure.empty(); ++lba) {
                if (!reader.ReadRawSector(lba, sector))
                    failure = "cannot finish decoding image fingerprint: " + resolved.mount_path.string();
                else
                    psx_sha256_update(&ctx, sector, sizeof sector);
            }
            psx_sha256_final(&ctx, digest);
        }
    } else {
        const int rc = psx_sha256_file(resolved.data_path.c_str(), digest);
        if (rc == 1) failure = "cannot fingerprint image: " + resolved.data_path.string();
        else if (rc != 0) failure = "cannot finish fingerprinting image: " + resolved.data_path.string();
    }
    if (!failure.empty()) {
        if (error) *error = failure;
        return false;
    }
    hex = mod_hex_digest(digest);
    return true;
}

fs::path mod_raw_image_path(const fs::path &image, std::string &error)
{
    if (mod_lower_extension(image) != ".cue") return image;
    std::ifstream in(image, std::ios::binary);
    if (!in) {
        error = "cannot open disc CUE: " + image.string();
        return {};
    }
    std::string line;
    while (std::getline(in, line)) {
        size_t i = line.find_first_not_of(" \t");
        if (i == std::string::npos || line.size() - i < 4) continue;
        std::string word = line.substr(i, 4);
        std::transform(word.begin(), word.end(), word.begin(), [](unsigned char c) { return char(std::toupper(c)); });
        if (word != "FILE" || line.size() - i == 4) continue;
        i = line.find_first_not_of(" \t", i + 4);
        if (i == std::string::npos) continue;
        std::string name;
        if (line[i] == '"') {
            const size_t close = line.find('"', i + 1);
            if (close == std::string::npos) continue;
            name = line.substr(i + 1, close - i - 1);
        } else {
            const size_t end = line.find_first_of(" \t\r", i);
            name = line.substr(i, end == std::string::npos ? std::string::npos : end - i);
        }
        return (image.parent_path() / name).lexically_normal();
    }
    error = "disc CUE has no source file: " + image.string();
    return {};
}

const fs::path &mod_runtime_current_image()
{
    const RuntimeMods &s = mod_runtime_state();
    return s.effective_disc_path.empty() ? s.disc_path : s.effective_disc_path;
}

const ModResolution::Resource *mod_current_resource(const char *id)
{
    const RuntimeMods &s = mod_runtime_state();
    if (!id || !*id || !s.current_plugin || !s.initialized || !s.plan.ok) return nullptr;
    for (const ModResolution::Resource &r : s.plan.resources)
        if (r.package == s.current_plugin->package && r.feature == s.current_plugin->feature && r.id == id) return &r;
    return nullptr;
}

} // namespace VandorielV4
