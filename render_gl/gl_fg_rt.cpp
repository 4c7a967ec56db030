// OpenGL renderer: frame generation on the render thread. Generated frames lie between the two most
// recent guest pictures, so the newest real picture is held back and shown after them.
//
// Recording: before each command runs, the executor hands it here; the commands that draw or set
// drawing state are copied into the frame log of the display buffer being drawn (four logs rotate
// through the roles recording, newer and older), and every drawn triangle (projected triangles of
// native-wide drawing included) stages a primitive record with the GTE source the GPU core sent
// ahead of it (render op 38), for the camera fit.
//
// Flip: at each recorded present (of the displayed VRAM area, or of a native-wide surface) a new
// display origin finishes the log of that buffer, the two newest logs are checked and planned
// (gl_framegen.cpp), the camera motion between them is fitted and the source frame's vertices
// placed; then the present runs with its swap caught into the real-picture framebuffer instead of
// the window, and the tick takes over.
//
// Tick: at each due time one in-between frame is made. Frame generation's own surfaces stand in
// for the renderer's: one for the high-resolution surface, one for the native-wide surface of the
// displayed frame buffer when the picture was presented wide, and in high-resolution window mode
// one for the window tile holding the displayed columns (the only tile while it stands in). The
// newer picture's displayed rows are copied into them, their names are swapped for the renderer's,
// and the source log is replayed with its vertices placed for the frame's phase, so the renderer's
// own drawing (the native-wide duplicates, the window queue, the wide clears, projected triangles)
// reaches them; the renderer's own present path (VRAM or native-wide) shows the result. Everything
// the replay changes in the renderer (drawing state and native-wide target, trackers, depth state,
// present bookkeeping) is saved before and put back after, and nothing reaches the CPU copy of
// VRAM, the raw VRAM surface, the software rasteriser's pixels or the renderer's own surfaces. The
// held real picture ends the plan: at the next due time, at a new flip, when the emulation thread
// runs ahead, when the phase runs out (outside forced mode, which makes every planned frame at its
// place in the plan), or when the render thread gives its context away.
//
// Render thread only, except fg_rt_switched, which runs with the render thread taken.
//
// Under reprojection (gl_fg_rp.cpp) the newer picture is captured at each planned flip from the
// surface it was shown from, and each tick warps it with the fitted camera motion into that
// surface's stand-in; the redraw then draws moving objects and moving HUD elements only, or
// everything over the newer picture when the warp falls back. A warped native-wide surface is
// shown whole, without the fast path's centre from the high-resolution surface.

#include "render_gl/gl_fg.h"
#include "render_gl/gl_internal.h"
#include "render_gl/gl_rth.h"

#include "content/hd_textures.h"
#include "framegen/fg_camera.h"
#include "framegen/fg_place.h"
#include "framegen/fg_plan.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace glr {

FrameCommandLog s_fg_l[4];
std::vector<VertexPlacement> s_fg_place;

