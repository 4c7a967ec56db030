// Projection capture and replay.
//
// Scaffold: the hook pointer only, null by default. Still missing: capture histories and replay.

#include "framegen/projection_capture.h"

extern "C" {
PsxProjectionCommandFn g_psx_projection_command = nullptr;
void psx_projection_reset_session(void) {}
}
