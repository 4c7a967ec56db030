/* Debug command handlers: render passes, OpenXR and stereo. See the .cpp for what each answers. */
#ifndef VANDORIEL_DEBUG_CMD_PASSES_H
#define VANDORIEL_DEBUG_CMD_PASSES_H

void cmd_render_pass_stats(int id, const char *line);
void cmd_openxr_stats(int id, const char *line);
void cmd_openxr_views(int id, const char *line);
void cmd_openxr_control(int id, const char *line);
void cmd_openxr_input(int id, const char *line);
void cmd_openxr_hands(int id, const char *line);
void cmd_stereo_stats(int id, const char *line);
void cmd_stereo_dump(int id, const char *line);
void cmd_render_pass_dump(int id, const char *line);
void cmd_render_pass_refuse(int id, const char *line);

#endif
