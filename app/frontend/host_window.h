// Window and internal-resolution set-up.
//
// The rules by which the frontend sizes and places its window, switches between windowed,
// borderless fullscreen and exclusive fullscreen, and turns the player's internal-resolution
// request (a target number of lines, "native" = scale 1, "display" = the display's pixel height,
// times a supersampling factor) into an integer render scale. Main thread only.
#pragma once

#include "app/frontend/sdl_adapter.h"
#include "app/startup/startup_settings.h"
#include "framegen/dynres_governor.h"
#include "framegen/dynrt_governor.h"
#include "render_gl/gl_renderer.h"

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
// The frontend's dynamic-resolution record: the governor with its configuration and levels, and
// the feed's working values (baselines of the previous sample, accumulated waits, the trace).
struct FrontendDynres {
    bool enabled = false;
    DynresParams params{};
    DynresGovernor gov{};
    int32_t min_level = 1, max_level = 1, forced = 0;
    // Baselines of the previous sample: counter time (0 = none yet), pacer waits, host ledger.
    uint64_t prev_counter = 0, prev_pacer_wait = 0;
    HostLedger prev_ledger{};
    uint64_t pacer_wait = 0;        // counter ticks the wall pacer waited (the host frame adds them)
    uint64_t level_change_cost = 0; // counter ticks of level changes since the last sample
    int32_t win_w = 0, win_h = 0;
    bool game_started = false;
    const char *label = "";
    uint64_t traced_seq = 0;
    FILE *trace = nullptr;
    double start_s = 0;
    bool render_thread_active = false;
    // The render-thread cost governor and what its samples are measured from: the render thread's
    // frame costs, the emulation thread's waits for the ring and frame generation's costs at the
    // previous sample, the seconds one generated frame costs, the generated time not yet handed
    // over, and the trace's running sums.
    DynrtParams rt_params{};
    DynrtGovernor rt_gov{};
    int32_t rt_forced = 0;
    RenderThreadCosts rt_costs{};
    uint64_t rt_wait_ns = 0;
    uint64_t fg_generated = 0, fg_measured = 0, fg_cost_ns = 0;
    double fg_s_per_frame = 0, fg_accum_s = 0;
    double tr_cpu_ms = 0, tr_gpu_ms = 0;
    uint64_t tr_frames = 0, tr_gpu_frames = 0;
    double cpu_avg_ms = 0, gpu_avg_ms = 0; // the averages of the last trace line
    bool rt_header = false;
    uint64_t rt_traced_seq = 0;
    // A level change waiting for its trace line.
    bool step_pending = false;
    int32_t step_from = 0, step_to = 0;
    double step_ms = 0;
    double step_interval_ms = 0; // the wall time of the frame that traced the last change
};
extern FrontendDynres g_dynres;
void dynres_setup();
