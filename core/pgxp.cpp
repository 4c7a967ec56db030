// PGXP: the tables, the switches and their lifecycle, the word shadows with their journaled
// access, the store ring, and checkpoints with the word-shadow transfer.
//
// Word shadows: one value per guest word of main RAM (after the RAM mask), the mod GPU/DMA arena
// window 0x00800000-0x00FFFFFF and the mod arena window 0x1F000000-0x1F0FFFFF, in one table of
// 0x440000 entries allocated zeroed at the first switch-on and kept; the scratchpad has a static
// table of its own. Invalidation bumps the generation, which makes every value stale at once; the
// tables are cleared only when the generation wraps.
//
// A checkpoint saves the small register tables whole and journals each word shadow at its first
// change (one bit per entry tells whether it was saved); the rollback undoes the journal newest
// first. When it could not journal everything it throws all precision away instead.

#include "core/pgxp.h"

#include <cstdlib>
#include <cstring>

#include "core/mod_arena.h"
#include "core/pgxp_internal.h"
#include "core/psx_inline.h"

extern "C" {
// The active switch as a plain global: translated code and the interpreter test it before every
// CPU hook.
int g_pgxp_active = 0;
}

namespace pgxp {

State g;

namespace {

constexpr uint32_t kShadowEntries = 0x440000;
constexpr uint32_t kArenaGpuBase = 0x200000;   // entries of 0x00800000-0x00FFFFFF
constexpr uint32_t kArenaBase = 0x400000;      // entries of 0x1F000000-0x1F0FFFFF
constexpr uint32_t kScratchEntries = 256;
constexpr uint32_t kJournalBits = kShadowEntries + kScratchEntries;
constexpr uint32_t kStoreRing = 262144;
constexpr size_t kFirstJournal = 65536;

PGXPValue *s_shadow = nullptr;
PGXPValue s_scratch[kScratchEntries];
PgxpStoreRecord *s_store_ring = nullptr;
uint64_t s_store_seq = 0;
const uint32_t *s_trace_pc = nullptr;
const uint64_t *s_trace_frame = nullptr;

struct ModRequest {
    int requested = 0, cpu_mode = 0, culling = 0;
} s_request;

// ---- checkpoint ----

struct JournalEntry {
    PGXPValue *entry;
    uint32_t bit;
    PGXPValue saved;
};

struct Saved {
    PGXPValue cpu[kCpuRegs], gte_data[32], gte_ctrl[32];
    Scalar cpu_scalar[kCpuRegs], data_scalar[32], ctrl_scalar[32];
    uint32_t generation;
    uint32_t suppress_depth;
    int deferred_invalidate;
};

uint32_t s_ck_depth = 0;
uint64_t *s_ck_bits = nullptr;
JournalEntry *s_journal = nullptr;
size_t s_journal_len = 0, s_journal_cap = 0;
bool s_ck_lossy = false;
const PGXPValue *s_ck_table = nullptr; // the shadow allocation when the checkpoint began
Saved s_saved;

// The six register tables (values and scalars of the CPU, GTE data and GTE control registers),
// between the live state and a checkpoint's copy.
template <class D, class S> void copy_register_tables(D &d, const S &s)
{
    std::memcpy(d.cpu, s.cpu, sizeof d.cpu);
    std::memcpy(d.gte_data, s.gte_data, sizeof d.gte_data);
    std::memcpy(d.gte_ctrl, s.gte_ctrl, sizeof d.gte_ctrl);
    std::memcpy(d.cpu_scalar, s.cpu_scalar, sizeof d.cpu_scalar);
    std::memcpy(d.data_scalar, s.data_scalar, sizeof d.data_scalar);
    std::memcpy(d.ctrl_scalar, s.ctrl_scalar, sizeof d.ctrl_scalar);
}

void refresh_active()
{
    g.active = g.enabled && g.suppress_depth == 0;
    g_pgxp_active = g.active;
}

// The shadow entry of a guest address and its journal bit; null without one.
PGXPValue *locate(uint32_t address, uint32_t *bit)
{
    const uint32_t p = address & 0x1FFFFFFFu;
    uint32_t index;
    if (p < 0x800000u) {
        index = (p & g_psx_ram_mask) >> 2;
    } else if (p < 0x1000000u) {
        index = kArenaGpuBase + ((p - 0x800000u) >> 2);
    } else if (p >= 0x1F000000u && p < 0x1F100000u) {
        index = kArenaBase + ((p - 0x1F000000u) >> 2);
    } else if (p >= 0x1F800000u && p < 0x1F800400u) {
        const uint32_t i = (p >> 2) & (kScratchEntries - 1);
        *bit = kShadowEntries + i;
        return &s_scratch[i];
    } else {
        return nullptr;
    }
    if (!s_shadow) return nullptr;
    *bit = index;
    return &s_shadow[index];
}

void mark_lossy() { s_ck_lossy = true; }

// Saves an entry's bytes at its first change inside the open checkpoint; false when it could not
// (the checkpoint is then lossy).
bool journal(PGXPValue *entry, uint32_t bit)
{
    if (s_ck_lossy || !s_ck_bits || s_shadow != s_ck_table) {
        mark_lossy();
        return false;
    }
    uint64_t &w = s_ck_bits[bit >> 6];
    const uint64_t m = uint64_t(1) << (bit & 63);
    if (w & m) return true;
    if (s_journal_len == s_journal_cap) {
        const size_t cap = s_journal_cap ? s_journal_cap * 2 : kFirstJournal;
        auto *grown = static_cast<JournalEntry *>(std::realloc(s_journal, cap * sizeof(JournalEntry)));
        if (!grown) {
            mark_lossy();
            return false;
        }
        s_journal = grown;
        s_journal_cap = cap;
    }
    s_journal[s_journal_len++] = JournalEntry{entry, bit, *entry};
    w |= m;
    return true;
}

void clear_all_tables()
{
    if (s_shadow) std::memset(s_shadow, 0, sizeof(PGXPValue) * kShadowEntries);
    std::memset(s_scratch, 0, sizeof s_scratch);
    static const Saved kZero{};
    copy_register_tables(g, kZero);
}

// The kinds of address a word shadow may be captured from or restored to: main RAM, the
// scratchpad and the used part of the mod GPU/DMA arena. The normalised form: physical,
// RAM part masked.
bool transferable(uint32_t address, uint32_t *normalised)
{
    if (address & 3u || address > 0xBFFFFFFFu) return false;
    const uint32_t p = address & 0x1FFFFFFFu;
    if (p < 0x800000u) {
        *normalised = p & g_psx_ram_mask;
        return true;
    }
    if ((p >= 0x1F800000u && p < 0x1F800400u) || psx_mod_gpu_dma_memory_contains(p, 4)) {
        *normalised = p;
        return true;
    }
    return false;
}

int restore(uint32_t address, uint32_t word, const PGXPWordShadow *shadow, bool relocated)
{
    if (!shadow || s_ck_depth == 0 || s_ck_lossy) return 0;
    uint32_t target, own;
    if (!transferable(address, &target) || !transferable(shadow->address, &own) || own != shadow->address) return 0;
    if (!relocated && own != target) return 0;
    if (shadow->word != word || shadow->has_value > 1 || shadow->generation != s_saved.generation) return 0;
    if (shadow->has_value && !g.enabled) return 0;
    uint32_t bit;
    PGXPValue *entry = locate(target, &bit);
    if (!entry) return shadow->has_value ? 0 : 1;
    if (!journal(entry, bit)) return 0;
    if (shadow->has_value) {
        PGXPValue v{};
        v.x = shadow->x;
        v.y = shadow->y;
        v.z = shadow->z;
        v.flags = shadow->flags;
        v.word = shadow->word;
        v.generation = g.generation;
        v.projection = shadow->projection;
        *entry = v;
    } else {
        *entry = PGXPValue{};
    }
    return 1;
}

} // namespace

bool checkpoint_open() { return s_ck_depth > 0; }

PGXPValue *shadow_read(uint32_t address)
{
    uint32_t bit;
    return locate(address, &bit);
}

PGXPValue *shadow_write(uint32_t address)
{
    uint32_t bit;
    PGXPValue *v = locate(address, &bit);
    if (v && s_ck_depth > 0) journal(v, bit);
    return v;
}

void record_store(uint32_t address, uint32_t value, uint8_t opcode, uint32_t source, int source_current,
                  uint16_t source_flags, const PGXPValue &shadow)
{
    if (!s_store_ring) return;
    PgxpStoreRecord &r = s_store_ring[s_store_seq % kStoreRing];
    const bool now = current(shadow);
    r = PgxpStoreRecord{s_store_seq,
                        pgxp_trace_frame(),
                        s_trace_pc ? *s_trace_pc : 0u,
                        address,
                        value,
                        opcode,
                        uint8_t(source),
                        uint8_t(source_current ? 1 : 0),
                        0,
                        source_flags,
                        uint16_t(now ? shadow.flags : 0),
                        shadow.x,
                        shadow.y};
    ++s_store_seq;
}

} // namespace pgxp

