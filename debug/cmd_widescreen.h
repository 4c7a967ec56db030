/* Debug command handlers: widescreen, presentation state, mods and resident packs. See the .cpp for what each answers. */
#ifndef VANDORIEL_DEBUG_CMD_WIDESCREEN_H
#define VANDORIEL_DEBUG_CMD_WIDESCREEN_H

/* Declares the handlers as free functions that all take a request id and the request's text line
   and return nothing. The shared signature lets one dispatch table hold them all as plain function
   pointers. With a void return, a handler cannot hand success or failure back to its caller, so an
   outcome has to travel by another route, such as a reply carrying the id. Only built-in types
   appear, so the header needs no includes, and the declarations have C++ linkage. Changing the
   parameters of one handler would break its use through such a table. */
void cmd_ws_aspect_cone_site(int id, const char *line);
void cmd_ws_margin(int id, const char *line);
void cmd_ws_hud_mode(int id, const char *line);
void cmd_ws_tag_stats(int id, const char *line);
void cmd_mod_counters(int id, const char *line);
void cmd_host_launch_timings(int id, const char *line);
void cmd_resident_status(int id, const char *line);
void cmd_netplay_status(int id, const char *line);
void cmd_resident_events(int id, const char *line);
void cmd_capture_mark(int id, const char *line);
void cmd_present_image_ring_stats(int id, const char *line);
void cmd_render_thread(int id, const char *line);
void cmd_frame_gen(int id, const char *line);
void cmd_present_image_ring_get(int id, const char *line);
void cmd_kernel_bless(int id, const char *line);
void cmd_ws_aspect(int id, const char *line);
void cmd_display_aspect(int id, const char *line);
void cmd_window_size(int id, const char *line);
void cmd_ws_nw(int id, const char *line);
void cmd_debug_key(int id, const char *line);
void cmd_scanline(int id, const char *line);
void cmd_ws_backdrop_ring(int id, const char *line);
void cmd_ws_ui_groups(int id, const char *line);
void cmd_ws_backdrop_margin(int id, const char *line);
void cmd_ws_backdrop_stretch(int id, const char *line);
void cmd_ws_dbg_stretch(int id, const char *line);
void cmd_ws_far_threshold(int id, const char *line);
void cmd_ws_dome(int id, const char *line);
void cmd_ws_dome_probe(int id, const char *line);
void cmd_ws_census(int id, const char *line);
void cmd_brellix_freshfix(int id, const char *line);

#endif
