// Data shards (see data_shards.h).
//
// Addresses are kept in one index space of 0x800400 bytes: a main-RAM offset (0 to 0x7FFFFF) or a
// scratchpad offset + 0x800000. Three byte maps over it (read mark, write mark, the value a byte had
// when first read) are allocated together on the first capture; a list of touched 4 KiB pages keeps
// clearing them proportional to what a capture touched.
//
// Shard file, little-endian: "PDS1", key, u64 cycles, R, W, read total, write total, a0-a3, the 19
// result registers (r1-r15, r24, r25, hi, lo), R ranges (index, length), the read bytes, W ranges,
// the write bytes. Files are written in place; a reader checks the whole layout against the file's
// size before it trusts a count.

#include "core/data_shards.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "core/clock.h"
#include "core/coherence.h"
#include "core/digest.h"
#include "core/memory.h"
#include "core/psx_inline.h"

extern "C" {
int g_ds_recording = 0;
}

namespace {

constexpr uint32_t kIndexSpace = 0x800400u;
constexpr uint32_t kScratchBase = 0x800000u;
constexpr uint32_t kPageCount = (kIndexSpace + 4095u) / 4096u;
constexpr uint64_t kTouchBudget = 4194304u;
constexpr uint32_t kHeaderBytes = 124;
constexpr int kBuckets = 64;
constexpr int kMaxLoadedKeys = 256;

struct Range {
    uint32_t index, length;
};

struct Shard {
    uint32_t key = 0;
    uint32_t args[4] = {};
    uint32_t crc = 0;
    std::vector<Range> reads, writes;
    std::vector<uint8_t> read_bytes, write_bytes;
    uint32_t regs[19] = {};
    uint64_t cycles = 0;
    uint64_t hits = 0;
    Shard *next = nullptr;
};

int s_enabled = 0;
uint8_t s_poisoned = 0;
char s_cache_dir[1024] = "";

uint8_t *s_maps = nullptr; // the three maps, one allocation
uint8_t *s_rd_flag = nullptr, *s_wr_flag = nullptr, *s_rd_orig = nullptr;
uint8_t s_page_touched[kPageCount];
uint32_t s_pages[kPageCount];
uint32_t s_npages = 0;
uint64_t s_bytes_touched = 0;

bool s_armed = false;
uint32_t s_arm_key = 0, s_arm_sp = 0, s_arm_ra = 0, s_arm_args[4] = {};
CPUState *s_arm_cpu = nullptr;
uint64_t s_arm_cyc0 = 0;

Shard *s_buckets[kBuckets];
uint32_t s_loaded_keys[kMaxLoadedKeys];
int s_loaded_n = 0;

struct Stats {
    uint64_t enters, replays, captures_armed, captures_ok, captures_poisoned, verify_fail, bytes_replayed,
        cyc_credited;
    uint32_t last_key, last_poison_key, shards, poison_mmio, poison_dma, poison_thread, poison_budget, poison_stale;
} s_st;

enum class Cause { Mmio, Dma, Thread, Budget, Stale };

void poison(Cause cause)
{
    if (s_poisoned) return;
    s_poisoned = 1;
    s_st.captures_poisoned++;
    s_st.last_poison_key = s_arm_key;
    switch (cause) {
    case Cause::Mmio: s_st.poison_mmio++; break;
    case Cause::Dma: s_st.poison_dma++; break;
    case Cause::Thread: s_st.poison_thread++; break;
    case Cause::Budget: s_st.poison_budget++; break;
    case Cause::Stale: s_st.poison_stale++; break;
    }
}

bool noting() { return s_armed && !s_poisoned && s_maps; }

// Guest memory behind an index (null past the end of RAM).
uint8_t *byte_at(uint32_t index)
{
    if (index >= kScratchBase) return memory_get_scratchpad_ptr() + (index - kScratchBase);
    uint8_t *ram = memory_get_ram_ptr();
    return ram && index < memory_get_ram_bytes() ? ram + index : nullptr;
}

void touch_page(uint32_t index)
{
    const uint32_t page = index / 4096u;
    if (s_page_touched[page]) return;
    s_page_touched[page] = 1;
    s_pages[s_npages++] = page;
}

// The index of a guest address, or false: poisons for I/O, ignores the BIOS ROM.
bool index_of(uint32_t addr, uint32_t *index)
{
    const uint32_t p = addr & 0x1FFFFFFFu;
    if (p < 0x800000u) {
        *index = p & g_psx_ram_mask;
        return true;
    }
    if ((p & 0x1FFFFC00u) == 0x1F800000u) {
        *index = p - 0x1F000000u;
        return true;
    }
    if (p < 0x1FC00000u) poison(Cause::Mmio);
    return false;
}

void note(uint32_t addr, uint32_t width, bool write)
{
    if (!noting()) return;
    for (uint32_t i = 0; i < width; i++) {
        uint32_t index;
        if (!index_of(addr + i, &index)) return;
        if (write) {
            if (s_wr_flag[index]) continue;
            s_wr_flag[index] = 1;
        } else {
            if (s_wr_flag[index] || s_rd_flag[index]) continue;
            const uint8_t *b = byte_at(index);
            s_rd_flag[index] = 1;
            s_rd_orig[index] = b ? *b : 0;
        }
        touch_page(index);
        if (++s_bytes_touched > kTouchBudget) {
            poison(Cause::Budget);
            return;
        }
    }
}

void clear_capture()
{
    for (uint32_t i = 0; i < s_npages; i++) {
        const uint32_t page = s_pages[i];
        const uint32_t lo = page * 4096u, n = std::min(4096u, kIndexSpace - lo);
        std::memset(s_rd_flag + lo, 0, n);
        std::memset(s_wr_flag + lo, 0, n);
        s_page_touched[page] = 0;
    }
    s_npages = 0;
    s_bytes_touched = 0;
    s_poisoned = 0;
}

// Maximal runs of marked bytes over the sorted touched pages; a run continues into the next page
// only when that page follows directly.
std::vector<Range> runs_of(const uint8_t *flags)
{
    std::vector<Range> out;
    bool open = false;
    uint32_t prev_page = 0;
    for (uint32_t i = 0; i < s_npages; i++) {
        const uint32_t page = s_pages[i];
        if (open && page != prev_page + 1) open = false;
        const uint32_t lo = page * 4096u, hi = std::min(lo + 4096u, kIndexSpace);
        for (uint32_t x = lo; x < hi; x++) {
            if (!flags[x]) {
                open = false;
                continue;
            }
            if (open)
                out.back().length++;
            else
                out.push_back({x, 1});
            open = true;
        }
        prev_page = page;
    }
    return out;
}

uint32_t total_of(const std::vector<Range> &ranges)
{
    uint32_t n = 0;
    for (const Range &r : ranges) n += r.length;
    return n;
}

void push_shard(Shard *s)
{
    Shard *&head = s_buckets[(s->key >> 2) % kBuckets];
    s->next = head;
    head = s;
    s_st.shards++;
}

void put32(std::vector<uint8_t> &b, uint32_t v)
{
    for (int i = 0; i < 4; i++) b.push_back(uint8_t(v >> (8 * i)));
}

void write_shard_file(const Shard &s)
{
    if (!s_cache_dir[0]) return;
    char path[1100];
    std::snprintf(path, sizeof path, "%s/%08X_%08X.dss", s_cache_dir, s.key, s.crc);
    std::vector<uint8_t> b;
    b.insert(b.end(), {'P', 'D', 'S', '1'});
    put32(b, s.key);
    put32(b, uint32_t(s.cycles));
    put32(b, uint32_t(s.cycles >> 32));
    put32(b, uint32_t(s.reads.size()));
    put32(b, uint32_t(s.writes.size()));
    put32(b, uint32_t(s.read_bytes.size()));
    put32(b, uint32_t(s.write_bytes.size()));
    for (uint32_t a : s.args) put32(b, a);
    for (uint32_t r : s.regs) put32(b, r);
    for (const Range &r : s.reads) put32(b, r.index), put32(b, r.length);
    b.insert(b.end(), s.read_bytes.begin(), s.read_bytes.end());
    for (const Range &r : s.writes) put32(b, r.index), put32(b, r.length);
    b.insert(b.end(), s.write_bytes.begin(), s.write_bytes.end());
    FILE *f = std::fopen(path, "wb");
    if (!f) return; // a file that cannot be created is skipped
    const bool ok = std::fwrite(b.data(), 1, b.size(), f) == b.size();
    if (std::fclose(f) != 0 || !ok) std::remove(path);
}

uint32_t get32(const uint8_t *p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24; }

// Ranges of a file: ascending, inside the index space, not overlapping, adding up to total.
bool read_ranges(const uint8_t *p, uint32_t count, uint32_t total, std::vector<Range> *out)
{
    uint64_t sum = 0, end = 0;
    for (uint32_t i = 0; i < count; i++) {
        const Range r{get32(p + 8 * i), get32(p + 8 * i + 4)};
        if (r.length == 0 || r.index < end || uint64_t(r.index) + r.length > kIndexSpace) return false;
        end = uint64_t(r.index) + r.length;
        sum += r.length;
        out->push_back(r);
    }
    return sum == total;
}

// Reads and checks one shard file of function key; null (with the reason) when it is not usable.
Shard *load_shard_file(const std::string &path, uint32_t key, const char **why)
{
    *why = "cannot be read";
    FILE *f = std::fopen(path.c_str(), "rb");
    if (!f) return nullptr;
    std::vector<uint8_t> data;
    struct stat st{};
    if (fstat(fileno(f), &st) == 0 && S_ISREG(st.st_mode) && st.st_size >= 0 && uint64_t(st.st_size) <= 64u << 20) {
        data.resize(size_t(st.st_size));
        if (!data.empty() && std::fread(data.data(), 1, data.size(), f) != data.size()) data.clear();
    }
    std::fclose(f);
    if (data.size() < kHeaderBytes) {
        *why = "is shorter than its header";
        return nullptr;
    }
    const uint8_t *p = data.data();
    if (std::memcmp(p, "PDS1", 4) != 0) {
        *why = "has no data-shard header";
        return nullptr;
    }
    if (get32(p + 4) != key) {
        *why = "belongs to another function";
        return nullptr;
    }
    const uint32_t nr = get32(p + 16), nw = get32(p + 20), rt = get32(p + 24), wt = get32(p + 28);
    const uint64_t need = uint64_t(kHeaderBytes) + 8ull * nr + rt + 8ull * nw + wt;
    if (nr > kIndexSpace || nw > kIndexSpace || rt > kIndexSpace || wt > kIndexSpace || need != data.size()) {
        *why = "does not match the size its header gives";
        return nullptr;
    }
    auto *s = new Shard;
    s->key = key;
    s->cycles = uint64_t(get32(p + 8)) | uint64_t(get32(p + 12)) << 32;
    for (int i = 0; i < 4; i++) s->args[i] = get32(p + 32 + 4 * i);
    for (int i = 0; i < 19; i++) s->regs[i] = get32(p + 48 + 4 * i);
    const uint8_t *q = p + kHeaderBytes;
    bool ok = read_ranges(q, nr, rt, &s->reads);
    q += 8ull * nr;
    s->read_bytes.assign(q, q + rt);
    q += rt;
    ok = ok && read_ranges(q, nw, wt, &s->writes);
    q += 8ull * nw;
    s->write_bytes.assign(q, q + wt);
    if (!ok) {
        delete s;
        *why = "has bad address ranges";
        return nullptr;
    }
    s->crc = crc32_compute(s->read_bytes.data(), s->read_bytes.size());
    return s;
}

// Loads every "<key>_*.dss" of the directory, once per function.
void load_files(uint32_t key)
{
    for (int i = 0; i < s_loaded_n; i++)
        if (s_loaded_keys[i] == key) return;
    // Beyond 256 functions, files are not loaded at all: looking for them at every entry would
    // cost a directory scan per call.
    if (s_loaded_n >= kMaxLoadedKeys) return;
    s_loaded_keys[s_loaded_n++] = key;
    if (!s_cache_dir[0]) return;
    DIR *d = opendir(s_cache_dir);
    if (!d) return;
    char prefix[16];
    std::snprintf(prefix, sizeof prefix, "%08X_", key);
    std::vector<std::string> names;
    while (const dirent *e = readdir(d)) {
        const size_t n = std::strlen(e->d_name);
        if (n > 13 && std::strncmp(e->d_name, prefix, 9) == 0 && std::strcmp(e->d_name + n - 4, ".dss") == 0)
            names.push_back(e->d_name);
    }
    closedir(d);
    std::sort(names.begin(), names.end());
    for (const std::string &name : names) {
        const std::string path = std::string(s_cache_dir) + "/" + name;
        const char *why = nullptr;
        if (Shard *s = load_shard_file(path, key, &why))
            push_shard(s);
        else
            std::fprintf(stderr, "vandoriel: data shard %s ignored: it %s\n", path.c_str(), why);
    }
}

bool matches(const Shard &s, const CPUState *c)
{
    for (int i = 0; i < 4; i++)
        if (s.args[i] != c->gpr[4 + i]) return false;
    size_t off = 0;
    for (const Range &r : s.reads) {
        for (uint32_t i = 0; i < r.length; i++) {
            const uint8_t *b = byte_at(r.index + i);
            if (!b || *b != s.read_bytes[off + i]) {
                s_st.verify_fail++;
                return false;
            }
        }
        off += r.length;
    }
    return true;
}

void apply(Shard &s, CPUState *c)
{
    size_t off = 0;
    for (const Range &r : s.writes) {
        const uint32_t base = r.index >= kScratchBase ? 0x1F000000u + r.index : 0x80000000u + r.index;
        for (uint32_t i = 0; i < r.length; i++) psx_write_byte(base + i, s.write_bytes[off + i]);
        if (r.index < kScratchBase) dirty_ram_mark_executable_range(0x80000000u + r.index, r.length);
        off += r.length;
    }
    for (int i = 0; i < 15; i++) c->gpr[1 + i] = s.regs[i];
    c->gpr[24] = s.regs[15];
    c->gpr[25] = s.regs[16];
    c->hi = s.regs[17];
    c->lo = s.regs[18];
    s_st.bytes_replayed += s.write_bytes.size();
    const uint32_t ra = c->gpr[31];
    for (uint64_t left = s.cycles; left > 0;) {
        const uint32_t step = left > 2048 ? 2048u : uint32_t(left);
        psx_advance_cycles(step);
        psx_check_interrupts_at(c, ra);
        left -= step;
    }
    s_st.cyc_credited += s.cycles;
}

} // namespace

