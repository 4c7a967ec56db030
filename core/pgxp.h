/* PGXP: precise geometry kept beside the guest's integer state.
 *
 * What is here so far is the part the GTE talks to: the switches (enabled, active, suppress depth,
 * the settings of the GTE side), the hooks the GTE calls after its commands and register moves,
 * and the GPU's precise-vertex queries.
 * The shadows of guest words and registers, the CPU tracking hooks, the precise-vertex lookup, the
 * FIFO shadow, checkpoints and statistics are not built yet; until they are, no precise value ever
 * exists, every query answers "none" (0) and the GTE's integer results stand.
 *
 * C99 and C++ alike. Emulation thread only. */
#ifndef VANDORIEL_CORE_PGXP_H
#define VANDORIEL_CORE_PGXP_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* What MVMVA hands over after each command. */
typedef struct PgxpMvmvaRecord {
    uint8_t matrix;      /* 0 rotation, 1 light, 2 colour, 3 reserved */
    uint8_t vector;      /* 0-2 V0-V2, 3 IR */
    uint8_t translation; /* 0 TR, 1 BK, 2 FC, 3 none */
    uint8_t shift;       /* 0 or 12 */
    int16_t m[9];        /* m11..m33 as used */
    int16_t v[3];
    int64_t tr[3];       /* translation register * 4096, 0 for none */
    int32_t mac[3];      /* MAC1-3 */
    int32_t ir[3];       /* IR1-3 */
    uint32_t flag;
} PgxpMvmvaRecord;

/* Projection record of a vertex, built by the GTE's projection. */
typedef struct PgxpProjection {
    float x, y, z, w;
} PgxpProjection;

/* ---- switches ---- */
/* Mirrors pgxp_active() for callers that test it inline (translated code, the interpreter). */
extern int g_pgxp_active;
int pgxp_set_enabled(int enabled);
int pgxp_enabled(void);
int pgxp_active(void);
void pgxp_invalidate_all(void);
int pgxp_suppress_begin(void);
int pgxp_suppress_end(void);

/* ---- settings of the GTE side ---- */
int pgxp_set_projection_tracking(int on);
int pgxp_projection_tracking(void);
void pgxp_set_tolerance(float tolerance);
float pgxp_tolerance(void);
int pgxp_set_position_fallback(int on);
int pgxp_position_fallback(void);
int pgxp_set_preserve_projection(int on);
int pgxp_preserve_projection(void);
int pgxp_set_culling(int on);
int pgxp_culling(void);

/* ---- GTE side ---- */
void pgxp_gte_push_sxy(int32_t x, int32_t y, uint16_t sz3, uint32_t sxy_word);
void pgxp_gte_reg_written(uint32_t reg, uint32_t value);
void pgxp_gte_set_projection(const PgxpProjection *projection);
int pgxp_project_precise(int64_t mac1, int64_t mac2, int64_t mac3, int shift, int32_t ir1,
                         int32_t ir2, uint16_t sz3, uint32_t h, int32_t ofx, int32_t ofy,
                         int64_t scale_num, int64_t scale_den, int32_t *x, int32_t *y);
int pgxp_ppp_accept(int32_t x, int32_t y, uint32_t sxy_word);
void pgxp_gte_op_end(uint32_t command);
void pgxp_gte_mvmva(const PgxpMvmvaRecord *record);
int pgxp_gte_nclip_precise(uint32_t sxy0, uint32_t sxy1, uint32_t sxy2, int64_t *out);
int pgxp_get_gte_sxy_checked(uint32_t slot, uint32_t word, int check_word, int32_t *x, int32_t *y);
void pgxp_store_gte_reg(uint32_t address, uint32_t reg);
int pgxp_load_precise_word(uint32_t address, uint32_t word, int32_t *x, int32_t *y, uint16_t *z);
void pgxp_note_nclip(int disagreement, int correction);

/* ---- GPU side: precise vertices of GPU packets ---- */
/* 2 when a precise record matched, 1 when geometry correction supplied the value, 0 when none
 * (outputs then x * 65536, y * 65536 and depth 0). */
int pgxp_get_precise_vertex(uint32_t address, uint32_t word, int32_t x, int32_t y, int32_t *px,
                            int32_t *py, uint16_t *depth);
/* The same answer without outputs. */
int pgxp_probe_precise_vertex(uint32_t address, uint32_t word, int32_t x, int32_t y);
/* Statistics: a rectangle drawn as triangles because all (1) or some (0) corners were precise;
 * a triangle with its number of precise vertices. */
void pgxp_note_rect_bypass(int bypassed);
void pgxp_note_triangle(int precise_vertices);

/* ---- memory bus ---- */
/* A store by DMA or by the host on the guest's behalf made the shadow of this word stale. */
void pgxp_invalidate_word(uint32_t address);

/* ---- checkpoints ---- */
void pgxp_checkpoint_begin(void);
void pgxp_checkpoint_rollback(void);

/* ---- diagnostics ---- */
/* The debug server's trace sources: the last store instruction's address and the host frame
 * counter, which stamp PGXP's trace records. Either may be null (nothing to stamp). */
void pgxp_set_trace_sources(const uint32_t *last_store_pc, const uint64_t *frame_count);

#ifdef __cplusplus
}
#endif

#endif
