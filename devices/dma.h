/* The DMA controller as other modules call it.
 *
 * Scaffold: the CD-ROM channel's activity query (answering "idle", 0), the execution context the
 * memory bus reads while words move (never moving), the register functions of the I/O window
 * (reads 0, writes ignored) and the event horizons of the guest clock (all ones: no event) exist.
 * Missing: the seven channels, DPCR/DICR, GPU linked lists, the CD-ROM channel's transfers (which
 * pull words with cdrom_dma_read while cdrom_dma_ready answers 1), traces and the state section.
 * C99 and C++ alike. */
#ifndef VANDORIEL_DEVICES_DMA_H
#define VANDORIEL_DEVICES_DMA_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* 1 while a channel 3 (CD-ROM) transfer is started and enabled, else 0. No side effects. */
int dma_cdrom_transfer_active(void);

/* Execution context read by the memory bus while words move. */
extern int32_t g_dma_exec_depth;    /* > 0 while a transfer executes */
extern int32_t g_dma_cur_ch;        /* channel moving words, -1 when idle */
extern uint32_t g_dma_cur_madr;
extern uint32_t g_dma_cur_bcr;
extern uint32_t g_dma_initiator_pc; /* guest pc of the store that started the transfer */

void dma_init(void);
uint32_t dma_read(uint32_t addr);
void dma_write(uint32_t addr, uint32_t value);
void dma_write_masked(uint32_t addr, uint32_t value, uint32_t mask);
void dma_advance(uint32_t cycles);
/* Event horizons: cycles until the next event, all ones when none. */
uint32_t dma_cycles_to_irq(uint32_t i_mask);
uint32_t dma_cycles_to_deliverable_irq(uint32_t i_mask);
uint32_t dma_cycles_to_internal_event(void);

#ifdef __cplusplus
}
#endif

#endif