extern "C" void ds_init(const char *root, const char *title_id)
{
    s_cache_dir[0] = '\0';
    if (!root || !root[0]) return;
    // The title id becomes one file-name component: nothing that could climb out of the root.
    std::string title = title_id ? title_id : "";
    for (char &ch : title)
        if (!((ch >= 'A' && ch <= 'Z') || (ch >= 'a' && ch <= 'z') || (ch >= '0' && ch <= '9') || ch == '-' ||
              ch == '_' || ch == '.'))
            ch = '_';
    if (title.empty() || title == "." || title == "..") title = "_" + title;
    const int n = std::snprintf(s_cache_dir, sizeof s_cache_dir, "%s/%s/datashards", root, title.c_str());
    if (n <= 0 || size_t(n) >= sizeof s_cache_dir) {
        s_cache_dir[0] = '\0';
        return;
    }
    const std::string dir = s_cache_dir;
    for (size_t i = 1; i <= dir.size(); i++) {
        if (i < dir.size() && dir[i] != '/') continue;
        if (::mkdir(dir.substr(0, i).c_str(), 0755) != 0 && errno != EEXIST) {
            std::fprintf(stderr, "vandoriel: data-shard directory %s cannot be created: %s\n", s_cache_dir,
                         std::strerror(errno));
            s_cache_dir[0] = '\0';
            return;
        }
    }
}

