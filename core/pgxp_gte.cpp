// PGXP on the GTE side, and the GPU's precise vertices.
//
// Precise positions are born here: every vertex RTPS/RTPT projects is pushed into the shadow of
// the screen FIFO (GTE data registers 12-15) with its 16.16 position and its depth, before the
// GTE drops the fraction. From there the CPU hooks carry them (core/pgxp_cpu.cpp) into guest
// memory, and the GPU asks for each vertex word of a drawing command whether the guest word it
// came from still carries one. An answer must pass the acceptance test against the integer
// coordinates the GPU uses: a precise value never moves a vertex further than the fraction the
// integer dropped (wider with preserve-projection, or a tolerance when one is set).
//
// Also here: the refined projection from the unshifted accumulators, MVMVA's scalars in CPU mode,
// NCLIP from precise positions, the statistics and the triangle and miss rings.

#include <cmath>
#include <cstdint>
#include <cstring>
#include <initializer_list>

#include "core/gte_enhance.h"
#include "core/pgxp.h"
#include "core/pgxp_internal.h"

namespace pgxp {
namespace {

constexpr uint32_t kSxy0 = 12, kSxy1 = 13, kSxy2 = 14, kSxyp = 15;
// Each ring keeps its newest records: a sequence number modulo the capacity picks the slot, so
// once a ring is full every new record overwrites the oldest one.
constexpr uint32_t kTriRing = 65536;
constexpr uint32_t kMissRing = 8192;

PgxpTriangleRecord s_tri_ring[kTriRing];
// Counts the records ever written and never wraps to the ring size. A reader finds the newest
// record at (count - 1) % capacity, and a count of 0 means the ring is still empty.
uint64_t s_tri_seq = 0;
PgxpMissRecord s_miss_ring[kMissRing];
uint64_t s_miss_seq = 0;

inline int16_t half_of(uint32_t word, int high) { return int16_t(high ? word >> 16 : word & 0xFFFFu); }
// Shifting left by 21 drops the bits above bit 10, and the arithmetic shift back copies bit 10
// downwards: 0x3FF gives 1023, 0x400 gives -1024.
inline int32_t sext11(uint32_t v) { return int32_t(v << 21) >> 21; }

// Moves the two newer vertices one slot towards the old end. The order matters, since slot 13 has
// to be copied out before it is overwritten. Slot 14 keeps its old content, so the caller has to
// fill it next and then mirror it into 15.
void advance_fifo()
{
    g.gte_data[kSxy0] = g.gte_data[kSxy1];
    g.gte_data[kSxy1] = g.gte_data[kSxy2];
}

// Records why pgxp_load_precise_word refused a word. s may be null, which logs a zero word and
// zero flags. Reasons: 1 no current shadow, 2 the word differs, 3 x or y is missing, 4 no depth.
void miss(uint32_t address, uint32_t word, const PGXPValue *s, int generation_matched, uint8_t reason)
{
    PgxpMissRecord &r = s_miss_ring[s_miss_seq % kMissRing];
    r = PgxpMissRecord{s_miss_seq, address, word, s ? s->word : 0u, uint8_t(s ? s->flags & 0xFFu : 0u),
                       uint8_t(generation_matched), reason, 0};
    ++s_miss_seq;
}

// The half test MVMVA applies to a precise half P of a 16-bit element.
bool element_precise(const PGXPValue &v, uint32_t word_half_shift, int16_t element, double *out)
{
    const uint16_t valid = word_half_shift ? PGXP_Y : PGXP_X, frac = word_half_shift ? PGXP_YFRAC : PGXP_XFRAC;
    // The half stored with the value has to equal the element the GTE used; otherwise the
    // register's integer content and its precise value have drifted apart.
    if (!current(v) || !(v.flags & valid) || half_of(v.word, word_half_shift != 0) != element) return false;
    const int32_t P = word_half_shift ? v.y : v.x;
    if (v.flags & frac) {
        const double d = P / 65536.0 - element;
        // With the fraction flag set, the value need not floor to the element: element 5 admits
        // anything strictly between 4.0 and 7.0. Without the flag, the floor has to be exactly 5.
        if (!(d > -1.0 && d < 2.0)) return false;
    } else if ((P >> 16) != element) {
        return false;
    }
    *out = P / 65536.0;
    return true;
}

// A 16-bit quantity held as a whole word by a value (the scalar rule of CPU registers).
bool word_scalar(const PGXPValue &v, uint32_t word, double *out)
{
    const bool is16 = word == uint32_t(int32_t(int16_t(word & 0xFFFFu))) || word <= 0xFFFFu;
    // Here x carries the quantity and y has to be nothing but the word's upper half in 16.16. For
    // the word 0xFFFFFFFB (-5), y has to be 0xFFFF0000, which is -1.0 with no fraction.
    if (!current(v) || v.word != word || (v.flags & (PGXP_X | PGXP_Y)) != (PGXP_X | PGXP_Y) || !is16 ||
        uint32_t(v.y) != (word & 0xFFFF0000u))
        return false;
    double d = v.x / 65536.0;
    // The x half is signed, but a zero-extended word such as 0x0000FFFB means 65531, not -5, so
    // 65536 is added back.
    if (word <= 0xFFFFu && (word & 0x8000u)) d += 65536.0;
    *out = d;
    return true;
}

// Tries the shadow at the address first (source 2), then the lookup by word alone (source 1), and
// returns the source or 0. On 0 a normal call still fills the outputs, with the integer position.
// A probe takes the same decisions but counts nothing and writes no output.
int precise_vertex(uint32_t address, uint32_t word, int32_t ix, int32_t iy, int32_t *px, int32_t *py,
                   uint16_t *pz, bool probe)
{
    if (!probe) count(PGXP_STAT_LOOKUPS);
    // The address 0xFFFFFFFF skips the shadow, which leaves the position fallback as the only
    // possible source.
    const PGXPValue *s = address != 0xFFFFFFFFu && g.enabled ? shadow_read(address) : nullptr;
    int32_t cx = 0, cy = 0;
    uint16_t cz = 0, cflags = 0;
    int source = 0;
    const bool live = s && current(*s);
    const uint16_t xy = live ? s->flags & (PGXP_X | PGXP_Y) : 0;
    if (xy == (PGXP_X | PGXP_Y) && s->word == word) {
        cx = s->x;
        cy = s->y;
        cz = (s->flags & PGXP_Z) ? s->z : 0;
        cflags = s->flags;
        source = 2;
    } else {
        if (xy != 0 && !probe) count(PGXP_STAT_PARTIAL_SHADOW);
        // The fallback supplies neither depth nor flags. With cflags at 0, the acceptance test
        // holds its position to the rules for a value without fraction flags.
        if (g.position_fallback) {
            int32_t fx, fy;
            const int found = probe ? gte_geometry_correction_lookup_probe(word, &fx, &fy)
                                    : gte_geometry_correction_lookup(word, &fx, &fy);
            if (found) {
                cx = fx;
                cy = fy;
                source = 1;
            }
        }
    }
    if (source) {
        // The GPU wraps vertex coordinates to 11 bits; the precise value follows the same wrap.
        const int32_t lo = half_of(word, 0), hi = half_of(word, 1);
        // Applied only when ix really is the 11-bit wrap of the guest half. A half of 1024 wraps
        // to ix = -1024, so a precise 1024.5 moves by -2048 to -1023.5. The unsigned arithmetic
        // keeps an overflow well defined.
        if (ix == sext11(word & 0x7FFu) && ix != lo) cx = int32_t(uint32_t(cx) + uint32_t(ix - lo) * 65536u);
        if (iy == sext11((word >> 16) & 0x7FFu) && iy != hi) cy = int32_t(uint32_t(cy) + uint32_t(iy - hi) * 65536u);
        const int verdict = vertex_acceptance(cx, cy, ix, iy, word, cflags);
        if (verdict == 0) {
            if (!probe) {
                count(source == 2 ? PGXP_STAT_FROM_SHADOW : PGXP_STAT_FROM_FALLBACK);
                if (cz) count(PGXP_STAT_ACCEPTED_WITH_DEPTH);
                if (px) *px = cx;
                if (py) *py = cy;
                if (pz) *pz = cz;
            }
            return source;
        }
        if (!probe) {
            count(verdict == 1 ? PGXP_STAT_INCONSISTENT : PGXP_STAT_TOLERANCE);
            if (verdict == 2 && cz) count(PGXP_STAT_TOLERANCE_WITH_DEPTH);
        }
        // An inconsistent position discredits the depth that came with it. A tolerance refusal (2)
        // does not, so the caller can get 0 together with the integer position and a usable depth.
        if (verdict == 1) cz = 0;
    }
    if (probe) return 0;
    count(PGXP_STAT_NO_ANSWER);
    if (px) *px = ix * 65536;
    if (py) *py = iy * 65536;
    if (pz) *pz = source ? cz : 0;
    return 0;
}

} // namespace

// Returns 0 to accept, 1 when a coordinate does not belong to its integer, and 2 when both belong
// but one lies further off than the tolerance. Both halves pass the first test before the
// tolerance is looked at, so 1 takes precedence over 2.
int vertex_acceptance(int32_t x, int32_t y, int32_t ix, int32_t iy, uint32_t word, uint16_t flags)
{
    int64_t d[2];
    for (int half = 0; half < 2; ++half) {
        const int32_t cand = half ? y : x, i = half ? iy : ix;
        const uint16_t frac = half ? PGXP_YFRAC : PGXP_XFRAC;
        const uint32_t wh = uint16_t(half ? word >> 16 : word);
        d[half] = int64_t(cand) - int64_t(i) * 65536;
        const uint32_t bits = (wh >> 11) & 3u;
        if (flags & frac) {
            // In 16.16 units this is less than one pixel below the integer and less than two
            // above: i = 10 admits values strictly between 9.0 and 12.0.
            if (d[half] < -65535 || d[half] > 131071) return 1;
        } else if (i >= -1023 && i <= 1022 && g.preserve_projection && bits == (i < 0 ? 3u : 0u)) {
            if (d[half] < -262143 || d[half] > 327679) return 1;
        } else if ((cand >> 16) != i) {
            return 1;
        }
    }
    const float t = g.tolerance;
    // A negative or NaN tolerance switches the distance check off.
    if (t < 0 || std::isnan(t)) return 0;
    for (int half = 0; half < 2; ++half) {
        const float u = float(d[half]) / 65536.0f;
        float dist;
        // Without a fraction flag, the whole offset from the integer counts. With it, only the
        // part outside the pixel does: an offset of 0.9 counts as 0, 1.5 as 0.5 and -0.25 as 0.25.
        if (!(flags & (half ? PGXP_YFRAC : PGXP_XFRAC))) dist = std::fabs(u);
        else if (d[half] < 0) dist = -u;
        else if (u > 1.0f) dist = u - 1.0f;
        else dist = 0.0f;
        if (dist > t) return 2;
    }
    return 0;
}

} // namespace pgxp

