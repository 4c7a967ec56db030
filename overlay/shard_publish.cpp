// Published shard hand-over and library pre-warming (see shard_loader.h).
//
// A publication is loaded on the compile job's publish-prepare thread and registered on the
// emulation thread, so a frame only pays for the registration. Its path must lie inside the cache
// root once both are in canonical form (symbolic links and "." / ".." resolved), and name a shard
// library; the check is made again at the commit. The library's bytes are read once by the dynamic
// library layer and the checked bytes are what it maps (core/dynlib.h), so a file changed after the
// check cannot change what runs: at worst it fails to load.
//
// Pre-warming loads, a few seconds after start-up and at below-normal priority, the cached
// libraries of the title's own text region that are small (1 to 8 manifest entries), and holds
// them until the loader has loaded the same library itself or gives up its room. The warm slots
// are the only state shared with the warm thread, changed only by atomic operations.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "core/dynlib.h"
#include "core/host_descriptors.h"
#include "core/host_hooks.h"
#include "core/host_thread.h"
#include "overlay/shard_cache.h"
#include "overlay/shard_internal.h"
#include "overlay/shard_loader.h"

struct PreparedShard {
    PsxDynlib *lib;
    char path[OVERLAY_PATH_CAP];
};

int32_t g_overlay_image_warm_pending = 0;
int32_t g_overlay_image_warm_loaded = 0;

namespace {

constexpr uint32_t kWarmRegion = 0x00010000u;
constexpr int32_t kWarmMaxEntries = 8;
constexpr uint64_t kWarmDelayMs = 5000;

char s_root_canon[OVERLAY_PATH_CAP];
std::atomic<bool> s_root_known{false};

struct WarmSlot {
    std::atomic<int32_t> state{0}; // 0 idle, 1 queued, 2 loaded, 3 cancelled while queued, -1 failed
    std::atomic<PsxDynlib *> lib{nullptr};
};
WarmSlot s_image_warm[CACHE_IDX_CAP];
// Why the last publication this thread checked, prepared or committed was refused, and whether
// only for want of file descriptors.
thread_local std::string t_refusal;
thread_local bool t_refusal_short_of_descriptors = false;
uint64_t s_image_warm_not_before_ms = 0;
bool s_capacity_warm_dropped = false;

uint64_t now_ms()
{
    return uint64_t(std::chrono::duration_cast<std::chrono::milliseconds>(
                        std::chrono::steady_clock::now().time_since_epoch())
                        .count());
}

bool fold_equal(char a, char b)
{
    if (a == '\\') a = '/';
    if (b == '\\') b = '/';
    return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
}

// The canonical path lies below the canonical root (compared without the root's trailing
// separators, and only at a separator, so "cache2/x" is not inside "cache").
bool inside_root(const char *canonical)
{
    size_t n = std::strlen(s_root_canon);
    while (n > 1 && (s_root_canon[n - 1] == '/' || s_root_canon[n - 1] == '\\')) n--;
    for (size_t i = 0; i < n; i++)
        if (!canonical[i] || !fold_equal(canonical[i], s_root_canon[i])) return false;
    return canonical[n] == '/' || canonical[n] == '\\';
}

bool shard_file_name(const char *path)
{
    const char *name = path;
    for (const char *p = path; *p; p++)
        if (*p == '/' || *p == '\\') name = p + 1;
    if (!psx_overlay_cache_name_parse(name, nullptr, nullptr)) return false;
    const size_t n = std::strlen(name);
    return (n == OVERLAY_LIB_NAME_SHORT && name[8] == '_') ||
           (n == OVERLAY_LIB_NAME_LONG && name[8] == '_' && name[17] == '_');
}

// Records why a publication is refused; answers the failure value given.
template <typename T> T refuse(T failure, std::string why)
{
    t_refusal = std::move(why);
    t_refusal_short_of_descriptors = false;
    return failure;
}

// Why the dynamic library layer did not load a file: its error, in the library layer's own words
// where it has them (the dynamic loader's text, a lack of descriptors).
std::string dynlib_refusal(unsigned long error)
{
    if (error == EACCES) return "its digest is not on the trusted-library list";
    const std::string said = psx_dynlib_last_loader_error();
    if (error == ENOEXEC) return "the dynamic loader refuses it: " + said;
    return "it cannot be loaded: " + (said.empty() ? VandorielV4::host_error_text(int(error)) : said);
}

void release(PreparedShard *p)
{
    if (!p) return;
    psx_dynlib_close(p->lib);
    delete p;
}

// ---- Pre-warming ---------------------------------------------------------------------------------------

struct WarmItem {
    int32_t index;
    std::string path;
};

void warm_main(std::vector<WarmItem> items)
{
    psx_thread_background("overlay-image-warm", PsxThreadPriority::BelowNormal);
    const uint64_t now = now_ms();
    if (now < s_image_warm_not_before_ms)
        std::this_thread::sleep_for(std::chrono::milliseconds(s_image_warm_not_before_ms - now));
    for (const WarmItem &item : items) {
        WarmSlot &slot = s_image_warm[item.index];
        if (slot.state.load() == 1) {
            PsxDynlib *lib = shard::open_library(item.path.c_str(), nullptr);
            slot.lib.store(lib);
            int32_t expected = 1;
            if (slot.state.compare_exchange_strong(expected, lib ? 2 : -1)) {
                if (lib) __atomic_fetch_add(&g_overlay_image_warm_loaded, 1, __ATOMIC_RELAXED);
            } else {
                // Cancelled while it loaded: nothing of it is kept.
                psx_dynlib_close(slot.lib.exchange(nullptr));
                slot.state.store(0);
            }
        }
        __atomic_fetch_sub(&g_overlay_image_warm_pending, 1, __ATOMIC_RELAXED);
    }
}

} // namespace

