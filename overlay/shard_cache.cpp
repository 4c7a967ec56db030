// The shard cache (see shard_cache.h): names, the index and its scans, the ABI sweep, the
// BIOS-resident marker, the tag mismatch warning, canonical paths and the backend resolution.
//
// Directory listings are sorted by name, so the index order (and with it every tie the loader
// breaks by index) does not depend on the file system. The ABI sweep loads every library of a
// directory once to ask its ABI; its marker file spares later runs that cost until a library it
// would reject appears.

#include "overlay/shard_cache.h"

#include <dirent.h>
#include <fcntl.h>
#include <fnmatch.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "core/dynlib.h"
#include "core/host_file.h"
#include "overlay/shard_abi.h"
#include "overlay/shard_internal.h"

// Turns the shard libraries found on disk into the array of candidates below, and settles which
// compiler backend is in use. A tier scan derives its tag directory from shard::g_identity, so the
// identity must be filled in first. For that directory and its two segment subdirectories it first
// indexes the files and then sweeps them by ABI, which lets the sweep take a rejected library out
// of the index again. A file that fails a name, path, duplicate or location test is skipped
// without a message, and the scan goes on. The index is plain shared state, changed here without a
// lock.
ShardCacheEntry s_cache_idx[CACHE_IDX_CAP];
// Slots 0 to s_cache_idx_count - 1 are valid; later slots may still hold entries that a sweep
// dropped.
int s_cache_idx_count = 0;

namespace {

// A coarse filter that asks only for an underscore and the library extension; lengths and hex
// digits are tested afterwards.
constexpr char kLibPattern[] = "*_*" OVERLAY_LIB_EXT;
constexpr char kResidentMark[] = "vandoriel bios resident shard v1";

// Stays 0 until overlay_backend_resolve has run, and then holds 1 or 3.
int s_backend_active = 0;

// Names in a directory matching a pattern, sorted; empty when the directory cannot be read.
std::vector<std::string> list_dir(const char *dir, const char *pattern)
{
    std::vector<std::string> names;
    // A directory that does not exist gives an empty list, so callers need not test for the
    // segment subdirectories first.
    DIR *d = ::opendir(dir);
    if (!d) return names;
    while (const dirent *e = ::readdir(d))
        if (::fnmatch(pattern, e->d_name, 0) == 0) names.emplace_back(e->d_name);
    ::closedir(d);
    std::sort(names.begin(), names.end());
    return names;
}

bool is_regular_file(const std::string &path, uint64_t *write_time)
{
    struct stat st;
    // stat follows symbolic links, so a link to a regular file passes here; where it leads is
    // tested separately by inside_cache_root.
    if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
    // Counts units of 100 ns since the Unix epoch: 2 s and 500 ns become 20000005. Nothing is
    // written when the file is refused.
    if (write_time) write_time[0] = uint64_t(st.st_mtim.tv_sec) * 10000000u + uint64_t(st.st_mtim.tv_nsec) / 100u;
    return true;
}

// A file of the cache is used only where it lies inside the cache root once links are followed.
bool inside_cache_root(const char *path)
{
    return VandorielV4::host_path_inside(path, shard::g_identity.cache_root);
}

// Tests only the length and the underscores after the first and second group of eight characters,
// not the hex digits. The sweep therefore also opens files that the scan would not index.
bool shaped_name(const char *name)
{
    const size_t n = std::strlen(name);
    return (n == OVERLAY_LIB_NAME_SHORT && name[8] == '_') ||
           (n == OVERLAY_LIB_NAME_LONG && name[8] == '_' && name[17] == '_');
}

// Uses the path comparison that ignores case and slash direction, so two paths that differ only in
// those count as one entry. Returns -1 when there is none.
int find_index(const char *path)
{
    for (int i = 0; i < s_cache_idx_count; i++)
        if (overlay_path_equal(s_cache_idx[i].path, path)) return i;
    return -1;
}

bool fold_equal(char a, char b)
{
    if (a == '\\') a = '/';
    if (b == '\\') b = '/';
    // The casts matter: tolower is undefined for negative values, which a plain char above 127 may
    // have.
    return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
}

} // namespace

// ---- Names ----------------------------------------------------------------------------------------

