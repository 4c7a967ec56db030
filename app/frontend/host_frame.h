// The host frame: every guest vertical blank runs one, on the main thread with the guest stopped.
//
// sdl_vblank_present (the GPU core's VBlank callback) does, in a fixed order: the guest cadence
// by video standard, overlay autocapture and the code-provider poll, host events, hotkeys and the
// blocking in-game menus, pad sampling into the serial port, rumble, boot and load acceleration,
// automatic movie skipping, the audio step, the mods' frame hooks, the display aspect and
// widescreen projection, fast-forward, wall-clock pacing, a second pad sample, presentation, the
// render thread's frame boundary and the self-check's deferred load. It returns to the GPU core,
// which returns to the guest.
#pragma once

#include "app/startup/startup_settings.h"

#include <cstdint>

// The settings the frame reads (run mode, interpolation, render thread, load acceleration, movie
// skipping, low-latency input) are start-up's, in startup_settings.h.

extern uint64_t g_turbo_loads_frames; // frames run accelerated

// Player 1's gamepad buttons taken by single-button hotkeys.
extern uint32_t g_p1_claim_latched;

void sdl_vblank_present();
// The frame's out-record.
struct HostFrameResult {
    int32_t netplay_active = 0;
    int32_t presentation_skipped = 0;
    int32_t netplay_barrier = -1;
};
void sdl_vblank_present_body(HostFrameResult *out);
extern "C" int32_t psx_presentation_fast_forward(void);

// Test seam: every frame_pacer_wait of the host frame also reports its period here.
using HostFramePacerHook = void (*)(double period_ms);
void host_frame_set_pacer_hook(HostFramePacerHook hook);
