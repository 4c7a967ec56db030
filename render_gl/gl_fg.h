// Frame generation inside the OpenGL renderer: the state its settings module (gl_framegen.cpp)
// shares with its render-thread half (gl_fg_rt.cpp: the recorded frame logs, the flip at every
// present, the tick that makes each in-between frame, the redraw). Private to render_gl/.
#pragma once

#include "framegen/fg_camera.h"

#include <atomic>
#include <cstdint>
#include <vector>

struct RenderCommandHeader;

namespace glr {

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
extern uint64_t s_fg_end_ahead, s_fg_end_bp, s_fg_end_phase, s_fg_reprojected, s_fg_rp_fallback;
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
// recorded positions into a cleared generation surface; its displayed rectangle and the real
// picture's, as RGBA rows from the bottom. False without a valid log or a surface.
bool fg_redraw_newest(std::vector<uint32_t> &redrawn, std::vector<uint32_t> &real, int *w, int *h);
// A generated frame is being swapped (screenshot bursts label it), and the flips counted so far.
bool fg_presenting();
uint64_t fg_flip_count();
// Drawing goes into the generation surfaces: the software twin, packing and the VRAM trackers are
// left alone.
bool fg_drawing();
// The phase (between the older and the newer picture) the last generated frame was made for.
double fg_last_phase();

} // namespace glr
