/* GPU core: the GP0 drawing port, the GP1 control port, the GPUSTAT and GPUREAD registers, VRAM,
 * the displayed area, the VBlank step, the GPU state chunk and the diagnostic getters.
 *
 * A guest store to GP0 (0x1F801810) or a word of a DMA channel 2 linked list enters
 * gpu_write_gp0; a complete command runs at once and ends in calls of the renderer facade
 * (gpu/renderer.h). Everything runs synchronously on the emulation thread.
 *
 * C99 and C++ alike. */
#ifndef VANDORIEL_GPU_GPU_H
#define VANDORIEL_GPU_GPU_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define GPU_VRAM_WIDTH 1024
#define GPU_VRAM_HEIGHT 512
#define GPU_VRAM_BYTES 0x100000u
#define GPU_STATE_CHUNK_BYTES 288u
#define GPU_GP0_PORT_ADDRESS 0x1F801810u
#define GPU_NO_SOURCE 0xFFFFFFFFu

/* The displayed area as the rest of the system needs it. */
typedef struct GpuDisplayInfo {
    int32_t x, y;              /* top-left VRAM pixel of the displayed area */
    int32_t width;             /* displayed width in pixels, at most 640 */
    int32_t visible_height;    /* displayed lines */
    int32_t frame_height;      /* 15-bit: the visible height; 24-bit: the full field height */
    int32_t depth24_top;       /* 24-bit: first displayed line within the field */
    int32_t depth24_cut;       /* 24-bit: lines of the requested range above the first visible */
    int32_t v_center_offset;   /* display range centre minus the standard centre, in lines */
    int32_t depth24;           /* 1 when the display is 24-bit */
    int32_t display_off;       /* 1 when the display is switched off */
} GpuDisplayInfo;

/* --- GP0 port --- */
void gpu_write_gp0(uint32_t word);
void gpu_set_gp0_source(uint32_t key);
int gpu_gp0_command_word_count(uint8_t opcode);

/* --- GP1, status, display --- */
void gpu_write_gp1(uint32_t word);
uint32_t gpu_read_gpustat(void);
/* 1 when a read of GPUSTAT changes nothing but its poll count: the VBlank poll stand-in
 * (PSX_POLLHACK_VBLANK) is off. */
int gpu_gpustat_read_is_plain(void);
uint32_t gpu_read_gpuread(void);
void gpu_get_display_info(GpuDisplayInfo *out);
void gpu_init(void);
void gpu_reset_state(int full);
void gpu_set_power_on_video_mode(int pal);

/* VBlank and deferred presentation. */
void gpu_vblank_tick(void);
void gpu_set_vblank_callback(void (*callback)(void));
/* Called with the rectangle (VRAM pixels) of every CPU-to-VRAM upload once it is complete; null
 * for none. An upper layer installs it. */
void gpu_set_cpu_upload_observer(void (*observer)(int x, int y, int width, int height));
void gpu_vblank_flush_present(void);
void gpu_vblank_clear_deferred_present(void);
void gpu_vblank_arm_deferred_present(void);
int gpu_vblank_present_pending(void);
void gpu_vblank_release_present_flush_guard(void);

/* Displayed pixels; x and y are relative to the displayed area. */
void gpu_display_pixel_rgb_in(const uint16_t *vram_image, const GpuDisplayInfo *info, int x, int y,
                              uint8_t *r, uint8_t *g, uint8_t *b);
void gpu_display_pixel_rgb(const GpuDisplayInfo *info, int x, int y, uint8_t *r, uint8_t *g,
                           uint8_t *b);
uint32_t gpu_display_pixel_argb(const GpuDisplayInfo *info, int x, int y);
void gpu_depth24_present_row(const GpuDisplayInfo *info, int row, uint32_t *out, int count);

/* The 24-bit upload span that keeps scan-out of movie frames clean. */
int gpu_depth24_rgb_limit(int x, int count);
void gpu_depth24_upload_span_reset(void);
int gpu_depth24_present_hold_tick(void);
void gpu_depth24_on_savestate_loaded(void);
int gpu_display_is_depth24(void);

void gpu_set_screen_kind(int kind);
void gpu_get_crtc_debug(uint32_t *x1, uint32_t *x2, uint32_t *y1, uint32_t *y2, uint32_t *hres1,
                        uint32_t *hres2);

/* Vertical split-screen detector. */
int gpu_last_frame_vertical_split_screen(void);
void gpu_vertical_split_debug(int *active, int *left_age, int *right_age);
void split_trace_note_draw_area(void);

/* Linked-list rank, driven by the DMA controller's linked-list walk. */
void gpu_ws_begin_linked_list(void);
void gpu_ws_end_linked_list(void);
void gpu_set_gp0_linked_list_node(uint32_t address, uint32_t word_count);
void gpu_ws_restore_linked_list_rank(uint16_t rank);
uint16_t gpu_ws_linked_list_rank(void);

/* --- VRAM and the state chunk --- */
uint16_t *gpu_get_vram(void);
uint16_t *gpu_get_vram_ptr(void);
size_t gpu_get_vram_bytes(void);

