// Host window and presentation set-up: the last stretch of start-up before guest entry.
//
// With the machine's devices up, it creates what the player sees and hears: the SDL subsystems
// with their hints, the pad configuration files, the audio device, the window with its icon and
// fullscreen mode, the OpenGL context (or the SDL 2D renderer for the software rasteriser), the
// optional bezel artwork, the HD texture session and the software present buffers; then it
// registers the host frame as the GPU's VBlank callback. A headless run has no window, audio or
// pads; a hidden-OpenGL run creates only a hidden validation window with a real OpenGL context.
#pragma once

#include "app/frontend/sdl_adapter.h"

#include <string>

struct HostSetupOptions {
    const char *argv0 = nullptr;
    std::string window_title = "Vandoriel";
    bool headless = false;        // --headless / PSX_HEADLESS
    bool headless_opengl = false; // --headless-opengl
    bool hidden_window = false;   // --hidden-window
    bool netplay = false;
    bool vulkan_requested = false; // Vulkan was asked for; another renderer runs in its place
    bool vulkan_not_offered = false; // settings.toml asked for Vulkan, which the title does not offer
    int window_width = 0;         // [video] window width; 0 or less = automatic
    int controller_deadzone = -1; // [controller] deadzone; below 0 = none
    int player_deadzone[2] = {-1, -1};
    std::string input_ini;        // input.ini; empty = beside the executable
};

extern SDL_Window *s_headless_gl_window;

// 0 when the host side is ready and the host frame is registered; otherwise the process exit code
// (1), after the failure line on stderr.
int host_setup_at_startup(const HostSetupOptions &options);

// A run with a window or a hidden OpenGL context that no display shows (SDL's offscreen or dummy
// video driver) says so on stderr, and why; start-up calls it once nothing can stop the run any
// more. Nothing for a run on a display or a headless run without a window.
void host_report_no_window();

// The window icon "vandoriel.png": its path (found on the first call, then cached), and applying
// it to a window (silently nothing when it cannot be read).
const char *psx_window_icon_path(const char *argv0);
void psx_apply_window_icon(SDL_Window *window, const char *argv0);
