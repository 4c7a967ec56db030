// OpenGL renderer: PGXP depth, perspective-correct colour and seams. With PGXP the GPU core hands
// the renderer the sub-pixel positions and the GTE depths (SZ) of 3D triangles; this module holds
// the switches, decides which triangles are depth-tested, keeps the depth buffer of the
// high-resolution surface valid (cleared lazily by one draw over the drawing area, never by a full
// clear), sets up the two depth passes of a batch, grows depth-tested triangles outward by a
// fraction of a native pixel (seams) and re-interpolates their attributes, restores the draw state
// after the glow-source passes, and writes the optional triangle log.
//
// The drawing module (gl_draw.cpp) calls in here per triangle and per batch; gl_renderer_pgxp_
// render_wanted tells the GPU core whether to prepare the precise data at all.
//
// Projected triangles: in native-wide mode the GPU core hands over a textured polygon whose
// vertices the GTE clamped as homogeneous vertices of its precise projection. They are clipped at
// w = 1 and to the drawing area widened to the native-wide surface, and each piece is drawn through
// the textured path with its precise positions, perspective weights and projected texture
// coordinates, so what lies beyond the 4:3 frame reaches the wide margins.
//
// Runs on the thread that holds the GL context.

#include "render_gl/gl_internal.h"
#include "render_gl/gl_pfx.h"
#include "render_gl/gl_rth.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <string>

