// OpenGL renderer: the render thread's executor and frame cost. gl_rth_exec performs each recorded
// command through the direct backend, in recording order; gl_rth_ctx moves the GL context between
// the threads. Around that the cost of every real frame on the render thread is measured, in CPU
// time and, where the context has timer queries, in GPU time, read back only once available so the
// render thread never stalls on a query. The stale-present rule drops a present when the producer
// is two frames ahead, never two in a row.

#include "render_gl/gl_internal.h"
#include "render_gl/gl_rth.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>

namespace glr {

// Decoded from the flags word of each command: bit 0, bit 1 and bits 2-3. s_rthx_prim is cleared
// again when the command ends, while the other two keep their value until the next command.
int s_rthx_prim = 0, s_rthx_tagged = 0, s_rthx_backdrop = 0;
int s_rths_flat_bd = 0, s_rths_vp_w = 0, s_rths_bg_full = 0;
uint64_t s_rth_presents_stale = 0;
double s_fg_real_ema = 0.0, s_fg_real_gpu_ema = 0.0;

} // namespace glr

using namespace glr;

namespace {

// Eight frames may wait for GPU results at once, each with up to four query segments, so 32 query
// objects in all.
constexpr int kSlots = 8, kSegments = 4;

std::atomic<int> s_measure{0};
std::atomic<uint64_t> s_swap_ns{0};
bool s_prev_skipped = false;

// Running totals since start. cost_ns takes the larger of CPU and GPU time per frame, and dropped
// counts windows that closed tainted.
struct Costs {
    std::atomic<uint64_t> frames{0}, cost_ns{0}, cpu_ns{0}, gpu_ns{0}, gpu_frames{0}, dropped{0};
} s_costs;

// One measured frame. start, idle0 and swap0 are baselines taken at opening, and excluded collects
// the time spent paused. A tainted window still closes normally but adds nothing to the totals.
struct CostWindow {
    bool open = false, paused = false, tainted = false, query = false;
    uint64_t start = 0, idle0 = 0, swap0 = 0, excluded = 0, pause_t = 0, pause_swap = 0;
} s_win_cost;

int s_gpu_timing = -1; // unknown, 0 off, 1 on
GLuint s_queries[kSlots * kSegments] = {};
int s_seg_used[kSlots] = {};
uint64_t s_slot_cpu[kSlots] = {};
// Free-running counters: s_head is the frame being recorded, s_tail the oldest one not yet read.
// The unsigned difference is the number in flight and stays right when the counters wrap, because
// kSlots divides 2^32.
uint32_t s_head = 0, s_tail = 0;

// The first sample seeds the average, since zero means unset. Later ones weigh a tenth: an average
// of 10 ms and a sample of 20 ms give 11 ms.
void ema(double &avg, double sample) { avg = avg > 0 ? 0.1 * sample + 0.9 * avg : sample; }

// Called from cost_open on the first measured frame, because both the version check and
// glGenQueries need a current context. A variable value starting with '0' turns GPU timing off.
void decide_gpu_timing()
{
    const char *v = std::getenv("PSX_DYNRES_GPU_TIMER");
    const bool entry_points = epoxy_gl_version() >= 33 || epoxy_has_gl_extension("GL_ARB_timer_query");
    s_gpu_timing = (!entry_points || (v && v[0] == '0')) ? 0 : 1;
    if (s_gpu_timing) glGenQueries(kSlots * kSegments, s_queries);
}

// Counter 10, segment 1 lands in slot 2, so query index 9.
GLuint query_of(uint32_t counter, int segment) { return s_queries[(counter % kSlots) * kSegments + segment]; }

void cost_open()
{
    if (s_gpu_timing < 0) decide_gpu_timing();
    CostWindow &w = s_win_cost;
    w.open = true, w.tainted = false, w.paused = false, w.excluded = 0;
    w.start = rt_now_ns();
    w.idle0 = rt_render_idle_ns();
    w.swap0 = s_swap_ns.load();
    // With all eight slots in flight no query is started, since that would overwrite a result not
    // yet read. The frame is then measured by CPU time alone.
    w.query = s_gpu_timing == 1 && s_head - s_tail < kSlots;
    if (w.query) {
        s_seg_used[s_head % kSlots] = 1;
        glBeginQuery(GL_TIME_ELAPSED, query_of(s_head, 0));
    }
}

void harvest()
{
    while (s_tail != s_head) {
        const int slot = int(s_tail % kSlots), used = std::clamp(s_seg_used[slot], 1, kSegments);
        GLuint available = 0;
        // Queries of one target finish in order, so the availability of the last segment covers
        // the earlier ones. Frames are read oldest first, and the loop stops at the first
        // unfinished one.
        glGetQueryObjectuiv(query_of(s_tail, used - 1), GL_QUERY_RESULT_AVAILABLE, &available);
        if (!available) return;
        uint64_t gpu = 0;
        for (int k = 0; k < used; ++k) {
            GLuint64 r = 0;
            glGetQueryObjectui64v(query_of(s_tail, k), GL_QUERY_RESULT, &r);
            gpu += r;
        }
        const uint64_t cpu = s_slot_cpu[slot];
        s_costs.cpu_ns.fetch_add(cpu);
        s_costs.gpu_ns.fetch_add(gpu);
        s_costs.gpu_frames.fetch_add(1);
        // CPU and GPU work overlap, so the slower side sets the frame's cost: 4 ms and 7 ms count
        // as 7 ms, not 11 ms.
        s_costs.cost_ns.fetch_add(std::max(cpu, gpu));
        s_costs.frames.fetch_add(1);
        ema(s_fg_real_ema, double(cpu) * 1e-9);
        ema(s_fg_real_gpu_ema, double(gpu) * 1e-9);
        ++s_tail;
    }
}

void cost_close()
{
    CostWindow &w = s_win_cost;
    // Resuming comes first: it adds the pause to excluded, restarts the query that is ended below,
    // and may itself taint the window.
    if (w.paused) gl_rth_cost_resume();
    w.open = false;
    if (w.tainted) {
        if (w.query) {
            glEndQuery(GL_TIME_ELAPSED);
            ++s_head;
            s_tail = s_head;
        }
        s_costs.dropped.fetch_add(1);
        return;
    }
    const uint64_t now = rt_now_ns();
    // Wall time less pauses, idle waits and swaps: 16 ms with 2 ms paused, 6 ms idle and 3 ms
    // swapping leaves 5 ms. The sum is signed because the clocks are read at different moments,
    // and a negative result becomes zero.
    const int64_t spent = int64_t(now - w.start) - int64_t(w.excluded + (rt_render_idle_ns() - w.idle0) +
                                                           (s_swap_ns.load() - w.swap0));
    const uint64_t cpu = spent > 0 ? uint64_t(spent) : 0;
    // With a query the CPU time is parked in the slot until harvest can pair it with the GPU time.
    // Without one the frame is booked at once and gpu_frames stays put, so a GPU average must
    // divide by gpu_frames, not frames.
    if (w.query) {
        glEndQuery(GL_TIME_ELAPSED);
        s_slot_cpu[s_head % kSlots] = cpu;
        ++s_head;
    } else {
        s_costs.cpu_ns.fetch_add(cpu);
        s_costs.cost_ns.fetch_add(cpu);
        s_costs.frames.fetch_add(1);
        ema(s_fg_real_ema, double(cpu) * 1e-9);
    }
    if (s_gpu_timing == 1) harvest();
}

const int32_t *words(const void *payload) { return static_cast<const int32_t *>(payload); }
float fword(const void *payload, int k)
{
    float f;
    std::memcpy(&f, static_cast<const uint8_t *>(payload) + 4 * k, 4);
    return f;
}

void present(uint16_t op, const void *payload)
{
    const GlRthFrameGenHooks *hooks = gl_rth_frame_gen_hooks();
    if (gl_rth_frame_gen_on() && hooks->present) {
        hooks->present(op, payload);
        return;
    }
    gl_rth_present_or_drop(op, payload);
}

} // namespace

