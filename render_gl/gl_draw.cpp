// OpenGL renderer: drawing. The GL_BACKEND operations for the drawing state, flat and Gouraud
// triangles, rectangles and lines (the flat batch, drawn with the flat program), textured
// triangles and rectangles (the textured batch, drawn with the textured program, which decodes
// 4-, 8- and 15-bit texture pages through CLUTs straight from the raw 16-bit VRAM texture), VRAM
// fill and copy, the mask-bit stencil, and the sampling settings of the textured program.
//
// The flat and textured batches are never both non-empty: each path flushes the other first, so
// primitives reach the surface in the guest's order. A batch is one vertex upload and one or two
// draw calls; it is flushed when its key (semi-transparency class, mask-set, texture window,
// filter) changes, when it is full, and before anything else touches the surface. Semi-
// transparent textured primitives need their own draws (opaque and STP texels blend differently),
// so each is a batch of its own.
//
// The mask bit lives twice in the surface: in alpha (what packing and read-back see) and in stencil
// bit 0 (what the mask test uses). Every writer keeps them equal or marks the stencil stale, and a
// mask-checked draw rebuilds it from alpha first.
//
// Every operation first runs the 24-bit upload policy, then the software rasteriser's twin when the
// CPU copy is the authority (pipeline down, FMV skipping, dual raster, HD authority), so with the
// pipeline up in the normal mode the software rasteriser draws nothing.
//
// Under HD-texture native authority each textured primitive may sample an HD replacement texture
// (gl_hd.cpp) instead of its guest texels; a batch holds primitives of one HD texture (or none).
//
// With PGXP data (precise positions and GTE depths) a triangle may be depth-tested and grown by a
// seam (gl_pgxp.cpp decides and keeps the depth buffer); while glow sources are classified for the
// post effects (gl_pfx.cpp), every batch is drawn once more into stencil bit 1 to mark or clear them.
//
// In high-resolution window mode every batch that touches a window tile is also queued for the
// tiles (gl_hiw.cpp) and replayed there with the same passes (depth, mask stencil, glow marks),
// and fills and copies are mirrored into them.
//
// While a native-wide surface is the current target (gl_wide.cpp) every batch is drawn a second time
// into it, translated by the target's margin and base; on the fast native-wide path a batch lying
// inside the 4:3 columns is not, as the centre is copied from the high-resolution surface. Those
// duplicates go through the window queue (in window mode always, otherwise for triangle batches
// unless PSX_GL_WIDE_QUEUE begins with '0'), whose replay draws them surface by surface; a batch of
// lines is drawn into both surfaces at once, after the queue. At internal scale 1 lines into a
// native-wide surface share a batch of GL lines instead of being drawn one by one. A flat
// rectangle covering the whole 4:3 centre (a backdrop) fills the whole width of the surface, and a
// batch of backdrop primitives (the gate is part of both batch keys) is stretched to it. A
// polygon the GTE clamped may come as projected triangles (gl_pgxp.cpp), drawn here through the
// textured path.

#include "render_gl/gl_internal.h"
#include "render_gl/gl_pass.h"
#include "render_gl/gl_pfx.h"
#include "render_gl/gl_rth.h"

#include "content/hd_textures.h"
#include "gpu/sw_raster.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

