// Netplay pad records and the admission wait (see netplay_pads.h).

#include "app/netplay/netplay_pads.h"

#include "app/frontend/frame_cadence.h"
#include "app/frontend/frontend_rings.h"
#include "app/frontend/host_present.h"
#include "app/netplay/netplay.h"
#include "app/startup/startup_settings.h"
#include "gpu/renderer.h"
#include "gpu/sw_raster.h"
#include "render_gl/gl_renderer.h"

#include <algorithm>
#include <cstdio>

namespace {

// Sticks within 0x80 +- 23 read as centred: small drift must not make peers disagree.
uint8_t snap(uint8_t v)
{
    return v >= 0x80 - 23 && v <= 0x80 + 23 ? 0x80 : v;
}

} // namespace

extern "C" void psx_netplay_normalize_pad(PsxNetPad *pad)
{
    if (!pad) return;
    pad->valid = 1;
    if (pad->type > 3) pad->type = 0;
    switch (pad->type) {
    case 0:
        for (uint8_t &s : pad->sticks) s = 0x80;
        break;
    case 1:
    case 2:
        for (uint8_t &s : pad->sticks) s = snap(s);
        break;
    default: // NeGcon: the twist only; the other bytes are its analog buttons
        pad->sticks[0] = snap(pad->sticks[0]);
        break;
    }
}

void netplay_barrier_admit(int)
{
    // The wait loop (peer liveness, stall time-outs, local samples staged for the peers) only runs
    // while a session is active, which this build never has.
    if (!psx_netplay_active()) return;
}

bool netplay_gl_dual_quality()
{
    return s_netplay_gl_present && g_gl_active && !g_gl_fbo_present && gl_renderer_cpu_auth_dual();
}

extern "C" int psx_frontend_netplay_force_sw_gpu(void)
{
    sw_set_faithful_authority(1);
    const int scale = std::clamp(g_video_scale, 1, 32);
    if (s_netplay_sw_gpu_locked) {
        if ((g_gl_active && g_gl_fbo_present) || (!g_gl_active && !g_vk_active && ensure_sw_sdl_present() == 0)) {
            gr_set_scale(1);
            s_netplay_sim_native_scale = 1;
            return 1;
        }
        if (g_gl_active && s_netplay_gl_present && gl_renderer_cpu_auth_dual()) {
            gr_set_backend(1);
            gl_renderer_set_cpu_auth_dual(1);
            gr_set_scale(scale);
            return 1;
        }
    }
    // The Vulkan renderer is never active in this build, so only OpenGL needs its CPU copy synced.
    if (g_gl_active && gr_backend() == 1 && !gl_renderer_cpu_auth_dual()) gl_renderer_sync_cpu();
    if (g_gl_active) {
        gr_set_backend(1);
        gl_renderer_set_cpu_auth_dual(1);
        gr_set_scale(scale);
        g_gl_fbo_present = 0;
        s_netplay_gl_present = 1;
        s_netplay_sim_native_scale = 1;
        gl_renderer_restage_vram_after_savestate();
        gl_renderer_invalidate_present();
        s_netplay_sw_gpu_locked = 1;
        latency_ring_set_backend("opengl");
        std::fprintf(stderr, "vandoriel: netplay dual-raster (SW@1x CPU-auth + OpenGL@%dx present; no FBO readback)\n",
                     scale);
        std::fflush(stderr);
        return 1;
    }
    g_gl_fbo_present = 1;
    gl_renderer_set_cpu_auth_dual(0);
    gr_set_backend(0);
    gr_set_scale(1);
    s_netplay_sim_native_scale = 1;
    s_netplay_gl_present = 0;
    const bool ok = ensure_sw_sdl_present() == 0;
    s_netplay_sw_gpu_locked = ok;
    if (ok) {
        latency_ring_set_backend("software");
        std::fprintf(stderr, "vandoriel: netplay software GPU (CPU-authoritative VRAM; sim scale 1)\n");
    } else {
        std::fprintf(stderr, "vandoriel: netplay SW GPU forced but present path failed (expect black/empty window "
                             "\xE2\x80\x94 will retry)\n");
    }
    std::fflush(stderr);
    return ok;
}