using namespace pgxp;

extern "C" {

// ---- the screen FIFO ----

void pgxp_gte_push_sxy(int32_t x, int32_t y, uint16_t sz3, uint32_t sxy_word)
{
    if (!g.active) return;
    count(PGXP_STAT_FIFO_PUSHES);
    advance_fifo();
    PGXPValue &v = g.gte_data[kSxy2];
    v.x = x;
    v.y = y;
    v.z = sz3;
    // The whole flag word is replaced, so a projection flag from the previous vertex goes too.
    // pgxp_gte_set_projection therefore has to run after the push of its vertex and before the
    // next one. A zero sz3 means no depth.
    v.flags = sz3 ? PGXP_X | PGXP_Y | PGXP_Z : PGXP_X | PGXP_Y; // the projection bytes stay, unflagged
    v.word = sxy_word;
    v.generation = g.generation;
    // Register 15 mirrors the newest entry, so every path that feeds the FIFO has to refresh it
    // along with 14.
    g.gte_data[kSxyp] = v;
}

// An integer write replaces the precise value with one built from the plain word. Writes made
// while suppress_depth is above 0 are ignored, which leaves the precise values in place.
void pgxp_gte_reg_written(uint32_t reg, uint32_t value)
{
    if (reg > 31 || g.suppress_depth > 0) return;
    if (reg == kSxyp) {
        // A write to register 15 pushes the FIFO like a projected vertex, whereas a write to 14
        // replaces the newest entry without moving the others.
        advance_fifo();
        g.gte_data[kSxy2] = reset_value(value);
        g.gte_data[kSxyp] = g.gte_data[kSxy2];
        return;
    }
    g.gte_data[reg] = reset_value(value);
    if (reg == kSxy2) g.gte_data[kSxyp] = g.gte_data[kSxy2];
}

void pgxp_gte_set_projection(const PgxpProjection *projection)
{
    if (!projection || !g.active || !g.projection_tracking) return;
    g.gte_data[kSxy2].projection = *projection;
    g.gte_data[kSxy2].flags |= PGXP_PROJECTION;
    g.gte_data[kSxyp] = g.gte_data[kSxy2];
}

// Redoes the perspective division from the accumulators before their 12 fraction bits are dropped.
// It returns 0 and leaves x and y untouched when the inputs show that the GTE clamped a value or
// that the division would overflow.
int pgxp_project_precise(int64_t mac1, int64_t mac2, int64_t mac3, int shift, int32_t ir1, int32_t ir2,
                         uint16_t sz3, uint32_t h, int32_t ofx, int32_t ofy, int64_t scale_num, int64_t scale_den,
                         int32_t *x, int32_t *y)
{
    // With a shift of 12, the IR values equal the shifted accumulators only if they were not
    // saturated. A saturated vertex has to keep the GTE's own result.
    if (scale_den <= 0 || shift != 12 || (mac1 >> 12) != ir1 || (mac2 >> 12) != ir2) return 0;
    // The depth has to be the unclamped accumulator, and h has to be below twice the depth. The
    // mac3 range corresponds to depths 1 to 0xFFFF, which also rules out a division by zero.
    if (!(int64_t(h) < 2 * (mac3 >> 12)) || int64_t(sz3) != (mac3 >> 12) || mac3 < 4096 || mac3 > 0x0FFFFFFF)
        return 0;
    // The 12 fraction bits of mac1 and mac3 cancel, leaving a 16.16 result. For mac1 = 411648
    // (100.5), mac3 = 4096000 (1000) and h = 500, k is 8 and the product 3293184, which is 50.25
    // before the offset. The scale ratio applies to x alone.
    const double k = double(h) * 65536.0 / double(mac3);
    const double fx = double(mac1) * k * double(scale_num) / double(scale_den) + ofx;
    const double fy = double(mac2) * k + ofy;
    auto fix = [](double v) -> int32_t {
        // Clamps to -4096 up to just under 4096 pixels, which keeps the cast in range. Flooring
        // instead of truncating makes negative values agree with the >> 16 comparisons elsewhere.
        if (v < -268435456.0) return -268435456;
        if (v > 268435455.0) return 0x0FFFFFFF;
        return int32_t(std::floor(v));
    };
    if (x) *x = fix(fx);
    if (y) *y = fix(fy);
    return 1;
}

int pgxp_ppp_accept(int32_t x, int32_t y, uint32_t sxy_word)
{
    bool ok = true;
    for (int half = 0; half < 2 && ok; ++half) {
        const int32_t v = half ? y : x, hw = half_of(sxy_word, half);
        if (g.preserve_projection && hw >= -1023 && hw <= 1022) {
            const int64_t d = int64_t(v) - int64_t(hw) * 65536;
            ok = d >= -262143 && d <= 327679;
        } else {
            ok = (v >> 16) == hw;
        }
    }
    count(ok ? PGXP_STAT_PPP_ACCEPTED : PGXP_STAT_PPP_REJECTED);
    return ok ? 1 : 0;
}

// Retires scalars by zeroing their generation, which leaves the value in place but no longer
// current. The four commands tested below keep the scalars of registers 8-11 and 25-27; any other
// command drops them.
void pgxp_gte_op_end(uint32_t command)
{
    g.data_scalar[24].generation = 0; // MAC0
    if (command == 0x06 || command == 0x12 || command == 0x2D || command == 0x2E) return;
    for (uint32_t r : {8u, 9u, 10u, 11u, 25u, 26u, 27u}) g.data_scalar[r].generation = 0;
}

// Repeats the matrix product in floating point, taking each input from its precise value where one
// still matches the integer the GTE used. The results become scalars tagged with the integer
// result, so a later reader can tell whether the register still holds it.
void pgxp_gte_mvmva(const PgxpMvmvaRecord *rec)
{
    if (!rec || !g.active) return;
    auto reset_results = [rec]() {
        for (int i = 0; i < 3; ++i) {
            g.gte_data[25 + i] = reset_value(uint32_t(rec->mac[i]));
            g.gte_data[9 + i] = reset_value(uint32_t(rec->ir[i]));
            g.data_scalar[25 + i].generation = 0;
            g.data_scalar[9 + i].generation = 0;
        }
    };
    if (!g.cpu_mode || rec->matrix == 3 || rec->translation == 2) {
        reset_results();
        return;
    }
    bool any = false;
    double m[9], v[3], t[3];
    const uint32_t base = rec->matrix * 8u;
    for (int e = 0; e < 9; ++e) {
        // Two elements share a control register, the even one in the low half: element 3 of matrix
        // 1 is the high half of register 9, and element 8 is the low half of register 12.
        const uint32_t reg = base + uint32_t(e) / 2, high = uint32_t(e) & 1u;
        m[e] = rec->m[e];
        double p;
        if (element_precise(g.gte_ctrl[reg], high, rec->m[e], &p)) {
            m[e] = p;
            any = true;
        }
    }
    for (int c = 0; c < 3; ++c) {
        v[c] = rec->v[c];
        double p;
        if (rec->vector < 3) {
            const uint32_t reg = 2u * rec->vector + (c == 2 ? 1u : 0u), high = c == 1 ? 1u : 0u;
            if (element_precise(g.gte_data[reg], high, rec->v[c], &p)) {
                v[c] = p;
                any = true;
            }
        } else {
            const uint32_t reg = 9u + uint32_t(c), word = uint32_t(int32_t(rec->v[c]));
            // For the IR vector, a scalar left by an earlier operation is preferred to the 16.16
            // value.
            if (scalar_for(g.data_scalar[reg], word)) {
                v[c] = g.data_scalar[reg].value;
                any = true;
            } else if (word_scalar(g.gte_data[reg], word, &p)) {
                v[c] = p;
                any = true;
            }
        }
    }
    for (int r = 0; r < 3; ++r) {
        t[r] = double(rec->tr[r]);
        if (rec->translation > 1) continue;
        const uint32_t reg = (rec->translation == 0 ? 5u : 13u) + uint32_t(r);
        // The translation arrives multiplied by 4096, so it is divided down to compare with the
        // register word, and the precise value is scaled up again to match the products.
        const uint32_t word = uint32_t(rec->tr[r] / 4096);
        double p;
        if (scalar_for(g.ctrl_scalar[reg], word)) {
            t[r] = g.ctrl_scalar[reg].value * 4096.0;
            any = true;
        } else if (word_scalar(g.gte_ctrl[reg], word, &p)) {
            t[r] = p * 4096.0;
            any = true;
        }
    }
    // Only now may the results be reset: registers 9-11 can be the input vector as well as the
    // output, and an earlier reset would wipe the precise inputs.
    reset_results();
    if (!any) return;
    static const uint32_t kMacOverflow[3] = {(1u << 30) | (1u << 27), (1u << 29) | (1u << 26), (1u << 28) | (1u << 25)};
    static const uint32_t kIrSaturated[3] = {1u << 24, 1u << 23, 1u << 22};
    for (int r = 0; r < 3; ++r) {
        if (rec->flag & kMacOverflow[r]) continue;
        const int64_t sum = rec->tr[r] + int64_t(rec->m[3 * r]) * rec->v[0] + int64_t(rec->m[3 * r + 1]) * rec->v[1] +
                            int64_t(rec->m[3 * r + 2]) * rec->v[2];
        // The plain integer sum has to reproduce the GTE's MAC. If it does not, the floating-point
        // sum describes a different calculation and the row gets no scalar.
        if ((sum >> rec->shift) != rec->mac[r]) continue;
        const double value =
            (t[r] + m[3 * r] * v[0] + m[3 * r + 1] * v[1] + m[3 * r + 2] * v[2]) / (rec->shift == 12 ? 4096.0 : 1.0);
        g.data_scalar[25 + r] = Scalar{value, uint32_t(rec->mac[r]), g.generation};
        // IR gets the scalar only if it was not clamped. With an element of 4096, a precise input
        // of 10.5 and no translation, MAC and IR are both 10 and the scalar is 10.5.
        if (!(rec->flag & kIrSaturated[r]) && rec->ir[r] == rec->mac[r])
            g.data_scalar[9 + r] = Scalar{value, uint32_t(rec->ir[r]), g.generation};
    }
}

// All three vertices have to be current, match the words passed in and pass the acceptance test;
// otherwise it returns 0 and leaves out untouched, since mixing precise and integer corners could
// flip the sign.
int pgxp_gte_nclip_precise(uint32_t sxy0, uint32_t sxy1, uint32_t sxy2, int64_t *out)
{
    if (!g.active) return 0;
    const uint32_t words[3] = {sxy0, sxy1, sxy2};
    int64_t x[3], y[3];
    for (int i = 0; i < 3; ++i) {
        const PGXPValue &v = g.gte_data[kSxy0 + uint32_t(i)];
        if (!current(v) || (v.flags & (PGXP_X | PGXP_Y)) != (PGXP_X | PGXP_Y) || v.word != words[i]) return 0;
        if (vertex_acceptance(v.x, v.y, half_of(v.word, 0), half_of(v.word, 1), v.word, v.flags) != 0) return 0;
        x[i] = v.x;
        y[i] = v.y;
    }
    // Products of 16.16 differences have 32 fraction bits: corners (0,0), (1,0) and (0,1) give
    // 4294967296, which stands for 1.0.
    if (out) *out = (x[1] - x[0]) * (y[2] - y[0]) - (x[2] - x[0]) * (y[1] - y[0]);
    count(PGXP_STAT_NCLIP_PRECISE);
    return 1;
}

int pgxp_get_gte_sxy(uint32_t slot, int32_t *x, int32_t *y)
{
    if (slot > 3) return 0;
    const PGXPValue &v = g.gte_data[kSxy0 + slot];
    if (!current(v) || (v.flags & (PGXP_X | PGXP_Y)) != (PGXP_X | PGXP_Y)) return 0;
    if (x) *x = v.x;
    if (y) *y = v.y;
    return 1;
}

int pgxp_get_gte_sxy_checked(uint32_t slot, uint32_t word, int check_word, int32_t *x, int32_t *y)
{
    if (slot > 3) return 0;
    if (check_word && g.gte_data[kSxy0 + slot].word != word) return 0;
    return pgxp_get_gte_sxy(slot, x, y);
}

int pgxp_get_gte_projection(uint32_t slot, uint32_t word, PgxpProjection *out)
{
    if (slot > 3 || !g.enabled || !g.projection_tracking) return 0;
    const PGXPValue &v = g.gte_data[kSxy0 + slot];
    const uint16_t need = PGXP_X | PGXP_Y | PGXP_PROJECTION;
    if (!current(v) || v.word != word || (v.flags & need) != need) return 0;
    if (out) *out = v.projection;
    return 1;
}

void pgxp_store_gte_reg(uint32_t address, uint32_t reg)
{
    if (!g.active || reg < kSxy0 || reg > kSxyp) return;
    PGXPValue *s = shadow_write(address);
    if (!s || !current(g.gte_data[reg])) return;
    count(PGXP_STAT_GTE_STORES);
    *s = g.gte_data[reg];
}

// Handles a projected vertex that the guest stores with the bits above bit 10 of a half changed.
// The low 11 bits of both halves have to be intact, and the value needs a depth.
int pgxp_store_flagged_gte_sxy(uint32_t address, uint32_t reg, uint32_t reg_word, uint32_t stored)
{
    if (!g.active || reg < kSxy0 || reg > kSxyp || (address & 3u)) return 0;
    if (((stored ^ reg_word) & 0x07FF07FFu) != 0) return 0;
    const PGXPValue &v = g.gte_data[reg];
    const uint16_t need = PGXP_X | PGXP_Y | PGXP_Z;
    if (!current(v) || v.word != reg_word || v.z == 0 || (v.flags & need) != need) return 0;
    // Moves the position by the same whole pixels as the integer. If a half of 0x0005 is stored as
    // 0x0805, x goes from 5.25 to 2053.25, and the wrap in precise_vertex later brings it back to
    // 5.25.
    const int64_t nx = int64_t(v.x) + (int64_t(half_of(stored, 0)) - half_of(reg_word, 0)) * 65536;
    const int64_t ny = int64_t(v.y) + (int64_t(half_of(stored, 1)) - half_of(reg_word, 1)) * 65536;
    if (nx < INT32_MIN || nx > INT32_MAX || ny < INT32_MIN || ny > INT32_MAX) return 0;
    PGXPValue *s = shadow_write(address);
    if (!s) return 0;
    *s = v;
    // The shadow has to carry the word that is now in guest memory, since lookups compare against
    // it.
    s->word = stored;
    s->x = int32_t(nx);
    s->y = int32_t(ny);
    return 1;
}

// Returns 1 only for a position with depth. If depth alone is missing, it returns 0 but has
// already written x, y and a z of 0; the earlier misses leave the outputs alone.
int pgxp_load_precise_word(uint32_t address, uint32_t word, int32_t *x, int32_t *y, uint16_t *z)
{
    if (!g.enabled) return 0;
    count(PGXP_STAT_WORD_LOADS);
    const PGXPValue *s = shadow_read(address);
    if (!s || !current(*s)) {
        count(PGXP_STAT_WORD_MISS_STALE);
        miss(address, word, s, 0, 1);
        return 0;
    }
    if (s->word != word) {
        count(PGXP_STAT_WORD_MISS_WORD);
        miss(address, word, s, 1, 2);
        return 0;
    }
    if ((s->flags & (PGXP_X | PGXP_Y)) != (PGXP_X | PGXP_Y)) {
        count(PGXP_STAT_WORD_MISS_XY);
        miss(address, word, s, 1, 3);
        return 0;
    }
    const uint16_t depth = (s->flags & PGXP_Z) ? s->z : 0;
    if (x) *x = s->x;
    if (y) *y = s->y;
    if (z) *z = depth;
    if (depth) {
        count(PGXP_STAT_WORD_LOADS_DEPTH);
        return 1;
    }
    count(PGXP_STAT_WORD_MISS_DEPTH);
    miss(address, word, s, 1, 4);
    return 0;
}

// ---- GPU side ----

int pgxp_get_precise_vertex(uint32_t address, uint32_t word, int32_t x, int32_t y, int32_t *px, int32_t *py,
                            uint16_t *depth)
{
    return precise_vertex(address, word, x, y, px, py, depth, false);
}

int pgxp_probe_precise_vertex(uint32_t address, uint32_t word, int32_t x, int32_t y)
{
    return precise_vertex(address, word, x, y, nullptr, nullptr, nullptr, true);
}

int pgxp_load_projection(uint32_t address, uint32_t word, PgxpProjection *out)
{
    if (!g.enabled || !g.projection_tracking) return 0;
    const PGXPValue *s = shadow_read(address);
    const uint16_t need = PGXP_X | PGXP_Y | PGXP_PROJECTION;
    if (!s || !current(*s) || s->word != word || (s->flags & need) != need) return 0;
    if (out) *out = s->projection;
    return 1;
}

void pgxp_note_triangle(int precise_vertices)
{
    count(precise_vertices >= 3   ? PGXP_STAT_TRIANGLES_PRECISE
          : precise_vertices <= 0 ? PGXP_STAT_TRIANGLES_NONE
                                  : PGXP_STAT_TRIANGLES_PARTIAL);
}

void pgxp_note_triangle_detail(const PgxpTriangleRecord *record)
{
    if (!record) return;
    PgxpTriangleRecord &r = s_tri_ring[s_tri_seq % kTriRing];
    r = *record;
    // The sequence number and byte 9 are set after the copy, so whatever the caller put there is
    // replaced.
    r.sequence = s_tri_seq;
    r.bytes[17 - 8] = checkpoint_open() ? 1 : 0;
    ++s_tri_seq;
}

void pgxp_note_rect_bypass(int bypassed) { count(bypassed ? PGXP_STAT_RECT_BYPASSED : PGXP_STAT_RECT_KEPT); }

void pgxp_note_nclip(int disagreement, int correction)
{
    if (disagreement) count(PGXP_STAT_NCLIP_DISAGREE);
    if (correction) count(PGXP_STAT_NCLIP_CORRECTED);
}

// ---- statistics, rings, test entry points ----

void pgxp_get_stats(PgxpStats *out)
{
    if (out) *out = g.stats;
}

uint64_t pgxp_tri_ring(const PgxpTriangleRecord **base, uint32_t *capacity)
{
    if (base) *base = s_tri_ring;
    if (capacity) *capacity = kTriRing;
    return s_tri_seq;
}

uint64_t pgxp_word_miss_ring(const PgxpMissRecord **base, uint32_t *capacity)
{
    if (base) *base = s_miss_ring;
    if (capacity) *capacity = kMissRing;
    return s_miss_seq;
}

// Writes the slot directly: the FIFO does not advance, and seeding slot 2 does not update its
// mirror in slot 3. A current_flag of 0 stores generation 0, to plant a stale entry.
void pgxp_test_seed_gte_sxy(uint32_t slot, uint32_t word, int32_t x, int32_t y, uint16_t z, int current_flag)
{
    if (slot > 3) return;
    PGXPValue v{};
    v.x = x;
    v.y = y;
    v.z = z;
    v.flags = z ? PGXP_X | PGXP_Y | PGXP_Z : PGXP_X | PGXP_Y;
    v.word = word;
    v.generation = current_flag ? g.generation : 0;
    g.gte_data[kSxy0 + slot] = v;
}

int pgxp_test_get_gte_sxy(uint32_t slot, uint32_t *word, int32_t *x, int32_t *y, uint16_t *z, int *current_out)
{
    if (slot > 3) return 0;
    const PGXPValue &v = g.gte_data[kSxy0 + slot];
    if (word) *word = v.word;
    if (x) *x = v.x;
    if (y) *y = v.y;
    if (z) *z = v.z;
    // Either coordinate flag is enough here, while pgxp_get_gte_sxy demands both. The other
    // outputs are filled even for a stale slot.
    if (current_out) *current_out = current(v) && (v.flags & (PGXP_X | PGXP_Y)) != 0;
    return 1;
}

} // extern "C"
