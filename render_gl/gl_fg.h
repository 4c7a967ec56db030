// Frame generation inside the OpenGL renderer: the state its settings module (gl_framegen.cpp)
// shares with its render-thread half (gl_fg_rt.cpp: the recorded frame logs, the flip at every
// present, the tick that makes each in-between frame, the redraw). Private to render_gl/.
#pragma once

#include "framegen/fg_camera.h"

#include <epoxy/gl.h>

#include <atomic>
#include <cmath>
#include <cstdint>
#include <vector>

struct RenderCommandHeader;

namespace glr {

// The drawing state a redraw disturbs, in this order; also the start state of a frame log.
enum StateWord {
    ST_SEMI_EN, ST_SEMI_MODE, ST_MASK_SET, ST_MASK_CHECK, ST_TW_MASK_X, ST_TW_MASK_Y, ST_TW_OFF_X, ST_TW_OFF_Y,
    ST_MOD_R, ST_MOD_G, ST_MOD_B, ST_MOD_RAW, ST_AREA_X1, ST_AREA_Y1, ST_AREA_X2, ST_AREA_Y2, ST_OFF_X, ST_OFF_Y,
    ST_WIDE_CUR, ST_WIDE_BASE, ST_VIEW_ON, ST_VIEW_SHIFT, ST_VIEW_PAD_L, ST_VIEW_PAD_R, ST_FLAT_BD, ST_VP_W,
    ST_BG_FULL, ST_WORDS
};
struct FrameGenState {
    int32_t v[ST_WORDS];
};

// A primitive's vertex k has a recorded screen position: a projected vertex at depth 0 (behind the
// camera) has none.
inline bool has_screen_pos(const FrameGenPrimitive &p, int k) { return std::isfinite(p.sx[k]) && std::isfinite(p.sy[k]); }

// One recorded guest picture: its commands (op, flags, payload bytes, each record 4-byte aligned),
// the primitive record of each drawn triangle and, per command, the index of its record (-1 none).
struct FrameCommandLog {
    uint8_t *bytes = nullptr;
    uint64_t used = 0, cap = 0;
    uint32_t *offsets = nullptr;
    uint32_t count = 0, offsets_cap = 0;
    FrameGenPrimitiveList prims{};
    int32_t *prim_of = nullptr;
    uint32_t prim_of_cap = 0;
    FrameGenState start{};
    int valid = 0, wide = 0;
    int dx = 0, dy = 0, dw = 0, dh = 0, wide_w = 0, wide_off = 0, out_scale = 0, p1 = 0, p2 = 0;
};

// The four rotating logs, and the placement of the source log's vertices (three per primitive)
// from the last fit.
extern FrameCommandLog s_fg_l[4];
extern std::vector<VertexPlacement> s_fg_place;

// Settings (set by the emulation thread with the render thread taken).
extern std::atomic<int> s_fg_on;
extern int s_fg_force, s_fg_reproject;
extern std::atomic<double> s_fg_refresh_hz, s_fg_guest_hz;
// Counters read by other threads.
extern std::atomic<uint64_t> s_fg_generated, s_fg_real_presents;
// What the flip, the fit and the tick report (render thread).
extern uint32_t s_fg_src_seen;
extern int s_fg_last_n, s_fg_flip_vb, s_fg_plan_n;
extern uint64_t s_fg_last_gen_ns;
extern uint32_t s_fg_trip_behind;
extern uint64_t s_fg_flips, s_fg_dups, s_fg_flushed, s_fg_rejected;
extern uint64_t s_fg_end_ahead, s_fg_end_bp, s_fg_end_phase;
extern CameraFitResult s_fg_fit;
extern double s_fg_match_ms;
extern const char *s_fg_reject_why, *s_fg_noplan_why;

// Planning records kept by gl_framegen.cpp: the cost estimate drops its next `count` samples (a
// surface was just made); the ceiling drops for a plan of `frames` that fell behind.
void fg_cost_skip(int count);
void fg_ceiling_trip_frames(int frames);

// Presentation (gl_present.cpp): a swap with screenshots but without overlays (the held real
// picture carries its own), and the next VRAM present runs even when nothing changed.
void present_swap_plain();
void present_force_next();

// The render-thread half (gl_fg_rt.cpp).
// Switching frame generation or its method: every log invalid, the held picture dropped, and with
// `release` the generation surfaces and the kept real picture freed (the caller holds the context).
void fg_rt_switched(bool release);
// The swap of a present being held back: copies the window into the real-picture framebuffer and
// answers true instead of swapping.
bool fg_swap_capture();
// The context's objects are gone (or new): forget the names.
void fg_rt_forget();
// For tests, with the context on the caller: the newest recorded picture drawn again at its
// recorded positions into cleared generation surfaces; its displayed rectangle and the real
// picture's, as RGBA rows from the bottom, read where it was presented from (the high-resolution
// surface, the window tile, or the whole native-wide surface with its centre as presented). False
// without a valid log or a surface.
bool fg_redraw_newest(std::vector<uint32_t> &redrawn, std::vector<uint32_t> &real, int *w, int *h);
// A generated frame is being swapped (screenshot bursts label it), and the flips counted so far.
bool fg_presenting();
uint64_t fg_flip_count();
// Drawing goes into the generation surfaces: the software twin, packing and the VRAM trackers are
// left alone.
bool fg_drawing();
// The phase (between the older and the newer picture) the last generated frame was made for.
double fg_last_phase();

// Reprojection (gl_fg_rp.cpp): the newest real picture warped by the fitted camera motion over a
// depth and class raster of its recorded primitives. Render thread only.
// The raster's vertex list (5 floats a vertex: x, y in raster units, inverse depth, class, view)
// and the per-primitive HUD marks of the source log.
extern float *s_rp_v;
extern uint32_t s_rp_vcap;
extern uint8_t *s_rp_needle;
extern uint32_t s_rp_needle_n, s_rp_needle_cap;
// What it reports: the last raster build's and the last warp's time (ms), the raster's vertex
// count, frames reprojected and reprojections that fell back.
extern double s_rp_t_z, s_rp_t_w;
extern uint32_t s_rp_zn;
extern uint64_t s_rp_frames, s_rp_fallback;
// 1 when the programs exist (made on first use); 0 switches the method to redraw.
int rp_resources();
// At a planned flip: the newer picture's displayed rows into the capture slot not written last,
// `width` columns from column `x` of framebuffer `from` at `scale` (the surface it was presented
// from: the high-resolution surface, a window tile or a native-wide surface).
void rp_capture(const FrameCommandLog &newer, GLuint from, int x, int width, int scale);
// The log is held by a capture slot at the scale, `width` columns by its displayed rows.
bool rp_holds(const FrameCommandLog &S, int width, int scale);
// Warps the captured picture of S to phase f into `target` over (x, y0, width x rows) at scale
// `scale`; R is the other log (may be null). 1 when reprojected, 0 for a fallback.
int fg_reproject(const FrameCommandLog &S, const FrameCommandLog *R, double f, GLuint target, int x, int y0,
                 int width, int rows, float wide_offset, int scale);
// The primitive moves on its own, apart from the camera (every vertex object-placed, away from
// where the camera motion would put it).
int rp_is_car(const FrameGenPrimitiveList *list, uint32_t index);
// Six vertices of a class-0 quad onto the vertex list; 0 when it cannot grow.
int rp_push_quad(uint32_t *count, float x0, float y0, float x1, float y1);
// Deletes every reprojection resource (while a context exists) and frees the lists.
void rp_free();
// The context's objects are gone: forget the names, free the lists.
void rp_forget();
// A nearest-filtered, clamped texture without data; a framebuffer with the texture as colour and,
// when given, the renderbuffer as depth-stencil attachment (1 when complete).
GLuint make_tex(GLenum internal, int width, int height, GLenum format, GLenum type);
int make_fbo(GLuint *fbo, GLuint tex, GLuint rb);
// The redraw after a reprojection draws moving objects only.
extern bool s_fg_replay_objects_only;

} // namespace glr
