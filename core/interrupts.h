/* The interrupt controller and interrupt delivery into running guest code.
 *
 * The controller: eleven lines in I_STAT (pending) and I_MASK (enabled), signalled to the CPU
 * through CAUSE bit 10 (IP2). I_STAT and I_MASK are stored by the I/O register window
 * (core/io_window), which decodes guest accesses and applies their write rules; this module owns
 * what the bits mean: raising a line and keeping IP2 in step.
 *
 * Delivery: translated code cannot be interrupted at an arbitrary instruction, so it calls
 * psx_check_interrupts_at at every block end with the address it continues at. The check flushes
 * the cycle batch, runs the host polls, and when an enabled interrupt is pending and SR allows it
 * runs the guest exception handler to completion through the dispatcher, on the same host stack,
 * inside a setjmp frame. The handler's RFE comes back here by longjmp (the RFE escape), the check
 * restores what the handler must not change and returns into the interrupted translated function,
 * which simply enters its next block. A handler that switched guest threads hands the switch to
 * the scheduler loop, at once or at the next safe check.
 *
 * Lines: 0 VBlank, 1 GPU, 2 CD-ROM, 3 DMA, 4-6 root counters 0-2, 7 serial port, 8 SIO1, 9 SPU,
 * 10 PIO.
 *
 * C99 and C++ alike. Emulation thread only; the freeze watchdog reads the diagnostic counters
 * without locks (stale values are acceptable there). */
#ifndef VANDORIEL_CORE_INTERRUPTS_H
#define VANDORIEL_CORE_INTERRUPTS_H

#include <setjmp.h>
#include <stdint.h>

#include "core/cpu_state.h"
#include "core/psx_inline.h"

