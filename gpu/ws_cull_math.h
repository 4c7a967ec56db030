/* The widened screen-edge tests as functions of the cull margin M: what each value hook of the
 * widescreen runtime answers once it knows M (psx_ws_x_margin, 0 when nothing is widened). The
 * runtime's hooks (ws_sites.cpp, widescreen.cpp) compute M and call these; shard libraries, whose
 * service table offers the margin but not these hooks, call them with the margin they get from it,
 * so a shard and the runtime cannot disagree about a widened test. Pure functions of their
 * arguments; C99 and C++ alike, shard sources include it. */
#ifndef VANDORIEL_GPU_WS_CULL_MATH_H
#define VANDORIEL_GPU_WS_CULL_MATH_H

#include <stdint.h>

static inline int32_t ws_cull_sext16(uint32_t v) { return (int32_t)(int16_t)(uint16_t)(v & 0xFFFFu); }

/* SLTI against the right screen edge: v < imm + M. */
static inline int ws_cull_slti_m(int32_t v, int32_t imm, int32_t m) { return v < imm + m; }
/* SLTI against the left edge (the immediate in the low half of the word): v < imm - M. */
static inline int ws_cull_slti_lower_m(int32_t v, uint32_t word, int32_t m) { return v < ws_cull_sext16(word) - m; }
/* SLTIU range test of a signed halfword: (v + M) < imm + 2M, unsigned. */
static inline int ws_cull_sltiu_m(uint32_t v, int32_t imm, int32_t m)
{
    return (uint32_t)(ws_cull_sext16(v) + m) < (uint32_t)(imm + 2 * m);
}
/* SLTIU range test of a vertex x: the low half of (v + M) < imm + 2M, unsigned. */
static inline int ws_cull_vxrange_m(uint32_t v, uint32_t word, int32_t m)
{
    return ((v + (uint32_t)m) & 0xFFFFu) < (uint32_t)(ws_cull_sext16(word) + 2 * m);
}
static inline int ws_cull_bltz_m(int32_t v, int32_t m) { return v < -m; }
static inline int ws_cull_bgez_m(int32_t v, int32_t m) { return v >= -m; }
/* A taken branch at a branch-keep site is not taken while widened. */
static inline int ws_cull_branch_keep_m(int taken, int32_t m) { return taken && m >= 1 ? 0 : taken; }
/* A loaded clip edge: 0 moves out to -M, the screen width out to width + M. */
static inline int32_t ws_cull_clip_edge_x_m(int32_t v, int32_t width, int32_t m)
{
    if (m <= 0) return v;
    if (v == 0) return -m;
    if (v == width) return width + m;
    return v;
}
/* The activation margin: M plus the activation guard pixels while widened. */
static inline int32_t ws_cull_activation_margin_m(int32_t m, int32_t guard) { return m > 0 ? m + guard : 0; }

#endif
