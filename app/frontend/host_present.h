// Presentation: turns the guest's displayed VRAM area into one presented picture per host frame.
//
// It reads the GPU's display record and chooses between a blank picture, the OpenGL renderer's
// own present operations and a CPU-built frame, which it presents through the OpenGL renderer or
// through an SDL 2D renderer with one streaming texture (the software path). Around it: the
// staging buffer and texture (they only grow), the OpenGL context attributes, the scanline
// switch, the 60-frames-per-second smoothing, the optional frame blend, the 24-bit movie cut-over
// and scan-out staging, and the reset of the presentation state. It also probes the window's
// display and applies the swap interval for the frame cadence (frame_cadence.h holds the cadence
// itself). Main thread only.
#pragma once

#include "app/frontend/sdl_adapter.h"
#include "app/startup/startup_settings.h"
#include "gpu/gpu.h"

#include <cstdint>
#include <vector>

extern SDL_Renderer *sdl_renderer;
extern SDL_Texture *sdl_texture;
extern int32_t sdl_texture_width, sdl_texture_height;
extern uint32_t *sdl_pixel_buf; // 0xAARRGGBB
extern uint64_t sdl_pixel_buf_capacity;

extern int32_t g_logical_w;
extern int32_t g_ws_projection_mode;
// s_netplay_gl_present and s_netplay_sim_native_scale are start-up settings; the local-viewport
// settings belong to the netplay front.
extern uint8_t s_netplay_sw_gpu_locked;
extern uint8_t s_disabled_frame_presented, s_force_present_after_load;
extern uint32_t g_present_slow_count;

struct PresentRect {
    int32_t x = 0, y = 0, w = 0, h = 0;
};
extern PresentRect s_sw_hold_src, s_sw_hold_dst;
extern uint8_t s_sw_hold_valid;

// The stored frame of the 60-frames-per-second smoothing.
struct Smooth60State {
    std::vector<uint32_t> frame;
    uint64_t hash = 0;
    uint32_t width = 0, height = 0;
    uint8_t valid = 0, repeat_seen = 0;
};
extern Smooth60State g_smooth_60_state;

void configure_core_gl_context_attributes();
// Gives the OpenGL renderer the window system and frontend services it calls (before its context).
void host_gl_install();
SDL_Renderer *psx_sdl_create_renderer(SDL_Window *window, int mode, unsigned flags);
bool ensure_sdl_pixel_buf_capacity(uint64_t pixels);
int ensure_sdl_present_texture(int w, int h);
void psx_sdl_render_copy(SDL_Renderer *renderer, SDL_Texture *texture, const PresentRect *src, const PresentRect *dst);
// Creates the SDL renderer (letterboxed), texture and staging buffer when missing; 0 or -1.
int ensure_sw_sdl_present();
void present_session_reset();
int psx_video_set_scanlines(int on, float strength);
int psx_video_get_scanlines(float *strength);
int psx_smooth_60fps_set(int on);

void smooth_60_present(uint32_t *pixels, int w, int h, bool eligible);
void depth24_cutover_tick(bool is24);
int depth24_stage_scanout(const GpuDisplayInfo &display, uint32_t *out, int width);
// The 24-bit cut-over state (a state load sets it).
struct Depth24Cutover {
    int32_t prev_mdec = 0;
    uint8_t saw_gap = 0;
    int32_t blank_countdown = 0;
};
extern Depth24Cutover s_d24;

// Host frame step 27: present this frame's picture (blank, OpenGL or the CPU frame).
void host_present_frame();

// Follows a change of the guest's video standard: a new guest period probes the display again
// and retunes frame interpolation.
void sync_guest_cadence_to_video_standard();
// Probes the window's display refresh (at most once per second and display unless force_probe)
// and applies the cadence when it changed (force: always).
void refresh_host_display_cadence(int force, int force_probe);
// Sets the swap interval of the active renderer and the latency ring's present mode from the
// cadence.
void apply_present_cadence();
// Test seam: called on the software path after the picture, the overlays and a pending screenshot,
// right before the renderer presents.
using PresentCaptureHook = void (*)(SDL_Renderer *renderer);
void host_present_set_capture_hook(PresentCaptureHook hook);
