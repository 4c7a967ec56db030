/* PGXP: precise geometry kept beside the guest's integer state.
 *
 * The GTE computes screen positions with a fraction and drops it when it packs them into SXY
 * words. PGXP keeps that fraction (and the vertex depth) in a value beside every guest word, CPU
 * register and GTE register, follows it while the guest's code moves, offsets and stores the
 * word, and hands it to the GPU when the word turns up as a vertex of a drawing command, as long
 * as the word still says what it said when the value was made.
 *
 * - Values and CPU tracking (core/pgxp.cpp, core/pgxp_cpu.cpp): the word shadows (one value per
 *   guest word of main RAM, the mod arena windows and the scratchpad), the register values, the
 *   optional CPU-mode scalars, the generation whose bump makes everything stale at once, and the
 *   five hooks translated code and the interpreter call after a load, store, ALU operation,
 *   multiply/divide or COP2 transfer.
 * - The GTE side and precise vertices (core/pgxp_gte.cpp): the screen FIFO's shadow, the refined
 *   projection, MVMVA's scalars, precise NCLIP, the GPU's precise-vertex lookup with its
 *   acceptance test, statistics and diagnostic rings.
 * - Checkpoints (core/pgxp.cpp): a nestable transaction that journals every shadow it changes and
 *   rolls back, and the portable capture and restore of one word's shadow.
 *
 * The large shadow table (160 MB) and the store ring exist only once PGXP was switched on.
 * C99 and C++ alike. Emulation thread only. */
#ifndef VANDORIEL_CORE_PGXP_H
#define VANDORIEL_CORE_PGXP_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Projection record of a vertex, built by the GTE's projection. */
typedef struct PgxpProjection {
    float x, y, z, w;
} PgxpProjection;

/* The precise value kept beside a guest word or register. */
typedef struct PGXPValue {
    int32_t x;           /* 16.16: precise value of the word's low halfword (signed) */
    int32_t y;           /* 16.16: precise value of the high halfword */
    uint16_t z;          /* depth (SZ3 of the vertex), with PGXP_Z */
    uint16_t flags;      /* PGXP_X ... PGXP_YFRAC */
    uint32_t word;       /* the guest word the value stands for */
    uint32_t generation; /* counts only while equal to the global generation */
    PgxpProjection projection; /* with PGXP_PROJECTION */
} PGXPValue;

#define PGXP_X 0x01u
#define PGXP_Y 0x02u
#define PGXP_Z 0x04u
#define PGXP_PROJECTION 0x08u
/* The half's precise value carries a fraction of its own: it may lie anywhere from one unit below
 * to two units above the integer. */
#define PGXP_XFRAC 0x10u
#define PGXP_YFRAC 0x20u

/* One store of the store ring. */
typedef struct PgxpStoreRecord {
    uint64_t sequence;
    uint32_t trace_frame;
    uint32_t trace_pc;
    uint32_t address;
    uint32_t value;        /* the halfword for SH */
    uint8_t opcode;        /* 0x29 SH, 0x2B SW, 0x3A SWC2 */
    uint8_t source;        /* rt */
    uint8_t source_current;
    uint8_t zero;
    uint16_t source_flags;
    uint16_t shadow_flags; /* 0 when the shadow is not current */
    int32_t shadow_x, shadow_y;
} PgxpStoreRecord;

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

/* The statistics, in the order pgxp_get_stats copies them out. */
enum {
    PGXP_STAT_LOOKUPS = 0,
    PGXP_STAT_FROM_SHADOW,
    PGXP_STAT_FROM_FALLBACK,
    PGXP_STAT_NO_ANSWER,
    PGXP_STAT_PARTIAL_SHADOW,
    PGXP_STAT_INCONSISTENT,
    PGXP_STAT_TOLERANCE,
    PGXP_STAT_TOLERANCE_WITH_DEPTH,
    PGXP_STAT_ACCEPTED_WITH_DEPTH,
    PGXP_STAT_FIFO_PUSHES,
    PGXP_STAT_GTE_STORES,
    PGXP_STAT_PPP_ACCEPTED,
    PGXP_STAT_PPP_REJECTED,
    PGXP_STAT_TRIANGLES_PRECISE,
    PGXP_STAT_TRIANGLES_PARTIAL,
    PGXP_STAT_TRIANGLES_NONE,
    PGXP_STAT_RECT_BYPASSED,
    PGXP_STAT_RECT_KEPT,
    PGXP_STAT_NCLIP_PRECISE,
    PGXP_STAT_NCLIP_DISAGREE,
    PGXP_STAT_NCLIP_CORRECTED,
    PGXP_STAT_WORD_LOADS,
    PGXP_STAT_WORD_LOADS_DEPTH,
    PGXP_STAT_WORD_MISS_STALE,
    PGXP_STAT_WORD_MISS_WORD,
    PGXP_STAT_WORD_MISS_XY,
    PGXP_STAT_WORD_MISS_DEPTH,
    PGXP_STAT_COUNT
};

typedef struct PgxpStats {
    uint64_t counter[PGXP_STAT_COUNT];
} PgxpStats;

/* A precise-word load that found nothing usable. */
typedef struct PgxpMissRecord {
    uint64_t sequence;
    uint32_t address;
    uint32_t word;
    uint32_t shadow_word; /* 0 without shadow */
    uint8_t shadow_flags; /* low byte */
    uint8_t generation_matched;
    uint8_t reason;       /* 1 no shadow or stale, 2 another word, 3 x and y not both valid, 4 no depth */
    uint8_t pad;
} PgxpMissRecord;