extern "C" const char *ds_cache_dir(void) { return s_cache_dir; }
extern "C" void ds_set_enabled(int on) { s_enabled = on != 0; }

extern "C" int psx_datashard_enter(CPUState *c, uint32_t key)
{
    if (!s_enabled || !c) return 0;
    s_st.enters++;
    s_st.last_key = key;
    if (s_armed) {
        if (c == s_arm_cpu && key != s_arm_key) return 0; // a callee of the captured function
        poison(Cause::Stale);
        return 0;
    }
    load_files(key);
    for (Shard *s = s_buckets[(key >> 2) % kBuckets]; s; s = s->next) {
        if (s->key != key || !matches(*s, c)) continue;
        s->hits++;
        s_st.replays++;
        apply(*s, c);
        c->pc = c->gpr[31];
        return 1;
    }
    if (!s_maps) {
        s_maps = static_cast<uint8_t *>(std::calloc(3, kIndexSpace));
        if (!s_maps) return 0;
        s_rd_flag = s_maps;
        s_wr_flag = s_maps + kIndexSpace;
        s_rd_orig = s_maps + 2 * kIndexSpace;
    }
    clear_capture();
    s_armed = true;
    s_arm_cpu = c;
    s_arm_key = key;
    s_arm_sp = c->gpr[29];
    s_arm_ra = c->gpr[31];
    for (int i = 0; i < 4; i++) s_arm_args[i] = c->gpr[4 + i];
    s_arm_cyc0 = psx_get_cycle_count();
    g_ds_recording = 1;
    s_st.captures_armed++;
    return 0;
}

