/* Debug command handlers: unknown dispatches, BIOS calls and image, the guest's TTY, memory-card
 * transactions and reads, serial interrupts, the kernel's event control blocks, interrupt-mask
 * writes and the card hand-off ring. See the .cpp for what each answers. */
#ifndef VANDORIEL_DEBUG_CMD_BIOS_CARD_H
#define VANDORIEL_DEBUG_CMD_BIOS_CARD_H

void cmd_unknown_dispatch_log(int id, const char *line);
void cmd_bioscall_dump(int id, const char *line);
void cmd_guest_tty_dump(int id, const char *line);
void cmd_bios_info(int id, const char *line);
void cmd_hle_dump(int id, const char *line);
void cmd_card_trace_dump(int id, const char *line);
void cmd_card_txn_dump(int id, const char *line);
void cmd_card_read_summary(int id, const char *line);
void cmd_card_read_summary_reset(int id, const char *line);
void cmd_card_data_writes(int id, const char *line);
void cmd_card_data_writes_reset(int id, const char *line);

void cmd_sio_irq_dump(int id, const char *line);
void cmd_sio_irq_window(int id, const char *line);
void cmd_evcb_snapshot(int id, const char *line);
void cmd_evcb_walk_dump(int id, const char *line);
void cmd_evcb_walk_stats(int id, const char *line);
void cmd_imask_trace(int id, const char *line);
void cmd_card_handoff(int id, const char *line);

#endif
