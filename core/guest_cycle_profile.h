/* The guest cycle profile: samples of where guest time goes, taken from the cycle accounting.
 *
 * Scaffold: only the install call exists so far. It reads the sampling period but installs no
 * sampler, because the clock has no cycle-sample hook yet; the sample ring, its getters and the
 * CSV writer are still missing. */
#ifndef VANDORIEL_CORE_GUEST_CYCLE_PROFILE_H
#define VANDORIEL_CORE_GUEST_CYCLE_PROFILE_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Reads PSX_GCP_PERIOD (a C number: decimal, 0x hex or 0 octal; unset or empty gives 4096),
 * installs the sampler with that period and returns it. */
uint32_t guest_cycle_profile_install(void);

#ifdef __cplusplus
}
#endif

#endif
