/* Debug command handlers: the write, boot-write, all-write, write-transition, call-focus, MMIO,
 * read and GP1 trace rings and the write-trace and read-trace range tables. See the .cpp for what
 * each answers. */
#ifndef VANDORIEL_DEBUG_CMD_WTRACE_H
#define VANDORIEL_DEBUG_CMD_WTRACE_H

/* Declares the handlers of the trace commands, which share one signature: the id is echoed in the
   answer and the line holds the arguments, which several of the handlers ignore. For the write
   trace, the slot number returned by arming is what disarming expects, and it can shift after a
   removal, so the range listing is the reference for current slots. The read trace can be armed
   and listed but has no disarm. Dumps can answer with an error when their ring is not allocated,
   while the statistics commands answer without that test. */
void cmd_wtrace_arm(int id, const char *line);
void cmd_wtrace_disarm(int id, const char *line);
void cmd_wtrace_disarm_all(int id, const char *line);
void cmd_wtrace_reset(int id, const char *line);
void cmd_wtrace_ranges(int id, const char *line);
void cmd_wtrace_range(int id, const char *line);
void cmd_wtrace_dump(int id, const char *line);
void cmd_wtrace_stats(int id, const char *line);
void cmd_wtrace_boot_dump(int id, const char *line);
void cmd_wtrace_boot_summary(int id, const char *line);
void cmd_wtrace_boot_stats(int id, const char *line);
void cmd_wtrace_boot_reset(int id, const char *line);
void cmd_wtrace_all_dump(int id, const char *line);
void cmd_wtrace_all_stats(int id, const char *line);
void cmd_wtrace_all_reset(int id, const char *line);
void cmd_wtrace_trans_dump(int id, const char *line);
void cmd_wtrace_trans_stats(int id, const char *line);
void cmd_wtrace_trans_reset(int id, const char *line);
void cmd_call_focus_dump(int id, const char *line);
void cmd_call_focus_stats(int id, const char *line);
void cmd_call_focus_reset(int id, const char *line);
void cmd_mmio_dump(int id, const char *line);
void cmd_mmio_clear(int id, const char *line);
void cmd_rtrace_arm(int id, const char *line);
void cmd_rtrace_ranges(int id, const char *line);
void cmd_rtrace_stats(int id, const char *line);
void cmd_rtrace_dump(int id, const char *line);
void cmd_rtrace_clear(int id, const char *line);
void cmd_gp1_dump(int id, const char *line);

#endif
