/* The SPU's float shadow mixer and its verifier.
 *
 * An optional quality enhancement: while the normal mixer renders a chunk it records the inputs of
 * every playing voice in a tap; the shadow mixer mixes those voices again in single precision with
 * Catmull-Rom interpolation, and a verifier compares the two mixes over windows of 65,536 frames
 * (about 1.5 s). Only while the verifier accepts does the shadow mix replace the chunk's output;
 * when the two drift apart the normal mix comes back and a DEGRADED line goes to stderr. The
 * shadow mix has no reverb, no CD audio and no noise, and never reaches guest-visible state.
 *
 * This header is C99 and C++ alike. */
#ifndef VANDORIEL_DEVICES_SPU_SHADOW_H
#define VANDORIEL_DEVICES_SPU_SHADOW_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define SPU_SHADOW_CHUNK 2048u

typedef struct SpuShadowTapVoice {
    int16_t xm1, x0, x1, x2; /* block samples max(p-1,0), p, min(p,26)+1, min(p,25)+2 */
    float fraction;          /* pitch counter / 4096 before the frame's pitch step */
    uint16_t level;          /* envelope level before the frame's envelope step */
    int16_t vol_left;        /* effective volume / 2, written for every voice */
    int16_t vol_right;
    uint8_t valid;
} SpuShadowTapVoice;

typedef struct SpuShadowTapFrame {
    SpuShadowTapVoice voices[48];
    int16_t main_left;  /* effective main volume / 2 */
    int16_t main_right;
    uint32_t enabled;   /* SPUCNT bit 15 */
} SpuShadowTapFrame;

typedef struct ShadowVerifier {
    float env[4]; /* normal left, normal right, shadow left, shadow right */
    float normal_hist[1024][2];
    float shadow_hist[1024][2];
    uint32_t hist_count;
    uint32_t sample_count;
    uint32_t strikes;
    float gain;
    uint8_t calibrated;
    float cal_ratio[3];
    uint32_t cal_count;
    uint8_t accepted;
    uint32_t required_good;
    uint32_t good_windows;
    uint64_t degrade_count;
    char pending_reason[160];
    float last_correlation;
    float last_level_ratio;
    uint8_t low_correlation;
} ShadowVerifier;

typedef struct SpuShadowInfo {
    uint32_t on;
    uint32_t accepted;
    uint64_t degrade_count;
    float last_correlation;
    float last_level_ratio;
    float gain;
    char last_reason[160];
} SpuShadowInfo;

void spu_shadow_set_enabled(int on);
int spu_shadow_enabled(void);
void spu_shadow_reset(void);
void spu_shadow_process(uint32_t *frames, uint32_t count);
SpuShadowTapFrame *spu_shadow_tap_buffer(void);
uint32_t spu_shadow_tap_count(void);
void spu_shadow_get_info(SpuShadowInfo *out);
void shadow_verifier_init(ShadowVerifier *v);
int shadow_verifier_judge(ShadowVerifier *v, float normal_left, float normal_right, float shadow_left,
                          float shadow_right);

/* Used by the mixer: whether the current chunk records, start a chunk's tap, the tap frame to fill
 * next, and the count of recorded frames. */
void spu_shadow_tap_begin(int on);
SpuShadowTapFrame *spu_shadow_tap_frame(uint32_t index);
void spu_shadow_tap_set_count(uint32_t frames);

#ifdef __cplusplus
}
#endif

#endif
