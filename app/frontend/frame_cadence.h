// The frame cadence: how often the host frame runs, and who holds it to that rate.
//
// The guest's video standard gives the guest frame period (20 ms PAL, 1000/59.94 ms NTSC); the
// window's display gives the host refresh rate. When the panel runs within 2 % of the guest rate
// the pacer holds the panel's period, and with vsync asked for the driver's vsync owns the
// cadence; otherwise the wall-clock pacer does. Presentation switches driver vsync off for good
// after slow presents; a netplay session or frame interpolation keeps it off. Acceleration and
// fast-forward present only some frames, counted by the skip counters.
//
// This module owns that state; the window, presentation, the host frame and the diagnostic rings
// read it. Presentation probes the display and applies the swap interval (host_present.h) and
// hands what it finds to the functions below, which are the only ones that move the pacing.
// Main thread only.
#pragma once

#include "app/frontend/sdl_adapter.h"
#include "framegen/frame_pacer.h"

#include <cstdint>

// The active renderer backend (both 0: the software path).
extern uint8_t g_gl_active, g_vk_active;
// Driver vsync kept off: by a netplay session, and for good after slow presents.
extern uint8_t g_netplay_vsync_forced_off;
extern int32_t g_present_vsync_disabled;

extern double g_guest_frame_period_ms; // 20.0 PAL, 1000/59.94 NTSC
extern double g_frame_period_ms;       // what the pacer holds; 0 or less = uncapped
extern double g_host_refresh_hz;       // the window's display, 0 when unknown
extern double g_host_refresh_max_hz;
extern sdl3::DisplayID g_host_refresh_display_idx;
extern uint64_t g_host_refresh_last_probe_ms;
extern int32_t g_video_timing_generation_seen;

// The host frame's acceleration, movie-skip and present-skip counters.
struct FrameSkipCounters {
    uint32_t turbo_skip = 0;
    bool turbo_was_down = false;
    uint32_t load_run = 0;
    int32_t release_run = 0;
    uint32_t fmv_skip_last_mdec = 0;
    int32_t fmv_skip_hold = 0;
    uint32_t turbo_present_skip = 0;
    uint32_t fmv_skip_present_skip = 0;
};
extern FrameSkipCounters g_frame_skip;

// The wall-clock pacer of the host frame (its first word 0 restarts pacing).
FramePacer &frame_cadence_pacer();
// Restarts pacing and zeroes the skip counters (presentation reset).
void frame_cadence_reset();

// Whether the display's refresh lies within 2 % of the guest rate and nothing else takes the
// cadence from driver vsync (the vsync setting, slow presents, interpolation, netplay).
bool driver_vsync_owns_cadence();
int present_effective_swap_interval();
bool present_should_wall_pace();
void log_present_cadence();

// Takes the guest's video standard once per change of the video timing; hold (a mod runs its own
// vertical-blank rate) notes the change but keeps the period. True when the guest period changed,
// the pacer's period then being reset to it.
bool frame_cadence_follow_video_standard(bool hold);
// Whether a display probe is due now: at most one per second and display unless force_probe.
// Notes the probe time when it is.
bool frame_cadence_probe_due(sdl3::DisplayID display, uint64_t now_ms, int force_probe);
// Takes a probe of the display (its current refresh and the highest refresh at its size, 0 when
// unknown); true when the pacing changed (force: always), the pacer then holding the panel's period
// when it lies within 2 % of the guest rate and the guest period otherwise.
bool frame_cadence_take_host_refresh(sdl3::DisplayID display, double refresh_hz, double max_hz, int force);
