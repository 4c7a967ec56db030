// OpenGL renderer: reprojection, the second way frame generation makes in-between frames. Instead
// of drawing the recorded picture again, the newest real picture is warped on the GPU with the
// fitted camera motion, and only moving objects and moving HUD elements are drawn again (the
// redraw's objects-only mode, gl_fg_rt.cpp).
//
// Capture: at every planned flip the newer picture's displayed rows are copied into one of two
// capture slots (used alternately), so the newest picture and the one before it are at hand. The
// picture is taken from where it was presented: the high-resolution surface, the window tile that
// holds the displayed columns, or the native-wide surface of the frame buffer (its whole width, the
// centre refreshed first on the fast path); the warp then writes into frame generation's stand-in
// for that surface, with the wide offset moving display positions into the wide surface's columns.
//
// Raster: once per planned flip the source log's recorded primitives are drawn into a float raster
// at twice the displayed size, each texel holding (inverse depth, class, view, 1). Classes: 0 flat
// 2D content taken from the source picture, 1 static geometry the warp moves, 2 identified geometry
// that cannot be warped (kept as in the source picture), 3 a moving HUD element, replaced by the
// previous picture.
//
// Warp: every generated frame copies the captured picture into the target, draws a grid of one
// cell per displayed pixel whose points are lifted to camera space with their raster depth, moved
// by the view's camera motion for the frame's phase and projected back (depth-tested, so nearer
// surfaces win; cells across a depth step or over anything but class 1 are dropped), and resolves
// the classes that are not warped from the source or the previous picture.
//
// Switches, read when the resources are made: PSX_RP_DEBUG 1 paints the warped cells with their
// source coordinates over 32-unit tiles, 2 paints the raster's classes; PSX_RP_NOPREV shows the
// source picture over moving HUD elements instead of the previous picture.
//
// Render thread only.

#include "render_gl/gl_fg.h"
#include "render_gl/gl_internal.h"
#include "render_gl/gl_rth.h"

#include "framegen/fg_place.h"

#include <SDL.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

namespace glr {

float *s_rp_v = nullptr;
uint32_t s_rp_vcap = 0;
uint8_t *s_rp_needle = nullptr;
uint32_t s_rp_needle_n = 0, s_rp_needle_cap = 0;
double s_rp_t_z = 0, s_rp_t_w = 0;
uint32_t s_rp_zn = 0;
uint64_t s_rp_frames = 0, s_rp_fallback = 0;
bool s_fg_replay_objects_only = false;

namespace {

// The two capture slots.
GLuint s_rp_ls_fbo[2] = {}, s_rp_ls_tex[2] = {};
int s_rp_ls_S[2] = {}, s_rp_ls_h[2] = {}, s_rp_ls_w[2] = {}, s_rp_ls_li[2] = {-1, -1};
int s_rp_ls_new = 1;
// The depth and class raster.
GLuint s_rp_ztex = 0, s_rp_zfbo = 0;
int s_rp_zw = 0, s_rp_zh = 0;
uint64_t s_rp_key = 0;
// Programs, vertex buffer and arrays.
GLuint s_rp_rprog = 0, s_rp_zprog = 0, s_rp_wprog = 0;
GLuint s_rp_vbo = 0, s_rp_vao = 0, s_rp_evao = 0;
struct ResolveUniforms {
    GLint z = -1, src = -1, prev = -1, has_prev = -1, org = -1, srcorg = -1, S = -1, dbg = -1;
} u_rp_r;
struct RasterUniforms {
    GLint size = -1;
} u_rp_z;
struct WarpUniforms {
    GLint z = -1, src = -1, zs = -1, grid = -1, size = -1, ox = -1, view = -1, M = -1, srcorg = -1, S = -1, dbg = -1;
} u_rp_w;
int s_rp_dbg = 0;
bool s_rp_noprev = false;

constexpr uint32_t kFirstCap = 327680; // floats
constexpr int kStride = 5;             // floats per raster vertex

const char *const kResolveVs = R"(#version 330 core
void main() {
    gl_Position = vec4(gl_VertexID == 1 ? 3.0 : -1.0, gl_VertexID == 2 ? 3.0 : -1.0, 0.0, 1.0);
}
)";

const char *const kResolveFs = R"(#version 330 core
uniform sampler2D u_z;
uniform sampler2D u_src;
uniform sampler2D u_prev;
uniform int u_has_prev;
uniform vec2 u_org;
uniform vec2 u_srcorg;
uniform float u_S;
uniform int u_dbg;
out vec4 frag;
void main() {
    vec2 p = (gl_FragCoord.xy - u_org) / u_S;
    float c = texelFetch(u_z, clamp(ivec2(p * 2.0), ivec2(0), textureSize(u_z, 0) - 1), 0).y;
    ivec2 t = ivec2(gl_FragCoord.xy - u_org + u_srcorg * u_S);
    if (u_dbg == 2) {
        frag = c > 2.5 ? vec4(1.0, 0.0, 1.0, 1.0) : c > 1.5 ? vec4(1.0, 1.0, 0.0, 1.0)
             : c > 0.5 ? vec4(0.0, 0.0, 0.0, 1.0) : vec4(1.0, 0.0, 0.5, 1.0);
        return;
    }
    if (c > 2.5) {
        frag = u_has_prev == 1 ? texelFetch(u_prev, t, 0) : texelFetch(u_src, t, 0);
        return;
    }
    if (c > 0.5) discard;
    frag = texelFetch(u_src, t, 0);
}
)";

