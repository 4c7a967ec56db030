/* Rewind as the rest of the system calls it (psx_rewind_).
 *
 * This build has no rewind: every query answers that it is off. The one piece of state is the
 * title's block flag, which start-up clears before the mod plug-ins run, a plug-in may set
 * (psx_mod_set_rewind_blocked) and the hotkeys consult.
 *
 * C99 and C++ alike. */
#ifndef VANDORIEL_APP_NETPLAY_REWIND_H
#define VANDORIEL_APP_NETPLAY_REWIND_H

#include <stdint.h>

#include "core/cpu_state.h"

#ifdef __cplusplus
extern "C" {
#endif

void psx_rewind_set_depth(int depth);
void psx_rewind_set_interval(int interval);
void psx_rewind_set_enabled(int enabled);
void psx_rewind_configure(uint32_t bios_checksum, uint32_t entry_pc);
void psx_rewind_shutdown(void);
void psx_rewind_note_frame(void);
void psx_rewind_poll(CPUState *cpu, uint32_t resume_pc);
void psx_rewind_move(int direction);
void psx_rewind_nav_held(int left, int right, int accept, int cancel, uint32_t now_ms);
void psx_rewind_present_tick(uint32_t ticks_ms);

int psx_rewind_snap_count(void);
int psx_rewind_enabled(void);
int psx_rewind_is_open(void);
int psx_rewind_needs_present(void);
int psx_rewind_toggle(void);
int psx_rewind_cancel(void);
int psx_rewind_accept(void);
double psx_rewind_slide(void);

/* Stores blocked != 0 and returns it. */
int psx_rewind_set_title_blocked(int blocked);
int psx_rewind_title_blocked(void);

/* 0: there is no rewind bar image; clears each given output. */
int psx_rewind_overlay_image(const uint32_t **pixels, int *width, int *height);

#ifdef __cplusplus
}
#endif

#endif
