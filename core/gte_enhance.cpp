// GTE enhancement state, and the two commands that meet it at every step: the perspective
// projection (RTPS/RTPT) and NCLIP.
//
// On top of the console arithmetic, each projected vertex may take the render pose of mods and
// render passes, the field-of-view scale of H, the widescreen horizontal squeeze or the dome
// expansion of far geometry, and the pose's own projection; it then feeds the precise-geometry
// machinery (PGXP's screen FIFO) and the geometry-correction table, which maps an integer screen
// position to the sub-pixel position last projected there. NCLIP can take its winding sign from
// the precise vertices and keeps the records the widescreen renderer and native shards ask about.
//
// The precision timeline dates all of it: a generation that every invalidation bumps, so stale
// table cells are recognised by their generation instead of being cleared. Speculative runs and
// replays suppress side effects; render-pass checkpoints journal each changed geometry cell once
// (a bitmap marks journaled cells) and roll back in reverse order.
//
// All state is file-static and touched only on the emulation thread. The two screen tables are
// flat 2048 x 2048 arrays indexed by position (constant time, no hashing); they are allocated when
// first switched on. Nothing here allocates on the projection path except the checkpoint journal,
// which grows only while a render pass is open.

#include "core/gte_enhance.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <fstream>
#include <numeric>
#include <sstream>
#include <string>

#include <toml.hpp>

#include "core/device_hooks.h"
#include "core/gte.h"
#include "core/gte_internal.h"
#include "core/guest_marks.h"
#include "core/host_file.h"
#include "core/host_hooks.h"
#include "core/overlay_hooks.h"
#include "core/pgxp.h"
#include "core/toml_precheck.h"

