// The overlay cache bootstrap and its shutdown steps (scaffold; see overlay_bootstrap.h).

#include "overlay/overlay_bootstrap.h"

OverlayBootstrapConfig g_overlay_bootstrap_config;

void overlay_bootstrap() {}

extern "C" void autocompile_shutdown(void) {}
extern "C" void overlay_autocapture_shutdown(void) {}
extern "C" void overlay_capture_wait_pending(void) {}
extern "C" void overlay_capture_write_json(void) {}
