/* Debug command handlers: guest thread contexts, the restore, thread, saved-register and probe
 * traces, the dirty-RAM dispatcher and the function-entry ring. See the .cpp for what each
 * answers. */
#ifndef VANDORIEL_DEBUG_CMD_TRACES_H
#define VANDORIEL_DEBUG_CMD_TRACES_H

/* Declares debug command handlers that share one signature, an integer id and a read-only request
   line, so a handler has no way to hand a result back to its caller. What a handler has to say,
   success or error alike, must therefore go out as a reply of its own, and the id is the one thing
   passed in that can tie such a reply to its request. */
void cmd_restore_trace(int id, const char *line);
void cmd_restore_trace_window(int id, const char *line);
void cmd_restore_trace_clear(int id, const char *line);
void cmd_thread_trace(int id, const char *line);
void cmd_thread_trace_clear(int id, const char *line);
void cmd_thread_ctx_ring(int id, const char *line);
void cmd_sreg_trace_dump(int id, const char *line);
void cmd_sreg_trace_find(int id, const char *line);
void cmd_sreg_trace_stats(int id, const char *line);
void cmd_sreg_trace_clear(int id, const char *line);
void cmd_probe_trace(int id, const char *line);
void cmd_probe_clear(int id, const char *line);

void cmd_dirty_ram_stats(int id, const char *line);
void cmd_dirty_ram_unsupported(int id, const char *line);
void cmd_dirty_block_log(int id, const char *line);
void cmd_dirty_flow_log(int id, const char *line);
void cmd_dirty_insn_log(int id, const char *line);
void cmd_dirty_insn_dump_file(int id, const char *line);
void cmd_dirty_block_dump_file(int id, const char *line);
void cmd_fntrace_arm(int id, const char *line);
void cmd_fntrace_arm_clear(int id, const char *line);
void cmd_fntrace_armed(int id, const char *line);
void cmd_fntrace_clear(int id, const char *line);
void cmd_fntrace_dump(int id, const char *line);

#endif
