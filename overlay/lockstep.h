/* Lock-step verifier: the flags and hooks the memory bus, the clock and the timing model consult.
 * C99 and C++ alike. Emulation thread only. */
#ifndef VANDORIEL_OVERLAY_LOCKSTEP_H
#define VANDORIEL_OVERLAY_LOCKSTEP_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

extern int g_ls_mode;            /* 0 off, 1 record, 2 replay */
extern int g_ls_replay_active;   /* load/store replay of a shadow run */
extern int32_t g_ls_suppress_record; /* nesting count; nothing is recorded while positive */

/* Record mode: records the load and returns value; replay mode: returns the recorded value. */
uint32_t ls_read_hook(uint32_t addr, uint32_t width, uint32_t value);
void ls_write_hook(uint32_t addr, uint32_t width, uint32_t value);
void ls_shadow_record_unreplayable(void);

#ifdef __cplusplus
}
#endif

#endif
