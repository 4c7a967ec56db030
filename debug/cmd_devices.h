/* Debug command handlers: interrupts, video timing, root counters, CD-ROM and DMA. See the .cpp
 * for what each answers. */
#ifndef VANDORIEL_DEBUG_CMD_DEVICES_H
#define VANDORIEL_DEBUG_CMD_DEVICES_H

/* Handlers share one signature, so they can be called through a single function pointer type. The
   id goes back in the reply so that the client can match it to its request, and line is the
   request text from which a handler takes its arguments; handlers without arguments ignore it. */
void cmd_irq_state(int id, const char *line);
void cmd_vblank_rate(int id, const char *line);
void cmd_cycles_to_next_event(int id, const char *line);
void cmd_timers_state(int id, const char *line);
void cmd_cdrom_state(int id, const char *line);
void cmd_cdrom_sector_dump(int id, const char *line);
void cmd_cdrom_sector_history(int id, const char *line);
void cmd_cdrom_sector_history_clear(int id, const char *line);
void cmd_cdrom_command_history(int id, const char *line);
void cmd_cdrom_command_history_clear(int id, const char *line);
void cmd_cdrom_trace_dump(int id, const char *line);
void cmd_cdrom_trace_clear(int id, const char *line);
void cmd_dma_state(int id, const char *line);
void cmd_dma_trace_dump(int id, const char *line);
void cmd_dma_trace_clear(int id, const char *line);
void cmd_dma_cdrom_history(int id, const char *line);

#endif
