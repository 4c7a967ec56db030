/* Debug command handlers: serial port, memory cards, SPU and audio output. See the .cpp for what
 * each answers. */
#ifndef VANDORIEL_DEBUG_CMD_SERIAL_H
#define VANDORIEL_DEBUG_CMD_SERIAL_H

/* Lists the handlers for the serial port, cards, SPU and audio with one common signature, the
   request id first and the request text second. Handlers that take no arguments still accept the
   line, which keeps them callable through the same function pointer type. They return nothing:
   success and failure alike are reported in the reply they send, which carries the id. */
void cmd_sio_state(int id, const char *line);
void cmd_mc_status(int id, const char *line);
void cmd_spu_status(int id, const char *line);
void cmd_spu_voices(int id, const char *line);
void cmd_spu_ram(int id, const char *line);
void cmd_spu_events(int id, const char *line);
void cmd_spu_events_reset(int id, const char *line);
void cmd_audio_stats(int id, const char *line);
void cmd_audio_wav(int id, const char *line);
void cmd_audio_events(int id, const char *line);
void cmd_card_buffer_dump(int id, const char *line);
void cmd_sio_arm_audit(int id, const char *line);
void cmd_sio_burst_stats(int id, const char *line);
void cmd_pace_state(int id, const char *line);
void cmd_chain_trace(int id, const char *line);
void cmd_sio_trace(int id, const char *line);
void cmd_sio_trace_window(int id, const char *line);
void cmd_sio_pc_trace(int id, const char *line);
void cmd_sio_pc_window(int id, const char *line);
void cmd_sio_ctrl_reg_trace(int id, const char *line);
void cmd_sio_ctrl_reg_window(int id, const char *line);
void cmd_sio_ctrl_reg_clear(int id, const char *line);

#endif
