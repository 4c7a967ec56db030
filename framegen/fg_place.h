/* Primitive placement: where every vertex of a recorded target frame is drawn at an in-between
 * fraction f (0 = the camera of the fit's reference frame, 1 = the target as recorded). 3D
 * vertices move with the fitted camera of their view or along their own paths, vertices without
 * a motion of their own follow the placed vertices around them, vertices at one position stay
 * welded, and 2D/HUD primitives slide towards their counterparts in the other recorded frame.
 *
 * Stateless: every call works on its arguments and frees its working data. Render thread only
 * (or the emulation thread when it executes render commands itself). C++ only. */
#ifndef VANDORIEL_FRAMEGEN_FG_PLACE_H
#define VANDORIEL_FRAMEGEN_FG_PLACE_H

#include "framegen/fg_camera.h"

/* Per fit view: how far placed vertices at each edge of the view's area moved inward
 * (left, top, right, bottom). */
typedef struct EdgeGaps {
    float gap[4][4];
} EdgeGaps;

/* X and Y get three entries per target primitive. Writes near_clamped and neighbour_spread. */
void fg_cam_place(const FrameGenPrimitiveList *target, CameraFitResult *fit, const VertexPlacement *placements,
                  double f, float *X, float *Y, EdgeGaps *gaps);
/* Moves the HUD vertices of A (in X, Y) towards their matches in B by the fraction. */
void fg_hud_lerp(const FrameGenPrimitiveList *A, const FrameGenPrimitiveList *B, double fraction, float *X, float *Y,
                 float limit);
/* One flag per primitive of A: a small HUD primitive that moves towards B. */
void fg_hud_match(const FrameGenPrimitiveList *A, const FrameGenPrimitiveList *B, float limit, uint8_t *flags);
/* The camera motion of one view at fraction f as p' = M p + T (M row by row); 0 for no view. */
int fg_view_affine(const CameraFitResult *fit, int view, double f, float M[9], float T[3]);

#endif