const char *const kRasterVs = R"(#version 330 core
layout(location = 0) in vec4 a_p;
layout(location = 1) in float a_view;
uniform vec2 u_size;
out float v_iz;
flat out float v_cls;
flat out float v_view;
void main() {
    v_iz = a_p.z;
    v_cls = a_p.w;
    v_view = a_view;
    gl_Position = vec4(a_p.xy / u_size * 2.0 - 1.0, 0.0, 1.0);
}
)";

const char *const kRasterFs = R"(#version 330 core
in float v_iz;
flat in float v_cls;
flat in float v_view;
out vec4 frag;
void main() { frag = vec4(v_iz, v_cls, v_view, 1.0); }
)";

// One cell per displayed pixel, six vertices each, without a vertex buffer. A vertex samples the
// four corners of its cell; a cell that is not all class 1 of one view with depths close together
// is dropped, otherwise the vertex's grid point is lifted with its depth, moved and projected back.
const char *const kWarpVs = R"(#version 330 core
uniform sampler2D u_z;
uniform float u_zs;
uniform vec2 u_grid;
uniform vec2 u_size;
uniform vec2 u_ox;
uniform vec4 u_view[4];
uniform vec4 u_M[12];
out vec2 v_src;
out float v_bad;
vec4 zat(ivec2 g) {
    return texelFetch(u_z, clamp(ivec2(vec2(g) * u_zs), ivec2(0), textureSize(u_z, 0) - 1), 0);
}
void main() {
    const ivec2 corner[6] = ivec2[6](ivec2(0, 0), ivec2(1, 0), ivec2(0, 1), ivec2(1, 0), ivec2(1, 1), ivec2(0, 1));
    int w = int(u_grid.x) - 1;
    int cell = gl_VertexID / 6;
    ivec2 c = ivec2(cell % w, cell / w);
    ivec2 g = c + corner[gl_VertexID - cell * 6];
    bool good = true;
    float view = 0.0, zmin = 1e30, zmax = 0.0;
    for (int j = 0; j < 4 && good; ++j) {
        vec4 s = zat(c + ivec2(j & 1, j >> 1));
        if (abs(s.y - 1.0) > 0.25 || s.x <= 0.0) {
            good = false;
        } else {
            if (j == 0) view = s.z;
            else if (abs(s.z - view) > 0.25) good = false;
            float Z = 1.0 / s.x;
            zmin = min(zmin, Z);
            zmax = max(zmax, Z);
        }
    }
    if (good && zmax > zmin * 1.06 + 4.0) good = false;
    v_src = vec2(g);
    v_bad = good ? 0.0 : 1.0;
    if (!good) {
        gl_Position = vec4(2.0, 2.0, 2.0, 1.0);
        return;
    }
    int vi = clamp(int(view + 0.5), 0, 3);
    vec4 V = u_view[vi];
    float Z = 1.0 / zat(g).x;
    vec3 P = vec3((float(g.x) - u_ox.x - V.x) * Z / V.z, (float(g.y) - V.y) * Z / V.z, Z);
    vec3 Pt = vec3(dot(u_M[3 * vi].xyz, P) + u_M[3 * vi].w, dot(u_M[3 * vi + 1].xyz, P) + u_M[3 * vi + 1].w,
                   dot(u_M[3 * vi + 2].xyz, P) + u_M[3 * vi + 2].w);
    Pt.z = max(Pt.z, max(16.0, 0.25 * Z));
    vec2 q = vec2(V.z * Pt.x / Pt.z + V.x + u_ox.x, V.z * Pt.y / Pt.z + V.y);
    float d = clamp(Pt.z / 262144.0, 0.0, 1.0);
    gl_Position = vec4(q / u_size * 2.0 - 1.0, d * 2.0 - 1.0, 1.0);
}
)";

const char *const kWarpFs = R"(#version 330 core
uniform sampler2D u_src;
uniform vec2 u_srcorg;
uniform float u_S;
uniform int u_dbg;
in vec2 v_src;
in float v_bad;
out vec4 frag;
void main() {
    if (v_bad > 0.5) discard;
    if (u_dbg == 1) {
        frag = vec4(fract(v_src / 32.0), 0.5, 1.0);
        return;
    }
    frag = texelFetch(u_src, clamp(ivec2((u_srcorg + v_src) * u_S), ivec2(0), textureSize(u_src, 0) - 1), 0);
}
)";

// The host clock in nanoseconds: the SDL performance counter over its frequency.
uint64_t host_now_ns_rthf()
{
    const uint64_t f = SDL_GetPerformanceFrequency();
    if (!f) return 0;
    return uint64_t(double(SDL_GetPerformanceCounter()) * 1e9 / double(f));
}

