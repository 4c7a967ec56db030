/* Recorded primitives and camera fit: what frame generation knows about the geometry of a
 * recorded guest frame (one record per drawn primitive the GTE sources could identify), and the
 * fit of the rigid camera motion between two recorded frames: vertices of the two frames are
 * paired through their source identities, random three-pair hypotheses are scored by their
 * on-screen residual, the best is refined by least squares (Horn's quaternion method), checked
 * against turn and move limits, and every vertex of the target frame is classified for placement
 * (fg_place.h).
 *
 * Render thread only (or the emulation thread when it executes render commands itself); nothing
 * here is locked, and a fit keeps no state between calls. C++ only. */
#ifndef VANDORIEL_FRAMEGEN_FG_CAMERA_H
#define VANDORIEL_FRAMEGEN_FG_CAMERA_H

#include <stdint.h>

/* One drawn primitive of a recorded frame. Positions are relative to the display origin; `pos`
 * and `proj` of a vertex mean something only when its `source` is not 0. Primitives whose three
 * sources are 0 are 2D/HUD primitives, matched between frames by `key` and `view`. */
typedef struct FrameGenPrimitive {
    uint32_t cmd_index;  /* drawing command's index in its frame's command log */
    uint32_t key;        /* fg_hash(command identity, view bounds) */
    uint32_t view;       /* fg_hash(2166136261, view bounds) */
    float view_rect[4];  /* drawing area: left, top, right, bottom (inclusive) */
    uint32_t source[3];  /* source identity per vertex, 0 = none */
    float sx[3], sy[3];  /* screen position */
    float pos[3][3];     /* camera-space position as the GTE computed it */
    float proj[3];       /* projection distance */
} FrameGenPrimitive;

typedef struct FrameGenPrimitiveList {
    FrameGenPrimitive *items;
    uint32_t count;
    uint32_t capacity;
} FrameGenPrimitiveList;

typedef struct CameraFitParams {
    int32_t iterations;       /* random three-pair hypotheses per view */
    float inlier_px;          /* on-screen inlier tolerance */
    float min_inlier_ratio;   /* least share of the pairs that must be final inliers */
    int32_t min_pairs;        /* least pairs, least inliers, and the size from which a view counts */
    float max_turn;           /* radians */
    float max_move;           /* share of the view's median source depth */
    float object_tolerance;   /* an unexplained vertex that moved less than |z| x this + 1 moves alone */
    int32_t allow_partial;    /* a failed fit still succeeds for the views that fitted */
    int32_t freeze_small_views;
} CameraFitParams;

typedef struct CameraFitView {
    uint32_t view, sources, pairs, inliers;
    int32_t ok;
    float rect[4];
    double rotation[4];    /* unit quaternion w, x, y, z with w >= 0 */
    double translation[3]; /* p_target ~ R(rotation) p_reference + translation */
    const char *reason;
} CameraFitView;

typedef struct CameraFitResult {
    int32_t ok;
    int32_t freeze_small_views;
    const char *reason;
    uint32_t view_count;
    uint32_t primitive_count;
    uint32_t camera_vertices, object_vertices, neighbour_vertices, unchanged_vertices;
    uint32_t near_clamped;     /* written by placement */
    uint32_t neighbour_spread; /* written by placement */
    CameraFitView views[4];
} CameraFitResult;

enum PlacementKind {
    PLACE_UNCHANGED = 0, /* left where it was recorded */
    PLACE_CAMERA = 1,    /* moved with the fitted camera */
    PLACE_OBJECT = 2,    /* moved along its own path from ref_pos */
    PLACE_NEIGHBOUR = 3, /* moved like the placed vertices around it */
};

/* One per target vertex: entry 3i + k for vertex k of target primitive i. */
typedef struct VertexPlacement {
    uint8_t kind;
    int8_t view; /* index into CameraFitResult.views, -1 = none */
    uint8_t matched;
    float ref_pos[3];
} VertexPlacement;

typedef struct SourceSample {
    uint32_t id;
    float x, y, z, proj;
} SourceSample;

typedef struct RigidFit {
    double rotation[4]; /* w, x, y, z */
    double translation[3];
} RigidFit;

void fg_prims_reset(FrameGenPrimitiveList *list);
void fg_prims_free(FrameGenPrimitiveList *list);
/* 1, or 0 when the list could not grow (then it is unchanged). */
int fg_prims_add(FrameGenPrimitiveList *list, const FrameGenPrimitive *prim);

/* FNV-1a over the little-endian bytes of the words, from the seed. */
uint32_t fg_hash(uint32_t seed, const uint32_t *words, int count);

void fg_cam_defaults(CameraFitParams *params);
/* Fits reference -> target; `placements` holds three entries per target primitive. 1 when the
 * fit is usable. */
int fg_cam_fit(const FrameGenPrimitiveList *reference, const FrameGenPrimitiveList *target,
               const CameraFitParams *params, CameraFitResult *result, VertexPlacement *placements);

namespace fg {
/* The view's distinct samples, sorted; `out` has room for three per primitive plus one. */
uint32_t gather(const FrameGenPrimitiveList *list, uint32_t view, SourceSample *out);
/* By id, then x, y, z; a not-a-number coordinate sorts as greater. */
int src_cmp(const SourceSample *a, const SourceSample *b);
/* Horn's absolute orientation over the indexed point pairs (n >= 3); 1 with a fit. */
int fit_rigid(const float (*reference)[3], const float (*target)[3], const uint32_t *indices, uint32_t n,
              RigidFit *fit);
} // namespace fg

/* The rotation matrix (row by row) of a unit quaternion w, x, y, z. */
void fg_quat_matrix(const double q[4], double m[9]);

#endif
