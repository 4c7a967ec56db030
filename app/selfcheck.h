/* Determinism self-check: whether it is on. C99 and C++ alike. */
#ifndef VANDORIEL_APP_SELFCHECK_H
#define VANDORIEL_APP_SELFCHECK_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

int psx_selfcheck_enabled(void);

#ifdef __cplusplus
}
#endif

#endif
