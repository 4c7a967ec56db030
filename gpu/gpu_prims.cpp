// GP0 drawing primitives: polygons, lines and rectangles turned into renderer facade calls.
//
// For each complete drawing command: decode the vertices, reject triangles and lines too large
// for the console to draw (1024 pixels wide or 512 high), give the widescreen runtime its
// transforms at fixed points, add the drawing offset, cull against the draw area, send the
// per-triangle sub-pixel, depth and perspective data immediately ahead of each triangle, and
// draw. Quads are two triangles, (v0, v1, v2) and (v2, v1, v3), except where a rectangle draws
// the same pixels more cheaply (an axis-aligned textured quad with matching texture coordinates,
// a semi-transparent axis-aligned flat quad).
//
// The precise-vertex data comes from the GTE's precision records when geometry or texture
// correction is on; with both off (the default) each triangle gets the cleared form after a few
// flag tests. With geometry correction on, each triangle's vertices as the lookup answered them go
// to PGXP's triangle ring. Emulation thread only.

#include "gpu/gpu_core.h"

#include "core/gte_enhance.h"
#include "core/guest_marks.h"
#include "core/memory.h"
#include "core/mod_arena.h"
#include "core/mod_hooks.h"
#include "core/psx_inline.h"
#include "core/pgxp.h"
#include "gpu/render_hooks.h"
#include "gpu/renderer.h"
#include "gpu/widescreen.h"
#include "gpu/widescreen_config.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdlib>
#include <cstring>

