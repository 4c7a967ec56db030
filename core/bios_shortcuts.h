/* BIOS call shortcuts: answering parts of the BIOS natively instead of running its translation.
 *
 * Two shortcuts hang on one hook that the dispatcher consults for every target:
 *   - the kernel-call shortcut answers the event functions of the B0 table (DeliverEvent,
 *     OpenEvent, CloseEvent, TestEvent, EnableEvent, DisableEvent) on the guest's own event control
 *     blocks; it needs the active image's event-delivery anchor;
 *   - the boot skip returns at once from the first call into the BIOS shell, so the title starts
 *     without the BIOS intro; it needs the image's shell-entry anchor.
 * Whatever the hook does not answer falls back to the translated BIOS. Every call through the hook
 * is kept in a ring for diagnostics.
 *
 * C99 and C++ alike. Emulation thread only; the debug server reads the ring without locks. */
#ifndef VANDORIEL_CORE_BIOS_SHORTCUTS_H
#define VANDORIEL_CORE_BIOS_SHORTCUTS_H

#include <stdint.h>

#include "core/cpu_state.h"

#ifdef __cplusplus
extern "C" {
#endif

/* What start-up asks for (settings, PSX_BIOS_HLE, PSX_BIOS_HLE_KEEP_INTRO, the image's anchors). */
typedef struct BiosHleRequest {
    uint32_t hle_requested;
    uint32_t keep_intro;
    uint32_t boot_skip_requested;
    uint32_t deliver_anchor_present;
    uint32_t shell_anchor_present;
    uint32_t hle_allowed;
} BiosHleRequest;

typedef struct BiosHlePlan {
    uint32_t call_hle_on;
    uint32_t boot_skip_on;
    uint32_t call_hle_unavailable;
    uint32_t boot_skip_unavailable;
} BiosHlePlan;

/* One call through the hook; repeats of the newest calls are folded into their record. */
typedef struct HleCallRecord {
    uint64_t seq;
    uint64_t first_cycle;
    uint64_t last_cycle;
    uint32_t vector;   /* 0xA0, 0xB0, 0xC0, or the shell anchor */
    uint32_t function; /* t1 */
    uint32_t a0, a1, a2, a3;
    uint32_t ra;
    uint32_t result;   /* v0 */
    uint32_t repeat;
    uint32_t tcb;      /* current thread's TCB */
    uint8_t outcome;   /* 0 passed to the translated BIOS, 1 answered, 2 shell skipped */
    uint8_t in_exception;
} HleCallRecord;

#define PSX_HLE_RING_SIZE 16384u

/* Outcomes of a call through the hook. */
enum { PSX_HLE_PASSED = 0, PSX_HLE_ANSWERED = 1, PSX_HLE_SHELL_SKIPPED = 2 };

/* The hook the dispatcher consults (null: off): 1 when it answered the call at physical target
 * e (the dispatcher then returns to ra), 0 to fall back. */
extern int (*g_psx_bios_hle_hook)(CPUState *ctx, uint32_t e);

/* Fills *plan from *request (a kernel-call request implies the boot skip unless keep_intro). */
void psx_bios_hle_plan(BiosHlePlan *plan, const BiosHleRequest *request);
/* Switches the shortcuts on as far as the active image's anchors allow; sets or clears the hook. */
void psx_bios_hle_configure(int call_hle, int boot_skip);
int psx_bios_hle_enabled(void);
int psx_bios_hle_boot_skip_enabled(void);
/* 1 while the boot skip is on and the title has not started. */
int psx_bios_hle_boot_turbo_active(void);
/* "HLE (LLE fallback)" with the kernel-call shortcut on, else "LLE (recompiled BIOS)". */
const char *psx_bios_hle_backend_name(void);
/* The hook itself. */
int bios_hle_dispatch(CPUState *ctx, uint32_t e);
/* Records written so far; record seq when it is still in the ring (1), else 0. */
uint64_t psx_hle_ring_seq(void);
int psx_hle_ring_entry(uint64_t seq, HleCallRecord *out);

#ifdef __cplusplus
}
#endif

#endif
