// The widescreen runtime.
//
// Scaffold: widening is off, so there is no native-wide margin and no local viewport, projections
// are not counted, no frame is presented at 4:3 by decision and precise NCLIP is never in force.
// The runtime itself is still missing, and with it texture and projection correction among the
// inputs of the PGXP re-derivation (only geometry correction counts so far).

#include "gpu/widescreen.h"

#include "core/gte_enhance.h"
#include "core/pgxp.h"

extern "C" {

int ws_nw_extra(void) { return 0; }

int gpu_ws_netplay_local_viewport_width(void) { return 0; }

int gpu_ws_netplay_local_viewport_base_x(void) { return 0; }

void psx_ws_note_gte_project(int) {}

int gpu_ws_present_native_43(void) { return 0; }

int gpu_ws_precise_nclip_enabled(void) { return 0; }

int gpu_pgxp_rederive_enable(void) { return pgxp_set_enabled(gte_geometry_correction_enabled()); }

} // extern "C"
