// Motion sets (see motion.h).
//
// Rotations are blended as unit quaternions (slerp) so a turning object keeps its shape between
// frames; a guest matrix that is not a rotation (scaled, sheared, or badly drifted 4.12 values)
// is blended element by element only when no element moved by more than 1.0, since anything
// larger is a different transform rather than motion. Mirror images are made proper (third row
// negated) before conversion and mirrored back after.

#include "framegen/motion.h"

#include "framegen/fg_camera.h"
#include "mods/mod_api.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

namespace {

constexpr double kPi = 3.14159265358979323846;

// Halves round away from zero whatever the rounding mode: 2.5 gives 3 and -2.5 gives -3, so motion
// in either direction rounds alike.
int32_t round_away(double v) { return int32_t(std::lround(v)); }

// Rows of 4.12 elements: lengths within 4 % of 1.0 and dot products within 4 % of 1.0 squared.
bool orthonormal(const int32_t r[9])
{
    for (int i = 0; i < 3; ++i) {
        const double len = std::sqrt(double(r[3 * i]) * r[3 * i] + double(r[3 * i + 1]) * r[3 * i + 1] +
                                     double(r[3 * i + 2]) * r[3 * i + 2]);
        if (std::fabs(len - 4096.0) > 163.84) return false;
    }
    for (int i = 0; i < 3; ++i)
        for (int j = i + 1; j < 3; ++j) {
            const double dot = double(r[3 * i]) * r[3 * j] + double(r[3 * i + 1]) * r[3 * j + 1] +
                               double(r[3 * i + 2]) * r[3 * j + 2];
            if (std::fabs(dot) > 671088.64) return false;
        }
    return true;
}

// Only the sign is used, to tell a mirror image (negative) from a rotation. The elements are
// 16-bit values, so a product of three stays below 2^46 and the 64-bit sum cannot overflow.
int64_t determinant(const int32_t m[9])
{
    return int64_t(m[0]) * (int64_t(m[4]) * m[8] - int64_t(m[5]) * m[7]) -
           int64_t(m[1]) * (int64_t(m[3]) * m[8] - int64_t(m[5]) * m[6]) +
           int64_t(m[2]) * (int64_t(m[3]) * m[7] - int64_t(m[4]) * m[6]);
}

// Negates the third row of each reflection; answers how many of the two were reflections.
int proper_pair(int32_t a[9], int32_t b[9])
{
    // A result of 1 means one matrix mirrors the other, so no turn leads from one to the other; 0
    // and 2 can both be blended. The matrices are changed in place, which is why the callers pass
    // copies.
    int n = 0;
    for (int32_t *m : {a, b})
        if (determinant(m) < 0) {
            m[6] = -m[6], m[7] = -m[7], m[8] = -m[8];
            ++n;
        }
    return n;
}

// Shepperd's method on the elements / 4096.
void to_quat(const int32_t e[9], double q[4])
{
    double m[9];
    for (int i = 0; i < 9; ++i) m[i] = e[i] / 4096.0;
    const double tr = m[0] + m[4] + m[8];
    // Each branch divides by a value built from the largest component, so the divisor never comes
    // near zero. A half turn about the first axis, with diagonal 1, -1, -1, has trace -1 and takes
    // the second branch: s = sqrt(4) * 2 = 4, giving q = (0, 1, 0, 0).
    if (tr > 0) {
        const double s = std::sqrt(tr + 1.0) * 2;
        q[0] = s / 4, q[1] = (m[7] - m[5]) / s, q[2] = (m[2] - m[6]) / s, q[3] = (m[3] - m[1]) / s;
    } else if (m[0] > m[4] && m[0] > m[8]) {
        const double s = std::sqrt(1.0 + m[0] - m[4] - m[8]) * 2;
        q[0] = (m[7] - m[5]) / s, q[1] = s / 4, q[2] = (m[1] + m[3]) / s, q[3] = (m[2] + m[6]) / s;
    } else if (m[4] > m[8]) {
        const double s = std::sqrt(1.0 + m[4] - m[0] - m[8]) * 2;
        q[0] = (m[2] - m[6]) / s, q[1] = (m[1] + m[3]) / s, q[2] = s / 4, q[3] = (m[5] + m[7]) / s;
    } else {
        const double s = std::sqrt(1.0 + m[8] - m[0] - m[4]) * 2;
        q[0] = (m[3] - m[1]) / s, q[1] = (m[2] + m[6]) / s, q[2] = (m[5] + m[7]) / s, q[3] = s / 4;
    }
    // The input may be up to 4 % off a true rotation. Without unit length, the dot products taken
    // later would not be the cosine of half the turn.
    const double len = std::sqrt(q[0] * q[0] + q[1] * q[1] + q[2] * q[2] + q[3] * q[3]);
    if (len > 0)
        for (int i = 0; i < 4; ++i) q[i] /= len;
}

// The turn between two rotations, 2 pi for a rotation against a mirror image; NaN when either is
// not orthonormal.
double turn_between(const int32_t a[9], const int32_t b[9])
{
    if (!orthonormal(a) || !orthonormal(b)) return NAN;
    int32_t pa[9], pb[9];
    std::memcpy(pa, a, sizeof pa);
    std::memcpy(pb, b, sizeof pb);
    // A real turn comes out as at most pi below, so this value stands apart from every one of them
    // and exceeds the default limit.
    if (proper_pair(pa, pb) == 1) return 2 * kPi;
    double qa[4], qb[4];
    to_quat(pa, qa);
    to_quat(pb, qb);
    // The dot product is the cosine of half the turn. Its absolute value is taken because q and -q
    // are the same rotation, and the cap at 1.0 keeps rounding from pushing acos into NaN. A
    // quarter turn gives 0.7071, and 2 * acos of that is 1.571.
    const double d = qa[0] * qb[0] + qa[1] * qb[1] + qa[2] * qb[2] + qa[3] * qb[3];
    return 2 * std::acos(std::min(std::fabs(d), 1.0));
}

// The difference is taken in 64 bits so that two distant 32-bit values cannot overflow it. A limit
// of 4096 is 1.0 in 4.12.
bool elements_within(const int32_t a[9], const int32_t b[9], int32_t limit)
{
    for (int i = 0; i < 9; ++i)
        if (std::abs(int64_t(b[i]) - a[i]) > limit) return false;
    return true;
}

// Answers 1 with the blend in `out`, or 0 with a plain copy of `b`. `G` is the largest turn in
// radians that is still blended; 0 or less means pi, which refuses no turn. Only the nine rotation
// elements of `out` are written. A rotation paired with a mirror image skips the element blend as
// well and ends at the copy.
int blend_rotation(const int32_t a[9], const int32_t b[9], double t, double G, int32_t out[9])
{
    if (orthonormal(a) && orthonormal(b)) {
        int32_t pa[9], pb[9];
        std::memcpy(pa, a, sizeof pa);
        std::memcpy(pb, b, sizeof pb);
        const int reflections = proper_pair(pa, pb);
        if (reflections != 1) {
            double qa[4], qb[4];
            to_quat(pa, qa);
            to_quat(pb, qb);
            double d = qa[0] * qb[0] + qa[1] * qb[1] + qa[2] * qb[2] + qa[3] * qb[3];
            const double h = std::acos(std::min(std::fabs(d), 1.0));
            if (!(2 * h > (G > 0 ? G : kPi))) {
                // Of the two quaternions for the same rotation, take the one on the near side;
                // otherwise the object would turn the long way round.
                if (d < 0)
                    for (double &v : qb) v = -v;
                double w0 = 1 - t, w1 = t;
                // Below this angle sin(h) is almost zero and the division would lose its meaning,
                // so the linear weights stay. For a quarter turn at t = 0.5, h is 0.785 and both
                // weights are 0.3827 / 0.7071 = 0.541.
                if (h > 1e-6) w0 = std::sin((1 - t) * h) / std::sin(h), w1 = std::sin(t * h) / std::sin(h);
                double q[4], m[9];
                for (int i = 0; i < 4; ++i) q[i] = w0 * qa[i] + w1 * qb[i];
                fg_quat_matrix(q, m);
                // The result is later stored in 16-bit elements, so it is clamped to their range
                // rather than left to wrap.
                for (int i = 0; i < 9; ++i) out[i] = round_away(std::clamp(m[i] * 4096.0, -32768.0, 32767.0));
                if (reflections == 2) out[6] = -out[6], out[7] = -out[7], out[8] = -out[8];
                return 1;
            }
        }
    } else if (elements_within(a, b, 4096)) {
        // From 4096 to 2048 at t = 0.25 this gives 3584.
        for (int i = 0; i < 9; ++i) out[i] = round_away(a[i] + (double(b[i]) - a[i]) * t);
        return 1;
    }
    std::memcpy(out, b, 9 * sizeof(int32_t));
    return 0;
}

// Flat layout shared by all matrix types: 0..8 hold the rotation by rows, 9..11 the translation.
void matrix_values(const PSXMotionMatrix &m, int32_t v[12])
{
    for (int i = 0; i < 9; ++i) v[i] = m.m[i];
    for (int i = 0; i < 3; ++i) v[9 + i] = m.t[i];
}

PSXMotionMatrix values_matrix(const int32_t v[12])
{
    PSXMotionMatrix m{};
    for (int i = 0; i < 9; ++i) m.m[i] = int16_t(v[i]);
    for (int i = 0; i < 3; ++i) m.t[i] = v[9 + i];
    return m;
}

// `seq` is the place in tracking order, so entries of the same address and type sort oldest first,
// which sort_frame relies on to keep the later one.
int entry_cmp(const MotionEntry &a, const MotionEntry &b)
{
    if (a.addr != b.addr) return a.addr < b.addr ? -1 : 1;
    if (a.type != b.type) return a.type < b.type ? -1 : 1;
    if (a.seq != b.seq) return a.seq < b.seq ? -1 : 1;
    return 0;
}

// Orders a frame and keeps the last tracked entry of each (addr, type).
void sort_frame(MotionSet *s, uint32_t k)
{
    // The flag makes this a no-op until another entry is tracked. Pairs store positions in the
    // sorted array, so both frames must be sorted before any pair is made.
    if (s->sorted[k]) return;
    MotionEntry *e = s->entries[k];
    std::sort(e, e + s->count[k], [](const MotionEntry &a, const MotionEntry &b) { return entry_cmp(a, b) < 0; });
    uint32_t kept = 0;
    for (uint32_t i = 0; i < s->count[k]; ++i) {
        // A later duplicate overwrites the kept one: with `seq` 2 and 7 for one address and type,
        // 7 stays. Each (addr, type) is then unique, as the merge in psx_motion_prepare and the
        // binary search in psx_motion_blend_at need.
        if (kept && e[kept - 1].addr == e[i].addr && e[kept - 1].type == e[i].type)
            e[kept - 1] = e[i];
        else
            e[kept++] = e[i];
    }
    s->count[k] = kept;
    s->sorted[k] = 1;
}

double distance3(const int32_t *a, const int32_t *b)
{
    const double x = double(b[0]) - a[0], y = double(b[1]) - a[1], z = double(b[2]) - a[2];
    return std::sqrt(x * x + y * y + z * z);
}

// The shortest signed way round a circle of 4096 units: from 4090 to 10 is +16, from 10 to 4090 is
// -16. An exact half turn answers +2048.
int32_t angle_diff(int32_t p, int32_t c)
{
    int32_t d = (c - p) & 4095; // 0..4095
    return d > 2048 ? d - 4096 : d;
}

// Decides whether two records of one address can be the same thing in motion. `L` is the largest
// distance, already multiplied by the frames between the two; `A` is the largest turn in radians
// and is not multiplied.
bool plausible(const MotionEntry &p, const MotionEntry &c, double L, bool limit_move, double A, double max_angle)
{
    auto rotation_ok = [&] {
        const double turn = turn_between(p.values, c.values);
        // NaN means at least one matrix is no rotation. The same element test as in blend_rotation
        // then applies, so a pair accepted here can also be blended there.
        if (std::isnan(turn)) return elements_within(p.values, c.values, 4096);
        return turn <= A;
    };
    switch (c.type) {
    case MOTION_MATRIX:
        if (limit_move && distance3(p.values + 9, c.values + 9) > L) return false;
        return rotation_ok();
    case MOTION_ROTATION: return rotation_ok();
    case MOTION_TRANSLATION: return !limit_move || distance3(p.values + 9, c.values + 9) <= L;
    case MOTION_VECTOR32:
    case MOTION_VECTOR16: return !limit_move || distance3(p.values, c.values) <= L;
    case MOTION_ANGLES: {
        // Converts radians to guest angle units, tested for each axis alone: pi / 2 becomes 1024.
        // Without a limit, 2048 lets every difference through, since angle_diff never exceeds it.
        const double lim = max_angle > 0 ? max_angle * 4096.0 / (2 * kPi) : 2048.0;
        for (int i = 0; i < 3; ++i)
            if (std::abs(angle_diff(p.values[i], c.values[i])) > lim) return false;
        return true;
    }
    case MOTION_WORD: return !limit_move || std::fabs(double(c.values[0]) - p.values[0]) <= L;
    default: return false;
    }
}

void blend_entry(const MotionEntry &p, const MotionEntry &c, double t, int32_t out[12])
{
    // Starting from the newer values leaves whatever a type does not blend at its current state,
    // such as the rotation part of MOTION_TRANSLATION.
    std::memcpy(out, c.values, 12 * sizeof(int32_t));
    switch (c.type) {
    case MOTION_MATRIX:
    case MOTION_ROTATION:
    case MOTION_TRANSLATION:
        // The limit of 2 pi refuses no turn, because psx_motion_prepare has already applied the
        // caller's limit.
        if (c.type != MOTION_TRANSLATION) blend_rotation(p.values, c.values, t, 2 * kPi, out);
        for (int i = 9; i < 12; ++i) out[i] = round_away(p.values[i] + (double(c.values[i]) - p.values[i]) * t);
        break;
    case MOTION_VECTOR32:
    case MOTION_VECTOR16:
    case MOTION_WORD:
        for (int i = 0; i < 3; ++i) out[i] = round_away(p.values[i] + (double(c.values[i]) - p.values[i]) * t);
        break;
    case MOTION_ANGLES:
        // The blend follows the short way and may leave 0..4095: from 4090 to 10 at t = 0.5 gives
        // 4098, which write_values masks to 2.
        for (int i = 0; i < 3; ++i) out[i] = round_away(p.values[i] + angle_diff(p.values[i], c.values[i]) * t);
        break;
    default: break;
    }
}

void write_values(uint32_t type, uint32_t addr, const int32_t v[12])
{
    switch (type) {
    case MOTION_MATRIX:
    case MOTION_TRANSLATION: {
        const PSXMotionMatrix m = values_matrix(v);
        // For MOTION_TRANSLATION the guest's rotation elements are left untouched.
        psx_motion_write_matrix(addr, &m, type == MOTION_MATRIX);
        break;
    }
    case MOTION_ROTATION:
        for (uint32_t i = 0; i < 9; ++i) psx_mod_write_half(addr + 2 * i, uint16_t(v[i]));
        break;
    case MOTION_VECTOR32:
        for (uint32_t i = 0; i < 3; ++i) psx_mod_write_word(addr + 4 * i, uint32_t(v[i]));
        break;
    case MOTION_VECTOR16:
        for (uint32_t i = 0; i < 3; ++i) psx_mod_write_half(addr + 2 * i, uint16_t(v[i]));
        break;
    case MOTION_ANGLES:
        for (uint32_t i = 0; i < 3; ++i) psx_mod_write_half(addr + 2 * i, uint16_t(v[i] & 0xFFF));
        break;
    case MOTION_WORD: psx_mod_write_word(addr, uint32_t(v[0])); break;
    default: break;
    }
}

void export_value(uint32_t type, const int32_t v[12], MotionValue *out)
{
    *out = MotionValue{};
    if (type == MOTION_MATRIX || type == MOTION_TRANSLATION || type == MOTION_ROTATION)
        out->matrix = values_matrix(v);
    else
        for (int i = 0; i < (type == MOTION_WORD ? 1 : 3); ++i) out->values[i] = v[i];
}

} // namespace

