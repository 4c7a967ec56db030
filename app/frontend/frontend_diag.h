/* Frontend diagnostic rings and status JSON.
 *
 * Scaffold: only the guest stack-depth profile the crash report reads exists, and with no samples
 * collected it writes nothing (length 0, so the report leaves the section out). The rings and the
 * status JSON come with the frontend issue. C99 and C++ alike. */
#ifndef VANDORIEL_APP_FRONTEND_DIAG_H
#define VANDORIEL_APP_FRONTEND_DIAG_H

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

/* The guest stack-depth profile as one JSON object; the length written. */
int stack_profile_json(char *buf, size_t size);

#ifdef __cplusplus
}
#endif

#endif
