// OpenGL renderer: presents recorded for the render thread. The picture comes from GPU state that
// the ring keeps in order, but the host's overlays (the on-screen message, the volume display, the
// rewind overlay, the save-state menu) belong to the emulation thread and may change before the
// render thread gets there, so the recorder copies them into the command behind an 80-byte header,
// and while the recorded present runs the present paths read that snapshot instead of asking the
// host. The images live in ring memory, which the ring does not reuse before the command returns.

#include "render_gl/gl_internal.h"
#include "render_gl/gl_rth.h"

#include "gpu/widescreen.h"

#include <cstring>

namespace glr {

uint64_t s_rth_presents = 0;
RthOverlaySnapshot s_rth_ov{};

} // namespace glr

using namespace glr;

namespace {

constexpr uint32_t kHeaderBytes = 80;

struct SnapshotHeader {
    int32_t wanted;
    uint32_t flags;
    int32_t w[4], h[4];
    float slide;
    int32_t args[8];
    int32_t count;
};
static_assert(sizeof(SnapshotHeader) == kHeaderBytes, "overlay snapshot header");

} // namespace

int rth_record_present(uint16_t op, int count, const int32_t *args)
{
    const GlHostOps *host = gl_renderer_host();
    SnapshotHeader hd{};
    hd.wanted = host && host->osd_needs_present ? host->osd_needs_present() : 0;
    const uint32_t *px[4] = {nullptr, nullptr, nullptr, nullptr};
    float slide = 0.0f;
    for (int i = 0; i < 4 && host; ++i) {
        const uint32_t *p = nullptr;
        int w = 0, h = 0, ok = 0;
        switch (i) {
        case 0: ok = host->osd_image && host->osd_image(&p, &w, &h); break;
        case 1: ok = host->osd_volume_image && host->osd_volume_image(&p, &w, &h); break;
        case 2: ok = host->rewind_image && host->rewind_image(&p, &w, &h, &slide); break;
        default: ok = host->savestate_menu_image && host->savestate_menu_image(&p, &w, &h); break;
        }
        if (ok && p && w > 0 && h > 0) {
            hd.flags |= 1u << i;
            hd.w[i] = w, hd.h[i] = h;
            px[i] = p;
        }
    }
    hd.slide = slide;
    count = count < 0 ? 0 : count > 8 ? 8 : count;
    for (int i = 0; i < count; ++i) hd.args[i] = args[i];
    hd.count = count;
    uint64_t bytes = kHeaderBytes;
    for (int i = 0; i < 4; ++i) bytes += 4ull * uint64_t(hd.w[i]) * uint64_t(hd.h[i]);
    auto *p = bytes <= 0xFFFFFFFFull ? static_cast<uint8_t *>(rt_cmd_begin(op, 0, uint32_t(bytes))) : nullptr;
    if (!p) return 0;
    std::memcpy(p, &hd, kHeaderBytes);
    p += kHeaderBytes;
    for (int i = 0; i < 4; ++i)
        if (px[i]) {
            const size_t n = size_t(hd.w[i]) * size_t(hd.h[i]) * 4;
            std::memcpy(p, px[i], n);
            p += n;
        }
    rt_cmd_commit();
    if (host && host->osd_present_done) host->osd_present_done();
    psx_ws_dbg_gate_frame_snapshot();
    ++s_rth_presents;
    return 1;
}

uint32_t rth_present_bytes(const void *payload)
{
    SnapshotHeader hd;
    std::memcpy(&hd, payload, kHeaderBytes);
    uint64_t bytes = kHeaderBytes;
    for (int i = 0; i < 4; ++i)
        if (hd.flags & (1u << i)) bytes += 4ull * uint64_t(hd.w[i]) * uint64_t(hd.h[i]);
    return uint32_t(bytes);
}

int rth_present_args(const void *payload, int32_t args[8])
{
    if (!payload) return 0;
    SnapshotHeader hd;
    std::memcpy(&hd, payload, kHeaderBytes);
    for (int i = 0; i < 8; ++i) args[i] = i < hd.count ? hd.args[i] : 0;
    return 1;
}

void rth_overlay_snapshot(const void *payload)
{
    s_rth_ov = RthOverlaySnapshot{};
    if (!payload) return;
    SnapshotHeader hd;
    std::memcpy(&hd, payload, kHeaderBytes);
    s_rth_ov.active = true;
    s_rth_ov.wanted = hd.wanted;
    s_rth_ov.slide = hd.slide;
    const uint8_t *p = static_cast<const uint8_t *>(payload) + kHeaderBytes;
    for (int i = 0; i < 4; ++i)
        if (hd.flags & (1u << i)) {
            s_rth_ov.image[i] = reinterpret_cast<const uint32_t *>(p);
            s_rth_ov.w[i] = hd.w[i], s_rth_ov.h[i] = hd.h[i];
            p += size_t(hd.w[i]) * size_t(hd.h[i]) * 4;
        }
}

uint64_t rth_present_payload(uint16_t op, const void *payload)
{
    int32_t a[8];
    rth_present_args(payload, a);
    rth_overlay_snapshot(payload);
    uint64_t r = 0;
    if (op == RC_PRESENT_VRAM)
        r = gl_renderer_present_vram(a[0], a[1], a[2], a[3], a[4], a[5]);
    else
        r = uint64_t(gl_renderer_present_wide_fbo(a[0], a[1], a[2], a[3]));
    s_rth_ov.active = false;
    return r;
}