namespace Vandoriel::GTE {
namespace {

// A settings file far larger than this is no settings file.
constexpr uint64_t kMaxConfigBytes = 16u << 20;

// ---------------------------------------------------------------------------------------------
// State
// ---------------------------------------------------------------------------------------------

struct GteGeomCell {
    int32_t x;           // 16.16 screen X accumulator (offset included) last projected here
    int32_t y;
    uint32_t generation; // generation in which x and y were written
    uint32_t ambiguous;  // two different precise positions reached this cell in that generation
};

// A cell speaks for a single frame: fgsrc_note starts it afresh as soon as the stamp differs from
// the current frame. For frame 7 the stamp is 16, or 17 once ambiguous. The added 1 makes the
// stamp of frame 0 equal to 2, so a zero-filled cell does not pass for one written then.
struct FgSourceCell {
    uint32_t primary;   // record number of the preferred source, 0 = none
    uint32_t secondary; // a second, distinct source, 0 = none
    uint32_t stamp;     // bit 0 ambiguous; bits 1-31 (frame + 1) & 0x7FFFFFFF
};

// One projected vertex. Cells refer to records by seq, not by pointer, because the ring overwrites
// old entries: a reference counts only while the slot still holds the same seq (see fg_live). x, y
// and z are camera-space coordinates before any render pose, and h is the projection distance
// after field-of-view scaling.
struct FgSourceRecord {
    uint32_t seq;
    uint32_t hash;
    uint32_t site;
    int32_t x, y, z;
    int32_t h;
};

struct DomeProbeSlot {
    uint32_t site;
    uint32_t count;
    int32_t max_sz3;
};

// The whole cell as it was before its first change in the checkpoint, so undoing a change is a
// plain copy back. The pointer leads into s_geom_cache, hence a record has a meaning only for the
// table it was taken from.
struct GckJournalRecord {
    GteGeomCell *cell;
    GteGeomCell saved;
};

// native is the value the command leaves in MAC0, after any re-signing, and later queries use it
// to tell whether they ask about this very result. The other fields count only while precise_valid
// is set.
struct NclipRecord {
    int32_t native;
    int8_t precise_sign;
    bool precise_valid;
    bool horizontal_saturated;
    uint32_t generation;
};

// Both bounds belong to the range and equal the clamp limits of the projected SXY. That gives 2048
// values per axis, which the row stride in screen_cell relies on.
constexpr int kScreenMin = -1024;
constexpr int kScreenMax = 1023;
constexpr size_t kScreenCells = size_t(2048) * 2048;
constexpr uint32_t kFgRingSize = 131072;
// Masking replaces the modulo, so the ring size has to stay a power of two.
constexpr uint32_t kFgRingMask = kFgRingSize - 1;
constexpr size_t kGckFirstJournal = 16384;
constexpr int kDomeSites = 32;
constexpr int kDomeProbeSlots = 48;
constexpr int kNclipSlots = 256;

// Precision timeline and its controls.
uint32_t s_geom_generation = 1;
// Nesting depth of speculative runs. While it is above 0, geometry lookups and stores are off and
// invalidations are held back until the outermost run ends.
int32_t s_speculative_depth = 0;
uint32_t s_speculative_timeline_invalidated = 0;
bool s_gte_replay_sandbox = false;
uint32_t s_gck_depth = 0;
struct {
    uint32_t generation;
    GteGeomCell *table;
    int32_t speculative_depth;
    uint32_t invalidated;
} s_gck_snapshot{};
uint64_t *s_gck_bits = nullptr; // one bit per geometry cell: journaled in this checkpoint
GckJournalRecord *s_gck_log = nullptr;
size_t s_gck_log_len = 0;
size_t s_gck_log_cap = 0;
// Set when a change could not be journaled. The rollback then can't trust the old generation and
// moves to a new one, which costs correction hits but never serves a wrong position.
bool s_gck_lossy = false;

// Geometry correction.
GteGeomCell *s_geom_cache = nullptr;
bool s_geom_enabled = false;
uint32_t s_geom_lookups = 0;
uint32_t s_geom_hits = 0;
uint32_t s_geom_miss_unrec = 0;
uint32_t s_geom_miss_ambig = 0;

// Frame-generation sources.
FgSourceCell *s_fgsrc = nullptr;
FgSourceRecord *s_fgsrc_ring = nullptr;
uint32_t s_fgsrc_seq = 0;

// Widescreen, dome and field of view.
int32_t s_ws_xnum = 1, s_ws_xden = 1;
uint32_t s_h_scale_num = 1, s_h_scale_den = 1;
int32_t s_ws_far_threshold = 900;
bool s_ws_suppress = false;
// The minimum starts at the largest int32, so the first sample replaces it. gte_ws_get_sz_stats
// returns to these same starting values after each read.
int32_t s_ws_sz_min = 0x7FFFFFFF, s_ws_sz_max = 0, s_ws_sz_n = 0, s_ws_sz_far = 0;
bool s_ws_dome_on = false;
int32_t s_ws_dome_num = 1, s_ws_dome_den = 1;
uint32_t s_ws_dome_call_sites[kDomeSites];
int s_ws_dome_call_site_count = 0;
bool s_dome_probe_on = false;
int32_t s_dome_probe_thr = 4000;
DomeProbeSlot s_dome_probe[kDomeProbeSlots];
bool s_fov_netplay_warned = false;

// Render pose and view.
GteRenderPose s_render_pose{};
// Derived from s_render_pose by gte_render_pose_set, so the projection doesn't compare nine matrix
// elements for each vertex.
bool s_render_rotate = false;
GteRenderView s_render_view{};

// Guest call site of the projection being run.
uint32_t s_projection_site = 0;

// NCLIP records, counters and statistics.
NclipRecord s_nclip_last{};
NclipRecord s_nclip_prev{};
uint64_t s_nclip_precise_hits = 0;
uint64_t s_nclip_fallbacks = 0;
uint64_t s_nclip_disagreements = 0;
bool s_nclip_exact_enabled = true;
NclipSiteStats s_nclip_func[kNclipSlots];
NclipSiteStats s_nclip_site[kNclipSlots];
uint32_t s_nclip_func_dropped = 0;
uint32_t s_nclip_site_dropped = 0;

// ---------------------------------------------------------------------------------------------
// Helpers
// ---------------------------------------------------------------------------------------------

inline bool on_screen(int32_t x, int32_t y)
{
    return x >= kScreenMin && x <= kScreenMax && y >= kScreenMin && y <= kScreenMax;
}

inline size_t screen_cell(int32_t x, int32_t y)
{
    // Row by row from the top left: (-1024, -1024) is cell 0, (0, 0) is 1024 * 2048 + 1024 =
    // 2098176 and (1023, 1023) is 4194303, the last one. Nothing is checked here, so callers test
    // on_screen or a tighter range first.
    return size_t(y - kScreenMin) * 2048 + size_t(x - kScreenMin);
}

inline int16_t packed_x(uint32_t sxy) { return static_cast<int16_t>(sxy & 0xFFFF); }
inline int16_t packed_y(uint32_t sxy) { return static_cast<int16_t>(sxy >> 16); }
inline uint32_t pack_xy(int16_t x, int16_t y)
{
    // The step through uint16_t stops sign extension: pack_xy(-1, 2) is 0x0002FFFF. Widening -1
    // directly would set all upper bits and destroy the y half.
    return static_cast<uint16_t>(x) | (static_cast<uint32_t>(static_cast<uint16_t>(y)) << 16);
}

inline uint32_t frame32() { return static_cast<uint32_t>(s_frame_count); }

template <typename T> inline int sign_of(T v) { return (v > 0) - (v < 0); }

// Every invalidation: the NCLIP records lose their precise signs and the generation moves on.
// After 2^32 - 1 bumps the generation would come back to values old cells still carry, so the
// table is cleared once and the count restarts at 1.
void generation_bump()
{
    s_nclip_last.precise_valid = false;
    s_nclip_prev.precise_valid = false;
    if (++s_geom_generation == 0) {
        if (s_geom_cache) std::memset(s_geom_cache, 0, kScreenCells * sizeof(GteGeomCell));
        // Generation 0 is left out because zero-filled cells carry it; as long as it is never
        // current, an untouched cell always reads as stale.
        s_geom_generation = 1;
    }
}

// Saves a geometry cell before its first change inside an open checkpoint.
void gck_journal(GteGeomCell *cell)
{
    // The bitmap and the rollback index cells relative to s_geom_cache, so a cell can be journaled
    // only if that is still the table the checkpoint began with. Otherwise the change goes ahead
    // unrecorded and the checkpoint is marked lossy.
    if (s_geom_cache != s_gck_snapshot.table || !s_gck_bits) {
        s_gck_lossy = true;
        return;
    }
    const size_t idx = static_cast<size_t>(cell - s_geom_cache);
    uint64_t &word = s_gck_bits[idx / 64];
    const uint64_t bit = uint64_t(1) << (idx % 64);
    // Only the first change is saved. A second record would hold a value written inside the pass,
    // and the cell needs no more than its state from before it.
    if (word & bit) return;
    if (s_gck_log_len == s_gck_log_cap) {
        const size_t cap = s_gck_log_cap ? s_gck_log_cap * 2 : kGckFirstJournal;
        // The result goes into a separate pointer because realloc leaves the old block valid when
        // it fails: the records gathered so far stay usable for the rollback.
        auto *grown = static_cast<GckJournalRecord *>(std::realloc(s_gck_log, cap * sizeof(GckJournalRecord)));
        if (!grown) {
            s_gck_lossy = true;
            return;
        }
        s_gck_log = grown;
        s_gck_log_cap = cap;
    }
    s_gck_log[s_gck_log_len++] = GckJournalRecord{cell, *cell};
    // Marked only after the record is in place, so a set bit always has a matching journal entry.
    word |= bit;
}

int geometry_lookup(uint32_t packed_sxy, int32_t *x, int32_t *y, bool count)
{
    // A lookup succeeds only for a cell that was written in the current generation and saw a
    // single precise position there. Counted lookups end in exactly one of hit, unrecorded or
    // ambiguous; positions off the tables and lookups made during speculation are not counted at
    // all.
    if (!s_geom_cache || !s_geom_enabled || s_speculative_depth != 0) return 0;
    const int32_t sx = packed_x(packed_sxy), sy = packed_y(packed_sxy);
    if (!on_screen(sx, sy)) return 0;
    if (count) ++s_geom_lookups;
    const GteGeomCell &cell = s_geom_cache[screen_cell(sx, sy)];
    if (cell.generation != s_geom_generation) {
        if (count) ++s_geom_miss_unrec;
        return 0;
    }
    if (cell.ambiguous) {
        if (count) ++s_geom_miss_ambig;
        return 0;
    }
    if (x) *x = cell.x;
    if (y) *y = cell.y;
    if (count) ++s_geom_hits;
    return 1;
}

// A record survives until 131072 newer ones have been noted: seq 5 and seq 131077 share slot 5,
// and the comparison exposes the older reference as dead.
inline bool fg_live(uint32_t seq) { return seq != 0 && s_fgsrc_ring[seq & kFgRingMask].seq == seq; }

inline bool fg_close(const FgSourceRecord &a, const FgSourceRecord &b)
{
    // Widened to 64 bits before subtracting, as the difference of two int32 coordinates can exceed
    // 32 bits. Sources at most 2 units apart on every axis count as the same point.
    return std::abs(int64_t(a.x) - b.x) <= 2 && std::abs(int64_t(a.y) - b.y) <= 2 &&
           std::abs(int64_t(a.z) - b.z) <= 2;
}

uint32_t fg_hash(uint32_t site, const Vec3 &v)
{
    // FNV-1a over the site and the three coordinates, each fed as four bytes, lowest first.
    // Coordinates go through uint16_t, so a negative one contributes two zero upper bytes. A
    // result of 0 is turned into 1.
    uint32_t h = 0x811C9DC5u;
    auto feed = [&h](uint32_t w) {
        for (int i = 0; i < 4; ++i) {
            h ^= (w >> (8 * i)) & 0xFF;
            h *= 0x01000193u;
        }
    };
    feed(site);
    feed(static_cast<uint16_t>(v.x));
    feed(static_cast<uint16_t>(v.y));
    feed(static_cast<uint16_t>(v.z));
    return h ? h : 1;
}

// Open addressing over 256 slots starting at the top byte of a multiplicative hash; a full table
// drops the update and counts it.
NclipSiteStats *stats_slot(NclipSiteStats *table, uint32_t key, uint32_t &dropped)
{
    // The shift by 24 leaves 0 to 255, which fits kNclipSlots exactly; a different table size
    // needs a different shift. Key 0 marks a free slot, so callers pass 1 in its place. Single
    // entries are never removed, which is why the search may stop at the first free slot.
    const uint32_t start = (key * 0x9E3779B1u) >> 24;
    for (uint32_t i = 0; i < kNclipSlots; ++i) {
        NclipSiteStats &slot = table[(start + i) & (kNclipSlots - 1)];
        if (slot.key == key) return &slot;
        if (slot.key == 0) {
            slot.key = key;
            return &slot;
        }
    }
    ++dropped;
    return nullptr;
}

int copy_stats(const NclipSiteStats *table, NclipSiteStats *out, int capacity)
{
    // Entries come out in slot order, which follows the hash and not the address or the count.
    // Those beyond the capacity are left out.
    int n = 0;
    for (int i = 0; i < kNclipSlots && n < capacity; ++i)
        if (table[i].key != 0) out[n++] = table[i];
    return n;
}

inline bool suppressed() { return s_gte_replay_sandbox || s_speculative_depth != 0; }

bool dome_site_configured(uint32_t site)
{
    // The list holds addresses reduced to their low 29 bits, so a site matches only if it is given
    // in that form.
    for (int i = 0; i < s_ws_dome_call_site_count; ++i)
        if (s_ws_dome_call_sites[i] == site) return true;
    return false;
}

void dome_probe_note(uint32_t site, int32_t sz3)
{
    DomeProbeSlot *slot = nullptr;
    for (DomeProbeSlot &p : s_dome_probe) {
        if (p.count != 0 && p.site == site) {
            slot = &p;
            break;
        }
        // Remembers the first free slot but keeps searching, since the site may have an entry
        // further on. With all 48 slots taken by other sites the note is dropped.
        if (!slot && p.count == 0) slot = &p;
    }
    if (!slot) return;
    slot->site = site;
    ++slot->count;
    slot->max_sz3 = std::max(slot->max_sz3, sz3);
}

// How the horizontal product of one vertex was widened or narrowed.
struct HorizontalScale {
    int64_t num = 1, den = 1;
    bool squeezed = false;
    bool domed = false;
};

// Widescreen squeeze of near geometry, dome expansion of far geometry (screen X before the
// offset). Far tests record SZ3 statistics unless replaying.
HorizontalScale horizontal_scale(int64_t &x, int32_t sz3, uint32_t site, bool replaying)
{
    HorizontalScale hs;
    auto far_test = [&]() {
        if (!replaying) {
            s_ws_sz_min = std::min(s_ws_sz_min, sz3);
            s_ws_sz_max = std::max(s_ws_sz_max, sz3);
            ++s_ws_sz_n;
        }
        return sz3 >= s_ws_far_threshold;
    };
    auto squeeze = [&]() {
        // Multiplies before dividing, in 64 bits, so no precision is lost first; the division
        // rounds towards zero. At 3/4, a term of 400 pixels (400 << 16) becomes 300 << 16.
        x = x * s_ws_xnum / s_ws_xden;
        hs = HorizontalScale{s_ws_xnum, s_ws_xden, true, false};
    };
    auto dome_test = [&]() {
        // far_test stands last because it records statistics: depths are sampled here only when
        // the dome is switched on, has a real ratio and the output isn't native 4:3.
        if (s_ws_dome_on && s_ws_dome_num != s_ws_dome_den && !psx_device_ws_present_native_43() && far_test()) {
            x = x * s_ws_dome_num / s_ws_dome_den;
            if (!replaying) ++s_ws_sz_far;
            hs = HorizontalScale{s_ws_dome_num, s_ws_dome_den, false, true};
        }
    };

    // Configured dome sites are never squeezed, whatever the display aspect: their vertices are
    // either expanded when far or left as they are.
    if (dome_site_configured(site)) {
        dome_test();
        return hs;
    }
    const bool wide = s_ws_xnum != s_ws_xden && !psx_device_ws_present_native_43();
    // With suppression on, depth decides: near vertices are squeezed and far ones keep their full
    // width, where the dome may widen them further. Without suppression every vertex is squeezed,
    // and the dome gets its turn only if there is no squeeze to apply.
    if (wide && s_ws_suppress) {
        if (!far_test()) {
            squeeze();
        } else {
            if (!replaying) ++s_ws_sz_far;
            dome_test();
        }
    } else if (wide) {
        squeeze();
    } else {
        dome_test();
    }
    return hs;
}

// Writes the sub-pixel position of a projected vertex into its screen cell. The clamp values
// -1024 and 1023 stand for every position beyond the edge, so they are never recorded.
void geometry_store(int32_t sx2, int32_t sy2, int64_t sx_acc, int64_t sy_acc)
{
    if (s_speculative_depth != 0 || s_gte_replay_sandbox || !s_geom_enabled || !s_geom_cache) return;
    if (!pgxp_position_fallback()) return;
    if (sx2 < kScreenMin + 1 || sx2 > kScreenMax - 1 || sy2 < kScreenMin + 1 || sy2 > kScreenMax - 1) return;
    GteGeomCell *cell = &s_geom_cache[screen_cell(sx2, sy2)];
    // Has to come before the writes below, since it saves the cell's present contents.
    if (s_gck_depth != 0) gck_journal(cell);
    // The casts lose nothing: the range test above leaves only positions that weren't clamped,
    // whose 16.16 accumulators lie well inside 32 bits.
    const int32_t x = static_cast<int32_t>(sx_acc), y = static_cast<int32_t>(sy_acc);
    if (cell->generation != s_geom_generation) {
        *cell = GteGeomCell{x, y, s_geom_generation, 0};
    } else if (cell->x != x || cell->y != y) {
        // The first position stays stored but is no longer handed out. The mark holds until the
        // cell is written in a later generation; a repeat of the same position doesn't set it.
        cell->ambiguous = 1;
    }
}

// 2^28 in 16.16 is 4096 pixels. The limit makes the later casts to int32 exact.
inline int64_t clamp_precise(int64_t v) { return std::clamp<int64_t>(v, -(int64_t(1) << 28), (int64_t(1) << 28) - 1); }

} // namespace

// ---------------------------------------------------------------------------------------------
// Services to the rest of the GTE
// ---------------------------------------------------------------------------------------------

bool gte_replay_sandbox_active() { return s_gte_replay_sandbox; }

void gte_set_projection_site(uint32_t site) { s_projection_site = site; }

uint32_t gte_h_scaled(uint16_t h)
{
    // Equal terms mean no scaling, so H passes through untouched and netplay has nothing to warn
    // about.
    if (s_h_scale_num == s_h_scale_den) return h;
    if (h == 0) return 0;
    if (psx_host_netplay_active()) {
        // Both peers must project identically; a local field-of-view choice would desync them.
        if (!s_fov_netplay_warned) {
            s_fov_netplay_warned = true;
            std::fprintf(stderr, "vandoriel: fov_scale ignored while netplay is active\n");
        }
        return h;
    }
    const uint64_t p = uint64_t(h) * s_h_scale_num;
    // A non-zero H never scales down to 0, and the cap below keeps it in 16 bits. H = 320 at 3/2
    // gives 480; H = 1 at 1/2 would divide to 0 and gives 1 instead.
    if (p < s_h_scale_den) return 1;
    return static_cast<uint32_t>(std::min<uint64_t>(p / s_h_scale_den, 0xFFFF));
}

void fgsrc_note(const GTEState &s, uint32_t packed_sxy, uint32_t site, const Vec3 &v)
{
    if (!s_fgsrc) return;
    const int32_t sx = packed_x(packed_sxy), sy = packed_y(packed_sxy);
    if (!on_screen(sx, sy)) return;

    // Number 0 means "no source" in the cells, so the counter skips it when it wraps.
    if (++s_fgsrc_seq == 0) s_fgsrc_seq = 1;
    const uint32_t seq = s_fgsrc_seq;
    FgSourceRecord &rec = s_fgsrc_ring[seq & kFgRingMask];
    const int32_t vin[3] = {v.x, v.y, v.z};
    int32_t cam[3];
    for (int r = 0; r < 3; ++r) {
        // The camera position is worked out again from the registers with plain 64-bit sums: no
        // flags are raised, nothing wraps at 44 bits, and the render pose and view offset stay out
        // of it. The recorded position thus doesn't move with them.
        const int64_t sum = (int64_t(s.TR[r]) << 12) + int64_t(s.RT[r][0]) * vin[0] +
                            int64_t(s.RT[r][1]) * vin[1] + int64_t(s.RT[r][2]) * vin[2];
        cam[r] = static_cast<int32_t>(sum >> 12);
    }
    rec = FgSourceRecord{seq, fg_hash(site, v), site, cam[0], cam[1], cam[2],
                         static_cast<int32_t>(gte_h_scaled(s.H))};

    FgSourceCell &cell = s_fgsrc[screen_cell(sx, sy)];
    const uint32_t now = (frame32() + 1) & 0x7FFFFFFF;
    // The first source of a frame discards whatever earlier frames left, ambiguity included.
    if ((cell.stamp >> 1) != now) {
        cell = FgSourceCell{seq, 0, now << 1};
        return;
    }
    if (fg_live(cell.primary) && fg_close(s_fgsrc_ring[cell.primary & kFgRingMask], rec)) {
        // Of two sources at nearly the same point the one with the smaller hash is kept, so the
        // choice between the two doesn't depend on which was projected first.
        if (rec.hash < s_fgsrc_ring[cell.primary & kFgRingMask].hash) cell.primary = seq;
        return;
    }
    if (cell.secondary == 0) {
        cell.secondary = seq;
    } else if (!fg_live(cell.secondary) || !fg_close(s_fgsrc_ring[cell.secondary & kFgRingMask], rec)) {
        cell.stamp |= 1; // a third distinct source: nobody can tell which one drew here
    } else if (rec.hash < s_fgsrc_ring[cell.secondary & kFgRingMask].hash) {
        cell.secondary = seq;
    }
}

// ---------------------------------------------------------------------------------------------
// Perspective projection
// ---------------------------------------------------------------------------------------------

void gte_rtps_internal(GTEState &s, uint32_t cmd, const Vec3 &v, bool last)
{
    // Projects one vertex and pushes it onto the SZ and SXY queues. The console path runs in a
    // fixed order: camera sums, MAC and IR, depth, divide, screen position. Precise vertices and
    // geometry cells are fed from the same accumulators afterwards. last is set for the final
    // vertex of a command, because only that one computes the depth-cue values MAC0 and IR0.
    const int shift = cmd_shift(cmd);
    const bool lm = cmd_lm(cmd);
    const bool replaying = s_gte_replay_sandbox;
    const int64_t view[3] = {s_render_view.x, s_render_view.y, s_render_view.z};
    const int32_t vin[3] = {v.x, v.y, v.z};

    // Camera space: TR << 12 + RT . V, checked and wrapped after the first two additions. A view
    // offset moves the camera unless a pose rotation is in force, which applies it after rotating.
    int64_t sums[3];
    for (int r = 0; r < 3; ++r) {
        const int64_t tr = int64_t(s.TR[r]) + (s_render_rotate ? 0 : view[r]);
        int64_t acc = mac_step(s, r + 1, (tr << 12) + int64_t(s.RT[r][0]) * vin[0]);
        acc = mac_step(s, r + 1, acc + int64_t(s.RT[r][1]) * vin[1]);
        // The third sum stays unchecked for now: a pose rotation works on the complete sums, and
        // the final check and wrap follow once it is done.
        sums[r] = acc + int64_t(s.RT[r][2]) * vin[2];
    }
    if (s_render_rotate) {
        // Rotation elements have 12 fractional bits, 4096 being 1.0, so the shift brings the
        // products back to the scale of the sums. The view offset is multiplied by 4096 to match
        // TR << 12.
        const int32_t *R = s_render_pose.rotation;
        const int64_t m[3] = {sums[0], sums[1], sums[2]};
        for (int n = 0; n < 3; ++n)
            sums[n] = ((R[3 * n] * m[0] + R[3 * n + 1] * m[1] + R[3 * n + 2] * m[2]) >> 12) + view[n] * 4096;
    }
    for (int r = 0; r < 3; ++r) {
        sums[r] = mac_step(s, r + 1, sums[r]);
        s.MAC[r + 1] = static_cast<int32_t>(sums[r] >> shift);
    }
    s.IR[1] = saturate_ir(s, 1, s.MAC[1], lm);
    s.IR[2] = saturate_ir(s, 2, s.MAC[2], lm);

    // The console saturates IR3 from MAC3 but flags it from the depth (MAC3 sum >> 12), whatever
    // sf and lm are.
    const int64_t depth = sums[2] >> 12;
    // With sf = 0 and MAC3 = 0x9000 the depth is 9: IR3 is cut to 0x7FFF, yet no IR3 flag is
    // raised, because 9 lies within the range tested for the flag.
    s.IR[3] = static_cast<int16_t>(std::clamp<int32_t>(s.MAC[3], lm ? 0 : -0x8000, 0x7FFF));
    if (depth < -0x8000 || depth > 0x7FFF) s.FLAG |= ir_flag(3);

    // The queue moves up before the new depth is written; the other way round the previous SZ3
    // would be lost. SXY below follows the same pattern.
    s.SZ[0] = s.SZ[1];
    s.SZ[1] = s.SZ[2];
    s.SZ[2] = s.SZ[3];
    if (depth < 0 || depth > 0xFFFF) s.FLAG |= kFlagSz3Otz;
    s.SZ[3] = static_cast<uint16_t>(std::clamp<int64_t>(depth, 0, 0xFFFF));
    const int32_t sz3 = s.SZ[3];

    const uint32_t h = gte_h_scaled(s.H);
    uint32_t n;
    // n is h / sz3 with 16 fractional bits. H = 320 at depth 640 gives about 0x8000, one half. At
    // depth 160 the test h >= 2 * sz3 holds, so n is 0x1FFFF and the divide flag is set. Depth 0
    // always takes that path.
    if (!gte_divide(h, s.SZ[3], n)) s.FLAG |= kFlagDivide;

    int64_t x = int64_t(s.IR[1]) * n;
    const uint32_t site = s_projection_site;
    // Changes x in place and returns the ratio it used, so the precise projection further down can
    // apply the same one.
    const HorizontalScale hscale = horizontal_scale(x, sz3, site, replaying);

    if (!replaying && s_dome_probe_on && sz3 >= s_dome_probe_thr) dome_probe_note(site, sz3);

    // The pose divides by the depth itself instead of using n, so depth 0 has to fall back to the
    // console path.
    const bool pose_projection = s_render_pose.size != 0 && s_render_pose.projection_mode != 0 && sz3 != 0;
    int64_t sx_acc, sy_acc;
    if (pose_projection) {
        int64_t a = int64_t(s.IR[1]) * s_render_pose.focal_x / sz3;
        int64_t b = int64_t(s.IR[2]) * s_render_pose.focal_y / sz3;
        // Carries the game's own zoom over to the pose: with h equal to the reference the focal
        // terms stay as they are, with twice the reference they double. The squeezed or expanded x
        // isn't used in this branch.
        if (s_render_pose.projection_ref_h != 0) {
            a = a * int64_t(h) / int64_t(s_render_pose.projection_ref_h);
            b = b * int64_t(h) / int64_t(s_render_pose.projection_ref_h);
        }
        sx_acc = int64_t(s.OFX) + s_render_pose.offset_x + a;
        sy_acc = int64_t(s.OFY) + s_render_pose.offset_y + b;
    } else {
        sx_acc = int64_t(s.OFX) + x;
        sy_acc = int64_t(s.OFY) + int64_t(s.IR[2]) * n;
    }
    // Flags an accumulator outside 32 bits. The screen position is still taken from the full
    // 64-bit value, so a far overshoot clamps to the correct edge instead of wrapping round to the
    // other side.
    mac0_check(s, sx_acc);
    mac0_check(s, sy_acc);

    const int64_t sx = sx_acc >> 16, sy = sy_acc >> 16;
    if (sx < -0x400 || sx > 0x3FF) s.FLAG |= kFlagSx2;
    if (sy < -0x400 || sy > 0x3FF) s.FLAG |= kFlagSy2;
    const ScreenXY sxy{static_cast<int16_t>(std::clamp<int64_t>(sx, -0x400, 0x3FF)),
                       static_cast<int16_t>(std::clamp<int64_t>(sy, -0x400, 0x3FF))};
    s.SXY[0] = s.SXY[1];
    s.SXY[1] = s.SXY[2];
    // The fourth entry mirrors the newest position, which keeps SXYP equal to SXY2.
    s.SXY[2] = s.SXY[3] = sxy;
    const uint32_t word = pack_xy(sxy.x, sxy.y);

    if (!replaying) {
        int64_t px = clamp_precise(sx_acc), py = clamp_precise(sy_acc);
        if (pose_projection) {
            pgxp_gte_push_sxy(static_cast<int32_t>(px), static_cast<int32_t>(py), s.SZ[3], word);
        } else {
            // The refined position replaces the console accumulators only if it can be computed
            // and is accepted against the packed integer position. Otherwise the values set above
            // are pushed.
            if (pgxp_preserve_projection() && pgxp_active()) {
                int32_t rx, ry;
                if (pgxp_project_precise(sums[0], sums[1], sums[2], shift, s.IR[1], s.IR[2], s.SZ[3], h,
                                         s.OFX, s.OFY, hscale.num, hscale.den, &rx, &ry) &&
                    pgxp_ppp_accept(rx, ry, word)) {
                    px = rx;
                    py = ry;
                }
            }
            pgxp_gte_push_sxy(static_cast<int32_t>(px), static_cast<int32_t>(py), s.SZ[3], word);
            // Only with a shift of 12 is MAC1 in the same units as depth; without the shift it
            // would be 4096 times too large for the quotient x / z.
            if (pgxp_projection_tracking() && shift == 12 && !lm) {
                // Homogeneous screen position: x / z and y / z give the screen accumulators in
                // pixels. The horizontal ratio scales the projected term only, as it scaled IR1 * n
                // above, never the screen offset.
                const double z = static_cast<double>(depth);
                double hx = double(s.MAC[1]) * h;
                if (hscale.squeezed) {
                    hx = hx * s_ws_xnum / s_ws_xden;
                } else if (s_ws_dome_on && s_ws_dome_num != s_ws_dome_den && !psx_device_ws_present_native_43() &&
                           sz3 >= s_ws_far_threshold) {
                    hx = hx * s_ws_dome_num / s_ws_dome_den;
                }
                const double px_proj = z * s.OFX / 65536.0 + hx;
                const PgxpProjection rec{static_cast<float>(px_proj),
                                         static_cast<float>(z * s.OFY / 65536.0 + double(s.MAC[2]) * h),
                                         static_cast<float>(z), static_cast<float>(h * 0.5)};
                pgxp_gte_set_projection(&rec);
            }
        }
    }

    geometry_store(sxy.x, sxy.y, sx_acc, sy_acc);

    if (last) {
        // Depth cueing: the quotient times DQA plus DQB, with 0x1000 in IR0 standing for 1.0. A
        // MAC0 of 0x800000 gives IR0 = 0x800, one half; results outside 0 to 0x1000 are clamped
        // and flagged.
        const int64_t mac0 = int64_t(n) * s.DQA + s.DQB;
        mac0_check(s, mac0);
        s.MAC[0] = static_cast<int32_t>(mac0);
        const int64_t ir0 = mac0 >> 12;
        if (ir0 < 0 || ir0 > 0x1000) s.FLAG |= kFlagIr0;
        s.IR[0] = static_cast<int16_t>(std::clamp<int64_t>(ir0, 0, 0x1000));
    }
}

void gte_rtps(GTEState &s, uint32_t cmd)
{
    command_begin(s);
    gte_rtps_internal(s, cmd, s.V[0], true);
    command_finish(s);
}

void gte_rtpt(GTEState &s, uint32_t cmd)
{
    // The flags of all three vertices gather in one FLAG word, as begin and finish enclose the
    // whole command. Afterwards SXY0-2 hold V0-V2, SZ1-3 their depths, and SZ0 the SZ3 from before
    // the command.
    command_begin(s);
    gte_rtps_internal(s, cmd, s.V[0], false);
    gte_rtps_internal(s, cmd, s.V[1], false);
    gte_rtps_internal(s, cmd, s.V[2], true);
    command_finish(s);
}

// ---------------------------------------------------------------------------------------------
// NCLIP
// ---------------------------------------------------------------------------------------------

void gte_nclip(GTEState &s, uint32_t)
{
    command_begin(s);
    const int64_t x0 = s.SXY[0].x, y0 = s.SXY[0].y;
    const int64_t x1 = s.SXY[1].x, y1 = s.SXY[1].y;
    const int64_t x2 = s.SXY[2].x, y2 = s.SXY[2].y;
    // Twice the signed area of the screen triangle: corners (0,0), (10,0) and (0,10) give 100, and
    // swapping two of them gives -100. Corners may hold any 16-bit value, so the sum can exceed 32
    // bits and is formed in 64.
    const int64_t area = x0 * y1 + x1 * y2 + x2 * y0 - x0 * y2 - x1 * y0 - x2 * y1;
    mac0_check(s, area);
    int32_t m = static_cast<int32_t>(area);

    const bool replaying = s_gte_replay_sandbox;
    const bool speculating = s_speculative_depth != 0;
    const uint32_t words[3] = {pack_xy(s.SXY[0].x, s.SXY[0].y), pack_xy(s.SXY[1].x, s.SXY[1].y),
                               pack_xy(s.SXY[2].x, s.SXY[2].y)};

    // Precise re-sign: a sliver whose integer corners collapse can wind the wrong way.
    if (s_geom_enabled && !replaying && !speculating && !psx_overlay_shadow_diff_running()) {
        int64_t p = 0;
        if (pgxp_gte_nclip_precise(words[0], words[1], words[2], &p) && p != 0) {
            const int sp = sign_of(p);
            if (sp != sign_of(m)) {
                const int culling = pgxp_culling();
                if (culling) {
                    // p is taken to have 32 fractional bits and is rounded to the nearest whole:
                    // 1.5 becomes 2. An area of 0.25 would round to 0 and lose its sign, hence the
                    // lower bound of 1. With culling off, MAC0 keeps the console's value and the
                    // disagreement is only noted.
                    const uint64_t mag = (static_cast<uint64_t>(p < 0 ? -p : p) + (uint64_t(1) << 31)) >> 32;
                    m = sp * static_cast<int32_t>(std::clamp<uint64_t>(mag, 1, 0x7FFFFFFF));
                }
                pgxp_note_nclip(1, culling);
            }
        }
    }

    // The last two results are kept, so a caller that runs two NCLIPs before testing the first can
    // still ask about it. During replay or speculation neither record offers a precise sign.
    s_nclip_prev = s_nclip_last;
    if (replaying || speculating) s_nclip_prev.precise_valid = false;
    s_nclip_last = NclipRecord{m, 0, false, false, 0};

    if (psx_device_ws_precise_nclip_enabled() && !replaying && !speculating) {
        int32_t px[3], py[3];
        bool all = true;
        for (uint32_t i = 0; i < 3 && all; ++i)
            all = pgxp_get_gte_sxy_checked(i, words[i], 1, &px[i], &py[i]) != 0;
        if (all) {
            ++s_nclip_precise_hits;
            // Expands to the same terms as the integer area above, so the two signs can be
            // compared directly.
            const int64_t w = (int64_t(px[1]) - px[0]) * (int64_t(py[2]) - py[0]) -
                              (int64_t(px[2]) - px[0]) * (int64_t(py[1]) - py[0]);
            s_nclip_last.precise_sign = static_cast<int8_t>(sign_of(w));
            s_nclip_last.precise_valid = true;
            s_nclip_last.generation = s_geom_generation;

            // Horizontally saturated: the integer corners were clamped at the left or right
            // bound, but the precise vertices agree with them everywhere else.
            const int32_t half_h = static_cast<int32_t>(gte_h_scaled(s.H) / 2);
            bool consistent = true, clamped_any = false;
            for (int i = 0; i < 3; ++i) {
                const int32_t depth = s.SZ[i + 1];
                const int32_t xi = px[i] >> 16, yi = py[i] >> 16;
                const int32_t sxi = s.SXY[i].x;
                // A precise x of 1100 packed as 1023 counts as clamped. A precise 1023 packed as
                // 1023 doesn't, but it agrees with the integer corner and so stays consistent.
                const bool clamped = (sxi == 1023 && xi >= 1024) || (sxi == -1024 && xi < -1024);
                clamped_any |= clamped;
                consistent &= depth != 0 && depth >= half_h && xi >= -4095 && xi <= 4095 &&
                              yi == s.SXY[i].y && (xi == sxi || clamped);
            }
            s_nclip_last.horizontal_saturated = consistent && clamped_any;

            // A zero integer area against a non-zero precise one counts as a disagreement; a zero
            // precise area never does.
            const bool disagree = (w < 0 && m >= 0) || (w > 0 && m <= 0);
            if (disagree) ++s_nclip_disagreements;

            const uint32_t key = g_debug_last_store_pc ? g_debug_last_store_pc : 1;
            if (NclipSiteStats *rec = stats_slot(s_nclip_func, key, s_nclip_func_dropped)) {
                ++rec->count;
                if (disagree) ++rec->a;
                bool at_bound = false;
                for (int i = 0; i < 3; ++i)
                    at_bound |= s.SXY[i].x == -1024 || s.SXY[i].x == 1023 || s.SXY[i].y == -1024 ||
                                s.SXY[i].y == 1023;
                if (at_bound) ++rec->b;
                rec->last_frame = frame32();
            }
        } else {
            ++s_nclip_fallbacks;
        }
    }

    s.MAC[0] = m;
    command_finish(s);
}

} // namespace Vandoriel::GTE

