/* Debug command handlers for the movie path: the MDEC decoder's state and event trace, and the FMV
 * auto-skip settings with the counters that show a movie playing. See the .cpp. */
#ifndef VANDORIEL_DEBUG_CMD_MDEC_H
#define VANDORIEL_DEBUG_CMD_MDEC_H

void cmd_mdec_state(int id, const char *line);
void cmd_mdec_trace(int id, const char *line);
void cmd_fmv_state(int id, const char *line);
void cmd_mdec_trace_clear(int id, const char *line);

#endif
