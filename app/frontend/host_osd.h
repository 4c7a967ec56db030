// The host on-screen display as the frontend's modules call it. Messages and the status line are
// accepted and show nothing; the overlays that are drawn are the save-state menu image and the
// rewind strip (the OpenGL renderer draws its own; host_osd_draw_sdl draws them on the software
// path's 2D renderer). Main thread only.
#pragma once

#include "app/frontend/sdl_adapter.h"

#include <cstdint>

extern "C" {
void host_osd_push(const char *text, int duration_ms);
void host_osd_set_status(const char *text);
void host_osd_set_diagnostics(void);
void host_osd_show_volume(void);
int host_osd_image(const uint32_t **pixels, int *width, int *height);
int host_osd_volume_image(const uint32_t **pixels, int *width, int *height);
void host_osd_present_done(void);
int host_osd_needs_present(void);
}

// Draws the rewind strip and the save-state menu image over the picture.
void host_osd_draw_sdl(SDL_Renderer *renderer);
// Uploads and draws one ARGB overlay at y, the cached texture reused while its size and renderer
// stay the same.
void sdl_blit_argb(SDL_Renderer *renderer, SDL_Texture **texture, int *tex_w, int *tex_h, const uint32_t *pixels,
                   int width, int height, int y, int target_w, int target_h);

// Test seam: every pushed message also goes to the hook.
using HostOsdPushHook = void (*)(const char *text, int duration_ms);
void host_osd_set_push_hook(HostOsdPushHook hook);
