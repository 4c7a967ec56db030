// Dispatch probes and miss records (see overlay/dispatch_probe.h). Everything fills for the whole
// run; rings wrap, the distinct-miss table stops adding when full, and the boundary probe trips at
// most once.

#include "overlay/dispatch_probe.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/clock.h"
#include "core/crash.h"
#include "core/interrupts.h"
#include "debug/debug_server.h"
#include "overlay/dirty_dispatch.h"
#include "overlay/fntrace.h"

extern "C" {
// Fed by dprobe_site_interp_reentry; the two counters below are fed by dprobe_site_dispatch, for
// hot_entry and hot_overlay in that order. All three go through site_note.
SiteCounter g_site_interp = {{}, 0, 0, 0xFFFFFFFFu, 0};
SiteCounter g_site_dd954 = {{}, 0, 0, 0xFFFFFFFFu, 0};
SiteCounter g_site_dd264 = {{}, 0, 0, 0xFFFFFFFFu, 0};

// Rings here are written at seq++ % size, so the seq counters are running totals and the newest
// record sits at (seq - 1) % size.
XprobeCrossing g_xdet[XPROBE_RING_SIZE];
uint64_t g_xdet_seq = 0;
XprobeSummary g_xsum[XPROBE_SUMMARY_SIZE];
uint64_t g_xsum_seq = 0;
uint32_t g_xprobe_frame_trip = 0, g_xprobe_stk_kb = 0, g_xprobe_warmup = 0;

DirtyRamInsnLog g_dirty_ram_insn_log = {};
uint64_t g_dirty_ram_insn_log_seq = 0;
// A freeze address of 0 turns the occurrence counter off. The count is compared with the
// occurrence in dprobe_freeze_counter_note.
uint32_t g_insn_log_freeze_addr = 0, g_insn_log_freeze_occurrence = 0, g_insn_log_freeze_count = 0;
}

