/* The overlay autocompile job.
 *
 * Scaffold: only the degradation query of the crash report exists; with no job there is nothing
 * degraded. The job, its child protocol and its watch threads come with the overlay issue.
 * C99 and C++ alike. */
#ifndef VANDORIEL_OVERLAY_AUTOCOMPILE_H
#define VANDORIEL_OVERLAY_AUTOCOMPILE_H

#ifdef __cplusplus
extern "C" {
#endif

/* Why overlay autocompile is degraded, or null. */
const char *autocompile_degraded_reason(void);

#ifdef __cplusplus
}
#endif

#endif
