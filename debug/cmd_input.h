/* Debug command handlers: pad input injection (held and timed overrides, the host layer, input
 * routes), save-state requests, snapshot and turbo state, the dirty break, the removed run-control
 * commands and quit. See the .cpp for what each answers. */
#ifndef VANDORIEL_DEBUG_CMD_INPUT_H
#define VANDORIEL_DEBUG_CMD_INPUT_H

void cmd_set_input(int id, const char *line);
void cmd_press(int id, const char *line);
void cmd_pad_status(int id, const char *line);
void cmd_rewind_status(int id, const char *line);
void cmd_clear_input(int id, const char *line);
void cmd_input_route_clear(int id, const char *line);
void cmd_input_route_append(int id, const char *line);
void cmd_input_route_start(int id, const char *line);
void cmd_input_route_stop(int id, const char *line);
void cmd_input_route_status(int id, const char *line);
void cmd_savestate(int id, const char *line);
void cmd_savestate_status(int id, const char *line);
void cmd_snapshot_status(int id, const char *line);
void cmd_turbo(int id, const char *line);
void cmd_turbo_state(int id, const char *line);
void cmd_pause(int id, const char *line);
void cmd_continue(int id, const char *line);
void cmd_step(int id, const char *line);
void cmd_run_to_frame(int id, const char *line);
void cmd_dirty_break_range(int id, const char *line);
void cmd_dirty_break_clear(int id, const char *line);
void cmd_dirty_break_state(int id, const char *line);
void cmd_quit(int id, const char *line);

#endif
