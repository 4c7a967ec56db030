/* Function-entry hub: the game-started mark. C99 and C++ alike. */
#ifndef VANDORIEL_OVERLAY_FNTRACE_H
#define VANDORIEL_OVERLAY_FNTRACE_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* 1 once execution has reached the title's own code (after the BIOS), else 0. */
int fntrace_is_game_started(void);

#ifdef __cplusplus
}
#endif

#endif
