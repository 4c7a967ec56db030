// Test helpers of the frontend suite: an SDL session on the dummy drivers, a virtual gamepad
// (SDL's virtual joystick), a private Xvfb display with window read-back, and a reset of the
// frontend's per-run state (every test process is fresh under ctest; running the binary by hand
// runs them in one process).
#pragma once

#include <SDL.h>

#include <cstdint>
#include <string>
#include <vector>

#include "app/sdl_adapter.h"

namespace fe_test {

// SDL on the dummy video and audio drivers (unless the test set others first).
class SdlSession {
public:
    explicit SdlSession(uint32_t flags);
    ~SdlSession();
    bool ok() const { return ok_; }

private:
    bool ok_ = false;
};

// A virtual gamepad with SDL's standard layout (21 buttons, 6 axes).
class VirtualPad {
public:
    explicit VirtualPad(const char *name = "Virtual Test Pad");
    ~VirtualPad();
    bool ok() const { return joystick_ != nullptr; }
    void button(int b, bool down);
    void axis(int a, int16_t value);
    void sync(); // let SDL read the new values
    sdl3::JoystickID id() const;
    std::string guid() const;
    void unplug();

private:
    int index_ = -1;
    SDL_Joystick *joystick_ = nullptr;
};

// A private X server on a free display number; DISPLAY points at it while it lives.
class XvfbServer {
public:
    XvfbServer(int width = 1024, int height = 768);
    ~XvfbServer();
    bool ok() const { return pid_ > 0 && display_ >= 0; }
    int display() const { return display_; }

private:
    int pid_ = -1;
    int display_ = -1;
    std::string old_display_;
    bool had_display_ = false;
};

// The window's pixels as the X server shows them, 0xRRGGBB, row-major.
bool read_window_pixels(SDL_Window *window, int *width, int *height, std::vector<uint32_t> *pixels);

// A 320 x 240 15-bit NTSC display at VRAM (0, 0) showing four quadrants filled through GP0:
// top-left red, top-right green, bottom-left blue, bottom-right white.
void show_quadrant_picture();
// The colour the GPU shows at a displayed pixel, 0xRRGGBB.
uint32_t displayed_rgb(int x, int y);

// Frontend state a test may have changed: players, maps, flags, presentation objects.
void reset_frontend_state();

} // namespace fe_test
