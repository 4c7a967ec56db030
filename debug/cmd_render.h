/* Debug command handlers: memory, VRAM, presentation rings and renderer. See the .cpp for what each answers. */
#ifndef VANDORIEL_DEBUG_CMD_RENDER_H
#define VANDORIEL_DEBUG_CMD_RENDER_H

/* Gives the handlers of this group one shared signature, taking the request id and the text line
   of the request. The shared shape lets them be called through a single function pointer type.
   They return nothing, so a caller learns no outcome from the call itself. A handler added here
   needs the same two parameters in the same order, even if it ignores the line. */
void cmd_mem_words(int id, const char *line);
void cmd_vram_peek(int id, const char *line);
void cmd_gl_coh_ring(int id, const char *line);
void cmd_gl_present_ring(int id, const char *line);
void cmd_present_ring(int id, const char *line);
void cmd_gpu_timeline(int id, const char *line);
void cmd_nclip_stats(int id, const char *line);
void cmd_frame_perf(int id, const char *line);
void cmd_batch_sites(int id, const char *line);
void cmd_post_aa(int id, const char *line);
void cmd_fmv_chroma(int id, const char *line);
void cmd_texture_lod(int id, const char *line);
void cmd_accurate_blending(int id, const char *line);
void cmd_texture_filter(int id, const char *line);
void cmd_bloom(int id, const char *line);
void cmd_dithering(int id, const char *line);
void cmd_gl_ws_ablate(int id, const char *line);
void cmd_gl_interp(int id, const char *line);
void cmd_gl_wide_fast(int id, const char *line);
void cmd_gl_texwin_batch(int id, const char *line);
void cmd_synth_recurse(int id, const char *line);
void cmd_gl_fbo_peek(int id, const char *line);
void cmd_gl_vram_diff(int id, const char *line);

#endif