extern "C" int parse_hex8(const char *text, uint32_t *out)
{
    if (!text) return 0;
    uint32_t v = 0;
    // Exactly eight characters are needed, and what follows them is ignored. A terminator is not a
    // hex digit, so a shorter string fails there and is not read past its end.
    for (int i = 0; i < 8; i++) {
        const char c = text[i];
        int d;
        if (c >= '0' && c <= '9') d = c - '0';
        else if (c >= 'a' && c <= 'f') d = c - 'a' + 10;
        else if (c >= 'A' && c <= 'F') d = c - 'A' + 10;
        else return 0;
        // Each digit shifts the value up by four bits: "0000001F" reaches 1 at the seventh digit
        // and 1 << 4 | 15 = 31 at the eighth.
        v = v << 4 | uint32_t(d);
    }
    if (out) *out = v;
    return 1;
}

extern "C" int psx_overlay_cache_name_parse(const char *name, uint32_t *region, uint32_t *crc)
{
    if (!name) return 0;
    const size_t n = std::strlen(name);
    // Fixing the length first makes the fixed offsets 8, 9, 17 and 18 below valid for the form in
    // question.
    if (n != OVERLAY_LIB_NAME_SHORT && n != OVERLAY_LIB_NAME_LONG) return 0;
    uint32_t r = 0, c = 0, extra = 0;
    if (!parse_hex8(name, &r) || name[8] != '_' || !parse_hex8(name + 9, &c)) return 0;
    // The third group of a long name must be valid hex but is not handed back, so names that
    // differ only there give the same region and crc.
    if (n == OVERLAY_LIB_NAME_LONG && (name[17] != '_' || !parse_hex8(name + 18, &extra))) return 0;
    if (std::strcmp(name + n - 3, OVERLAY_LIB_EXT) != 0) return 0;
    // The outputs are written only once the whole name has passed; either pointer may be null.
    if (region) *region = r;
    if (crc) *crc = c;
    return 1;
}

// ---- Paths ----------------------------------------------------------------------------------------

extern "C" int overlay_path_equal(const char *a, const char *b)
{
    if (!a || !b) return 0;
    for (;; a++, b++) {
        // Reached when at least one string has ended; they are equal only if both have, so "ab"
        // and "abc" differ.
        if (!*a || !*b) return *a == *b;
        if (!fold_equal(*a, *b)) return 0;
    }
}

extern "C" uint32_t overlay_dir_segment(const char *path)
{
    if (!path) return 0x80000000u;
    const char *end = path + std::strlen(path);
    const char *slash = end;
    while (slash > path && slash[-1] != '/' && slash[-1] != '\\') slash--;
    if (slash == path) return 0x80000000u; // no directory component
    // slash points just past the last separator, so this is the separator itself and serves as the
    // exclusive end of the parent directory's name.
    const char *dir_end = slash - 1;
    const char *dir = dir_end;
    while (dir > path && dir[-1] != '/' && dir[-1] != '\\') dir--;
    const size_t n = size_t(dir_end - dir);
    if (n == 9 && strncasecmp(dir, "seg-kuseg", 9) == 0) return 0x00000000u;
    // The directory name selects the address segment: a file in "seg-kseg1" gets 0xA0000000, one
    // in "seg-kuseg" gets 0, and any other parent, the tag directory included, gives 0x80000000.
    if (n == 9 && strncasecmp(dir, "seg-kseg", 8) == 0 && dir[8] == '1') return 0xA0000000u;
    return 0x80000000u;
}

extern "C" int overlay_sibling_path(const char *path, const char *ext, char *out, size_t cap)
{
    if (!path || !ext || !out) return 0;
    const size_t n = std::strlen(path), e = std::strlen(OVERLAY_LIB_EXT);
    if (n < e || std::strcmp(path + n - e, OVERLAY_LIB_EXT) != 0) return 0;
    const int w = std::snprintf(out, cap, "%.*s%s", int(n - e), path, ext);
    // snprintf returns the length it needed, so a result equal to cap means the text was cut off;
    // out then holds the shortened path, and the 0 must be heeded.
    return w > 0 && size_t(w) < cap;
}

extern "C" int overlay_cache_tag_dir(const char *tier, char *out, size_t cap)
{
    // Every value that decides whether a shard fits this build is part of the path, so changing
    // one of them makes the runtime read another directory.
    const int n = std::snprintf(out, cap, "%s/%s/%s/%s/cg%u_%08x_gc%08x_f%u", shard::g_identity.cache_root,
                                shard::g_identity.game_id, tier, OVERLAY_ARCH_ABI, OVERLAY_CODEGEN_VERSION,
                                OVERLAY_CODEGEN_HASH, shard::g_identity.config_hash, OVERLAY_FLAVOUR);
    return n > 0 && size_t(n) < cap;
}

// ---- Scans ----------------------------------------------------------------------------------------

