// Recorded primitives and camera fit (see fg_camera.h).
//
// The fit works per view (a drawing area: split screens and picture-in-picture views move their
// own cameras), at most four of them. Hypotheses come from a fixed linear congruential sequence
// seeded by the pair count, so the same frame pair always fits the same way; this keeps generated
// frames reproducible and makes a fault in the fit repeatable.

#include "framegen/fg_camera.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <new>
#include <vector>

namespace {

// Gives floats a total order: two not-a-numbers compare equal, as do -0 and +0. With a bare < a
// not-a-number would look equal to every value, and the sort in gather and the binary search in
// fit_view would lose the consistent order they need.
int cmp_float(float a, float b)
{
    if (a < b) return -1;
    if (a > b) return 1;
    if (a == b) return 0;
    const bool na = std::isnan(a), nb = std::isnan(b);
    return na == nb ? 0 : na ? 1 : -1; // a not-a-number sorts as greater
}

bool has_source(const FrameGenPrimitive &p) { return p.source[0] || p.source[1] || p.source[2]; }

// One vertex seen in both frames. fit_view appends these in the sorted order of the target
// samples, and its placement lookup searches them by `sample`, so the vector must not be
// reordered.
struct Pair {
    float ref[3];
    float tgt[3];
    float proj;
    SourceSample sample; // the target sample, for the placement lookup
};

void apply(const double m[9], const double t[3], const float p[3], double out[3])
{
    for (int r = 0; r < 3; ++r) out[r] = m[3 * r] * p[0] + m[3 * r + 1] * p[1] + m[3 * r + 2] * p[2] + t[r];
}

// Turns the pixel tolerance into a camera-space distance at the target's depth: with inlier_px 1,
// z 2000 and proj 400 the radius is 1 * 2000 / 400 = 5 units. The floors of 1 keep a vertex at
// depth 0 from getting a zero radius and a projection distance of 0 from dividing by zero. A
// not-a-number makes the comparison false, so such a pair is an outlier.
bool is_inlier(const double m[9], const double t[3], const Pair &pr, float inlier_px)
{
    double q[3];
    apply(m, t, pr.ref, q);
    const double dx = q[0] - pr.tgt[0], dy = q[1] - pr.tgt[1], dz = q[2] - pr.tgt[2];
    const double tau = double(inlier_px) * std::max(std::fabs(double(pr.tgt[2])), 1.0) / std::max(double(pr.proj), 1.0);
    return dx * dx + dy * dy + dz * dz < tau * tau;
}

// `flags`, when given, is rebuilt from scratch with one entry per pair, at the same index; scoring
// passes null because it needs just the count.
uint32_t count_inliers(const RigidFit &f, const std::vector<Pair> &pairs, float inlier_px, std::vector<uint8_t> *flags)
{
    double m[9];
    fg_quat_matrix(f.rotation, m);
    uint32_t n = 0;
    if (flags) flags->assign(pairs.size(), 0);
    for (size_t i = 0; i < pairs.size(); ++i) {
        if (!is_inlier(m, f.translation, pairs[i], inlier_px)) continue;
        ++n;
        if (flags) (*flags)[i] = 1;
    }
    return n;
}

// Packs all pairs into flat triples for fit_rigid, so `idx` keeps meaning positions in `pairs`. On
// failure `out` is left as it was, which lets the caller keep its earlier fit.
bool fit_pairs(const std::vector<Pair> &pairs, const std::vector<uint32_t> &idx, RigidFit *out)
{
    std::vector<float> ref(pairs.size() * 3), tgt(pairs.size() * 3);
    for (size_t i = 0; i < pairs.size(); ++i)
        for (int k = 0; k < 3; ++k) ref[3 * i + k] = pairs[i].ref[k], tgt[3 * i + k] = pairs[i].tgt[k];
    return fg::fit_rigid(reinterpret_cast<const float(*)[3]>(ref.data()),
                         reinterpret_cast<const float(*)[3]>(tgt.data()), idx.data(), uint32_t(idx.size()), out) != 0;
}

// The depth at which half the view's samples lie, read from a 64-bin histogram.
double median_depth(const SourceSample *s, uint32_t n)
{
    if (n == 0) return 0.0;
    float lo = s[0].z, hi = s[0].z;
    for (uint32_t i = 1; i < n; ++i) lo = std::min(lo, s[i].z), hi = std::max(hi, s[i].z);
    // All samples lie at one depth; the division by hi - lo below needs a real range.
    if (lo >= hi) return lo;
    uint32_t bins[64] = {};
    for (uint32_t i = 0; i < n; ++i) {
        // A factor just under 64 puts the deepest sample in bin 63 instead of a 65th one. With lo
        // 100 and hi 740, a depth of 420 gives 0.5 * 63.999 and lands in bin 31.
        int b = int((double(s[i].z) - lo) / (double(hi) - lo) * 63.999);
        bins[std::clamp(b, 0, 63)]++;
    }
    uint32_t run = 0;
    int b = 63;
    for (int i = 0; i < 64; ++i) {
        run += bins[i];
        if (2 * run >= n) {
            b = i;
            break;
        }
    }
    // Answers the middle of the chosen bin, so the result is an estimate: for lo 100, hi 740 and
    // bin 31 it is 100 + 640 * 31.5 / 64 = 415.
    return double(lo) + (double(hi) - lo) * (b + 0.5) / 64.0;
}

// Fits one view; fills its record and, when it passes, the placement classes of its vertices.
void fit_view(const FrameGenPrimitiveList *A, const FrameGenPrimitiveList *B, const CameraFitParams *P, int vi,
              CameraFitView &rec, VertexPlacement *V)
{
    std::vector<SourceSample> SA, SB;
    std::vector<Pair> pairs;
    try {
        // Sized for the worst case, every vertex having a source in this view; the extra entry
        // keeps the buffers non-empty for a list without primitives.
        SA.resize(size_t(A->count) * 3 + 1);
        SB.resize(size_t(B->count) * 3 + 1);
    } catch (const std::bad_alloc &) {
        rec.reason = "out of memory";
        return;
    }
    const uint32_t na = fg::gather(A, rec.view, SA.data());
    const uint32_t nb = fg::gather(B, rec.view, SB.data());
    rec.sources = nb;

    // Pairs each target sample with the nearest reference sample of the same id. Both arrays come
    // sorted from gather, so the candidates for an id are adjacent, and the pairs come out in
    // src_cmp order of their target samples.
    for (uint32_t bi = 0; bi < nb; ++bi) {
        const SourceSample &b = SB[bi];
        const SourceSample *first = std::lower_bound(SA.data(), SA.data() + na, b.id,
                                                     [](const SourceSample &s, uint32_t id) { return s.id < id; });
        const SourceSample *end = SA.data() + na, *best = nullptr;
        double d1 = std::numeric_limits<double>::infinity(), d2 = d1;
        int candidates = 0;
        for (const SourceSample *a = first; a < end && a->id == b.id; ++a) {
            const double dx = double(a->x) - b.x, dy = double(a->y) - b.y, dz = double(a->z) - b.z;
            const double d = std::sqrt(dx * dx + dy * dy + dz * dz);
            ++candidates;
            if (d < d1) {
                d2 = d1, d1 = d, best = a;
            } else if (d < d2) {
                d2 = d;
            }
        }
        // Either the reference frame lacks this id, or no candidate had a distance that compares
        // below infinity.
        if (!best) continue;
        // The nearest candidate must be at most half as far as the second: distances 10 and 30
        // pass, 10 and 18 do not. A wrong pairing would feed a false motion into the fit.
        if (candidates > 1 && !(d1 <= 0.5 * d2)) continue; // ambiguous: two sources as near
        pairs.push_back(Pair{{best->x, best->y, best->z}, {b.x, b.y, b.z}, b.proj, b});
    }
    rec.pairs = uint32_t(pairs.size());
    // The separate empty test matters when min_pairs is 0 or negative, because the draws below
    // take a remainder by n.
    if (int64_t(pairs.size()) < P->min_pairs || pairs.empty()) {
        rec.reason = "few pairs";
        return;
    }
    if (P->iterations < 1) {
        rec.reason = "no consistent camera";
        return;
    }

    const uint32_t n = uint32_t(pairs.size());
    uint32_t s = n ^ 2654435769u;
    RigidFit best{};
    uint32_t best_inliers = 0;
    bool have = false;
    std::vector<uint32_t> idx(3);
    for (int it = 0; it < P->iterations; ++it) {
        for (int k = 0; k < 3; ++k) {
            s = s * 1664525u + 1013904223u;
            // The low bits of such a generator repeat after short cycles, so the lowest eight are
            // dropped before the remainder is taken.
            idx[size_t(k)] = (s >> 8) % n;
        }
        // Fewer than three different pairs do not fix a rotation. The skipped draw still uses up
        // an iteration, and with one or two pairs no draw ever passes, which ends in "no
        // consistent camera".
        if (idx[0] == idx[1] || idx[1] == idx[2] || idx[0] == idx[2]) continue;
        RigidFit f;
        if (!fit_pairs(pairs, idx, &f)) continue;
        const uint32_t c = count_inliers(f, pairs, P->inlier_px, nullptr);
        // The strict comparison keeps the earliest of equally good hypotheses.
        if (!have || c > best_inliers) best = f, best_inliers = c, have = true;
    }
    if (!have || best_inliers < 3) {
        rec.reason = "no consistent camera";
        return;
    }
    std::vector<uint8_t> flags;
    // Each round refits on all inliers of the current best, so the second can use pairs that the
    // first refit brought within tolerance. A refit that fails leaves the best fit standing.
    for (int round = 0; round < 2; ++round) {
        count_inliers(best, pairs, P->inlier_px, &flags);
        idx.clear();
        for (uint32_t i = 0; i < n; ++i)
            if (flags[i]) idx.push_back(i);
        RigidFit f;
        if (idx.size() >= 3 && fit_pairs(pairs, idx, &f)) best = f;
    }
    // Counted again because the refits moved the camera: these flags must belong to the final fit,
    // as the placement below reads them. The numbers and the motion are stored before the limits
    // are checked, so a rejected view still reports them.
    rec.inliers = count_inliers(best, pairs, P->inlier_px, &flags);
    std::memcpy(rec.rotation, best.rotation, sizeof rec.rotation);
    std::memcpy(rec.translation, best.translation, sizeof rec.translation);

    const double m = median_depth(SB.data(), nb);
    // The scalar part of a unit quaternion is the cosine of half the angle: 0.98 gives about 0.40
    // radians, over the default limit of 0.35, while 0.99 gives about 0.28 and passes. Capping at
    // 1 keeps rounding from pushing acos outside its domain.
    const double turn = 2.0 * std::acos(std::min(std::fabs(best.rotation[0]), 1.0));
    const double shift = std::sqrt(best.translation[0] * best.translation[0] +
                                   best.translation[1] * best.translation[1] +
                                   best.translation[2] * best.translation[2]);
    // Both tests must hold. With the defaults, 45 inliers of 100 pairs fail the share of 0.5, and
    // 20 of 30 pass the share but fail the minimum of 24.
    if (float(rec.inliers) < P->min_inlier_ratio * float(n) || int64_t(rec.inliers) < P->min_pairs) {
        rec.reason = "few inliers";
        return;
    }
    if (turn > P->max_turn) {
        rec.reason = "camera turned too far";
        return;
    }
    // The move limit scales with the scene's depth, so it is skipped when the median depth is not
    // positive.
    if (m > 0.0 && shift > m * P->max_move) {
        rec.reason = "camera moved too far";
        return;
    }
    // Placements are written from here on only, so a view that failed above leaves its vertices at
    // the PLACE_UNCHANGED set by fg_cam_fit.
    rec.ok = 1;

    for (uint32_t i = 0; i < B->count; ++i) {
        const FrameGenPrimitive &p = B->items[i];
        if (p.view != rec.view) continue;
        for (int k = 0; k < 3; ++k) {
            if (!p.source[k]) continue;
            VertexPlacement &v = V[3 * size_t(i) + size_t(k)];
            v.kind = PLACE_CAMERA;
            v.view = int8_t(vi);
            // The projection distance can be 0 here because src_cmp ignores it; the position is
            // the same recorded value gather copied, so an exact match is expected for a paired
            // vertex.
            const SourceSample key{p.source[k], p.pos[k][0], p.pos[k][1], p.pos[k][2], 0.0f};
            const auto it = std::lower_bound(pairs.begin(), pairs.end(), key, [](const Pair &a, const SourceSample &b) {
                return fg::src_cmp(&a.sample, &b) < 0;
            });
            // An unpaired vertex keeps PLACE_CAMERA with matched 0, which fg_cam_fit may later
            // turn into PLACE_NEIGHBOUR.
            if (it == pairs.end() || fg::src_cmp(&it->sample, &key) != 0) continue;
            v.matched = 1;
            if (flags[size_t(it - pairs.begin())]) continue;
            const double dx = double(it->ref[0]) - it->tgt[0], dy = double(it->ref[1]) - it->tgt[1],
                         dz = double(it->ref[2]) - it->tgt[2];
            // An outlier that moved a little is taken as moving by itself: at z 1000 and tolerance
            // 0.25 the limit is 251 units. One that moved further stays with the camera, though
            // marked as matched.
            if (std::sqrt(dx * dx + dy * dy + dz * dz) <
                std::fabs(double(it->tgt[2])) * P->object_tolerance + 1.0) {
                v.kind = PLACE_OBJECT;
                std::memcpy(v.ref_pos, it->ref, sizeof v.ref_pos);
            }
        }
    }
}

} // namespace