extern "C" void psx_datashard_ret(CPUState *c)
{
    if (!s_armed || c != s_arm_cpu || c->gpr[29] != s_arm_sp || c->gpr[31] != s_arm_ra) return;
    g_ds_recording = 0;
    s_armed = false;
    if (!s_poisoned) {
        std::sort(s_pages, s_pages + s_npages);
        auto *s = new Shard;
        s->key = s_arm_key;
        s->reads = runs_of(s_rd_flag);
        s->writes = runs_of(s_wr_flag);
        for (const Range &r : s->reads) s->read_bytes.insert(s->read_bytes.end(), s_rd_orig + r.index, s_rd_orig + r.index + r.length);
        s->write_bytes.reserve(total_of(s->writes));
        for (const Range &r : s->writes)
            for (uint32_t i = 0; i < r.length; i++) {
                const uint8_t *b = byte_at(r.index + i);
                s->write_bytes.push_back(b ? *b : 0);
            }
        s->crc = crc32_compute(s->read_bytes.data(), s->read_bytes.size());
        std::memcpy(s->args, s_arm_args, sizeof s->args);
        for (int i = 0; i < 15; i++) s->regs[i] = c->gpr[1 + i];
        s->regs[15] = c->gpr[24];
        s->regs[16] = c->gpr[25];
        s->regs[17] = c->hi;
        s->regs[18] = c->lo;
        s->cycles = psx_get_cycle_count() - s_arm_cyc0;
        s_st.captures_ok++;
        push_shard(s);
        write_shard_file(*s);
    }
    clear_capture();
}

