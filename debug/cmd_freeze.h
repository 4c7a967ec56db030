/* Debug command handlers: the freeze snapshot and the rings of watched-word writes, interrupt
 * deliveries, GPU DMA holds, stack-domain changes, the last dispatches and CD-ROM sector timing.
 * See the .cpp for what each answers. */
#ifndef VANDORIEL_DEBUG_CMD_FREEZE_H
#define VANDORIEL_DEBUG_CMD_FREEZE_H

#include <stdint.h>

/* The frame number capture_freeze stores (0 at start). */
extern uint32_t g_capture_freeze_frame;

void cmd_freeze_check(int id, const char *line);
void cmd_d44_ring(int id, const char *line);
void cmd_irqctx_ring(int id, const char *line);
void cmd_irq_exc_stats(int id, const char *line);
void cmd_dma_hold_stats(int id, const char *line);
void cmd_dma_hold_ring(int id, const char *line);
void cmd_sp_ring(int id, const char *line);
void cmd_disp_ring(int id, const char *line);
void cmd_cdrom_timing_dump(int id, const char *line);
void cmd_capture_freeze(int id, const char *line);

#endif