namespace {

// Guest addresses of the original title's watched dispatch sites.
struct TitleSites {
    uint32_t hot_entry;   // re-entered from the interpreter's hand-back and dispatched from RAM
    uint32_t hot_overlay; // dispatched from RAM
};
constexpr TitleSites kTitleSites = {0x8001A954u, 0x80046264u};

// ---- text output with a size limit ----

struct Out {
    char *buf;
    size_t size, len;
    void put(const char *fmt, ...) __attribute__((format(printf, 2, 3)))
    {
        if (!buf || len + 1 >= size) return;
        va_list ap;
        va_start(ap, fmt);
        const int n = std::vsnprintf(buf + len, size - len, fmt, ap);
        va_end(ap);
        // vsnprintf returns the length it wanted, not what it wrote, so len is clamped. With size
        // 10, len 6 and a wanted 8, the sum 14 does not fit and len becomes 9, the index of the
        // terminator.
        if (n > 0) len = len + (size_t)n < size ? len + (size_t)n : size - 1;
    }
    size_t left() const { return size > len ? size - len : 0; }
};

// Counts hits per frame. A frame is closed only by the first hit in a later one: three hits in
// frame 10 and one in frame 12 push {10, 3} to the history, raise max_count to at least 3 and
// leave frame 12 open with count 1. Frames without hits leave no entry.
void site_note(SiteCounter &c)
{
    const uint32_t frame = (uint32_t)s_frame_count;
    if (frame == c.cur_frame) {
        c.cur_count++;
        return;
    }
    // All ones in cur_frame means no frame has been counted yet, so the first hit has nothing to
    // push. The cycle stored is that of the closing hit, not of the frame it describes.
    if (c.cur_frame != 0xFFFFFFFFu) {
        c.history[c.history_seq++ % 32u] = SiteHistory{c.cur_frame, c.cur_count, psx_get_cycle_count()};
        if (c.cur_count > c.max_count) c.max_count = c.cur_count;
    }
    c.cur_frame = frame;
    c.cur_count = 1;
}

// Writes one member of a JSON object, ending in a comma and newline, so the caller has to supply
// the braces and something after it. max_per_frame covers closed frames only; the open frame shows
// up as cur_count.
void site_json(Out &o, const char *name, const SiteCounter &c)
{
    o.put("  \"%s\": {\"max_per_frame\":%u,\"cur_frame\":%u,\"cur_count\":%u,\"history\":[", name, c.max_count,
          c.cur_frame, c.cur_count);
    const uint64_t n = c.history_seq < 32u ? c.history_seq : 32u;
    // An entry takes at most 59 characters with its comma, so requiring 96 free bytes keeps each
    // one whole and leaves room for the closing brackets.
    for (uint64_t i = 0; i < n && o.left() >= 96; ++i) {
        const SiteHistory &h = c.history[(c.history_seq - n + i) % 32u];
        o.put("%s{\"f\":%u,\"n\":%u,\"cyc\":%llu}", i ? "," : "", h.frame, h.count, (unsigned long long)h.cycle);
    }
    o.put("]},\n");
}

// ---- boundary probe state ----

uint32_t s_xprobe_watch[32];
uint32_t s_xprobe_watch_n = 0;
bool s_xprobe_watch_loaded = false;
bool s_xprobe_tripped = false;
bool s_xprobe_env_read = false;
// Totals of the probe frame in progress. A frame of -1 means none is open; frame numbers are
// widened from 32 unsigned bits, so a real one can't equal it.
struct {
    int64_t frame = -1;
    uint32_t crossings = 0, a954 = 0, stk_max = 0;
    int32_t depth_max = 0;
    uint64_t start_cycle = 0;
} s_xf;
// Set at the first watched crossing with a positive g_mixed_depth and kept from then on; arming
// the probe again doesn't clear it.
int64_t s_first_depth_frame = -1;
uint64_t s_first_depth_cycle = 0;

bool is_sep(char c) { return c == ' ' || c == '\t' || c == ',' || c == ';' || c == '\r' || c == '\n'; }

// Parses a list of numbers (decimal, 0x hex, 0 octal) up to 32; stops at the first non-number.
uint32_t parse_list(const char *text, uint32_t *out)
{
    uint32_t n = 0;
    const char *p = text;
    while (p && *p && n < 32) {
        while (*p && is_sep(*p)) ++p;
        if (!*p) break;
        char *end = nullptr;
        const unsigned long long v = std::strtoull(p, &end, 0);
        // A number must end at a separator or the end of the text, so "0x100 12x 5" yields just
        // 0x100: "12x" is dropped and ends the list.
        if (end == p || (*end && !is_sep(*end))) break;
        // Keeps the physical address, so 0x8001A954 is stored as 0x0001A954 and matches through
        // any segment.
        out[n++] = (uint32_t)v & 0x1FFFFFFFu;
        p = end;
    }
    return n;
}

// Reads the environment once, on first use of the list. dirty_ram_xprobe_watch_set raises the same
// flag, so a list set by hand is not overwritten later by the environment.
void load_watch_env()
{
    if (s_xprobe_watch_loaded) return;
    s_xprobe_watch_loaded = true;
    s_xprobe_watch_n = parse_list(std::getenv("PSX_XPROBE_WATCH"), s_xprobe_watch);
}

uint32_t host_stack_kb() { return dirty_ram_host_stack_in_use() / 1024u; }

// Pushes a summary of the open frame but leaves s_xf as it is; the caller resets it. The cycle
// span runs from the frame's first watched crossing to now, not over the frame's own bounds.
void close_probe_frame()
{
    if (s_xf.frame < 0) return;
    g_xsum[g_xsum_seq++ % XPROBE_SUMMARY_SIZE] = XprobeSummary{
        (uint32_t)s_xf.frame, s_xf.crossings, s_xf.a954, s_xf.depth_max, s_xf.stk_max,
        psx_get_cycle_count() - s_xf.start_cycle};
}

uint32_t read_env_u32(const char *name, uint32_t current)
{
    const char *v = std::getenv(name);
    return (v && *v) ? (uint32_t)std::strtoul(v, nullptr, 10) : current;
}

// ---- segment misses ----

constexpr uint32_t kMissRing = 4096u, kMissUnique = 1024u;
SegmentMissRecord s_ring[kMissRing];
uint64_t s_seq = 0;
// Open-addressed slot in which target 0 means empty. home and kind are those of the first miss
// seen for the target.
struct UniqueSlot {
    uint32_t target, home, kind;
    uint64_t count;
};
UniqueSlot s_unique[kMissUnique];
uint32_t s_unique_count = 0;

} // namespace