namespace {

// A drawn triangle as recorded, before the picture is finished (108 bytes).
struct RawPrim {
    uint32_t cmd, kind;
    uint32_t source[3];
    float x[3], y[3];
    float pos[9];
    float proj[3];
    int32_t area[4];
};
static_assert(sizeof(RawPrim) == 108, "a staged primitive is 108 bytes");

constexpr uint32_t kFnvBasis = 0x811c9dc5u;

int s_fg_cur = 2, s_fg_newer = 1, s_fg_older = 0;
int32_t s_fg_buf[4][4] = {};
int s_fg_nbuf = 0, s_fg_cur_buf = -1;
RawPrim *s_fg_raw = nullptr;
uint32_t s_fg_nraw = 0, s_fg_rawcap = 0;
int32_t s_fg_pc[6] = {};
int s_fg_pc_valid = 0;
FrameGenSource s_fg_src{};
int s_fg_src_valid = 0;
int s_fg_partial = 0, s_fg_broken = 0;

// The running plan.
bool s_fg_pending = false;
int s_fg_pa = -1, s_fg_pb = -1, s_fg_k = 0, s_fg_n = 0, s_fg_src_older = 0;
uint64_t s_fg_t0 = 0, s_fg_flip_ns = 0, s_fg_step_ns = 0, s_fg_due = 0, s_fg_bp_seen = 0;
// Flips.
bool s_fg_have_last = false;
int s_fg_last_dx = 0, s_fg_last_dy = 0, s_fg_vblanks = 0;
char s_fg_why[96] = "";
// The held real picture.
std::vector<uint8_t> s_fg_real_p;
uint16_t s_fg_real_op = 0;
bool s_fg_capture_real = false, s_fg_real_kept = false;
GLuint s_fg_real_fbo = 0, s_fg_real_tex = 0;
int s_fg_real_w = 0, s_fg_real_h = 0;
// The generation surfaces, standing in for the renderer's while a frame is generated: one like
// the high-resolution surface (at its scale), one like a native-wide surface (at the output scale
// and the wide width), and in window mode one like the tile that holds the displayed columns.
GLuint s_fg_hr_fbo = 0, s_fg_hr_tex = 0, s_fg_hr_rb = 0;
int s_fg_hr_S = 0;
GLuint s_fg_w_fbo = 0, s_fg_w_tex = 0, s_fg_w_rb = 0;
int s_fg_w_S = 0, s_fg_w_w = 0;
HiwTile s_fg_t{};
int s_fg_t_S = 0;
bool s_fg_drawing = false, s_fg_presenting = false;
double s_fg_last_phase = 0; // the phase of the last generated frame, between the older and the newer
// Placement of the source log's vertices (three per primitive) and where they go.
bool s_fg_placed = false;
std::vector<float> s_fg_px, s_fg_py;
EdgeGaps s_fg_margin{};
// Generated frames' GPU timer queries (a ring of 4) with their CPU times.
GLuint s_fg_queries[4] = {};
double s_fg_query_cpu[4] = {};
uint32_t s_fg_q_head = 0, s_fg_q_tail = 0;
int s_fg_timing = -1;

const int32_t *words(const void *p) { return static_cast<const int32_t *>(p); }

bool recorded_op(uint16_t op)
{
    return (op >= 1 && op <= 7) || (op >= 9 && op <= 17) || op == 20 || op == 21 || (op >= 23 && op <= 28) ||
           op == 33 || op == 39 || op == 41;
}

void state_take(FrameGenState &s)
{
    int32_t *v = s.v;
    std::fill(v, v + ST_WORDS, 0);
    v[ST_SEMI_EN] = s_semi_en, v[ST_SEMI_MODE] = s_semi_mode;
    v[ST_MASK_SET] = s_mask_set, v[ST_MASK_CHECK] = s_mask_check;
    v[ST_TW_MASK_X] = s_tw_mask_x, v[ST_TW_MASK_Y] = s_tw_mask_y, v[ST_TW_OFF_X] = s_tw_off_x;
    v[ST_TW_OFF_Y] = s_tw_off_y;
    v[ST_MOD_R] = s_mod_r, v[ST_MOD_G] = s_mod_g, v[ST_MOD_B] = s_mod_b, v[ST_MOD_RAW] = s_mod_raw;
    v[ST_AREA_X1] = s_area_x1, v[ST_AREA_Y1] = s_area_y1, v[ST_AREA_X2] = s_area_x2, v[ST_AREA_Y2] = s_area_y2;
    v[ST_OFF_X] = s_off_x, v[ST_OFF_Y] = s_off_y;
    v[ST_WIDE_CUR] = g_wide_cur != 0, v[ST_WIDE_BASE] = g_wide_cur_base;
    v[ST_VIEW_ON] = s_view_enabled, v[ST_VIEW_SHIFT] = s_view_shift;
    v[ST_VIEW_PAD_L] = s_view_pad_left, v[ST_VIEW_PAD_R] = s_view_pad_right;
    v[ST_FLAT_BD] = s_rths_flat_bd, v[ST_VP_W] = s_rths_vp_w, v[ST_BG_FULL] = s_rths_bg_full;
}

// Puts a drawing state back into the renderer (and the software rasteriser's setters), with
// `wide_target` as the native-wide target in place of the recorded in-use flag (0: none), and
// clears the pending per-triangle data.
void state_apply(const FrameGenState &s, GLuint wide_target)
{
    const int32_t *v = s.v;
    const RendererBackend &B = GL_BACKEND;
    B.set_semi_transparency(v[ST_SEMI_EN], v[ST_SEMI_MODE]);
    B.set_mask_bits(v[ST_MASK_SET], v[ST_MASK_CHECK]);
    B.set_texture_window(uint32_t(v[ST_TW_OFF_Y]) << 15 | uint32_t(v[ST_TW_OFF_X]) << 10 |
                         uint32_t(v[ST_TW_MASK_Y]) << 5 | uint32_t(v[ST_TW_MASK_X]));
    B.set_color_modulation(v[ST_MOD_R], v[ST_MOD_G], v[ST_MOD_B], v[ST_MOD_RAW]);
    B.set_draw_area(v[ST_AREA_X1], v[ST_AREA_Y1], v[ST_AREA_X2], v[ST_AREA_Y2]);
    B.set_draw_offset(v[ST_OFF_X], v[ST_OFF_Y]);
    if (B.wide_set_view) B.wide_set_view(v[ST_VIEW_ON], v[ST_VIEW_SHIFT], v[ST_VIEW_PAD_L], v[ST_VIEW_PAD_R]);
    if (g_wide_cur != wide_target || g_wide_cur_base != v[ST_WIDE_BASE]) {
        flush_batches();
        g_wide_cur = wide_target, g_wide_cur_base = v[ST_WIDE_BASE];
    }
    s_rths_flat_bd = v[ST_FLAT_BD], s_rths_vp_w = v[ST_VP_W], s_rths_bg_full = v[ST_BG_FULL];
    B.set_precise_triangle(0, 0, 0, 0, 0, 0, 0);
    B.set_perspective_triangle(0, 0, 0, 0);
    B.set_depth_triangle(0, 0, 0, 0);
}

void staged_clear()
{
    s_fg_nraw = 0;
    s_fg_pc_valid = 0;
    s_fg_src_valid = 0;
}

void log_restart(FrameCommandLog &L)
{
    L.used = 0, L.count = 0, L.valid = 0;
    fg_prims_reset(&L.prims);
    state_take(L.start);
}

template <typename T> bool grow(T *&p, uint64_t &cap, uint64_t need, uint64_t first)
{
    if (need <= cap) return true;
    uint64_t c = cap ? cap : first;
    while (c < need) c *= 2;
    void *q = std::realloc(p, size_t(c) * sizeof(T));
    if (!q) return false;
    p = static_cast<T *>(q);
    cap = c;
    return true;
}

template <typename T> bool grow32(T *&p, uint32_t &cap, uint64_t need, uint64_t first)
{
    uint64_t c = cap;
    const bool ok = grow(p, c, need, first);
    cap = uint32_t(c);
    return ok;
}

int window_w_h(int *W, int *H)
{
    *W = *H = 0;
    const GlHostOps *h = gl_renderer_host();
    if (s_win && h && h->drawable_size) h->drawable_size(s_win, W, H);
    return *W > 0 && *H > 0;
}

void delete_real()
{
    if (s_fg_real_fbo) glDeleteFramebuffers(1, &s_fg_real_fbo);
    if (s_fg_real_tex) glDeleteTextures(1, &s_fg_real_tex);
    s_fg_real_fbo = s_fg_real_tex = 0;
    s_fg_real_w = s_fg_real_h = 0;
}

// Deletes a surface's framebuffer, texture and renderbuffer; the names become 0.
void delete_objects(GLuint &fbo, GLuint &tex, GLuint &rb)
{
    if (fbo) glDeleteFramebuffers(1, &fbo);
    if (tex) glDeleteTextures(1, &tex);
    if (rb) glDeleteRenderbuffers(1, &rb);
    fbo = tex = rb = 0;
}

void delete_surfaces()
{
    delete_objects(s_fg_hr_fbo, s_fg_hr_tex, s_fg_hr_rb);
    delete_objects(s_fg_w_fbo, s_fg_w_tex, s_fg_w_rb);
    hiw_tile_delete(s_fg_t);
    s_fg_hr_S = s_fg_w_S = s_fg_w_w = s_fg_t_S = 0;
}

// The context and its objects are gone: the names mean nothing any more.
void forget_surfaces()
{
    s_fg_hr_fbo = s_fg_hr_tex = s_fg_hr_rb = 0;
    s_fg_w_fbo = s_fg_w_tex = s_fg_w_rb = 0;
    s_fg_t = HiwTile{};
    s_fg_hr_S = s_fg_w_S = s_fg_w_w = s_fg_t_S = 0;
}

void surface_warm(GLuint fbo)
{
    bind_fb(GL_FRAMEBUFFER, fbo);
    glDisable(GL_SCISSOR_TEST);
    glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
    glClearColor(0, 0, 0, 0);
    glStencilMask(255);
    glClearStencil(0);
    glDepthMask(GL_TRUE);
    glClearDepth(1.0);
    glClear(GL_COLOR_BUFFER_BIT | GL_STENCIL_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    glFlush();
    bind_fb(GL_FRAMEBUFFER, 0);
    fg_cost_skip(2);
}

// The stand-in for the high-resolution surface at its scale; false when it cannot be made.
bool ensure_hr()
{
    if (s_fg_hr_fbo && s_fg_hr_S == s_hr_scale) return true;
    delete_objects(s_fg_hr_fbo, s_fg_hr_tex, s_fg_hr_rb);
    s_fg_hr_S = 0;
    if (s_hr_scale < 1 || !hr_alloc_surface(s_hr_scale, &s_fg_hr_tex, &s_fg_hr_rb, &s_fg_hr_fbo)) return false;
    s_fg_hr_S = s_hr_scale;
    surface_warm(s_fg_hr_fbo);
    return true;
}

// The stand-in for a native-wide surface at the output scale and the wide width.
bool ensure_wide()
{
    if (s_fg_w_fbo && s_fg_w_S == s_out_scale && s_fg_w_w == g_wide_w) return true;
    delete_objects(s_fg_w_fbo, s_fg_w_tex, s_fg_w_rb);
    s_fg_w_S = s_fg_w_w = 0;
    if (s_out_scale < 1 || g_wide_w <= 0 || !wide_alloc_surface(s_out_scale, &s_fg_w_tex, &s_fg_w_rb, &s_fg_w_fbo))
        return false;
    s_fg_w_S = s_out_scale, s_fg_w_w = g_wide_w;
    surface_warm(s_fg_w_fbo);
    return true;
}

// The stand-in for the window tile over [x0, x1) at the window scale.
bool ensure_tile(int x0, int x1)
{
    if (s_fg_t.fbo && s_fg_t.x0 == x0 && s_fg_t.x1 == x1 && s_fg_t_S == s_out_scale) return true;
    hiw_tile_delete(s_fg_t);
    s_fg_t_S = 0;
    if (s_out_scale < 1 || !hiw_tile_make(x0, x1, &s_fg_t)) return false;
    s_fg_t_S = s_out_scale;
    surface_warm(s_fg_t.fbo);
    return true;
}

// Where a generated frame of a picture is drawn: frame generation's surfaces stand in for the
// renderer's high-resolution surface, for the native-wide surface of the displayed frame buffer
// (a picture presented wide) and, in window mode, for the window's tiles (the one holding the
// displayed columns alone). The renderer's names are swapped for the stand-ins' while it draws, so
// its own drawing, clears, centre blits and presents reach them unchanged.
struct Stand {
    GLuint real_hr = 0, gen_hr = 0;
    int slot = -1; // native-wide slot of the displayed frame buffer, -1 none
    GLuint real_wide = 0, gen_wide = 0;
    bool tile = false; // window mode: the tile holding the displayed columns
    HiwTile real_tile{}, gen_tile{};
    // While swapped in: the window's tiles and the slot's stencil extent.
    HiwTile tiles[4]{};
    int ntiles = 0, wst[4] = {};
};

// Finds the renderer's surfaces that show the picture of `L` and makes sure their stand-ins exist;
// false when a surface is missing (a wide picture whose wide width or surface is gone, a window
// display without a tile) or a stand-in cannot be made.
bool stand_find(const FrameCommandLog &L, Stand &st)
{
    st = Stand{};
    if (L.wide) {
        if (g_wide_w <= 0 || g_wide_w != L.wide_w) return false;
        // A slot a dynamic-resolution step left at a larger scale (drawn at its top left) has no
        // stand-in of its shape: nothing is generated for it.
        if (wide_scale_stale()) return false;
        st.slot = wide_slot_of_base(L.dx);
        if (st.slot < 0 || !ensure_wide()) return false;
        st.real_wide = s_wide_fbo[st.slot], st.gen_wide = s_fg_w_fbo;
    }
    if (s_hiw) {
        const HiwTile *t = hiw_tile_holding(L.dx, L.dx + L.dw);
        if (!t || !ensure_tile(t->x0, t->x1)) return false;
        st.tile = true;
        st.real_tile = *t, st.gen_tile = s_fg_t;
    }
    if (!ensure_hr()) return false;
    st.real_hr = s_hr_fbo, st.gen_hr = s_fg_hr_fbo;
    return true;
}

// Exchanges the renderer's surface names with the stand-ins' (its own inverse: in and out alike).
void swap_names(const Stand &st)
{
    std::swap(s_hr_fbo, s_fg_hr_fbo);
    std::swap(s_hr_tex, s_fg_hr_tex);
    std::swap(s_hr_rb, s_fg_hr_rb);
    if (st.slot >= 0) {
        const int i = st.slot;
        std::swap(s_wide_fbo[i], s_fg_w_fbo);
        std::swap(s_wide_tex[i], s_fg_w_tex);
        std::swap(s_wide_rb[i], s_fg_w_rb);
    }
}

void stand_swap_in(Stand &st)
{
    if (st.slot >= 0) {
        const int i = st.slot;
        st.wst[0] = s_wst_x0[i], st.wst[1] = s_wst_y0[i], st.wst[2] = s_wst_x1[i], st.wst[3] = s_wst_y1[i];
    }
    swap_names(st);
    if (st.tile) {
        std::copy(s_hiw_t, s_hiw_t + 4, st.tiles);
        st.ntiles = s_hiw_n;
        s_hiw_t[0] = s_fg_t;
        s_hiw_n = 1;
    }
}

void stand_swap_out(const Stand &st)
{
    swap_names(st);
    if (st.slot >= 0) {
        const int i = st.slot;
        s_wst_x0[i] = st.wst[0], s_wst_y0[i] = st.wst[1], s_wst_x1[i] = st.wst[2], s_wst_y1[i] = st.wst[3];
    }
    if (st.tile) {
        std::copy(st.tiles, st.tiles + 4, s_hiw_t);
        s_hiw_n = st.ntiles;
    }
}

// The surface a picture is shown from, as the reprojection captures and warps it: the native-wide
// surface (its whole width, display positions moved by the wide offset), the window tile, or the
// high-resolution surface; `x` is the displayed columns' first column in it.
struct Picture {
    GLuint real, gen;
    int x, width, ox, scale;
};

Picture picture_of(const Stand &st, const FrameCommandLog &L)
{
    if (st.slot >= 0) return Picture{st.real_wide, st.gen_wide, 0, L.wide_w, L.wide_off, s_out_scale};
    if (st.tile) return Picture{st.real_tile.fbo, st.gen_tile.fbo, L.dx - st.real_tile.x0, L.dw, 0, s_out_scale};
    return Picture{st.real_hr, st.gen_hr, L.dx, L.dw, 0, std::max(s_hr_scale, 1)};
}

// A colour-only copy between framebuffers at the same size, nearest filtering.
void blit2(GLuint read, GLuint draw, int sx, int sy, int dx, int dy, int w, int h)
{
    if (w < 1 || h < 1) return;
    glDisable(GL_SCISSOR_TEST);
    bind_fb(GL_READ_FRAMEBUFFER, read);
    bind_fb(GL_DRAW_FRAMEBUFFER, draw);
    glBlitFramebuffer(sx, sy, sx + w, sy + h, dx, dy, dx + w, dy + h, GL_COLOR_BUFFER_BIT, GL_NEAREST);
    bind_fb(GL_READ_FRAMEBUFFER, 0);
    bind_fb(GL_DRAW_FRAMEBUFFER, 0);
}

// Displayed rows of a log, clipped to VRAM.
void rows_of(const FrameCommandLog &L, int *y0, int *y1)
{
    *y0 = std::max(L.dy, 0);
    *y1 = std::min(L.dy + L.dh, kVramH);
}

// Copies part of the newer picture from the renderer's surfaces into the stand-ins, at the source
// log's rows (the two show the same columns): columns [rx0, rx1) relative to the display x (a
// native-wide surface also holds the margins, from minus the wide offset), rows [r0, r1) relative
// to the first displayed row.
void copy_newer(const Stand &st, const FrameCommandLog &newer, const FrameCommandLog &S, int rx0, int r0, int rx1,
                int r1)
{
    int ny0, ny1, sy0, sy1;
    rows_of(newer, &ny0, &ny1);
    rows_of(S, &sy0, &sy1);
    r0 = std::max(r0, 0), r1 = std::min(r1, ny1 - ny0);
    if (r1 <= r0) return;
    // Column c of the display is column c + at of a surface holding `limit` columns; lo..hi
    // bounds what of the display it shows.
    auto put = [&](GLuint from, GLuint to, int at, int limit, int lo, int hi, int sc) {
        const int a = std::max({rx0, lo, -at}) + at, b = std::min({rx1, hi, limit - at}) + at;
        if (b > a) blit2(from, to, a * sc, (ny0 + r0) * sc, a * sc, (sy0 + r0) * sc, (b - a) * sc, (r1 - r0) * sc);
    };
    put(st.real_hr, st.gen_hr, newer.dx, kVramW, 0, newer.dw, std::max(s_hr_scale, 1));
    if (st.slot >= 0)
        put(st.real_wide, st.gen_wide, newer.wide_off, newer.wide_w, -newer.wide_off, newer.dw + newer.wide_off,
            s_out_scale);
    if (st.tile)
        put(st.real_tile.fbo, st.gen_tile.fbo, newer.dx - st.real_tile.x0, st.real_tile.x1 - st.real_tile.x0, 0,
            newer.dw, s_out_scale);
}

// The whole newer picture behind a generated frame.
void newer_behind(const Stand &st, const FrameCommandLog &newer, const FrameCommandLog &S)
{
    const int m = st.slot >= 0 ? newer.wide_off : 0;
    copy_newer(st, newer, S, -m, 0, newer.dw + m, kVramH);
}

// --- Recording ---

void buffer_note(int x, int y, int w, int h)
{
    for (int i = 0; i < s_fg_nbuf; ++i) {
        int32_t *b = s_fg_buf[i];
        if (b[0] == x && b[1] == y && b[2] == w && b[3] == h) return;
    }
    for (int i = 0; i < s_fg_nbuf; ++i) {
        int32_t *b = s_fg_buf[i];
        if (b[0] == x && b[1] == y) {
            b[2] = w, b[3] = h;
            return;
        }
    }
    if (s_fg_nbuf == 4) {
        std::memmove(s_fg_buf[0], s_fg_buf[1], sizeof s_fg_buf[0] * 3);
        --s_fg_nbuf;
        s_fg_cur_buf = -1;
    }
    int32_t *b = s_fg_buf[s_fg_nbuf++];
    b[0] = x, b[1] = y, b[2] = w, b[3] = h;
}

void present_real();

void rotate()
{
    FrameCommandLog &L = s_fg_l[s_fg_cur];
    L.valid = 1;
    if (s_fg_cur_buf >= 0) {
        const int32_t *b = s_fg_buf[s_fg_cur_buf];
        L.dx = b[0], L.dy = b[1], L.dw = b[2], L.dh = b[3];
    }
    L.wide_w = g_wide_w, L.wide_off = g_wide_off;
    L.out_scale = s_out_scale;
    fg_prims_reset(&L.prims);
    if (!grow32(L.prim_of, L.prim_of_cap, std::max<uint64_t>(L.count, 1), 8192)) {
        L.valid = 0;
    } else {
        std::fill(L.prim_of, L.prim_of + L.count, -1);
        const int bx = L.dx, by = L.dy;
        for (uint32_t i = 0; i < s_fg_nraw && L.valid; ++i) {
            const RawPrim &r = s_fg_raw[i];
            if (!(r.area[0] < bx + L.dw && r.area[2] >= bx && r.area[1] < by + L.dh && r.area[3] >= by)) continue;
            const uint32_t a[4] = {uint32_t(r.area[0] - bx), uint32_t(r.area[1] - by), uint32_t(r.area[2] - bx),
                                   uint32_t(r.area[3] - by)};
            FrameGenPrimitive p{};
            p.cmd_index = r.cmd;
            p.key = fg_hash(r.kind, a, 4);
            p.view = fg_hash(kFnvBasis, a, 4);
            for (int k = 0; k < 4; ++k) p.view_rect[k] = float(int32_t(a[k]));
            for (int k = 0; k < 3; ++k) {
                p.source[k] = r.source[k];
                p.sx[k] = r.x[k] - float(bx), p.sy[k] = r.y[k] - float(by);
                p.pos[k][0] = r.pos[3 * k], p.pos[k][1] = r.pos[3 * k + 1], p.pos[k][2] = r.pos[3 * k + 2];
                p.proj[k] = r.proj[k];
            }
            if (!fg_prims_add(&L.prims, &p)) {
                L.valid = 0;
                break;
            }
            if (r.cmd < L.count) L.prim_of[r.cmd] = int32_t(L.prims.count - 1);
        }
    }
    if (s_fg_partial) {
        L.valid = 0;
        s_fg_partial = 0;
    }
    s_fg_older = s_fg_newer;
    s_fg_newer = s_fg_cur;
    auto used = [&](int i) {
        return i == s_fg_newer || i == s_fg_older || (s_fg_pending && (i == s_fg_pa || i == s_fg_pb));
    };
    int next = -1;
    for (int i = 0; i < 4 && next < 0; ++i)
        if (!used(i)) next = i;
    if (next < 0) {
        if (s_fg_k <= s_fg_n) ++s_fg_flushed;
        present_real();
        for (int i = 0; i < 4 && next < 0; ++i)
            if (i != s_fg_newer && i != s_fg_older) next = i;
    }
    s_fg_cur = next;
    log_restart(s_fg_l[s_fg_cur]);
    staged_clear();
}

// Ties the pending GTE source to a staged primitive when each of its screen positions lies within
// 1.5 pixels of the primitive's, notes the drawing area and appends the record.
void stage_raw(RawPrim &r)
{
    if (s_fg_src_valid) {
        bool near = true;
        for (int k = 0; k < 3 && near; ++k)
            near = std::fabs(float(s_fg_src.xy[2 * k]) - r.x[k]) <= 1.5f &&
                   std::fabs(float(s_fg_src.xy[2 * k + 1]) - r.y[k]) <= 1.5f;
        if (near) {
            for (int k = 0; k < 3; ++k) {
                r.source[k] = s_fg_src.id[k];
                r.proj[k] = float(int32_t(s_fg_src.fourth[k]));
            }
            for (int k = 0; k < 9; ++k) r.pos[k] = float(int32_t(s_fg_src.coords[k]));
        }
    }
    r.area[0] = s_area_x1, r.area[1] = s_area_y1, r.area[2] = s_area_x2, r.area[3] = s_area_y2;
    uint64_t cap = s_fg_rawcap;
    if (grow(s_fg_raw, cap, uint64_t(s_fg_nraw) + 1, 4096)) {
        s_fg_rawcap = uint32_t(cap);
        s_fg_raw[s_fg_nraw++] = r;
    }
}

// The staged primitive of a triangle command (ops 9 to 12).
void stage_triangle(uint16_t op, const int32_t *w, uint32_t cmd)
{
    static const int kXY[4][3] = {{0, 2, 4}, {0, 3, 6}, {0, 4, 8}, {0, 5, 10}};
    const int *at = kXY[op - 9];
    RawPrim r{};
    r.cmd = cmd;
    for (int k = 0; k < 3; ++k) {
        if (s_fg_pc_valid) {
            r.x[k] = float(s_fg_pc[2 * k]) / 65536.0f, r.y[k] = float(s_fg_pc[2 * k + 1]) / 65536.0f;
        } else {
            r.x[k] = float(w[at[k]]), r.y[k] = float(w[at[k] + 1]);
        }
    }
    uint32_t key[8];
    int n = 0;
    switch (op) {
    case 9: key[n++] = 9, key[n++] = uint32_t(w[6]); break;
    case 10: key[n++] = 10; break;
    default:
        for (int k = 0; k < 3; ++k) key[n++] = uint32_t(w[at[k] + 2] & 0xFFFF) | uint32_t(w[at[k] + 3]) << 16;
        key[n++] = op;
        for (int k = 0; k < (op == 11 ? 3 : 4); ++k) key[n++] = uint32_t(w[(op == 11 ? 12 : 15) + k]);
        break;
    }
    r.kind = fg_hash(kFnvBasis, key, n);
    stage_raw(r);
}

// A projected-triangle command's payload: the triangle, then the six words behind its vertex blocks.
void read_projected(const uint8_t *payload, ProjectedTriangle *tri, uint32_t tail[6])
{
    std::memcpy(tri, payload, sizeof *tri);
    std::memcpy(tail, payload + sizeof *tri, 6 * sizeof(uint32_t));
}

// The staged primitive of a projected triangle (op 28): its vertices' projected positions, keyed
// by the texture coordinates in sixteenths and the words behind the vertex blocks.
void stage_projected(const uint8_t *payload, uint32_t cmd)
{
    ProjectedTriangle tri;
    uint32_t tail[6];
    read_projected(payload, &tri, tail);
    RawPrim r{};
    r.cmd = cmd;
    uint32_t key[8];
    int n = 0;
    for (int k = 0; k < 3; ++k) {
        const double *v = tri.v[k];
        r.x[k] = float(v[0] / v[2]), r.y[k] = float(v[1] / v[2]);
        key[n++] = (uint32_t(int64_t(std::floor(16.0 * v[3]))) & 0xFFFFu) |
                   uint32_t(int64_t(std::floor(16.0 * v[4]))) << 16;
    }
    key[n++] = RC_PROJECTED_TRIANGLE;
    for (int k = 0; k < 4; ++k) key[n++] = tail[k];
    r.kind = fg_hash(kFnvBasis, key, n);
    stage_raw(r);
}

void capture(const RenderCommandHeader *h, const void *payload)
{
    const uint16_t op = h->op;
    if (op > 41) return;
    const int32_t *w = words(payload);
    if (op == RC_FG_SOURCE) {
        if (h->payload_bytes >= sizeof s_fg_src) {
            std::memcpy(&s_fg_src, payload, sizeof s_fg_src);
            s_fg_src_valid = 1;
            ++s_fg_src_seen;
        }
        return;
    }
    if (!recorded_op(op)) return;
    int px = -1, py = -1;
    if ((op >= 9 && op <= 17) || op == 28)
        px = s_area_x1, py = s_area_y1;
    else if (op == RC_FILL)
        px = w[0], py = w[1];
    if (px >= 0) {
        int hit = -1;
        for (int i = 0; i < s_fg_nbuf && hit < 0; ++i) {
            const int32_t *b = s_fg_buf[i];
            if (b[0] <= px && px < b[0] + b[2] && b[1] <= py && py < b[1] + b[3]) hit = i;
        }
        if (hit >= 0 && hit != s_fg_cur_buf) {
            if (s_fg_cur_buf < 0) {
                log_restart(s_fg_l[s_fg_cur]);
                staged_clear();
                s_fg_partial = 0;
            } else {
                rotate();
            }
            s_fg_cur_buf = hit;
        }
    }
    FrameCommandLog &L = s_fg_l[s_fg_cur];
    const uint32_t n = h->payload_bytes;
    const uint64_t rec = 8 + ((uint64_t(n) + 3) & ~3ull);
    if (!grow(L.bytes, L.cap, L.used + rec, 1u << 20) ||
        !grow32(L.offsets, L.offsets_cap, uint64_t(L.count) + 1, 8192))
        return;
    uint8_t *p = L.bytes + L.used;
    const uint16_t hd[2] = {op, h->flags};
    std::memcpy(p, hd, 4);
    std::memcpy(p + 4, &n, 4);
    std::memcpy(p + 8, payload, n);
    L.offsets[L.count] = uint32_t(L.used);
    L.used += rec;
    const uint32_t cmd = L.count++;
    if (op == RC_PRECISE_TRIANGLE) {
        s_fg_pc_valid = w[0] != 0;
        if (s_fg_pc_valid) std::memcpy(s_fg_pc, w + 1, sizeof s_fg_pc);
    }
    if (op >= 9 && op <= 12) stage_triangle(op, w, cmd);
    if (op == RC_PROJECTED_TRIANGLE && n >= sizeof(ProjectedTriangle) + 24)
        stage_projected(static_cast<const uint8_t *>(payload), cmd);
    if ((op >= 9 && op <= 12) || op == 28) s_fg_pc_valid = 0, s_fg_src_valid = 0;
}

// --- The held real picture ---

void present_real()
{
    s_fg_pending = false;
    if (!s_fg_real_kept) return;
    s_fg_real_kept = false;
    int W, H;
    window_w_h(&W, &H);
    glDisable(GL_SCISSOR_TEST);
    bind_fb(GL_DRAW_FRAMEBUFFER, 0);
    if (W != s_fg_real_w || H != s_fg_real_h) {
        glViewport(0, 0, W, H);
        glClearColor(0, 0, 0, 1);
        glClear(GL_COLOR_BUFFER_BIT);
    }
    bind_fb(GL_READ_FRAMEBUFFER, s_fg_real_fbo);
    glBlitFramebuffer(0, 0, s_fg_real_w, s_fg_real_h, 0, 0, s_fg_real_w, s_fg_real_h, GL_COLOR_BUFFER_BIT,
                      GL_NEAREST);
    bind_fb(GL_READ_FRAMEBUFFER, 0);
    bind_fb(GL_DRAW_FRAMEBUFFER, 0);
    present_swap_plain();
    s_fg_real_presents.fetch_add(1);
    s_fg_due = fg_next_due(s_fg_due, rt_now_ns(), s_fg_step_ns);
}

// --- Generated frames' cost ---

void timing_decide()
{
    s_fg_timing = (epoxy_gl_version() >= 33 || epoxy_has_gl_extension("GL_ARB_timer_query")) ? 1 : 0;
    if (s_fg_timing) glGenQueries(4, s_fg_queries);
}

int harvest(FgCostSample *out)
{
    int n = 0;
    while (s_fg_timing == 1 && s_fg_q_tail != s_fg_q_head) {
        const GLuint q = s_fg_queries[s_fg_q_tail % 4];
        GLuint ready = 0;
        glGetQueryObjectuiv(q, GL_QUERY_RESULT_AVAILABLE, &ready);
        if (!ready) break;
        GLuint64 ns = 0;
        glGetQueryObjectui64v(q, GL_QUERY_RESULT, &ns);
        out[n++] = FgCostSample{double(ns) * 1e-9, s_fg_query_cpu[s_fg_q_tail % 4]};
        ++s_fg_q_tail;
    }
    return n;
}

// --- Redraw ---

bool overlaps_display(const FrameCommandLog &S)
{
    return s_area_x1 < S.dx + S.dw && s_area_x2 >= S.dx && s_area_y1 < S.dy + S.dh && s_area_y2 >= S.dy;
}

void draw_triangle(uint16_t op, const int32_t *w, const float *X, const float *Y, bool depth_pending)
{
    static const int kXY[4][3] = {{0, 2, 4}, {0, 3, 6}, {0, 4, 8}, {0, 5, 10}};
    const int *at = kXY[op - 9];
    int xi[3], yi[3];
    bool whole = true;
    for (int k = 0; k < 3; ++k) {
        xi[k] = int(std::floor(X[k] + 0.5f)), yi[k] = int(std::floor(Y[k] + 0.5f));
        whole = whole && float(xi[k]) == X[k] && float(yi[k]) == Y[k];
    }
    const RendererBackend &B = GL_BACKEND;
    if (!whole || depth_pending) {
        int32_t p[6];
        for (int k = 0; k < 3; ++k)
            p[2 * k] = int32_t(std::lround(double(X[k]) * 65536.0)),
                  p[2 * k + 1] = int32_t(std::lround(double(Y[k]) * 65536.0));
        B.set_precise_triangle(1, p[0], p[1], p[2], p[3], p[4], p[5]);
    }
    int32_t v[19];
    std::memcpy(v, w, sizeof(int32_t) * (op == 9 ? 7 : op == 10 ? 9 : op == 11 ? 15 : 19));
    for (int k = 0; k < 3; ++k) v[at[k]] = xi[k], v[at[k] + 1] = yi[k];
    auto u16 = [&](int k) { return uint16_t(v[k]); };
    switch (op) {
    case 9: B.draw_flat_triangle(v[0], v[1], v[2], v[3], v[4], v[5], u16(6)); break;
    case 10: B.draw_gouraud_triangle(v[0], v[1], u16(2), v[3], v[4], u16(5), v[6], v[7], u16(8)); break;
    case 11:
        B.draw_textured_triangle(v[0], v[1], v[2], v[3], v[4], v[5], v[6], v[7], v[8], v[9], v[10], v[11], u16(12),
                                 u16(13), u16(14));
        break;
    default:
        B.draw_shaded_textured_triangle(v[0], v[1], v[2], v[3], uint32_t(v[4]), v[5], v[6], v[7], v[8],
                                        uint32_t(v[9]), v[10], v[11], v[12], v[13], uint32_t(v[14]), u16(15),
                                        u16(16), u16(17), v[18]);
        break;
    }
}

// A projected triangle (op 28) at display positions X, Y (display origin added): each vertex's
// homogeneous position scaled to its placed place, its depth and attributes as recorded. A vertex
// left where it was recorded (or whose recorded projection had no finite position, being behind
// the camera) keeps its recorded block exactly.
void draw_projected(const uint8_t *payload, const FrameGenPrimitive &p, int bx, int by, const float *X, const float *Y)
{
    ProjectedTriangle tri;
    uint32_t tail[6];
    read_projected(payload, &tri, tail);
    for (int k = 0; k < 3; ++k) {
        const bool kept = (X[k] == p.sx[k] && Y[k] == p.sy[k]) || !has_screen_pos(p, k);
        if (kept) continue;
        const double w = tri.v[k][2];
        tri.v[k][0] = (double(X[k]) + bx) * w, tri.v[k][1] = (double(Y[k]) + by) * w;
    }
    gl_renderer_draw_projected_triangle(&tri, uint16_t(tail[0]), uint16_t(tail[1]), uint16_t(tail[2]), int32_t(tail[3]),
                                        int32_t(tail[4]), int32_t(tail[5]));
}

// Objects only: whether triangle i (op) of S is drawn again, and where (display-relative). A
// triangle belongs to the view of its first vertex that has one; until a view had a triangle with
// a camera-placed vertex its triangles are not drawn. Afterwards small textured moving objects are,
// each vertex moved along its own path to the phase.
bool moving_object(const FrameGenPrimitiveList &L, uint32_t i, uint16_t op, double f, bool had_camera[5], float *x,
                   float *y)
{
    const VertexPlacement *V = &s_fg_place[3 * size_t(i)];
    int view = 4;
    bool camera = false;
    for (int k = 0; k < 3; ++k) {
        if (view == 4 && V[k].view >= 0) view = std::min<int>(V[k].view, 4);
        camera = camera || V[k].kind == PLACE_CAMERA;
    }
    if (!had_camera[view]) {
        had_camera[view] = camera;
        return false;
    }
    const FrameGenPrimitive &p = L.items[i];
    if (!(op == RC_TEXTURED_TRIANGLE || op == RC_SHADED_TEXTURED_TRIANGLE || op == RC_PROJECTED_TRIANGLE) ||
        !rp_is_car(&L, i))
        return false;
    const float bw = std::max({p.sx[0], p.sx[1], p.sx[2]}) - std::min({p.sx[0], p.sx[1], p.sx[2]});
    const float bh = std::max({p.sy[0], p.sy[1], p.sy[2]}) - std::min({p.sy[0], p.sy[1], p.sy[2]});
    if (bw > 64 || bh > 96) return false;
    for (int k = 0; k < 3; ++k) {
        const float *P = p.pos[k], *r = V[k].ref_pos;
        double pf[3];
        for (int a = 0; a < 3; ++a) pf[a] = r[a] + (double(P[a]) - r[a]) * f;
        if (P[2] < 1.0f || pf[2] < 1.0) return false;
        const double q = p.proj[k];
        x[k] = float(p.sx[k] + q * (pf[0] / pf[2] - double(P[0]) / P[2]));
        y[k] = float(p.sy[k] + q * (pf[1] / pf[2] - double(P[1]) / P[2]));
    }
    return true;
}

void replay_drawing(const FrameCommandLog *R, const FrameCommandLog &S, double f, GLuint wide_target);

// Draws the recorded picture S again for phase f (R the other picture, may be null), into the
// native-wide surface `wide_target` (0: none) where S drew into the surface of its display. The
// HD texture session dumps no texture a redraw samples: what it samples is VRAM as it is now, not
// as the title drew with it.
void replay(const FrameCommandLog *R, const FrameCommandLog &S, double f, GLuint wide_target)
{
    gpu_hd_textures_suppress_dumps(1);
    replay_drawing(R, S, f, wide_target);
    gpu_hd_textures_suppress_dumps(0);
}

void replay_drawing(const FrameCommandLog *R, const FrameCommandLog &S, double f, GLuint wide_target)
{
    s_fg_margin = EdgeGaps{};
    const uint32_t np = S.prims.count;
    s_fg_px.resize(size_t(np) * 3);
    s_fg_py.resize(size_t(np) * 3);
    float *X = s_fg_px.data(), *Y = s_fg_py.data();
    const bool objects = s_fg_replay_objects_only;
    const bool placed = s_fg_place.size() == size_t(np) * 3;
    bool marks = false; // the reprojection's HUD marks apply (objects only)
    auto recorded = [&] {
        for (uint32_t i = 0; i < np; ++i)
            for (int k = 0; k < 3; ++k) X[3 * i + k] = S.prims.items[i].sx[k], Y[3 * i + k] = S.prims.items[i].sy[k];
    };
    if (!objects && s_fg_placed && placed) {
        fg_cam_place(&S.prims, &s_fg_fit, s_fg_place.data(), f, X, Y, &s_fg_margin);
        if (R) fg_hud_lerp(&S.prims, &R->prims, 1.0 - f, X, Y, 24.0f);
    } else if (objects && R && s_rp_needle_n == np) {
        recorded();
        fg_hud_lerp(&S.prims, &R->prims, 1.0 - f, X, Y, 24.0f);
        marks = true;
    } else {
        recorded();
    }
    // Objects only: per view (4 = none), whether a triangle with a camera-placed vertex came yet.
    bool had_camera[5] = {};
    const FrameGenState &st0 = S.start;
    // Only the surface of S's own frame buffer is drawn into again.
    const auto own = [&](int base) { return wide_target && base == S.dx; };
    const bool own_wide = st0.v[ST_WIDE_CUR] && own(st0.v[ST_WIDE_BASE]);
    state_apply(st0, own_wide ? wide_target : 0);
    const RendererBackend &B = GL_BACKEND;
    bool drawn = false, depth_pending = false;
    for (uint32_t c = 0; c < S.count; ++c) {
        const uint8_t *rec = S.bytes + S.offsets[c];
        uint16_t hd[2];
        std::memcpy(hd, rec, 4);
        const uint16_t op = hd[0];
        const int32_t *w = words(rec + 8);
        s_rthx_prim = hd[1] & 1, s_rthx_tagged = (hd[1] >> 1) & 1, s_rthx_backdrop = (hd[1] >> 2) & 3;
        auto f32 = [&](int k) {
            float v;
            std::memcpy(&v, rec + 8 + 4 * k, 4);
            return v;
        };
        const bool inside = !objects && overlaps_display(S);
        switch (op) {
        case RC_SEMI_TRANSPARENCY: B.set_semi_transparency(w[0], w[1]); break;
        case RC_COLOR_MODULATION: B.set_color_modulation(w[0], w[1], w[2], w[3]); break;
        case RC_MASK_BITS: B.set_mask_bits(w[0], w[1]); break;
        case RC_TEXTURE_WINDOW: B.set_texture_window(uint32_t(w[0])); break;
        case RC_PERSPECTIVE_TRIANGLE:
            if (w[0] && f32(1) > 0 && f32(2) > 0 && f32(3) > 0) B.set_perspective_triangle(1, f32(1), f32(2), f32(3));
            break;
        case RC_DEPTH_TRIANGLE:
            if (w[0] && f32(1) > 0 && f32(2) > 0 && f32(3) > 0) {
                B.set_depth_triangle(1, f32(1), f32(2), f32(3));
                depth_pending = true;
            }
            break;
        case RC_FILL:
            if (!objects && drawn && w[0] < S.dx + S.dw && w[0] + w[2] > S.dx && w[1] < S.dy + S.dh && w[1] + w[3] > S.dy)
                B.fill_rect(w[0], w[1], w[2], w[3], uint16_t(w[4]));
            break;
        case RC_FLAT_RECT:
            if (inside) B.draw_flat_rect(w[0], w[1], w[2], w[3], uint16_t(w[4])), drawn = true;
            break;
        case RC_TEXTURED_RECT:
            if (inside)
                B.draw_textured_rect(w[0], w[1], w[2], w[3], w[4], w[5], uint16_t(w[6]), uint16_t(w[7]),
                                     uint16_t(w[8])),
                    drawn = true;
            break;
        case RC_TEXTURED_RECT_SCALED:
            if (inside)
                B.draw_textured_rect_scaled(w[0], w[1], w[2], w[3], w[4], w[5], w[6], w[7], uint16_t(w[8]),
                                            uint16_t(w[9]), uint16_t(w[10])),
                    drawn = true;
            break;
        case RC_LINE:
            if (inside) B.draw_line(w[0], w[1], w[2], w[3], uint16_t(w[4])), drawn = true;
            break;
        case RC_SHADED_LINE:
            if (inside) B.draw_shaded_line(w[0], w[1], uint16_t(w[2]), w[3], w[4], uint16_t(w[5])), drawn = true;
            break;
        case RC_DRAW_AREA: B.set_draw_area(w[0], w[1], w[2], w[3]); break;
        case RC_DRAW_OFFSET: B.set_draw_offset(w[0], w[1]); break;
        case RC_WIDESCREEN_MODE: s_rths_flat_bd = w[0], s_rths_vp_w = w[1], s_rths_bg_full = w[2]; break;
        case RC_DITHER: B.set_dither(w[0] != 0); break;
        case RC_WIDE_SET_VIEW:
            if (B.wide_set_view) B.wide_set_view(w[0], w[1], w[2], w[3]);
            break;
        case RC_WIDE_SET_TARGET:
            flush_batches();
            g_wide_cur = own(w[0]) ? wide_target : 0;
            g_wide_cur_base = w[0];
            break;
        case RC_WIDE_DISABLE_TARGET:
            flush_batches();
            g_wide_cur = 0;
            break;
        case RC_WIDE_CLEAR:
            if (!objects && own(w[0]) && B.wide_clear) B.wide_clear(w[0], w[1], w[2], uint16_t(w[3]));
            break;
        case RC_WIDE_CLEAR_MARGINS:
            if (!objects && own(w[0]) && B.wide_clear_margins)
                B.wide_clear_margins(w[0], w[1], w[2], uint16_t(w[3]), w[4]);
            break;
        case RC_FLAT_TRIANGLE:
        case RC_GOURAUD_TRIANGLE:
        case RC_TEXTURED_TRIANGLE:
        case RC_SHADED_TEXTURED_TRIANGLE:
        case RC_PROJECTED_TRIANGLE: {
            const int32_t i = S.prim_of && c < S.count ? S.prim_of[c] : -1;
            bool ok = i >= 0 && uint32_t(i) < np;
            float x[3], y[3];
            if (ok && objects && !(marks && s_rp_needle[i]))
                ok = placed && moving_object(S.prims, uint32_t(i), op, f, had_camera, x, y);
            else
                for (int k = 0; k < 3 && ok; ++k) {
                    x[k] = X[3 * i + k], y[k] = Y[3 * i + k];
                    // A projected vertex without a recorded position (depth 0) keeps its block.
                    const FrameGenPrimitive &p = S.prims.items[i];
                    ok = (std::isfinite(x[k]) && std::isfinite(y[k])) ||
                         (op == RC_PROJECTED_TRIANGLE && !has_screen_pos(p, k));
                }
            if (ok && op == RC_PROJECTED_TRIANGLE) {
                draw_projected(rec + 8, S.prims.items[i], S.dx, S.dy, x, y);
                drawn = true;
            } else if (ok) {
                for (int k = 0; k < 3; ++k) x[k] += float(S.dx), y[k] += float(S.dy);
                draw_triangle(op, w, x, y, depth_pending);
                drawn = true;
            }
            B.set_precise_triangle(0, 0, 0, 0, 0, 0, 0);
            B.set_perspective_triangle(0, 0, 0, 0);
            B.set_depth_triangle(0, 0, 0, 0);
            depth_pending = false;
            break;
        }
        default: break; // the rest draws nothing in a redraw
        }
    }
    s_rthx_prim = s_rthx_tagged = s_rthx_backdrop = 0;
    flush_batches();
}

// The strips at the edges of each fitted view that the placed geometry uncovered, taken from the
// newer picture into the stand-ins.
void edge_strips(const Stand &st, const FrameCommandLog &newer, const FrameCommandLog &S)
{
    int y0, y1;
    rows_of(S, &y0, &y1);
    const int top = S.dy - y0, rows = y1 - y0; // display row 0 as a row of the displayed rows
    for (uint32_t v = 0; v < s_fg_fit.view_count && v < 4; ++v) {
        const float *r = s_fg_fit.views[v].rect;
        const int L = int(r[0]), T = std::max(int(r[1]) + top, 0);
        const int Rr = int(r[2]), B = std::min(int(r[3]) + top, rows - 1);
        if (Rr < L || B < T) continue;
        const float *g = s_fg_margin.gap[v];
        auto width = [](float gap) { return int(std::ceil(gap)) + 1; };
        if (g[0] > 0) copy_newer(st, newer, S, L, T, L + width(g[0]), B + 1);
        if (g[1] > 0) copy_newer(st, newer, S, L, T, Rr + 1, T + width(g[1]));
        if (g[2] > 0) copy_newer(st, newer, S, Rr - width(g[2]) + 1, T, Rr + 1, B + 1);
        if (g[3] > 0) copy_newer(st, newer, S, L, B - width(g[3]) + 1, Rr + 1, B + 1);
    }
}

// Everything of the renderer that a generated frame disturbs.
struct Saved {
    FrameGenState state;
    GLuint wide_cur;
    TrackerBook book;
    DepthBook depth;
    int hiw_last[2];
    bool wide_fast;
};

void save(Saved &s)
{
    state_take(s.state);
    s.wide_cur = g_wide_cur;
    tracker_book_save(s.book);
    depth_book_save(s.depth);
    s.hiw_last[0] = s_hiw_last_x0, s.hiw_last[1] = s_hiw_last_x1;
    s.wide_fast = s_wide_fast;
}

void restore(const Saved &s)
{
    s_wide_fast = s.wide_fast;
    state_apply(s.state, s.wide_cur);
    tracker_book_restore(s.book);
    depth_book_restore(s.depth);
    s_hiw_last_x0 = s.hiw_last[0], s_hiw_last_x1 = s.hiw_last[1];
}

// Everything queued for the renderer's surfaces reaches them (the window's tiles included).
void flush_all()
{
    flush_batches();
    flush_cpu_upload();
    pack_flush();
    hiw_flush_queue();
}

// Swaps the stand-ins in for drawing S's rows: the stencils there are stale (only colour was
// copied), and nothing of the real depth applies.
void begin_drawing(Stand &st, const FrameCommandLog &S)
{
    int sy0, sy1;
    rows_of(S, &sy0, &sy1);
    stand_swap_in(st);
    s_stencil_valid = false;
    rect_add(s_stencil_stale, S.dx, sy0, S.dx + S.dw - 1, sy1 - 1);
    if (st.slot >= 0) wst_add(st.slot, 0, sy0, g_wide_w, sy1);
    present_dirty_rect(S.dx, sy0, S.dx + S.dw - 1, sy1 - 1, 1);
    depth_request_clear(0);
    s_fg_drawing = true;
}

void end_drawing(const Stand &st, const Saved &saved)
{
    flush_batches();
    hiw_flush_queue();
    s_fg_drawing = false;
    stand_swap_out(st);
    restore(saved);
}

// Makes and shows one in-between frame at `phase`; true when one was shown.
bool generate(double phase)
{
    if (s_fg_pa < 0 || s_fg_pb < 0) return false;
    const FrameCommandLog &older = s_fg_l[s_fg_pa], &newer = s_fg_l[s_fg_pb];
    if (!older.valid || !newer.valid) return false;
    flush_all();
    Stand st;
    if (!stand_find(newer, st)) return false;
    const FrameCommandLog &S = s_fg_src_older ? older : newer;
    const FrameCommandLog *R = s_fg_src_older ? &newer : &older;
    if (s_fg_src_older) phase = 1.0 - phase;
    int sy0, sy1, ny0, ny1;
    rows_of(S, &sy0, &sy1);
    rows_of(newer, &ny0, &ny1);
    if (S.dx != newer.dx || S.dw != newer.dw || S.wide != newer.wide || sy1 - sy0 != ny1 - ny0 || sy1 <= sy0)
        return false;
    Saved saved;
    save(saved);
    const bool wide = st.slot >= 0;
    // The newer picture stands behind everything the replay does not draw; a reprojection puts
    // its own captured copy there.
    const Picture pic = picture_of(st, newer);
    const bool warp = s_fg_reproject && !s_fg_src_older && s_fg_placed && rp_holds(newer, pic.width, pic.scale);
    if (!warp) newer_behind(st, newer, S);
    begin_drawing(st, S);
    bool reprojected = false;
    if (warp) {
        flush_batches();
        reprojected = fg_reproject(S, R, phase, pic.gen, pic.x, sy0, pic.width, sy1 - sy0, float(pic.ox), pic.scale) != 0;
        if (!reprojected) newer_behind(st, newer, S);
    }
    // A warped native-wide surface is shown whole: its centre is not taken from the
    // high-resolution surface, and moving objects are drawn into all of it.
    if (reprojected && wide) s_wide_fast = false;
    // After a reprojection only moving objects and moving HUD elements are drawn again.
    s_fg_replay_objects_only = reprojected;
    replay(R, S, phase, wide ? st.gen_wide : 0);
    s_fg_replay_objects_only = false;
    hiw_flush_queue();
    if (s_fg_placed && !reprojected) edge_strips(st, newer, S);
    s_fg_presenting = true;
    if (wide)
        gl_renderer_present_wide_fbo(S.dx, S.dy, S.dh, newer.p1);
    else
        gl_renderer_present_vram(S.dx, S.dy, S.dw, S.dh, newer.p1, newer.p2);
    s_fg_presenting = false;
    end_drawing(st, saved);
    return true;
}

uint64_t tick(void *, uint64_t now)
{
    if (!s_fg_pending) return 0;
    if (!s_fg_force) {
        const int64_t ahead = rt_frames_ahead();
        const uint64_t bp = rt_backpressure_events();
        if (ahead > 0 || bp != s_fg_bp_seen) {
            const bool new_bp = bp != s_fg_bp_seen;
            const bool recent = s_fg_last_gen_ns && fg_clock_s() - double(s_fg_last_gen_ns) * 1e-9 < 0.5;
            if (ahead > 1 && !new_bp && recent) {
                ++s_fg_trip_behind;
                fg_ceiling_trip_frames(s_fg_n);
            } else if (s_fg_k > s_fg_n) {
            } else {
                ++(new_bp ? s_fg_end_bp : s_fg_end_ahead);
                ++s_fg_flushed;
            }
            s_fg_bp_seen = bp;
            present_real();
            return 0;
        }
    }
    if (now < s_fg_due) return s_fg_due;
    if (s_fg_k > s_fg_n) {
        present_real();
        return 0;
    }
    // Forced mode makes every planned frame at its place in the plan, however late the render
    // thread runs (a loaded machine, a slow real picture); otherwise the clock decides the phase,
    // and a frame that could no longer be shown within the guest picture's period ends the plan.
    const double phase = s_fg_force ? double(s_fg_k) / double(s_fg_n + 1)
                                    : fg_clock_phase(now - s_fg_t0, s_fg_step_ns, s_fg_flip_ns);
    if (phase == 0.0) {
        ++s_fg_flushed;
        ++s_fg_end_phase;
        present_real();
        return 0;
    }
    gl_rth_cost_pause();
    if (s_fg_reproject) rp_resources(); // without its programs the method becomes redraw
    if (s_fg_timing < 0) timing_decide();
    const bool query = s_fg_timing == 1 && s_fg_q_head - s_fg_q_tail < 4;
    if (query) glBeginQuery(GL_TIME_ELAPSED, s_fg_queries[s_fg_q_head % 4]);
    const uint64_t c0 = rt_now_ns();
    rth_overlay_snapshot(s_fg_real_p.empty() ? nullptr : s_fg_real_p.data());
    s_fg_last_phase = phase;
    const bool made = generate(phase);
    rth_overlay_snapshot(nullptr);
    const double cpu = double(rt_now_ns() - c0) * 1e-9;
    if (query) {
        glEndQuery(GL_TIME_ELAPSED);
        s_fg_query_cpu[s_fg_q_head % 4] = cpu;
        ++s_fg_q_head;
    }
    if (made) {
        s_fg_generated.fetch_add(1);
        fg_note_generated(fg_clock_s(), cpu);
    }
    gl_rth_cost_resume();
    ++s_fg_k;
    s_fg_due = fg_next_due(s_fg_due, now, s_fg_step_ns);
    return s_fg_due;
}

// --- Flip ---

const char *pair_reason(const FrameCommandLog &o, const FrameCommandLog &n)
{
    if (!o.valid) return "older list invalid";
    if (!n.valid) return "newer list invalid";
    if (o.dw != n.dw || o.dh != n.dh) {
        std::snprintf(s_fg_why, sizeof s_fg_why, "display size changed %dx%d@%d,%d -> %dx%d@%d,%d", o.dw, o.dh, o.dx,
                      o.dy, n.dw, n.dh, n.dx, n.dy);
        return s_fg_why;
    }
    if (o.wide_w != n.wide_w) return "wide width changed";
    if (o.out_scale < 1) return "no scale";
    return "";
}

// The camera fit between the two newest logs and the placement of the source log's vertices for
// the first in-between frame; false when the fit is rejected.
bool fit(const FrameCommandLog &older, const FrameCommandLog &newer, int n)
{
    CameraFitParams P;
    fg_cam_defaults(&P);
    if (s_fg_reproject) {
        // The warp moves what it can and keeps the rest: partial fits do, small views stay still.
        P.allow_partial = 1;
        P.freeze_small_views = 1;
        P.min_inlier_ratio = 0.3f;
    }
    const uint64_t t0 = rt_now_ns();
    const FrameCommandLog *src = &newer;
    s_fg_src_older = 0;
    s_fg_placed = false;
    int ok = 0;
    if (s_fg_reproject) {
        // Reprojection warps the newer picture: the older frame is the reference.
        s_fg_place.resize(size_t(newer.prims.count) * 3 + 3);
        ok = fg_cam_fit(&older.prims, &newer.prims, &P, &s_fg_fit, s_fg_place.data());
    } else {
        s_fg_place.resize(size_t(older.prims.count) * 3 + 3);
        ok = fg_cam_fit(&newer.prims, &older.prims, &P, &s_fg_fit, s_fg_place.data());
    }
    if (!s_fg_reproject) {
        // Redraw places the older frame when the camera moved forward into it, else the newer.
        if (ok) {
            uint32_t best = 0;
            for (uint32_t v = 1; v < s_fg_fit.view_count; ++v)
                if (s_fg_fit.views[v].sources > s_fg_fit.views[best].sources) best = v;
            ok = s_fg_fit.view_count > 0 && s_fg_fit.views[best].translation[2] > 0;
        }
        if (ok) {
            src = &older;
            s_fg_src_older = 1;
        } else {
            s_fg_place.resize(size_t(newer.prims.count) * 3 + 3);
            ok = fg_cam_fit(&older.prims, &newer.prims, &P, &s_fg_fit, s_fg_place.data());
        }
    }
    // A wide picture's views across the whole display reach into its margins.
    if (src->wide)
        for (uint32_t v = 0; v < s_fg_fit.view_count && v < 4; ++v) {
            float *r = s_fg_fit.views[v].rect;
            if (r[0] <= 0 && r[2] >= float(src->dw - 1)) r[0] -= float(src->wide_off), r[2] += float(src->wide_off);
        }
    s_fg_match_ms = double(rt_now_ns() - t0) * 1e-6;
    s_fg_place.resize(size_t(src->prims.count) * 3);
    if (!ok) {
        ++s_fg_rejected;
        s_fg_reject_why = s_fg_fit.reason;
        return false;
    }
    s_fg_px.resize(size_t(src->prims.count) * 3);
    s_fg_py.resize(size_t(src->prims.count) * 3);
    EdgeGaps gaps{};
    fg_cam_place(&src->prims, &s_fg_fit, s_fg_place.data(), 1.0 / (n + 1), s_fg_px.data(), s_fg_py.data(), &gaps);
    if (s_fg_fit.near_clamped > 0) {
        s_fg_fit.ok = 0;
        s_fg_fit.reason = "camera passes through geometry";
        ++s_fg_rejected;
        s_fg_reject_why = s_fg_fit.reason;
        return false;
    }
    s_fg_placed = true;
    return true;
}

// Under reprojection, the newer picture as its present left it, from the surface it was shown
// from (a native-wide surface's centre refreshed from the high-resolution surface first).
void capture_newer(const FrameCommandLog &newer)
{
    Stand st;
    if (!stand_find(newer, st)) return;
    hiw_flush_queue();
    if (st.slot >= 0) wide_blit_center(st.real_wide, newer.dx);
    const Picture pic = picture_of(st, newer);
    rp_capture(newer, pic.real, pic.x, pic.width, pic.scale);
}

uint64_t on_present(uint16_t op, const void *payload)
{
    const uint64_t t_cmd = rt_now_ns();
    int32_t a[8] = {};
    rth_present_args(payload, a);
    // A native-wide present shows the frame buffer at its base x: its 4:3 width is the wide width
    // less both margins.
    const int span = g_wide_w - 2 * g_wide_off;
    const int X = a[0], Y = a[1], W = op == RC_PRESENT_VRAM ? a[2] : span > 0 ? span : 320;
    const int H = op == RC_PRESENT_VRAM ? a[3] : a[2];
    const bool stale = gl_rth_present_stale();
    if (s_fg_broken) {
        s_fg_broken = 0;
        for (int i = 0; i < 4; ++i)
            if (i != s_fg_cur) s_fg_l[i].valid = 0;
        s_fg_have_last = false;
        s_fg_partial = 1;
    }
    buffer_note(X, Y, W, H);
    if (s_fg_have_last && X == s_fg_last_dx && Y == s_fg_last_dy) {
        ++s_fg_dups;
        ++s_fg_vblanks;
        if (s_fg_pending) return 0;
        gl_rth_present_or_drop(op, payload);
        return 0;
    }
    ++s_fg_vblanks;
    if (s_fg_pending) {
        if (s_fg_k <= s_fg_n) ++s_fg_flushed;
        present_real();
    }
    ++s_fg_flips;
    s_fg_flip_vb = s_fg_have_last ? std::min(s_fg_vblanks, 4) : 1;
    s_fg_vblanks = 0;
    s_fg_last_dx = X, s_fg_last_dy = Y;
    s_fg_have_last = true;
    if (s_fg_cur_buf >= 0 && s_fg_buf[s_fg_cur_buf][0] == X && s_fg_buf[s_fg_cur_buf][1] == Y) {
        rotate();
        s_fg_cur_buf = -1;
    }
    FrameCommandLog &newer = s_fg_l[s_fg_newer];
    const FrameCommandLog &older = s_fg_l[s_fg_older];
    bool usable = true;
    if (!newer.valid || (newer.dx == X && newer.dy == Y)) {
        newer.wide = op == RC_PRESENT_WIDE;
        newer.p1 = op == RC_PRESENT_VRAM ? a[4] : a[3];
        newer.p2 = op == RC_PRESENT_VRAM ? a[5] : 0;
    } else {
        s_fg_noplan_why = "newer list is another buffer";
        usable = false;
    }
    if (usable) {
        s_fg_noplan_why = pair_reason(older, newer);
        usable = !s_fg_noplan_why[0];
    }
    if (usable) {
        Stand st;
        stand_find(newer, st); // the generation surfaces are made now, not at the first tick
    }
    RenderThreadStats st{};
    rt_get_stats(&st);
    FgCostSample samples[4];
    FgFlipInputs in{};
    in.now_s = fg_clock_s();
    in.cadence = s_fg_flip_vb;
    in.wait_ns_total = st.backpressure_ns + st.ring_full_ns;
    in.behind = stale;
    in.recorded_ok = usable;
    in.samples = samples;
    in.sample_count = harvest(samples);
    const int n = fg_plan_flip(in);
    if (n > 0 && (fit(older, newer, n) || s_fg_force)) {
        if (!s_fg_placed) s_fg_src_older = 0;
        // Hold the real picture: the present runs, its swap lands in the real-picture framebuffer.
        const uint32_t bytes = rth_present_bytes(payload);
        s_fg_real_p.assign(static_cast<const uint8_t *>(payload), static_cast<const uint8_t *>(payload) + bytes);
        s_fg_real_op = op;
        s_fg_real_kept = false;
        s_fg_capture_real = true;
        present_force_next();
        rth_present_payload(op, payload);
        s_fg_capture_real = false;
        gl_rth_present_shown();
        if (s_fg_reproject) capture_newer(newer);
        s_fg_pa = s_fg_older, s_fg_pb = s_fg_newer;
        s_fg_k = 1;
        s_fg_n = n;
        s_fg_t0 = t_cmd;
        const double T = double(s_fg_flip_vb) / (s_fg_guest_hz.load() > 1.0 ? s_fg_guest_hz.load() : 59.94);
        s_fg_flip_ns = uint64_t(T * 1e9);
        s_fg_step_ns = uint64_t(fg_step_s(T, s_fg_refresh_hz.load(), n) * 1e9);
        if (s_fg_due < s_fg_t0 || s_fg_due > s_fg_t0 + s_fg_step_ns) s_fg_due = s_fg_t0;
        s_fg_pending = true;
        s_fg_bp_seen = rt_backpressure_events();
        const uint64_t due = tick(nullptr, rt_now_ns());
        if (due) rt_tick_at(due);
        return 0;
    }
    s_fg_last_n = 0;
    gl_rth_present_or_drop(op, payload);
    return 0;
}

void reset()
{
    for (FrameCommandLog &L : s_fg_l) L.valid = 0;
    s_fg_cur = 2, s_fg_newer = 1, s_fg_older = 0;
    s_fg_nbuf = 0, s_fg_cur_buf = -1;
    s_fg_have_last = false, s_fg_vblanks = 0;
    s_fg_partial = 0, s_fg_broken = 0;
    s_fg_pending = false, s_fg_real_kept = false;
    s_fg_pa = s_fg_pb = -1;
    log_restart(s_fg_l[s_fg_cur]);
    staged_clear();
}

// The context leaves the render thread: a running plan ends with the real picture, and what the
// emulation thread does while it holds the context (drawing that is not recorded, a switch of
// VRAM authority) is in no log, so the next present starts the history afresh.
void context_give()
{
    if (s_fg_pending) {
        if (s_fg_k <= s_fg_n) ++s_fg_flushed;
        present_real();
    }
    s_fg_broken = 1;
}

int hook_on() { return s_fg_on.load(); }

const GlRthFrameGenHooks kHooks = {
    tick, hook_on, reset, capture, on_present, context_give, fg_pace_boundary, nullptr,
};

struct Install {
    Install() { gl_rth_set_frame_gen_hooks(&kHooks); }
} s_install;

} // namespace

void fg_rt_switched(bool release)
{
    reset();
    s_fg_placed = false;
    if (!release) return;
    if (s_ctx) {
        delete_surfaces();
        delete_real();
        rp_free();
    } else {
        rp_forget();
        forget_surfaces();
        s_fg_real_fbo = s_fg_real_tex = 0, s_fg_real_w = s_fg_real_h = 0;
    }
    s_fg_real_p.clear();
    s_fg_real_p.shrink_to_fit();
}

void fg_rt_forget()
{
    forget_surfaces();
    s_fg_real_fbo = s_fg_real_tex = 0, s_fg_real_w = s_fg_real_h = 0;
    s_fg_timing = -1;
    s_fg_q_head = s_fg_q_tail = 0;
    rp_forget();
    s_fg_pending = false, s_fg_real_kept = false;
}

bool fg_swap_capture()
{
    if (!s_fg_capture_real || !on_render_thread()) return false;
    int W, H;
    if (!window_w_h(&W, &H)) return false;
    if (!s_fg_real_fbo || W != s_fg_real_w || H != s_fg_real_h) {
        delete_real();
        s_fg_real_tex = make_texture(GL_RGBA8, W, H, GL_RGBA, GL_UNSIGNED_BYTE);
        glGenFramebuffers(1, &s_fg_real_fbo);
        bind_fb(GL_FRAMEBUFFER, s_fg_real_fbo);
        glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, s_fg_real_tex, 0);
        const bool complete = fbo_complete(s_fg_real_fbo);
        bind_fb(GL_FRAMEBUFFER, 0);
        if (!complete) {
            delete_real();
            return false;
        }
        s_fg_real_w = W, s_fg_real_h = H;
    }
    blit2(0, s_fg_real_fbo, 0, 0, 0, 0, W, H);
    s_fg_real_kept = true;
    return true;
}