#ifdef __cplusplus
extern "C" {
#endif

/* ---- Controller ------------------------------------------------------------------------------ */

/* I_STAT (0x1F801070): a device sets bit n to raise line n. */
extern uint32_t i_stat;
/* I_MASK (0x1F801074): bits 0-10. */
extern uint32_t i_mask;

/* Raises interrupt line `line` (0-10): sets its I_STAT bit and refreshes CAUSE bit 10. `note` is
 * the raising device's trace value. Idempotent. */
void psx_irq_raise(int32_t line, int32_t note);
/* CAUSE bit 10 = (I_STAT & I_MASK & 0x7FF) != 0; the other CAUSE bits are kept. Nothing while no
 * CAUSE word is installed. */
void psx_irq_refresh_cause_ip2(void);
/* Installs the CAUSE word to maintain (null: none) and refreshes it at once. */
void psx_irq_set_cause_ptr(uint32_t *cause);

/* ---- The check --------------------------------------------------------------------------------- */

/* The interrupt check point. Returns normally unless it hands a thread switch to the scheduler
 * loop (longjmp into its frame). */
void psx_check_interrupts(CPUState *ctx);
/* The check with `resume` as the address the interrupted code continues at. */
void psx_check_interrupts_at(CPUState *ctx, uint32_t resume);
/* The check before entering translated title code, unless one already ran at this cycle for pc. */
void psx_check_interrupts_dispatch_entry(CPUState *ctx, uint32_t pc);
/* 1 when the last full or pending check ran at the current cycle for pc (low 29 bits). */
int32_t psx_interrupts_checked_at_current_cycle(uint32_t pc);
/* Cheap pre-test: 1 when a check could deliver an interrupt or perform a deferred switch now. */
int32_t psx_interrupt_delivery_needed(CPUState *ctx);

/* ---- Leaving a handler --------------------------------------------------------------------------- */

#define PSX_EXC_REASON_RESUME 0u   /* handler entered with a real resume address */
#define PSX_EXC_REASON_RFE 1u      /* the handler executed RFE */
#define PSX_EXC_REASON_THREAD 2u   /* the handler resumed a saved thread through a system call */
#define PSX_EXC_REASON_SENTINEL 3u /* the sentinel address stood in as EPC */

extern int32_t g_rfe_escape_pending;
extern uint32_t g_exc_escape_reason;
extern uint32_t g_exception_real_epc;
extern uint64_t g_exc_setjmp_epoch;
extern void *g_exception_owner_fiber;
extern int32_t g_pending_exception_longjmp;
/* The setjmp frame of the innermost delivery. */
extern jmp_buf exception_jmpbuf;

/* Translated RFE, after popping the SR mode stack. */
void psx_rfe_mark_escape(void);
/* After every translated function returns: leaves the handler when its RFE has executed. */
void psx_rfe_escape_check(CPUState *ctx);
/* Leaves the innermost delivery (value 1); does not return. */
__attribute__((noreturn)) void psx_exception_longjmp(void);
/* After a jump that resumes a saved thread context: inside a handler, restarts the delivery's
 * dispatch at ctx->pc (value 2); otherwise returns at once. */
void psx_restore_state_escape(void);

/* ---- Resume latches and snapshot safety --------------------------------------------------------- */

void psx_irq_arm_compiled_resume_pc(uint32_t pc);
void psx_irq_clear_resume_latches(void);
uint32_t psx_compiled_irq_resume_pc(void);
uint32_t psx_last_irq_check_pc(void);
uint64_t psx_last_irq_check_cycle(void);
uint64_t psx_interrupt_total_checks(void);
uint32_t psx_interrupt_fast_maintenance(void);
/* Whether a delivered handler runs (psx_get_in_exception) is the machine's (core/psx_inline.h). */
uint64_t psx_exception_setjmp_epoch(void);
uint32_t psx_irq_resume_context_snapshot_pc(void);
int32_t psx_irq_resume_context_snapshot_site(void);
/* Whether a machine snapshot may be taken with pc as the resume address. */
int32_t psx_irq_resume_context_snapshot_safe_at(uint32_t pc);
int32_t psx_irq_resume_context_snapshot_safe(void);
void psx_snapshot_host_call_begin(void);
int32_t psx_snapshot_host_call_end(void);
void psx_snapshot_host_call_reset(void);
int32_t psx_snapshot_host_call_depth(void);
void psx_snapshot_host_call_restore(int32_t depth);

/* ---- Lifecycle and diagnostics ------------------------------------------------------------------ */

/* Machine bring-up: I_STAT, I_MASK and the delivery state zeroed; through the device hooks
 * (core/device_hooks.h) the clock's device table filled again and the VBlank counter zeroed. */
void interrupts_init(void);
/* After a machine state load (I_STAT, I_MASK and the VBlank timer come from the image); through
 * the device hooks the GPU's deferred present dropped. */
void interrupts_resync_after_restore(void);

/* One record per delivery, 4096 in a ring (the delivery in progress is at g_irqctx_seq - 1). */
typedef struct IrqCtxRecord {
    uint64_t seq;
    uint64_t cycle_entry;
    uint32_t frame;
    uint32_t i_stat, i_mask, sr;
    uint32_t title_word; /* guest word at 0x80079D44, kept for diagnosis */
    uint32_t cdrom_dma_active;
    uint32_t vblank_pending;
    uint32_t dma_exec_depth;
    uint32_t candidate;
    uint32_t epc;
    uint32_t pc_exit;
    uint32_t reason_exit;
    uint32_t same_thread;
    uint32_t restored;
    uint32_t v0_exit, v0_saved;
    uint32_t v1_exit, v1_saved;
    uint32_t ra_exit, ra_saved;
    uint32_t restarts;
    uint32_t sp_entry;
    uint32_t pump_site;
    uint64_t cycle_exit;
} IrqCtxRecord;

#define PSX_IRQCTX_RING_SIZE 4096u
extern IrqCtxRecord g_irqctx_ring[PSX_IRQCTX_RING_SIZE];
extern uint64_t g_irqctx_seq;

extern uint64_t g_irq_deliver_count, g_vblank_deliver_count, g_cdrom_deliver_count;
extern uint64_t g_exc_cycles_total, g_exc_exits_total;
extern uint64_t g_exc_src_deliveries[12], g_exc_src_cycles[12];
extern uint64_t g_nestgate_depth, g_nestgate_rfepend, g_nestgate_escreason, g_nestgate_iec;
extern uint64_t g_psx_bail_anomaly; /* deliveries that found a call bail in progress */
/* Full interrupt checks outside handlers since the last VBlank (freeze diagnostics): the check
 * counts them, every VBlank taken zeroes the count. */
extern int32_t g_vblank_dispatch_count;

/* Outputs may be null: total checks, full checks since VBlank, in-exception flag, cooldown cycles
 * left, exception entries, re-entry blocks. */
void psx_get_freeze_diag(uint64_t *checks, int32_t *dispatch_count, int32_t *in_exception, int32_t *cooldown_left,
                         uint64_t *entries, uint64_t *reentry_blocks);
void psx_interrupt_delivery_diag(uint64_t *need_defer, uint64_t *need_irq, uint64_t *skip_none, uint64_t *skip_sr,
                                 uint64_t *skip_cooldown, uint64_t *skip_nested);
void psx_interrupt_check_path_diag(uint64_t *entry, uint64_t *fast_sr, uint64_t *fast_none, uint64_t *checks,
                                   uint64_t *eval, uint64_t *delivered);
/* Prints the newest delivery record with line 0 pending to stderr (nothing when none). */
void interrupts_log_last_vblank_irqctx(const char *label);

#ifdef __cplusplus
}
#endif

#endif
