// Wide-picture capture (see wide_capture.h).
//
// Reads the display record (gpu/gpu), the renderer's wide compositor and internal scale
// (gpu/renderer), the native-wide margin and the local viewport (gpu/widescreen), makes the
// OpenGL renderer's CPU copy of VRAM current first (render_gl), and writes through png_writer.
// Runs on the emulation thread, inside debug commands. Every failure frees what it allocated and
// returns its text; a PNG whose writing failed half-way is left as far as it was written.

#include "debug/wide_capture.h"

#include "debug/debug_diag.h"
#include "debug/png_writer.h"
#include "gpu/gpu.h"
#include "gpu/renderer.h"
#include "gpu/widescreen.h"
#include "render_gl/gl_renderer.h"

#include <cstdint>
#include <cstdio>
#include <memory>
#include <new>

extern "C" const char *write_wide_png(const char *path, int *out_width, int *out_height)
{
    gl_renderer_sync_cpu();
    if (!gr_wide_supported()) return "active backend has no wide compositor";

    const int extra = ws_nw_extra();
    if (extra < 1) return "native-wide not engaged (extra=0; need a wide game frame)";

    GpuDisplayInfo info{};
    gpu_get_display_info(&info);
    if (info.display_off != 0 || info.width <= 0 || info.visible_height <= 0) return "display disabled";

    int scale = gr_scale();
    if (scale < 1) scale = 1;
    int start_x = info.x;
    int guest_width = extra + info.width;
    const int local_w = gpu_ws_netplay_local_viewport_width();
    if (local_w > 0) {
        start_x = gpu_ws_netplay_local_viewport_base_x();
        guest_width = local_w;
    }
    const int width = scale * guest_width;
    const int height = scale * info.visible_height;

    const size_t pixels = static_cast<size_t>(width) * static_cast<size_t>(height);
    std::unique_ptr<uint32_t[]> argb(new (std::nothrow) uint32_t[pixels]);
    if (!argb) return "alloc failed";
    if (gr_render_wide_display(argb.get(), width * 4, start_x, info.y, info.visible_height) < 1)
        return "no wide surface for displayed buffer";

    std::unique_ptr<uint8_t[]> rgb(new (std::nothrow) uint8_t[pixels * 3]);
    if (!rgb) return "alloc failed";
    for (size_t i = 0; i < pixels; ++i) {
        const uint32_t p = argb[i]; // 0x00RRGGBB
        rgb[i * 3 + 0] = static_cast<uint8_t>(p >> 16);
        rgb[i * 3 + 1] = static_cast<uint8_t>(p >> 8);
        rgb[i * 3 + 2] = static_cast<uint8_t>(p);
    }
    argb.reset();

    FILE *f = debug_diag_fopen(path, "wb", nullptr, 0);
    if (f == nullptr) return "cannot open file";
    const int ok = png_write_rgb(f, rgb.get(), width, height);
    std::fclose(f);
    if (!ok) return "png encode failed";
    if (out_width != nullptr) *out_width = width;
    if (out_height != nullptr) *out_height = height;
    return nullptr;
}