namespace glr {

int projected_clip(const double in[3][8], double left, double right, double top, double bottom, double out[8][8])
{
    double a[8][8], b[8][8];
    int n = 3;
    std::memcpy(a, in, sizeof(double) * 24);
    // Each plane keeps the side where its distance is 0 or more.
    auto distance = [&](int plane, const double *v) {
        switch (plane) {
        case 0: return v[2] - 1.0;
        case 1: return v[0] - left * v[2];
        case 2: return right * v[2] - v[0];
        case 3: return v[1] - top * v[2];
        default: return bottom * v[2] - v[1];
        }
    };
    for (int plane = 0; plane < 5 && n >= 3; ++plane) {
        int m = 0;
        for (int i = 0; i < n; ++i) {
            const double *p = a[i], *q = a[(i + 1) % n];
            const double dp = distance(plane, p), dq = distance(plane, q);
            if (dp >= 0 && m < 8) std::memcpy(b[m++], p, sizeof(double) * 8);
            if ((dp >= 0) != (dq >= 0) && m < 8) {
                const double t = dp / (dp - dq);
                for (int k = 0; k < 8; ++k) b[m][k] = p[k] + (q[k] - p[k]) * t;
                ++m;
            }
        }
        n = m;
        std::memcpy(a, b, sizeof(double) * 8 * size_t(m));
    }
    if (n < 3) return 0;
    std::memcpy(out, a, sizeof(double) * 8 * size_t(n));
    return n;
}

bool s_pgxp_depth = false, s_pgxp_cpersp = false;
int s_pgxp_seam = 0;
bool s_pgxp_render_wanted = false;

namespace {

float s_pgxp_depth_threshold = 4096.0f;
float s_pgxp_depth_tol = -1.0f; // unread
float s_depth_near = -1.0f;     // unread
float s_seam_fine_px = -1.0f;   // unread

// Set: the depth buffer holds valid PGXP depth for the current drawing; clear: the next depth-tested
// triangle clears it first (with the reason recorded in s_depth_need_reason).
bool s_depth_need_clear = false;
int s_depth_need_reason = 0;
bool s_depth_used = false;
float s_depth_last_avg = 0.0f;
uint64_t s_depth_tris = 0, s_depth_clears = 0, s_seam_tris = 0;
uint64_t s_depth_clear_reason[5] = {};

struct TriLog {
    bool read = false;
    char path[400] = "";
    std::FILE *f = nullptr;
} pgxp_tri_log_state;

float env_number(const char *name, float fallback)
{
    const char *v = std::getenv(name);
    if (!v || !*v) return fallback;
    return float(std::atof(v));
}

void rt_take(const char *reason) { gl_renderer_render_thread_sync(reason); }

} // namespace

void pgxp_render_wanted_update()
{
    s_pgxp_render_wanted = s_pgxp_depth || s_pgxp_cpersp || s_pgxp_seam > 0 || s_bcls_on;
}

float pgxp_depth_tolerance()
{
    if (s_pgxp_depth_tol < 0.0f) s_pgxp_depth_tol = std::clamp(env_number("PSX_PGXP_DEPTH_TOL", 0.02f), 0.0f, 0.5f);
    return s_pgxp_depth_tol;
}

bool pgxp_depth_tested(int semi, bool pc_valid, bool pz_valid, const float sz[3])
{
    if (semi >= 0 || !s_pgxp_depth || !pc_valid || !pz_valid) return false;
    if (s_depth_near < 0.0f) s_depth_near = env_number("PSX_PGXP_DEPTH_NEAR", 1024.0f);
    return std::min({sz[0], sz[1], sz[2]}) >= s_depth_near;
}

float pgxp_seam_width()
{
    if (s_pgxp_seam <= 0 || s_out_scale < 2) return 0.0f;
    if (s_pgxp_seam == 2) return 0.5f;
    if (s_seam_fine_px < 0.0f) s_seam_fine_px = std::max(env_number("PSX_PGXP_SEAM_PX", 1.0f), 0.0f);
    return s_seam_fine_px / float(s_out_scale);
}

void depth_request_clear(int reason)
{
    if (reason != 0 && !s_depth_used) return;
    s_depth_need_clear = false;
    s_depth_need_reason = reason;
}

void depth_book_save(DepthBook &b)
{
    b.ready = s_depth_need_clear, b.used = s_depth_used, b.reason = s_depth_need_reason;
    b.last_avg = s_depth_last_avg;
    b.tris = s_depth_tris, b.clears = s_depth_clears, b.seam_tris = s_seam_tris;
    std::copy(std::begin(s_depth_clear_reason), std::end(s_depth_clear_reason), std::begin(b.clear_reason));
}

void depth_book_restore(const DepthBook &b)
{
    s_depth_need_clear = b.ready, s_depth_used = b.used, s_depth_need_reason = b.reason;
    s_depth_last_avg = b.last_avg;
    s_depth_tris = b.tris, s_depth_clears = b.clears, s_seam_tris = b.seam_tris;
    std::copy(std::begin(b.clear_reason), std::end(b.clear_reason), std::begin(s_depth_clear_reason));
}

void depth_before_tri(const float sz[3])
{
    const float avg = (sz[0] + sz[1] + sz[2]) / 3.0f;
    int reason = -1;
    if (s_depth_used && s_pgxp_depth_threshold > 0.0f && avg - s_depth_last_avg >= s_pgxp_depth_threshold) {
        reason = 3;
    } else if (s_depth_need_clear) {
        s_depth_last_avg = avg;
        s_depth_used = true;
        ++s_depth_tris;
        return;
    } else {
        reason = s_depth_need_reason;
    }
    s_depth_last_avg = avg;
    s_depth_need_clear = true;
    flush_batches();
    depth_clear_draw();
    ++s_depth_clears;
    ++s_depth_clear_reason[reason];
    if (std::FILE *f = pgxp_tri_log()) std::fputs("C\n", f);
    s_depth_used = true;
    ++s_depth_tris;
}

void depth_apply_ex(int mode, bool textured)
{
    if (mode == 0) return;
    glEnable(GL_DEPTH_TEST);
    if (mode == 2) {
        glDepthMask(GL_TRUE);
        glDepthFunc(GL_ALWAYS);
        glDisable(GL_STENCIL_TEST);
        glColorMask(GL_FALSE, GL_FALSE, GL_FALSE, GL_FALSE);
        return;
    }
    glDepthMask(GL_FALSE);
    glDepthFunc(GL_LEQUAL);
    const GLint zb = textured ? u_tex.zbias : u_geo.zbias;
    if (zb >= 0) glUniform1f(zb, pgxp_depth_tolerance());
}

void depth_restore_ex(int mode, bool textured, int count)
{
    if (mode == 0) return;
    if (mode == 1) {
        // The exact depth, written only where the triangle is in front of what is there.
        const GLint zb = textured ? u_tex.zbias : u_geo.zbias;
        if (zb >= 0) glUniform1f(zb, 0.0f);
        const GLboolean stencil = glIsEnabled(GL_STENCIL_TEST), blend = glIsEnabled(GL_BLEND);
        glDisable(GL_STENCIL_TEST);
        glDisable(GL_BLEND);
        glColorMask(GL_FALSE, GL_FALSE, GL_FALSE, GL_FALSE);
        glDepthMask(GL_TRUE);
        if (textured && u_tex.semipass >= 0) glUniform1i(u_tex.semipass, 0);
        draw_arrays(GL_TRIANGLES, 0, count);
        glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
        if (stencil) glEnable(GL_STENCIL_TEST);
        if (blend) glEnable(GL_BLEND);
    }
    glDepthMask(GL_TRUE);
    glDisable(GL_DEPTH_TEST);
    if (mode == 2) glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
}

int seam_expand(float x[3], float y[3], float d, float w[9])
{
    if (!(d > 0.0f)) return 0;
    const double A = double(y[2] - y[0]) * (x[1] - x[0]) - double(x[2] - x[0]) * (y[1] - y[0]);
    if (std::fabs(A) < 0.0001) return 0;
    double len[3];
    for (int e = 0; e < 3; ++e) {
        const int f = (e + 1) % 3;
        len[e] = std::hypot(double(x[f] - x[e]), double(y[f] - y[e]));
        if (len[e] < 0.00001) return 0;
    }
    const double s = A > 0 ? 1.0 : -1.0;
    double nx[3], ny[3]; // outward unit normal of edge e (e -> e + 1)
    for (int e = 0; e < 3; ++e) {
        const int f = (e + 1) % 3;
        nx[e] = s * (y[f] - y[e]) / len[e];
        ny[e] = -s * (x[f] - x[e]) / len[e];
    }
    double ox[3], oy[3];
    for (int v = 0; v < 3; ++v) {
        const int a = v, b = (v + 2) % 3; // the edges that meet at vertex v
        double mx = nx[a] + nx[b], my = ny[a] + ny[b];
        const double c = 1.0 + nx[a] * nx[b] + ny[a] * ny[b];
        if (c < 0.25) {
            const double m = std::hypot(mx, my);
            if (m > 0.000001) mx = 2.0 * mx / m, my = 2.0 * my / m;
        } else {
            mx /= c, my /= c;
        }
        ox[v] = x[v] + d * mx;
        oy[v] = y[v] + d * my;
    }
    // Barycentric weights of each moved vertex in the input triangle.
    auto area = [](double ax, double ay, double bx, double by, double cx, double cy) {
        return (cy - ay) * (bx - ax) - (cx - ax) * (by - ay);
    };
    for (int v = 0; v < 3; ++v) {
        w[v * 3 + 0] = float(area(ox[v], oy[v], x[1], y[1], x[2], y[2]) / A);
        w[v * 3 + 1] = float(area(x[0], y[0], ox[v], oy[v], x[2], y[2]) / A);
        w[v * 3 + 2] = float(area(x[0], y[0], x[1], y[1], ox[v], oy[v]) / A);
    }
    for (int v = 0; v < 3; ++v) x[v] = float(ox[v]), y[v] = float(oy[v]);
    ++s_seam_tris;
    return 1;
}

void seam_attr(const float w[9], float *attr, int stride, int count, const float *q)
{
    float in[3][3];
    for (int i = 0; i < 3; ++i)
        for (int k = 0; k < count; ++k) in[i][k] = attr[i * stride + k];
    for (int v = 0; v < 3; ++v) {
        const float *wv = w + v * 3;
        const double den = q ? double(wv[0]) * q[0] + double(wv[1]) * q[1] + double(wv[2]) * q[2] : 0.0;
        for (int k = 0; k < count; ++k) {
            double r;
            if (q && den > 1e-12)
                r = (wv[0] * q[0] * in[0][k] + wv[1] * q[1] * in[1][k] + wv[2] * q[2] * in[2][k]) / den;
            else
                r = double(wv[0]) * in[0][k] + double(wv[1]) * in[1][k] + double(wv[2]) * in[2][k];
            attr[v * stride + k] = float(r);
        }
    }
}

void seam_depths(const float w[9], const float sz_in[3], float sz_out[3])
{
    for (int v = 0; v < 3; ++v) {
        double inv = 0.0;
        for (int i = 0; i < 3; ++i) inv += double(w[v * 3 + i]) / sz_in[i];
        const double z = inv > 1e-9 ? 1.0 / inv : sz_in[v];
        sz_out[v] = float(std::round(std::clamp(z, 1.0, 65535.0)));
    }
}

void bcls_end_geo(int semi, int mask_set, int mask_check)
{
    glUseProgram(s_geo_prog);
    if (u_geo.bcls >= 0) glUniform1i(u_geo.bcls, 0);
    if (u_geo.badd >= 0) glUniform1i(u_geo.badd, 0);
    glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
    apply_blend(semi);
    glEnable(GL_STENCIL_TEST);
    glStencilMask(1);
    if (mask_check) {
        glStencilFunc(GL_EQUAL, 0, 1);
        glStencilOp(GL_KEEP, GL_KEEP, mask_set ? GL_INVERT : GL_KEEP);
    } else {
        glStencilFunc(GL_ALWAYS, mask_set ? 1 : 0, 1);
        glStencilOp(GL_KEEP, GL_KEEP, GL_REPLACE);
    }
}

std::FILE *pgxp_tri_log()
{
    TriLog &t = pgxp_tri_log_state;
    if (!t.read) {
        t.read = true;
        if (const char *v = std::getenv("PSX_PGXP_TRI_LOG"); v && *v) std::snprintf(t.path, sizeof t.path, "%s", v);
    }
    if (!t.path[0]) return nullptr;
    const std::string on = std::string(t.path) + ".on";
    std::FILE *probe = std::fopen(on.c_str(), "rb");
    if (!probe) {
        if (t.f) std::fclose(t.f);
        t.f = nullptr;
        return nullptr;
    }
    std::fclose(probe);
    if (!t.f) t.f = std::fopen(t.path, "ab");
    return t.f;
}

void pgxp_tri_log_tri(char tag, int depth, int semi, int pz_valid, const float *v, int stride, const float sz[3])
{
    std::FILE *f = pgxp_tri_log();
    if (!f) return;
    std::fprintf(f, "%c %d %d %d", tag, depth, semi, pz_valid);
    for (int i = 0; i < 3; ++i)
        std::fprintf(f, " %.3f %.3f %.1f", v[i * stride], v[i * stride + 1], pz_valid ? sz[i] : 0.0f);
    std::fprintf(f, " area %d %d %d %d\n", s_area_x1, s_area_y1, s_area_x2, s_area_y2);
}

} // namespace glr

