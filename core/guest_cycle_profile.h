/* The guest cycle profile: samples of where guest time goes, taken from the cycle accounting.
 *
 * Scaffold: it reads the sampling period but installs no sampler, because the clock has no
 * cycle-sample hook yet; the ring and its readers exist and stay empty (no sample is ever
 * taken), and the CSV writer writes the header line alone. */
#ifndef VANDORIEL_CORE_GUEST_CYCLE_PROFILE_H
#define VANDORIEL_CORE_GUEST_CYCLE_PROFILE_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Reads PSX_GCP_PERIOD (a C number: decimal, 0x hex or 0 octal; unset or empty gives 4096),
 * installs the sampler with that period and returns it. */
uint32_t guest_cycle_profile_install(void);

#define GUEST_CYCLE_PROFILE_CAPACITY 524288u

typedef struct GuestCycleProfileSample {
    uint64_t cycle;
    uint32_t frame, block, function, ra, native, target, weight;
} GuestCycleProfileSample;

/* The sampling period (the last installed one), samples taken, ring size, oldest sample held. */
uint32_t guest_cycle_profile_period(void);
uint64_t guest_cycle_profile_total(void);
uint32_t guest_cycle_profile_capacity(void);
uint64_t guest_cycle_profile_oldest(void);
/* 1 and the sample of that sequence while it is still held, else 0. */
int guest_cycle_profile_get(uint64_t sequence, GuestCycleProfileSample *out);
/* Writes the samples whose frame lies in [frame_lo, frame_hi] as CSV; 0 when the file cannot be
 * created. rows and weight may be null. */
int guest_cycle_profile_write_csv(const char *path, uint32_t frame_lo, uint32_t frame_hi, uint64_t *rows,
                                  uint64_t *weight);

#ifdef __cplusplus
}
#endif

#endif