// Keeps the storage and its capacity, so the next frame can be recorded without growing again.
void fg_prims_reset(FrameGenPrimitiveList *list) { list->count = 0; }

void fg_prims_free(FrameGenPrimitiveList *list)
{
    std::free(list->items);
    *list = FrameGenPrimitiveList{};
}

int fg_prims_add(FrameGenPrimitiveList *list, const FrameGenPrimitive *prim)
{
    if (list->count >= list->capacity) {
        const uint32_t cap = list->capacity ? list->capacity * 2 : 1024;
        // Doubling a capacity of 2^31 wraps to 0; refusing here avoids shrinking the block.
        if (cap <= list->capacity) return 0;
        // The result goes to a separate pointer because a failed realloc leaves the old block
        // alive and still owned by the list. `prim` must not point into the list, since growing
        // may move the items before the copy below.
        void *grown = std::realloc(list->items, size_t(cap) * sizeof(FrameGenPrimitive));
        if (!grown) return 0;
        list->items = static_cast<FrameGenPrimitive *>(grown);
        list->capacity = cap;
    }
    list->items[list->count++] = *prim;
    return 1;
}

// Bytes are taken by shifting, so the hash does not depend on the machine's byte order. A count of
// 0 answers the seed, and passing an earlier result as the seed continues that hash.
uint32_t fg_hash(uint32_t seed, const uint32_t *words, int count)
{
    uint32_t h = seed;
    for (int i = 0; i < count; ++i)
        for (int b = 0; b < 4; ++b) h = (h ^ ((words[i] >> (8 * b)) & 0xFFu)) * 16777619u;
    return h;
}

