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
// flag tests. Emulation thread only.

#include "gpu/gpu_core.h"

#include "core/gte_enhance.h"
#include "core/mod_arena.h"
#include "core/pgxp.h"
#include "gpu/renderer.h"
#include "gpu/widescreen.h"
#include "mods/mod_runtime.h"
#include "render_gl/gl_renderer.h"

#include <algorithm>
#include <cstdlib>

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

// Triangle (a, 1, b) of raw coordinates: too large for the console to draw?
bool gpu_triangle_rejected(const int32_t *xs, const int32_t *ys, int a, int b)
{
    const int32_t minx = std::min({xs[a], xs[1], xs[b]}), maxx = std::max({xs[a], xs[1], xs[b]});
    const int32_t miny = std::min({ys[a], ys[1], ys[b]}), maxy = std::max({ys[a], ys[1], ys[b]});
    // The native-wide projection exception (a triangle the wide projection clamped, recovered
    // from precise records) needs the OpenGL backend and widening on; it never applies here yet.
    return !(maxx - minx < 1024 && maxy - miny < 512);
}

// Horizontal draw-area bounds, widened in native-wide rendering by the margin.
void draw_area_x_bounds(int32_t &left, int32_t &right)
{
    left = (int32_t)draw_area_left;
    right = (int32_t)draw_area_right;
    const int m = draw_area_wide_x_margin();
    if (m > 0) {
        const int s = 0; // view shift: the widescreen view comes with the widescreen runtime
        const int W = display_width();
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

// Sub-pixel and depth data ahead of one triangle; word indices i[] of its vertex words, final
// integer coordinates xs, ys.
void prepare_precise_triangle(const int i[3], const int32_t xs[3], const int32_t ys[3])
{
    // The OpenGL backend also reports wide-triangle recovery and frame-generation sources here;
    // those come with the OpenGL renderer.
    gr_set_perspective_triangle(0, 0, 0, 0);
    const bool depth_wanted = gl_renderer_pgxp_render_wanted() != 0;
    if (depth_wanted) gr_set_depth_triangle(0, 0, 0, 0);
    if (!geometry_correction_on()) {
        gr_set_precise_triangle(0, 0, 0, 0, 0, 0, 0);
        return;
    }
    const uint32_t key = gp0_cmd_source_addr;
    int32_t px[3], py[3];
    uint16_t pz[3];
    int precise = 0;
    for (int k = 0; k < 3; ++k) {
        const uint32_t word = gp0_cmd_buf[i[k]];
        int32_t x, y;
        parse_vertex(word, &x, &y);
        int32_t fx = x * 65536, fy = y * 65536;
        uint16_t z = 0;
        const uint32_t addr = has_source(key) ? key + 4u * (uint32_t)i[k] : GPU_NO_SOURCE;
        if (pgxp_get_precise_vertex(addr, word, x, y, &fx, &fy, &z) != 0) ++precise;
        px[k] = (xs[k] - x) * 65536 + fx;
        py[k] = (ys[k] - y) * 65536 + fy;
        pz[k] = z;
    }
    pgxp_note_triangle(precise);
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

// One triangle (vertex numbers a, b, c of the command) with its per-triangle data.
void draw_poly_triangle(const PolyCmd &p, int a, int b, int c)
{
    const int i[3] = {p.idx[a], p.idx[b], p.idx[c]};
    const int32_t xs[3] = {p.xs[a], p.xs[b], p.xs[c]}, ys[3] = {p.ys[a], p.ys[b], p.ys[c]};
    prepare_precise_triangle(i, xs, ys);
    if (p.textured) prepare_texture_triangle(i);
    if (!p.textured) {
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
    }

    bool draw_first = true, draw_second = false;
    if (!p.quad) {
        if (gpu_triangle_rejected(p.xs, p.ys, 0, 2)) return;
    } else {
        draw_first = !gpu_triangle_rejected(p.xs, p.ys, 0, 2);
        draw_second = !gpu_triangle_rejected(p.xs, p.ys, 2, 3);
        if (!draw_first && !draw_second) return;
    }

    const int32_t raw_x[4] = {p.xs[0], p.xs[1], p.xs[2], p.xs[3]};
    const int32_t raw_y[4] = {p.ys[0], p.ys[1], p.ys[2], p.ys[3]};

    // Widescreen transforms of each family.
    const int family = op & 0x1C; // gouraud, quad, textured bits
    switch (family) {
    case 0x00: case 0x04: case 0x10: case 0x14: // triangles
        ws_auto_ui_transform_part(p.xs, p.ys, 3);
        ws_nw_hud_shift_vertices(p.xs, 3);
        break;
    case 0x08: { // flat quad
        const bool radial = ws_nw_radial_mask_transform(p.xs, p.ys) != 0;
        if (!radial) ws_auto_ui_transform_quad(p.xs, p.ys);
        ws_screen_transform_quad(p.xs);
        // A quad now covering the whole screen is drawn as one rectangle.
        if (axis_aligned(p.xs, p.ys) && p.xs[0] <= 0 && p.ys[0] <= 0 && p.xs[0] < p.xs[1] &&
            p.ys[0] < p.ys[2] && p.xs[1] >= display_width() && p.ys[2] >= visible_height()) {
            int32_t x = p.xs[0], w = p.xs[1] - p.xs[0];
            const int32_t y = p.ys[0], h = p.ys[2] - p.ys[0];
            ws_expand_fullscreen_rect(&x, y, &w, h);
            gr_set_semi_transparency(p.semi, (int)semi_transparency);
            gr_draw_flat_rect(x + draw_offset_x, y + draw_offset_y, w, h, color15(p.colour24[0]));
            return;
        }
        if (!radial) {
            ws_nw_backdrop_stretch_quad(p.xs, p.ys);
            ws_nw_hud_shift_vertices(p.xs, 4);
        }
        break;
    }
    case 0x0C: { // textured quad
        int32_t anchor;
        if (ws_tagged_anchor(&anchor) && ws_xden != 0) {
            for (int k = 0; k < 4; ++k) {
                const long long num = (long long)(p.xs[k] - anchor) * ws_xnum;
                const long long q = (std::llabs(num) * 2 + ws_xden) / (2LL * ws_xden);
                p.xs[k] = anchor + (int32_t)(num < 0 ? -q : q);
            }
        }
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
    if (family == 0x0C && textured_quad_as_rect(p, raw_x, raw_y)) return;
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
            mod_texture_packet_bank(gp0_cmd_source_addr, gp0_cmd_buf, 9) & 0xFFFF;
        if (bank != 0) {
            if (gr_backend() != 1 || !gl_renderer_select_texture_bank((int)bank)) return;
            const int i[3] = {p.idx[0], p.idx[1], p.idx[2]};
            prepare_precise_triangle(i, p.xs, p.ys);
            prepare_texture_triangle(i);
            float persp[3], pos[6];
            if (mod_texture_packet_precision(gp0_cmd_source_addr, persp, pos)) {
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
            gl_renderer_select_texture_bank(0);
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
    ws_nw_hud_shift_vertices(xs, 2);
    add_offset(xs, ys, 2);
    if (draw_area_out_bbox(xs, ys, 2)) return;
    gr_set_semi_transparency((w0 >> 25) & 1, (int)semi_transparency);
    if (shaded)
        gr_draw_shaded_line(xs[0], ys[0], color15(w0), xs[1], ys[1], color15(gp0_cmd_buf[2]));
    else
        gr_draw_line(xs[0], ys[0], xs[1], ys[1], color15(w0));
}

void gp0_rect(uint8_t op)
{
    const uint32_t w0 = op_word();
    const bool textured = (op & 4) != 0;
    const int size_kind = (op >> 3) & 3; // 0 variable, 1 1x1, 2 8x8, 3 16x16
    const int semi = (w0 >> 25) & 1;
    int32_t x, y;
    parse_vertex(gp0_cmd_buf[1], &x, &y);
    const uint32_t tw = textured ? gp0_cmd_buf[2] : 0;
    const int u = (int)(tw & 0xFF), v = (int)((tw >> 8) & 0xFF);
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

    if (size_kind == 0) {
        if (!textured) ws_expand_fullscreen_rect(&x, y, &w, h);
        if (ws_xnum != ws_xden && !gpu_ws_present_native_43() && w > 0) {
            int32_t anchor;
            if (ws_tagged_anchor(&anchor)) {
                const long long num = (long long)(x - anchor) * ws_xnum;
                const long long q = (std::llabs(num) * 2 + ws_xden) / (2LL * ws_xden);
                x = anchor + (int32_t)(num < 0 ? -q : q);
                w = std::max<int32_t>(1, (int32_t)(((long long)w * ws_xnum + ws_xden / 2) / ws_xden));
            } else {
                ws_auto_ui_transform_rect(&x, &y, &w, &h);
            }
        }
        x += ws_nw_hud_shift(x, w);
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
    if (!textured) {
        gr_draw_flat_rect(x, y, w, h, color15(w0));
    } else if (w == cmd_w && h == cmd_h) {
        gr_draw_textured_rect(x, y, w, h, u, v, clut_x, clut_y, texpage);
    } else {
        gr_draw_textured_rect_scaled(x, y, w, h, u, v, u + cmd_w, v + cmd_h, clut_x, clut_y, texpage);
    }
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
