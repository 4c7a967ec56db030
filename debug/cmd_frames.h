/* Debug command handlers: the frame history and its RAM windows, pictures of the guest display
 * (PNG files), the display ring and the video and scaling state. See the .cpp. */
#ifndef VANDORIEL_DEBUG_CMD_FRAMES_H
#define VANDORIEL_DEBUG_CMD_FRAMES_H

void cmd_history(int id, const char *line);
void cmd_get_frame(int id, const char *line);
void cmd_frame_range(int id, const char *line);
void cmd_frame_timeseries(int id, const char *line);
void cmd_first_failure(int id, const char *line);
void cmd_read_frame_ram(int id, const char *line);
void cmd_set_snapshot(int id, const char *line);
void cmd_get_snapshots(int id, const char *line);
void cmd_screenshot(int id, const char *line);
void cmd_screenshot_file(int id, const char *line);
void cmd_screenshot_hires(int id, const char *line);
void cmd_present_shot(int id, const char *line);
void cmd_present_shot_seq(int id, const char *line);
void cmd_host_osd_shot(int id, const char *line);
void cmd_display_ring_get(int id, const char *line);
void cmd_display_ring_aux(int id, const char *line);
void cmd_display_ring_stats(int id, const char *line);
void cmd_dump_buffer(int id, const char *line);
void cmd_wide_full(int id, const char *line);
void cmd_video_info(int id, const char *line);
void cmd_screenshot_wide_hires(int id, const char *line);
void cmd_wide_shot(int id, const char *line);

#endif
