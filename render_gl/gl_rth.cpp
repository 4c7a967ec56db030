// OpenGL renderer: the render thread. Binds the command ring (rt_ring.h) to the renderer: decides
// when the renderer may run on a render thread, starts and stops it, switches the facade to the
// recording table (gl_rtb.cpp), takes the render thread back whenever the emulation thread needs
// the GL context or exact VRAM, and hands it back at the next frame boundary while the renderer is
// still eligible.
//
// Two CPU copies of VRAM: while the render thread runs free, it and its software rasteriser work on
// a private copy, and the GPU core's VRAM (the public copy) stays with the emulation thread. The
// copies meet only at the hand-overs, while the render thread is parked: public to private at every
// release; private to public at a take, as far as the CPU wrote the private copy (all of it under
// HD-texture native authority, where the CPU copy is the VRAM the guest reads). What the GPU drew
// reaches the public copy the usual way, by read-back before the CPU reads it.

#include "render_gl/gl_internal.h"
#include "render_gl/gl_rth.h"

#include "content/hd_textures.h"
#include "core/clock.h"
#include "core/host_hooks.h"
#include "framegen/openxr.h"
#include "gpu/gpu.h"
#include "gpu/sw_raster.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace glr {

uint8_t s_rth_on = 0;
uint16_t *s_rth_vram_pub = nullptr;
uint16_t *s_rth_vram_priv = nullptr;

} // namespace glr

using namespace glr;

namespace {

constexpr size_t kVramBytes = size_t(kVramW) * kVramH * 2;
constexpr uint64_t kRingBytes = 33554432; // 32 MiB

std::atomic<const GlRthFrameGenHooks *> s_fg_hooks{nullptr};

void bind_cpu_vram(uint16_t *vram)
{
    s_vram = vram;
    sw_renderer_rebind_vram(vram);
    gpu_hd_textures_bind_vram(vram);
}

bool eligible()
{
    if (!s_ctx || !s_raster_ok) return false;
    if (s_cpu_auth_dual || s_depth24_skip_up) return false;
    if (s_hd_native_authority && s_rth_a0_open) return false;
    if (gpu_display_is_depth24()) return false;
    if (interp_enabled() || g_psx_render_pass_active) return false;
    OpenXRStatus xr{};
    psx_openxr_stats(&xr);
    if (xr.running) return false;
    const GlRthFrameGenHooks *h = s_fg_hooks.load();
    if (h && h->blocks && h->blocks()) return false;
    if (psx_host_netplay_active()) return false;
    return gr_backend() == 1;
}

} // namespace

void gl_rth_set_frame_gen_hooks(const GlRthFrameGenHooks *hooks) { s_fg_hooks.store(hooks); }
const GlRthFrameGenHooks *gl_rth_frame_gen_hooks() { return s_fg_hooks.load(); }
bool gl_rth_frame_gen_on()
{
    const GlRthFrameGenHooks *h = s_fg_hooks.load();
    return h && h->on && h->on();
}

void gl_rth_acquire(const char *reason)
{
    if (s_rth_on != 1 || rt_on_render_thread() || rt_held()) return;
    rt_acquire(reason);
    rth_pub_stale_copy();
    if (s_hd_native_authority && s_rth_vram_pub && s_rth_vram_priv)
        std::memcpy(s_rth_vram_pub, s_rth_vram_priv, kVramBytes);
    bind_cpu_vram(s_rth_vram_pub);
}