// ---- Title site counters ----------------------------------------------------------------------------

extern "C" void dprobe_site_dispatch(uint32_t target)
{
    if (target == kTitleSites.hot_entry) site_note(g_site_dd954);
    if (target == kTitleSites.hot_overlay) site_note(g_site_dd264);
}

extern "C" void dprobe_site_interp_reentry(uint32_t target)
{
    if (target == kTitleSites.hot_entry) site_note(g_site_interp);
}

extern "C" size_t dirty_ram_re954_json(char *buf, size_t size)
{
    Out o{buf, size, 0};
    if (buf && size) buf[0] = 0;
    site_json(o, "reentry_interp_8001A954", g_site_interp);
    site_json(o, "dispatch_8001A954", g_site_dd954);
    site_json(o, "dispatch_80046264", g_site_dd264);
    return o.len;
}

// ---- Boundary probe -----------------------------------------------------------------------------------

extern "C" int g_xprobe_watch(uint32_t address)
{
    load_watch_env();
    const uint32_t p = address & 0x1FFFFFFFu;
    for (uint32_t i = 0; i < s_xprobe_watch_n; ++i)
        if (s_xprobe_watch[i] == p) return 1;
    return 0;
}

extern "C" void dirty_ram_xprobe_watch_set(const char *text)
{
    s_xprobe_watch_loaded = true;
    s_xprobe_watch_n = parse_list(text, s_xprobe_watch);
}

extern "C" int dirty_ram_xprobe_watch_get(uint32_t index, uint32_t *out)
{
    load_watch_env();
    if (index >= s_xprobe_watch_n) return 0;
    if (out) *out = s_xprobe_watch[index];
    return 1;
}

extern "C" uint32_t dirty_ram_xprobe_watch_count(void)
{
    load_watch_env();
    return s_xprobe_watch_n;
}

// Takes the thresholds from the caller and marks the environment as read, so the next crossing
// doesn't replace them. Clearing the trip latch lets the probe halt once more.
extern "C" void dirty_ram_xprobe_arm(uint32_t frame_trip, uint32_t stack_trip_kb, uint32_t warmup)
{
    s_xprobe_env_read = true;
    g_xprobe_frame_trip = frame_trip;
    g_xprobe_stk_kb = stack_trip_kb;
    g_xprobe_warmup = warmup;
    s_xprobe_tripped = false;
}

