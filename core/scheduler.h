/* The scheduler loop and guest threads.
 *
 * psx_scheduler_run is where start-up hands the main thread to the guest: it runs the current
 * guest thread through psx_dispatch and regains control by longjmp whenever the guest switches
 * threads, a machine state is loaded, or the run must end.
 *
 * The guest BIOS keeps its threads in 192-byte thread control blocks (TCBs) in guest RAM; the word
 * at 0x108 points to the word holding the current TCB's address, 0x110/0x114 hold the TCB array
 * and its byte size. Threads switch in one of two modes:
 *   - the HLE scheduler (default): all guest threads run on the main thread's stack; a switch
 *     saves the old thread into its TCB, makes the new one current and unwinds to the loop, which
 *     restores the new thread from its TCB;
 *   - the legacy fiber mode: every guest thread runs on a host fiber of its own (at most 32).
 *
 * Leaving by longjmp abandons translated frames: the loop resets the dispatch depth, the call-bail
 * flag, the cycle batch, the device-service flag and the mod and overlay shadow state when it
 * regains control, and no object with a destructor lives in a frame a longjmp crosses.
 *
 * C99 and C++ alike. Emulation thread only. */
#ifndef VANDORIEL_CORE_SCHEDULER_H
#define VANDORIEL_CORE_SCHEDULER_H

#include <setjmp.h>
#include <stdint.h>

#include "core/cpu_state.h"

#ifdef __cplusplus
extern "C" {
#endif

/* What the loop does after a longjmp or a return of the dispatcher. */
enum {
    PSX_SCHED_RUN = 0,      /* run the current thread */
    PSX_SCHED_SWITCH = 1,   /* resume whatever thread is current now */
    PSX_SCHED_RESUME = 2,   /* resume at resume_pc */
    PSX_SCHED_LEAVE = 3,    /* the guest has nothing left to run */
    PSX_SCHED_LOBBY = 4,    /* leave on request */
    PSX_SCHED_FATAL = 5     /* a structured fatal stop */
};

typedef struct PsxSchedEscape {
    int32_t mode;
    uint32_t thread;    /* the TCB switched to (informational) */
    uint32_t resume_pc;
} PsxSchedEscape;

extern PsxSchedEscape g_sched_escape;
extern jmp_buf g_scheduler_jmpbuf;
extern uint8_t g_in_scheduler_run;
extern uint32_t g_sched_return_tcb;
extern uint8_t g_sched_top_level_resume;
extern uint8_t g_return_to_lobby_req;
/* Why the last system call or dispatch left pc 0: 0 thread start, 1 ChangeThread to itself in
 * fiber mode, 2 a fiber switch came back, 3 critical-section call, 4 dispatch to nothing. */
extern int32_t g_pc0_reason;

/* TCB layout (guest format). */
#define PSX_TCB_BYTES 192u
#define PSX_TCB_STATUS 0x00u
#define PSX_TCB_REGS 0x08u   /* register r at 0x08 + 4 r */
#define PSX_TCB_RESUME 0x88u
#define PSX_TCB_HI 0x8Cu
#define PSX_TCB_LO 0x90u
#define PSX_TCB_SR 0x94u
#define PSX_TCB_CAUSE 0x98u
#define PSX_TCB_IN_USE 0x4000u
#define PSX_TCB_FREE 0x1000u

/* Runs the guest; returns when it has nothing left to run or a return to the lobby was asked. */
void psx_scheduler_run(CPUState *ctx);
/* From a state load: restarts guest execution at address (fatal for 0 or the sentinel). Does not
 * return. */
__attribute__((noreturn)) void psx_scheduler_resume_at(uint32_t address);
/* Stores the request and unwinds to the loop; a stop with a crash report when the loop is not
 * running. Does not return. */
__attribute__((noreturn)) void psx_sched_escape_to_loop(int32_t mode, uint32_t thread, uint32_t resume_pc);
int psx_scheduler_top_level_resume_active(void);
void psx_scheduler_top_level_resume_clear(void);
/* 1 unless address is 0 or the exception-return sentinel 0x80000048. */
int psx_is_dispatchable(uint32_t address);
void psx_hle_scheduler_set_default(int flag);
/* 1 for the HLE scheduler (PSX_HLE_SCHEDULER, else the title profile's default); cached. */
int psx_hle_scheduler_enabled(void);
/* Clears the top-level resume flag; the host frame calls it first thing (no flag exists yet). */
void psx_scheduler_top_level_resume_clear(void);

/* The current TCB (0 when the pointer at 0x108 is 0); setting it does nothing then. */
uint32_t psx_sched_current_tcb(CPUState *ctx);
void psx_sched_set_current_tcb(CPUState *ctx, uint32_t tcb);
/* 1 when tcb lies on a 192-byte boundary inside the TCB array. */
int psx_tcb_valid(CPUState *ctx, uint32_t tcb);
/* The status word of a valid TCB, else 0. */
uint32_t psx_tcb_state(CPUState *ctx, uint32_t tcb);
/* Saves registers 1-31 except k0, hi, lo, SR (mode stack pushed), CAUSE and resume into tcb. */
void psx_save_context_to_tcb(CPUState *ctx, uint32_t tcb, uint32_t resume);
void psx_sched_save_context(CPUState *ctx, uint32_t tcb, uint32_t resume);
/* Loads them back (SR's mode stack popped, k0 = the resume address); returns the resume address. */
uint32_t psx_restore_context_from_tcb(CPUState *ctx, uint32_t tcb);
/* ChangeThread (SYSCALL with a0 = 3, a1 = the TCB to run); the system call's result. */
int psx_sched_change_thread(CPUState *ctx);

/* Legacy fiber mode: one slot per guest thread. */
typedef struct HostThreadSlot {
    uint32_t tcb;
    void *fiber;
    void *return_fiber;
    uint32_t return_tcb;
    CPUState *ctx;
    uint32_t in_use;
    uint32_t owns_fiber;
    uint32_t stale;
} HostThreadSlot;

#define PSX_HOST_THREAD_SLOTS 32u

HostThreadSlot *psx_find_host_thread(uint32_t tcb);
HostThreadSlot *psx_alloc_host_thread(void);
void psx_thread_fiber_entry(void *slot);

/* The read callback handed to the run-comparison trace with a thread switch. */
uint32_t traps_parity_rw(void *ctx, uint32_t address);

void psx_request_return_to_lobby(void);
int psx_return_to_lobby_requested(void);
void psx_clear_return_to_lobby(void);

/* Diagnostic rings (256 records each, indexed by the low 8 bits of the sequence). */
typedef struct ThreadCtxRecord {
    uint32_t seq;
    uint32_t frame;
    uint8_t kind; /* 0 save, 1 restore */
    uint32_t tcb, resume, sp, ra, sr, epc;
} ThreadCtxRecord;

typedef struct SchedEscapeRecord {
    uint32_t seq;
    uint32_t frame;
    uint32_t kind; /* 1 */
    uint32_t first_tcb, second_tcb, zero, pc, ra, sp;
} SchedEscapeRecord;

#define PSX_SCHED_RING_SIZE 256u
extern ThreadCtxRecord g_thread_ctx_ring[PSX_SCHED_RING_SIZE];
extern uint64_t g_thread_ctx_ring_seq;
extern SchedEscapeRecord g_sched_escape_ring[PSX_SCHED_RING_SIZE];
extern uint64_t g_sched_escape_seq;

#ifdef __cplusplus
}
#endif

#endif