extern "C" {

int gl_renderer_render_thread_start(int frames)
{
    if (s_rth_on) return 1;
    if (!s_ctx || !s_raster_ok || !s_vram || !eligible()) return 0;
    auto *priv = static_cast<uint16_t *>(std::malloc(kVramBytes));
    if (!priv) return 0;
    // Nothing of the direct path is left behind.
    flush_batches();
    flush_cpu_upload();
    std::memcpy(priv, s_vram, kVramBytes);
    s_rth_vram_pub = s_vram;
    s_rth_vram_priv = priv;
    rth_mirrors_refresh();
    bind_cpu_vram(priv);
    s_rth_on = 1;

    const GlRthFrameGenHooks *hooks = s_fg_hooks.load();
    RenderThreadConfig c{};
    c.ring_bytes = kRingBytes;
    c.frames_limit = frames < 2 ? 1 : frames > 8 ? 8 : frames;
    c.execute = gl_rth_exec;
    c.context = gl_rth_ctx;
    c.user = nullptr;
    c.tick = hooks ? hooks->tick : nullptr;
    if (hooks && hooks->reset) hooks->reset();
    pt_gl_start();
    if (!rt_start(&c)) {
        pt_end();
        s_rth_on = 0;
        bind_cpu_vram(s_rth_vram_pub);
        std::free(s_rth_vram_priv);
        s_rth_vram_priv = nullptr;
        return 0;
    }
    gr_refresh_backend();
    return 1;
}

void gl_renderer_render_thread_stop(void)
{
    if (s_rth_on != 1) return;
    const bool held = rt_held() != 0;
    rt_stop();
    pt_end();
    if (!held) {
        rth_pub_stale_copy();
        if (s_hd_native_authority) std::memcpy(s_rth_vram_pub, s_rth_vram_priv, kVramBytes);
    }
    s_rth_on = 0;
    bind_cpu_vram(s_rth_vram_pub);
    std::free(s_rth_vram_priv);
    s_rth_vram_priv = nullptr;
    gr_refresh_backend();
}

int gl_renderer_render_thread_active(void) { return s_rth_on; }

void gl_renderer_render_thread_sync(const char *reason) { gl_rth_acquire(reason); }

void gl_renderer_render_thread_frame_boundary(void)
{
    if (s_rth_on != 1) return;
    const GlRthFrameGenHooks *hooks = s_fg_hooks.load();
    const bool fg = gl_rth_frame_gen_on();
    if (fg && hooks->boundary) hooks->boundary();
    if (rt_held()) {
        if (eligible()) {
            // The emulation thread may have changed VRAM while it held the render thread.
            std::memcpy(s_rth_vram_priv, s_rth_vram_pub, kVramBytes);
            bind_cpu_vram(s_rth_vram_priv);
            rth_mirrors_refresh();
            rt_release();
        }
    } else if (!eligible()) {
        gl_rth_acquire("ineligible");
    }
    if (!rt_held() && (gl_rth_measure_wanted() || fg)) {
        if (auto *p = static_cast<uint32_t *>(rt_cmd_begin(RC_FRAME_BOUNDARY, 0, 4))) {
            *p = 0;
            rt_cmd_commit();
        }
    }
    rt_frame_end();
}

int gl_renderer_render_thread_json(char *buf, int size)
{
    RenderThreadStats st{};
    rt_get_stats(&st);
    auto ull = [](uint64_t v) { return (unsigned long long)v; };
    auto ms = [](uint64_t ns) { return double(ns) / 1e6; };
    auto room = [&](int n) { return n < size ? size_t(size - n) : size_t(0); };
    auto at = [&](int n) { return n < size ? buf + n : nullptr; };
    int n = std::snprintf(
        at(0), room(0),
        "\"active\":%d,\"held\":%d,\"max_frames\":%d,\"records\":%llu,\"bytes\":%llu,\"frames_produced\":%llu,"
        "\"frames_consumed\":%llu,\"presents\":%llu,\"presents_stale\":%llu,\"acquires\":%llu,\"releases\":%llu,"
        "\"oversize\":%llu,\"backpressure_waits\":%llu,\"backpressure_ms\":%.3f,\"ring_full_waits\":%llu,"
        "\"ring_full_ms\":%.3f,\"acquire_ms\":%.3f,\"render_busy_ms\":%.3f,\"render_idle_ms\":%.3f,"
        "\"ring_high_water\":%llu,\"recent_acquires\":[",
        int(s_rth_on), st.held, st.frames_limit, ull(st.records), ull(st.bytes), ull(st.frames_produced),
        ull(st.frames_consumed), ull(s_rth_presents), ull(s_rth_presents_stale), ull(st.acquires), ull(st.releases),
        ull(st.oversize), ull(st.backpressure_waits), ms(st.backpressure_ns), ull(st.ring_full_waits),
        ms(st.ring_full_ns), ms(st.acquire_ns), ms(st.render_busy_ns), ms(st.render_idle_ns),
        ull(st.ring_high_water));
    RtAcquireEvent ev[16];
    const int count = rt_acquire_events(ev, 16);
    for (int i = 0; i < count && n < size; ++i)
        n += std::snprintf(at(n), room(n), "%s{\"frame\":%llu,\"wait_us\":%.1f,\"reason\":\"%s\"}", i ? "," : "",
                           ull(ev[i].frame), double(ev[i].wait_ns) / 1000.0, ev[i].reason);
    if (n < size) n += std::snprintf(at(n), room(n), "],");
    if (n < size) n += gl_renderer_present_thread_json(at(n), int(room(n)));
    return n;
}

} // extern "C"
