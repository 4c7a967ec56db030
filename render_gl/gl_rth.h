// The OpenGL renderer on its render thread: the command set that the recording backend writes
// into the ring (rt_ring.h) and the executor performs, the state shared by the recording backend
// (gl_rtb.cpp), the render thread's binding (gl_rth.cpp), its executor (gl_rth_exec.cpp) and the
// recorded presents (gl_rth_present.cpp), and the hooks through which frame generation joins the
// render thread. Private to render_gl/ and to frame generation.
#pragma once

#include <cstdint>

#include "gpu/renderer.h"
#include "render_gl/rt_ring.h"

// The op of a render command, with its payload (little-endian 32-bit words; a u16 value is stored
// zero-extended in a word; "unchanged" means the backend slot's arguments in their order).
enum RenderCommandOp : uint16_t {
    RC_SEMI_TRANSPARENCY = 1,   // enable, mode
    RC_MASK_BITS = 2,           // set, check
    RC_TEXTURE_WINDOW = 3,      // window word
    RC_COLOR_MODULATION = 4,    // r, g, b, raw
    RC_PRECISE_TRIANGLE = 5,    // valid, x0, y0, x1, y1, x2, y2 (16.16)
    RC_PERSPECTIVE_TRIANGLE = 6, // valid, three floats
    RC_FILL = 7,                // x, y, w, h, colour
    RC_COPY = 8,                // unchanged
    RC_FLAT_TRIANGLE = 9,       // 6 coordinates, colour
    RC_GOURAUD_TRIANGLE = 10,   // per vertex x, y, colour
    RC_TEXTURED_TRIANGLE = 11,  // 12 words, clut x, clut y, texpage
    RC_SHADED_TEXTURED_TRIANGLE = 12, // 15 words, clut x, clut y, texpage, raw
    RC_FLAT_RECT = 13,          // x, y, w, h, colour
    RC_TEXTURED_RECT = 14,      // 6 words, clut x, clut y, texpage
    RC_TEXTURED_RECT_SCALED = 15, // 8 words, clut x, clut y, texpage
    RC_LINE = 16,               // x0, y0, x1, y1, colour
    RC_SHADED_LINE = 17,        // x0, y0, c0, x1, y1, c1
    RC_VRAM_WRITE = 18,         // x, y, pixel
    RC_VRAM_TRANSFER_IN = 19,   // x, y, w, h, then w x h 16-bit pixels
    RC_DRAW_AREA = 20,          // left, top, right, bottom
    RC_DRAW_OFFSET = 21,        // x, y
    RC_WIDE_CONFIGURE = 22,     // width, offset
    RC_WIDE_SET_VIEW = 23,      // unchanged
    RC_WIDE_SET_TARGET = 24,    // base
    RC_WIDE_DISABLE_TARGET = 25, // 0
    RC_WIDE_CLEAR = 26,         // base, y, h, colour
    RC_WIDE_CLEAR_MARGINS = 27, // base, y, h, colour, flags
    RC_PROJECTED_TRIANGLE = 28, // 192-byte triangle, texpage, clut x, clut y, three flag words
    RC_WIDE_RECOVERY = 29,      // recovered flag
    RC_INTERP_SUSPENDED = 30,   // 0 or 1
    RC_PRESENT_VRAM = 31,       // overlay snapshot with six present arguments
    RC_PRESENT_WIDE = 32,       // overlay snapshot with four present arguments
    RC_WIDESCREEN_MODE = 33,    // flat backdrop, local viewport width, background full composite
    RC_FBO_PEEK = 34,           // x, y, w, h, 64-bit destination pointer
    RC_DYN_STEP = 36,           // level, display disabled, x, y, width, visible height
    RC_FRAME_BOUNDARY = 37,     // 0
    RC_FG_SOURCE = 38,          // 21 words of a frame-generation source record
    RC_DEPTH_TRIANGLE = 39,     // valid, three floats
    RC_HD_NOTE = 40,            // kind, six note words
    RC_DITHER = 41,             // 0 or 1
};

// Header flag bits of the drawing ops: a widescreen classification is present (bit 0), the
// primitive is tagged (bit 1), its backdrop class (bits 2-3).
constexpr uint16_t RC_PRIM_CLASSIFIED = 1, RC_PRIM_TAGGED = 2;

