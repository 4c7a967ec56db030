// Netplay pad records and the admission wait of the netplay front.
//
// A sampled pad travels as a PsxNetPad (devices/pad_input.h) and reaches a pad port through
// psx_pad_apply_to_sio; before peers would exchange one it is normalised, so that two machines
// holding "the same" pad send the same bytes. The admission wait keeps the window alive while a
// session's lockstep barrier holds the guest; without a netplay transport no session ever runs,
// so it returns at once. Main thread only.
#pragma once

#include "devices/pad_input.h"

extern "C" {
// Marks the record valid, reads a type above 3 as 0, centres a digital pad's sticks and snaps
// analog sticks within 0x80 +- 23 to the centre (a NeGcon only its twist). A null pad is ignored.
void psx_netplay_normalize_pad(PsxNetPad *pad);
}

// Called before each host frame and after a netplay start; returns at once unless a session runs.
void netplay_barrier_admit(int pad_override);

// Makes the software rasteriser's VRAM authoritative for a deterministic session: with OpenGL, the
// OpenGL renderer presents the CPU-authoritative picture (dual raster); without it, the software
// path at scale 1. 1 when the matching present path is in place. Nothing calls it in this build.
extern "C" int psx_frontend_netplay_force_sw_gpu(void);
// Whether OpenGL presents the CPU-authoritative frame in dual mode (the host frame asks it when
// choosing the present scale).
bool netplay_gl_dual_quality();