// Records a call to a watched target and returns 1, or returns 0 without touching any state. The
// first watched crossing of a new frame closes the previous probe frame and starts the totals
// afresh.
extern "C" int dirty_ram_xprobe_call_note(CPUState *ctx, uint32_t target, uint32_t calling_pc, uint32_t call_kind)
{
    if (!g_xprobe_watch(target)) return 0;
    const int64_t frame = (int64_t)(uint32_t)s_frame_count;
    if (frame == s_xf.frame) {
        s_xf.crossings++;
    } else {
        close_probe_frame();
        s_xf.a954 = 0;
        s_xf.depth_max = 0;
        s_xf.stk_max = 0;
        // The shared depth restarts with each probe frame, so depth_max does not carry over a
        // count left from an earlier one.
        g_mixed_depth = 0;
        s_xf.frame = frame;
        s_xf.crossings = 1;
        s_xf.start_cycle = psx_get_cycle_count();
    }
    if (target == kTitleSites.hot_entry) s_xf.a954++;
    if (g_mixed_depth > s_xf.depth_max) s_xf.depth_max = g_mixed_depth;
    if (g_mixed_depth > 0 && s_first_depth_frame < 0) {
        s_first_depth_frame = frame;
        s_first_depth_cycle = psx_get_cycle_count();
    }
    const uint32_t stk = host_stack_kb();
    if (stk > s_xf.stk_max) s_xf.stk_max = stk;
    XprobeCrossing &x = g_xdet[g_xdet_seq++ % XPROBE_RING_SIZE];
    // Kind 0 stores a0 (gpr 4) and other kinds v0 (gpr 2). The depth is clamped to 0..0xFFFF to
    // fit its field. The op is fixed at 6, which the JSON dump tests for, and the site is the kind
    // plus 20, so kind 2 gives 22.
    x = XprobeCrossing{(uint32_t)frame, psx_get_cycle_count(), calling_pc, target,
                       call_kind == 0 ? ctx->gpr[4] : ctx->gpr[2], ctx->gpr[29], ctx->gpr[31], stk, i_stat, i_mask,
                       (uint16_t)(g_mixed_depth < 0 ? 0 : (g_mixed_depth > 0xFFFF ? 0xFFFF : g_mixed_depth)),
                       6, (uint8_t)(call_kind + 20u)};
    // The environment is read at the first watched crossing, unless dirty_ram_xprobe_arm came
    // first. An unset or empty variable keeps the current value.
    if (!s_xprobe_env_read) {
        s_xprobe_env_read = true;
        g_xprobe_frame_trip = read_env_u32("PSX_XPROBE_FRAME_TRIP", g_xprobe_frame_trip);
        g_xprobe_stk_kb = read_env_u32("PSX_XPROBE_STK_KB", g_xprobe_stk_kb);
        g_xprobe_warmup = read_env_u32("PSX_XPROBE_WARMUP", g_xprobe_warmup);
    }
    // A threshold of 0 disables its test, and both are strict: a frame trip of 100 fires on the
    // 101st crossing of one frame. The crossing is already in the ring here, so the halt leaves it
    // available for inspection.
    if (!s_xprobe_tripped && frame >= (int64_t)g_xprobe_warmup &&
        ((g_xprobe_frame_trip > 0 && s_xf.crossings > g_xprobe_frame_trip) ||
         (g_xprobe_stk_kb > 0 && stk > g_xprobe_stk_kb))) {
        s_xprobe_tripped = true;
        psx_fatal_halt("xprobe: interp<->compiled boundary onset trip (per-frame crossings/host-stack over "
                       "armed threshold — see xprobe rings)");
    }
    return 1;
}

