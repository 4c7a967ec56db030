/* BIOS call shortcuts: answering BIOS event calls natively and skipping the BIOS shell at boot.
 * C99 and C++ alike. */
#ifndef VANDORIEL_CORE_BIOS_SHORTCUTS_H
#define VANDORIEL_CORE_BIOS_SHORTCUTS_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct BiosHleRequest {
    uint32_t hle_requested;
    uint32_t keep_intro;
    uint32_t boot_skip_requested;
    uint32_t deliver_anchor_present;
    uint32_t shell_anchor_present;
    uint32_t hle_allowed; /* the title's entry point is known */
} BiosHleRequest;

typedef struct BiosHlePlan {
    uint32_t call_hle_on;
    uint32_t boot_skip_on;
    uint32_t call_hle_unavailable;
    uint32_t boot_skip_unavailable;
} BiosHlePlan;

/* Fills *plan from *request: a kernel-call request implies the boot skip unless the intro is kept;
 * each needs its anchor, the boot skip also a known title entry. */
void psx_bios_hle_plan(BiosHlePlan *plan, const BiosHleRequest *request);
/* Switches the shortcuts on as far as the active image's anchors allow. */
void psx_bios_hle_configure(int call_hle, int boot_skip);
int psx_bios_hle_enabled(void);
int psx_bios_hle_boot_skip_enabled(void);
/* 1 while the boot skip is on and the title's own code has not started. */
int psx_bios_hle_boot_turbo_active(void);
/* "HLE (LLE fallback)" with the kernel-call shortcut on, else "LLE (recompiled BIOS)". */
const char *psx_bios_hle_backend_name(void);

#ifdef __cplusplus
}
#endif

#endif