namespace gpucore {

namespace {

bool s_texture_correction_enabled = false;
uint64_t s_tc_calls, s_tc_off, s_tc_no_source, s_tc_hits, s_tc_misses;

bool sq_cap_armed = false;
int sq_cap_count = 0;
GpuShadedQuadRecord sq_cap_buf[32];

inline uint32_t op_word() { return gp0_cmd_buf[0]; }

// The display width the widening rules measure against (320 when the display reports none).
int display_width()
{
    GpuDisplayInfo d;
    gpu_get_display_info(&d);
    return d.width > 0 ? d.width : 320;
}

int visible_height()
{
    GpuDisplayInfo d;
    gpu_get_display_info(&d);
    return d.visible_height > 0 ? d.visible_height : 240;
}

// Native-wide projection correction in effect for the current command (the OpenGL renderer draws
// clamped polygons from their precise records).
bool projection_recovery_on()
{
    return gpu_ws_native_wide_projection_correction(nullptr) && ws_native_wide_active() &&
           ws_nw_configured_offset() > 0 && gr_backend() == 1 && has_source(gp0_cmd_source_addr);
}

// A vertex the native-wide projection clamped, known from its precise record.
bool vertex_recoverable(int word_index)
{
    const uint32_t word = gp0_cmd_buf[word_index];
    int32_t px, py;
    uint16_t pz;
    if (!gte_precision_load_word(gp0_cmd_source_addr + 4u * (uint32_t)word_index, word, &px, &py, &pz)) return false;
    const int32_t y = sign_extend(word >> 16, 11), x = s_wide_packet ? sign_extend(word, 16) : sign_extend(word, 11);
    if ((py >> 16) != y || y == -1024 || y == 1023) return false;
    if (px < -0x0FFFFFFF || px > 0x0FFFFFFE) return false;
    const int32_t ix = px >> 16;
    return x == 1023 ? ix >= 1023 : x == -1024 ? ix <= -1024 : ix == x;
}

// Triangle (a, 1, b) of raw coordinates: too large for the console to draw? stride is the words
// per vertex of the command (for the precise-record exception).
bool gpu_triangle_rejected(const int32_t *xs, const int32_t *ys, int a, int b, int stride = 1)
{
    const int32_t minx = std::min({xs[a], xs[1], xs[b]}), maxx = std::max({xs[a], xs[1], xs[b]});
    const int32_t miny = std::min({ys[a], ys[1], ys[b]}), maxy = std::max({ys[a], ys[1], ys[b]});
    if (maxx - minx < 1024 && maxy - miny < 512) return false;
    if (!projection_recovery_on()) return true;
    for (const int v : {a, 1, b})
        if (!vertex_recoverable(v * stride + 1)) return true;
    return false;
}

// Horizontal draw-area bounds, widened in native-wide rendering by the margin and the view shift.
void draw_area_x_bounds(int32_t &left, int32_t &right)
{
    left = (int32_t)draw_area_left;
    right = (int32_t)draw_area_right;
    const int m = draw_area_wide_x_margin();
    if (m > 0) {
        WsView view{};
        ws_view_packet(&view);
        const int s = view.shift;
        int W = gpu_ws_netplay_local_viewport_width();
        if (W <= 0) W = display_width();
        left = std::min(left, left - (m + std::max(s, 0)));
        right = std::max(right, (int32_t)draw_area_left + m + W - 1 - std::min(s, 0));
    }
}

// True when the bounding box of the first n vertices misses the draw area.
bool draw_area_out_bbox(const int32_t *xs, const int32_t *ys, int n)
{
    int32_t minx = xs[0], maxx = xs[0], miny = ys[0], maxy = ys[0];
    for (int i = 1; i < n; ++i) {
        minx = std::min(minx, xs[i]), maxx = std::max(maxx, xs[i]);
        miny = std::min(miny, ys[i]), maxy = std::max(maxy, ys[i]);
    }
    int32_t left, right;
    draw_area_x_bounds(left, right);
    return maxx < left || minx > right || maxy < (int32_t)draw_area_top ||
           miny > (int32_t)draw_area_bottom;
}

// Rectangles cull inline: out when the draw area lies wholly beside or above/below them.
bool rect_out(int32_t x, int32_t y, int32_t w, int32_t h)
{
    int32_t left, right;
    draw_area_x_bounds(left, right);
    return left >= x + w || right < x || (int32_t)draw_area_top >= y + h ||
           (int32_t)draw_area_bottom < y;
}

bool geometry_correction_on() { return gte_geometry_correction_enabled() != 0; }

static_assert(sizeof(GpuPgxpTriangle) == sizeof(PgxpTriangleRecord) && offsetof(GpuPgxpTriangle, trace) == 17,
              "the GPU's triangle record lies over PGXP's");

// The PGXP flags of a vertex word's shadow while it is current (for the triangle ring).
uint8_t shadow_flags(uint32_t addr)
{
    int current = 0;
    uint16_t flags = 0;
    if (addr == GPU_NO_SOURCE || !pgxp_debug_shadow(0, addr, &current, nullptr, &flags, nullptr, nullptr, nullptr))
        return 0;
    return current ? (uint8_t)flags : 0;
}

} // namespace

// Frame generation's sources of one triangle (OpenGL backend): the GTE's source table is kept
// switched as frame generation is, and each vertex word is looked up in it. A vertex with two
// candidates takes the one projected from the call site of the first sibling with a single
// record, else the one nearer that sibling in depth; without such a sibling it has none.
void forward_fg_sources(const int i[3], const int32_t xs[3], const int32_t ys[3])
{
    if (gr_backend() != 1) return;
    const int want = gpu_hook_gl_frame_generation() != 0 ? 1 : 0;
    if (want != (gte_fg_source_enabled() != 0 ? 1 : 0)) gte_fg_source_set(want);
    if (!want) return;
    GteFgSource cand[3][2];
    int count[3];
    for (int k = 0; k < 3; ++k) count[k] = gte_fg_source_lookup(gp0_cmd_buf[i[k]], cand[k]);
    const GteFgSource *chosen[3] = {nullptr, nullptr, nullptr};
    for (int k = 0; k < 3; ++k)
        if (count[k] == 1) chosen[k] = &cand[k][0];
    for (int k = 0; k < 3; ++k) {
        if (count[k] != 2) continue;
        const GteFgSource *single = nullptr;
        for (int j = 1; j < 3 && !single; ++j)
            if (count[(k + j) % 3] == 1) single = &cand[(k + j) % 3][0];
        if (!single) continue;
        if (cand[k][0].site == single->site)
            chosen[k] = &cand[k][0];
        else if (cand[k][1].site == single->site)
            chosen[k] = &cand[k][1];
        else
            chosen[k] = std::llabs(int64_t(cand[k][0].z) - single->z) <= std::llabs(int64_t(cand[k][1].z) - single->z)
                            ? &cand[k][0]
                            : &cand[k][1];
    }
    if (!chosen[0] && !chosen[1] && !chosen[2]) return;
    uint32_t id[3] = {}, coords[9] = {}, fourth[3] = {};
    for (int k = 0; k < 3; ++k) {
        if (!chosen[k]) continue;
        id[k] = chosen[k]->hash;
        coords[3 * k] = uint32_t(chosen[k]->x), coords[3 * k + 1] = uint32_t(chosen[k]->y);
        coords[3 * k + 2] = uint32_t(chosen[k]->z);
        fourth[k] = uint32_t(chosen[k]->h);
    }
    gpu_hook_gl_fg_source(id, coords, fourth, xs, ys);
}

namespace {

// Sub-pixel and depth data ahead of one triangle; word indices i[] of its vertex words, final
// integer coordinates xs, ys.
void prepare_precise_triangle(const int i[3], const int32_t xs[3], const int32_t ys[3])
{
    forward_fg_sources(i, xs, ys);
    gr_set_perspective_triangle(0, 0, 0, 0);
    const bool depth_wanted = gpu_hook_gl_pgxp_render_wanted() != 0;
    if (depth_wanted) gr_set_depth_triangle(0, 0, 0, 0);
    const bool geometry = geometry_correction_on();
    const bool projection = gpu_ws_native_wide_projection_correction(nullptr) != 0;
    if (!geometry && !projection) {
        gr_set_precise_triangle(0, 0, 0, 0, 0, 0, 0);
        return;
    }
    const bool recover = projection && ws_native_wide_active() && ws_nw_configured_offset() > 0;
    if (recover && gr_backend() == 1) {
        // A triangle beyond the console's size limits that the projection correction rescues (only
        // these are noted: the renderer counts nothing else).
        const int32_t w = std::max({xs[0], xs[1], xs[2]}) - std::min({xs[0], xs[1], xs[2]});
        const int32_t h = std::max({ys[0], ys[1], ys[2]}) - std::min({ys[0], ys[1], ys[2]});
        if (w >= 1024 || h >= 512) gpu_hook_gl_note_wide_triangle_recovery(1);
    }
    const uint32_t key = gp0_cmd_source_addr;
    int32_t px[3], py[3];
    uint16_t pz[3];
    int precise = 0;
    GpuPgxpTriangle note{};
    note.frame = pgxp_trace_frame();
    note.packet = key;
    note.opcode = (uint8_t)(gp0_cmd_buf[0] >> 24);
    for (int k = 0; k < 3; ++k) {
        const uint32_t word = gp0_cmd_buf[i[k]];
        int32_t x, y;
        parse_vertex(word, &x, &y);
        int32_t fx = x * 65536, fy = y * 65536;
        uint16_t z = 0;
        const uint32_t addr = has_source(key) ? key + 4u * (uint32_t)i[k] : GPU_NO_SOURCE;
        const int source = geometry ? pgxp_get_precise_vertex(addr, word, x, y, &fx, &fy, &z) : 0;
        bool is_precise = source != 0;
        if (recover && (x == -1024 || x == 1023) && has_source(key)) {
            int32_t qx, qy;
            uint16_t qz;
            if (gte_precision_load_word(addr, word, &qx, &qy, &qz) && (qy >> 16) == y && qx > -0x10000000 &&
                qx < 0x10000000 && (x == -1024 ? qx < -0x4000000 : qx > 0x3FFFFFF)) {
                fx = qx;
                is_precise = true;
                ws_note_projection_vertex();
            }
        }
        if (is_precise) ++precise;
        px[k] = (xs[k] - x) * 65536 + fx;
        py[k] = (ys[k] - y) * 65536 + fy;
        pz[k] = z;
        if (geometry)
            note.v[k] = GpuPgxpVertex{word, (float)(fx / 65536.0), (float)(fy / 65536.0), (int16_t)x, (int16_t)y, z,
                                      shadow_flags(addr), (uint8_t)source};
    }
    if (geometry) {
        pgxp_note_triangle(precise);
        PgxpTriangleRecord record;
        std::memcpy(&record, &note, sizeof record);
        pgxp_note_triangle_detail(&record);
    }
    const bool all_depths = pz[0] && pz[1] && pz[2];
    if (precise > 0 || (depth_wanted && all_depths)) {
        gr_set_precise_triangle(1, px[0], py[0], px[1], py[1], px[2], py[2]);
        if (depth_wanted && all_depths) gr_set_depth_triangle(1, pz[0], pz[1], pz[2]);
    } else {
        gr_set_precise_triangle(0, 0, 0, 0, 0, 0, 0);
    }
}

// Perspective weights of a textured triangle from the depths the GTE recorded for its vertices.
void prepare_texture_triangle(const int i[3])
{
    gr_set_perspective_triangle(0, 0, 0, 0);
    ++s_tc_calls;
    if (!s_texture_correction_enabled) {
        ++s_tc_off;
        return;
    }
    const uint32_t key = gp0_cmd_source_addr;
    if (!has_source(key)) {
        ++s_tc_no_source;
        return;
    }
    float w[3];
    for (int k = 0; k < 3; ++k) {
        int32_t x, y;
        uint16_t z = 0;
        const uint32_t addr = psx_gpu_packet_key(key + 4u * (uint32_t)i[k]);
        if (!gte_precision_load_word(addr, gp0_cmd_buf[i[k]], &x, &y, &z) || z == 0) {
            ++s_tc_misses;
            return;
        }
        w[k] = 1.0f / (float)z;
    }
    const float m = std::max({w[0], w[1], w[2]});
    if (!(m > 0)) {
        ++s_tc_misses;
        return;
    }
    gr_set_perspective_triangle(1, w[0] / m, w[1] / m, w[2] / m);
    ++s_tc_hits;
}

struct PolyCmd {
    uint8_t op;
    bool raw, semi, textured, quad, gouraud;
    int n, stride;
    int idx[4];           // word index of each vertex word
    int32_t xs[4], ys[4]; // decoded, later final
    uint8_t us[4], vs[4];
    uint32_t colour24[4];
    uint16_t clut_x, clut_y, texpage;
};

PolyCmd decode_polygon(uint8_t op)
{
    PolyCmd c{};
    c.op = op;
    const uint32_t w0 = op_word();
    c.raw = (w0 >> 24) & 1;
    c.semi = (w0 >> 25) & 1;
    c.textured = (op & 4) != 0;
    c.quad = (op & 8) != 0;
    c.gouraud = (op & 0x10) != 0;
    c.n = c.quad ? 4 : 3;
    c.stride = 1 + (c.textured ? 1 : 0) + (c.gouraud ? 1 : 0);
    for (int k = 0; k < c.n; ++k) {
        c.idx[k] = 1 + k * c.stride;
        parse_vertex(gp0_cmd_buf[c.idx[k]], &c.xs[k], &c.ys[k]);
        c.colour24[k] = (k == 0 || !c.gouraud ? w0 : gp0_cmd_buf[c.idx[k] - 1]) & 0xFFFFFF;
        if (c.textured) {
            const uint32_t t = gp0_cmd_buf[c.idx[k] + 1];
            c.us[k] = (uint8_t)(t & 0xFF);
            c.vs[k] = (uint8_t)((t >> 8) & 0xFF);
        }
    }
    if (c.textured) {
        const uint32_t t0 = gp0_cmd_buf[c.idx[0] + 1], t1 = gp0_cmd_buf[c.idx[1] + 1];
        c.clut_x = (uint16_t)(((t0 >> 16) & 0x3F) * 16);
        c.clut_y = (uint16_t)((t0 >> 22) & 0x1FF);
        c.texpage = (uint16_t)((t1 >> 16) & 0x1FF);
    }
    return c;
}

// One triangle (vertex numbers a, b, c of the command) with its per-triangle data. With texturing
// switched off (texture disable, allowed by GP1(09h)) a textured triangle is drawn in its colours
// alone, as the untextured triangle of the same shading.
void draw_poly_triangle(const PolyCmd &p, int a, int b, int c)
{
    const int i[3] = {p.idx[a], p.idx[b], p.idx[c]};
    const int32_t xs[3] = {p.xs[a], p.xs[b], p.xs[c]}, ys[3] = {p.ys[a], p.ys[b], p.ys[c]};
    const bool textured = p.textured && !texture_disable;
    prepare_precise_triangle(i, xs, ys);
    if (textured) prepare_texture_triangle(i);
    if (!textured) {
        if (p.gouraud)
            gr_draw_gouraud_triangle(xs[0], ys[0], color15(p.colour24[a]), xs[1], ys[1],
                                     color15(p.colour24[b]), xs[2], ys[2], color15(p.colour24[c]));
        else
            gr_draw_flat_triangle(xs[0], ys[0], xs[1], ys[1], xs[2], ys[2], color15(p.colour24[0]));
    } else if (p.gouraud) {
        gr_draw_shaded_textured_triangle(xs[0], ys[0], p.us[a], p.vs[a], p.colour24[a], xs[1],
                                         ys[1], p.us[b], p.vs[b], p.colour24[b], xs[2], ys[2],
                                         p.us[c], p.vs[c], p.colour24[c], p.clut_x, p.clut_y,
                                         p.texpage, p.raw ? 1 : 0);
    } else {
        gr_draw_textured_triangle(xs[0], ys[0], p.us[a], p.vs[a], xs[1], ys[1], p.us[b], p.vs[b],
                                  xs[2], ys[2], p.us[c], p.vs[c], p.clut_x, p.clut_y, p.texpage);
    }
}

// Vertices 0-3 in the order top-left, top-right, bottom-left, bottom-right or a mirror of it.
bool axis_aligned(const int32_t *xs, const int32_t *ys)
{
    return ys[0] == ys[1] && ys[2] == ys[3] && xs[0] == xs[2] && xs[1] == xs[3];
}

// A textured quad laid out as a rectangle with matching texture coordinates, drawn as one.
bool textured_quad_as_rect(const PolyCmd &p, const int32_t raw_x[4], const int32_t raw_y[4])
{
    if (!axis_aligned(raw_x, raw_y)) return false;
    if (!(p.us[0] == p.us[2] && p.us[1] == p.us[3] && p.vs[0] == p.vs[1] && p.vs[2] == p.vs[3]))
        return false;
    if ((geometry_correction_on() || s_texture_correction_enabled) && has_source(gp0_cmd_source_addr)) {
        int found = 0;
        for (int k = 0; k < 4; ++k) {
            int32_t x, y;
            const uint32_t word = gp0_cmd_buf[p.idx[k]];
            parse_vertex(word, &x, &y);
            if (pgxp_probe_precise_vertex(gp0_cmd_source_addr + 4u * (uint32_t)p.idx[k], word, x,
                                          y) == 2)
                ++found;
        }
        if (found == 4) {
            pgxp_note_rect_bypass(1);
            return false;
        }
        if (found > 0) pgxp_note_rect_bypass(0);
    }
    const int32_t w = std::abs(p.xs[1] - p.xs[0]), h = std::abs(p.ys[2] - p.ys[0]);
    if (w == 0 || h == 0) return false;
    const bool left_is_0 = p.xs[0] < p.xs[1], top_is_0 = p.ys[0] < p.ys[2];
    const int left = std::min(p.xs[0], p.xs[1]), top = std::min(p.ys[0], p.ys[2]);
    const int u_origin = left_is_0 ? p.us[0] : p.us[1], u_far = left_is_0 ? p.us[1] : p.us[0];
    const int v_origin = top_is_0 ? p.vs[0] : p.vs[2], v_far = top_is_0 ? p.vs[2] : p.vs[0];
    if (u_far - u_origin == w && v_far - v_origin == h)
        gr_draw_textured_rect(left, top, w, h, u_origin, v_origin, p.clut_x, p.clut_y, p.texpage);
    else
        gr_draw_textured_rect_scaled(left, top, w, h, u_origin, v_origin, u_far, v_far, p.clut_x,
                                     p.clut_y, p.texpage);
    return true;
}

void add_offset(int32_t *xs, int32_t *ys, int n)
{
    for (int k = 0; k < n; ++k) {
        xs[k] += draw_offset_x;
        ys[k] += draw_offset_y;
    }
}

// A local viewport is laid out in native-wide rendering (the split-screen divider cases).
bool split_divider_possible()
{
    return ws_mode == 2 && !gpu_ws_present_native_43() && ws_local_viewport_layout(nullptr, nullptr, nullptr, nullptr);
}

int display_centre()
{
    GpuDisplayInfo d;
    gpu_get_display_info(&d);
    return d.x + d.width / 2;
}

// The black divider between the halves of a split view is drawn outside the wide surfaces.
void draw_divider_rect(int32_t x, int32_t y, int32_t w, int32_t h, int semi)
{
    gr_wide_disable_target();
    gr_set_semi_transparency(0, semi);
    gr_draw_flat_rect(x + draw_offset_x, y + draw_offset_y, w, h, 0);
    ws_nw_sync_target();
}

bool flat_quad_divider(const PolyCmd &p)
{
    const int32_t *x = p.xs, *y = p.ys;
    if (!(x[0] == x[2] && x[1] == x[3] && y[0] == y[1] && y[2] == y[3])) return false;
    if ((op_word() & 0xFFFFFF) != 0 || p.semi || !split_divider_possible()) return false;
    const int c = display_centre();
    if (x[0] + draw_offset_x < c - 1 || x[1] + draw_offset_x > c + 1 || y[0] > 0 || x[0] >= x[1] ||
        y[2] < visible_height())
        return false;
    draw_divider_rect(x[0], y[0], x[1] - x[0], y[2] - y[0], (int)semi_transparency);
    return true;
}

// The current flat quad is registered as a screen mask (native-wide, outside 4:3).
bool screen_mask_quad()
{
    if (!ws_native_wide_active() || !has_source(gp0_cmd_source_addr)) return false;
    return ws_hud_anchor_lookup_result(WS_TABLE_SCREEN_MASK, psx_gpu_packet_key(gp0_cmd_source_addr), 5,
                                       (uint32_t)s_frame_count, nullptr) == 1;
}

// A screen mask's pieces in the wide margins, drawn ahead of the quad with its colour.
void screen_mask_pieces(const PolyCmd &p)
{
    const int m = draw_area_wide_x_margin();
    int W = gpu_ws_netplay_local_viewport_width();
    if (W <= 0) W = display_width();
    const int H = visible_height();
    if (m <= 0 || W <= 0 || H <= 0) return;
    const int32_t *x = p.xs, *y = p.ys;
    const uint16_t colour = color15(p.colour24[0]);
    auto piece = [&](int32_t x0, int32_t x1, int32_t y0, int32_t y1) {
        if (x1 <= x0 || y1 <= y0) return;
        gr_set_semi_transparency(p.semi, (int)semi_transparency);
        gr_draw_flat_rect(x0 + draw_offset_x, y0 + draw_offset_y, x1 - x0, y1 - y0, colour);
    };
    if (x[0] == x[2] && x[0] <= 0 && x[1] == x[3] && x[1] >= W && y[0] == y[1] && y[2] == y[3] && y[0] < y[2] &&
        ((y[0] <= 0) != (y[2] >= H))) {
        piece(-m, x[0], y[0], y[2]);
        piece(x[1], W + m, y[0], y[2]);
        return;
    }
    if (y[0] != 0 || y[1] != 0 || y[2] != H || y[3] != H) return;
    if (x[0] == x[2] && x[0] <= 0 && x[0] > -m && x[0] < x[1] && x[0] < x[3]) piece(-m, x[0], 0, H);
    else if (x[1] == x[3] && x[1] >= W && x[1] < W + m && x[0] < x[1] && x[2] < x[1]) piece(x[1], W + m, 0, H);
}

} // namespace

bool texture_correction_on() { return s_texture_correction_enabled; }

void prim_sx_extent(uint8_t op, int32_t *min_x, int32_t *max_x)
{
    int32_t lo = 32767, hi = -32768;
    const bool polygon = op >= 0x20 && op <= 0x3F;
    const int n = polygon ? ((op & 8) ? 4 : 3) : 1;
    const int stride = polygon ? 1 + ((op & 0x10) ? 1 : 0) + ((op & 4) ? 1 : 0) : 1;
    for (int k = 0; k < n; ++k) {
        int32_t x, y;
        parse_vertex(gp0_cmd_buf[1 + k * stride], &x, &y);
        lo = std::min(lo, x);
        hi = std::max(hi, x);
    }
    *min_x = lo;
    *max_x = hi;
}

void prims_set_texture_correction(bool on) { s_texture_correction_enabled = on; }

void gp0_polygon(uint8_t op)
{
    const bool textured = (op & 4) != 0;
    if (textured && native_wide_projective_draw()) return;

    PolyCmd p = decode_polygon(op);
    if (p.textured) {
        const uint32_t t1 = gp0_cmd_buf[p.idx[1] + 1];
        texpage_x = (t1 >> 16) & 0xF;
        texpage_y = (t1 >> 20) & 1;
        semi_transparency = (t1 >> 21) & 3;
        texpage_colors = (t1 >> 23) & 3;
        texture_disable = texture_disable_allowed & (t1 >> 27);
    }

    const int family = op & 0x1C; // gouraud, quad, textured bits
    if (family == 0x08 && flat_quad_divider(p)) return;

    bool draw_first = true, draw_second = false;
    if (!p.quad) {
        if (gpu_triangle_rejected(p.xs, p.ys, 0, 2, p.stride)) return;
    } else {
        draw_first = !gpu_triangle_rejected(p.xs, p.ys, 0, 2, p.stride);
        draw_second = !gpu_triangle_rejected(p.xs, p.ys, 2, 3, p.stride);
        if (!draw_first && !draw_second) return;
    }

    const int32_t raw_x[4] = {p.xs[0], p.xs[1], p.xs[2], p.xs[3]};
    const int32_t raw_y[4] = {p.ys[0], p.ys[1], p.ys[2], p.ys[3]};

    // Widescreen transforms of each family.
    switch (family) {
    case 0x00: case 0x04: case 0x10: case 0x14: // triangles
        ws_auto_ui_transform_part(p.xs, p.ys, 3);
        ws_nw_hud_shift_vertices(p.xs, 3);
        break;
    case 0x08: { // flat quad
        const bool radial = ws_nw_radial_mask_transform(p.xs, p.ys) != 0;
        const bool mask = screen_mask_quad();
        if (!mask && !radial) ws_auto_ui_transform_quad(p.xs, p.ys);
        if (mask) screen_mask_pieces(p);
        ws_screen_transform_quad(p.xs);
        // A quad now covering the whole screen is drawn as one rectangle.
        if (axis_aligned(p.xs, p.ys) && p.xs[0] <= 0 && p.ys[0] <= 0 && p.xs[0] < p.xs[1] &&
            p.ys[0] < p.ys[2] && p.xs[1] >= ws_disp_w() && p.ys[2] >= visible_height()) {
            int32_t x = p.xs[0], w = p.xs[1] - p.xs[0];
            const int32_t y = p.ys[0], h = p.ys[2] - p.ys[0];
            ws_expand_fullscreen_rect(&x, y, &w, h);
            gr_set_semi_transparency(p.semi, (int)semi_transparency);
            gr_draw_flat_rect(x + draw_offset_x, y + draw_offset_y, w, h, color15(p.colour24[0]));
            return;
        }
        if (!radial && !mask) {
            ws_nw_backdrop_stretch_quad(p.xs, p.ys);
            ws_nw_hud_shift_vertices(p.xs, 4);
        }
        break;
    }
    case 0x0C: { // textured quad
        int32_t anchor;
        if (ws_tagged_anchor(&anchor))
            for (int k = 0; k < 4; ++k) p.xs[k] = ws_scale_about(p.xs[k], anchor);
        ws_auto_ui_transform_quad(p.xs, p.ys);
        ws_nw_backdrop_stretch_quad(p.xs, p.ys);
        ws_nw_hud_shift_vertices(p.xs, 4);
        break;
    }
    case 0x18: // gouraud quad
        if (!ws_nw_radial_mask_transform(p.xs, p.ys)) {
            ws_screen_transform_quad(p.xs);
            ws_auto_ui_transform_quad(p.xs, p.ys);
            ws_nw_backdrop_stretch_quad(p.xs, p.ys);
            ws_nw_hud_shift_vertices(p.xs, 4);
        }
        break;
    case 0x1C: // gouraud textured quad
        ws_screen_transform_quad(p.xs);
        ws_auto_ui_transform_quad(p.xs, p.ys);
        ws_nw_hud_shift_vertices(p.xs, 4);
        break;
    }

    add_offset(p.xs, p.ys, p.n);
    if (draw_area_out_bbox(p.xs, p.ys, p.n)) return;

    if (p.textured && !p.gouraud) {
        const uint32_t w0 = op_word();
        gr_set_color_modulation(w0 & 0xFF, (w0 >> 8) & 0xFF, (w0 >> 16) & 0xFF, p.raw ? 1 : 0);
    }
    gr_set_semi_transparency(p.semi, (int)semi_transparency);

    if (family == 0x08 && p.semi && axis_aligned(p.xs, p.ys)) {
        // One rectangle, so the shared diagonal cannot be blended twice.
        const int32_t x = std::min(p.xs[0], p.xs[1]), y = std::min(p.ys[0], p.ys[2]);
        const int32_t w = std::abs(p.xs[1] - p.xs[0]), h = std::abs(p.ys[2] - p.ys[0]);
        if (w > 0 && h > 0) {
            gr_draw_flat_rect(x, y, w, h, color15(p.colour24[0]));
            return;
        }
    }
    if (family == 0x0C && !texture_disable && textured_quad_as_rect(p, raw_x, raw_y)) return;
    if (family == 0x18 && sq_cap_armed && sq_cap_count < 32) {
        GpuShadedQuadRecord &r = sq_cap_buf[sq_cap_count++];
        for (int k = 0; k < 4; ++k) {
            r.x[k] = p.xs[k];
            r.y[k] = p.ys[k];
            r.colour[k] = (int32_t)p.colour24[k];
        }
    }
    if (family == 0x14) {
        // A gouraud textured triangle inside a mod's texture-packet memory names a texture bank;
        // only the OpenGL renderer has banks, so elsewhere the triangle is not drawn at all.
        const uint32_t bank =
            psx_mod_texture_packet_bank(gp0_cmd_source_addr, gp0_cmd_buf, 9) & 0xFFFF;
        if (bank != 0) {
            if (gr_backend() != 1 || !gpu_hook_gl_select_texture_bank((int)bank)) return;
            const int i[3] = {p.idx[0], p.idx[1], p.idx[2]};
            prepare_precise_triangle(i, p.xs, p.ys);
            prepare_texture_triangle(i);
            float persp[3], pos[6];
            if (psx_mod_texture_packet_precision(gp0_cmd_source_addr, persp, pos)) {
                int32_t f[6];
                for (int k = 0; k < 3; ++k) {
                    f[2 * k] = (int32_t)((pos[2 * k] + (float)draw_offset_x) * 65536.0f);
                    f[2 * k + 1] = (int32_t)((pos[2 * k + 1] + (float)draw_offset_y) * 65536.0f);
                }
                gr_set_precise_triangle(1, f[0], f[1], f[2], f[3], f[4], f[5]);
                gr_set_perspective_triangle(1, persp[0], persp[1], persp[2]);
            }
            gr_draw_shaded_textured_triangle(p.xs[0], p.ys[0], p.us[0], p.vs[0], p.colour24[0],
                                             p.xs[1], p.ys[1], p.us[1], p.vs[1], p.colour24[1],
                                             p.xs[2], p.ys[2], p.us[2], p.vs[2], p.colour24[2],
                                             p.clut_x, p.clut_y, p.texpage, p.raw ? 1 : 0);
            gpu_hook_gl_select_texture_bank(0);
            return;
        }
    }
    if (draw_first) draw_poly_triangle(p, 0, 1, 2);
    if (p.quad && draw_second) draw_poly_triangle(p, 2, 1, 3);
}

void gp0_line(uint8_t op)
{
    const bool shaded = (op & 0x10) != 0;
    const uint32_t w0 = op_word();
    int32_t xs[2], ys[2];
    parse_vertex(gp0_cmd_buf[1], &xs[0], &ys[0]);
    parse_vertex(gp0_cmd_buf[shaded ? 3 : 2], &xs[1], &ys[1]);
    if (std::abs(xs[1] - xs[0]) > 1023 || std::abs(ys[1] - ys[0]) > 511) return;
    if (!shaded && xs[0] == xs[1] && (w0 & 0xFFFFFF) == 0 && !((w0 >> 25) & 1) && split_divider_possible()) {
        const int c = display_centre();
        if (xs[0] + draw_offset_x >= c - 1 && xs[0] + draw_offset_x <= c && std::min(ys[0], ys[1]) <= 0 &&
            std::max(ys[0], ys[1]) + 1 >= visible_height()) {
            gr_wide_disable_target();
            gr_set_semi_transparency(0, (int)semi_transparency);
            gr_draw_line(xs[0] + draw_offset_x, ys[0] + draw_offset_y, xs[1] + draw_offset_x, ys[1] + draw_offset_y, 0);
            ws_nw_sync_target();
            return;
        }
    }
    ws_nw_hud_shift_vertices(xs, 2);
    add_offset(xs, ys, 2);
    if (draw_area_out_bbox(xs, ys, 2)) return;
    gr_set_semi_transparency((w0 >> 25) & 1, (int)semi_transparency);
    if (shaded)
        gr_draw_shaded_line(xs[0], ys[0], color15(w0), xs[1], ys[1], color15(gp0_cmd_buf[2]));
    else
        gr_draw_line(xs[0], ys[0], xs[1], ys[1], color15(w0));
}

namespace {

// The draw area lies on a display buffer whose wide margins belong to it (the reveal clear).
bool draw_area_owns_margins()
{
    int vx = 0, vw = 0;
    if (ws_local_viewport_layout(&vx, &vw, nullptr, nullptr)) {
        GpuDisplayInfo d;
        gpu_get_display_info(&d);
        return vw > 0 && d.visible_height > 0 && (int)draw_area_left < vx + vw && (int)draw_area_right >= vx &&
               draw_area_bottom >= draw_area_top;
    }
    if (gpu_ws_netplay_local_viewport_on()) return false;
    GpuDisplayInfo d;
    gpu_get_display_info(&d);
    if (!d.depth24 && !d.display_off && d.width > 0 && d.visible_height > 0 && (int)draw_area_left < d.x + d.width &&
        (int)draw_area_right >= d.x && (int)draw_area_top < d.y + d.visible_height && (int)draw_area_bottom >= d.y)
        return true;
    for (int i = 0; i < ws_fb_n; ++i)
        if (ws_fb_base[i] == (int)draw_area_left) return true;
    return false;
}

bool source_in_ram(uint32_t src)
{
    return has_source(src) && !(src & 3u) && (src & 0x1FFFFFFFu) < g_psx_ram_size;
}

// A textured variable rectangle tagged for a reveal clear clears the wide margins of its rows.
void reveal_clear(int32_t y, int32_t h)
{
    if (!ws_native_wide_active() || h == 0 || !source_in_ram(gp0_cmd_source_addr)) return;
    if (ws_hud_anchor_lookup_result(WS_TABLE_REVEAL_CLEAR, psx_gpu_packet_key(gp0_cmd_source_addr),
                                    (uint32_t)gp0_words_needed, (uint32_t)s_frame_count, nullptr) != 1)
        return;
    const int32_t first = std::max<int32_t>(y + draw_offset_y, (int32_t)draw_area_top);
    const int32_t last = std::min<int32_t>(y + draw_offset_y + h, (int32_t)draw_area_bottom + 1);
    if (last - first > 0 && draw_area_owns_margins())
        gr_wide_clear_margins((int)draw_area_left, first, last - first, 0, 3);
}

// A screen-tagged rectangle (culling mode) becomes a row of tiles scaled about the tag's anchor;
// true when drawn that way. x, u and w may be adjusted for the ordinary path.
bool screen_tag_tiles(int32_t &x, int32_t y, int32_t &w, int32_t h, int &u, int v, uint16_t clut_x, uint16_t clut_y,
                      uint16_t texpage)
{
    WsScreenTag t{};
    if (!ws_screen_tag(&t) || t.period <= 0 || w == 0 || h == 0) return false;
    int32_t tile = w;
    if (t.width > 0) {
        x -= u;
        u = 0;
        tile = w = t.width;
    }
    const int vx = gpu_ws_netplay_local_viewport_base_x();
    const int W = ws_disp_w();
    const int32_t left = t.anchor_x + (int32_t)((int64_t)(vx - t.anchor_x) * ws_xden / ws_xnum);
    const int32_t right = t.anchor_x + (int32_t)((int64_t)(vx + W - t.anchor_x) * ws_xden / ws_xnum);
    const int32_t k0 = (left - x) / t.period - 1, k1 = (right - x) / t.period + 1;
    if (k1 - k0 + 1 > 129) return false;
    const uint32_t w0 = op_word();
    gr_set_color_modulation(w0 & 0xFF, (w0 >> 8) & 0xFF, (w0 >> 16) & 0xFF, (w0 >> 24) & 1);
    gr_set_semi_transparency((w0 >> 25) & 1, (int)semi_transparency);
    for (int32_t k = k0; k <= k1; ++k) {
        const int32_t tx = x + k * t.period;
        if (tx + tile <= left || tx >= right) continue;
        const int32_t L = ws_scale_about(tx, t.anchor_x), R = ws_scale_about(tx + tile, t.anchor_x);
        if (R - L < 1) continue;
        if (rect_out(L + draw_offset_x, y + draw_offset_y, R - L, h)) continue;
        gr_draw_textured_rect_scaled(L + draw_offset_x, y + draw_offset_y, R - L, h, u, v, u + tile, v + h, clut_x, clut_y,
                                     texpage);
    }
    return true;
}

// A repeat-rectangle tag repeats the drawn rectangle into the two wide margin bands.
void repeat_rect_tiles(int32_t x, int32_t y, int32_t w, int32_t h, int u, int v, uint16_t clut_x, uint16_t clut_y,
                       uint16_t texpage)
{
    const int m = draw_area_wide_x_margin();
    if (m <= 0 || !source_in_ram(gp0_cmd_source_addr)) return;
    const int W = display_width();
    if ((int)(draw_area_right - draw_area_left + 1) != W) return;
    const uint32_t p = ws_repeat_rect_period(psx_gpu_packet_key(gp0_cmd_source_addr));
    if (p == 0) return;
    const int32_t L = (int32_t)draw_area_left;
    if (w < 1 || w > 256 || x < -8192 || x > 8191 || L > 1023 || W > 1024 || u + w > 256 || m > 2048 || p > 4096)
        return;
    struct Piece {
        int32_t x, w, du;
    };
    Piece pieces[128];
    int n = 0, copies = 0;
    const int32_t band[2][2] = {{L - m, L}, {L + W, L + W + m}};
    const int32_t kmin = (int32_t)std::floor((double)(L - m - x - w) / p), kmax = (int32_t)std::ceil((double)(L + W + m - x) / p);
    for (int32_t k = kmin; k <= kmax; ++k) {
        if (k == 0) continue;
        const int32_t cx = x + k * (int32_t)p;
        bool any = false;
        for (const auto &b : band) {
            const int32_t a0 = std::max(cx, b[0]), a1 = std::min(cx + w, b[1]);
            if (a1 <= a0) continue;
            if (n == 128) return;
            pieces[n++] = Piece{a0, a1 - a0, a0 - cx};
            any = true;
        }
        if (any && ++copies > 128) return;
    }
    for (int i = 0; i < n; ++i) {
        if (rect_out(pieces[i].x, y, pieces[i].w, h)) continue;
        gr_draw_textured_rect(pieces[i].x, y, pieces[i].w, h, u + pieces[i].du, v, clut_x, clut_y, texpage);
    }
}

// A 16 x 16 record of the 2D-background arena (its packet one word into the record): the eighth
// word's bit 31 mirrors it, and with the second tag the high half of the fifth word (the low half
// is the view's x) names a texture bank whose texels are drawn through the CLUTs in VRAM. Only the
// OpenGL renderer has banks; elsewhere such a record is not drawn.
bool bg2d_record_draw(int32_t x, int32_t y, int u, int v, uint16_t clut_x, uint16_t clut_y, uint16_t texpage)
{
    const uint32_t rec = ws_bg2d_host_packet();
    if (!rec) return false;
    const uint32_t tag = psx_read_word(rec + 28);
    const uint32_t bank = (tag & 0x7FFFFFFFu) == 0x52394248u ? psx_read_word(rec + 16) >> 16 : 0;
    if (rect_out(x, y, 16, 16)) return true;
    if (bank != 0 && (gr_backend() != 1 || !gpu_hook_gl_select_texture_bank_live_clut((int)bank))) return true;
    if (tag & 0x80000000u)
        gr_draw_textured_rect_scaled(x, y, 16, 16, u + 15, v, u - 1, v + 16, clut_x, clut_y, texpage);
    else
        gr_draw_textured_rect(x, y, 16, 16, u, v, clut_x, clut_y, texpage);
    if (bank != 0) gpu_hook_gl_select_texture_bank(0);
    return true;
}

} // namespace

void gp0_rect(uint8_t op)
{
    const uint32_t w0 = op_word();
    const bool textured = (op & 4) != 0;
    const int size_kind = (op >> 3) & 3; // 0 variable, 1 1x1, 2 8x8, 3 16x16
    const int semi = (w0 >> 25) & 1;
    int32_t x, y;
    parse_vertex(gp0_cmd_buf[1], &x, &y);
    const uint32_t tw = textured ? gp0_cmd_buf[2] : 0;
    int u = (int)(tw & 0xFF);
    const int v = (int)((tw >> 8) & 0xFF);
    const uint16_t clut_x = (uint16_t)(((tw >> 16) & 0x3F) * 16), clut_y = (uint16_t)((tw >> 22) & 0x1FF);
    const uint16_t texpage =
        (uint16_t)(texpage_x | texpage_y << 4 | semi_transparency << 5 | texpage_colors << 7);

    int32_t w, h, cmd_w, cmd_h;
    bool culled = true;
    if (size_kind == 0) {
        const uint32_t sz = gp0_cmd_buf[textured ? 3 : 2];
        if (textured) {
            w = (int32_t)(sz & 0x3FF);
            h = (int32_t)((sz >> 16) & 0x1FF);
        } else {
            w = std::min<int32_t>((int32_t)(sz & 0xFFFF), 1023);
            h = std::min<int32_t>((int32_t)(sz >> 16), 511);
        }
    } else {
        w = h = size_kind == 1 ? 1 : (size_kind == 2 ? 8 : 16);
    }
    cmd_w = w, cmd_h = h;

    if (size_kind == 0 && !textured) {
        // The black divider of a split view, then the flat rectangle's transforms.
        if ((w0 & 0xFFFFFF) == 0 && !semi && (gp0_cmd_buf[2] & 0xFFFF) != 0 && y <= 0 && y + h >= visible_height() &&
            split_divider_possible()) {
            const int c = display_centre();
            if (x + draw_offset_x >= c - 1 && x + w + draw_offset_x <= c + 1) {
                draw_divider_rect(x, y, w, h, (int)semi_transparency);
                return;
            }
        }
        ws_expand_fullscreen_rect(&x, y, &w, h);
        if (ws_xnum != ws_xden && !gpu_ws_present_native_43() && w > 0) {
            WsScreenTag t{};
            if (ws_screen_tag(&t)) {
                x = ws_scale_about(x, t.anchor_x);
                w = ws_scale_width(w);
            } else {
                ws_auto_ui_transform_rect(&x, &y, &w, &h);
            }
        }
        x += ws_nw_hud_shift(x, w);
    } else if (size_kind == 0) {
        reveal_clear(y, h);
        if (screen_tag_tiles(x, y, w, h, u, v, clut_x, clut_y, texpage)) return;
        if (ws_xnum != ws_xden && !gpu_ws_present_native_43() && w > 0) {
            int32_t anchor;
            if (ws_tagged_anchor(&anchor)) {
                x = ws_scale_about(x, anchor);
                w = ws_scale_width(w);
            } else if (!ws_auto_ui_transform_rect(&x, &y, &w, &h) && ws_hud_sprt) {
                const int vx = gpu_ws_netplay_local_viewport_base_x(), W = ws_disp_w();
                const int c = 6 * (x - vx) + 3 * w;
                anchor = c < 2 * W ? vx : c > 4 * W ? vx + W : vx + W / 2;
                x = ws_scale_about(x, anchor);
                w = ws_scale_width(w);
            }
        }
        cmd_w = gp0_cmd_buf[3] & 0x3FF;
        x += ws_nw_hud_shift(x, w);
    } else if (size_kind == 3 && textured && ws_bg2d_host_packet()) {
        x += draw_offset_x;
        y += draw_offset_y;
        gr_set_color_modulation(w0 & 0xFF, (w0 >> 8) & 0xFF, (w0 >> 16) & 0xFF, (w0 >> 24) & 1);
        gr_set_semi_transparency(semi, (int)semi_transparency);
        bg2d_record_draw(x, y, u, v, clut_x, clut_y, texpage);
        return;
    } else {
        const int fixed = w;
        const int tw_ = ws_sprt_fixed_transform(&x, &y, fixed, &h);
        if (size_kind != 1 && tw_ != 0 && tw_ != fixed) w = tw_;
        if (size_kind == 3 && !textured) culled = false;
        if (size_kind == 1 && textured) culled = false;
        x += ws_nw_hud_shift(x, w);
    }
    if (w < 1 || h < 1) return;
    x += draw_offset_x;
    y += draw_offset_y;
    if (culled && rect_out(x, y, w, h)) return;

    if (textured) gr_set_color_modulation(w0 & 0xFF, (w0 >> 8) & 0xFF, (w0 >> 16) & 0xFF, (w0 >> 24) & 1);
    gr_set_semi_transparency(semi, (int)semi_transparency);
    if (!textured || texture_disable) {
        // Texturing switched off draws a textured rectangle in its colour, as a flat one.
        gr_draw_flat_rect(x, y, w, h, color15(w0));
    } else if (w == cmd_w && h == cmd_h && !rect_flip_x && !rect_flip_y) {
        gr_draw_textured_rect(x, y, w, h, u, v, clut_x, clut_y, texpage);
    } else {
        // A flipped axis reads its texels backwards from the rectangle's texture origin: pixel j
        // takes texel u - j, the texture span u down to u - width (the far end exclusive).
        const int u1 = rect_flip_x ? u - cmd_w : u + cmd_w, v1 = rect_flip_y ? v - cmd_h : v + cmd_h;
        gr_draw_textured_rect_scaled(x, y, w, h, u, v, u1, v1, clut_x, clut_y, texpage);
    }
    if (size_kind == 0 && textured) repeat_rect_tiles(x, y, w, h, u, v, clut_x, clut_y, texpage);
}

} // namespace gpucore

using namespace gpucore;

extern "C" {

void gpu_texture_correction_set(int on)
{
    s_texture_correction_enabled = on != 0;
    gpu_pgxp_rederive_enable();
}

int gpu_texture_correction_enabled(void) { return s_texture_correction_enabled ? 1 : 0; }

void gpu_texture_correction_stats(uint64_t *calls, uint64_t *hits, uint64_t *off,
                                  uint64_t *no_source, uint64_t *misses)
{
    if (calls) *calls = s_tc_calls;
    if (hits) *hits = s_tc_hits;
    if (off) *off = s_tc_off;
    if (no_source) *no_source = s_tc_no_source;
    if (misses) *misses = s_tc_misses;
}

void gpu_arm_shaded_quad_capture(void)
{
    sq_cap_armed = true;
    sq_cap_count = 0;
}

int gpu_get_shaded_quad_capture(const GpuShadedQuadRecord **buffer)
{
    sq_cap_armed = false;
    if (buffer) *buffer = sq_cap_buf;
    return sq_cap_count;
}

} // extern "C"