// The values are given by position and must follow the field order of CameraFitParams.
void fg_cam_defaults(CameraFitParams *p)
{
    *p = CameraFitParams{64, 1.0f, 0.5f, 24, 0.35f, 0.5f, 0.25f, 0, 0};
}

void fg_quat_matrix(const double q[4], double m[9])
{
    const double w = q[0], x = q[1], y = q[2], z = q[3];
    m[0] = 1 - 2 * (y * y + z * z), m[1] = 2 * (x * y - w * z), m[2] = 2 * (x * z + w * y);
    m[3] = 2 * (x * y + w * z), m[4] = 1 - 2 * (x * x + z * z), m[5] = 2 * (y * z - w * x);
    m[6] = 2 * (x * z - w * y), m[7] = 2 * (y * z + w * x), m[8] = 1 - 2 * (x * x + y * y);
}

namespace fg {

int src_cmp(const SourceSample *a, const SourceSample *b)
{
    // Samples differing only in projection distance count as equal, which both the duplicate
    // removal in gather and the lookup in fit_view rely on.
    if (a->id != b->id) return a->id < b->id ? -1 : 1;
    if (int c = cmp_float(a->x, b->x)) return c;
    if (int c = cmp_float(a->y, b->y)) return c;
    return cmp_float(a->z, b->z);
}

uint32_t gather(const FrameGenPrimitiveList *list, uint32_t view, SourceSample *out)
{
    uint32_t n = 0;
    for (uint32_t i = 0; i < list->count; ++i) {
        const FrameGenPrimitive &p = list->items[i];
        if (p.view != view) continue;
        for (int k = 0; k < 3; ++k)
            if (p.source[k]) out[n++] = SourceSample{p.source[k], p.pos[k][0], p.pos[k][1], p.pos[k][2], p.proj[k]};
    }
    // Stable, so the first recorded of equal samples keeps its projection distance.
    std::stable_sort(out, out + n, [](const SourceSample &a, const SourceSample &b) { return src_cmp(&a, &b) < 0; });
    // Compacts in place: `kept` never passes `i`, so no unread sample is overwritten.
    uint32_t kept = 0;
    for (uint32_t i = 0; i < n; ++i)
        if (kept == 0 || src_cmp(&out[kept - 1], &out[i]) != 0) out[kept++] = out[i];
    return kept;
}

// The best rotation is the eigenvector with the largest eigenvalue of a symmetric 4x4 matrix built
// from the centred points; the translation then carries one centroid onto the other. `fit` is
// written only on success.
int fit_rigid(const float (*P)[3], const float (*Q)[3], const uint32_t *idx, uint32_t n, RigidFit *fit)
{
    if (n < 3) return 0;
    double pc[3] = {0, 0, 0}, qc[3] = {0, 0, 0};
    for (uint32_t i = 0; i < n; ++i)
        for (int k = 0; k < 3; ++k) pc[k] += P[idx[i]][k], qc[k] += Q[idx[i]][k];
    for (int k = 0; k < 3; ++k) pc[k] /= n, qc[k] /= n;
    double S[3][3] = {};
    for (uint32_t i = 0; i < n; ++i)
        for (int a = 0; a < 3; ++a)
            for (int b = 0; b < 3; ++b) S[a][b] += (P[idx[i]][a] - pc[a]) * (Q[idx[i]][b] - qc[b]);
    const double Sxx = S[0][0], Sxy = S[0][1], Sxz = S[0][2], Syx = S[1][0], Syy = S[1][1], Syz = S[1][2],
                 Szx = S[2][0], Szy = S[2][1], Szz = S[2][2];
    double N[4][4] = {{Sxx + Syy + Szz, Syz - Szy, Szx - Sxz, Sxy - Syx},
                      {Syz - Szy, Sxx - Syy - Szz, Sxy + Syx, Szx + Sxz},
                      {Szx - Sxz, Sxy + Syx, -Sxx + Syy - Szz, Syz + Szy},
                      {Sxy - Syx, Szx + Sxz, Syz + Szy, -Sxx - Syy + Szz}};
    double E[4][4] = {{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}};
    // Cyclic Jacobi: rotate each off-diagonal pair to zero until the matrix is diagonal.
    for (int sweep = 0; sweep < 50; ++sweep) {
        double off = 0;
        for (int p = 0; p < 4; ++p)
            for (int q = p + 1; q < 4; ++q) off += N[p][q] * N[p][q];
        if (off < 1e-30) break;
        for (int p = 0; p < 4; ++p)
            for (int q = p + 1; q < 4; ++q) {
                // The pair is already practically zero, and the next line divides by it.
                if (std::fabs(N[p][q]) < 1e-300) continue;
                const double theta = (N[q][q] - N[p][p]) / (2 * N[p][q]);
                // Takes the smaller of the two possible tangents, at most 1 in size, so each
                // rotation stays within 45 degrees, which helps the sweeps converge.
                const double t = (theta >= 0 ? 1.0 : -1.0) / (std::fabs(theta) + std::sqrt(theta * theta + 1));
                const double c = 1 / std::sqrt(t * t + 1), sn = t * c;
                // Rotating columns and then rows keeps N symmetric with the same eigenvalues. E
                // gathers the rotations, so its column i ends as the eigenvector for N[i][i].
                for (int r = 0; r < 4; ++r) {
                    const double a = N[r][p], b = N[r][q];
                    N[r][p] = c * a - sn * b, N[r][q] = sn * a + c * b;
                }
                for (int r = 0; r < 4; ++r) {
                    const double a = N[p][r], b = N[q][r];
                    N[p][r] = c * a - sn * b, N[q][r] = sn * a + c * b;
                }
                for (int r = 0; r < 4; ++r) {
                    const double a = E[r][p], b = E[r][q];
                    E[r][p] = c * a - sn * b, E[r][q] = sn * a + c * b;
                }
            }
    }
    int best = 0;
    for (int i = 1; i < 4; ++i)
        if (N[i][i] > N[best][best]) best = i;
    double q[4] = {E[0][best], E[1][best], E[2][best], E[3][best]};
    const double len = std::sqrt(q[0] * q[0] + q[1] * q[1] + q[2] * q[2] + q[3] * q[3]);
    // Written as a negation so that a not-a-number length fails too.
    if (!(len > 0.0)) return 0;
    for (double &v : q) v /= len;
    // q and -q are the same rotation; this picks the one with w >= 0 that CameraFitView promises.
    if (q[0] < 0)
        for (double &v : q) v = -v;
    double m[9];
    fg_quat_matrix(q, m);
    std::memcpy(fit->rotation, q, sizeof q);
    for (int r = 0; r < 3; ++r) fit->translation[r] = qc[r] - (m[3 * r] * pc[0] + m[3 * r + 1] * pc[1] + m[3 * r + 2] * pc[2]);
    return 1;
}

} // namespace fg

