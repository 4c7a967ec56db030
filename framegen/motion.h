/* Motion sets: a mod's way to smooth guest-side motion between guest frames. Each guest frame the
 * mod tracks the guest-memory locations that hold the transforms it cares about (GTE matrices,
 * vectors, angles, single words), each under a key of its choosing; the set pairs every location
 * with its record of the previous frame when the motion between them is plausible, and then
 * writes values blended between the two frames back into guest memory, or hands one blended
 * value to the mod. The matrix helpers (read, write, quaternion blend) also serve the projection
 * replay.
 *
 * A mod calls, per guest frame: psx_motion_begin, psx_motion_track for each location,
 * psx_motion_prepare, then psx_motion_apply or psx_motion_blend_at for each in-between time.
 * Guest memory goes through the mod interface's reads and writes. Emulation thread only; a set
 * is not locked. C99 and C++ alike. */
#ifndef VANDORIEL_FRAMEGEN_MOTION_H
#define VANDORIEL_FRAMEGEN_MOTION_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Laid out like the GTE rotation and translation registers and the guest's matrix records: the
 * rotation (4.12 fixed point, row by row) at the record's address, the translation at + 20. */
typedef struct PSXMotionMatrix {
    int16_t m[9];
    int16_t pad;
    int32_t t[3];
} PSXMotionMatrix;

enum MotionType {
    MOTION_MATRIX = 1,      /* rotation by quaternions, translation linearly */
    MOTION_TRANSLATION = 2, /* a whole matrix is captured; only its translation blends */
    MOTION_VECTOR32 = 3,    /* three signed words */
    MOTION_VECTOR16 = 4,    /* three signed halves */
    MOTION_ANGLES = 5,      /* three halves of 4096 units per turn, blended the shorter way */
    MOTION_WORD = 6,        /* one word */
    MOTION_ROTATION = 7,    /* nine halves: a rotation alone */
};

typedef struct MotionEntry {
    uint32_t addr, key, seq, type;
    int32_t values[12]; /* rotation (sign-extended), then translation; or the first 3 or 1 values */
} MotionEntry;

typedef struct MotionSet {
    uint32_t capacity;
    MotionEntry *entries[2]; /* the two most recent frames, used alternately */
    uint32_t count[2], frame[2], valid[2], sorted[2];
    uint32_t current;
    uint32_t prev_valid;
    uint32_t (*pairs)[2]; /* previous entry index, current entry index */
    uint32_t pair_count;
    uint32_t frame_delta;
} MotionSet;

typedef struct MotionLimits {
    double max_move;  /* largest distance per guest frame; 0 or less: no limit */
    double max_angle; /* largest rotation in radians; 0 or less: pi */
} MotionLimits;

typedef struct MotionStats {
    uint32_t entries, pairs, rejected, unmatched, frame_delta;
} MotionStats;

/* A blended value: the matrix for types 1, 2 and 7, else the first one or three values. */
typedef union MotionValue {
    PSXMotionMatrix matrix;
    int32_t values[3];
} MotionValue;

uint32_t psx_motion_identity(uint32_t a, uint32_t b, uint32_t c);
MotionSet *psx_motion_set_create(uint32_t capacity);
void psx_motion_set_destroy(MotionSet *set);
void psx_motion_invalidate(MotionSet *set);
void psx_motion_begin(MotionSet *set, uint32_t frame);
int psx_motion_track(MotionSet *set, uint32_t type, uint32_t addr, uint32_t key);
uint32_t psx_motion_prepare(MotionSet *set, const MotionLimits *limits, MotionStats *stats);
void psx_motion_apply(MotionSet *set, double t);
/* 1 blended, 0 found without a pair (the current value), -1 not found or invalid. */
int psx_motion_blend_at(MotionSet *set, uint32_t type, uint32_t addr, double t, MotionValue *out);

void psx_motion_read_matrix(uint32_t addr, PSXMotionMatrix *out);
void psx_motion_write_matrix(uint32_t addr, const PSXMotionMatrix *m, int write_rotation);
/* 1 when the rotations were blended (max_angle in radians, 0 or less: pi), 0 when b's was taken. */
int psx_motion_blend_matrix(const PSXMotionMatrix *a, const PSXMotionMatrix *b, double t, double max_angle,
                            PSXMotionMatrix *out);

#ifdef __cplusplus
}
#endif

#endif