// Only tests, without changing the skip state. If the producer stays two frames ahead, the results
// of gl_rth_present_or_drop alternate: drop, show, drop, show.
bool gl_rth_present_stale() { return !s_prev_skipped && rt_frames_ahead() >= 2; }

void gl_rth_present_or_drop(uint16_t op, const void *payload)
{
    if (gl_rth_present_stale()) {
        ++s_rth_presents_stale;
        s_prev_skipped = true;
        return;
    }
    s_prev_skipped = false;
    rth_present_payload(op, payload);
}

// For a present made by another route than gl_rth_present_or_drop, so that the next stale one may
// be dropped again.
void gl_rth_present_shown() { s_prev_skipped = false; }

bool gl_rth_measure_wanted() { return s_measure.load() != 0; }

// Stops both clocks for work that must not count towards the frame. A call without an open window,
// or a second call in a row, does nothing.
void gl_rth_cost_pause()
{
    CostWindow &w = s_win_cost;
    if (!w.open || w.paused) return;
    w.paused = true;
    w.pause_t = rt_now_ns();
    w.pause_swap = s_swap_ns.load();
    if (w.query) glEndQuery(GL_TIME_ELAPSED);
}

void gl_rth_cost_resume()
{
    CostWindow &w = s_win_cost;
    if (!w.paused) return;
    w.paused = false;
    w.excluded += rt_now_ns() - w.pause_t;
    // Swap time added during the pause already lies inside excluded. Restoring the counter keeps
    // it from being subtracted twice: a 5 ms pause holding a 3 ms swap removes 5 ms, not 8 ms.
    s_swap_ns.store(w.pause_swap);
    if (!w.query) return;
    const int slot = int(s_head % kSlots);
    if (s_seg_used[slot] < kSegments) {
        glBeginQuery(GL_TIME_ELAPSED, query_of(s_head, s_seg_used[slot]++));
    } else {
        // No segment is left, so the last one is reused and its earlier result lost, hence the
        // taint. A query is still begun, so that the later glEndQuery has its match.
        w.tainted = true;
        glBeginQuery(GL_TIME_ELAPSED, query_of(s_head, kSegments - 1));
    }
}