extern "C" void scan_one_cache_dir(const char *dir, int tier_value)
{
    for (const std::string &name : list_dir(dir, kLibPattern)) {
        uint32_t region = 0, crc = 0;
        if (!psx_overlay_cache_name_parse(name.c_str(), &region, &crc)) continue;
        if (s_cache_idx_count >= CACHE_IDX_CAP) {
            shard::loader_log("*** CACHE INDEX FULL (%d): further DLLs in %s are being IGNORED \xE2\x80\x94 their regions "
                              "will run interpreted. Raise CACHE_IDX_CAP.",
                              CACHE_IDX_CAP, dir);
            return;
        }
        char path[OVERLAY_PATH_CAP];
        const int n = std::snprintf(path, sizeof path, "%s/%s", dir, name.c_str());
        // Skipping known paths lets a directory be scanned again: new files are added and existing
        // entries keep their state.
        if (n <= 0 || size_t(n) >= sizeof path || find_index(path) >= 0) continue;
        uint64_t write_time = 0;
        if (!is_regular_file(path, &write_time) || !inside_cache_root(path)) continue;
        ShardCacheEntry &e = s_cache_idx[s_cache_idx_count++];
        // Clears the slot first, since it may hold what is left of an entry the sweep moved or
        // dropped.
        e = ShardCacheEntry{};
        e.region = region;
        e.crc = crc;
        e.segment = overlay_dir_segment(path);
        e.write_time = write_time;
        e.tier = uint8_t(tier_value);
        std::memcpy(e.path, path, size_t(n) + 1);
        e.loaded_check_n = -1;
        e.bios_resident = cache_path_is_bios_resident(path);
    }
}

extern "C" void abi_preflight_sweep(const char *dir)
{
    char marker[OVERLAY_PATH_CAP + 32];
    // The ABI value is part of the marker's name, so a build with another ABI does not find it and
    // sweeps again.
    std::snprintf(marker, sizeof marker, "%s/.abi_%08x.ok", dir, OVERLAY_SHARD_ABI);
    if (::access(marker, F_OK) == 0) return;
    int kept = 0, rejected = 0;
    for (const std::string &name : list_dir(dir, kLibPattern)) {
        if (!shaped_name(name.c_str())) continue;
        const std::string path = std::string(dir) + "/" + name;
        if (!inside_cache_root(path.c_str())) continue;
        uint32_t abi = 0;
        bool ok = false;
        // A library that cannot be opened or lacks the export leaves ok false and is rejected just
        // like one with the wrong ABI.
        if (PsxDynlib *lib = shard::open_library(path.c_str(), nullptr)) {
            if (auto fn = reinterpret_cast<OverlayAbiFn>(psx_dynlib_symbol(lib, "overlay_abi"))) {
                abi = fn();
                ok = abi == OVERLAY_SHARD_ABI;
            }
            // fn points into the library, so it must not be called after this.
            psx_dynlib_close(lib);
        }
        if (ok) {
            kept++;
            continue;
        }
        rejected++;
        const int i = find_index(path.c_str());
        // Fills the gap with the last entry: with 5 entries, removing index 1 moves entry 4 there
        // and leaves 4. Indices kept from before a sweep may thus name another entry.
        if (i >= 0) s_cache_idx[i] = s_cache_idx[--s_cache_idx_count];
    }
    if (rejected) {
        shard::loader_log("abi preflight: rejected %d stale DLL(s), kept %d in %s", rejected, kept, dir);
        // Rejected files stay on disk and no marker is written, so the next sweep examines the
        // directory again.
        return;
    }
    // Only the marker's existence counts, so it stays empty. If it cannot be created, the only
    // cost is another sweep.
    const int fd = ::open(marker, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd >= 0) ::close(fd);
}

extern "C" void scan_tier_cache_dirs(const char *tier, int tier_value)
{
    char tag[OVERLAY_PATH_CAP];
    if (!overlay_cache_tag_dir(tier, tag, sizeof tag)) return;
    // The subdirectory names must match those overlay_dir_segment recognises, or their entries
    // would get the default segment.
    const std::string dirs[3] = {tag, std::string(tag) + "/seg-kuseg", std::string(tag) + "/seg-kseg1"};
    for (const std::string &d : dirs) {
        if (d.size() >= 800) continue;
        scan_one_cache_dir(d.c_str(), tier_value);
        abi_preflight_sweep(d.c_str());
    }
}

