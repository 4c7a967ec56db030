// Display ring and capture mark (see display_ring.h).
//
// Reads the display record and VRAM of the GPU core (gpu/gpu), freezes the GP0 ring there and the
// GPU timeline (gpu/gpu_timeline), and reaches the frontend's presented-image ring through the
// installed frontend table. The OpenGL renderer's deferred VRAM read-back is not available, so the copy always comes
// from the GPU core's VRAM (the CPU copy the renderers keep in step).

#include "debug/display_ring.h"

#include "debug/debug_diag.h"
#include "debug/debug_frontend.h"
#include "debug/debug_server.h"
#include "debug/wide_capture.h"
#include "gpu/gpu_timeline.h"

#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

constexpr size_t kEntryPixels = 1024u * 512u;

struct DisplayEntry {
    uint32_t frame;
    uint8_t valid;
    GpuDisplayInfo info;
    uint16_t *vram;
};

DisplayEntry s_disp_ring[DISPLAY_RING_SIZE];
uint16_t *s_disp_ring_px = nullptr;
CaptureMarkState s_mark{};

// PSX_DISPLAY_RING, read once: the ring records unless it is set, non-empty and begins with '0'.
bool ring_enabled()
{
    static const bool enabled = [] {
        const char *v = std::getenv("PSX_DISPLAY_RING");
        return !(v != nullptr && v[0] == '0');
    }();
    return enabled;
}

} // namespace

void display_ring_capture(uint64_t f)
{
    if (!ring_enabled() || s_mark.frozen) return;
    if (s_disp_ring_px == nullptr) {
        s_disp_ring_px = static_cast<uint16_t *>(std::malloc(kEntryPixels * 2 * DISPLAY_RING_SIZE));
        if (s_disp_ring_px == nullptr) return;
        for (uint32_t i = 0; i < DISPLAY_RING_SIZE; ++i) s_disp_ring[i].vram = s_disp_ring_px + i * kEntryPixels;
    }
    DisplayEntry &e = s_disp_ring[f % DISPLAY_RING_SIZE];
    e.frame = static_cast<uint32_t>(f);
    e.valid = 0;
    GpuDisplayInfo info;
    std::memset(&info, 0, sizeof info);
    gpu_get_display_info(&info);
    if (info.display_off != 0 || info.width == 0 || info.visible_height == 0) return;
    gpu_timeline_note(8, 0, (static_cast<uint32_t>(info.y) << 16) | static_cast<uint32_t>(info.x));
    e.info = info;
    const uint16_t *vram = gpu_get_vram();
    if (vram == nullptr) return;
    std::memcpy(e.vram, vram, kEntryPixels * 2);
    e.valid = 1;
}

void display_ring_span(uint32_t *lowest, uint32_t *highest)
{
    bool any = false;
    uint32_t lo = 0, hi = 0;
    for (const DisplayEntry &e : s_disp_ring) {
        if (!e.valid) continue;
        if (!any || e.frame < lo) lo = e.frame;
        if (!any || e.frame > hi) hi = e.frame;
        any = true;
    }
    *lowest = lo;
    *highest = hi;
}

int display_ring_started(void)
{
    return s_disp_ring_px != nullptr ? 1 : 0;
}

int display_ring_entry(uint32_t slot, uint32_t *frame, GpuDisplayInfo *info, const uint16_t **vram)
{
    if (slot >= DISPLAY_RING_SIZE || !s_disp_ring[slot].valid) return 0;
    if (frame != nullptr) *frame = s_disp_ring[slot].frame;
    if (info != nullptr) *info = s_disp_ring[slot].info;
    if (vram != nullptr) *vram = s_disp_ring[slot].vram;
    return 1;
}

void debug_server_capture_mark(void)
{
    if (s_mark.frozen) return;
    s_mark.mark_frame = s_frame_count;
    ++s_mark.mark_count;
    std::snprintf(s_mark.wide_path, sizeof s_mark.wide_path, "capture_mark_%" PRIu64 "_wide.png", s_frame_count);
    s_mark.wide_ok = write_wide_png(s_mark.wide_path, nullptr, nullptr) == nullptr ? 1 : 0;
    s_mark.frozen = 1;
    gpu_gp0_ring_set_frozen(1);
    const DebugFrontendHooks *fe = debug_frontend();
    if (fe->present_image_ring_set_frozen != nullptr) fe->present_image_ring_set_frozen(1);
    gpu_timeline_set_frozen(1);
}

void debug_server_capture_release(void)
{
    s_mark.frozen = 0;
    gpu_gp0_ring_set_frozen(0);
    const DebugFrontendHooks *fe = debug_frontend();
    if (fe->present_image_ring_set_frozen != nullptr) fe->present_image_ring_set_frozen(0);
    gpu_timeline_set_frozen(0);
}

const CaptureMarkState *capture_mark_state(void)
{
    return &s_mark;
}