namespace glr {

int s_semi_en = 0, s_semi_mode = 0, s_mask_set = 0, s_mask_check = 0, s_dither_bit = 0, s_dither_mode = 1;
int s_tw_mask_x = 0, s_tw_mask_y = 0, s_tw_off_x = 0, s_tw_off_y = 0;
int s_mod_r = 128, s_mod_g = 128, s_mod_b = 128, s_mod_raw = 0;
int s_area_x1 = 0, s_area_y1 = 0, s_area_x2 = 1023, s_area_y2 = 511, s_off_x = 0, s_off_y = 0;
int s_tex_lod = 0, s_tex_aniso = 1, s_accurate_blend = 1;
uint64_t s_batch_total = 0, s_batch_reason[8] = {};

namespace {

struct FlatVertex {
    float x, y, r, g, b, a;
};
static_assert(sizeof(FlatVertex) == 24, "flat vertex layout");

struct TexturedVertex {
    float x, y, u, v, r, g, b, a, tpx, tpy, clx, cly, depth, raw, lim[4], semi, q, twin, hd[4], hd_mode, filter;
};
static_assert(sizeof(TexturedVertex) == 108, "textured vertex layout");

constexpr int kFlatMax = 8190;
constexpr int kTexMax = 8190;

FlatVertex s_fb[10920];
int s_fb_n = 0, s_fb_mode = 0, s_fb_semi = -1, s_fb_mask = 0, s_fb_gate = 0, s_fb_depth = 0, s_fb_b3d = 0;
// Lines batched as quads for the high-resolution window: the 1x surface draws them as real lines
// from their endpoints, the window's tiles get the quads (the batch holds room for two endpoints
// per quad after its vertices).
struct FlatLine {
    int at; // the quad's first vertex in the batch
    FlatVertex a, b;
};
FlatLine s_fbl[kFlatMax / 6 + 1];
int s_fbl_n = 0;

TexturedVertex s_tb[kTexMax];
int s_tb_n = 0, s_tb_semi = -1, s_tb_mask = 0, s_tb_filter = 0, s_tb_gate = 0, s_tb_depth = 0, s_tb_b3d = 0;
int s_tb_twin[4] = {0, 0, 0, 0};
unsigned s_tb_hd_tex = 0;
unsigned s_tb_bank_tex = 0;
bool s_tb_bank_live_clut = false;
int s_twin_batching = 0;

int s_prim_shaded = 0, s_prim_rect = 0;
int s_pc_valid = 0, s_pq_valid = 0, s_pz_valid = 0, s_projected_uv_valid = 0;
float s_pc_x[3], s_pc_y[3], s_pq[3], s_pz[3];
float s_projected_u[3], s_projected_v[3]; // with s_projected_uv_valid: the texture coordinates as floats
uint64_t s_scene_prims = 0, s_textured_prims = 0;

struct SiteSlot {
    uint32_t key;
    uint64_t count;
};
SiteSlot s_batch_sites[2][128];

void batch_site_note(int kind, uint32_t key)
{
    SiteSlot *t = s_batch_sites[kind ? 1 : 0];
    for (int i = 0; i < 128; ++i) {
        SiteSlot &s = t[(key + uint32_t(i)) % 128];
        if (s.key == key) {
            ++s.count;
            return;
        }
        if (s.key == 0) {
            s.key = key;
            s.count = 1;
            return;
        }
    }
}

// Flush sites count themselves when their batch holds something.
#define FLUSH_FLAT()                                                                                                   \
    do {                                                                                                               \
        if (s_fb_n) batch_site_note(1, __LINE__);                                                                      \
        flush_flat_batch_impl();                                                                                       \
    } while (0)
#define FLUSH_TEX()                                                                                                    \
    do {                                                                                                               \
        if (s_tb_n) batch_site_note(0, __LINE__);                                                                      \
        flush_tex_batch_impl();                                                                                        \
    } while (0)
#define FLUSH_BOTH()                                                                                                   \
    do {                                                                                                               \
        FLUSH_FLAT();                                                                                                  \
        FLUSH_TEX();                                                                                                   \
    } while (0)

float chan8(int k) { return float(k) * 8.0f / 255.0f; }

void clear_triangle_data() { s_pc_valid = s_pq_valid = s_pz_valid = s_projected_uv_valid = 0; }

} // namespace

void apply_blend(int semi)
{
    if (semi < 0) {
        glDisable(GL_BLEND);
        return;
    }
    glEnable(GL_BLEND);
    const bool acc = s_accurate_blend != 0;
    switch (semi) {
    case 0:
        glBlendEquationSeparate(GL_FUNC_ADD, GL_FUNC_ADD);
        glBlendFuncSeparate(GL_CONSTANT_ALPHA, GL_CONSTANT_ALPHA, GL_ONE, GL_ZERO);
        glBlendColor(0, 0, 0, acc ? 128.0f / 255.0f : 0.5f);
        break;
    case 1:
        glBlendEquationSeparate(GL_FUNC_ADD, GL_FUNC_ADD);
        glBlendFuncSeparate(GL_ONE, GL_ONE, GL_ONE, GL_ZERO);
        break;
    case 2:
        glBlendEquationSeparate(GL_FUNC_REVERSE_SUBTRACT, GL_FUNC_ADD);
        glBlendFuncSeparate(GL_ONE, GL_ONE, GL_ONE, GL_ZERO);
        break;
    default:
        glBlendEquationSeparate(GL_FUNC_ADD, GL_FUNC_ADD);
        glBlendFuncSeparate(GL_CONSTANT_ALPHA, GL_ONE, GL_ONE, GL_ZERO);
        glBlendColor(0, 0, 0, acc ? 64.0f / 255.0f : 0.25f);
        break;
    }
}

namespace {

// Stencil bit 0 as the mask test: without check every written pixel takes the mask-set bit;
// with check a pixel whose bit is set rejects the fragment, and a written one takes the bit.
void apply_mask_stencil(int mask_set, int mask_check)
{
    glEnable(GL_STENCIL_TEST);
    glStencilMask(1);
    if (!mask_check) {
        glStencilFunc(GL_ALWAYS, mask_set ? 1 : 0, 1);
        glStencilOp(GL_KEEP, GL_KEEP, GL_REPLACE);
    } else {
        glStencilFunc(GL_EQUAL, 0, 1);
        glStencilOp(GL_KEEP, GL_KEEP, mask_set ? GL_INVERT : GL_KEEP);
    }
}

void leave_draw_state()
{
    glDisable(GL_BLEND);
    glBlendEquationSeparate(GL_FUNC_ADD, GL_FUNC_ADD);
    glDisable(GL_STENCIL_TEST);
    glDisable(GL_SCISSOR_TEST);
    glDisable(GL_DEPTH_TEST);
    glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
    glStencilMask(1);
    glBindVertexArray(0);
    glUseProgram(0);
    bind_fb(GL_FRAMEBUFFER, 0);
}

// The bounding box of a primitive becomes dirty: the raw texture lacks it, the CPU copy too
// (unless the CPU copy is the authority), and the present map notes it.
void mark_prim_dirty(const float *xs, const float *ys, int n)
{
    ++s_scene_prims;
    float fx0 = xs[0], fx1 = xs[0], fy0 = ys[0], fy1 = ys[0];
    for (int i = 1; i < n; ++i) {
        fx0 = std::min(fx0, xs[i]), fx1 = std::max(fx1, xs[i]);
        fy0 = std::min(fy0, ys[i]), fy1 = std::max(fy1, ys[i]);
    }
    int x0 = int(std::floor(fx0)), y0 = int(std::floor(fy0)), x1 = int(std::floor(fx1)), y1 = int(std::floor(fy1));
    if (s_pc_valid) ++x1, ++y1;
    x0 = std::max(x0, s_area_x1), y0 = std::max(y0, s_area_y1);
    x1 = std::min({x1, s_area_x2, kVramW - 1}), y1 = std::min({y1, s_area_y2, kVramH - 1});
    if (x1 < x0 || y1 < y0) return;
    rect_add(s_pack_dirty, x0, y0, x1, y1);
    if (s_out_scale >= 2) rect_add(s_stencil_stale, x0, y0, x1, y1);
    if (!cpu_authority()) {
        rect_add(s_cpu_dirty, x0, y0, x1, y1);
        s_gpu_dirty = true;
    }
    coh_event(5, x0, y0, x1, y1);
    present_dirty_rect(x0, y0, x1, y1, 1);
}

void mask_stencil_ready()
{
    if (s_mask_check && !s_stencil_valid) rebuild_mask_stencils();
    wide_stencil_ready();
}

// What a batch puts into the window queue besides its vertices: kind (1 textured, 2 flat), blend
// (-1 opaque), mask-set flag, the textures a textured batch samples, depth mode and 3D flag.
struct QueueEntry {
    int kind, blend, mask_set;
    GLuint vram_tex, palette_tex, hd_tex;
    int depth;
    bool b3d;
};

// The native-wide duplicate of what was just drawn into the high-resolution surface: `draw` draws
// the vertices again with the program in use (textured or flat), into the current target, with the
// backdrop stretch of the batch's gate. None without a target, while suppressed or ablated, or on
// the fast path for an ungated batch inside the 4:3 columns. In window mode, and outside it for a
// triangle batch while the wide queue is on (and no ablation), the duplicate goes into the window
// queue with the batch instead (true: queued, the batch needs no entry of its own); when the queue
// refuses it, the queue is replayed and this duplicate is lost, as a refused window entry is.
template <typename F>
bool wide_duplicate(const float *v, int n, int stride, bool textured, int gate, bool lines, const QueueEntry &e,
                    F &&draw)
{
    if (!g_wide_cur || s_wide_suppress || s_ws_ablate == 1) return false;
    if (gate == 0 && wide_fast_in_effect() && wide_batch_in_centre(v, n, stride)) return false;
    const GLint xoff = textured ? u_tex.xoff : u_geo.xoff, xhalf = textured ? u_tex.xhalf : u_geo.xhalf;
    const GLint xscale = textured ? u_tex.xscale : u_geo.xscale, xcenter = textured ? u_tex.xcenter : u_geo.xcenter;
    const BdStretch st = bd_stretch_apply(gate);
    const int t = wide_translation();
    wst_note_draw(g_wide_cur, v, n, stride, t, st.scale, st.centre, s_mask_check);
    if (s_ws_ablate == 0 && (hiw_on() || (!lines && wide_queue_on()))) {
        HiwWide w{g_wide_cur, t, st.scale, st.centre, {}};
        wide_target_scissor(w.scissor);
        if (!hiw_enqueue_wide(e.kind, v, n, stride, e.blend, e.mask_set, e.vram_tex, e.palette_tex, e.hd_tex,
                              e.depth, e.b3d, w))
            hiw_flush_queue();
        return true;
    }
    wide_target_begin(t, xoff, xhalf);
    const bool stretched = st.scale != 1.0f;
    if (stretched && xscale >= 0) glUniform1f(xscale, st.scale);
    if (stretched && xcenter >= 0) glUniform1f(xcenter, st.centre);
    draw();
    if (stretched && xscale >= 0) glUniform1f(xscale, 1.0f);
    if (stretched && xcenter >= 0) glUniform1f(xcenter, 0.0f);
    wide_target_end(xoff, xhalf);
    return false;
}

// --- Flat primitives ---

// A line as a quad one native pixel wide, half a pixel past both ends.
void line_quad(float x0, float y0, float x1, float y1, FlatVertex a, FlatVertex b, FlatVertex *out)
{
    const float p0x = x0 + 0.5f, p0y = y0 + 0.5f, p1x = x1 + 0.5f, p1y = y1 + 0.5f;
    const float dx = p1x - p0x, dy = p1y - p0y;
    float ex, ey, nx, ny;
    if (std::fabs(dy) <= std::fabs(dx)) {
        ex = dx < 0 ? -0.5f : 0.5f;
        ey = dx == 0 ? 0.0f : dy * ex / dx;
        nx = 0, ny = 0.5f;
    } else {
        ey = dy < 0 ? -0.5f : 0.5f;
        ex = dx * ey / dy;
        nx = 0.5f, ny = 0;
    }
    const float ax = p0x - ex, ay = p0y - ey, bx = p1x + ex, by = p1y + ey;
    auto at = [](FlatVertex v, float x, float y) {
        v.x = x;
        v.y = y;
        return v;
    };
    out[0] = at(a, ax - nx, ay - ny);
    out[1] = at(b, bx - nx, by - ny);
    out[2] = at(a, ax + nx, ay + ny);
    out[3] = at(b, bx - nx, by - ny);
    out[4] = at(a, ax + nx, ay + ny);
    out[5] = at(b, bx + nx, by + ny);
}

// The glow-source pass of a batch just drawn: stencil bit 1 is set where the batch shows a glow
// source (3D or additive) and cleared where an opaque flat batch covers one.
void bcls_pass(bool textured, int n, GLenum mode, int semi, bool b3d)
{
    glColorMask(GL_FALSE, GL_FALSE, GL_FALSE, GL_FALSE);
    glDisable(GL_BLEND);
    glEnable(GL_STENCIL_TEST);
    glStencilMask(2);
    glStencilOp(GL_KEEP, GL_KEEP, GL_REPLACE);
    const GLint bcls = textured ? u_tex.bcls : u_geo.bcls;
    if (!textured && u_geo.badd >= 0) glUniform1i(u_geo.badd, semi == 1 || semi == 3);
    const bool lines = mode == GL_LINES;
    if (semi < 0 && (!b3d || (lines && !textured))) {
        glStencilFunc(GL_ALWAYS, 0, 2);
        if (bcls >= 0) glUniform1i(bcls, 2);
        draw_arrays(mode, 0, n);
    }
    if (semi >= 0 || b3d || lines) {
        glStencilFunc(GL_ALWAYS, 2, 2);
        if (bcls >= 0) glUniform1i(bcls, 1);
        draw_arrays(mode, 0, n);
    }
    if (bcls >= 0) glUniform1i(bcls, 0);
    glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
    glStencilMask(1);
}

// After a flat batch's colour draw: its glow-source pass and the exact depth it leaves.
void flat_batch_tail(GLenum mode, int n, int semi, int mask_set, int mask_check, int depth, bool b3d)
{
    if (s_bcls_on && depth != 2) {
        bcls_pass(false, n, mode, semi, b3d);
        bcls_end_geo(semi, mask_set, mask_check);
    }
    depth_restore_ex(depth, false, n);
}

// Draws flat vertices into the high-resolution surface with their native-wide duplicate; true when
// the batch went into the window queue with its duplicate.
bool draw_flat_vertices(const FlatVertex *v, int n, GLenum mode, int semi, int mask, int depth = 0, bool b3d = false,
                        int gate = 0)
{
    // Lines are drawn into the native-wide surface at once: what is queued for it goes first.
    if (mode == GL_LINES && !hiw_on()) hiw_flush_queue();
    hr_begin(1);
    apply_blend(semi);
    apply_mask_stencil(mask, s_mask_check);
    glLineWidth(float(s_hr_scale));
    glUseProgram(s_geo_prog);
    glBindVertexArray(s_geo_vao);
    glBindBuffer(GL_ARRAY_BUFFER, s_geo_vbo);
    glBufferData(GL_ARRAY_BUFFER, GLsizeiptr(sizeof(FlatVertex)) * n, v, GL_STREAM_DRAW);
    depth_apply_ex(depth, false);
    draw_arrays(mode, 0, n);
    flat_batch_tail(mode, n, semi, mask, s_mask_check, depth, b3d);
    const QueueEntry e{2, semi, mask, 0, 0, 0, depth, b3d};
    const bool queued = wide_duplicate(&v[0].x, n, 6, false, gate, mode == GL_LINES, e, [&] {
        apply_blend(semi);
        apply_mask_stencil(mask, s_mask_check);
        depth_apply_ex(depth, false);
        if (s_ws_ablate != 2) draw_arrays(mode, 0, n);
        flat_batch_tail(mode, n, semi, mask, s_mask_check, depth, b3d);
    });
    leave_draw_state();
    return queued;
}

// The GTE depths (and seam) of a PGXP triangle: when a seam applies, moves the positions and
// re-interpolates the colours (`colour`, three floats per vertex, `stride` floats apart; with
// perspective when colour perspective is on) and, for textured vertices, the texture coordinates
// and perspective weights (`uv`, `q`: perspective-correct when the triangle has weights). Answers
// the depths to encode (0 without depth data).
void pgxp_vertex_data(int depth, float fx[3], float fy[3], float *colour, float *uv, float *q, int stride, float sz[3])
{
    sz[0] = sz[1] = sz[2] = 0.0f;
    if (!s_pc_valid || !s_pz_valid) return;
    for (int i = 0; i < 3; ++i) sz[i] = std::round(s_pz[i]);
    const float width = depth == 1 ? pgxp_seam_width() : 0.0f;
    float w[9];
    if (!(width > 0.0f) || !seam_expand(fx, fy, width, w)) return;
    const float inv_z[3] = {1.0f / sz[0], 1.0f / sz[1], 1.0f / sz[2]};
    seam_attr(w, colour, stride, 3, s_pgxp_cpersp ? inv_z : nullptr);
    if (uv) {
        const float pq[3] = {q[0], q[stride], q[2 * stride]};
        seam_attr(w, uv, stride, 2, s_pq_valid ? pq : nullptr);
        if (s_pq_valid) seam_attr(w, q, stride, 1, nullptr);
    }
    float moved[3];
    seam_depths(w, sz, moved);
    for (int i = 0; i < 3; ++i) sz[i] = moved[i];
}

// A batch with recorded window lines into the 1x surface: the triangles between the lines'
// quads as triangles, each recorded line as a real line from its endpoints.
bool draw_flat_with_lines(int n)
{
    const int lines = s_fbl_n;
    s_fbl_n = 0;
    for (int i = 0; i < lines; ++i) {
        s_fb[n + 2 * i] = s_fbl[i].a;
        s_fb[n + 2 * i + 1] = s_fbl[i].b;
    }
    hr_begin(1);
    apply_blend(s_fb_semi);
    apply_mask_stencil(s_fb_mask, s_mask_check);
    glLineWidth(float(s_hr_scale));
    glUseProgram(s_geo_prog);
    glBindVertexArray(s_geo_vao);
    glBindBuffer(GL_ARRAY_BUFFER, s_geo_vbo);
    glBufferData(GL_ARRAY_BUFFER, GLsizeiptr(sizeof(FlatVertex)) * (n + 2 * lines), s_fb, GL_STREAM_DRAW);
    depth_apply_ex(s_fb_depth, false);
    int at = 0;
    for (int i = 0; i < lines; ++i) {
        if (s_fbl[i].at > at) draw_arrays(GL_TRIANGLES, at, s_fbl[i].at - at);
        draw_arrays(GL_LINES, n + 2 * i, 2);
        at = s_fbl[i].at + 6;
    }
    if (n > at) draw_arrays(GL_TRIANGLES, at, n - at);
    flat_batch_tail(GL_TRIANGLES, n, s_fb_semi, s_fb_mask, s_mask_check, s_fb_depth, s_fb_b3d != 0);
    // The native-wide surface is at the window scale: it gets the lines' quads.
    const QueueEntry e{2, s_fb_semi, s_fb_mask, 0, 0, 0, s_fb_depth, s_fb_b3d != 0};
    const bool queued = wide_duplicate(&s_fb[0].x, n, 6, false, s_fb_gate, false, e, [&] {
        if (s_ws_ablate != 2) flat_batch_passes(n, s_fb_semi, s_fb_mask, s_mask_check, s_fb_depth, s_fb_b3d != 0);
    });
    leave_draw_state();
    return queued;
}

FlatVertex flat_vertex(float x, float y, uint16_t c, bool dither)
{
    const float a = float(s_mask_set ? 1 : 0) + (dither ? 262144.0f : 0.0f);
    return FlatVertex{x, y, chan8(c & 31), chan8((c >> 5) & 31), chan8((c >> 10) & 31), a};
}

void gpu_geometry(GLenum mode, const int *xs, const int *ys, const uint16_t *cs, int count, int semi)
{
    FLUSH_TEX();
    flush_cpu_upload();
    float fx[3], fy[3];
    for (int i = 0; i < count; ++i) {
        fx[i] = (mode == GL_TRIANGLES && s_pc_valid) ? s_pc_x[i] : float(xs[i]);
        fy[i] = (mode == GL_TRIANGLES && s_pc_valid) ? s_pc_y[i] : float(ys[i]);
    }
    mark_prim_dirty(fx, fy, count);
    const bool dither = s_prim_shaded && s_dither_bit && s_dither_mode;
    const int gate = bd_prim_gate(fx, count, false);
    if (mode == GL_TRIANGLES) {
        const int depth = pgxp_depth_tested(semi, s_pc_valid, s_pz_valid, s_pz) ? 1 : 0;
        if (depth) depth_before_tri(s_pz);
        const int b3d = s_bcls_on && s_pz_valid && s_pc_valid ? 1 : 0;
        if (s_fb_n && (s_fb_mode != 0 || s_fb_semi != semi || s_fb_mask != s_mask_set || s_fb_gate != gate ||
                       s_fb_depth != depth || s_fb_b3d != b3d))
            FLUSH_FLAT();
        if (s_fb_n > kFlatMax - 3) FLUSH_FLAT();
        s_fb_mode = 0, s_fb_semi = semi, s_fb_mask = s_mask_set, s_fb_gate = gate, s_fb_depth = depth, s_fb_b3d = b3d;
        FlatVertex *v = s_fb + s_fb_n;
        for (int i = 0; i < 3; ++i) v[i] = flat_vertex(fx[i], fy[i], cs[i], dither);
        float sz[3];
        pgxp_vertex_data(depth, fx, fy, &v[0].r, nullptr, nullptr, 6, sz);
        for (int i = 0; i < 3; ++i) {
            v[i].x = fx[i], v[i].y = fy[i];
            if (sz[i] > 0.0f) v[i].a += 2.0f * (sz[i] + (s_pgxp_cpersp ? 65536.0f : 0.0f));
        }
        pgxp_tri_log_tri('G', depth, semi, s_pz_valid, &v[0].x, 6, sz);
        s_fb_n += 3;
        return;
    }
    const FlatVertex a = flat_vertex(fx[0], fy[0], cs[0], dither), b = flat_vertex(fx[1], fy[1], cs[1], dither);
    if (s_hr_scale == 1 && !s_hiw && g_wide_cur && gate == 0) {
        // At scale 1 into a native-wide surface too: lines share a batch of GL lines, which both
        // surfaces draw at once when it is flushed.
        if (s_fb_n && (s_fb_mode != 1 || s_fb_semi != semi || s_fb_mask != s_mask_set || s_fb_depth != 0 ||
                       s_fb_gate != 0))
            FLUSH_FLAT();
        if (s_fb_n > kFlatMax - 2) FLUSH_FLAT();
        s_fb_mode = 1, s_fb_gate = 0, s_fb_depth = 0, s_fb_semi = semi, s_fb_mask = s_mask_set;
        s_fb[s_fb_n++] = a;
        s_fb[s_fb_n++] = b;
        return;
    }
    if (s_out_scale >= 2 && gate == 0) {
        if (s_fb_n && (s_fb_mode != 0 || s_fb_semi != semi || s_fb_mask != s_mask_set || s_fb_gate != 0 ||
                       s_fb_depth != 0))
            FLUSH_FLAT();
        if (s_fb_n > kFlatMax - 6) FLUSH_FLAT();
        s_fb_mode = 0, s_fb_semi = semi, s_fb_mask = s_mask_set, s_fb_gate = 0, s_fb_depth = 0;
        if (s_hiw) s_fbl[s_fbl_n++] = FlatLine{s_fb_n, a, b};
        line_quad(fx[0], fy[0], fx[1], fy[1], a, b, s_fb + s_fb_n);
        s_fb_n += 6;
        return;
    }
    // At scale 1, and a gated line at any scale, a line is drawn at once: as a GL line at scale 1,
    // else as its quad.
    FLUSH_FLAT();
    mask_stencil_ready();
    if (s_out_scale >= 2) {
        FlatVertex quad[6];
        line_quad(fx[0], fy[0], fx[1], fy[1], a, b, quad);
        if (!draw_flat_vertices(quad, 6, GL_TRIANGLES, semi, s_mask_set, 0, false, gate) &&
            hiw_touches(s_area_x1, s_area_x2) && !hiw_enqueue(2, &quad[0].x, 6, 6, semi, s_mask_set, 0, 0, 0, 0, false))
            hiw_flush_queue();
        return;
    }
    const FlatVertex line[2] = {a, b};
    draw_flat_vertices(line, 2, GL_LINES, semi, s_mask_set, 0, false, gate);
}

int current_semi() { return s_semi_en ? s_semi_mode : -1; }

// A flat rectangle covering the whole 4:3 centre, across the whole width of the current native-wide
// surface (rows y .. y + h, the draw area's rows).
void wide_backdrop_rect(int y, int h, uint16_t colour, int semi)
{
    wide_stencil_ready();
    hiw_flush_queue(); // drawn at once: what is queued for the surface goes first
    const int W = g_wide_w, S = s_out_scale;
    if (!s_mask_check) wst_add(wide_slot_of(g_wide_cur), 0, y, W, y + h);
    const float x0 = 0.0f, x1 = float(W), y0 = float(y), y1 = float(y + h);
    const FlatVertex v[6] = {flat_vertex(x0, y0, colour, false), flat_vertex(x1, y0, colour, false),
                             flat_vertex(x0, y1, colour, false), flat_vertex(x1, y0, colour, false),
                             flat_vertex(x0, y1, colour, false), flat_vertex(x1, y1, colour, false)};
    glUseProgram(s_geo_prog);
    glBindVertexArray(s_geo_vao);
    glBindBuffer(GL_ARRAY_BUFFER, s_geo_vbo);
    glBufferData(GL_ARRAY_BUFFER, GLsizeiptr(sizeof v), v, GL_STREAM_DRAW);
    wide_target_begin(0, u_geo.xoff, u_geo.xhalf);
    int r0 = s_area_y1, r1 = s_area_y2;
    pass_rows(r0, r1);
    r0 = std::clamp(r0, 0, 511), r1 = std::clamp(r1, 0, 511);
    glScissor(0, r0 * S, W * S, std::max(0, r1 - r0 + 1) * S);
    apply_blend(semi);
    apply_mask_stencil(s_mask_set, s_mask_check);
    draw_arrays(GL_TRIANGLES, 0, 6);
    if (s_bcls_on) {
        bcls_pass(false, 6, GL_TRIANGLES, semi, false);
        bcls_end_geo(semi, s_mask_set, s_mask_check);
    }
    wide_target_end(u_geo.xoff, u_geo.xhalf);
    leave_draw_state();
}

// The common prologue: 24-bit policy, then the software twin where the CPU copy is the authority.
// Returns whether the GL pipeline draws too.
template <typename F> bool prologue(F &&software)
{
    depth24_upload_policy();
    if (software_twin_wanted()) {
        if (s_raster_ok && s_hd_native_authority) {
            const int prev = sw_faithful_authority();
            sw_set_faithful_authority(1);
            software();
            sw_set_faithful_authority(prev);
        } else {
            software();
        }
    }
    return s_raster_ok;
}

// --- Textured primitives ---

void uv_limits_axis(int lo, int hi, int dir, int *out_lo, int *out_hi)
{
    if (dir > 0 && lo < hi) --hi;
    if (dir < 0 && lo < hi) ++lo;
    if ((unsigned)(lo ^ hi) > 255u) {
        *out_lo = 0, *out_hi = 255;
    } else {
        *out_lo = lo & 255, *out_hi = hi & 255;
    }
}

void flush_pack_if_sampling(int page_x, int page_y, int depth, int clut_x, int clut_y)
{
    if (!s_pack_dirty.valid) return;
    const DirtyRect &d = s_pack_dirty;
    auto overlaps = [&](int x0, int y0, int x1, int y1) { return x0 <= d.x1 && d.x0 <= x1 && y0 <= d.y1 && d.y0 <= y1; };
    bool hit = false;
    if (page_x >= 0) {
        const int cols = depth == 0 ? 64 : (depth == 1 ? 128 : 256);
        hit = overlaps(page_x, page_y, page_x + cols - 1, page_y + 255);
    }
    if (!hit && depth < 2) hit = overlaps(clut_x, clut_y, clut_x + (depth == 0 ? 16 : 256) - 1, clut_y);
    if (!hit) return;
    FLUSH_BOTH();
    pack_flush();
}

void tex_draw_passes_ex(int n, int cls, int mask_set, int mask_check)
{
    glUniform1i(u_tex.semimode, cls < 0 ? 0 : cls);
    if (u_tex.maskset >= 0) glUniform1i(u_tex.maskset, mask_set);
    auto pass = [&](int p) {
        if (u_tex.semipass >= 0) glUniform1i(u_tex.semipass, p);
        draw_arrays(GL_TRIANGLES, 0, n);
    };
    if (cls < 0) {
        glDisable(GL_BLEND);
        apply_mask_stencil(mask_set, mask_check);
        pass(0);
        if (!mask_check && !mask_set) s_stencil_valid = false;
        if (mask_check) {
            glColorMask(GL_FALSE, GL_FALSE, GL_FALSE, GL_FALSE);
            glStencilFunc(GL_EQUAL, 0, 1);
            glStencilOp(GL_KEEP, GL_KEEP, GL_INVERT);
            pass(2);
            glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
        }
        return;
    }
    if (cls == 4) {
        glEnable(GL_BLEND);
        glBlendEquationSeparate(GL_FUNC_ADD, GL_FUNC_ADD);
        glBlendFuncSeparate(GL_ONE, GL_SRC1_ALPHA, GL_ONE, GL_ZERO);
        if (mask_set) {
            glEnable(GL_STENCIL_TEST);
            glStencilMask(1);
            glStencilFunc(GL_ALWAYS, 1, 1);
            glStencilOp(GL_KEEP, GL_KEEP, GL_REPLACE);
        } else {
            glDisable(GL_STENCIL_TEST);
            s_stencil_valid = false;
        }
        pass(0);
        return;
    }
    glDisable(GL_BLEND);
    apply_mask_stencil(mask_set, mask_check);
    pass(1);
    apply_blend(cls);
    glEnable(GL_STENCIL_TEST);
    glStencilMask(1);
    if (!mask_check) {
        glStencilFunc(GL_ALWAYS, 1, 1);
        glStencilOp(GL_KEEP, GL_KEEP, GL_REPLACE);
    } else {
        glStencilFunc(GL_EQUAL, 0, 1);
        glStencilOp(GL_KEEP, GL_KEEP, GL_INVERT);
    }
    pass(2);
}

int filter_word(bool plain)
{
    int f = s_tex_filter;
    if (f == 2 && plain) f = 0;
    if (s_tex_lod && !plain) f |= 16;
    return f;
}

void gpu_textured_triangle(const int *xs, const int *ys, const int *us_in, const int *vs_in, const float cols[3][3],
                           uint16_t texpage, int clut_x, int clut_y, int raw, int semi, const int *limits)
{
    ++s_textured_prims;
    flush_cpu_upload();
    const int page_x = (texpage & 15) * 64, page_y = (texpage & 16) ? 256 : 0;
    int depth = (texpage >> 7) & 3;
    if (depth == 3) depth = 2;
    // A bank stands in for VRAM: only a bank that keeps the live CLUT still samples VRAM.
    const GLuint bank_tex = s_selected_bank_tex;
    const bool bank_live_clut = bank_tex && s_selected_bank_live_clut;
    if (!bank_tex) flush_pack_if_sampling(page_x, page_y, depth, clut_x, clut_y);
    else if (bank_live_clut) flush_pack_if_sampling(-1, page_y, depth, clut_x, clut_y);

    float fx[3], fy[3];
    for (int i = 0; i < 3; ++i) {
        fx[i] = s_pc_valid ? s_pc_x[i] : float(xs[i]);
        fy[i] = s_pc_valid ? s_pc_y[i] : float(ys[i]);
    }
    mark_prim_dirty(fx, fy, 3);
    FLUSH_FLAT();
    const int gate = bd_prim_gate(fx, 3, true);

    int us[3] = {us_in[0], us_in[1], us_in[2]}, vs[3] = {vs_in[0], vs_in[1], vs_in[2]};
    int lim[4];
    if (limits) {
        std::memcpy(lim, limits, sizeof lim);
    } else {
        const int umin = std::min({us[0], us[1], us[2]}), umax = std::max({us[0], us[1], us[2]});
        const int vmin = std::min({vs[0], vs[1], vs[2]}), vmax = std::max({vs[0], vs[1], vs[2]});
        if (s_pq_valid) {
            uv_limits_axis(umin, umax, 0, &lim[0], &lim[2]);
            uv_limits_axis(vmin, vmax, 0, &lim[1], &lim[3]);
        } else {
            const long long D = (long long)(xs[0] - xs[2]) * (ys[1] - ys[0]) + (long long)(ys[2] - ys[0]) * (xs[1] - xs[0]);
            auto direction = [&](const int *t) {
                const long long gx = (long long)t[1] * (ys[2] - ys[0]) + (long long)t[0] * (ys[1] - ys[2]) -
                                     (long long)t[2] * (ys[1] - ys[0]);
                const long long gy = (long long)t[2] * (xs[1] - xs[0]) + (long long)t[1] * (xs[0] - xs[2]) +
                                     (long long)t[0] * (xs[2] - xs[1]);
                long long d = gx == 0 ? gy : (gy == 0 ? gx : 0);
                if (D < 0) d = -d;
                if (D == 0) d = 0;
                return d > 0 ? 1 : (d < 0 ? -1 : 0);
            };
            const int du = direction(us), dv = direction(vs);
            uv_limits_axis(umin, umax, du, &lim[0], &lim[2]);
            uv_limits_axis(vmin, vmax, dv, &lim[1], &lim[3]);
            if (D != 0 && du < 0)
                for (int &u : us) ++u;
            if (D != 0 && dv < 0)
                for (int &v : vs) ++v;
        }
    }

    // HD replacement, only under HD-texture native authority and when no mod texture bank is
    // selected for the draw.
    GpuHdTextureImage hd{};
    GLuint hd_tex = 0;
    if (s_hd_native_authority && bank_tex == 0) {
        const HdUvRect rect{lim[0], lim[1], lim[2], lim[3]};
        const uint32_t window = uint32_t(s_tw_mask_x | (s_tw_mask_y << 5) | (s_tw_off_x << 10) | (s_tw_off_y << 15));
        if (gpu_hd_textures_acquire_gl_draw(texpage, uint16_t(clut_x), uint16_t(clut_y), &rect, window, semi >= 0 ? 1 : 0,
                                            &hd))
            hd_tex = hd_texture_for(hd);
    }

    const uint64_t cls_pair =
        gl_batch_classify(semi, s_mask_check, bank_batchable(bank_tex != 0, s_mask_check, semi));
    const int cls = int(int32_t(cls_pair & 0xFFFFFFFFu));
    const bool unbatchable = (cls_pair >> 32) != 0;
    const bool plain = s_prim_rect ? !s_projected_uv_valid : (!s_pc_valid && !s_pq_valid);
    const int filter = bank_tex ? 0 : filter_word(plain);
    const int twin[4] = {s_tw_mask_x, s_tw_mask_y, s_tw_off_x, s_tw_off_y};

    const int zmode = pgxp_depth_tested(semi, s_pc_valid, s_pz_valid, s_pz) ? 1 : 0;
    if (zmode) depth_before_tri(s_pz);
    const int b3d = s_bcls_on && s_pz_valid && s_pc_valid ? 1 : 0;
    if (s_tb_n) {
        int reason = -1;
        if (s_tb_hd_tex != hd_tex || s_tb_bank_tex != bank_tex || s_tb_bank_live_clut != bank_live_clut || unbatchable)
            reason = 0;
        else if (s_tb_semi != cls) reason = 1;
        else if (s_tb_mask != s_mask_set) reason = 2;
        else if (s_mask_check && s_tb_filter != filter) reason = 3;
        else if (s_tb_gate != gate) reason = 4;
        else if ((s_mask_check || !s_twin_batching) && std::memcmp(s_tb_twin, twin, sizeof twin) != 0) reason = 5;
        else if (s_tb_depth != zmode || (s_bcls_on && s_tb_b3d != b3d)) reason = 7;
        if (reason >= 0) {
            ++s_batch_reason[reason];
            FLUSH_TEX();
        }
    }
    if (s_tb_n > kTexMax - 3) {
        ++s_batch_reason[6];
        FLUSH_TEX();
    }
    if (s_tb_n == 0) {
        s_tb_semi = cls, s_tb_mask = s_mask_set, s_tb_filter = filter, s_tb_gate = gate, s_tb_depth = zmode, s_tb_b3d = b3d;
        std::memcpy(s_tb_twin, twin, sizeof twin);
        s_tb_hd_tex = hd_tex;
        s_tb_bank_tex = bank_tex;
        s_tb_bank_live_clut = bank_live_clut;
    }
    const bool dither = !raw && s_dither_mode && s_dither_bit && !s_prim_rect;
    const float twin_word =
        float(s_tw_mask_x | (s_tw_mask_y << 5) | (s_tw_off_x << 10) | (s_tw_off_y << 15));
    TexturedVertex *tv = s_tb + s_tb_n;
    for (int i = 0; i < 3; ++i) {
        TexturedVertex &t = tv[i];
        t = TexturedVertex{};
        t.x = fx[i], t.y = fy[i];
        t.u = s_projected_uv_valid ? s_projected_u[i] : float(us[i]);
        t.v = s_projected_uv_valid ? s_projected_v[i] : float(vs[i]);
        t.r = cols[i][0], t.g = cols[i][1], t.b = cols[i][2], t.a = 1.0f;
        t.tpx = float(page_x), t.tpy = float(page_y);
        t.clx = float(clut_x & 1023), t.cly = float(clut_y & 511);
        t.depth = float(depth);
        t.raw = raw ? 1.0f : 0.0f;
        for (int k = 0; k < 4; ++k) t.lim[k] = float(lim[k]);
        t.semi = (semi < 0 ? 0.0f : float(semi + 1)) + (dither ? 8.0f : 0.0f);
        t.q = s_pq_valid ? s_pq[i] : 0.0f;
        t.twin = twin_word;
        t.filter = float(filter);
        if (hd_tex) {
            t.hd[0] = float(hd.u_origin), t.hd[1] = float(hd.v_origin);
            t.hd[2] = float(hd.uv_width), t.hd[3] = float(hd.uv_height);
            t.hd_mode = float(hd.image_kind);
        }
    }
    if (s_pc_valid && s_pz_valid) {
        float sz[3];
        pgxp_vertex_data(zmode, fx, fy, &tv[0].r, &tv[0].u, &tv[0].q, 27, sz);
        for (int i = 0; i < 3; ++i) {
            tv[i].x = fx[i], tv[i].y = fy[i];
            if (sz[i] > 0.0f) tv[i].a = -(sz[i] + (s_pgxp_cpersp ? 65536.0f : 0.0f));
        }
        pgxp_tri_log_tri('T', zmode, semi, 1, &tv[0].x, 27, sz);
    }
    s_tb_n += 3;
    if (unbatchable) FLUSH_TEX();
    if (hd.lease) gpu_hd_textures_release_image(&hd);
}

void gpu_textured_rect(int x, int y, int w, int h, int ua, int va, int ub, int vb, int clut_x, int clut_y,
                       uint16_t texpage, int semi)
{
    if (w <= 0 || h <= 0) return;
    int lim[4];
    auto axis = [](int a, int b, int *lo, int *hi, int *na, int *nb) {
        int mn = std::min(a, b), mx = std::max(a, b);
        if (b > a) --mx;
        else if (b < a && mn < mx) ++mn;
        if ((unsigned)(mn ^ mx) > 255u) *lo = 0, *hi = 255;
        else *lo = mn & 255, *hi = mx & 255;
        *na = a, *nb = b;
        if (b < a) ++*na, ++*nb;
    };
    int a0, b0, a1, b1;
    axis(ua, ub, &lim[0], &lim[2], &a0, &b0);
    axis(va, vb, &lim[1], &lim[3], &a1, &b1);
    const float m[3] = {float(s_mod_r) / 255.0f, float(s_mod_g) / 255.0f, float(s_mod_b) / 255.0f};
    const float cols[3][3] = {{m[0], m[1], m[2]}, {m[0], m[1], m[2]}, {m[0], m[1], m[2]}};
    s_prim_rect = 1;
    const int xs1[3] = {x, x + w, x}, ys1[3] = {y, y, y + h}, us1[3] = {a0, b0, a0}, vs1[3] = {a1, a1, b1};
    gpu_textured_triangle(xs1, ys1, us1, vs1, cols, texpage, clut_x, clut_y, s_mod_raw, semi, lim);
    const int xs2[3] = {x + w, x, x + w}, ys2[3] = {y, y + h, y + h}, us2[3] = {b0, a0, b0}, vs2[3] = {a1, b1, b1};
    gpu_textured_triangle(xs2, ys2, us2, vs2, cols, texpage, clut_x, clut_y, s_mod_raw, semi, lim);
    s_prim_rect = 0;
}

// Fill one non-wrapping piece of the surface: colour with alpha 0, stencil 0.
void fill_segment(int x, int y, int w, int h, float r, float g, float b)
{
    if (w <= 0 || h <= 0) return;
    const int S = s_hr_scale;
    glScissor(x * S, y * S, w * S, h * S);
    glClearColor(r, g, b, 0.0f);
    glStencilMask(255);
    glClearStencil(0);
    glClear(GL_COLOR_BUFFER_BIT | GL_STENCIL_BUFFER_BIT);
    rect_add(s_pack_dirty, x, y, x + w - 1, y + h - 1);
    if (!cpu_authority()) rect_add(s_cpu_dirty, x, y, x + w - 1, y + h - 1);
}

bool s_scratch_refused_logged = false;

} // namespace

void flush_flat_batch_impl()
{
    if (s_fb_n == 0) return;
    ++s_flat_flushes;
    mask_stencil_ready();
    const int n = s_fb_n;
    s_fb_n = 0;
    const bool queued = s_fbl_n > 0 ? draw_flat_with_lines(n)
                                    : draw_flat_vertices(s_fb, n, s_fb_mode == 1 ? GL_LINES : GL_TRIANGLES, s_fb_semi,
                                                         s_fb_mask, s_fb_depth, s_fb_b3d != 0, s_fb_gate);
    // The high-resolution window draws the batch later, into every tile it touches.
    if (!queued && s_fb_mode == 0 && hiw_touches(s_area_x1, s_area_x2) &&
        !hiw_enqueue(2, &s_fb[0].x, n, 6, s_fb_semi, s_fb_mask, 0, 0, 0, s_fb_depth, s_fb_b3d != 0))
        hiw_flush_queue();
}

void depth_clear_draw()
{
    const float x0 = float(s_area_x1 - 1024), x1 = float(s_area_x2 + 1 + 1024);
    const float y0 = float(s_area_y1), y1 = float(s_area_y2 + 1);
    const float a = -1.0f; // the depth-clear code: far depth, no colour written
    const FlatVertex v[6] = {{x0, y0, 0, 0, 0, a}, {x1, y0, 0, 0, 0, a}, {x0, y1, 0, 0, 0, a},
                             {x1, y0, 0, 0, 0, a}, {x0, y1, 0, 0, 0, a}, {x1, y1, 0, 0, 0, a}};
    if (!draw_flat_vertices(v, 6, GL_TRIANGLES, -1, s_mask_set, 2) && hiw_touches(s_area_x1, s_area_x2) &&
        !hiw_enqueue(2, &v[0].x, 6, 6, -1, s_mask_set, 0, 0, 0, 2, false))
        hiw_flush_queue();
}

void flush_tex_batch_impl()
{
    if (s_tb_n == 0) return;
    mask_stencil_ready();
    const int n = s_tb_n;
    s_tb_n = 0;
    ++s_batch_total;
    hr_begin(1);
    glUseProgram(s_tex_prog);
    glActiveTexture(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_2D, s_tb_bank_tex ? s_tb_bank_tex : s_raw_tex);
    glActiveTexture(GL_TEXTURE1);
    glBindTexture(GL_TEXTURE_2D, s_tb_bank_tex && !s_tb_bank_live_clut ? s_tb_bank_tex : s_raw_tex);
    glActiveTexture(GL_TEXTURE2);
    glBindTexture(GL_TEXTURE_2D, s_tb_hd_tex ? s_tb_hd_tex : s_up_tex);
    glActiveTexture(GL_TEXTURE0);
    glBindVertexArray(s_tex_vao);
    glBindBuffer(GL_ARRAY_BUFFER, s_tex_vbo);
    glBufferData(GL_ARRAY_BUFFER, GLsizeiptr(sizeof(TexturedVertex)) * n, s_tb, GL_STREAM_DRAW);
    textured_batch_passes(n, s_tb_semi, s_tb_mask, s_mask_check, s_tb_depth, s_tb_b3d != 0);
    const QueueEntry e{1,
                       s_tb_semi,
                       s_tb_mask,
                       s_tb_bank_tex ? s_tb_bank_tex : s_raw_tex,
                       s_tb_bank_tex && !s_tb_bank_live_clut ? s_tb_bank_tex : s_raw_tex,
                       s_tb_hd_tex,
                       s_tb_depth,
                       s_tb_b3d != 0};
    const bool queued = wide_duplicate(&s_tb[0].x, n, 27, true, s_tb_gate, false, e, [&] {
        if (s_ws_ablate != 2) textured_batch_passes(n, s_tb_semi, s_tb_mask, s_mask_check, s_tb_depth, s_tb_b3d != 0);
    });
    leave_draw_state();
    if (!queued && hiw_touches(s_area_x1, s_area_x2) &&
        !hiw_enqueue(1, &s_tb[0].x, n, 27, e.blend, e.mask_set, e.vram_tex, e.palette_tex, e.hd_tex, e.depth, e.b3d))
        hiw_flush_queue();
}

void blit_begin(GLuint prog, const BlitUniforms &u, GLuint src, int mask_set, int div, int off_x, int off_y)
{
    glDisable(GL_BLEND);
    glUseProgram(prog);
    glActiveTexture(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_2D, src);
    if (u.src >= 0) glUniform1i(u.src, 0);
    if (u.maskset >= 0) glUniform1i(u.maskset, mask_set);
    if (u.src_div >= 0) glUniform1i(u.src_div, div);
    if (u.src_off >= 0) glUniform2i(u.src_off, off_x, off_y);
    glBindVertexArray(s_blit_vao);
    glBindBuffer(GL_ARRAY_BUFFER, s_blit_vbo);
}

void blit_mask_passes(const BlitUniforms &u, int mask_set, int mask_check)
{
    // Texels with the mask bit write it whatever mask_set says: the second pass forces it.
    apply_mask_stencil(mask_set, mask_check);
    if (u.stp_pass >= 0) glUniform1i(u.stp_pass, 1);
    draw_arrays(GL_TRIANGLES, 0, 6);
    apply_mask_stencil(1, mask_check);
    if (u.stp_pass >= 0) glUniform1i(u.stp_pass, 2);
    draw_arrays(GL_TRIANGLES, 0, 6);
}

void draw_leave_state() { leave_draw_state(); }

void flat_batch_passes(int n, int semi, int mask_set, int mask_check, int depth, bool b3d)
{
    apply_blend(semi);
    apply_mask_stencil(mask_set, mask_check);
    depth_apply_ex(depth, false);
    draw_arrays(GL_TRIANGLES, 0, n);
    flat_batch_tail(GL_TRIANGLES, n, semi, mask_set, mask_check, depth, b3d);
}

void textured_batch_passes(int n, int semi, int mask_set, int mask_check, int depth, bool b3d)
{
    depth_apply_ex(depth, true);
    tex_draw_passes_ex(n, semi, mask_set, mask_check);
    if (s_bcls_on) bcls_pass(true, n, GL_TRIANGLES, semi, b3d);
    depth_restore_ex(depth, true, n);
}

void flush_batches() { FLUSH_BOTH(); }

void draw_area_now(int *x1, int *y1, int *x2, int *y2)
{
    *x1 = s_area_x1, *y1 = s_area_y1, *x2 = s_area_x2, *y2 = s_area_y2;
}

void projected_piece(const double *const v[3], uint16_t texpage, int clut_x, int clut_y, int raw, int semi,
                     bool perspective, const int limits[4])
{
    depth24_upload_policy();
    int xs[3], ys[3], us[3], vs[3];
    float cols[3][3];
    for (int i = 0; i < 3; ++i) {
        const double w = v[i][2];
        s_pc_x[i] = float(v[i][0] / w), s_pc_y[i] = float(v[i][1] / w);
        xs[i] = int(std::floor(s_pc_x[i])), ys[i] = int(std::floor(s_pc_y[i]));
        s_pq[i] = float(1.0 / w);
        s_projected_u[i] = float(v[i][3]), s_projected_v[i] = float(v[i][4]);
        us[i] = int(v[i][3]), vs[i] = int(v[i][4]);
        for (int k = 0; k < 3; ++k) cols[i][k] = float(v[i][5 + k]);
    }
    s_pc_valid = 1, s_projected_uv_valid = 1, s_pq_valid = perspective ? 1 : 0;
    s_pz_valid = 0; // no GTE depth: never depth-tested
    gpu_textured_triangle(xs, ys, us, vs, cols, texpage, clut_x, clut_y, raw, semi, limits);
    clear_triangle_data();
}

void hd_batch_forget() { s_tb_hd_tex = 0; }

void draw_state_reset()
{
    s_fb_n = 0;
    s_fbl_n = 0;
    s_tb_n = 0;
    s_stencil_valid = true;
}

void accurate_apply_uniforms()
{
    if (!s_tex_prog) return;
    GLint cur = 0;
    glGetIntegerv(GL_CURRENT_PROGRAM, &cur);
    glUseProgram(s_tex_prog);
    if (u_tex.accurate >= 0) glUniform1i(u_tex.accurate, s_accurate_blend);
    if (s_geo_prog) {
        glUseProgram(s_geo_prog);
        if (u_geo.accurate >= 0) glUniform1i(u_geo.accurate, s_accurate_blend);
    }
    glUseProgram(GLuint(cur));
}

void dither_apply_uniforms()
{
    if (!s_tex_prog || !s_geo_prog) return;
    GLint cur = 0;
    glGetIntegerv(GL_CURRENT_PROGRAM, &cur);
    glUseProgram(s_tex_prog);
    if (u_tex.dither >= 0) glUniform1i(u_tex.dither, s_dither_mode);
    glUseProgram(s_geo_prog);
    if (u_geo.dither >= 0) glUniform1i(u_geo.dither, s_dither_mode);
    glUseProgram(GLuint(cur));
}

} // namespace glr