namespace shard {

void publish_forget_root() { s_root_known = false; }

void warm_select_and_start()
{
    const char *env = std::getenv("PSX_OVERLAY_IMAGE_WARM");
    const bool off = env && (env[0] == '0' || env[0] == 'n' || env[0] == 'N');
    s_image_warm_not_before_ms = now_ms() + kWarmDelayMs;
    if (off || s_capacity_warm_dropped || s_cand_n >= kCandCap) return;
    std::vector<WarmItem> items;
    for (int i = 0; i < s_cache_idx_count; i++) {
        const ShardCacheEntry &e = s_cache_idx[i];
        if (e.region != kWarmRegion || e.suppressed || e.manifest_entries < 1 || e.manifest_entries > kWarmMaxEntries)
            continue;
        int32_t expected = 0;
        if (!s_image_warm[i].state.compare_exchange_strong(expected, 1)) continue;
        items.push_back({i, e.path});
        __atomic_fetch_add(&g_overlay_image_warm_pending, 1, __ATOMIC_RELAXED);
    }
    if (items.empty()) return;
    try {
        std::thread(warm_main, items).detach();
    } catch (...) {
        for (const WarmItem &item : items) {
            __atomic_fetch_sub(&g_overlay_image_warm_pending, 1, __ATOMIC_RELAXED);
            s_image_warm[item.index].state.store(0);
        }
    }
}

void warm_cancel(int ci)
{
    if (ci < 0 || ci >= CACHE_IDX_CAP) return;
    int32_t expected = 1;
    s_image_warm[ci].state.compare_exchange_strong(expected, 3);
}

void warm_release(int ci)
{
    if (ci < 0 || ci >= CACHE_IDX_CAP) return;
    warm_cancel(ci);
    WarmSlot &slot = s_image_warm[ci];
    if (slot.state.load() == 2) {
        PsxDynlib *lib = slot.lib.exchange(nullptr);
        slot.state.store(0);
        psx_dynlib_close(lib);
    }
}

bool warm_drop_all_for_capacity()
{
    if (s_capacity_warm_dropped) return false;
    s_capacity_warm_dropped = true;
    for (int i = 0; i < s_cache_idx_count; i++) warm_release(i);
    return true;
}

} // namespace shard

