/* Debug command handlers: byte watchpoints, the cycle watch and the PC probes (arming, listing,
 * clearing). See the .cpp for what each answers. */
#ifndef VANDORIEL_DEBUG_CMD_WATCH_H
#define VANDORIEL_DEBUG_CMD_WATCH_H

void cmd_watch(int id, const char *line);
void cmd_unwatch(int id, const char *line);
void cmd_cyc_watch(int id, const char *line);
void cmd_cyc_watch_dump(int id, const char *line);
void cmd_cyc_watch_clear(int id, const char *line);
void cmd_pc_probe_arm(int id, const char *line);
void cmd_pc_probe_dump(int id, const char *line);
void cmd_pc_probe_clear(int id, const char *line);

#endif