void gl_rth_swap_ns_add(uint64_t ns) { s_swap_ns.fetch_add(ns); }

void gl_rth_exec(void *, const RenderCommandHeader *h, const void *payload)
{
    s_rthx_prim = h->flags & 1;
    s_rthx_tagged = (h->flags >> 1) & 1;
    s_rthx_backdrop = (h->flags >> 2) & 3;
    if (h->op == RC_FRAME_BOUNDARY) {
        if (s_win_cost.open) cost_close();
        s_rthx_prim = 0;
        return;
    }
    const bool fg = gl_rth_frame_gen_on();
    // The window opens on the first command after a boundary, not at the boundary itself, so the
    // wait for that command is not measured.
    if (!s_win_cost.open && (s_measure.load() || fg)) cost_open();
    // The capture sees the command before it changes any GL state.
    if (fg && gl_rth_frame_gen_hooks()->capture) gl_rth_frame_gen_hooks()->capture(h, payload);

    const int32_t *w = words(payload);
    const RendererBackend &B = GL_BACKEND;
    auto u16 = [&](int k) { return uint16_t(w[k]); };
    switch (h->op) {
    case RC_SEMI_TRANSPARENCY: B.set_semi_transparency(w[0], w[1]); break;
    case RC_MASK_BITS: B.set_mask_bits(w[0], w[1]); break;
    case RC_TEXTURE_WINDOW: B.set_texture_window(uint32_t(w[0])); break;
    case RC_COLOR_MODULATION: B.set_color_modulation(w[0], w[1], w[2], w[3]); break;
    case RC_PRECISE_TRIANGLE: B.set_precise_triangle(w[0], w[1], w[2], w[3], w[4], w[5], w[6]); break;
    case RC_PERSPECTIVE_TRIANGLE:
        B.set_perspective_triangle(w[0], fword(payload, 1), fword(payload, 2), fword(payload, 3));
        break;
    case RC_FILL: B.fill_rect(w[0], w[1], w[2], w[3], u16(4)); break;
    case RC_COPY: B.copy_rect(w[0], w[1], w[2], w[3], w[4], w[5]); break;
    case RC_FLAT_TRIANGLE: B.draw_flat_triangle(w[0], w[1], w[2], w[3], w[4], w[5], u16(6)); break;
    case RC_GOURAUD_TRIANGLE:
        B.draw_gouraud_triangle(w[0], w[1], u16(2), w[3], w[4], u16(5), w[6], w[7], u16(8));
        break;
    case RC_TEXTURED_TRIANGLE:
        B.draw_textured_triangle(w[0], w[1], w[2], w[3], w[4], w[5], w[6], w[7], w[8], w[9], w[10], w[11], u16(12),
                                 u16(13), u16(14));
        break;
    case RC_SHADED_TEXTURED_TRIANGLE:
        B.draw_shaded_textured_triangle(w[0], w[1], w[2], w[3], uint32_t(w[4]), w[5], w[6], w[7], w[8],
                                        uint32_t(w[9]), w[10], w[11], w[12], w[13], uint32_t(w[14]), u16(15), u16(16),
                                        u16(17), w[18]);
        break;
    case RC_FLAT_RECT: B.draw_flat_rect(w[0], w[1], w[2], w[3], u16(4)); break;
    case RC_TEXTURED_RECT: B.draw_textured_rect(w[0], w[1], w[2], w[3], w[4], w[5], u16(6), u16(7), u16(8)); break;
    case RC_TEXTURED_RECT_SCALED:
        B.draw_textured_rect_scaled(w[0], w[1], w[2], w[3], w[4], w[5], w[6], w[7], u16(8), u16(9), u16(10));
        break;
    case RC_LINE: B.draw_line(w[0], w[1], w[2], w[3], u16(4)); break;
    case RC_SHADED_LINE: B.draw_shaded_line(w[0], w[1], u16(2), w[3], w[4], u16(5)); break;
    case RC_VRAM_WRITE: B.vram_write(w[0], w[1], u16(2)); break;
    case RC_VRAM_TRANSFER_IN:
        B.vram_transfer_in(w[0], w[1], w[2], w[3], reinterpret_cast<const uint16_t *>(w + 4));
        break;
    case RC_DRAW_AREA: B.set_draw_area(w[0], w[1], w[2], w[3]); break;
    case RC_DRAW_OFFSET: B.set_draw_offset(w[0], w[1]); break;
    case RC_WIDE_CONFIGURE:
        if (B.wide_configure) B.wide_configure(w[0], w[1]);
        break;
    case RC_WIDE_SET_VIEW:
        if (B.wide_set_view) B.wide_set_view(w[0], w[1], w[2], w[3]);
        break;
    case RC_WIDE_SET_TARGET:
        if (B.wide_set_target) B.wide_set_target(w[0]);
        break;
    case RC_WIDE_DISABLE_TARGET:
        if (B.wide_disable_target) B.wide_disable_target();
        break;
    case RC_WIDE_CLEAR:
        if (B.wide_clear) B.wide_clear(w[0], w[1], w[2], u16(3));
        break;
    case RC_WIDE_CLEAR_MARGINS:
        if (B.wide_clear_margins) B.wide_clear_margins(w[0], w[1], w[2], u16(3), w[4]);
        break;
    case RC_PROJECTED_TRIANGLE: {
        ProjectedTriangle tri;
        std::memcpy(&tri, payload, sizeof tri);
        // The triangle fills the start of the payload, and the other arguments begin at word 48,
        // byte 192.
        gl_renderer_draw_projected_triangle(&tri, u16(48), u16(49), u16(50), w[51], w[52], w[53]);
        break;
    }
    case RC_WIDE_RECOVERY: gl_renderer_note_wide_triangle_recovery(w[0]); break;
    case RC_INTERP_SUSPENDED: gl_renderer_set_interpolation_suspended(w[0]); break;
    case RC_PRESENT_VRAM:
    case RC_PRESENT_WIDE: present(h->op, payload); break;
    case RC_WIDESCREEN_MODE: s_rths_flat_bd = w[0], s_rths_vp_w = w[1], s_rths_bg_full = w[2]; break;
    case RC_FBO_PEEK: {
        uint64_t dst = 0;
        // Words 4 and 5 hold a 64-bit pointer, copied because the payload need only be aligned to
        // four bytes. The target buffer must live until this command has run.
        std::memcpy(&dst, w + 4, 8);
        gl_renderer_fbo_peek(w[0], w[1], w[2], w[3], reinterpret_cast<uint16_t *>(uintptr_t(dst)));
        break;
    }
    case RC_DYN_STEP: dyn_exec_recorded(w); break;
    case RC_DEPTH_TRIANGLE:
        B.set_depth_triangle(w[0], fword(payload, 1), fword(payload, 2), fword(payload, 3));
        break;
    case RC_HD_NOTE: gl_rth_hd_note_exec(w[0], w[1], w[2], w[3], w[4], w[5], w[6]); break;
    case RC_DITHER: B.set_dither(w[0] != 0); break;
    default: break; // frame-generation sources are seen by the capture alone; unknown ops do nothing
    }
    s_rthx_prim = 0;
}

