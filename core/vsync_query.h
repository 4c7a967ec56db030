/* The VSync-query shortcut.
 *
 * Titles poll a small guest function that answers how many vertical blanks have passed, reading
 * the GPU status and root counter 1 through pointer words; during disc loads they call it in tight
 * loops, and every call costs a device synchronisation. The shortcut stands a native body in for
 * one configured function's query form (first argument -1): the same registers, stack words and
 * guest time as the translated function, without touching the devices. Its second half, the event
 * horizon, lets a poll from a listed call site skip guest time forward to the next device event
 * while the CD-ROM loads, so the title's busy-wait ends sooner in host time.
 *
 * Armed only by psx_vsync_query_hle_configure (the debug server); start-up registers the event
 * horizon sites from the title profile. Every unmet condition is a counted fallback to the
 * translated function. The function's layout (offsets from its entry F) is the one it knows:
 *   F+0   lui v1; lw v0, (GPU status pointer); lw v1, (counter 1 pointer); addiu sp, sp, -32
 *   F+16  nop; sw ra, 24(sp); sw s1, 20(sp); sw s0, 16(sp)
 *   F+32  lw s0, 0(v0); lw v0, 0(v1); lui v1; lw v1, (cached counter value)
 *   F+48  nop; subu v0, v0, v1; bgez a0, ...; andi s1, v0, 0xFFFF
 *   F+64  lui v0; lw v0, (VBlank counter); j F+304; nop
 *   F+304 lw ra, 24(sp); lw s1, 20(sp); lw s0, 16(sp); jr ra
 *   F+320 addiu sp, sp, 32
 *
 * Emulation thread only. C99 and C++ alike. */
#ifndef VANDORIEL_CORE_VSYNC_QUERY_H
#define VANDORIEL_CORE_VSYNC_QUERY_H

#include <stddef.h>
#include <stdint.h>

#include "core/cpu_state.h"

#ifdef __cplusplus
extern "C" {
#endif

#define PSX_VSYNC_QUERY_MAX_SITES 48

/* The query function (0: off), the VBlank counter word, the word holding the GPU status
 * register's address, the word holding counter 1's address and the cached counter value. */
void psx_vsync_query_hle_configure(uint32_t func, uint32_t counter_addr, uint32_t gpustat_ptr_addr,
                                   uint32_t timer1_ptr_addr, uint32_t timer1_cache_addr);
/* Called by the game dispatcher before it runs a translated title function: 1 when the call was
 * completed (pc holds the return address), else 0. */
int psx_vsync_query_hle_try(CPUState *ctx, uint32_t address);
/* 1 while a query function is configured: its event horizon reads the devices where they stand. */
int psx_vsync_query_hle_armed(void);

/* The switches; each answers the flag stored (0 or 1). */
int psx_vsync_query_hle_set_enabled(int on);
int psx_vsync_query_hle_set_horizon_enabled(int on);
int psx_vsync_query_hle_set_extra_horizon_enabled(int on);

/* Adds the site unless it is 0, already present, or the list holds 48. */
void psx_vsync_query_hle_add_event_horizon_site(uint32_t address);
void psx_vsync_query_hle_add_extra_event_horizon_site(uint32_t address);
/* The number of sites in each list. */
int psx_vsync_query_hle_event_horizon_site_count(void);
int psx_vsync_query_hle_extra_event_horizon_site_count(void);

/* The switches and counters as JSON members (no braces); the length written. */
int psx_vsync_query_hle_stats_json(char *buf, size_t size);
/* Hits and skipped cycles over both site kinds (either may be null). */
void psx_vsync_query_hle_horizon_totals(uint64_t *hits, uint64_t *cycles);

#ifdef __cplusplus
}
#endif

#endif
