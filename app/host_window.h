// The host frontend's window and cadence module: what start-up calls of it.
//
// Scaffold: the host frontend completes this module. Missing: the window, display modes,
// fullscreen, the display cadence and the internal-resolution rules (a display measured as unknown
// and the configured scale kept); the guest frame period follows the video standard.
#pragma once

#include <SDL.h>

extern double g_guest_frame_period_ms;
extern double g_frame_period_ms;

const char *psx_ir_label_for(int lines);
int psx_ss_parse_milli(const char *text);
void apply_internal_resolution(int display_lines);
int psx_sdl_display_pixel_height(SDL_Window *window);
void sync_guest_cadence_to_video_standard();