// Taking returns the host's result, or 0 without a host callback. Giving returns 1 only on the
// render thread.
int gl_rth_ctx(void *, int take)
{
    const GlHostOps *host = gl_renderer_host();
    if (take) return host && host->make_current ? host->make_current(s_win, s_ctx) : 0;
    const bool render = rt_on_render_thread() != 0;
    // The hook runs while the context is still current, so it can still make GL calls.
    if (render && gl_rth_frame_gen_on() && gl_rth_frame_gen_hooks()->context_give)
        gl_rth_frame_gen_hooks()->context_give();
    glFlush();
    if (host && host->make_current) host->make_current(s_win, nullptr);
    // A frame during which the render thread was parked is dropped from the statistics.
    if (render && s_win_cost.open) s_win_cost.tainted = true;
    return render ? 1 : 0;
}

extern "C" {

// Returns the previous setting. Switching off lets an open window run to its frame boundary.
int gl_renderer_render_thread_measure(int on) { return s_measure.exchange(on != 0 ? 1 : 0); }

// Each total is loaded separately, so during rendering they may differ by a frame.
void gl_renderer_render_thread_costs(RenderThreadCosts *out)
{
    if (!out) return;
    out->frames = s_costs.frames.load();
    out->cost_ns = s_costs.cost_ns.load();
    out->cpu_ns = s_costs.cpu_ns.load();
    out->gpu_ns = s_costs.gpu_ns.load();
    out->gpu_frames = s_costs.gpu_frames.load();
    out->dropped = s_costs.dropped.load();
}

} // extern "C"