bool fg_redraw_newest(std::vector<uint32_t> &redrawn, std::vector<uint32_t> &real, int *w, int *h)
{
    const FrameCommandLog &S = s_fg_l[s_fg_newer];
    if (!s_ctx || !S.valid || S.dw < 1 || S.dh < 1) return false;
    flush_all();
    Stand st;
    if (!stand_find(S, st)) return false;
    for (GLuint fbo : {st.gen_hr, st.gen_wide, st.gen_tile.fbo})
        if (fbo) surface_warm(fbo);
    const Picture pic = picture_of(st, S);
    int y0, y1;
    rows_of(S, &y0, &y1);
    *w = pic.width * pic.scale, *h = (y1 - y0) * pic.scale;
    auto read = [&](GLuint fbo, std::vector<uint32_t> &out) {
        out.assign(size_t(*w) * size_t(*h), 0);
        bind_fb(GL_READ_FRAMEBUFFER, fbo);
        glReadPixels(pic.x * pic.scale, y0 * pic.scale, *w, *h, GL_RGBA, GL_UNSIGNED_BYTE, out.data());
        bind_fb(GL_READ_FRAMEBUFFER, 0);
    };
    Saved saved;
    save(saved);
    const bool placed = s_fg_placed;
    s_fg_placed = false;
    begin_drawing(st, S);
    replay(nullptr, S, 1.0, st.gen_wide);
    hiw_flush_queue();
    // A native-wide picture is read as its present shows it: the centre from the
    // high-resolution surface on the fast path.
    if (st.slot >= 0) wide_blit_center(st.gen_wide, S.dx);
    end_drawing(st, saved);
    if (st.slot >= 0) wide_blit_center(st.real_wide, S.dx);
    s_fg_placed = placed;
    read(pic.gen, redrawn);
    read(pic.real, real);
    return true;
}

bool fg_presenting() { return s_fg_presenting; }
bool fg_drawing() { return s_fg_drawing; }
double fg_last_phase() { return s_fg_last_phase; }
uint64_t fg_flip_count() { return s_fg_flips; }

} // namespace glr
