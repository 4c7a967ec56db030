// SDL3-shaped calls over SDL2 (see sdl_adapter.h).

#include "app/sdl_adapter.h"

namespace sdl3 {

// Turns SDL2's zero-on-success result into true, and accepts null strings, which become empty text
// here and -1 in the button lookup.
bool ShowSimpleMessageBox(uint32_t flags, const char *title, const char *message, SDL_Window *window)
{
    return SDL_ShowSimpleMessageBox(flags, title ? title : "", message ? message : "", window) == 0;
}

int GetGamepadButtonFromString(const char *name)
{
    return name ? static_cast<int>(SDL_GameControllerGetButtonFromString(name)) : -1;
}

} // namespace sdl3