double ms_since(uint64_t t0) { return double(host_now_ns_rthf() - t0) * 1e-6; }

void delete_fbo_tex(GLuint &fbo, GLuint &tex)
{
    if (fbo) glDeleteFramebuffers(1, &fbo);
    if (tex) glDeleteTextures(1, &tex);
    fbo = tex = 0;
}

void delete_program(GLuint &p)
{
    if (p) glDeleteProgram(p);
    p = 0;
}

// The width times the height of an inclusive rectangle (left, top, right, bottom); 0 when empty.
float area_of(const float *r)
{
    const float w = r[2] - r[0] + 1.0f, h = r[3] - r[1] + 1.0f;
    return w > 0 && h > 0 ? w * h : 0.0f;
}

int log_index(const FrameCommandLog *L)
{
    if (!L) return -1;
    const ptrdiff_t i = L - s_fg_l;
    return i >= 0 && i < 4 ? int(i) : -1;
}

// The slot holding log `li` at scale `s` with size w x h, or -1.
int slot_of(int li, int s, int w, int h)
{
    for (int i = 0; i < 2; ++i)
        if (li >= 0 && s_rp_ls_li[i] == li && s_rp_ls_S[i] == s && s_rp_ls_w[i] == w && s_rp_ls_h[i] == h &&
            s_rp_ls_fbo[i])
            return i;
    return -1;
}

bool grow_list(uint64_t need)
{
    if (need <= s_rp_vcap) return true;
    uint64_t c = s_rp_vcap ? s_rp_vcap : kFirstCap;
    while (c < need) c *= 2;
    if (c > UINT32_MAX) return false;
    void *q = std::realloc(s_rp_v, size_t(c) * sizeof(float));
    if (!q) return false;
    s_rp_v = static_cast<float *>(q);
    s_rp_vcap = uint32_t(c);
    return true;
}

void put_vertex(float *v, float x, float y, float iz, float cls, float view)
{
    v[0] = x, v[1] = y, v[2] = iz, v[3] = cls, v[4] = view;
}

// One triangle onto the vertex list.
bool push_tri(uint32_t *n, const float *x, const float *y, const float *iz, float cls, float view)
{
    if (!grow_list((uint64_t(*n) + 3) * kStride)) return false;
    for (int k = 0; k < 3; ++k) put_vertex(s_rp_v + size_t(*n + uint32_t(k)) * kStride, x[k], y[k], iz[k], cls, view);
    *n += 3;
    return true;
}

// Per view v < 4 of the fit: (centre x, centre y, focal length, 1) averaged over the source's
// camera-placed vertices of that view, or (0, 0, 1, 0) without samples.
void view_projections(const FrameCommandLog &S, float out[4][4])
{
    double sum[4][3] = {};
    uint32_t n[4] = {};
    const FrameGenPrimitiveList &L = S.prims;
    if (s_fg_place.size() == size_t(L.count) * 3)
        for (uint32_t i = 0; i < L.count; ++i) {
            const FrameGenPrimitive &p = L.items[i];
            for (int k = 0; k < 3; ++k) {
                const VertexPlacement &v = s_fg_place[3 * size_t(i) + size_t(k)];
                const float z = p.pos[k][2], q = p.proj[k];
                if (v.kind != PLACE_CAMERA || v.view < 0 || v.view >= 4 || !(z >= 1.0f) || !(q > 0.0f)) continue;
                sum[v.view][0] += double(p.sx[k]) - double(p.pos[k][0]) * q / z;
                sum[v.view][1] += double(p.sy[k]) - double(p.pos[k][1]) * q / z;
                sum[v.view][2] += q;
                ++n[v.view];
            }
        }
    for (int v = 0; v < 4; ++v) {
        if (n[v]) {
            out[v][0] = float(sum[v][0] / n[v]), out[v][1] = float(sum[v][1] / n[v]);
            out[v][2] = float(sum[v][2] / n[v]), out[v][3] = 1.0f;
        } else {
            out[v][0] = out[v][1] = 0.0f, out[v][2] = 1.0f, out[v][3] = 0.0f;
        }
    }
}

bool is_rect(uint16_t op) { return op >= RC_FLAT_RECT && op <= RC_TEXTURED_RECT_SCALED; }

// Walks a log's commands in order: rectangles (all, or those of at most 160 x 120) become class-0
// quads with x moved by `dx`, and `triangle`(i, primitive) is called for each triangle with a
// primitive record. False when the vertex list cannot grow.
template <typename F>
bool walk(const FrameCommandLog &L, float dx, bool small_rects, uint32_t *n, F &&triangle)
{
    for (uint32_t c = 0; c < L.count; ++c) {
        const uint8_t *rec = L.bytes + L.offsets[c];
        uint16_t op;
        std::memcpy(&op, rec, 2);
        const int32_t *w = reinterpret_cast<const int32_t *>(rec + 8);
        if (is_rect(op)) {
            if (small_rects && (w[2] > 160 || w[3] > 120)) continue;
            const float x0 = (float(w[0] - L.dx) + dx) * 2, y0 = float(w[1] - L.dy) * 2;
            if (!rp_push_quad(n, x0, y0, x0 + float(w[2]) * 2, y0 + float(w[3]) * 2)) return false;
            continue;
        }
        const int32_t i = L.prim_of ? L.prim_of[c] : -1;
        if (i >= 0 && uint32_t(i) < L.prims.count && !triangle(uint32_t(i), L.prims.items[i])) return false;
    }
    return true;
}