/* One triangle as the GPU's precise-triangle preparation saw it; PGXP writes the sequence and
 * whether a checkpoint was open (byte 17), the rest is the GPU's. */
typedef struct PgxpTriangleRecord {
    uint64_t sequence;
    uint8_t bytes[72];
} PgxpTriangleRecord;

/* The portable form of one word's shadow. */
typedef struct PGXPWordShadow {
    uint32_t address; /* physical, word-aligned, RAM part masked */
    uint32_t word;
    uint32_t generation;
    uint32_t has_value;
    int32_t x, y;
    uint16_t z;
    uint16_t flags;
    PgxpProjection projection;
} PGXPWordShadow;

/* ---- switches ---- */
/* Mirrors pgxp_active() for callers that test it inline (translated code, the interpreter). */
extern int g_pgxp_active;
int pgxp_set_enabled(int enabled);
int pgxp_enabled(void);
int pgxp_active(void);
int pgxp_set_cpu_mode(int on);
int pgxp_cpu_mode(void);
void pgxp_invalidate_all(void);
/* A store by DMA or by the host on the guest's behalf made the shadow of this word stale. */
void pgxp_invalidate_word(uint32_t address);
int pgxp_suppress_begin(void);
int pgxp_suppress_end(void);

/* ---- the precise-geometry plug-in's request, taken by the session decision ---- */
void pgxp_mod_request(int requested, int cpu_mode, int culling);
int pgxp_mod_requested(int *cpu_mode, int *culling);
int pgxp_mod_request_take(int *cpu_mode, int *culling);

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
int pgxp_get_gte_sxy(uint32_t slot, int32_t *x, int32_t *y);
int pgxp_get_gte_sxy_checked(uint32_t slot, uint32_t word, int check_word, int32_t *x, int32_t *y);
int pgxp_get_gte_projection(uint32_t slot, uint32_t word, PgxpProjection *out);
void pgxp_store_gte_reg(uint32_t address, uint32_t reg);
int pgxp_store_flagged_gte_sxy(uint32_t address, uint32_t reg, uint32_t reg_word, uint32_t stored);
int pgxp_load_precise_word(uint32_t address, uint32_t word, int32_t *x, int32_t *y, uint16_t *z);

/* ---- GPU side: precise vertices of GPU packets ---- */
/* 2 when the word's shadow answered, 1 when geometry correction supplied the value, 0 when none
 * (outputs then x * 65536, y * 65536 and depth 0, or the rejected candidate's depth). */
int pgxp_get_precise_vertex(uint32_t address, uint32_t word, int32_t x, int32_t y, int32_t *px,
                            int32_t *py, uint16_t *depth);
/* The same answer without outputs and counters. */
int pgxp_probe_precise_vertex(uint32_t address, uint32_t word, int32_t x, int32_t y);
int pgxp_load_projection(uint32_t address, uint32_t word, PgxpProjection *out);
void pgxp_note_triangle(int precise_vertices);
void pgxp_note_triangle_detail(const PgxpTriangleRecord *record);
void pgxp_note_rect_bypass(int bypassed);
void pgxp_note_nclip(int disagreement, int correction);

/* ---- statistics and rings ---- */
void pgxp_get_stats(PgxpStats *out);
uint64_t pgxp_store_ring(const PgxpStoreRecord **base, uint32_t *capacity);
uint64_t pgxp_tri_ring(const PgxpTriangleRecord **base, uint32_t *capacity);
uint64_t pgxp_word_miss_ring(const PgxpMissRecord **base, uint32_t *capacity);
/* The debug server's trace sources: the last store instruction's address and the host frame
 * counter (its low 32 bits), read into every store record. Either may be null (0 then). */
void pgxp_set_trace_sources(const uint32_t *last_store_pc, const uint64_t *frame_count);
/* The trace frame as a store record takes it (0 without a source); the GPU stamps its triangle
 * records with it. */
uint32_t pgxp_trace_frame(void);
/* kind 0 memory word (by address), 1 CPU register 0-33, 2 GTE data register 0-31. */
int pgxp_debug_shadow(int kind, uint32_t address_or_index, int *current, uint32_t *word,
                      uint16_t *flags, int32_t *x, int32_t *y, uint16_t *z);

/* ---- checkpoints and word-shadow transfer ---- */
void pgxp_checkpoint_begin(void);
void pgxp_checkpoint_rollback(void);
int pgxp_capture_word_shadow(uint32_t address, uint32_t word, PGXPWordShadow *out);
int pgxp_restore_word_shadow(uint32_t address, uint32_t word, const PGXPWordShadow *shadow);
int pgxp_restore_relocated_word_shadow(uint32_t address, uint32_t word, const PGXPWordShadow *shadow);

/* ---- for tests and the debug server ---- */
uint32_t pgxp_test_generation(void);
void pgxp_test_set_generation(uint32_t generation);
uint32_t pgxp_test_suppress_depth(void);
int pgxp_test_active(void);
/* Bytes held by the word-shadow table (0 until the first switch-on). */
uint64_t pgxp_test_shadow_bytes(void);
void pgxp_test_seed_gte_sxy(uint32_t slot, uint32_t word, int32_t x, int32_t y, uint16_t z, int current);
int pgxp_test_get_gte_sxy(uint32_t slot, uint32_t *word, int32_t *x, int32_t *y, uint16_t *z, int *current);

#ifdef __cplusplus
}
#endif

#endif
