// Window and internal-resolution set-up.
//
// The rules by which the frontend sizes and places its window, switches between windowed,
// borderless fullscreen and exclusive fullscreen, and turns the player's internal-resolution
// request (a target number of lines, "native" = scale 1, "display" = the display's pixel height,
// times a supersampling factor) into an integer render scale. Main thread only.
#pragma once

#include "app/frontend/sdl_adapter.h"
#include "app/startup/startup_settings.h"

#include <cstdint>
#include <cstdio>

struct PsxIrPreset {
    const char *name;
    const char *label;
    int32_t lines;
};
extern const PsxIrPreset k_psx_ir_presets[8];

// The window-mode state: mode 0 windowed, 1 borderless fullscreen, 2 exclusive fullscreen, and the
// windowed geometry and flags to restore.
struct PsxWindowFullscreen {
    int32_t mode = 0;
    int32_t saved_x = 0, saved_y = 0, saved_w = 0, saved_h = 0;
    bool was_maximized = false, was_bordered = true, was_resizable = true, cursor_was_visible = true;
};

extern SDL_Window *sdl_window;
extern PsxWindowFullscreen s_window_fullscreen;

// The video settings (internal resolution and its environment override, supersampling, reference
// lines, renderer, dynamic resolution, window mode, vsync) are start-up's, in startup_settings.h.

int psx_ir_parse(const char *text, int *out);
const char *psx_ir_label_for(int lines);
int psx_ss_parse_milli(const char *text);
int psx_resolve_internal_scale_ss(int request, int ref_lines, int display_lines, int cap, int ss_milli);
void apply_internal_resolution(int display_lines);
int psx_sdl_display_pixel_height(SDL_Window *window);

// The initial window size for a requested width (0 or less = automatic) on the primary display.
void clamp_window_aspect(int *width, int *height, int aspect_num, int aspect_den);
// The same rule for given usable bounds (usable_known false: none reported).
void window_size_for_bounds(int *width, int *height, int aspect_num, int aspect_den, bool usable_known, int usable_w,
                            int usable_h);

int psx_window_fullscreen_set(SDL_Window *window, PsxWindowFullscreen *state, int mode);


// Dynamic resolution needs the OpenGL renderer's steppable scale.
struct FrontendDynres {
    bool enabled = false;
    FILE *trace = nullptr;
    double start_s = 0;
};
extern FrontendDynres g_dynres;
void dynres_setup();
