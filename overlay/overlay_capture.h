/* Overlay capture as the DMA controller calls it: CD-ROM DMA blocks that land in guest RAM are
 * reported before and after they are written, so that overlay code loaded from the disc can be
 * captured for the external recompiler.
 *
 * Scaffold: both hooks do nothing yet and no window is counted. Missing (the overlay issue completes this module in place):
 * preserving the outgoing overlay window, the record of DMA-loaded code blocks once the game has
 * started, the capture store and its JSON, and the writer threads.
 *
 * C99 and C++ alike. Emulation thread only. */
#ifndef VANDORIEL_OVERLAY_OVERLAY_CAPTURE_H
#define VANDORIEL_OVERLAY_OVERLAY_CAPTURE_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* A CD-ROM DMA block is about to overwrite [address, address + length) of guest RAM. */
void overlay_capture_before_dma(uint32_t address, uint32_t length);
/* A CD-ROM DMA block (or host CD data written as one) now holds `bytes` at that range. */
void overlay_capture_on_dma(uint32_t address, uint32_t length, const uint8_t *bytes);
/* Overlay windows captured so far (none until capture exists). */
int overlay_capture_count(void);

#ifdef __cplusplus
}
#endif

#endif