using namespace pgxp;

extern "C" {

// ---- switches ----

int pgxp_set_enabled(int enabled)
{
    int want = enabled != 0;
    bool allocated = false;
    if (want && !s_store_ring)
        s_store_ring = static_cast<PgxpStoreRecord *>(std::calloc(kStoreRing, sizeof(PgxpStoreRecord)));
    if (want && !s_shadow) {
        s_shadow = static_cast<PGXPValue *>(std::calloc(kShadowEntries, sizeof(PGXPValue)));
        if (s_shadow) allocated = true;
        else want = 0;
    }
    if (!allocated && want == g.enabled) return g.enabled;
    g.enabled = want;
    pgxp_invalidate_all();
    refresh_active();
    return g.enabled;
}

int pgxp_enabled(void) { return g.enabled; }
int pgxp_active(void) { return g.active; }
int pgxp_set_cpu_mode(int on) { return g.cpu_mode = on != 0; }
int pgxp_cpu_mode(void) { return g.cpu_mode; }

void pgxp_invalidate_all(void)
{
    if (g.suppress_depth > 0) {
        g.deferred_invalidate = 1;
        return;
    }
    if (++g.generation != 0) return;
    if (s_ck_depth > 0) mark_lossy();
    clear_all_tables();
    g.generation = 1;
}

void pgxp_invalidate_word(uint32_t address)
{
    if (!g.active) return;
    if (PGXPValue *v = shadow_write(address)) v->generation = 0;
}

int pgxp_suppress_begin(void)
{
    ++g.suppress_depth;
    refresh_active();
    return g.active;
}

int pgxp_suppress_end(void)
{
    if (g.suppress_depth == 0) return 0;
    if (--g.suppress_depth > 0) return static_cast<int>(g.suppress_depth);
    if (g.deferred_invalidate) {
        g.deferred_invalidate = 0;
        pgxp_invalidate_all();
    }
    refresh_active();
    return g.active;
}

// ---- the plug-in's request ----

void pgxp_mod_request(int requested, int cpu_mode, int culling)
{
    const int r = requested != 0;
    s_request = {r, r && cpu_mode != 0, r && culling != 0};
}

int pgxp_mod_requested(int *cpu_mode, int *culling)
{
    if (cpu_mode) *cpu_mode = s_request.cpu_mode;
    if (culling) *culling = s_request.culling;
    return s_request.requested;
}

int pgxp_mod_request_take(int *cpu_mode, int *culling)
{
    const int requested = pgxp_mod_requested(cpu_mode, culling);
    s_request = {};
    return requested;
}

// ---- settings of the GTE side ----

int pgxp_set_projection_tracking(int on)
{
    const int want = on != 0;
    if (want != g.projection_tracking) {
        g.projection_tracking = want;
        pgxp_invalidate_all();
    }
    return g.projection_tracking;
}
int pgxp_projection_tracking(void) { return g.projection_tracking; }
void pgxp_set_tolerance(float tolerance) { g.tolerance = tolerance; }
float pgxp_tolerance(void) { return g.tolerance; }
int pgxp_set_position_fallback(int on) { return g.position_fallback = on != 0; }
int pgxp_position_fallback(void) { return g.position_fallback; }
int pgxp_set_preserve_projection(int on) { return g.preserve_projection = on != 0; }
int pgxp_preserve_projection(void) { return g.preserve_projection; }
int pgxp_set_culling(int on) { return g.culling = on != 0; }
int pgxp_culling(void) { return g.culling; }

// ---- rings and diagnostics ----

uint64_t pgxp_store_ring(const PgxpStoreRecord **base, uint32_t *capacity)
{
    if (base) *base = s_store_ring;
    if (capacity) *capacity = s_store_ring ? kStoreRing : 0;
    return s_store_seq;
}

void pgxp_set_trace_sources(const uint32_t *trace_pc, const uint64_t *trace_frame)
{
    s_trace_pc = trace_pc;
    s_trace_frame = trace_frame;
}

uint32_t pgxp_trace_frame(void) { return s_trace_frame ? uint32_t(*s_trace_frame) : 0u; }

int pgxp_debug_shadow(int kind, uint32_t address_or_index, int *current_out, uint32_t *word, uint16_t *flags,
                      int32_t *x, int32_t *y, uint16_t *z)
{
    const PGXPValue *v = nullptr;
    if (kind == 0) v = shadow_read(address_or_index);
    else if (kind == 1 && address_or_index < kCpuRegs) v = &g.cpu[address_or_index];
    else if (kind == 2 && address_or_index < 32) v = &g.gte_data[address_or_index];
    if (!v) return 0;
    if (current_out) *current_out = current(*v);
    if (word) *word = v->word;
    if (flags) *flags = v->flags;
    if (x) *x = v->x;
    if (y) *y = v->y;
    if (z) *z = v->z;
    return 1;
}

uint32_t pgxp_test_generation(void) { return g.generation; }
void pgxp_test_set_generation(uint32_t generation) { g.generation = generation; }
uint32_t pgxp_test_suppress_depth(void) { return g.suppress_depth; }
int pgxp_test_active(void) { return g.active; }
uint64_t pgxp_test_shadow_bytes(void) { return s_shadow ? uint64_t(kShadowEntries) * sizeof(PGXPValue) : 0; }

// ---- checkpoints ----

void pgxp_checkpoint_begin(void)
{
    if (s_ck_depth++ != 0) return;
    if (!s_ck_bits) {
        s_ck_bits = static_cast<uint64_t *>(std::calloc(kJournalBits / 64, sizeof(uint64_t)));
        if (!s_ck_bits) mark_lossy();
    }
    s_ck_table = s_shadow;
    s_journal_len = 0;
    copy_register_tables(s_saved, g);
    s_saved.generation = g.generation;
    s_saved.suppress_depth = g.suppress_depth;
    s_saved.deferred_invalidate = g.deferred_invalidate;
}

void pgxp_checkpoint_rollback(void)
{
    if (s_ck_depth == 0) return;
    if (--s_ck_depth > 0) return;
    for (size_t i = s_journal_len; i-- > 0;) {
        const JournalEntry &e = s_journal[i];
        *e.entry = e.saved;
        s_ck_bits[e.bit >> 6] &= ~(uint64_t(1) << (e.bit & 63));
    }
    s_journal_len = 0;
    const bool lost = s_ck_lossy || s_shadow != s_ck_table;
    // The generation reached inside the span: every value written there unjournaled carries one no
    // later than it, so invalidating from it leaves none of them current.
    const uint32_t reached = g.generation;
    copy_register_tables(g, s_saved);
    g.generation = s_saved.generation;
    g.suppress_depth = s_saved.suppress_depth;
    g.deferred_invalidate = s_saved.deferred_invalidate;
    refresh_active();
    if (lost) {
        s_ck_lossy = false;
        if (reached > g.generation) g.generation = reached;
        pgxp_invalidate_all();
    }
}

int pgxp_capture_word_shadow(uint32_t address, uint32_t word, PGXPWordShadow *out)
{
    uint32_t normalised;
    if (!out || !transferable(address, &normalised)) return 0;
    *out = PGXPWordShadow{};
    out->address = normalised;
    out->word = word;
    out->generation = g.generation;
    const PGXPValue *v = shadow_read(normalised);
    if (g.enabled && v && current(*v) && v->word == word) {
        out->has_value = 1;
        out->x = v->x;
        out->y = v->y;
        out->z = v->z;
        out->flags = v->flags;
        out->projection = v->projection;
    }
    return 1;
}

int pgxp_restore_word_shadow(uint32_t address, uint32_t word, const PGXPWordShadow *shadow)
{
    return restore(address, word, shadow, false);
}

int pgxp_restore_relocated_word_shadow(uint32_t address, uint32_t word, const PGXPWordShadow *shadow)
{
    return restore(address, word, shadow, true);
}

} // extern "C"
