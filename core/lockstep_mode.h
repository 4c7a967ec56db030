/* The modes of the lockstep record and replay (overlay/lockstep) as the machine's own paths test
 * them: the memory bus, the clock and the vsync query take the replay's path while they are set.
 * The lockstep module sets them; nothing else does.
 *
 * C99 and C++ alike. Emulation thread only. */
#ifndef VANDORIEL_CORE_LOCKSTEP_MODE_H
#define VANDORIEL_CORE_LOCKSTEP_MODE_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

extern int g_ls_mode;            /* 0 off, 1 record, 2 replay */
extern int g_ls_replay_active;   /* a replay runs: the interpreter charges no cycles */
extern int32_t g_ls_suppress_record; /* nesting count; nothing is recorded while positive */

#ifdef __cplusplus
}
#endif

#endif