// =============================================================================================
// C entry points
// =============================================================================================

using namespace Vandoriel::GTE;

extern "C" {

// ---- precision timeline ----

void gte_precision_timeline_invalidate(void)
{
    pgxp_invalidate_all();
    // During speculation the generation stays put and only the request is noted;
    // gte_precision_speculative_end carries it out once the outermost run is over. The PGXP state
    // is invalidated at once in either case.
    if (s_speculative_depth > 0) s_speculative_timeline_invalidated = 1;
    else generation_bump();
}

void gte_precision_speculative_begin(void)
{
    if (s_speculative_depth == 0) s_speculative_timeline_invalidated = 0;
    ++s_speculative_depth;
    pgxp_suppress_begin();
}

void gte_precision_speculative_end(void)
{
    // An end without a begin is ignored, which keeps the depth from going negative and the PGXP
    // suppression balanced.
    if (s_speculative_depth == 0) return;
    pgxp_suppress_end();
    if (--s_speculative_depth == 0 && s_speculative_timeline_invalidated) {
        generation_bump();
        s_speculative_timeline_invalidated = 0;
    }
}

int gte_precision_tracking_set(int on) { return pgxp_set_enabled(on); }

void gte_precision_store_word(uint32_t address, uint32_t reg)
{
    if (reg >= GTE_DATA_SXY0 && reg <= GTE_DATA_SXYP && !s_gte_replay_sandbox)
        pgxp_store_gte_reg(address, reg);
}

void gte_precision_invalidate_word(void) {}

int gte_precision_load_word(uint32_t address, uint32_t word, int32_t *x, int32_t *y, uint16_t *z)
{
    if (s_speculative_depth != 0) return 0;
    return pgxp_load_precise_word(address, word, x, y, z);
}

int gte_replay_side_effects_begin(void)
{
    // The sandbox isn't counted. Result 1 tells the caller that it opened the sandbox and has to
    // end it. A nested caller gets 0 and must not, because a single end closes it for everyone.
    if (s_gte_replay_sandbox) return 0;
    s_gte_replay_sandbox = true;
    pgxp_suppress_begin();
    return 1;
}

void gte_replay_side_effects_end(void)
{
    if (!s_gte_replay_sandbox) return;
    pgxp_suppress_end();
    s_gte_replay_sandbox = false;
}

void gte_precision_checkpoint_begin(void)
{
    pgxp_checkpoint_begin();
    if (s_gck_depth++ != 0) return; // nested checkpoints share the outermost one
    // Allocated once and kept: 65536 words for 4194304 cells. It needs no clearing here, since
    // each rollback resets the bits it set. If the allocation fails, gck_journal finds no bitmap
    // and marks the checkpoint lossy.
    if (s_geom_cache && !s_gck_bits)
        s_gck_bits = static_cast<uint64_t *>(std::calloc(kScreenCells / 64, sizeof(uint64_t)));
    s_gck_log_len = 0;
    s_gck_snapshot.generation = s_geom_generation;
    s_gck_snapshot.table = s_geom_cache;
    s_gck_snapshot.speculative_depth = s_speculative_depth;
    s_gck_snapshot.invalidated = s_speculative_timeline_invalidated;
}

void gte_precision_checkpoint_rollback(void)
{
    if (s_gck_depth == 0) {
        pgxp_checkpoint_rollback();
        return;
    }
    if (--s_gck_depth != 0) {
        // Each path through this function rolls PGXP back exactly once, matching the one call in
        // every begin. The geometry journal is replayed only when the outermost checkpoint closes.
        pgxp_checkpoint_rollback();
        return;
    }
    for (size_t i = s_gck_log_len; i-- > 0;) {
        const GckJournalRecord &rec = s_gck_log[i];
        *rec.cell = rec.saved;
        const size_t idx = static_cast<size_t>(rec.cell - s_geom_cache);
        // Clears just the bits of journaled cells, so the cost follows the size of the pass and
        // not that of the table.
        s_gck_bits[idx / 64] &= ~(uint64_t(1) << (idx % 64));
    }
    s_gck_log_len = 0;
    s_speculative_depth = s_gck_snapshot.speculative_depth;
    s_speculative_timeline_invalidated = s_gck_snapshot.invalidated;
    // Going back to the old generation makes entries from before the pass valid again. That is
    // sound only if every changed cell was restored, since an unrecorded write could otherwise
    // pass for a current entry. A smaller generation than the saved one means the counter wrapped
    // and the table was cleared.
    if (!s_gck_lossy && s_geom_cache == s_gck_snapshot.table && s_geom_generation >= s_gck_snapshot.generation) {
        s_geom_generation = s_gck_snapshot.generation;
    } else {
        // Some change went unjournaled: make every cell written during the pass stale instead.
        s_gck_lossy = false;
        generation_bump();
    }
    pgxp_checkpoint_rollback();
}

// ---- geometry correction ----

void gte_geometry_correction_set(int on)
{
    s_geom_enabled = on != 0;
    s_geom_lookups = s_geom_hits = s_geom_miss_unrec = s_geom_miss_ambig = 0;
    if (s_geom_enabled && !s_geom_cache) {
        // 4194304 cells of 16 bytes, 64 MiB. Switching correction off keeps the table, and if the
        // allocation fails correction simply stays off.
        s_geom_cache = static_cast<GteGeomCell *>(std::calloc(kScreenCells, sizeof(GteGeomCell)));
        if (!s_geom_cache) s_geom_enabled = false;
    }
    // Runs for on and off alike: positions recorded before the switch must not answer lookups
    // after it.
    generation_bump();
    psx_device_pgxp_rederive_enable();
}

int gte_geometry_correction_enabled(void) { return s_geom_enabled; }
uint32_t gte_geometry_correction_hits(void) { return s_geom_hits; }

void gte_geometry_correction_stats(uint32_t *lookups, uint32_t *hits, uint32_t *stale_misses,
                                   uint32_t *ambiguous_misses)
{
    if (lookups) *lookups = s_geom_lookups;
    if (hits) *hits = s_geom_hits;
    if (stale_misses) *stale_misses = s_geom_miss_unrec;
    if (ambiguous_misses) *ambiguous_misses = s_geom_miss_ambig;
}

int gte_geometry_correction_lookup(uint32_t packed_sxy, int32_t *x, int32_t *y)
{
    return geometry_lookup(packed_sxy, x, y, true);
}

int gte_geometry_correction_lookup_probe(uint32_t packed_sxy, int32_t *x, int32_t *y)
{
    return geometry_lookup(packed_sxy, x, y, false);
}

// ---- frame-generation sources ----

void gte_fg_source_set(int on)
{
    if (on) {
        if (s_fgsrc) return;
        s_fgsrc = static_cast<FgSourceCell *>(std::calloc(kScreenCells, sizeof(FgSourceCell)));
        s_fgsrc_ring = static_cast<FgSourceRecord *>(std::calloc(kFgRingSize, sizeof(FgSourceRecord)));
        s_fgsrc_seq = 0;
        // Either both arrays exist or neither does, so the other functions need to test only
        // s_fgsrc. If one allocation fails, control falls through to the release below, where free
        // accepts the null pointer.
        if (s_fgsrc && s_fgsrc_ring) return;
    }
    std::free(s_fgsrc);
    std::free(s_fgsrc_ring);
    s_fgsrc = nullptr;
    s_fgsrc_ring = nullptr;
}

int gte_fg_source_enabled(void) { return s_fgsrc != nullptr; }

int gte_fg_source_lookup(uint32_t packed_sxy, GteFgSource *out)
{
    if (!s_fgsrc || !out) return 0;
    const int32_t sx = packed_x(packed_sxy), sy = packed_y(packed_sxy);
    if (!on_screen(sx, sy)) return 0;
    const FgSourceCell &cell = s_fgsrc[screen_cell(sx, sy)];
    if (cell.primary == 0 || (cell.stamp & 1)) return 0;
    // The sum is the age in frames. A cell written in frame 10 holds 11: in frame 14 this gives 14
    // - 11 + 1 = 4 and is accepted, in frame 15 it gives 5 and is refused. The mask keeps this
    // right when the frame number wraps.
    if (((frame32() - (cell.stamp >> 1) + 1) & 0x7FFFFFFF) > 4) return 0;
    int n = 0;
    auto emit = [&](uint32_t seq) {
        const FgSourceRecord &r = s_fgsrc_ring[seq & kFgRingMask];
        out[n++] = GteFgSource{r.hash, r.site, r.x, r.y, r.z, r.h};
    };
    // Up to two entries are written, so out needs room for two. A source whose ring slot has been
    // reused is left out, and the result can be 0 even for a recent cell.
    if (fg_live(cell.primary)) emit(cell.primary);
    if (cell.secondary != 0 && fg_live(cell.secondary)) emit(cell.secondary);
    return n;
}

// ---- widescreen, dome and field of view ----

void gte_set_display_aspect(int32_t num, int32_t den)
{
    if (num <= 0 || den <= 0) {
        s_ws_xnum = s_ws_xden = 1;
        return;
    }
    // Squeeze = (4:3) / aspect, reduced: 16:9 gives 3:4.
    const int64_t a = int64_t(4) * den, b = int64_t(3) * num;
    // Reducing the ratio makes 4:3 come out as 1/1, and horizontal_scale takes equal terms as "no
    // squeeze".
    const int64_t g = std::gcd(a, b);
    s_ws_xnum = static_cast<int32_t>(a / g);
    s_ws_xden = static_cast<int32_t>(b / g);
}

void gte_set_fov_scale(int32_t num, int32_t den)
{
    if (num <= 0 || den <= 0) {
        s_h_scale_num = s_h_scale_den = 1;
        return;
    }
    s_h_scale_num = static_cast<uint32_t>(num);
    s_h_scale_den = static_cast<uint32_t>(den);
}

void gte_ws_set_suppress(int on) { s_ws_suppress = on != 0; }
void gte_ws_set_far_threshold(int32_t value) { s_ws_far_threshold = value; }
int32_t gte_ws_get_far_threshold(void) { return s_ws_far_threshold; }

void gte_ws_get_sz_stats(int32_t *min, int32_t *max, int32_t *count, int32_t *far_count)
{
    // With no samples the minimum reads as 0 instead of its large starting value. Reading also
    // restarts the statistics, so each call covers the time since the previous one.
    if (min) *min = s_ws_sz_n == 0 ? 0 : s_ws_sz_min;
    if (max) *max = s_ws_sz_max;
    if (count) *count = s_ws_sz_n;
    if (far_count) *far_count = s_ws_sz_far;
    s_ws_sz_min = 0x7FFFFFFF;
    s_ws_sz_max = s_ws_sz_n = s_ws_sz_far = 0;
}

void gte_ws_set_dome_expand(int on, int32_t aspect_num, int32_t aspect_den)
{
    s_ws_dome_on = on != 0;
    // Only aspects wider than 4:3 expand. 16:9 gives 48/36, that is 4/3, the inverse of the 3/4
    // squeeze; 4:3 or narrower gives 1/1, which switches the expansion off.
    if (aspect_num > 0 && aspect_den > 0 && int64_t(4) * aspect_den < int64_t(3) * aspect_num) {
        s_ws_dome_num = 3 * aspect_num;
        s_ws_dome_den = 4 * aspect_den;
    } else {
        s_ws_dome_num = s_ws_dome_den = 1;
    }
}

void gte_ws_configure_dome_sites(const uint32_t *sites, int count)
{
    s_ws_dome_call_site_count = 0;
    if (!sites || count <= 0) return;
    const int n = std::min(count, kDomeSites);
    // Dropping the top three bits makes the cached and uncached views of an address equal:
    // 0x80012340 is stored as 0x00012340. Sites beyond the first 32 are ignored.
    for (int i = 0; i < n; ++i) s_ws_dome_call_sites[i] = sites[i] & 0x1FFFFFFF;
    s_ws_dome_call_site_count = n;
}

void gte_dome_probe(int on, int32_t threshold)
{
    s_dome_probe_on = on != 0;
    // A threshold of 0 or less keeps the previous one. Switching the probe on clears the old
    // counts, while switching it off leaves them there for a dump.
    if (threshold > 0) s_dome_probe_thr = threshold;
    if (s_dome_probe_on) std::memset(s_dome_probe, 0, sizeof s_dome_probe);
}

int gte_dome_probe_dump(uint32_t *sites, uint32_t *counts, int32_t *maxima, int capacity)
{
    int n = 0;
    for (const DomeProbeSlot &p : s_dome_probe) {
        if (n >= capacity) break;
        if (p.count == 0) continue;
        if (sites) sites[n] = p.site;
        if (counts) counts[n] = p.count;
        if (maxima) maxima[n] = p.max_sz3;
        ++n;
    }
    return n;
}

// ---- render pose and view ----

void gte_render_pose_set(const GteRenderPose *pose)
{
    if (!pose) return;
    s_render_pose = *pose;
    bool identity = true;
    // In a 3 x 3 matrix stored row by row, the indices 0, 4 and 8 are the diagonal. Identity is
    // therefore 4096 there and 0 elsewhere, and it skips the rotation step in the projection.
    for (int i = 0; i < 9; ++i) identity &= pose->rotation[i] == (i % 4 == 0 ? 4096 : 0);
    s_render_rotate = pose->size != 0 && !identity;
    s_render_view = GteRenderView{pose->view_x, pose->view_y, pose->view_z};
}

void gte_render_pose_get(GteRenderPose *pose)
{
    if (pose) *pose = s_render_pose;
}

void gte_render_view_set(const GteRenderView *view)
{
    if (!view) return;
    s_render_view = *view;
    // The view is held twice. Writing it through to the pose lets gte_render_pose_get return the
    // offset in force, just as setting a pose replaces the view.
    s_render_pose.view_x = view->x;
    s_render_pose.view_y = view->y;
    s_render_pose.view_z = view->z;
}

void gte_render_view_get(GteRenderView *view)
{
    if (view) *view = s_render_view;
}

// ---- NCLIP precise sign ----

void gte_nclip_exact_set_enabled(int on) { s_nclip_exact_enabled = on != 0; }
int gte_nclip_exact_enabled(void) { return s_nclip_exact_enabled; }

int gte_nclip_exact_sign(int32_t native_mac0, uint32_t site)
{
    const int s = sign_of(native_mac0);
    bool exact = false;
    int result = s;
    if (s_nclip_exact_enabled && s_nclip_last.precise_valid) {
        // The precise sign applies only if the caller's value is the one the last NCLIP left in
        // MAC0. Any other value gets its own sign back, as it does when the feature is off.
        exact = native_mac0 == s_nclip_last.native;
        if (exact) result = s_nclip_last.precise_sign;
    }
    if (!suppressed()) {
        // Site 0 would read as an empty slot; it is kept under key 1 as store PC 0 is.
        if (NclipSiteStats *rec = stats_slot(s_nclip_site, site ? site : 1, s_nclip_site_dropped)) {
            ++rec->count;
            if (exact && result != s) ++rec->a;
            if (!exact) ++rec->b;
            rec->last_frame = frame32();
        }
    }
    return result;
}

static int native_wide_sign(const NclipRecord &rec, int32_t native_mac0, int *sign)
{
    // Answers only for a triangle that was clamped sideways, with the same MAC0 and in the same
    // generation. On 0, *sign is left untouched, so callers must test the result before using it.
    if (!rec.precise_valid || !rec.horizontal_saturated || rec.native != native_mac0 ||
        rec.generation != s_geom_generation || suppressed())
        return 0;
    if (sign) *sign = rec.precise_sign;
    return 1;
}

int gte_nclip_native_wide_sign(int32_t native_mac0, int *sign)
{
    return native_wide_sign(s_nclip_last, native_mac0, sign);
}

int gte_nclip_native_wide_previous_sign(int32_t native_mac0, int *sign)
{
    return native_wide_sign(s_nclip_prev, native_mac0, sign);
}

void gte_nclip_precise_stats(uint64_t *hits, uint64_t *fallbacks, uint64_t *disagreements)
{
    if (hits) *hits = s_nclip_precise_hits;
    if (fallbacks) *fallbacks = s_nclip_fallbacks;
    if (disagreements) *disagreements = s_nclip_disagreements;
}

int gte_nclip_func_stats(NclipSiteStats *records, int capacity)
{
    return records ? copy_stats(s_nclip_func, records, capacity) : 0;
}

int gte_nclip_site_stats(NclipSiteStats *records, int capacity)
{
    return records ? copy_stats(s_nclip_site, records, capacity) : 0;
}

void gte_nclip_stats_reset(void)
{
    // Zeroed keys free the slots for new sites. The running totals reported by
    // gte_nclip_precise_stats aren't touched.
    std::memset(s_nclip_func, 0, sizeof s_nclip_func);
    std::memset(s_nclip_site, 0, sizeof s_nclip_site);
    s_nclip_func_dropped = s_nclip_site_dropped = 0;
}

// ---- diagnostics: the GTE rings are not recorded ----

static int empty_json(char *buf, size_t size)
{
    if (buf && size) buf[0] = '\0';
    return 0;
}

uint64_t gte_rtp_ring_total(void) { return 0; }
uint64_t gte_latch_total(void) { return 0; }
uint64_t gte_intpl_ring_total(void) { return 0; }
int gte_rtp_ring_dump_json(char *buf, size_t size, int, int, uint32_t, int, int) { return empty_json(buf, size); }
int gte_intpl_ring_dump_json(char *buf, size_t size, int, int, uint32_t, int) { return empty_json(buf, size); }
int gte_fstat_dump_json(char *buf, size_t size, int) { return empty_json(buf, size); }
int gte_latch_dump_json(char *buf, size_t size, int) { return empty_json(buf, size); }

// ---- projection-scale configuration ----

double psx_projection_scale_load_config(const char *path)
{
    // Declared outside the try block because the message after it needs it. Errors thrown by the
    // parser or the checks end up here as text and don't leave this C entry point; a missing
    // section or key returns 1.0 silently.
    std::string reason;
    try {
        if (!path) throw std::runtime_error("no file given");
        std::string why, bytes;
        if (!VandorielV4::host_read_file(path, kMaxConfigBytes, bytes, &why))
            throw std::runtime_error(std::string(path) + ": " + why);
        if (std::string refusal = VandorielV4::toml_precheck(bytes, path); !refusal.empty())
            throw std::runtime_error(refusal);
        std::istringstream text(bytes);
        const toml::value root = toml::parse(text, path);
        if (!root.is_table() || !root.contains("video")) return 1.0;
        const toml::value &video = toml::find(root, "video");
        if (!video.contains("fov_scale")) return 1.0; // throws for a "video" that is not a table
        const toml::value &v = toml::find(video, "fov_scale");
        double scale = 0.0;
        if (v.is_integer()) scale = static_cast<double>(v.as_integer());
        else if (v.is_floating()) scale = v.as_floating();
        else reason = "must be a number";
        if (reason.empty()) {
            // A value of 1.25 is returned as it is. 0, negative numbers, infinities, NaN and
            // anything above 8 fall through to the message and give 1.0.
            if (std::isfinite(scale) && scale > 0.0 && scale <= 8.0) return scale;
            reason = "must be > 0 and <= 8";
        }
    } catch (const std::exception &e) {
        reason = e.what();
    }
    std::fprintf(stderr, "vandoriel: [video] fov_scale ignored (%s); using 1.0 (faithful)\n", reason.c_str());
    return 1.0;
}

} // extern "C"