extern "C" size_t dirty_ram_xprobe_json(char *buf, size_t size)
{
    static const char *const kOps[] = {"JAL", "JALR", "JR", "J", "DD", "BR", "RES"};
    // Adds a summary for the frame still in progress so the dump includes it. The frame stays open
    // and goes on accumulating.
    if (s_xf.frame >= 0) close_probe_frame();
    Out o{buf, size, 0};
    if (buf && size) buf[0] = 0;
    o.put("{\n    \"tripped\": %d,\n    \"trip_frame\": %lld,\n    \"mixed_depth_now\": %d,\n"
          "    \"first_depth_frame\": %lld,\n    \"first_depth_cycle\": %llu,\n    \"frame_trip\": %u,\n"
          "    \"stk_kb_trip\": %u,\n    \"warmup\": %u,\n",
          s_xprobe_tripped ? 1 : 0, (long long)s_xf.frame, g_mixed_depth, (long long)s_first_depth_frame,
          (unsigned long long)s_first_depth_cycle, g_xprobe_frame_trip, g_xprobe_stk_kb, g_xprobe_warmup);
    const uint64_t have = g_xdet_seq < XPROBE_RING_SIZE ? g_xdet_seq : XPROBE_RING_SIZE;
    o.put("    \"watched\": [");
    bool first = true;
    for (uint64_t i = g_xdet_seq - have; i < g_xdet_seq && o.left() >= 240; ++i) {
        const XprobeCrossing &x = g_xdet[i % XPROBE_RING_SIZE];
        // Records with op 6 were matched against the watch list when made, so they stay listed
        // even if the list has changed since. Others are checked against the current list.
        if (x.op != 6 && !g_xprobe_watch(x.tgt)) continue;
        o.put("%s{\"f\":%u,\"cyc\":%llu,\"op\":\"%s\",\"site\":%u,\"src\":%u,\"tgt\":%u,\"ds\":%u,\"sp\":%u,"
              "\"ra\":%u,\"d\":%u,\"stk\":%u}",
              first ? "" : ",", x.frame, (unsigned long long)x.cycle, x.op < 7 ? kOps[x.op] : "?", x.site, x.src,
              x.tgt, x.ds, x.sp, x.ra, x.d, x.stk);
        first = false;
    }
    o.put("],\n    \"summary\": [");
    const uint64_t sn = g_xsum_seq < XPROBE_SUMMARY_SIZE ? g_xsum_seq : XPROBE_SUMMARY_SIZE;
    for (uint64_t i = g_xsum_seq - sn; i < g_xsum_seq && o.left() >= 160; ++i) {
        const XprobeSummary &s = g_xsum[i % XPROBE_SUMMARY_SIZE];
        o.put("%s{\"f\":%u,\"cr\":%u,\"a954\":%u,\"dmax\":%d,\"stk\":%u,\"cyc\":%llu}", i == g_xsum_seq - sn ? "" : ",",
              s.frame, s.cr, s.a954, s.dmax, s.stk, (unsigned long long)s.cyc);
    }
    // Detail: from 24 records before the current probe frame's first crossing to the newest.
    uint64_t from = g_xdet_seq - (have < 24 ? have : 24);
    // Finds the oldest record of the current probe frame still in the ring. If there is none, the
    // detail keeps its default of the newest 24.
    for (uint64_t i = g_xdet_seq - have; i < g_xdet_seq; ++i) {
        if ((int64_t)g_xdet[i % XPROBE_RING_SIZE].frame == s_xf.frame) {
            // Steps back 24 records but not past the oldest one held. With 100 records held from
            // index 0, a first crossing at 60 starts the detail at 36, and one at 10 starts it at
            // 0.
            from = i >= g_xdet_seq - have + 24 ? i - 24 : g_xdet_seq - have;
            break;
        }
    }
    o.put("],\n    \"detail\": [");
    for (uint64_t i = from; i < g_xdet_seq && o.left() >= 240; ++i) {
        const XprobeCrossing &x = g_xdet[i % XPROBE_RING_SIZE];
        o.put("%s{\"f\":%u,\"cyc\":%llu,\"op\":\"%s\",\"site\":%u,\"src\":%u,\"tgt\":%u,\"ds\":%u,\"sp\":%u,"
              "\"ra\":%u,\"d\":%u,\"stk\":%u,\"ist\":\"0x%X\",\"imk\":\"0x%X\"}",
              i == from ? "" : ",", x.frame, (unsigned long long)x.cycle, x.op < 6 ? kOps[x.op] : "?", x.site, x.src,
              x.tgt, x.ds, x.sp, x.ra, x.d, x.stk, x.ist, x.imk);
    }
    o.put("]\n  }");
    return o.len;
}

// ---- Segment misses -----------------------------------------------------------------------------------

extern "C" uint32_t psx_segment_miss_home(uint32_t target, SegmentEntryTest is_entry)
{
    if (!is_entry || is_entry(target)) return 0;
    const uint32_t phys = target & 0x1FFFFFFFu;
    if ((target >> 29) != 0 && phys != 0 && is_entry(phys)) return phys;
    if (phys + 0x80000000u != target && is_entry(phys + 0x80000000u)) return phys + 0x80000000u;
    if ((phys | 0xA0000000u) != target && is_entry(phys | 0xA0000000u)) return phys | 0xA0000000u;
    return 0;
}

extern "C" void psx_segment_miss_record_kind(uint32_t target, uint32_t home, uint32_t ra, uint32_t sp,
                                             uint32_t frame, uint32_t kind)
{
    const uint64_t seq = s_seq++;
    s_ring[seq % kMissRing] = SegmentMissRecord{seq, target, home, ra, sp, frame, kind};
    // Target 0 marks an empty slot in the distinct table, so such a miss is kept in the ring and
    // the total only.
    if (target == 0) return;
    // Linear probing from the word address: 0x80012340 starts at slot 208. Slots are emptied only
    // all together by the reset, so reaching an empty one proves the target is new. When the table
    // is full, known targets still count and new ones are dropped.
    uint32_t i = (target >> 2) % kMissUnique;
    for (uint32_t probe = 0; probe < kMissUnique; ++probe, i = (i + 1u) % kMissUnique) {
        UniqueSlot &u = s_unique[i];
        if (u.target == target) {
            u.count++;
            return;
        }
        if (u.target == 0) {
            u = UniqueSlot{target, home, kind, 1};
            s_unique_count++;
            return;
        }
    }
}