// What frame generation plugs into the render thread; installed before the render thread starts
// (null removes it). An empty slot is "frame generation absent": no tick, never on, nothing to
// capture, presents follow the stale-present rule, nothing blocks the render thread.
struct GlRthFrameGenHooks {
    // The ring's tick on the render thread: shows generated frames when due, returns the next due
    // time in ns or 0. It may pause and resume the frame-cost window (gl_rth_cost_pause/resume).
    uint64_t (*tick)(void *user, uint64_t now_ns);
    // Frame generation is on (read on both threads).
    int (*on)(void);
    // The render thread starts: every frame log invalid, recording started afresh.
    void (*reset)(void);
    // On the render thread, before each command runs, while on.
    void (*capture)(const RenderCommandHeader *header, const void *payload);
    // A recorded present while on: plans and presents (through rth_present_payload) itself.
    uint64_t (*present)(uint16_t op, const void *payload);
    // The render thread gives its context away while on: the held real frame is shown now and the
    // frame history is broken.
    void (*context_give)(void);
    // On the emulation thread at each frame boundary while the render thread runs (pacing).
    void (*boundary)(void);
    // Something of frame generation keeps the renderer off the render thread (temporal blending,
    // render passes and OpenXR sessions are checked by the render thread's own eligibility).
    int (*blocks)(void);
};
void gl_rth_set_frame_gen_hooks(const GlRthFrameGenHooks *hooks);
const GlRthFrameGenHooks *gl_rth_frame_gen_hooks();
bool gl_rth_frame_gen_on();

// Takes the render thread (drain, park, context to the caller) unless it is off, the caller is the
// render thread or it is held already; it stays held until a frame boundary finds the renderer
// eligible. `reason` must live as long as the program.
void gl_rth_acquire(const char *reason);
// 1 when the caller must record the operation as a render command, 0 for the direct path.
int rth_record_mode();

// The widescreen classification of the primitive being recorded, as the drawing ops' header flags.
uint16_t rth_prim_flags();

// The backend table while the render thread runs (GL_RT_BACKEND with the slots GL_BACKEND leaves
// empty left empty too, so the facade sees the same abilities).
const RendererBackend *gl_rt_backend_table();

// An HD-texture note performed now: the session's upload, copy or invalidation step.
void gl_rth_hd_note_exec(int kind, int a, int b, int c, int d, int e, int f);

// The ring's callbacks (gl_rth_exec.cpp).
void gl_rth_exec(void *user, const RenderCommandHeader *header, const void *payload);
int gl_rth_ctx(void *user, int take);

// Frame cost on the render thread: frame generation pauses the window around its own frames.
void gl_rth_cost_pause();
void gl_rth_cost_resume();
// Frame costs are measured (gl_renderer_render_thread_measure).
bool gl_rth_measure_wanted();
// Time spent swapping on the render thread (ns), added by the swap.
void gl_rth_swap_ns_add(uint64_t ns);

// The stale-present rule (gl_rth_exec.cpp): a present is dropped while the producer is two frames
// ahead, never two in a row. Whether this one would be, the present performed or dropped by the
// rule, and a present shown outside it (frame generation's held picture).
bool gl_rth_present_stale();
void gl_rth_present_or_drop(uint16_t op, const void *payload);
void gl_rth_present_shown();

// Recorded presents (gl_rth_present.cpp): record op 31/32 with the host's overlays; perform one.
int rth_record_present(uint16_t op, int count, const int32_t *args);
uint64_t rth_present_payload(uint16_t op, const void *payload);
// A recorded present's payload: its size in bytes, its arguments (up to 8, the rest 0), and its
// overlay snapshot put in force (null: none in force).
uint32_t rth_present_bytes(const void *payload);
int rth_present_args(const void *payload, int32_t args[8]);
void rth_overlay_snapshot(const void *payload);

// The present thread (gl_present_thread.cpp): started with the render thread when wanted, ended
// with it; the held slot's framebuffer that stands for the window, and the swap that hands it over.
void pt_gl_start();
void pt_end();
unsigned pt_target_fbo();
void pt_swap_submit();

namespace glr {

extern bool s_pt_on; // the present thread runs
extern uint8_t s_rth_on;                // the render thread runs
extern uint16_t *s_rth_vram_pub;        // the GPU core's VRAM: the emulation thread's copy
extern uint16_t *s_rth_vram_priv;       // the render thread's copy while it runs free
extern int s_rth_a0_open;               // a CPU-to-VRAM upload window is open

// Producer-side mirrors of render-thread state (emulation thread only).
extern int s_rthm_scale, s_rthm_wide_w, s_rthm_wide_off, s_rthm_base[4], s_rthm_area[4];
extern bool s_rthm_cur;
extern int s_rthe_flat_bd, s_rthe_vp_w, s_rthe_bg_full;
void rth_mirrors_refresh();  // from the live state (at start and at each release)
void rth_pub_stale_copy();   // brings the public copy up to date with CPU writes made while free
// Per-command state of the executor (render thread).
extern int s_rthx_prim, s_rthx_tagged, s_rthx_backdrop;
extern int s_rths_flat_bd, s_rths_vp_w, s_rths_bg_full;
extern uint64_t s_rth_presents, s_rth_presents_stale;
extern double s_fg_real_ema, s_fg_real_gpu_ema; // real-frame CPU and GPU cost averages (s)

// Recorded-present overlay snapshot in force on the render thread (null images when absent).
struct RthOverlaySnapshot {
    bool active;
    int wanted;
    const uint32_t *image[4]; // message, volume, rewind, save-state menu
    int w[4], h[4];
    float slide;
};
extern RthOverlaySnapshot s_rth_ov;

} // namespace glr
