// Test helpers of the frontend suite: an SDL session on the dummy drivers, a virtual gamepad
// (SDL's virtual joystick), a private Xvfb display with window read-back, and a reset of the
// frontend's per-run state (every test process is fresh under ctest; running the binary by hand
// runs them in one process).
#pragma once

#include <SDL.h>

#include <cstdint>
#include <string>
#include <vector>

#include "app/frontend/sdl_adapter.h"
#include "tests/support/xvfb_server.h"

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

using XvfbServer = vtest::XvfbServer;

// The window's pixels as the screen shows them, 0xRRGGBB, row-major: the pixel values the X
// server holds, taken through the window's colour map when its visual has one per channel
// (DirectColor, which OpenGL windows may get), so a wrong colour ramp shows as wrong colours.
bool read_window_pixels(SDL_Window *window, int *width, int *height, std::vector<uint32_t> *pixels);

// A connection of the test's own to the X server named by DISPLAY, to find and read the windows of
// another process.
class XClient {
public:
    XClient();
    ~XClient();
    bool ok() const { return display_ != nullptr; }
    // The first window below the root whose name is `title` (an X window id); 0 when none.
    unsigned long find_window(const char *title);
    // As read_window_pixels.
    bool read_pixels(unsigned long window, int *width, int *height, std::vector<uint32_t> *pixels);

private:
    void *display_ = nullptr;
};

// A 320 x 240 15-bit NTSC display at VRAM (0, 0) showing four quadrants filled through GP0:
// top-left red, top-right green, bottom-left blue, bottom-right white.
void show_quadrant_picture(int backend = 0);
// The same display showing a picture with detail in every column and channel, written through a
// CPU-to-VRAM transfer: red ramps by one step per column (x mod 32), blue alternates in one-pixel
// stripes (0 on even, 31 on odd columns), green is a gradient from the top row to the bottom
// (y * 32 / 240). A shifted, squeezed, repacked or channel-swapped picture differs at once.
void show_stripe_picture(int backend = 0);
// The 15-bit colour of that picture at (x, y), as defined above.
uint16_t stripe_pixel(int x, int y);
// The colour the GPU shows at a displayed pixel, 0xRRGGBB.
uint32_t displayed_rgb(int x, int y);

// The largest difference between two 0xRRGGBB colours in any channel.
int channel_distance(uint32_t a, uint32_t b);

// Frontend state a test may have changed: players, maps, flags, presentation objects.
void reset_frontend_state();

} // namespace fe_test
