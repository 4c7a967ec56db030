// Screenshot requests and pictures (see screenshot.h).

#include "app/frontend/screenshot.h"

#include "app/frontend/frame_cadence.h"
#include "app/startup/startup_settings.h"
#include "debug/png_writer.h"
#include "gpu/gpu.h"
#include "gpu/renderer.h"
#include "gpu/widescreen.h"
#include "render_gl/gl_renderer.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <mutex>

namespace {

// One-slot mailbox: the mutex keeps the path and its pending flag in step, and a second request
// made before the take replaces the first.
std::mutex s_present_shot_mtx;
char s_present_shot_path[512];
uint8_t s_present_shot_pending = 0;
std::atomic<int32_t> s_present_shot_ok{0};
std::atomic<int32_t> s_present_shot_seq{0};

} // namespace

extern "C" int present_shot_request(const char *path)
{
    if (!path || !*path || g_headless) return 0;
    std::lock_guard<std::mutex> lock(s_present_shot_mtx);
    std::snprintf(s_present_shot_path, sizeof s_present_shot_path, "%s", path);
    s_present_shot_pending = 1;
    return 1;
}

extern "C" int present_shot_take(char *buffer, int size)
{
    if (!buffer || size <= 0) return 0;
    std::lock_guard<std::mutex> lock(s_present_shot_mtx);
    // Taking empties the slot, so each accepted request is handed out at most once and later calls
    // return 0 until a new one arrives.
    if (!s_present_shot_pending) return 0;
    std::snprintf(buffer, static_cast<size_t>(size), "%s", s_present_shot_path);
    s_present_shot_pending = 0;
    return 1;
}

extern "C" void present_shot_done(int ok)
{
    // The result is stored before the counter moves, so a caller that sees present_shot_seq change
    // and then reads present_shot_ok gets this result or a newer one, not the previous one.
    s_present_shot_ok.store(ok != 0);
    s_present_shot_seq.fetch_add(1);
}

extern "C" int present_shot_seq(void) { return s_present_shot_seq.load(); }
extern "C" int present_shot_ok(void) { return s_present_shot_ok.load(); }

bool screenshot_display_rgb(std::vector<uint8_t> &rgb, int &width, int &height)
{
    GpuDisplayInfo info{};
    gpu_get_display_info(&info);
    width = info.width;
    height = info.depth24 ? info.frame_height : info.visible_height;
    // On failure the caller's width and height have already been overwritten, while rgb is
    // untouched.
    if (width < 1 || height < 1) return false;
    if (g_gl_active) gl_renderer_sync_cpu(); // the CPU copy of VRAM must hold what the GPU drew
    // Zero filling matters: with the display off, the function succeeds with this black picture.
    rgb.assign(static_cast<size_t>(width) * static_cast<size_t>(height) * 3, 0);
    if (info.display_off) return true;
    uint8_t *out = rgb.data();
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x, out += 3) gpu_display_pixel_rgb(&info, x, y, &out[0], &out[1], &out[2]);
    return true;
}

bool screenshot_presented_rgb(std::vector<uint8_t> &rgb, int &width, int &height)
{
    GpuDisplayInfo info{};
    gpu_get_display_info(&info);
    const bool picture = !info.depth24 && !info.display_off && info.width > 0 && info.visible_height > 0;
    if (picture && ws_native_wide_active() && gr_wide_supported()) {
        const int w = info.width + ws_nw_extra(), h = info.visible_height, s = std::max(1, gr_scale());
        // The renderer fills a picture s times larger in both directions, with a row pitch of w *
        // s pixels of 4 bytes.
        std::vector<uint32_t> argb(static_cast<size_t>(w) * s * static_cast<size_t>(h) * s);
        // A result of 0 or less falls through to the ordinary display path below.
        if (gr_render_wide_display(argb.data(), w * s * 4, info.x, info.y, h) > 0) {
            width = w;
            height = h;
            rgb.resize(static_cast<size_t>(w) * h * 3);
            for (int y = 0; y < h; ++y)
                for (int x = 0; x < w; ++x) {
                    // Keeps the top-left pixel of each s by s block. With w = 400 and s = 2,
                    // output pixel (3, 1) reads index 1 * 2 * 400 * 2 + 3 * 2 = 1606.
                    const uint32_t p = argb[static_cast<size_t>(y) * s * w * s + static_cast<size_t>(x) * s];
                    uint8_t *o = &rgb[(static_cast<size_t>(y) * w + x) * 3];
                    o[0] = uint8_t(p >> 16), o[1] = uint8_t(p >> 8), o[2] = uint8_t(p);
                }
            return true;
        }
    }
    if (!screenshot_display_rgb(rgb, width, height)) return false;
    // Testing ws_xnum here also keeps the division below from dividing by zero.
    if (!picture || ws_xnum == ws_xden || ws_xnum <= 0 || gpu_ws_present_native_43()) return true;
    // Culling mode: the squeezed picture stretched back to the presented aspect.
    const int w = width * ws_xden / ws_xnum;
    // Nearest-column stretch. For width 320 and a ratio of 3/4, w is 426, and the last column,
    // 425, reads source column 318, so rounding down keeps reads inside the row.
    std::vector<uint8_t> wide(static_cast<size_t>(w) * height * 3);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < w; ++x)
            std::memcpy(&wide[(static_cast<size_t>(y) * w + x) * 3],
                        &rgb[(static_cast<size_t>(y) * width + x * ws_xnum / ws_xden) * 3], 3);
    rgb.swap(wide);
    width = w;
    return true;
}

void screenshot_vram_rgb(std::vector<uint8_t> &rgb)
{
    // Sized and blacked first, so a null VRAM pointer still yields a full-size picture.
    rgb.assign(static_cast<size_t>(GPU_VRAM_WIDTH) * GPU_VRAM_HEIGHT * 3, 0);
    if (g_gl_active) gl_renderer_sync_cpu();
    const uint16_t *vram = gpu_get_vram();
    if (!vram) return;
    uint8_t *out = rgb.data();
    for (size_t i = 0; i < static_cast<size_t>(GPU_VRAM_WIDTH) * GPU_VRAM_HEIGHT; ++i, out += 3) {
        const uint16_t p = vram[i];
        // Five-bit channels are shifted without filling the low bits, so 31 becomes 248, not 255.
        // Bit 15 is ignored.
        out[0] = static_cast<uint8_t>((p & 31) << 3);
        out[1] = static_cast<uint8_t>(((p >> 5) & 31) << 3);
        out[2] = static_cast<uint8_t>(((p >> 10) & 31) << 3);
    }
}

bool screenshot_write_png(const std::string &path, const std::vector<uint8_t> &rgb, int width, int height)
{
    if (width < 1 || height < 1 || rgb.size() < static_cast<size_t>(width) * static_cast<size_t>(height) * 3)
        return false;
    FILE *f = std::fopen(path.c_str(), "wb");
    if (!f) return false;
    const int ok = png_write_rgb(f, rgb.data(), width, height);
    // fclose comes first in the test so that the file is closed even when encoding failed, and
    // because buffered write errors may only surface there.
    return std::fclose(f) == 0 && ok;
}
