/* The DMA controller as other modules call it.
 *
 * Scaffold: only the CD-ROM channel's activity query exists, and it answers "idle" (0) because no
 * channel runs yet. Missing: the seven channels, DPCR/DICR, GPU linked lists, the CD-ROM channel's
 * transfers (which pull words with cdrom_dma_read while cdrom_dma_ready answers 1), traces and the
 * state section. C99 and C++ alike. */
#ifndef VANDORIEL_DEVICES_DMA_H
#define VANDORIEL_DEVICES_DMA_H

#ifdef __cplusplus
extern "C" {
#endif

/* 1 while a channel 3 (CD-ROM) transfer is started and enabled, else 0. No side effects. */
int dma_cdrom_transfer_active(void);

#ifdef __cplusplus
}
#endif

#endif