using namespace glr;

extern "C" {

int gl_renderer_draw_projected_triangle(const ProjectedTriangle *tri, uint16_t texpage, uint16_t clut_x,
                                        uint16_t clut_y, int raw, int semi, int perspective)
{
    if (!tri) return 0;
    if (rth_record_mode()) {
        if (void *p = rt_cmd_begin(RC_PROJECTED_TRIANGLE, rth_prim_flags(), 216)) {
            const uint32_t words[6] = {texpage, clut_x, clut_y, uint32_t(raw), uint32_t(semi), uint32_t(perspective)};
            std::memcpy(p, tri, 192);
            std::memcpy(static_cast<char *>(p) + 192, words, sizeof words);
            rt_cmd_commit();
            return 0;
        }
        gl_rth_acquire("projected_oversize");
    }
    if (!s_raster_ok) return 0;
    // The drawing area widened to the native-wide surface (in VRAM x), a pixel beyond each side.
    int ax1 = 0, ay1 = 0, ax2 = 0, ay2 = 0;
    draw_area_now(&ax1, &ay1, &ax2, &ay2);
    const int c = s_view_shift + g_wide_off - g_wide_cur_base;
    const double left = double(std::min(ax1, -c) - 1), right = double(std::max(ax2 + 1, g_wide_w - c) + 1);
    const double top = double(ay1 - 1), bottom = double(ay2 + 1);
    double pieces[8][8];
    const int n = projected_clip(tri->v, left, right, top, bottom, pieces);
    if (n < 3) return 0;
    int limits[4] = {255, 255, 0, 0};
    for (int i = 0; i < 3; ++i) {
        const int u = std::clamp(int(tri->v[i][3]), 0, 255), v = std::clamp(int(tri->v[i][4]), 0, 255);
        limits[0] = std::min(limits[0], u), limits[2] = std::max(limits[2], u);
        limits[1] = std::min(limits[1], v), limits[3] = std::max(limits[3], v);
    }
    for (int k = 1; k + 1 < n; ++k) {
        const double *fan[3] = {pieces[0], pieces[k], pieces[k + 1]};
        projected_piece(fan, texpage, clut_x, clut_y, raw, semi, perspective != 0, limits);
    }
    return 0;
}

void glb_set_depth_triangle(int valid, float z0, float z1, float z2); // gl_draw.cpp

int gl_renderer_set_pgxp_depth(int on)
{
    rt_take("pgxp_depth");
    s_pgxp_depth = on != 0;
    depth_request_clear(0);
    glb_set_depth_triangle(0, 0, 0, 0);
    pgxp_render_wanted_update();
    return s_pgxp_render_wanted ? 1 : 0;
}

int gl_renderer_get_pgxp_depth(void) { return s_pgxp_depth ? 1 : 0; }

int gl_renderer_set_pgxp_color_perspective(int on)
{
    rt_take("pgxp_color_perspective");
    s_pgxp_cpersp = on != 0;
    pgxp_render_wanted_update();
    return s_pgxp_render_wanted ? 1 : 0;
}

int gl_renderer_get_pgxp_color_perspective(void) { return s_pgxp_cpersp ? 1 : 0; }

int gl_renderer_set_pgxp_seam(int seam)
{
    rt_take("pgxp_seam");
    s_pgxp_seam = std::clamp(seam, 0, 2);
    pgxp_render_wanted_update();
    return s_pgxp_render_wanted ? 1 : 0;
}

int gl_renderer_get_pgxp_seam(void) { return s_pgxp_seam; }

void gl_renderer_set_pgxp_depth_threshold(float threshold)
{
    rt_take("pgxp_depth_threshold");
    s_pgxp_depth_threshold = threshold;
}

int gl_renderer_pgxp_render_wanted(void) { return s_pgxp_render_wanted ? 1 : 0; }

void gl_renderer_pgxp_render_stats(uint64_t *depth_tris, uint64_t *depth_clears, uint64_t *seam_tris)
{
    rt_take("pgxp_stats");
    if (depth_tris) *depth_tris = s_depth_tris;
    if (depth_clears) *depth_clears = s_depth_clears;
    if (seam_tris) *seam_tris = s_seam_tris;
}

void gl_renderer_pgxp_depth_clear_reasons(uint64_t out[5])
{
    rt_take("pgxp_stats");
    for (int i = 0; i < 5; ++i) out[i] = s_depth_clear_reason[i];
}

} // extern "C"