using namespace shard;

// ---- Publications -----------------------------------------------------------------------------------------

extern "C" int published_path_valid(const char *path, char *canonical)
{
    if (!path || !*path) return refuse(0, "it names no file");
    if (g_active != 1) return refuse(0, "the shard loader is not running");
    if (!s_root_known.load(std::memory_order_acquire)) {
        if (!overlay_path_canonicalize(g_identity.cache_root, s_root_canon, sizeof s_root_canon)) {
            loader_log("publication rejected: cache root %s does not canonicalize", g_identity.cache_root);
            return refuse(0, std::string("the cache root ") + g_identity.cache_root + " cannot be resolved");
        }
        s_root_known.store(true, std::memory_order_release);
    }
    errno = 0;
    if (!overlay_path_canonicalize(path, canonical, OVERLAY_PATH_CAP))
        return refuse(0, errno ? "it cannot be resolved: " + VandorielV4::host_error_text(errno)
                               : std::string("its path is too long"));
    if (!inside_root(canonical)) return refuse(0, std::string("it lies outside the cache root ") + s_root_canon);
    if (!shard_file_name(canonical)) return refuse(0, "its name is not a shard library's");
    return 1;
}

extern "C" const char *overlay_loader_publication_refusal(void) { return t_refusal.c_str(); }

extern "C" int overlay_loader_publication_short_of_descriptors(void) { return t_refusal_short_of_descriptors ? 1 : 0; }

extern "C" PreparedShard *overlay_loader_prepare_published(const char *path)
{
    char canonical[OVERLAY_PATH_CAP];
    if (!published_path_valid(path, canonical)) return nullptr;
    auto *p = new (std::nothrow) PreparedShard{};
    if (!p) return refuse<PreparedShard *>(nullptr, "no memory is left to load it");
    const int fd = ::open(canonical, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    struct stat st {};
    if (fd < 0 || ::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        const std::string why =
            fd < 0 ? "it cannot be opened: " + VandorielV4::host_error_text(errno) : "it is not a regular file";
        if (fd >= 0) ::close(fd);
        delete p;
        return refuse<PreparedShard *>(nullptr, why);
    }
    // The file as opened, not the name: a link swapped in meanwhile is caught here.
    if (!overlay_path_canonicalize_handle(fd, p->path, sizeof p->path) || !inside_root(p->path)) {
        ::close(fd);
        delete p;
        return refuse<PreparedShard *>(nullptr, "the file opened lies outside the cache root (it was moved)");
    }
    unsigned long error = 0;
    p->lib = open_library(p->path, &error);
    ::close(fd);
    if (!p->lib) {
        delete p;
        refuse(0, dynlib_refusal(error));
        t_refusal_short_of_descriptors = error == EMFILE || error == ENFILE;
        return nullptr;
    }
    return p;
}

extern "C" int overlay_loader_commit_published(PreparedShard *p)
{
    if (!p) return refuse(0, "nothing was prepared");
    char canonical[OVERLAY_PATH_CAP];
    const char *held = nullptr;
    if (overlay_loader_load_frozen()) held = "library loading is frozen";
    else if (psx_host_netplay_resimulating()) held = "netplay is simulating frames again";
    else if (!published_path_valid(p->path, canonical)) held = ""; // the check recorded why
    else if (path_loaded(canonical)) held = "it is loaded already";
    if (held) {
        release(p);
        return *held ? refuse(0, held) : 0;
    }
    PsxDynlib *lib = p->lib;
    delete p;
    // The loader says why it refuses a library in its last message; one left from before is not
    // taken for this library's.
    loader_log("%s", "");
    const int n = load_one_dll(canonical, lib);
    if (n < 0) t_refusal = "its code is loaded already, from another library of the same overlay pair";
    else if (n == 0)
        t_refusal = std::string("the shard loader refused it: ") +
                    (*overlay_loader_last_msg() ? overlay_loader_last_msg() : "it registered no function");
    return n;
}

extern "C" void overlay_loader_discard_prepared(PreparedShard *p) { release(p); }