extern "C" void ds_note_read(uint32_t addr, uint32_t width) { note(addr, width, false); }
extern "C" void ds_note_write(uint32_t addr, uint32_t width) { note(addr, width, true); }

extern "C" void ds_note_dma_write(uint32_t, uint32_t)
{
    if (noting()) poison(Cause::Dma);
}

extern "C" void ds_note_thread_switch(void)
{
    if (noting()) poison(Cause::Thread);
}

extern "C" void ds_note_mmio(void)
{
    if (noting()) poison(Cause::Mmio);
}

extern "C" int ds_stats_json(char *buf, size_t size)
{
    if (!buf || !size) return 0;
    const int n = std::snprintf(
        buf, size,
        "\"enabled\":%d,\"enters\":%llu,\"replays\":%llu,\"captures_armed\":%llu,\"captures_ok\":%llu,"
        "\"captures_poisoned\":%llu,\"verify_fail\":%llu,\"shards\":%u,\"bytes_replayed\":%llu,\"cyc_credited\":%llu,"
        "\"recording\":%d,\"last_key\":\"0x%08X\",\"last_poison_key\":\"0x%08X\",\"poison_mmio\":%u,\"poison_dma\":%u,"
        "\"poison_thread\":%u,\"poison_budget\":%u,\"poison_stale\":%u",
        s_enabled, (unsigned long long)s_st.enters, (unsigned long long)s_st.replays,
        (unsigned long long)s_st.captures_armed, (unsigned long long)s_st.captures_ok,
        (unsigned long long)s_st.captures_poisoned, (unsigned long long)s_st.verify_fail, s_st.shards,
        (unsigned long long)s_st.bytes_replayed, (unsigned long long)s_st.cyc_credited, g_ds_recording,
        s_st.last_key, s_st.last_poison_key, s_st.poison_mmio, s_st.poison_dma, s_st.poison_thread,
        s_st.poison_budget, s_st.poison_stale);
    return n < 0 ? 0 : n >= int(size) ? int(size) - 1 : n;
}