extern "C" int cache_path_is_bios_resident(const char *path)
{
    char marker[800];
    if (!overlay_sibling_path(path, ".resident", marker, sizeof marker)) return 0;
    // A marker is a line of text; anything else in its place (a FIFO, a device, a large file) is none.
    std::string text;
    if (!VandorielV4::host_read_file(marker, 255, text)) return 0;
    return text.find(kResidentMark) != std::string::npos ? 1 : 0;
}

extern "C" void warn_on_cgtag_mismatch(const char *tier)
{
    char base[OVERLAY_PATH_CAP], mine[64];
    std::snprintf(base, sizeof base, "%s/%s/%s/%s", shard::g_identity.cache_root, shard::g_identity.game_id, tier,
                  OVERLAY_ARCH_ABI);
    // Must be formatted exactly like the last component in overlay_cache_tag_dir; otherwise this
    // build's own directory would be reported as foreign.
    std::snprintf(mine, sizeof mine, "cg%u_%08x_gc%08x_f%u", OVERLAY_CODEGEN_VERSION, OVERLAY_CODEGEN_HASH,
                  shard::g_identity.config_hash, OVERLAY_FLAVOUR);
    for (const std::string &other : list_dir(base, "cg*")) {
        if (other == mine) continue;
        const std::string dir = std::string(base) + "/" + other;
        if (list_dir(dir.c_str(), kLibPattern).empty()) continue;
        shard::loader_log("*** OVERLAY CACHE HASH MISMATCH: this build reads %s/%s but shards exist under %s/%s. The "
                          "autocompile is writing to a DIFFERENT codegen/config hash than this runtime reads -> ALL "
                          "overlays run INTERPRETED (slow). Fix overlay_autocompile_cmd's "
                          "--recompiler/--runtime-include to match THIS build's framework.",
                          tier, mine, tier, other.c_str());
    }
}

// ---- Canonical paths ------------------------------------------------------------------------------

namespace {
int copy_out(const char *s, char *out, size_t cap)
{
    const size_t n = std::strlen(s);
    // Copies the whole string or nothing: empty text, 1023 characters or more, or a buffer too
    // small for the terminator gives 0 and leaves out untouched.
    if (n == 0 || n >= 1023 || !out || cap <= 1 || n + 1 > cap) return 0;
    std::memcpy(out, s, n + 1);
    return 1;
}
} // namespace

extern "C" int overlay_path_canonicalize(const char *path, char *out, size_t cap)
{
    if (!path || !*path) return 0;
    char buf[PATH_MAX];
    // realpath resolves links and needs the path to exist, so a missing file gives 0.
    if (!::realpath(path, buf)) return 0;
    return copy_out(buf, out, cap);
}

extern "C" int overlay_path_canonicalize_handle(int fd, char *out, size_t cap)
{
    if (fd < 0) return 0;
    char link[64], buf[PATH_MAX];
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    // readlink does not terminate its result, hence the byte held back here and the terminator set
    // below.
    const ssize_t n = ::readlink(link, buf, sizeof buf - 1);
    if (n <= 0) return 0;
    buf[n] = '\0';
    return copy_out(buf, out, cap);
}

// ---- Backends -------------------------------------------------------------------------------------

extern "C" int overlay_backend_resolve(const char *requested, int gcc_available)
{
    int want = 0;
    if (requested && std::strcmp(requested, "gcc") == 0) want = 1;
    else if (requested && std::strcmp(requested, "tcc") == 0) want = 3;
    else if (requested && std::strcmp(requested, "auto-no-gcc") == 0) want = 4;
    int result = -1;
    // The environment variable wins over the request. An unknown value leaves result at -1, and
    // the request decides as if the variable were unset.
    if (const char *env = std::getenv("PSX_OVERLAY_BACKEND"); env && *env) {
        if (std::strcmp(env, "gcc") == 0) result = 1;
        else if (std::strcmp(env, "tcc") == 0 || std::strcmp(env, "auto-no-gcc") == 0) result = 3;
        else if (std::strcmp(env, "auto") == 0) result = gcc_available ? 1 : 3;
    }
    if (result < 0) {
        // Both 3 and 4 resolve to 3, so 4 is never the active backend. Availability of gcc matters
        // only for the automatic choice; an explicit "gcc" gives 1 regardless.
        if (want == 4 || want == 3) result = 3;
        else if (want == 1) result = 1;
        else result = gcc_available ? 1 : 3;
    }
    s_backend_active = result;
    return result;
}

extern "C" const char *overlay_backend_name(int value)
{
    switch (value) {
    case 1: return "gcc";
    case 3: return "tcc";
    case 4: return "auto-no-gcc";
    default: return "auto";
    }
}

extern "C" int overlay_backend_active(void) { return s_backend_active; }
