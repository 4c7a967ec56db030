/* Debug command handlers: the HD texture session, dynamic resolution and runtime scale steps, the
 * GPU's diagnostic histories (opcode counts, GP0 command ring, VRAM uploads and read-backs,
 * shaded-quad capture) and the GTE's registers and rings. See the .cpp. */
#ifndef VANDORIEL_DEBUG_CMD_GPU_H
#define VANDORIEL_DEBUG_CMD_GPU_H

void cmd_hd_textures(int id, const char *line);
void cmd_dynres(int id, const char *line);
void cmd_dynres_force(int id, const char *line);
void cmd_dynres_check(int id, const char *line);
void cmd_gpu_opcodes(int id, const char *line);
void cmd_gpu_ring_stats(int id, const char *line);
void cmd_gpu_frame_dump(int id, const char *line);
void cmd_a0_history(int id, const char *line);
void cmd_c0_history(int id, const char *line);
void cmd_capture_quads(int id, const char *line);
void cmd_get_quads(int id, const char *line);
void cmd_gte_state(int id, const char *line);
void cmd_gte_ring_dump(int id, const char *line);
void cmd_gte_intpl_dump(int id, const char *line);
void cmd_gte_frame_stats(int id, const char *line);
void cmd_gte_latch_dump(int id, const char *line);

#endif