using namespace glr;

extern "C" {

// --- State ---

void glb_set_semi_transparency(int enabled, int mode)
{
    s_semi_en = enabled;
    s_semi_mode = mode & 3;
    sw_set_semi_transparency(enabled, mode);
}

void glb_set_dither(int on) { s_dither_bit = on != 0; }

void glb_set_mask_bits(int set, int check)
{
    set = set != 0, check = check != 0;
    if (check != s_mask_check) {
        FLUSH_BOTH();
        if (check && s_raster_ok) {
            flush_cpu_upload();
            s_mask_check = check;
            mask_stencil_ready();
        }
    }
    s_mask_set = set;
    s_mask_check = check;
    sw_set_mask_bits(set, check);
}

void glb_set_texture_window(uint32_t window)
{
    s_tw_mask_x = int(window & 31);
    s_tw_mask_y = int((window >> 5) & 31);
    s_tw_off_x = int((window >> 10) & 31);
    s_tw_off_y = int((window >> 15) & 31);
    sw_set_texture_window(window);
}

void glb_set_color_modulation(int r, int g, int b, int raw)
{
    s_mod_r = r & 255, s_mod_g = g & 255, s_mod_b = b & 255, s_mod_raw = raw;
    sw_set_color_modulation(r, g, b, raw);
}

void glb_set_precise_triangle(int valid, int32_t x0, int32_t y0, int32_t x1, int32_t y1, int32_t x2, int32_t y2)
{
    s_pc_valid = valid != 0;
    if (s_pc_valid) {
        const int32_t xs[3] = {x0, x1, x2}, ys[3] = {y0, y1, y2};
        for (int i = 0; i < 3; ++i) {
            s_pc_x[i] = float(xs[i]) / 65536.0f;
            s_pc_y[i] = float(ys[i]) / 65536.0f;
        }
    }
    sw_set_precise_triangle(valid, x0, y0, x1, y1, x2, y2);
}

void glb_set_perspective_triangle(int valid, float q0, float q1, float q2)
{
    s_pq_valid = valid && q0 > 0 && q1 > 0 && q2 > 0;
    s_pq[0] = q0, s_pq[1] = q1, s_pq[2] = q2;
    sw_set_perspective_triangle(valid, q0, q1, q2);
}

void glb_set_depth_triangle(int valid, float z0, float z1, float z2)
{
    s_pz_valid = valid && z0 > 0 && z1 > 0 && z2 > 0;
    s_pz[0] = z0, s_pz[1] = z1, s_pz[2] = z2;
}

void glb_set_draw_area(int x1, int y1, int x2, int y2)
{
    const int ax1 = std::clamp(x1, 0, 1023), ax2 = std::clamp(x2, 0, 1023);
    const int ay1 = std::clamp(y1, 0, 511), ay2 = std::clamp(y2, 0, 511);
    if (ax1 != s_area_x1 || ay1 != s_area_y1 || ax2 != s_area_x2 || ay2 != s_area_y2) depth_request_clear(1);
    FLUSH_BOTH();
    s_area_x1 = ax1, s_area_x2 = ax2, s_area_y1 = ay1, s_area_y2 = ay2;
    sw_set_draw_area(x1, y1, x2, y2);
}

void glb_set_draw_offset(int x, int y)
{
    FLUSH_BOTH();
    s_off_x = x, s_off_y = y;
    sw_set_draw_offset(x, y);
}

// --- Flat primitives ---

void glb_draw_flat_triangle(int x0, int y0, int x1, int y1, int x2, int y2, uint16_t colour)
{
    if (prologue([&] { sw_draw_flat_triangle(x0, y0, x1, y1, x2, y2, colour); })) {
        const int xs[3] = {x0, x1, x2}, ys[3] = {y0, y1, y2};
        const uint16_t cs[3] = {colour, colour, colour};
        gpu_geometry(GL_TRIANGLES, xs, ys, cs, 3, current_semi());
    }
    clear_triangle_data();
}

void glb_draw_gouraud_triangle(int x0, int y0, uint16_t c0, int x1, int y1, uint16_t c1, int x2, int y2, uint16_t c2)
{
    if (prologue([&] { sw_draw_gouraud_triangle(x0, y0, c0, x1, y1, c1, x2, y2, c2); })) {
        const int xs[3] = {x0, x1, x2}, ys[3] = {y0, y1, y2};
        const uint16_t cs[3] = {c0, c1, c2};
        s_prim_shaded = 1;
        gpu_geometry(GL_TRIANGLES, xs, ys, cs, 3, current_semi());
        s_prim_shaded = 0;
    }
    clear_triangle_data();
}

void glb_draw_flat_rect(int x, int y, int w, int h, uint16_t colour)
{
    if (!prologue([&] { sw_draw_flat_rect(x, y, w, h, colour); })) return;
    if (w < 1 || h < 1) return;
    const uint16_t cs[3] = {colour, colour, colour};
    const int xs1[3] = {x, x + w, x}, ys1[3] = {y, y, y + h};
    const int xs2[3] = {x + w, x, x + w}, ys2[3] = {y, y + h, y + h};
    const int pc = s_pc_valid;
    s_pc_valid = 0;
    const int centre = g_wide_w - 2 * g_wide_off;
    const bool backdrop = g_wide_cur && centre > 0 && x <= g_wide_cur_base && x + w - g_wide_cur_base >= centre;
    if (backdrop) {
        FLUSH_BOTH();
        s_wide_suppress = true;
    }
    gpu_geometry(GL_TRIANGLES, xs1, ys1, cs, 3, current_semi());
    gpu_geometry(GL_TRIANGLES, xs2, ys2, cs, 3, current_semi());
    if (backdrop) {
        FLUSH_FLAT();
        s_wide_suppress = false;
        if (s_ws_ablate != 1) wide_backdrop_rect(y, h, colour, current_semi());
    }
    s_pc_valid = pc;
}

void glb_draw_line(int x0, int y0, int x1, int y1, uint16_t colour)
{
    if (!prologue([&] { sw_draw_line(x0, y0, x1, y1, colour); })) return;
    const int xs[2] = {x0, x1}, ys[2] = {y0, y1};
    const uint16_t cs[2] = {colour, colour};
    gpu_geometry(GL_LINES, xs, ys, cs, 2, current_semi());
}

void glb_draw_shaded_line(int x0, int y0, uint16_t c0, int x1, int y1, uint16_t c1)
{
    if (!prologue([&] { sw_draw_shaded_line(x0, y0, c0, x1, y1, c1); })) return;
    const int xs[2] = {x0, x1}, ys[2] = {y0, y1};
    const uint16_t cs[2] = {c0, c1};
    s_prim_shaded = 1;
    gpu_geometry(GL_LINES, xs, ys, cs, 2, current_semi());
    s_prim_shaded = 0;
}

// --- Textured primitives ---

void glb_draw_textured_triangle(int x0, int y0, int u0, int v0, int x1, int y1, int u1, int v1, int x2, int y2, int u2,
                                int v2, uint16_t clut_x, uint16_t clut_y, uint16_t texpage)
{
    if (prologue([&] {
            sw_draw_textured_triangle(x0, y0, u0, v0, x1, y1, u1, v1, x2, y2, u2, v2, clut_x, clut_y, texpage);
        })) {
        const int xs[3] = {x0, x1, x2}, ys[3] = {y0, y1, y2}, us[3] = {u0, u1, u2}, vs[3] = {v0, v1, v2};
        const float m[3] = {float(s_mod_r) / 255.0f, float(s_mod_g) / 255.0f, float(s_mod_b) / 255.0f};
        const float cols[3][3] = {{m[0], m[1], m[2]}, {m[0], m[1], m[2]}, {m[0], m[1], m[2]}};
        gpu_textured_triangle(xs, ys, us, vs, cols, texpage, clut_x, clut_y, s_mod_raw, current_semi(), nullptr);
    }
    clear_triangle_data();
}

void glb_draw_shaded_textured_triangle(int x0, int y0, int u0, int v0, uint32_t c0, int x1, int y1, int u1, int v1,
                                       uint32_t c1, int x2, int y2, int u2, int v2, uint32_t c2, uint16_t clut_x,
                                       uint16_t clut_y, uint16_t texpage, int raw)
{
    if (prologue([&] {
            sw_draw_shaded_textured_triangle(x0, y0, u0, v0, c0, x1, y1, u1, v1, c1, x2, y2, u2, v2, c2, clut_x,
                                             clut_y, texpage, raw);
        })) {
        const int xs[3] = {x0, x1, x2}, ys[3] = {y0, y1, y2}, us[3] = {u0, u1, u2}, vs[3] = {v0, v1, v2};
        const uint32_t c[3] = {c0, c1, c2};
        float cols[3][3];
        for (int i = 0; i < 3; ++i)
            for (int k = 0; k < 3; ++k) cols[i][k] = float((c[i] >> (8 * k)) & 255) / 255.0f;
        gpu_textured_triangle(xs, ys, us, vs, cols, texpage, clut_x, clut_y, raw, current_semi(), nullptr);
    }
    clear_triangle_data();
}

void glb_draw_textured_rect(int x, int y, int w, int h, int u, int v, uint16_t clut_x, uint16_t clut_y,
                            uint16_t texpage)
{
    if (!prologue([&] { sw_draw_textured_rect(x, y, w, h, u, v, clut_x, clut_y, texpage); })) return;
    gpu_textured_rect(x, y, w, h, u, v, u + w, v + h, clut_x, clut_y, texpage, current_semi());
}

void glb_draw_textured_rect_scaled(int x, int y, int w, int h, int u0, int v0, int u1, int v1, uint16_t clut_x,
                                   uint16_t clut_y, uint16_t texpage)
{
    if (!prologue([&] { sw_draw_textured_rect_scaled(x, y, w, h, u0, v0, u1, v1, clut_x, clut_y, texpage); }))
        return;
    gpu_textured_rect(x, y, w, h, u0, v0, u1, v1, clut_x, clut_y, texpage, current_semi());
}

// --- Fill and copy ---

void glb_fill_rect(int x, int y, int w, int h, uint16_t colour)
{
    if (pass_refuse_write("fill", x & 1023, y & 511, w, h)) return;
    if (!prologue([&] { sw_fill_rect(x, y, w, h, colour); })) return;
    if (w < 1 || h < 1) return;
    depth_request_clear(2);
    FLUSH_BOTH();
    flush_cpu_upload();
    auto ch = [](int k) { return s_accurate_blend ? float(k) * 8.0f / 255.0f : float(k) / 31.0f; };
    const float r = ch(colour & 31), g = ch((colour >> 5) & 31), b = ch((colour >> 10) & 31);
    const int S = s_hr_scale;
    bind_fb(GL_FRAMEBUFFER, s_hr_fbo);
    glViewport(0, 0, 1024 * S, 512 * S);
    glEnable(GL_SCISSOR_TEST);
    x &= 1023, y &= 511;
    w = std::min(w, 1024), h = std::min(h, 512);
    const int aw = std::min(w, 1024 - x), ah = std::min(h, 512 - y);
    const int pieces[4][4] = {{x, y, aw, ah},
                              {0, y, x + w > 1024 ? x + w - 1024 : 0, ah},
                              {x, 0, aw, y + h > 512 ? y + h - 512 : 0},
                              {0, 0, x + w > 1024 ? x + w - 1024 : 0, y + h > 512 ? y + h - 512 : 0}};
    for (const auto &p : pieces) fill_segment(p[0], p[1], p[2], p[3], r, g, b);
    glDisable(GL_SCISSOR_TEST);
    bind_fb(GL_FRAMEBUFFER, 0);
    for (const auto &p : pieces) hiw_clear_rect(p[0], p[1], p[2], p[3], r, g, b);
    if (!cpu_authority()) s_gpu_dirty = true;
    coh_event(2, x, y, x + w - 1, y + h - 1);
    present_dirty_rect(x, y, std::min(x + w - 1, 1023), std::min(y + h - 1, 511), 1);
}

void glb_copy_rect(int sx, int sy, int dx, int dy, int w, int h)
{
    if (pass_refuse_write("copy", dx, dy, w, h)) return;
    if (!prologue([&] { sw_copy_rect(sx, sy, dx, dy, w, h); })) return;
    if (w < 1 || h < 1) return;
    FLUSH_BOTH();
    flush_cpu_upload();
    sx = std::max(sx, 0), sy = std::max(sy, 0), dx = std::max(dx, 0), dy = std::max(dy, 0);
    w = std::min({w, 1024 - sx, 1024 - dx});
    h = std::min({h, 512 - sy, 512 - dy});
    if (w < 1 || h < 1) return;
    const int S = s_hr_scale;
    if (!stage_tex_grow(s_scratch_tex, &s_scratch_w, &s_scratch_h, w * S, h * S, "copy/stencil scratch",
                        &s_scratch_refused_logged))
        return;
    mask_stencil_ready();
    bind_fb(GL_READ_FRAMEBUFFER, s_hr_fbo);
    bind_fb(GL_DRAW_FRAMEBUFFER, s_scratch_fbo);
    glDisable(GL_SCISSOR_TEST);
    glBlitFramebuffer(sx * S, sy * S, (sx + w) * S, (sy + h) * S, 0, 0, w * S, h * S, GL_COLOR_BUFFER_BIT, GL_NEAREST);

    bind_fb(GL_FRAMEBUFFER, s_hr_fbo);
    glViewport(0, 0, 1024 * S, 512 * S);
    glEnable(GL_SCISSOR_TEST);
    glScissor(dx * S, dy * S, w * S, h * S);
    blit_begin(s_blit_prog, u_blit, s_scratch_tex, s_mask_set, 1, -dx * S, -dy * S);
    const float x0 = float(dx), y0 = float(dy), x1 = float(dx + w), y1 = float(dy + h);
    const float quad[12] = {x0, y0, x1, y0, x0, y1, x1, y0, x0, y1, x1, y1};
    glBufferData(GL_ARRAY_BUFFER, sizeof quad, quad, GL_STREAM_DRAW);
    blit_mask_passes(u_blit, s_mask_set, s_mask_check);
    leave_draw_state();
    hiw_copy(sx, sy, dx, dy, w, h);

    rect_add(s_pack_dirty, dx, dy, dx + w - 1, dy + h - 1);
    if (!cpu_authority()) {
        rect_add(s_cpu_dirty, dx, dy, dx + w - 1, dy + h - 1);
        s_gpu_dirty = true;
    }
    coh_event(3, sx, sy, sx + w - 1, sy + h - 1);
    coh_event(4, dx, dy, dx + w - 1, dy + h - 1);
    present_dirty_rect(dx, dy, dx + w - 1, dy + h - 1, 1);
}

// --- Batching policy and diagnostics ---

uint64_t gl_batch_policy_lle(int semi, int mask_check, int bank_batchable)
{
    int cls;
    if (semi < 0) cls = -1;
    else if (mask_check || semi == 2) cls = semi;
    else cls = 4;
    const uint32_t unbatchable = (semi >= 0 && !bank_batchable) ? 1u : 0u;
    return uint64_t(uint32_t(cls)) | (uint64_t(unbatchable) << 32);
}

uint64_t gl_batch_policy_hle(int semi, int mask_check, int bank_batchable)
{
    if (semi == 2 || (semi >= 0 && mask_check)) return gl_batch_policy_lle(semi, mask_check, bank_batchable);
    return uint64_t(uint32_t(4));
}

uint64_t gl_batch_classify(int semi, int mask_check, int bank_batchable)
{
    return gl_batch_policy_lle(semi, mask_check, bank_batchable);
}

const char *gl_batch_policy_name(void) { return "LLE"; }

uint64_t gl_renderer_batch_diag(BatchDiag *out)
{
    gl_rth_acquire("batch_diag");
    if (out) {
        out->total = s_batch_total;
        std::memcpy(out->reason, s_batch_reason, sizeof s_batch_reason);
    }
    return s_batch_total;
}

int gl_renderer_batch_sites(int flat, int32_t *keys, uint64_t *counts, int max)
{
    gl_rth_acquire("batch_sites");
    int n = 0;
    for (const SiteSlot &s : s_batch_sites[flat ? 1 : 0]) {
        if (n >= max) break;
        if (s.key == 0) continue;
        if (keys) keys[n] = int32_t(s.key);
        if (counts) counts[n] = s.count;
        ++n;
    }
    return n;
}

uint64_t gl_renderer_perf_prim_split(double *textured_share)
{
    gl_rth_acquire("perf_prim_split");
    if (textured_share) *textured_share = s_scene_prims ? double(s_textured_prims) / double(s_scene_prims) : 0.0;
    return s_scene_prims;
}

// No per-frame aggregate of the renderer's costs is kept: the record is zeroed.
int gl_renderer_perf_aggregate(void *record)
{
    if (record) std::memset(record, 0, 144);
    return 0;
}

void gl_renderer_set_texture_window_batching(int on)
{
    gl_rth_acquire("texture_window_batching");
    s_twin_batching = on != 0;
}
int gl_renderer_get_texture_window_batching(void) { return s_twin_batching; }

// --- Sampling settings ---

void gl_renderer_set_texture_lod(int lod, int aniso)
{
    gl_rth_acquire("texture_lod");
    aniso = aniso < 2 ? 1 : std::min(aniso, 16);
    s_tex_lod = lod != 0;
    s_tex_aniso = aniso;
    if (s_ctx && s_tex_prog) {
        FLUSH_BOTH();
        hiw_flush_queue();
        GLint cur = 0;
        glGetIntegerv(GL_CURRENT_PROGRAM, &cur);
        glUseProgram(s_tex_prog);
        if (u_tex.aniso >= 0) glUniform1i(u_tex.aniso, aniso);
        glUseProgram(GLuint(cur));
    }
}
int gl_renderer_texture_lod(void) { return s_tex_lod; }
int gl_renderer_anisotropy(void) { return s_tex_aniso; }

void gl_renderer_set_accurate_blending(int on)
{
    gl_rth_acquire("accurate_blending");
    s_accurate_blend = on != 0;
    if (s_ctx) {
        FLUSH_BOTH();
        hiw_flush_queue();
        accurate_apply_uniforms();
    }
}
int gl_renderer_accurate_blending(void) { return s_accurate_blend; }

void gl_renderer_set_dithering(int mode)
{
    gl_rth_acquire("dithering");
    mode = (mode == 1 || mode == 2) ? mode : 0;
    if (mode == s_dither_mode) return;
    s_dither_mode = mode;
    if (s_ctx) {
        FLUSH_BOTH();
        hiw_flush_queue();
        dither_apply_uniforms();
    }
}
int gl_renderer_dithering(void) { return s_dither_mode; }

} // extern "C"
