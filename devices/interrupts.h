/* The interrupt controller: I_STAT, I_MASK, the CPU's interrupt-pending bit (CAUSE bit 10) and
 * delivery of interrupts into running guest code.
 *
 * I_STAT and I_MASK are stored by the I/O register window (core/io_window), which also applies
 * their guest write rules; they are declared here too for the devices that raise lines.
 *
 * Scaffold: raising a line, the CAUSE refresh and the in-exception reader exist so far; the device
 * trace note, the interrupt check and delivery come with the interrupt controller's own module.
 * C99 and C++ alike. Emulation thread only. */
#ifndef VANDORIEL_DEVICES_INTERRUPTS_H
#define VANDORIEL_DEVICES_INTERRUPTS_H

#include <stdint.h>

#include "core/cpu_state.h"

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* I_STAT (0x1F801070): a device sets bit n to raise line n. */
extern uint32_t i_stat;
/* I_MASK (0x1F801074): bits 0-10. */
extern uint32_t i_mask;

/* Raises interrupt line `line` (0-10): sets its I_STAT bit and refreshes CAUSE bit 10. `note` is
 * the raising device's trace value (the CD-ROM passes its interrupt flag byte). Idempotent. */
void psx_irq_raise(int32_t line, int32_t note);
/* CAUSE bit 10 = (I_STAT & I_MASK & 0x7FF) != 0; the other CAUSE bits are kept. */
void psx_irq_refresh_cause_ip2(void);
/* Installs the CAUSE word to maintain (null: none) and refreshes it at once. */
void psx_irq_set_cause_ptr(uint32_t *cause);
/* 1 while the guest runs its exception handler. */
int psx_get_in_exception(void);
/* Zeroes I_STAT, I_MASK and the VBlank counter (machine bring-up). */
/* Interrupt check (scaffold: services due device events and records the check; delivery of the
 * guest exception, the host polls and the escapes come with this module's own issue). The check
 * receives in ctx->pc the address at which the guest resumes and leaves there where to continue. */
void psx_check_interrupts(CPUState *ctx);
void psx_check_interrupts_at(CPUState *ctx, uint32_t address);
/* Whether the last check ran at the current guest cycle for the same address (low 29 bits). */
int psx_interrupts_checked_at_current_cycle(uint32_t address);
/* Leaves the current exception delivery back to its entry point; never returns. */
__attribute__((noreturn)) void psx_exception_longjmp(void);
/* RFE escapes: set by psx_rfe_mark_escape inside an exception; checked by the dispatcher. */
extern int g_rfe_escape_pending;
extern int g_exc_escape_reason;
void psx_rfe_mark_escape(void);
void psx_rfe_escape_check(CPUState *ctx);
/* Freeze diagnostics; the fifth output is the count of guest exception entries. */
void psx_get_freeze_diag(uint64_t *a, uint64_t *b, uint64_t *c, uint64_t *d, uint64_t *exceptions, uint64_t *f);
void interrupts_init(void);

#ifdef __cplusplus
}
#endif

#endif
