// The host frontend's host frame: what start-up calls of it.
//
// Scaffold: the host frontend completes this module. Missing: everything a frame does: events,
// menus, pads, audio, pacing and presentation; a frame only counts itself.
#pragma once

void sdl_vblank_present();
