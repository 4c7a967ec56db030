// SDL3-shaped calls over SDL2 (see sdl_adapter.h).

#include "app/sdl_adapter.h"

#include <SDL2/SDL.h>

bool SDLA_ShowSimpleMessageBox(uint32_t flags, const char *title, const char *message, SDL_Window *window)
{
    return SDL_ShowSimpleMessageBox(flags, title ? title : "", message ? message : "", window) == 0;
}
