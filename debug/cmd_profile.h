/* Debug command handlers: profiling and verification. See the .cpp for what each answers. */
#ifndef VANDORIEL_DEBUG_CMD_PROFILE_H
#define VANDORIEL_DEBUG_CMD_PROFILE_H

/* Gives the profiling and verification commands one shared signature, so that a single function
   pointer type fits them all. A handler receives a request number and the request as a read-only C
   string, and returns nothing, so an answer or an error has to leave by another route than the
   call's result. The declarations use built-in types alone, and the header needs no includes. */
void cmd_phase_profile(int id, const char *line);
void cmd_starv_ring(int id, const char *line);
void cmd_data_shards(int id, const char *line);
void cmd_vsync_query_hle(int id, const char *line);
void cmd_warm_cd_route(int id, const char *line);
void cmd_phase_hot(int id, const char *line);
void cmd_gcp_ring(int id, const char *line);
void cmd_idle_skip(int id, const char *line);
void cmd_lockstep(int id, const char *line);
void cmd_lockstep_func(int id, const char *line);
void cmd_ping(int id, const char *line);
void cmd_xlate(int id, const char *line);
void cmd_parity_dump(int id, const char *line);
void cmd_parity_ctl(int id, const char *line);
void cmd_devtrace_dump(int id, const char *line);
void cmd_devtrace_ctl(int id, const char *line);
void cmd_latency(int id, const char *line);
void cmd_vk_perf(int id, const char *line);
void cmd_game_options(int id, const char *line);
void cmd_stack_profile(int id, const char *line);
void cmd_xprobe(int id, const char *line);
void cmd_xprobe_arm(int id, const char *line);
void cmd_xprobe_watch(int id, const char *line);
void cmd_ce_profile(int id, const char *line);

#endif
