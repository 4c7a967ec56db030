/* Debug command handlers: how guest code reaches its translations (static hits, unknown targets,
 * segment misses), the function-entry trace's filter and listings, and the interpreter's watches
 * on guest code (instruction-log freeze, call/return window, capture watches). See the .cpp. */
#ifndef VANDORIEL_DEBUG_CMD_DISPATCH_H
#define VANDORIEL_DEBUG_CMD_DISPATCH_H

void cmd_dispatch_stats(int id, const char *line);
void cmd_segment_misses(int id, const char *line);
void cmd_dispatch_check(int id, const char *line);
void cmd_dispatch_tail(int id, const char *line);
void cmd_card_mgr_trace(int id, const char *line);
void cmd_card_mgr_clear(int id, const char *line);
void cmd_fn_filter(int id, const char *line);
void cmd_fn_disable(int id, const char *line);
void cmd_fn_clear(int id, const char *line);
void cmd_fn_stats(int id, const char *line);
void cmd_fn_entry_dump(int id, const char *line);
void cmd_fn_entry_tail(int id, const char *line);
void cmd_fn_exit_dump(int id, const char *line);
void cmd_dirty_insn_gate(int id, const char *line);
void cmd_insn_freeze(int id, const char *line);
void cmd_insn_freeze_status(int id, const char *line);
void cmd_insn_freeze_target(int id, const char *line);
void cmd_insn_freeze_snapshot(int id, const char *line);
void cmd_s3_smear_watch(int id, const char *line);
void cmd_callret_watch(int id, const char *line);
void cmd_ra_load_watch(int id, const char *line);

#endif
