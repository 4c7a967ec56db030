// The OpenGL renderer tests' rig (see gl_rig.h).

#include "tests/render_gl/gl_rig.h"

#include "tests/gpu/gpu_fixture.h"

#include "app/frontend/host_present.h"
#include "app/frontend/sdl_adapter.h"
#include "gpu/gpu.h"
#include "gpu/renderer.h"
#include "gpu/widescreen.h"
#include "render_gl/gl_renderer.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

namespace gltest {

// Each step that fails returns early and leaves ok_ false, which tests read as a reason to skip.
// ok_ vouches for the hidden window only; the GL context comes later, from the start_ methods.
GlRig::GlRig(int window_w, int window_h) : x_(2048, 1536)
{
    if (!x_.ok()) return;
    ::setenv("SDL_VIDEODRIVER", "x11", 1);
    if (!sdl3::Init(sdl3::INIT_VIDEO)) return;
    // SDL applies GL attributes when it creates a window, so they are set before CreateWindow.
    configure_core_gl_context_attributes();
    window_ = sdl3::CreateWindow("render_gl test", window_w, window_h, sdl3::WINDOW_OPENGL | sdl3::WINDOW_HIDDEN);
    host_gl_install();
    ok_ = window_ != nullptr;
}

GlRig::~GlRig()
{
    // The renderer goes first, while the window its context was made on still exists.
    gl_renderer_shutdown();
    gr_set_backend(0);
    gl_renderer_set_display_aspect(4, 3);
    if (native_wide_) {
        gpu_ws_set_full_2d(0);
        gpu_ws_configure(4, 3, 0, 0, 0);
    }
    if (window_) sdl3::DestroyWindow(window_);
    sdl3::Quit();
}

// Shutting down first lets one rig start several times, with another scale or mode each time.
bool GlRig::start_opengl(int scale)
{
    gl_renderer_shutdown();
    gr_set_backend(1);
    gr_set_scale(scale);
    gpu_init();
    return gl_renderer_init_context(window_) == 1;
}

bool GlRig::start_opengl_native_wide(int scale)
{
    if (!start_opengl(scale)) return false;
    show_display();
    native_wide_ = true;
    gpu_ws_set_full_2d(1); // gameplay: presented wide
    gpu_ws_configure(16, 9, 0, 0, 2);
    gputest::draw_area(0, 0, 319, 239); // the displayed frame buffer: the native-wide target
    return true;
}

bool GlRig::start_opengl_window(int scale)
{
    ::setenv("PSX_GL_HIRES_WINDOW", "1", 1);
    // The variable is set only around this start, so a later start_opengl on the same rig is not
    // forced into window mode.
    const bool started = start_opengl(scale);
    ::unsetenv("PSX_GL_HIRES_WINDOW");
    GlScaleInfo info{};
    gl_renderer_scale_info(&info);
    if (!started || info.window_mode != 1) return false;
    show_display();
    // Presenting is what makes the tile, so it comes before any test drawing.
    gl_renderer_present_vram(0, 0, 320, 240, 0, 0);
    gl_renderer_scale_info(&info);
    return info.tiles == 1;
}

void GlRig::start_software()
{
    gl_renderer_shutdown();
    gr_set_backend(0);
    gpu_init();
}

Env::Env(const char *name, const char *value) : name_(name)
{
    // The old value is copied because setenv may invalidate getenv's pointer; had_ tells an empty
    // value from an unset one.
    if (const char *old = std::getenv(name)) had_ = true, old_ = old;
    if (value)
        ::setenv(name, value, 1);
    else
        ::unsetenv(name);
}

Env::~Env()
{
    if (had_)
        ::setenv(name_.c_str(), old_.c_str(), 1);
    else
        ::unsetenv(name_.c_str());
}

void show_display()
{
    gpu_write_gp1(0x08000001);
    // Horizontal range in video clocks, 8 a pixel at this width: 608 to 3168 is 2560 clocks, or
    // 320 pixels.
    gpu_write_gp1(0x06000000u | (uint32_t(0x260 + 320 * 8) << 12) | 0x260u);
    gpu_write_gp1(0x07000000u | (uint32_t(16 + 240) << 10) | 16u);
    gpu_write_gp1(0x05000000);
    gpu_write_gp1(0x03000000);
    gpu_write_gp0(0xE3000000u);
    gpu_write_gp0(0xE4000000u | (511u << 10) | 1023u);
}

std::vector<uint16_t> vram_now()
{
    // Brings the CPU's copy up to date before it is read.
    gl_renderer_sync_cpu();
    const uint16_t *v = gpu_get_vram();
    return std::vector<uint16_t>(v, v + 1024 * 512);
}

std::string stats_json(int (*write)(char *buf, int size))
{
    char buf[8192];
    const int n = write(buf, sizeof buf);
    EXPECT_LT(n, int(sizeof buf));
    return std::string(buf);
}

long long member(const std::string &json, const char *name)
{
    // Quotes and colon make the whole name match: "trips" does not find "trips_behind".
    const std::string key = std::string("\"") + name + "\":";
    const size_t at = json.find(key);
    if (at == std::string::npos) return -1;
    return std::stoll(json.substr(at + key.size()));
}

std::vector<uint32_t> wide_surface(int width)
{
    const int s = gr_scale();
    std::vector<uint32_t> px(size_t(width) * s * 240 * s);
    EXPECT_EQ(gr_render_wide_display(px.data(), width * s * 4, 0, 0, 240), width * s * 240 * s);
    std::vector<uint32_t> out(size_t(width) * 240);
    // At scale 2 and width 400, native pixel (3, 1) reads index 2 * 800 + 6 = 1606; the mask drops
    // the top byte.
    for (int y = 0; y < 240; ++y)
        for (int x = 0; x < width; ++x) out[size_t(y) * width + x] = px[size_t(y * s) * width * s + x * s] & 0xFFFFFFu;
    return out;
}

} // namespace gltest
