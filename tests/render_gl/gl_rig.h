// Shared rig of the OpenGL renderer tests: a private X server with a hidden OpenGL window made
// the way start-up makes it (core 3.3 attributes, the frontend's window-system table), the GPU
// core brought up on either backend. Its end puts back the process-wide presentation settings a
// test of it may have changed: the display aspect and, after a native-wide start, the widescreen
// runtime's configuration.
#pragma once

#include <SDL.h>

#include <cstdint>
#include <string>
#include <vector>

#include "tests/support/xvfb_server.h"

namespace gltest {

class GlRig {
public:
    explicit GlRig(int window_w = 640, int window_h = 480);
    ~GlRig();
    bool ok() const { return ok_; }
    SDL_Window *window() const { return window_; }
    // A fresh GPU core on the OpenGL backend with its pipeline up at internal scale `scale`.
    bool start_opengl(int scale);
    // The same in high-resolution window mode (VRAM at 1x, the displayed columns in window tiles
    // at `scale`), with the display of show_display shown and its tile made before any drawing.
    bool start_opengl_window(int scale);
    // start_opengl with the display of show_display presented wide (16:9, native-wide, gameplay) and
    // the displayed frame buffer as draw area, so drawing lands in its native-wide surface.
    bool start_opengl_native_wide(int scale);
    // A fresh GPU core on the software backend.
    void start_software();

private:
    vtest::XvfbServer x_;
    SDL_Window *window_ = nullptr;
    bool ok_ = false;
    bool native_wide_ = false;
};

// One environment variable set (or, for a null value, unset) for a scope; the value it had before
// comes back at the end, so a setting the renderer reads from the environment does not outlive
// the test that made it.
class Env {
public:
    Env(const char *name, const char *value);
    ~Env();
    Env(const Env &) = delete;
    Env &operator=(const Env &) = delete;

private:
    std::string name_, old_;
    bool had_ = false;
};

// A 320 x 240 15-bit NTSC display of VRAM (0, 0), switched on, with the whole VRAM as draw area.
void show_display();

// The whole 1024 x 512 VRAM as the CPU reads it (made current from the GPU first).
std::vector<uint16_t> vram_now();

// The native-wide surface of frame buffer 0 read back at `width` native columns by 240 rows, one
// word a native pixel (0xRRGGBB), taking the top-left sample of each at the internal scale.
std::vector<uint32_t> wide_surface(int width);

// The renderer's statistics of one kind as JSON members: `write` is the renderer's writer
// (gl_renderer_render_thread_json, gl_renderer_frame_gen_json).
std::string stats_json(int (*write)(char *buf, int size));
// The value of a numeric member of such statistics, -1 when it is missing.
long long member(const std::string &json, const char *name);

} // namespace gltest