bool sourced(const FrameGenPrimitive &p) { return p.source[0] || p.source[1] || p.source[2]; }
// A projected triangle with a vertex at depth 0 has no screen position there: it stays out of the
// raster.
bool placed_on_screen(const FrameGenPrimitive &p)
{
    for (int k = 0; k < 3; ++k)
        if (!has_screen_pos(p, k)) return false;
    return true;
}
bool marked(uint32_t i) { return s_rp_needle && i < s_rp_needle_n && s_rp_needle[i]; }

// Class-0 quads of a log's rectangles of at most 160 x 120 and class-0 triangles of its small 2D
// triangles and of triangles in views below the limit, in command order (of the source, its
// marked HUD triangles stay class 3). `shift` moves the log's x positions into the source's.
bool push_flat_content(const FrameCommandLog &L, bool source, float ox, float shift, float small, uint32_t *n)
{
    return walk(L, ox + shift, true, n, [&](uint32_t i, const FrameGenPrimitive &p) {
        if (!placed_on_screen(p)) return true;
        const float bw = std::max({p.sx[0], p.sx[1], p.sx[2]}) - std::min({p.sx[0], p.sx[1], p.sx[2]});
        const float bh = std::max({p.sy[0], p.sy[1], p.sy[2]}) - std::min({p.sy[0], p.sy[1], p.sy[2]});
        const float a = area_of(p.view_rect);
        if (!((!sourced(p) && bw <= 160 && bh <= 120) || (a > 0 && a < small))) return true;
        if (source && !sourced(p) && marked(i)) return true;
        float x[3], y[3];
        const float iz[3] = {0, 0, 0};
        for (int k = 0; k < 3; ++k) x[k] = (p.sx[k] + ox + shift) * 2, y[k] = p.sy[k] * 2;
        return push_tri(n, x, y, iz, 0.0f, 0.0f);
    });
}

// The source's rectangles and triangles, classified.
bool push_source(const FrameCommandLog &S, float ox, const float proj[4][4], float small, uint32_t *n)
{
    const bool placed = s_fg_place.size() == size_t(S.prims.count) * 3;
    return walk(S, ox, false, n, [&](uint32_t i, const FrameGenPrimitive &p) {
        if (!placed_on_screen(p)) return true;
        const bool car = placed && rp_is_car(&S.prims, i);
        // The triangle's view is that of its first qualifying vertex.
        int view = -1, qualified = 0;
        bool one_view = true;
        for (int k = 0; k < 3 && placed; ++k) {
            const VertexPlacement &v = s_fg_place[3 * size_t(i) + size_t(k)];
            const bool q = (v.kind == PLACE_CAMERA || (v.kind == PLACE_OBJECT && !car)) && p.pos[k][2] >= 1.0f;
            if (!q) continue;
            if (qualified++ == 0)
                view = v.view;
            else if (v.view != view)
                one_view = false;
        }
        const bool fitted = view >= 0 && view < 4 && uint32_t(view) < s_fg_fit.view_count;
        const bool big = fitted && area_of(s_fg_fit.views[view].rect) >= small;
        float cls;
        if (qualified == 3 && one_view && fitted && proj[view][3] > 0 && s_fg_fit.views[view].ok && big)
            cls = 1;
        else if (sourced(p) && (view < 0 || view >= 4 || big))
            cls = 2;
        else
            cls = marked(i) ? 3 : 0;
        float x[3], y[3], iz[3] = {0, 0, 0};
        for (int k = 0; k < 3; ++k) {
            x[k] = (p.sx[k] + ox) * 2, y[k] = p.sy[k] * 2;
            if (cls == 1) iz[k] = 1.0f / p.pos[k][2];
        }
        return push_tri(n, x, y, iz, cls, cls == 1 ? float(view) : 0.0f);
    });
}

