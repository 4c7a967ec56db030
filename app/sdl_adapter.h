// The one layer between the system and SDL: the SDL3-shaped calls the rest of the code makes,
// carried out with SDL2, in namespace sdl3 and named after the SDL3 call each stands for.
//
// Scaffold: only the message boxes exist so far; the window, OpenGL context, 2D renderer, audio
// stream, gamepads, events, ticks and hints come with the host frontend.
#pragma once

#include <SDL.h>

#include <cstdint>

namespace sdl3 {

enum MessageBoxFlags : uint32_t {
    MESSAGEBOX_ERROR = SDL_MESSAGEBOX_ERROR,
    MESSAGEBOX_WARNING = SDL_MESSAGEBOX_WARNING,
    MESSAGEBOX_INFORMATION = SDL_MESSAGEBOX_INFORMATION,
};

// A modal box with one OK button; true when it was shown and closed, false when no video driver
// could show it (no display, for instance). Prints nothing: callers print their own line.
bool ShowSimpleMessageBox(uint32_t flags, const char *title, const char *message, SDL_Window *window);

// The gamepad button named name ("a", "back", "start", ...), -1 when unknown. The numbers are
// SDL3's, which equal SDL2's for the buttons SDL2 has.
int GetGamepadButtonFromString(const char *name);

} // namespace sdl3
