// The one layer between the system and SDL: the SDL3-shaped calls the rest of the code makes,
// carried out with SDL2.
//
// Scaffold: only the simple message box exists so far; the window, OpenGL context, 2D renderer,
// audio stream, gamepads, events, ticks and hints come with the host frontend.
#pragma once

#include <cstdint>

struct SDL_Window;

// Message box kinds (the same bit values in SDL2 and SDL3).
enum : uint32_t {
    SDLA_MESSAGEBOX_ERROR = 0x10,
    SDLA_MESSAGEBOX_WARNING = 0x20,
    SDLA_MESSAGEBOX_INFORMATION = 0x40,
};

// A modal box with one OK button; true when it was shown and closed, false when no video driver
// could show it (no display, for instance). Prints nothing: callers print their own line.
bool SDLA_ShowSimpleMessageBox(uint32_t flags, const char *title, const char *message, SDL_Window *window);