// The raster of S for a W x H display; false when its framebuffer or its vertex list fails.
bool build_raster(const FrameCommandLog &S, const FrameCommandLog *R, int W, int H, float ox, const float proj[4][4],
                  float small, uint64_t key)
{
    const uint64_t t0 = host_now_ns_rthf();
    if (!s_rp_zfbo || s_rp_zw != 2 * W || s_rp_zh != 2 * H) {
        delete_fbo_tex(s_rp_zfbo, s_rp_ztex);
        s_rp_zw = s_rp_zh = 0;
        s_rp_key = 0;
        s_rp_ztex = make_tex(GL_RGBA32F, 2 * W, 2 * H, GL_RGBA, GL_FLOAT);
        fg_cost_skip(3);
        if (!make_fbo(&s_rp_zfbo, s_rp_ztex, 0)) {
            delete_fbo_tex(s_rp_zfbo, s_rp_ztex);
            return false;
        }
        s_rp_zw = 2 * W, s_rp_zh = 2 * H;
    }
    // Small HUD primitives that move between the two pictures.
    const uint32_t np = S.prims.count;
    if (np > s_rp_needle_cap) {
        uint32_t c = s_rp_needle_cap ? s_rp_needle_cap : 4096;
        while (c < np) c *= 2;
        void *q = std::realloc(s_rp_needle, c);
        if (!q) return false;
        s_rp_needle = static_cast<uint8_t *>(q);
        s_rp_needle_cap = c;
    }
    s_rp_needle_n = np;
    if (np) fg_hud_match(&S.prims, R ? &R->prims : nullptr, 24.0f, s_rp_needle);
    uint32_t n = 0;
    if (!push_source(S, ox, proj, small, &n)) return false;
    if (!push_flat_content(S, true, ox, 0.0f, small, &n)) return false;
    if (R && !push_flat_content(*R, false, ox, float(R->wide_off - S.wide_off), small, &n)) return false;
    bind_fb(GL_FRAMEBUFFER, s_rp_zfbo);
    glViewport(0, 0, s_rp_zw, s_rp_zh);
    glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
    glClearColor(0, 0, 0, 0);
    glClear(GL_COLOR_BUFFER_BIT);
    if (n) {
        glBindVertexArray(s_rp_vao);
        glBindBuffer(GL_ARRAY_BUFFER, s_rp_vbo);
        glBufferData(GL_ARRAY_BUFFER, GLsizeiptr(size_t(n) * kStride * sizeof(float)), s_rp_v, GL_STREAM_DRAW);
        glUseProgram(s_rp_zprog);
        glUniform2f(u_rp_z.size, float(s_rp_zw), float(s_rp_zh));
        draw_arrays(GL_TRIANGLES, 0, GLsizei(n));
    }
    s_rp_key = key;
    s_rp_zn = n;
    s_rp_t_z = ms_since(t0);
    return true;
}

// The renderer's GL state that the reprojection changes, saved and put back.
struct SavedGl {
    GLint viewport[4], scissor_box[4], program, vao, buffer, active;
    GLint textures[3];
    GLboolean scissor, blend, depth, stencil;
    GLint depth_func;
};

void gl_save(SavedGl &s)
{
    glGetIntegerv(GL_VIEWPORT, s.viewport);
    glGetIntegerv(GL_SCISSOR_BOX, s.scissor_box);
    glGetIntegerv(GL_CURRENT_PROGRAM, &s.program);
    glGetIntegerv(GL_VERTEX_ARRAY_BINDING, &s.vao);
    glGetIntegerv(GL_ARRAY_BUFFER_BINDING, &s.buffer);
    glGetIntegerv(GL_ACTIVE_TEXTURE, &s.active);
    for (int i = 0; i < 3; ++i) {
        glActiveTexture(GLenum(GL_TEXTURE0 + i));
        glGetIntegerv(GL_TEXTURE_BINDING_2D, &s.textures[i]);
    }
    glGetIntegerv(GL_DEPTH_FUNC, &s.depth_func);
    s.scissor = glIsEnabled(GL_SCISSOR_TEST);
    s.blend = glIsEnabled(GL_BLEND);
    s.depth = glIsEnabled(GL_DEPTH_TEST);
    s.stencil = glIsEnabled(GL_STENCIL_TEST);
    glDisable(GL_SCISSOR_TEST);
    glDisable(GL_BLEND);
    glDisable(GL_DEPTH_TEST);
    glDisable(GL_STENCIL_TEST);
}

void gl_restore(const SavedGl &s)
{
    glViewport(s.viewport[0], s.viewport[1], s.viewport[2], s.viewport[3]);
    glScissor(s.scissor_box[0], s.scissor_box[1], s.scissor_box[2], s.scissor_box[3]);
    auto set = [](GLenum cap, GLboolean on) { on ? glEnable(cap) : glDisable(cap); };
    set(GL_SCISSOR_TEST, s.scissor);
    set(GL_BLEND, s.blend);
    set(GL_DEPTH_TEST, s.depth);
    set(GL_STENCIL_TEST, s.stencil);
    glDepthFunc(GLenum(s.depth_func));
    for (int i = 0; i < 3; ++i) {
        glActiveTexture(GLenum(GL_TEXTURE0 + i));
        glBindTexture(GL_TEXTURE_2D, GLuint(s.textures[i]));
    }
    glActiveTexture(GLenum(s.active));
    glUseProgram(GLuint(s.program));
    glBindVertexArray(GLuint(s.vao));
    glBindBuffer(GL_ARRAY_BUFFER, GLuint(s.buffer));
}