int fg_cam_fit(const FrameGenPrimitiveList *A, const FrameGenPrimitiveList *B, const CameraFitParams *P,
               CameraFitResult *Res, VertexPlacement *V)
{
    *Res = CameraFitResult{};
    Res->freeze_small_views = P->freeze_small_views;
    Res->primitive_count = B->count;
    // Done before any early return, so the caller has valid entries even when the fit fails.
    for (uint32_t i = 0; i < 3 * B->count; ++i) V[i] = VertexPlacement{PLACE_UNCHANGED, -1, 0, {0, 0, 0}};

    uint32_t with_sources[4] = {};
    // Views are listed in the order the target frame first shows them, counting just primitives
    // with a source; a fifth one fails the whole fit.
    for (uint32_t i = 0; i < B->count; ++i) {
        const FrameGenPrimitive &p = B->items[i];
        if (!has_source(p)) continue;
        uint32_t v = 0;
        while (v < Res->view_count && Res->views[v].view != p.view) ++v;
        if (v == Res->view_count) {
            if (v == 4) {
                Res->reason = "too many views";
                return 0;
            }
            Res->views[Res->view_count++].view = p.view;
        }
        ++with_sources[v];
    }
    if (Res->view_count == 0) {
        Res->reason = "no projections";
        return 0;
    }

    bool usable = true;
    bool any_ok = false;
    for (uint32_t vi = 0; vi < Res->view_count; ++vi) {
        CameraFitView &rec = Res->views[vi];
        for (uint32_t i = 0; i < B->count; ++i)
            if (B->items[i].view == rec.view) {
                std::memcpy(rec.rect, B->items[i].view_rect, sizeof rec.rect);
                break;
            }
        fit_view(A, B, P, int(vi), rec, V);
        if (rec.ok) {
            any_ok = true;
            continue;
        }
        // A small view (a few primitives with sources) fails alone; a large one fails the fit.
        if (int64_t(with_sources[vi]) >= P->min_pairs) {
            usable = false;
            if (!Res->reason) Res->reason = rec.reason;
        }
    }

    const uint32_t nv = 3 * B->count;
    if (!usable) {
        if (P->allow_partial && any_ok) {
            for (uint32_t i = 0; i < nv; ++i)
                if (V[i].view >= 0 && !Res->views[V[i].view].ok) V[i].kind = PLACE_UNCHANGED, V[i].view = -1;
        } else {
            // Views that did fit are put back as well, so the frame is not moved in part unless
            // allow_partial asks for it.
            for (uint32_t i = 0; i < nv; ++i) V[i].kind = PLACE_UNCHANGED;
            Res->ok = 0;
            return 0;
        }
    }
    // Also reached when all views were small and failed: the result is then ok with every vertex
    // unchanged.
    Res->ok = 1;
    // An unmatched vertex sharing a primitive with an object vertex follows its neighbours; moved
    // with the camera, it would stretch the primitive away from the object.
    for (uint32_t i = 0; i < B->count; ++i) {
        VertexPlacement *t = V + 3 * size_t(i);
        if (t[0].kind == PLACE_OBJECT || t[1].kind == PLACE_OBJECT || t[2].kind == PLACE_OBJECT)
            for (int k = 0; k < 3; ++k)
                if (t[k].kind == PLACE_CAMERA && !t[k].matched) t[k].kind = PLACE_NEIGHBOUR;
    }
    // Fills in vertices without a source in primitives that are partly placed. This runs after the
    // pass above and takes the view from the last vertex that has one: with vertices 0 and 2
    // placed, vertex 1 gets the view of 2.
    for (uint32_t i = 0; i < B->count; ++i) {
        VertexPlacement *t = V + 3 * size_t(i);
        const FrameGenPrimitive &p = B->items[i];
        int placed = 0;
        for (int k = 0; k < 3; ++k) placed += t[k].kind != PLACE_UNCHANGED;
        if (placed < 1 || placed > 2) continue;
        const int8_t view = t[2].view >= 0 ? t[2].view : t[1].view >= 0 ? t[1].view : t[0].view >= 0 ? t[0].view : -1;
        for (int k = 0; k < 3; ++k)
            if (t[k].kind == PLACE_UNCHANGED && p.source[k] == 0) t[k].kind = PLACE_NEIGHBOUR, t[k].view = view;
    }
    for (uint32_t i = 0; i < nv; ++i) {
        switch (V[i].kind) {
        case PLACE_CAMERA: ++Res->camera_vertices; break;
        case PLACE_OBJECT: ++Res->object_vertices; break;
        case PLACE_NEIGHBOUR: ++Res->neighbour_vertices; break;
        default: ++Res->unchanged_vertices; break;
        }
    }
    return 1;
}
