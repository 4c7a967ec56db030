// The mod runtime's state object, invocation frames, active hook tables and image fingerprints (see
// mod_runtime_state.h).

#include "mods/mod_runtime_state.h"

#include "cdrom/disc_image.h"
#include "cdrom/disc_path.h"
#include "core/coherence.h"
#include "core/digest.h"
#include "core/host_file.h"
#include "mods/mod_runtime.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>
#include <sys/stat.h>
#include <tuple>

namespace fs = std::filesystem;

extern "C" {
int g_psx_mod_function_entry_hooks = 0;
int g_psx_mod_instruction_hooks = 0;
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
    g_code_hooks_gen++;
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

namespace {

// One remembered fingerprint: the file's real path, size, modification time, device, inode and
// change time (nanoseconds). Size and modification time alone do not tell a file rewritten in place
// with its time put back (cp -p, rsync -t, an archive tool) from the one that was hashed; the
// change time moves with every write and no copy tool can set it back, and the device and inode
// tell a file put in the old one's place.
struct FingerprintKey {
    std::string path;
    uint64_t size = 0;
    int64_t mtime_ns = 0;
    uint64_t device = 0;
    uint64_t inode = 0;
    int64_t ctime_ns = 0;
    bool operator<(const FingerprintKey &o) const
    {
        return std::tie(path, size, mtime_ns, device, inode, ctime_ns) <
               std::tie(o.path, o.size, o.mtime_ns, o.device, o.inode, o.ctime_ns);
    }
};

struct FingerprintCache {
    std::mutex mutex;
    fs::path file;
    bool loaded = false;
    std::map<FingerprintKey, std::string> digests;
};

FingerprintCache &fingerprint_cache()
{
    static FingerprintCache c;
    return c;
}

// A new fingerprint replaces the one of an older state of the same file; past this many files the
// rest are not written (a player's discs, with room to spare).
constexpr size_t kFingerprintsKept = 256;

int64_t nanoseconds(const struct timespec &t) { return int64_t(t.tv_sec) * 1000000000 + t.tv_nsec; }

bool fingerprint_key(const fs::path &file, FingerprintKey &key)
{
    std::error_code ec;
    const fs::path real = fs::weakly_canonical(file, ec);
    struct stat st {};
    if (ec || ::stat(real.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
    key.path = real.string();
    key.size = uint64_t(st.st_size);
    key.mtime_ns = nanoseconds(st.st_mtim);
    key.device = uint64_t(st.st_dev);
    key.inode = uint64_t(st.st_ino);
    key.ctime_ns = nanoseconds(st.st_ctim);
    return true;
}

// The file's lines: "<64 hex digits> <size> <mtime ns> <device> <inode> <ctime ns> <path>", the
// path last so it may hold blanks. A line of the older form without device, inode and change time
// (its path, which begins with '/', stands where the device is read) is passed over: its image is
// hashed again and the new line replaces it.
void load_fingerprints_locked(FingerprintCache &c)
{
    if (c.loaded || c.file.empty()) return;
    c.loaded = true;
    std::string text;
    if (!host_read_file(c.file, 1u << 20, text)) return;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream row(line);
        std::string hex;
        FingerprintKey k;
        if (!(row >> hex >> k.size >> k.mtime_ns >> k.device >> k.inode >> k.ctime_ns) || hex.size() != 64 ||
            hex.find_first_not_of("0123456789abcdef") != std::string::npos)
            continue;
        row.get();
        std::getline(row, k.path);
        if (!k.path.empty() && k.path[0] == '/') c.digests[k] = hex;
    }
}

// Writes the list; entries whose file is gone are dropped first, so the list holds only images
// that are still there.
void save_fingerprints_locked(FingerprintCache &c)
{
    if (c.file.empty()) return;
    for (auto it = c.digests.begin(); it != c.digests.end();) {
        struct stat st {};
        const bool gone = ::stat(it->first.path.c_str(), &st) != 0 && (errno == ENOENT || errno == ENOTDIR);
        it = gone ? c.digests.erase(it) : std::next(it);
    }
    std::string text;
    size_t n = 0;
    for (auto it = c.digests.begin(); it != c.digests.end() && n < kFingerprintsKept; ++it, ++n) {
        const FingerprintKey &k = it->first;
        text += it->second + " " + std::to_string(k.size) + " " + std::to_string(k.mtime_ns) + " " +
                std::to_string(k.device) + " " + std::to_string(k.inode) + " " + std::to_string(k.ctime_ns) + " " +
                k.path + "\n";
    }
    host_write_file_atomic(c.file, text); // best effort: a failed write only costs a later start the hash
}

bool compute_image_sha256(const DiscPathResolution &resolved, uint8_t digest[32], std::string &failure)
{
    if (mod_lower_extension(resolved.mount_path) == ".chd") {
        // One that declares more than a CD holds is refused by the reader from its track metadata,
        // as a data file is below from its size, instead of its declared sectors being hashed. The
        // reader's sentence names the image and why it did not open, for that or any other reason
        // (damage, another version, nothing there).
        PS1::ISOReader reader;
        if (!reader.Open(resolved.mount_path.string())) {
            failure = "cannot fingerprint image: " + reader.GetLastError();
            return false;
        }
        PsxSha256Ctx ctx;
        psx_sha256_init(&ctx);
        uint8_t sector[2352];
        const uint32_t count = reader.GetSectorCount();
        for (uint32_t lba = 0; lba < count; ++lba) {
            if (!reader.ReadRawSector(lba, sector)) {
                failure = "cannot finish decoding image fingerprint: " + resolved.mount_path.string();
                return false;
            }
            psx_sha256_update(&ctx, sector, sizeof sector);
        }
        psx_sha256_final(&ctx, digest);
        return true;
    }
    // A file no CD fills is refused from its size, as the disc reader refuses it, not read whole.
    std::error_code ec;
    const uintmax_t size = fs::file_size(resolved.data_path, ec);
    std::string why;
    if (!ec && !PS1::disc_data_file_size_fits(size, &why)) {
        failure = "cannot fingerprint image: " + resolved.data_path.string() + ": " + why;
        return false;
    }
    const int rc = psx_sha256_file(resolved.data_path.c_str(), digest);
    if (rc == 1) failure = "cannot fingerprint image: " + resolved.data_path.string();
    else if (rc != 0) failure = "cannot finish fingerprinting image: " + resolved.data_path.string();
    return rc == 0;
}

} // namespace

void mod_image_fingerprint_cache_file(const fs::path &file)
{
    FingerprintCache &c = fingerprint_cache();
    std::lock_guard<std::mutex> lock(c.mutex);
    if (file == c.file) return;
    c.file = file;
    c.loaded = false;
}

bool mod_image_sha256(const fs::path &image, std::string &hex, std::string *error)
{
    hex.clear();
    if (image.empty()) return true;
    const DiscPathResolution resolved = resolve_disc_path(image);
    const bool chd = mod_lower_extension(resolved.mount_path) == ".chd";
    FingerprintKey key;
    const bool keyed = fingerprint_key(chd ? resolved.mount_path : resolved.data_path, key);
    FingerprintCache &c = fingerprint_cache();
    if (keyed) {
        std::lock_guard<std::mutex> lock(c.mutex);
        load_fingerprints_locked(c);
        if (const auto it = c.digests.find(key); it != c.digests.end()) {
            hex = it->second;
            return true;
        }
    }
    uint8_t digest[32];
    std::string failure;
    if (!compute_image_sha256(resolved, digest, failure)) {
        if (error) *error = failure;
        return false;
    }
    hex = mod_hex_digest(digest);
    if (keyed) {
        std::lock_guard<std::mutex> lock(c.mutex);
        for (auto it = c.digests.begin(); it != c.digests.end();)
            it = it->first.path == key.path ? c.digests.erase(it) : std::next(it);
        c.digests[key] = hex;
        save_fingerprints_locked(c);
    }
    return true;
}

fs::path mod_raw_image_path(const fs::path &image, std::string &error)
{
    if (mod_lower_extension(image) != ".cue") return image;
    std::string sheet;
    if (!host_read_file(image, 1u << 20, sheet)) {
        error = "cannot open disc CUE: " + image.string();
        return {};
    }
    std::istringstream in(sheet);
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