extern "C" {

uint32_t psx_motion_identity(uint32_t a, uint32_t b, uint32_t c)
{
    // This is 32-bit FNV-1a over the twelve bytes, each word taken low byte first by shifting, so
    // the result does not depend on the host's byte order. The order of the three arguments
    // matters.
    uint32_t h = 2166136261u;
    for (uint32_t w : {a, b, c})
        for (int i = 0; i < 4; ++i) h = (h ^ ((w >> (8 * i)) & 0xFFu)) * 16777619u;
    return h;
}

// The set starts with no valid frame, so psx_motion_track refuses entries until psx_motion_begin
// is called. The caller owns the set and releases it with psx_motion_set_destroy.
MotionSet *psx_motion_set_create(uint32_t capacity)
{
    if (capacity == 0) return nullptr;
    auto *s = static_cast<MotionSet *>(std::calloc(1, sizeof(MotionSet)));
    if (!s) return nullptr;
    s->capacity = capacity;
    s->entries[0] = static_cast<MotionEntry *>(std::calloc(capacity, sizeof(MotionEntry)));
    s->entries[1] = static_cast<MotionEntry *>(std::calloc(capacity, sizeof(MotionEntry)));
    s->pairs = static_cast<uint32_t(*)[2]>(std::calloc(capacity, sizeof(uint32_t[2])));
    // Destroying a half-built set works because the zeroed record holds null for what was not
    // allocated, and free accepts null.
    if (!s->entries[0] || !s->entries[1] || !s->pairs) {
        psx_motion_set_destroy(s);
        return nullptr;
    }
    return s;
}

void psx_motion_set_destroy(MotionSet *s)
{
    if (!s) return;
    std::free(s->entries[0]);
    std::free(s->entries[1]);
    std::free(s->pairs);
    std::free(s);
}

// Forgets both frames but keeps the buffers. Tracking needs a new psx_motion_begin, and that first
// frame finds no previous one to pair with, so nothing blends across the break.
void psx_motion_invalidate(MotionSet *s)
{
    if (!s) return;
    for (int k = 0; k < 2; ++k) s->count[k] = s->valid[k] = s->sorted[k] = 0;
    s->prev_valid = 0;
    s->pair_count = s->frame_delta = 0;
}

void psx_motion_begin(MotionSet *s, uint32_t frame)
{
    if (!s) return;
    // Must be read before the switch below: the frame that was current becomes the previous one,
    // and the older buffer is reused. The pairs are dropped too, since their positions would now
    // point into the wrong buffers.
    s->prev_valid = s->valid[s->current];
    s->current ^= 1u;
    const uint32_t k = s->current;
    s->count[k] = 0;
    s->frame[k] = frame;
    s->valid[k] = 1;
    s->sorted[k] = 0;
    s->pair_count = s->frame_delta = 0;
}

int psx_motion_track(MotionSet *s, uint32_t type, uint32_t addr, uint32_t key)
{
    if (!s || type < 1 || type > 7) return 0;
    const uint32_t k = s->current;
    // Answers 0 when no frame has begun or the buffer is full; entries beyond the capacity are
    // dropped and keep their guest values.
    if (!s->valid[k] || s->count[k] >= s->capacity) return 0;
    MotionEntry &e = s->entries[k][s->count[k]];
    e = MotionEntry{addr, key, s->count[k], type, {}};
    switch (type) {
    case MOTION_MATRIX:
    case MOTION_TRANSLATION: {
        PSXMotionMatrix m;
        psx_motion_read_matrix(addr, &m);
        matrix_values(m, e.values);
        break;
    }
    case MOTION_ROTATION:
        // The cast to int16_t restores the sign: 0xF000 becomes -4096, which is -1.0.
        for (uint32_t i = 0; i < 9; ++i) e.values[i] = int16_t(psx_mod_read_half(addr + 2 * i));
        break;
    case MOTION_VECTOR32:
        for (uint32_t i = 0; i < 3; ++i) e.values[i] = int32_t(psx_mod_read_word(addr + 4 * i));
        break;
    case MOTION_VECTOR16:
    case MOTION_ANGLES:
        for (uint32_t i = 0; i < 3; ++i) e.values[i] = int16_t(psx_mod_read_half(addr + 2 * i));
        break;
    case MOTION_WORD: e.values[0] = int32_t(psx_mod_read_word(addr)); break;
    }
    ++s->count[k];
    s->sorted[k] = 0;
    return 1;
}

// Pairs the entries of the current frame with those of the previous one and answers the number of
// pairs. Call it after the frame's tracking and before psx_motion_apply, which writes nothing
// without pairs. Null limits, or limits of 0, allow any distance and any turn.
uint32_t psx_motion_prepare(MotionSet *s, const MotionLimits *limits, MotionStats *stats)
{
    MotionStats st{};
    if (!s || !s->valid[s->current]) {
        if (stats) *stats = st;
        return 0;
    }
    const uint32_t cur = s->current, prv = cur ^ 1u;
    sort_frame(s, cur);
    s->pair_count = s->frame_delta = 0;
    // Unsigned, so a wrapping frame counter still works: from 0xFFFFFFFF to 1 is 2. A repeated
    // frame gives 0 and a step backwards a huge number; both fail the 1..8 test below.
    const uint32_t delta = s->frame[cur] - s->frame[prv];
    st.entries = s->count[cur];
    if (!s->prev_valid || !s->valid[prv] || delta < 1 || delta > 8) {
        st.unmatched = s->count[cur];
        if (stats) *stats = st;
        return 0;
    }
    s->frame_delta = delta;
    sort_frame(s, prv);
    const double max_move = limits ? limits->max_move : 0.0;
    const double max_angle = limits ? limits->max_angle : 0.0;
    const bool limit_move = max_move > 0;
    // The allowed distance grows with the frames passed: a `max_move` of 100 over 3 frames allows
    // 300.
    const double L = delta * max_move;
    const double A = max_angle > 0 ? max_angle : kPi;
    const MotionEntry *pe = s->entries[prv], *ce = s->entries[cur];
    uint32_t pi = 0;
    // Both arrays are sorted by address and type, so `pi` only moves forward and one pass over
    // each is enough. A current entry makes at most one pair, which keeps `pairs` within the
    // capacity.
    for (uint32_t ci = 0; ci < s->count[cur]; ++ci) {
        const MotionEntry &c = ce[ci];
        while (pi < s->count[prv] && (pe[pi].addr < c.addr || (pe[pi].addr == c.addr && pe[pi].type < c.type))) ++pi;
        // A different key at the same address and type means the memory now belongs to something
        // else, so the entry is not blended.
        if (pi >= s->count[prv] || pe[pi].addr != c.addr || pe[pi].type != c.type || pe[pi].key != c.key) {
            ++st.unmatched;
            continue;
        }
        if (!plausible(pe[pi], c, L, limit_move, A, max_angle)) {
            ++st.rejected;
            continue;
        }
        s->pairs[s->pair_count][0] = pi;
        s->pairs[s->pair_count][1] = ci;
        ++s->pair_count;
    }
    st.pairs = s->pair_count;
    st.frame_delta = s->frame_delta;
    if (stats) *stats = st;
    return s->pair_count;
}

// Writes the blended values into guest memory; t = 0 stands for the previous frame and t = 1 for
// the current one. The stored entries do not change, so it can be called again with another t for
// the same pairs.
void psx_motion_apply(MotionSet *s, double t)
{
    if (!s || !s->pair_count) return;
    const uint32_t cur = s->current;
    for (uint32_t i = 0; i < s->pair_count; ++i) {
        const MotionEntry &p = s->entries[cur ^ 1u][s->pairs[i][0]];
        const MotionEntry &c = s->entries[cur][s->pairs[i][1]];
        int32_t v[12];
        blend_entry(p, c, t, v);
        write_values(c.type, c.addr, v);
    }
}

// Answers 1 with a blended value, 0 with the current value when the entry has no pair, and -1 when
// it is not tracked or an argument is unusable. Guest memory is not touched.
int psx_motion_blend_at(MotionSet *s, uint32_t type, uint32_t addr, double t, MotionValue *out)
{
    if (!s || !out || !s->valid[s->current]) return -1;
    const uint32_t cur = s->current;
    const MotionEntry *e = s->entries[cur];
    const uint32_t n = s->count[cur];
    if (!s->sorted[cur]) {
        // Before sorting, duplicates may still be present, so the search runs from the newest
        // entry back.
        for (uint32_t i = n; i-- > 0;)
            if (e[i].addr == addr && e[i].type == type) {
                export_value(type, e[i].values, out);
                return 0;
            }
        return -1;
    }
    const MotionEntry key{addr, 0, 0, type, {}};
    const MotionEntry *it = std::lower_bound(e, e + n, key, [](const MotionEntry &a, const MotionEntry &b) {
        return a.addr != b.addr ? a.addr < b.addr : a.type < b.type;
    });
    if (it == e + n || it->addr != addr || it->type != type) return -1;
    const uint32_t ci = uint32_t(it - e);
    for (uint32_t i = 0; i < s->pair_count; ++i)
        if (s->pairs[i][1] == ci) {
            int32_t v[12];
            blend_entry(s->entries[cur ^ 1u][s->pairs[i][0]], *it, t, v);
            export_value(type, v, out);
            return 1;
        }
    export_value(type, it->values, out);
    return 0;
}

void psx_motion_read_matrix(uint32_t addr, PSXMotionMatrix *out)
{
    *out = PSXMotionMatrix{};
    for (uint32_t i = 0; i < 9; ++i) out->m[i] = int16_t(psx_mod_read_half(addr + 2 * i));
    // The nine halfwords fill 18 bytes; the translation starts at 20, on a word boundary. The two
    // bytes between are neither read nor written.
    for (uint32_t i = 0; i < 3; ++i) out->t[i] = int32_t(psx_mod_read_word(addr + 20 + 4 * i));
}

void psx_motion_write_matrix(uint32_t addr, const PSXMotionMatrix *m, int write_rotation)
{
    if (write_rotation)
        for (uint32_t i = 0; i < 9; ++i) psx_mod_write_half(addr + 2 * i, uint16_t(m->m[i]));
    for (uint32_t i = 0; i < 3; ++i) psx_mod_write_word(addr + 20 + 4 * i, uint32_t(m->t[i]));
}

int psx_motion_blend_matrix(const PSXMotionMatrix *a, const PSXMotionMatrix *b, double t, double max_angle,
                            PSXMotionMatrix *out)
{
    int32_t va[12], vb[12], r[12];
    matrix_values(*a, va);
    matrix_values(*b, vb);
    // Fills only the nine rotation elements of `r`; the translation is computed below from the
    // inputs.
    const int blended = blend_rotation(va, vb, t, max_angle, r);
    PSXMotionMatrix m{};
    for (int i = 0; i < 9; ++i) m.m[i] = int16_t(r[i]);
    // When the rotation could not be blended, the translation also jumps to `b`, so that the
    // result is never a mix of two unrelated transforms. Building it in `m` first lets `out` be
    // the same object as `a` or `b`.
    for (int i = 0; i < 3; ++i)
        m.t[i] = blended ? int32_t(std::llround(a->t[i] + (double(b->t[i]) - a->t[i]) * t)) : b->t[i];
    *out = m;
    return blended;
}

} // extern "C"