size_t gpu_snapshot_bytes(void);
size_t gpu_cosim_snapshot_bytes(void);
void gpu_snapshot_write(void *buffer);
void gpu_cosim_snapshot_write(void *buffer);
int gpu_snapshot_read(const void *buffer, size_t size);
/* The checks gpu_snapshot_read makes, leaving the GPU as it was: 1 when it would accept buffer. */
int gpu_snapshot_validate(const void *buffer, size_t size);
void gpu_cosim_dump(char *buffer, size_t size);

int gpu_pass_checkpoint_save(void);
void gpu_pass_checkpoint_restore(void);
uint64_t gpu_pass_state_hash(void);

/* --- Diagnostics --- */
typedef struct GpuDrawAreaRecord {
    int32_t left, top, right, bottom, offset_x, offset_y;
} GpuDrawAreaRecord;

uint64_t gpu_get_gp0_count(void);
void gpu_get_gp0_stats(uint64_t *nop, uint64_t *fill, uint64_t *draw, uint64_t *env,
                       uint64_t *copy);
uint32_t gpu_get_opcode_count(uint32_t opcode);
void gpu_get_draw_area(GpuDrawAreaRecord *out);
uint16_t gpu_vram_peek(uint32_t x, uint32_t y);

void gpu_texture_correction_set(int on);
int gpu_texture_correction_enabled(void);
int gpu_texture_correction_hits(void);
void gpu_texture_correction_stats(uint64_t *calls, uint64_t *hits, uint64_t *off,
                                  uint64_t *no_source, uint64_t *misses);

/* What the precise-triangle preparation hands PGXP's triangle ring for each triangle while geometry
 * correction is on, laid over the ring's 80-byte record (core/pgxp.h): PGXP writes the sequence
 * and the trace flag (1 while a precision checkpoint is open), the rest is filled here. */
typedef struct GpuPgxpVertex {
    uint32_t word;              /* the packed vertex word */
    float x, y;                 /* the lookup's position in pixels (the integer one without answer) */
    int16_t native_x, native_y; /* the word's coordinates as the GPU decodes them */
    uint16_t depth;             /* the lookup's depth, 0 without */
    uint8_t flags;              /* PGXP flags of the word's shadow while it is current, else 0 */
    uint8_t source;             /* the lookup's answer: 0 none, 1 the fallback, 2 the shadow */
} GpuPgxpVertex;
typedef struct GpuPgxpTriangle {
    uint64_t sequence;
    uint32_t frame;  /* PGXP's trace frame */
    uint32_t packet; /* guest address of the command's first word, GPU_NO_SOURCE without */
    uint8_t opcode;
    uint8_t trace;
    uint16_t reserved;
    GpuPgxpVertex v[3];
} GpuPgxpTriangle;

/* One captured gouraud quad: final X and Y of its four vertices and their 24-bit colours. */
typedef struct GpuShadedQuadRecord {
    int32_t x[4], y[4];
    int32_t colour[4];
} GpuShadedQuadRecord;
void gpu_arm_shaded_quad_capture(void);
int gpu_get_shaded_quad_capture(const GpuShadedQuadRecord **buffer);

int psx_mod_texture_banks_supported(void);

uint32_t gpu_get_a0_count(void);
int gpu_get_a0_history(uint32_t i, uint16_t *x, uint16_t *y, uint16_t *w, uint16_t *h,
                       uint32_t *word0, uint32_t *word1, uint32_t *word_count);
int gpu_get_a0_extra(uint32_t i, uint32_t *function, uint32_t *sp, uint32_t *ra, uint32_t *s1,
                     uint32_t *stack_words /* 10 */);
int gpu_get_a0_src(uint32_t i, uint32_t *s2, uint32_t *a0, uint32_t *a1, uint32_t *frame);
uint64_t gpu_get_c0_total(void);
uint32_t gpu_get_c0_count(void);
int gpu_get_c0_history(uint32_t i, uint16_t *x, uint16_t *y, uint16_t *w, uint16_t *h,
                       uint32_t *function, uint32_t *sp, uint32_t *s1, uint32_t *word0,
                       uint32_t *word1, uint32_t *word_count);
uint32_t gpu_get_c0_frame(uint32_t i);

/* The GP0 command ring is not built in: these answer empty. */
void gpu_gp0_ring_set_frozen(int frozen);
uint64_t gpu_gp0_ring_total(void);
uint32_t gpu_gp0_ring_capacity(void);
uint32_t gpu_gp0_ring_max_words(void);
int gpu_gp0_ring_dump_frame(void);
void gpu_gp0_ring_frame_span(uint32_t *first, uint32_t *last);

/* Draw-offset statistics of the last frame and the poll-hack VBlank count (diagnostics). */
extern int32_t g_doff_min_last, g_doff_max_last, g_doff_cnt_last;
extern uint64_t g_pollhack_vblank_count;

#ifdef __cplusplus
}
#endif

#endif