void bind_unit(int unit, GLuint tex)
{
    glActiveTexture(GLenum(GL_TEXTURE0 + unit));
    glBindTexture(GL_TEXTURE_2D, tex);
}

void forget_names()
{
    for (int i = 0; i < 2; ++i) {
        s_rp_ls_fbo[i] = s_rp_ls_tex[i] = 0;
        s_rp_ls_S[i] = s_rp_ls_w[i] = s_rp_ls_h[i] = 0;
        s_rp_ls_li[i] = -1;
    }
    s_rp_ls_new = 1;
    s_rp_zfbo = s_rp_ztex = 0;
    s_rp_zw = s_rp_zh = 0;
    s_rp_key = 0;
    s_rp_vbo = s_rp_vao = s_rp_evao = 0;
    s_rp_rprog = s_rp_zprog = s_rp_wprog = 0;
}

void free_lists()
{
    std::free(s_rp_v);
    s_rp_v = nullptr;
    s_rp_vcap = 0;
    std::free(s_rp_needle);
    s_rp_needle = nullptr;
    s_rp_needle_n = s_rp_needle_cap = 0;
}

} // namespace

GLuint make_tex(GLenum internal, int width, int height, GLenum format, GLenum type)
{
    return make_texture(internal, width, height, format, type);
}

int make_fbo(GLuint *fbo, GLuint tex, GLuint rb)
{
    glGenFramebuffers(1, fbo);
    bind_fb(GL_FRAMEBUFFER, *fbo);
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, tex, 0);
    if (rb) glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_STENCIL_ATTACHMENT, GL_RENDERBUFFER, rb);
    const bool ok = fbo_complete(*fbo);
    bind_fb(GL_FRAMEBUFFER, 0);
    return ok ? 1 : 0;
}

int rp_resources()
{
    if (s_rp_wprog) return 1;
    fg_cost_skip(4);
    s_rp_rprog = build_program_ex(kResolveVs, kResolveFs, 0);
    s_rp_zprog = build_program_ex(kRasterVs, kRasterFs, 0);
    s_rp_wprog = build_program_ex(kWarpVs, kWarpFs, 0);
    if (!s_rp_rprog || !s_rp_zprog || !s_rp_wprog || epoxy_gl_version() < 20) {
        delete_program(s_rp_rprog);
        delete_program(s_rp_zprog);
        delete_program(s_rp_wprog);
        s_fg_reproject = 0;
        return 0;
    }
    auto L = [](GLuint p, const char *name) { return glGetUniformLocation(p, name); };
    u_rp_r.z = L(s_rp_rprog, "u_z"), u_rp_r.src = L(s_rp_rprog, "u_src"), u_rp_r.prev = L(s_rp_rprog, "u_prev");
    u_rp_r.has_prev = L(s_rp_rprog, "u_has_prev"), u_rp_r.org = L(s_rp_rprog, "u_org");
    u_rp_r.srcorg = L(s_rp_rprog, "u_srcorg"), u_rp_r.S = L(s_rp_rprog, "u_S"), u_rp_r.dbg = L(s_rp_rprog, "u_dbg");
    u_rp_z.size = L(s_rp_zprog, "u_size");
    u_rp_w.z = L(s_rp_wprog, "u_z"), u_rp_w.src = L(s_rp_wprog, "u_src"), u_rp_w.zs = L(s_rp_wprog, "u_zs");
    u_rp_w.grid = L(s_rp_wprog, "u_grid"), u_rp_w.size = L(s_rp_wprog, "u_size"), u_rp_w.ox = L(s_rp_wprog, "u_ox");
    u_rp_w.view = L(s_rp_wprog, "u_view"), u_rp_w.M = L(s_rp_wprog, "u_M");
    u_rp_w.srcorg = L(s_rp_wprog, "u_srcorg"), u_rp_w.S = L(s_rp_wprog, "u_S"), u_rp_w.dbg = L(s_rp_wprog, "u_dbg");
    const char *d = std::getenv("PSX_RP_DEBUG");
    s_rp_dbg = d ? std::atoi(d) : 0;
    const char *np = std::getenv("PSX_RP_NOPREV");
    s_rp_noprev = np && np[0] && np[0] != '0';
    glGenVertexArrays(1, &s_rp_vao);
    glGenVertexArrays(1, &s_rp_evao);
    glGenBuffers(1, &s_rp_vbo);
    glBindVertexArray(s_rp_vao);
    glBindBuffer(GL_ARRAY_BUFFER, s_rp_vbo);
    glEnableVertexAttribArray(0);
    glVertexAttribPointer(0, 4, GL_FLOAT, GL_FALSE, kStride * sizeof(float), nullptr);
    glEnableVertexAttribArray(1);
    glVertexAttribPointer(1, 1, GL_FLOAT, GL_FALSE, kStride * sizeof(float),
                          reinterpret_cast<const void *>(4 * sizeof(float)));
    glBindVertexArray(0);
    glBindBuffer(GL_ARRAY_BUFFER, 0);
    return 1;
}

