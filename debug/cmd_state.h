/* Debug command handlers: CPU, memory, GPU state and PGXP. See the .cpp for what each answers. */
#ifndef VANDORIEL_DEBUG_CMD_STATE_H
#define VANDORIEL_DEBUG_CMD_STATE_H

#include <stdint.h>

/* The handlers share one signature: each takes the request's id and the raw text line that carries
   its arguments, and returns nothing. A result or an error therefore can't go back to the caller
   as a return value, and a new handler has to keep this shape. */
void cmd_frame(int id, const char *line);
void cmd_frame_fingerprint(int id, const char *line);
void cmd_record_frame(int id, const char *line);
void cmd_record_frame_dump(int id, const char *line);
void cmd_record_reads_dump(int id, const char *line);
void cmd_get_registers(int id, const char *line);
void cmd_read_ram(int id, const char *line);
void cmd_write_ram(int id, const char *line);
void cmd_gpu_state(int id, const char *line);
void cmd_geom_correction(int id, const char *line);
void cmd_pgxp(int id, const char *line);
void cmd_pgxp_tri_ring(int id, const char *line);
void cmd_pgxp_store_ring(int id, const char *line);
void cmd_pgxp_shadow(int id, const char *line);
void cmd_host_profile(int id, const char *line);
void cmd_pgxp_miss_ring(int id, const char *line);

#endif
