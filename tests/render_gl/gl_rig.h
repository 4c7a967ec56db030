// Shared rig of the OpenGL renderer tests: a private X server with a hidden OpenGL window made
// the way start-up makes it (core 3.3 attributes, the frontend's window-system table), the GPU
// core brought up on either backend.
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
    // A fresh GPU core on the software backend.
    void start_software();

private:
    vtest::XvfbServer x_;
    SDL_Window *window_ = nullptr;
    bool ok_ = false;
};

// A 320 x 240 15-bit NTSC display of VRAM (0, 0), switched on, with the whole VRAM as draw area.
void show_display();

// The whole 1024 x 512 VRAM as the CPU reads it (made current from the GPU first).
std::vector<uint16_t> vram_now();

} // namespace gltest
