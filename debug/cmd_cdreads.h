/* Debug command handlers: the CD-ROM read history and read bursts, the multi-disc roster and disc
 * reinsertion, the instant-read rate and the frontend's load acceleration. See the .cpp. */
#ifndef VANDORIEL_DEBUG_CMD_CDREADS_H
#define VANDORIEL_DEBUG_CMD_CDREADS_H

void cmd_cd_read_log(int id, const char *line);
void cmd_disc_select(int id, const char *line);
void cmd_cd_reinsert(int id, const char *line);
void cmd_cdrom_instant_rate(int id, const char *line);
void cmd_cd_overwrite(int id, const char *line);
void cmd_cdrom_bursts(int id, const char *line);
void cmd_cdrom_timing(int id, const char *line);
void cmd_turbo_loads(int id, const char *line);
void cmd_turbo_audio_sink(int id, const char *line);
void cmd_load_transitions(int id, const char *line);

#endif