void rp_capture(const FrameCommandLog &L, GLuint from, int x, int width, int S)
{
    const int li = log_index(&L);
    if (li < 0 || S < 1 || !from) return;
    const int slot = 1 - s_rp_ls_new;
    s_rp_ls_li[slot] = -1;
    const int y0 = std::max(L.dy, 0), y1 = std::min(L.dy + L.dh, kVramH);
    const int w = width * S, h = (y1 - y0) * S;
    if (w < 1 || h < 1) return;
    if (!s_rp_ls_fbo[slot] || s_rp_ls_w[slot] != w || s_rp_ls_h[slot] != h) {
        delete_fbo_tex(s_rp_ls_fbo[slot], s_rp_ls_tex[slot]);
        s_rp_ls_w[slot] = s_rp_ls_h[slot] = 0;
        s_rp_ls_tex[slot] = make_tex(GL_RGBA8, w, h, GL_RGBA, GL_UNSIGNED_BYTE);
        fg_cost_skip(3);
        if (!make_fbo(&s_rp_ls_fbo[slot], s_rp_ls_tex[slot], 0)) {
            delete_fbo_tex(s_rp_ls_fbo[slot], s_rp_ls_tex[slot]);
            return;
        }
        s_rp_ls_w[slot] = w, s_rp_ls_h[slot] = h;
    }
    flush_batches();
    glDisable(GL_SCISSOR_TEST);
    bind_fb(GL_READ_FRAMEBUFFER, from);
    bind_fb(GL_DRAW_FRAMEBUFFER, s_rp_ls_fbo[slot]);
    glBlitFramebuffer(x * S, y0 * S, x * S + w, y1 * S, 0, 0, w, h, GL_COLOR_BUFFER_BIT, GL_NEAREST);
    bind_fb(GL_READ_FRAMEBUFFER, 0);
    bind_fb(GL_DRAW_FRAMEBUFFER, 0);
    s_rp_ls_S[slot] = S;
    s_rp_ls_li[slot] = li;
    s_rp_ls_new = slot;
}

bool rp_holds(const FrameCommandLog &S, int width, int scale)
{
    const int y0 = std::max(S.dy, 0), y1 = std::min(S.dy + S.dh, kVramH);
    return slot_of(log_index(&S), scale, width * scale, (y1 - y0) * scale) >= 0;
}

int rp_is_car(const FrameGenPrimitiveList *list, uint32_t index)
{
    if (!list || index >= list->count || s_fg_place.size() != size_t(list->count) * 3) return 0;
    const FrameGenPrimitive &p = list->items[index];
    bool away = false;
    for (int k = 0; k < 3; ++k) {
        const VertexPlacement &v = s_fg_place[3 * size_t(index) + size_t(k)];
        float M[9], T[3];
        if (v.kind != PLACE_OBJECT || v.view < 0 || !fg_view_affine(&s_fg_fit, v.view, 0.0, M, T)) return 0;
        const float *q = p.pos[k];
        double d2 = 0;
        for (int r = 0; r < 3; ++r) {
            const double m = double(M[3 * r]) * q[0] + double(M[3 * r + 1]) * q[1] + double(M[3 * r + 2]) * q[2] + T[r];
            d2 += (m - v.ref_pos[r]) * (m - v.ref_pos[r]);
        }
        if (std::sqrt(d2) > 0.04 * (std::fabs(double(q[2])) + 1.0)) away = true;
    }
    return away ? 1 : 0;
}

int rp_push_quad(uint32_t *count, float x0, float y0, float x1, float y1)
{
    if (!grow_list((uint64_t(*count) + 6) * kStride)) return 0;
    const float xs[6] = {x0, x1, x0, x1, x1, x0}, ys[6] = {y0, y0, y1, y0, y1, y1};
    for (int k = 0; k < 6; ++k) put_vertex(s_rp_v + size_t(*count + uint32_t(k)) * kStride, xs[k], ys[k], 0, 0, 0);
    *count += 6;
    return 1;
}

