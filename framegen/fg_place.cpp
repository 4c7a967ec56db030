// Primitive placement (see fg_place.h).
//
// Placement works on screen deltas rather than positions: a vertex's delta is where its placed
// 3D position projects minus where it was drawn, so vertices that only borrow motion (neighbours)
// and welded corners can average deltas of different origins. Everything here is linear in the
// vertices: neighbour edges look only at the 16 x 16 cells an edge's bounding box covers, and
// the averaging tables are hash maps of position cells.

#include "framegen/fg_place.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <unordered_map>
#include <vector>

namespace {

// A view's fitted camera and its state at fraction f. A target-frame point p moves to Rf * R^T *
// (p - t) + ft, where ft is f * t. That gives the reference-frame position at f = 0 and p itself
// at f = 1.
struct ViewCamera {
    double R[9];  // the fitted rotation
    double Rf[9]; // the rotation at fraction f
    double t[3];
    double ft[3];
};

// Turns only part of the way by scaling the half angle of the fitted quaternion and keeping its
// axis. It expects a unit quaternion with w first. For (0.866, 0.5, 0, 0), a turn of 60 degrees, h
// is 30 degrees; f = 0.5 gives a half angle of 15 degrees, so a turn of 30.
void view_camera(const CameraFitView &v, double f, ViewCamera &c)
{
    fg_quat_matrix(v.rotation, c.R);
    const double w = v.rotation[0];
    const double a = std::min(std::fabs(w), 1.0), h = std::acos(a), s = std::sqrt(std::max(1.0 - a * a, 0.0));
    // Near zero rotation the axis is undefined and dividing by s would blow up, so the rotation at
    // f becomes the identity.
    if (s > 1e-9) {
        // q and -q are the same rotation. Using |w| with a flipped axis keeps h within 90 degrees,
        // so the in-between camera turns the short way round.
        const double sign = w < 0 ? -1.0 : 1.0;
        const double sh = std::sin(f * h);
        const double q[4] = {std::cos(f * h), sign * v.rotation[1] / s * sh, sign * v.rotation[2] / s * sh,
                             sign * v.rotation[3] / s * sh};
        fg_quat_matrix(q, c.Rf);
    } else {
        const double I[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
        std::memcpy(c.Rf, I, sizeof I);
    }
    for (int k = 0; k < 3; ++k) c.t[k] = v.translation[k], c.ft[k] = f * v.translation[k];
}

// M = Rf * R^T.
void camera_matrix(const ViewCamera &c, double M[9])
{
    // R^T undoes the fitted rotation because the inverse of a rotation is its transpose. At f = 1
    // the product is the identity.
    for (int r = 0; r < 3; ++r)
        for (int col = 0; col < 3; ++col)
            M[3 * r + col] = c.Rf[3 * r] * c.R[3 * col] + c.Rf[3 * r + 1] * c.R[3 * col + 1] +
                             c.Rf[3 * r + 2] * c.R[3 * col + 2];
}

// True for vertices that have a motion of their own. Only these lend their deltas to neighbours.
bool placed_kind(uint8_t k) { return k == PLACE_CAMERA || k == PLACE_OBJECT; }

// A primitive with no source for any corner has no 3D origin; the HUD functions below handle only
// these.
bool sourceless(const FrameGenPrimitive &p) { return !p.source[0] && !p.source[1] && !p.source[2]; }

// Running sum of screen deltas and their number; the mean is taken when the cell is read.
struct Cell {
    double sx = 0, sy = 0;
    uint32_t count = 0;
};

// Packs two signed cells into one key. The cast through uint32_t stops a negative y from
// sign-extending over the x half: (1, -1) becomes 0x00000001FFFFFFFF.
uint64_t cell_key(int32_t x, int32_t y) { return uint64_t(uint32_t(x)) << 32 | uint32_t(y); }

// Rounds to the nearest 1/16 unit so that almost equal positions share a cell: 10.03 gives 160,
// 10.04 gives 161.
int32_t sixteenth(float v) { return int32_t(std::lround(double(v) * 16.0)); }

} // namespace

// Works in stages that must keep this order: copy the drawn positions, compute deltas for placed
// vertices, lend deltas to neighbours, weld, freeze small views, then add the deltas. X and Y hold
// the drawn positions until the last loop, because every lookup by position relies on them. Both
// need 3 * count entries.
void fg_cam_place(const FrameGenPrimitiveList *L, CameraFitResult *Res, const VertexPlacement *V, double f, float *X,
                  float *Y, EdgeGaps *G)
{
    if (G) *G = EdgeGaps{};
    const size_t nv = size_t(L->count) * 3;
    for (uint32_t i = 0; i < L->count; ++i)
        for (int k = 0; k < 3; ++k) X[3 * i + k] = L->items[i].sx[k], Y[3 * i + k] = L->items[i].sy[k];
    // Written so that a NaN fraction also ends here. X and Y then keep the recorded positions, the
    // gaps are zero and the counters in Res are left as they were.
    if (!(f < 1.0) || !Res->ok) return;
    f = std::max(f, 0.0);
    ViewCamera cams[4];
    double M[4][9];
    for (uint32_t v = 0; v < Res->view_count && v < 4; ++v) {
        view_camera(Res->views[v], f, cams[v]);
        camera_matrix(cams[v], M[v]);
    }

    // Zero is the default delta, so a vertex that no later step reaches stays where it was drawn.
    std::vector<float> dx(nv, 0.0f), dy(nv, 0.0f);
    uint32_t near_clamped = 0, spread_count = 0, neighbours = 0;
    for (size_t i = 0; i < nv; ++i) {
        const VertexPlacement &pl = V[i];
        if (pl.kind == PLACE_NEIGHBOUR) ++neighbours;
        if (!placed_kind(pl.kind)) continue;
        const FrameGenPrimitive &p = L->items[i / 3];
        const int k = int(i % 3);
        const double x = p.pos[k][0], y = p.pos[k][1], z = p.pos[k][2], h = p.proj[k];
        double pf[3];
        if (pl.kind == PLACE_OBJECT) {
            // A straight path from the reference position to the recorded one: from 100 to 140 at
            // f = 0.25 gives 110.
            for (int c = 0; c < 3; ++c) pf[c] = pl.ref_pos[c] + (double(p.pos[k][c]) - pl.ref_pos[c]) * f;
        } else {
            if (pl.view < 0 || uint32_t(pl.view) >= Res->view_count) continue;
            const ViewCamera &c = cams[pl.view];
            const double d[3] = {x - c.t[0], y - c.t[1], z - c.t[2]};
            const double *m = M[pl.view];
            for (int r = 0; r < 3; ++r) pf[r] = m[3 * r] * d[0] + m[3 * r + 1] * d[1] + m[3 * r + 2] * d[2] + c.ft[r];
        }
        // The projection below divides by z. A vertex this close keeps a zero delta but still
        // counts in the weld average.
        if (z < 1.0) continue;
        // Geometry that the camera would carry to or behind the eye is held at a near plane, so
        // one vertex cannot throw its triangle across the screen.
        const double near = std::max(0.25 * z, 16.0);
        if (pf[2] < near) {
            pf[2] = near;
            ++near_clamped;
        }
        // Both projections use the same h, and a screen centre would cancel out, so none is
        // needed. With h = 200, moving from x = 100, z = 400 to x = 90 at the same depth gives 45
        // - 50 = -5.
        dx[i] = float(pf[0] * h / pf[2] - x * h / z);
        dy[i] = float(pf[1] * h / pf[2] - y * h / z);
    }

    std::vector<uint8_t> resolved;
    if (neighbours) {
        resolved.assign(nv, 0);
        // Neighbours that lie on an edge between two placed vertices take the edge's delta there.
        int32_t cx0 = INT32_MAX, cy0 = INT32_MAX, cx1 = INT32_MIN, cy1 = INT32_MIN;
        for (size_t i = 0; i < nv; ++i) {
            const int32_t cx = int32_t(std::floor(X[i] / 16.0f)), cy = int32_t(std::floor(Y[i] / 16.0f));
            cx0 = std::min(cx0, cx), cy0 = std::min(cy0, cy), cx1 = std::max(cx1, cx), cy1 = std::max(cy1, cy);
        }
        // Limits the grid to 193 x 193 cells however far off screen a vertex lies. Neighbours
        // outside it can still take a mean delta further down.
        cx0 = std::max(cx0, -64), cy0 = std::max(cy0, -64), cx1 = std::min(cx1, 128), cy1 = std::min(cy1, 128);
        if (cx0 <= cx1 && cy0 <= cy1) {
            const int32_t gw = cx1 - cx0 + 1, gh = cy1 - cy0 + 1;
            // Each cell is a linked list of neighbour vertices: head holds the latest index, next
            // the one before it, and -1 ends the list.
            std::vector<int32_t> head(size_t(gw) * size_t(gh), -1), next(nv, -1);
            // Starts at the largest accepted distance, so only edges closer than 0.75 unit count,
            // and the nearest edge wins.
            std::vector<float> best(nv, 0.75f);
            for (size_t i = 0; i < nv; ++i) {
                if (V[i].kind != PLACE_NEIGHBOUR) continue;
                const int32_t cx = int32_t(std::floor(X[i] / 16.0f)), cy = int32_t(std::floor(Y[i] / 16.0f));
                if (cx < cx0 || cx > cx1 || cy < cy0 || cy > cy1) continue;
                int32_t &h = head[size_t(cy - cy0) * size_t(gw) + size_t(cx - cx0)];
                next[i] = h;
                h = int32_t(i);
            }
            for (uint32_t pi = 0; pi < L->count; ++pi)
                for (int e = 0; e < 3; ++e) {
                    const size_t a0 = 3 * size_t(pi) + size_t(e), a1 = 3 * size_t(pi) + size_t((e + 1) % 3);
                    if (!placed_kind(V[a0].kind) || !placed_kind(V[a1].kind)) continue;
                    const double ex = double(X[a1]) - X[a0], ey = double(Y[a1]) - Y[a0];
                    const double len2 = ex * ex + ey * ey;
                    // Edges shorter than one unit are skipped; dividing by their squared length
                    // would be unstable.
                    if (len2 < 1.0) continue;
                    const int32_t bx0 = std::max(cx0, int32_t(std::floor(std::min(X[a0], X[a1]) / 16.0f)));
                    const int32_t bx1 = std::min(cx1, int32_t(std::floor(std::max(X[a0], X[a1]) / 16.0f)));
                    const int32_t by0 = std::max(cy0, int32_t(std::floor(std::min(Y[a0], Y[a1]) / 16.0f)));
                    const int32_t by1 = std::min(cy1, int32_t(std::floor(std::max(Y[a0], Y[a1]) / 16.0f)));
                    if (bx0 > bx1 || by0 > by1) continue;
                    // Caps the cells visited per edge. A box of 64 x 64 cells still passes, 65 x
                    // 65 does not; neighbours along a skipped edge fall back to the mean unless
                    // another edge claims them.
                    if (int64_t(bx1 - bx0 + 1) * int64_t(by1 - by0 + 1) > 4096) continue;
                    for (int32_t cy = by0; cy <= by1; ++cy)
                        for (int32_t cx = bx0; cx <= bx1; ++cx)
                            for (int32_t v = head[size_t(cy - cy0) * size_t(gw) + size_t(cx - cx0)]; v >= 0;
                                 v = next[size_t(v)]) {
                                const double vx = double(X[v]) - X[a0], vy = double(Y[v]) - Y[a0];
                                // Position of the vertex along the edge, 0 at a0 and 1 at a1. For
                                // an edge from (0,0) to (10,0), the vertex (4,0.5) has a = 0.4 and
                                // distance 0.5. With end deltas 2 and 7 it takes 2 + 0.4 * 5 = 4.
                                const double a = (vx * ex + vy * ey) / len2;
                                if (!(a > 0.0 && a < 1.0)) continue;
                                const double px = vx - a * ex, py = vy - a * ey;
                                const double d = std::sqrt(px * px + py * py);
                                if (!(d < best[size_t(v)])) continue;
                                best[size_t(v)] = float(d);
                                // Blending the end deltas by a keeps the vertex on the edge after
                                // the edge has moved, so no gap opens where a corner touches the
                                // middle of another triangle's side.
                                dx[size_t(v)] = float(dx[a0] + a * (double(dx[a1]) - dx[a0]));
                                dy[size_t(v)] = float(dy[a0] + a * (double(dy[a1]) - dy[a0]));
                                resolved[size_t(v)] = 1;
                            }
                }
        }

        // Other neighbours take the mean motion of the placed vertices of their primitives.
        std::unordered_map<uint64_t, Cell> cells;
        cells.reserve(size_t(neighbours) * 2);
        for (uint32_t pi = 0; pi < L->count; ++pi) {
            const size_t b = 3 * size_t(pi);
            double mx = 0, my = 0;
            int n = 0;
            // Averages only the placed corners. A primitive without one has no motion to lend and
            // is skipped.
            for (int k = 0; k < 3; ++k)
                if (placed_kind(V[b + k].kind) && !std::isnan(dx[b + k])) mx += dx[b + k], my += dy[b + k], ++n;
            if (!n) continue;
            mx /= n, my /= n;
            double spread = 0;
            for (int k = 0; k < 3; ++k)
                if (placed_kind(V[b + k].kind) && !std::isnan(dx[b + k])) {
                    const double ddx = dx[b + k] - mx, ddy = dy[b + k] - my;
                    spread = std::max(spread, ddx * ddx + ddy * ddy);
                }
            for (int k = 0; k < 3; ++k) {
                if (V[b + k].kind != PLACE_NEIGHBOUR || resolved[b + k]) continue;
                // Keyed by position, so a corner shared by several primitives collects the mean of
                // each of them, and also serves copies in primitives that have no placed corner.
                Cell &c = cells[cell_key(sixteenth(X[b + k]), sixteenth(Y[b + k]))];
                c.sx += mx, c.sy += my, ++c.count;
                // Counts contributions whose source corners disagree, with one more than 1 unit
                // from the mean (spread is squared). It does not change the placement.
                if (spread > 1.0) ++spread_count;
            }
        }
        for (size_t i = 0; i < nv; ++i) {
            if (V[i].kind != PLACE_NEIGHBOUR || resolved[i]) continue;
            const auto it = cells.find(cell_key(sixteenth(X[i]), sixteenth(Y[i])));
            // No placed vertex touches this position, so the vertex keeps its zero delta.
            if (it == cells.end()) continue;
            dx[i] = float(it->second.sx / it->second.count);
            dy[i] = float(it->second.sy / it->second.count);
        }
    }

    // Welding: vertices at one position (to 1/16 unit) of one view share one delta, so shared
    // corners of neighbouring triangles never open cracks.
    std::unordered_map<uint64_t, Cell> weld;
    weld.reserve(size_t(L->count) * 6);
    // Mixing the view into the top byte of x keeps vertices at one position in different views
    // apart. The key reads X and Y, so both loops below must finish before the positions move.
    auto weld_key = [&](size_t i) {
        return cell_key(int32_t(uint32_t(sixteenth(X[i])) ^ (uint32_t(uint8_t(V[i].view)) << 24)), sixteenth(Y[i]));
    };
    for (size_t i = 0; i < nv; ++i) {
        if (V[i].kind == PLACE_UNCHANGED) continue;
        Cell &c = weld[weld_key(i)];
        c.sx += dx[i], c.sy += dy[i], ++c.count;
    }
    // A second pass, because the mean is known only once all vertices are summed: deltas 2 and 4
    // at one corner both become 3. The first pass made every cell looked up here, so count is at
    // least 1.
    for (size_t i = 0; i < nv; ++i) {
        if (V[i].kind == PLACE_UNCHANGED) continue;
        const Cell &c = weld[weld_key(i)];
        dx[i] = float(c.sx / c.count), dy[i] = float(c.sy / c.count);
    }

    Res->near_clamped = near_clamped;
    Res->neighbour_spread = spread_count;

    // Views below 15 percent of the largest view's area stand still. With a largest view of 320 x
    // 240 the limit is 11520, so a 100 x 100 view is frozen. Since a whole view is zeroed at once,
    // its welded corners stay together.
    if (Res->freeze_small_views) {
        double largest = 0;
        for (uint32_t v = 0; v < Res->view_count && v < 4; ++v) {
            const float *r = Res->views[v].rect;
            largest = std::max(largest, double(r[2] - r[0]) * double(r[3] - r[1]));
        }
        const double threshold = std::max(0.15 * largest, 0.0);
        for (size_t i = 0; i < nv; ++i) {
            if (V[i].view < 0 || uint32_t(V[i].view) >= Res->view_count) continue;
            const float *r = Res->views[V[i].view].rect;
            if (double(r[2] - r[0]) * double(r[3] - r[1]) < threshold) dx[i] = dy[i] = 0.0f;
        }
    }

    for (size_t i = 0; i < nv; ++i) {
        // The drawn position is kept because the gap test asks whether the vertex sat at the
        // view's edge before it moved.
        const float x = X[i], y = Y[i];
        X[i] += dx[i], Y[i] += dy[i];
        if (!G || V[i].view < 0 || uint32_t(V[i].view) >= Res->view_count || V[i].kind == PLACE_UNCHANGED ||
            std::isnan(dx[i]))
            continue;
        const float *r = Res->views[V[i].view].rect;
        float *g = G->gap[V[i].view];
        // Only vertices at or beyond the edge, with one unit of slack, count. Drawn at the left
        // edge 0 and moved by 3, a vertex leaves a gap of 3; one moved outward gives a negative
        // value, which max drops.
        if (x <= r[0] + 1) g[0] = std::max(g[0], x + dx[i] - r[0]);
        if (y <= r[1] + 1) g[1] = std::max(g[1], y + dy[i] - r[1]);
        if (x >= r[2] - 1) g[2] = std::max(g[2], r[2] - (x + dx[i]));
        if (y >= r[3] - 1) g[3] = std::max(g[3], r[3] - (y + dy[i]));
    }
}

// Pairs HUD primitives in list order and writes only the vertices of pairs that move, so the
// caller must fill X and Y with A's positions first.
void fg_hud_lerp(const FrameGenPrimitiveList *A, const FrameGenPrimitiveList *B, double u, float *X, float *Y,
                 float limit)
{
    if (!(u < 1.0) || !(u > 0.0) || !A || !B) return;
    uint32_t cursor = 0;
    for (uint32_t i = 0; i < A->count; ++i) {
        const FrameGenPrimitive &a = A->items[i];
        if (!sourceless(a)) continue;
        int compared = 0;
        // Looks at no more than 8 HUD candidates of B. The cursor only moves forward, so a
        // counterpart is used once and pairs never cross; a primitive without a match leaves it in
        // place.
        for (uint32_t j = cursor; j < B->count && compared < 8; ++j) {
            const FrameGenPrimitive &b = B->items[j];
            if (!sourceless(b)) continue;
            ++compared;
            if (b.key != a.key || b.view != a.view) continue;
            // Advanced before the distance test, so a pair that jumped too far still uses up its
            // counterpart.
            cursor = j + 1;
            bool within = true, moved = false;
            for (int k = 0; k < 3; ++k) {
                const float ddx = b.sx[k] - a.sx[k], ddy = b.sy[k] - a.sy[k];
                within = within && std::fabs(ddx) <= limit && std::fabs(ddy) <= limit;
                moved = moved || ddx != 0.0f || ddy != 0.0f;
            }
            // If any corner moves further than the limit, the whole primitive stays at A's
            // position instead of sliding across the screen.
            if (within && moved)
                for (int k = 0; k < 3; ++k) {
                    X[3 * i + k] = a.sx[k] + (b.sx[k] - a.sx[k]) * float(u);
                    Y[3 * i + k] = a.sy[k] + (b.sy[k] - a.sy[k]) * float(u);
                }
            break;
        }
    }
}

// Runs the real interpolation at the halfway point on a copy of A and flags what changed, so the
// flags follow the same matching rules. flags needs one byte per primitive of A and is cleared
// even when B is null.
void fg_hud_match(const FrameGenPrimitiveList *A, const FrameGenPrimitiveList *B, float limit, uint8_t *flags)
{
    if (!A || !flags) return;
    std::fill(flags, flags + A->count, uint8_t(0));
    if (!B) return;
    std::vector<float> X(size_t(A->count) * 3), Y(size_t(A->count) * 3);
    for (uint32_t i = 0; i < A->count; ++i)
        for (int k = 0; k < 3; ++k) X[3 * i + k] = A->items[i].sx[k], Y[3 * i + k] = A->items[i].sy[k];
    fg_hud_lerp(A, B, 0.5, X.data(), Y.data(), limit);
    for (uint32_t i = 0; i < A->count; ++i) {
        const FrameGenPrimitive &p = A->items[i];
        const float w = std::max({p.sx[0], p.sx[1], p.sx[2]}) - std::min({p.sx[0], p.sx[1], p.sx[2]});
        const float h = std::max({p.sy[0], p.sy[1], p.sy[2]}) - std::min({p.sy[0], p.sy[1], p.sy[2]});
        // Primitives wider or taller than 48 units are never flagged, even if they move.
        if (w > 48.0f || h > 48.0f) continue;
        for (int k = 0; k < 3; ++k)
            if (X[3 * i + k] != p.sx[k] || Y[3 * i + k] != p.sy[k]) flags[i] = 1;
    }
}

// Expands M * (p - t) + ft into M * p + T, with T = ft - M * t. At f = 1, M is the identity and T
// is zero. The outputs are untouched when it returns 0, and f is not clamped here.
int fg_view_affine(const CameraFitResult *fit, int view, double f, float Mout[9], float Tout[3])
{
    if (!fit || view < 0 || uint32_t(view) >= fit->view_count || view >= 4) return 0;
    ViewCamera c;
    view_camera(fit->views[view], f, c);
    double M[9];
    camera_matrix(c, M);
    for (int i = 0; i < 9; ++i) Mout[i] = float(M[i]);
    for (int r = 0; r < 3; ++r)
        Tout[r] = float(c.ft[r] - (M[3 * r] * c.t[0] + M[3 * r + 1] * c.t[1] + M[3 * r + 2] * c.t[2]));
    return 1;
}
