/* Debug command handlers: the native overlay machinery (shard loader state, switches, block list,
 * candidate probe, capture and autocompile), dumps of dirty guest RAM and the debug event ring.
 * See the .cpp. */
#ifndef VANDORIEL_DEBUG_CMD_OVERLAY_H
#define VANDORIEL_DEBUG_CMD_OVERLAY_H

void cmd_overlay_dump(int id, const char *line);
void cmd_overlay_loader_status(int id, const char *line);
void cmd_overlay_candidates(int id, const char *line);
void cmd_overlay_static_entries(int id, const char *line);
void cmd_overlay_native_ring(int id, const char *line);
void cmd_overlay_irq_suppress_on(int id, const char *line);
void cmd_overlay_irq_suppress_off(int id, const char *line);
void cmd_overlay_irq_ratelimit(int id, const char *line);
void cmd_overlay_native_event_granularity(int id, const char *line);
void cmd_event_ring_dump(int id, const char *line);
void cmd_event_ring_tail(int id, const char *line);
void cmd_event_ring_clear(int id, const char *line);
void cmd_overlay_diff_on(int id, const char *line);
void cmd_overlay_diff_off(int id, const char *line);
void cmd_overlay_shadow_dump(int id, const char *line);
void cmd_overlay_shadow_detail(int id, const char *line);
void cmd_overlay_fp_dump(int id, const char *line);
void cmd_overlay_native_on(int id, const char *line);
void cmd_overlay_native_off(int id, const char *line);
void cmd_overlay_native_block(int id, const char *line);
void cmd_overlay_cps_probe(int id, const char *line);
void cmd_overlay_capture_dump(int id, const char *line);
void cmd_autocompile_status(int id, const char *line);
void cmd_autocompile_run(int id, const char *line);
void cmd_overlay_rescan(int id, const char *line);

#endif
