/* Projection capture and replay: lets a render pass draw a guest frame at an in-between time
 * without the guest's help. While the guest runs normally, a projection history records every
 * GTE perspective transformation (RTPS, RTPT) of a frame: where it was issued from, which
 * vertices it transformed and with which rotation and translation. At the end of a capture each
 * record is matched with the same transformation of the previous capture, and pairs whose motion
 * is plausible are marked blendable. When a render pass re-runs the guest's drawing code, replay
 * recognises each transformation again and, for a blendable one, lets the GTE use a rotation and
 * translation blended between the two captures at a chosen fraction, for that one command only.
 *
 * Offered to mods; the host frontend resets the session after a state load. Capture works only
 * outside render passes and replay only inside them. Emulation thread only (the GTE calls the
 * hook from guest code); no locks. */
#ifndef VANDORIEL_FRAMEGEN_PROJECTION_CAPTURE_H
#define VANDORIEL_FRAMEGEN_PROJECTION_CAPTURE_H

#include <stdint.h>

#include "core/cpu_state.h"
#include "core/gte.h"
#include "framegen/motion.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The GTE's projection hook (g_psx_projection_command, core/gte.h) is set while a history captures
 * or replays. */

typedef struct ProjectionVertex {
    uint32_t xy; /* x in the low half */
    uint16_t z;
    uint16_t zero;
} ProjectionVertex;

/* One captured transformation. */
typedef struct Projection {
    uint64_t hash;
    ProjectionVertex vertices[3]; /* V1 and V2 zero for RTPS */
    uint32_t site;                /* return address & 0x1FFFFFFF */
    uint32_t command;
    PSXMotionMatrix current;      /* the GTE camera when the command ran */
    PSXMotionMatrix previous;     /* the matched transformation's camera in the previous capture */
    uint8_t blendable;
} Projection;

typedef struct ProjectionStats {
    uint32_t captured, paired, changed, unmatched, rejected, dropped, replayed;
} ProjectionStats;

typedef struct ProjectionHistory ProjectionHistory;

/* Null for a capacity of 0 or above 262144. */
ProjectionHistory *psx_projection_create(uint32_t capacity);
void psx_projection_destroy(ProjectionHistory *h);
void psx_projection_invalidate(ProjectionHistory *h);
/* Invalidates every history (after a state load). */
void psx_projection_reset_session(void);
void psx_projection_capture_begin(ProjectionHistory *h);
/* frames: guest frames since the previous capture (1..8 to match); max_move: largest translation
 * change per frame. */
void psx_projection_capture_end(ProjectionHistory *h, uint32_t frames, double max_move);
/* fraction in units of 1/65536 (65536 = the current capture). */
void psx_projection_replay_begin(ProjectionHistory *h, uint32_t fraction);
void psx_projection_replay_end(ProjectionHistory *h);
void psx_projection_stats(const ProjectionHistory *h, ProjectionStats *out);
int psx_projection_command(CPUState *cpu, uint32_t command);
int same_matrix(const PSXMotionMatrix *a, const PSXMotionMatrix *b);

#ifdef __cplusplus
}
#endif

#endif