int fg_reproject(const FrameCommandLog &S, const FrameCommandLog *R, double f, GLuint target, int x, int y0, int W,
                 int H, float ox, int s)
{
    if (W < 1 || H < 1 || !rp_resources()) return 0;
    if (R && !R->valid) R = nullptr;
    float proj[4][4];
    view_projections(S, proj);
    float largest = 0;
    for (uint32_t v = 0; v < s_fg_fit.view_count && v < 4; ++v) largest = std::max(largest, area_of(s_fg_fit.views[v].rect));
    const float small = 0.15f * largest;
    SavedGl saved;
    gl_save(saved);
    auto fallback = [&] {
        bind_fb(GL_FRAMEBUFFER, 0);
        gl_restore(saved);
        ++s_rp_fallback;
        return 0;
    };
    const int li = log_index(&S);
    const int slot = slot_of(li, s, W * s, H * s);
    if (slot < 0) return fallback();
    const int other = 1 - slot;
    const bool has_prev = R && slot_of(log_index(R), s, W * s, H * s) == other;
    // Whatever is not warped shows the newest picture.
    bind_fb(GL_READ_FRAMEBUFFER, s_rp_ls_fbo[slot]);
    bind_fb(GL_DRAW_FRAMEBUFFER, target);
    glBlitFramebuffer(0, 0, W * s, H * s, x * s, y0 * s, (x + W) * s, (y0 + H) * s, GL_COLOR_BUFFER_BIT, GL_NEAREST);
    bind_fb(GL_READ_FRAMEBUFFER, 0);
    bind_fb(GL_DRAW_FRAMEBUFFER, 0);
    const uint64_t key = uint64_t(W) + 1024ull * uint64_t(li) + 4096ull * s_fg_flips;
    if ((s_rp_zw != 2 * W || s_rp_zh != 2 * H || s_rp_key != key) &&
        !build_raster(S, R, W, H, ox, proj, small, key))
        return fallback();
    const uint64_t t0 = host_now_ns_rthf();
    // Each view's camera motion for the phase as three rows (matrix row, translation).
    float M[48] = {};
    for (int v = 0; v < 4; ++v) M[12 * v] = M[12 * v + 5] = M[12 * v + 10] = 1.0f;
    for (uint32_t v = 0; v < s_fg_fit.view_count && v < 4; ++v) {
        float m[9], t[3];
        if (!fg_view_affine(&s_fg_fit, int(v), f, m, t)) continue;
        for (int r = 0; r < 3; ++r) {
            float *row = M + 12 * v + 4 * r;
            row[0] = m[3 * r], row[1] = m[3 * r + 1], row[2] = m[3 * r + 2], row[3] = t[r];
        }
    }
    // The warp.
    bind_fb(GL_FRAMEBUFFER, target);
    glViewport(x * s, y0 * s, W * s, H * s);
    glScissor(x * s, y0 * s, W * s, H * s);
    glEnable(GL_SCISSOR_TEST);
    glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
    glDepthMask(GL_TRUE);
    glClearDepth(1.0);
    glClear(GL_DEPTH_BUFFER_BIT);
    glEnable(GL_DEPTH_TEST);
    glDepthFunc(GL_LESS);
    glUseProgram(s_rp_wprog);
    bind_unit(0, s_rp_ztex);
    bind_unit(1, s_rp_ls_tex[slot]);
    glUniform1i(u_rp_w.z, 0);
    glUniform1i(u_rp_w.src, 1);
    glUniform1f(u_rp_w.zs, 2.0f);
    glUniform2f(u_rp_w.grid, float(W + 1), float(H + 1));
    glUniform2f(u_rp_w.size, float(W), float(H));
    glUniform2f(u_rp_w.ox, ox, 0.0f);
    glUniform4fv(u_rp_w.view, 4, &proj[0][0]);
    glUniform4fv(u_rp_w.M, 12, M);
    glUniform2f(u_rp_w.srcorg, 0.0f, 0.0f);
    glUniform1f(u_rp_w.S, float(s));
    glUniform1i(u_rp_w.dbg, s_rp_dbg);
    glBindVertexArray(s_rp_evao);
    draw_arrays(GL_TRIANGLES, 0, GLsizei(W) * GLsizei(H) * 6);
    // The resolve of what the warp does not move.
    glDisable(GL_DEPTH_TEST);
    glDepthFunc(GL_LEQUAL);
    glClear(GL_DEPTH_BUFFER_BIT);
    glUseProgram(s_rp_rprog);
    bind_unit(2, has_prev ? s_rp_ls_tex[other] : s_rp_ls_tex[slot]);
    glUniform1i(u_rp_r.z, 0);
    glUniform1i(u_rp_r.src, 1);
    glUniform1i(u_rp_r.prev, 2);
    glUniform1i(u_rp_r.has_prev, has_prev && !s_rp_noprev ? 1 : 0);
    glUniform2f(u_rp_r.org, float(x * s), float(y0 * s));
    glUniform2f(u_rp_r.srcorg, 0.0f, 0.0f);
    glUniform1f(u_rp_r.S, float(s));
    glUniform1i(u_rp_r.dbg, s_rp_dbg);
    draw_arrays(GL_TRIANGLES, 0, 3);
    s_rp_t_w = ms_since(t0);
    bind_fb(GL_FRAMEBUFFER, 0);
    gl_restore(saved);
    ++s_rp_frames;
    return 1;
}

void rp_free()
{
    for (int i = 0; i < 2; ++i) delete_fbo_tex(s_rp_ls_fbo[i], s_rp_ls_tex[i]);
    delete_fbo_tex(s_rp_zfbo, s_rp_ztex);
    if (s_rp_vbo) glDeleteBuffers(1, &s_rp_vbo);
    if (s_rp_vao) glDeleteVertexArrays(1, &s_rp_vao);
    if (s_rp_evao) glDeleteVertexArrays(1, &s_rp_evao);
    delete_program(s_rp_rprog);
    delete_program(s_rp_zprog);
    delete_program(s_rp_wprog);
    forget_names();
    free_lists();
}

void rp_forget()
{
    forget_names();
    free_lists();
}

} // namespace glr
