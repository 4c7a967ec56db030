/* The OpenGL renderer's half of a render pass: whether a kind of pass can run now, the backups of
 * the pass rectangle in every copy of VRAM (high-resolution surface, raw surface, CPU copy) with
 * the renderer's bookkeeping, the journal of VRAM writes outside the pass rectangle, the restore,
 * the verification read-back, the generations of in-between images (planning, phase captures,
 * promotion and paired presents) and the stereo eye textures with their publication, presentation
 * and dumps.
 *
 * Kinds: 0 plain pass (an in-between image), 1 stereo eye, 2 local view. Every entry point runs
 * the renderer's acquire step first. Emulation thread. C99 and C++ alike. */
#ifndef VANDORIEL_RENDER_GL_GL_PASS_H
#define VANDORIEL_RENDER_GL_GL_PASS_H

#include <stddef.h>
#include <stdint.h>

#include "core/gte_enhance.h"

#ifdef __cplusplus
extern "C" {
#endif

/* What the last begin saw, for the transaction's attempt record. */
typedef struct PassBeginDiag {
    const char *reason; /* null when the begin succeeded */
    const char *stage;  /* "backup_hr", "backup_raw", "backup_wide", "generation_texture", "generation_slot_cap" */
    int32_t unavailable; /* the kind's availability status */
    uint32_t fbo_status;
    uint32_t gl_error_before, gl_error_after;
    int32_t active, open, write_slot, slot_open, slot_promoted;
    int32_t scale, out_scale, source_path, wide;
    int32_t capture_w, capture_h, interp_w, interp_h;
    int32_t slot_rect[4];
} PassBeginDiag;

/* 0 available, 1 cannot now, 2 refused in the current mode, 6 not yet. */
int gl_renderer_pass_unavailable(void);
int gl_renderer_stereo_unavailable(void);
int gl_renderer_local_view_unavailable(void);
int gl_renderer_pass_ready(void);

int gl_renderer_pass_begin(int x, int y, int w, int h, int open, int period, int reuse);
int gl_renderer_stereo_begin(int x, int y, int w, int h, int reuse);
int gl_renderer_local_view_begin(int x, int y, int w, int h);
int gl_renderer_pass_end(uint32_t phase, int keep);
int gl_renderer_stereo_end(int eye, int keep);
int gl_renderer_local_view_end(int keep);

uint64_t gl_renderer_pass_leaks(void);
int gl_renderer_pass_verify_vram(void);
void gl_renderer_pass_begin_diag(PassBeginDiag *out);
int gl_renderer_pass_force_refuse(int flag);
uint64_t gl_renderer_pass_journaled(void);
uint64_t gl_renderer_pass_backups_reused(void);
/* Plain passes and stereo pairs are allowed during netplay (and plain passes in dual raster). */
void gl_renderer_pass_set_netplay(int allow);

/* ---- in-between images: planning, generations and their presents ---- */
/* What the generations did, for the debug server. */
typedef struct PassGenDiag {
    uint64_t promotions, presents, blended, expired, unmatched, early;
    double cost_us;
    uint32_t images;
    uint64_t late, rewarms;
} PassGenDiag;

/* The last plan: its inputs and outcome (times in milliseconds). */
typedef struct PassPlanDiag {
    uint64_t plans, host_frame, refused_budget;
    double idle_ms, present_ms, pass_ms, present_cost2_ms, available_ms, interval_ms, cost_ms, budget_ms;
    uint32_t candidates, planned;
} PassPlanDiag;

/* Plans up to `capacity` phases of the interval `offset` source intervals after the schedule's
 * base, `period` source intervals long; the candidate count into *candidates. */
int gl_renderer_pass_plan(uint32_t period, uint32_t offset, uint32_t *phases, uint32_t capacity,
                          uint32_t *candidates);
/* One whole plain-pass transaction's cost in performance-counter ticks. */
void gl_renderer_pass_note_cost(uint64_t ticks);
/* Presents the current generation at every present slot that fell due while passes ran. */
void gl_renderer_pass_service_presents(void);
void gl_renderer_pass_diag(PassGenDiag *out);
void gl_renderer_pass_plan_diag(PassPlanDiag *out);
/* Generation textures held; their total size in bytes into *bytes (may be null). */
uint32_t gl_renderer_pass_image_textures(uint64_t *bytes);
/* Writes the images of the next `count` promoted generations as PNG files into `folder`. */
void gl_renderer_pass_dump_arm(const char *folder, int count);
/* A generation matches the shown picture only when captured elsewhere than it (1) or at it (0). */
int gl_renderer_pass_set_flip_shown(int flag);
/* Test seam: image `index` of the current generation as RGBA (VRAM row 0 first); 1 when read. */
int gl_renderer_pass_read_image(int index, uint8_t *rgba, int capacity_bytes, int *width, int *height,
                                uint32_t *phase);

/* The render-pass state hash's fold: whole little-endian 64-bit words, then the remaining bytes,
 * each as h = (h ^ x) * 0x100000001B3. */
uint64_t render_pass_hash_fold(uint64_t h, const void *data, size_t n);

/* The renderer's clock: the performance counter that times the temporal blend's present schedule,
 * its waits and present cost, the pass plan's budget, the pass cost and the stereo pair's time. */
uint64_t gl_renderer_perf_ticks(void);
uint64_t gl_renderer_perf_frequency(void);
/* Test seam: the counter, its frequency and the wait until the counter reaches a value (the
 * blend's wait for each present slot). Null members (or a null clock) restore the host's own. */
typedef struct GlRendererClock {
    uint64_t (*counter)(void);
    uint64_t (*frequency)(void);
    void (*wait_until)(uint64_t counter);
} GlRendererClock;
void gl_renderer_set_clock(const GlRendererClock *clock);
/* Waits until the renderer's counter reaches `target`; the ticks waited. */
uint64_t gl_renderer_wait_until(uint64_t target);

/* ---- VRAM journal and write policy ---- */
#define RENDER_PASS_JOURNAL_MAX 64
typedef struct RenderPassJournal {
    int32_t count;
    int32_t x[RENDER_PASS_JOURNAL_MAX], y[RENDER_PASS_JOURNAL_MAX], w[RENDER_PASS_JOURNAL_MAX],
        h[RENDER_PASS_JOURNAL_MAX];
    uint16_t *pixels[RENDER_PASS_JOURNAL_MAX];
    uint64_t capacity[RENDER_PASS_JOURNAL_MAX];
} RenderPassJournal;

/* 0 allow, 1 journal then allow, 2 refuse; the rectangle is clipped (and widened for the last
 * entry) in place. */
int render_pass_vram_policy(const RenderPassJournal *j, int px, int py, int pw, int ph, int vram_w, int vram_h,
                            int journal_enabled, int *x, int *y, int *w, int *h);
int render_pass_journal_add(RenderPassJournal *j, const uint16_t *vram, int stride, int x, int y, int w, int h);
void render_pass_journal_rollback(RenderPassJournal *j, uint16_t *vram, int stride);
void render_pass_journal_free(RenderPassJournal *j);
/* Before a VRAM write of the backend ("fill", "copy", "poke", "upload"): 1 = skip the write. */
int pass_refuse_write(const char *kind, int x, int y, int w, int h);

/* ---- stereo pairs ---- */
typedef struct StereoCapture {
    uint64_t pair, cycle;
    int32_t width, height;
    GteRenderView views[2];
} StereoCapture;

typedef struct StereoDiag {
    uint64_t pair, cycle, presents;
    int32_t published, staged_mask, mode, width, height;
} StereoDiag;

int gl_renderer_stereo_set_presentation(int mode);
void gl_renderer_stereo_diag(StereoDiag *out);
int gl_renderer_stereo_capture_records(StereoCapture *out, int capacity);
void gl_renderer_stereo_dump_arm(const char *folder, int count);
void gl_renderer_stereo_reset(void);
void gl_renderer_stereo_stage_reset(void);
int gl_renderer_stereo_publish(uint64_t pair, uint64_t cycle, const GteRenderView views[2]);
/* 1 when now is not before the pair's cycle and at most 24 frames later. */
int render_pass_stereo_pair_fresh(uint64_t pair_cycle, uint64_t now, uint32_t cycles_per_frame);
/* Test seam: the current pair's eye pixels as RGBA (bottom row first); 1 when read. */
int gl_renderer_stereo_read_eye(int eye, uint8_t *rgba, int capacity_bytes, int *width, int *height);

#ifdef __cplusplus
}
#endif

#endif
