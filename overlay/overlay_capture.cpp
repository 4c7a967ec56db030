// Overlay capture (scaffold; see overlay_capture.h for what is missing).

#include "overlay/overlay_capture.h"

extern "C" void overlay_capture_before_dma(uint32_t, uint32_t) {}
extern "C" void overlay_capture_on_dma(uint32_t, uint32_t, const uint8_t *) {}
extern "C" int overlay_capture_count(void) { return 0; }