extern "C" void psx_segment_miss_record(uint32_t target, uint32_t home, uint32_t ra, uint32_t sp, uint32_t frame)
{
    psx_segment_miss_record_kind(target, home, ra, sp, frame, 0);
}

extern "C" uint32_t psx_segment_miss_note(uint32_t target, SegmentEntryTest is_entry, uint32_t ra, uint32_t sp,
                                          uint32_t frame)
{
    const uint32_t home = psx_segment_miss_home(target, is_entry);
    if (home) psx_segment_miss_record_kind(target, home, ra, sp, frame, 0);
    return home;
}

extern "C" uint64_t psx_segment_miss_total(void) { return s_seq; }
extern "C" uint32_t psx_segment_miss_unique(void) { return s_unique_count; }

extern "C" void psx_segment_miss_get(SegmentMissRecord *out, uint32_t index)
{
    // The index is a ring slot, not an age. Once more than 4096 misses are recorded, the oldest
    // sits at psx_segment_miss_total() % 4096. Unused slots read as zeros.
    if (out) *out = s_ring[index % kMissRing];
}

extern "C" const char *psx_segment_miss_kind_name(uint32_t kind) { return kind == 1 ? "bios" : "game"; }

// Distinct targets by descending count, ties by ascending target: each step picks the best entry
// ranked after the previous pick.
extern "C" uint32_t psx_segment_miss_summary(uint32_t *targets, uint32_t *homes, uint64_t *counts, uint32_t *kinds,
                                             uint32_t n)
{
    // Needs no sorting buffer, at the cost of one pass over the table per result. Targets are
    // distinct, so the order has no ties: counts 5, 9 and 5 for targets A < B < C come out as B,
    // A, C.
    const UniqueSlot *prev = nullptr;
    auto before = [](const UniqueSlot &a, const UniqueSlot &b) {
        return a.count > b.count || (a.count == b.count && a.target < b.target);
    };
    uint32_t filled = 0;
    for (; filled < n; ++filled) {
        const UniqueSlot *best = nullptr;
        for (const UniqueSlot &u : s_unique) {
            // The previous pick doesn't rank before itself, so this skips it along with everything
            // already returned.
            if (!u.target || (prev && !before(*prev, u))) continue;
            if (!best || before(u, *best)) best = &u;
        }
        if (!best) break;
        if (targets) targets[filled] = best->target;
        if (homes) homes[filled] = best->home;
        if (counts) counts[filled] = best->count;
        if (kinds) kinds[filled] = best->kind;
        prev = best;
    }
    return filled;
}

extern "C" void psx_segment_miss_reset(void)
{
    std::memset(s_ring, 0, sizeof s_ring);
    std::memset(s_unique, 0, sizeof s_unique);
    s_seq = 0;
    s_unique_count = 0;
}

// ---- Instruction log ----------------------------------------------------------------------------------

extern "C" void dprobe_freeze_counter_note(uint32_t target)
{
    if (!g_insn_log_freeze_addr || target != g_insn_log_freeze_addr) return;
    // Equality makes this fire on one pass only: with an occurrence of 3 the third dispatch
    // freezes the log, and the fourth does not freeze it again if the flag was cleared in between.
    if (++g_insn_log_freeze_count == g_insn_log_freeze_occurrence) g_insn_log_frozen = 1;
}

extern "C" void dirty_ram_log_marker(uint32_t pc, uint32_t word, uint32_t code)
{
    if (g_insn_log_frozen) return;
    // Incremented before use, so the first record is number 1 and 0 means nothing logged. A single
    // record is held, and the frozen flag above preserves the last one written.
    const uint64_t seq = ++g_dirty_ram_insn_log_seq;
    g_dirty_ram_insn_log = DirtyRamInsnLog{seq, pc, word, (uint32_t)s_frame_count, (uint8_t)(code - 56u)};
}
