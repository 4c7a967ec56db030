/* The VSync-query shortcut's event-horizon sites, which start-up registers from the title profile.
 * C99 and C++ alike. */
#ifndef VANDORIEL_CORE_VSYNC_QUERY_H
#define VANDORIEL_CORE_VSYNC_QUERY_H

#include <stdint.h>

#include "core/cpu_state.h"

#ifdef __cplusplus
extern "C" {
#endif

#define PSX_VSYNC_QUERY_MAX_SITES 48

/* Adds the site unless it is 0, already present, or the list holds 48. */
void psx_vsync_query_hle_add_event_horizon_site(uint32_t address);
void psx_vsync_query_hle_add_extra_event_horizon_site(uint32_t address);
/* The number of sites in each list. */
int psx_vsync_query_hle_event_horizon_site_count(void);
int psx_vsync_query_hle_extra_event_horizon_site_count(void);

/* Offered every translated title function entered; 1 when the shortcut ran it instead (never yet:
 * the shortcut itself is still missing). */
int psx_vsync_query_hle_try(CPUState *ctx, uint32_t address);

#ifdef __cplusplus
}
#endif

#endif
