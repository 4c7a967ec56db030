/* System calls, traps and dispatch to unknown code.
 *
 * Translated code hands here the guest events that leave the normal flow: SYSCALL (critical
 * sections answered natively, ChangeThread switched by the scheduler, every other call run through
 * the guest's own exception handler), BREAK, arithmetic overflow, misaligned accesses (title code's
 * address errors run the guest's handler as well; the BIOS image's stop with a report), and
 * transfers to addresses for which no code exists (tried as a few interpretable stub shapes, else
 * recorded and, by default, fatal). Fatal traps write psx_crash.txt and stop through
 * psx_fatal_halt; each first says, in a line for the player, what the title's code did, where,
 * and what to try. Also the note of why the guest's run stopped, which start-up reports when the
 * guest has nothing left to run, and the call-bail ledger and the return-address tripwire, read by
 * the freeze watchdog.
 *
 * C99 and C++ alike. Emulation thread only; the watchdog reads the ledger's counters without locks
 * (torn or stale values are acceptable for its report). */
#ifndef VANDORIEL_CORE_TRAPS_H
#define VANDORIEL_CORE_TRAPS_H

#include <stddef.h>
#include <stdint.h>

#include "core/cpu_state.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The address interrupt delivery uses as the handler's return address; never dispatchable. */
#define PSX_EXCEPTION_SENTINEL 0x80000048u

extern uint64_t g_sentinel_reach_traps;
extern uint64_t g_sentinel_reach_async;
extern uint64_t g_async_rfe_fire_count;

/* SYSCALL; ctx->pc holds the instruction's address. 0: answered, execution continues after the
 * SYSCALL; 1: control left the caller (ctx->pc says where to go on). */
int psx_syscall(CPUState *ctx);
/* Coprocessor unusable for the coprocessor word `word` SR does not let run (mips_cop_usable);
 * ctx->pc holds the instruction's address, or for one in a branch's delay slot (in_slot 1) the
 * branch's. The guest's exception handler runs, as for a system call; ctx->pc then says where to
 * go on. */
void psx_cop_unusable(CPUState *ctx, uint32_t word, int in_slot);
/* A word or halfword load or store at a misaligned address (code MIPS_EXC_ADEL or MIPS_EXC_ADES);
 * ctx->pc holds the instruction's address, or for one in a branch's delay slot (in_slot 1) the
 * branch's. BadVaddr is set and the guest's exception handler runs, as for a system call; ctx->pc
 * then says where to go on. The access itself is not made. */
void psx_address_error(CPUState *ctx, uint32_t address, uint32_t code, int in_slot);
__attribute__((noreturn)) void psx_break(CPUState *ctx, uint32_t code, uint32_t address);
/* ctx->pc holds the instruction's address. */
__attribute__((noreturn)) void psx_arith_overflow(CPUState *ctx);
__attribute__((noreturn)) void psx_unaligned_access(CPUState *ctx, uint32_t address, uint32_t pc);
/* The dispatcher's last resort for target t (table key k): ctx->pc says where to go on (0 =
 * nothing), unless the miss is fatal. */
void psx_unknown_dispatch(CPUState *ctx, uint32_t t, uint32_t k);
/* The disc (or file) the title runs from, as the player named it: the line a player reads before the
 * developers' report of a stop names it. */
void psx_traps_set_title_source(const char *path);
/* The player's line of a stop the title's code caused, on standard error before the developers'
 * lines: "vandoriel: <the disc>: the title's code <what it did and where>; <what to try>" (the
 * second argument and those after it make what it did; advice is one of the PSX_STOP_TRY texts).
 * A stop inside a debug command is the request's doing: "vandoriel: <the disc>: the debug request
 * "<command>" <what it did>; the request caused this stop, not the disc". */
void psx_say_stop(const char *advice, const char *what, ...) __attribute__((format(printf, 2, 3)));
/* Where the title's code made the store that started what the stop's line names (a device
 * register's, g_debug_last_store_pc), as " at 0x<pc>" in buf, for the line's text; "" inside a
 * debug command, whose store the request made from no place in the title's code. Returns buf. */
const char *psx_stop_store_site(char *buf, size_t size);
#define PSX_STOP_TRY_DISC "the image may be damaged (try a fresh copy of the disc)"
/* For a stop that the BIOS's set-up of the machine may have caused as well. */
#define PSX_STOP_TRY_BIOS "the image or the BIOS may be at fault (try a fresh copy of the disc, or another BIOS)"

/* Why the guest's run came to a stop. The dispatcher clears the note at each target it takes
 * (keeping the target), and what ends execution with no way on writes it: a word the interpreter
 * cannot run, a dispatch to where no code is that is not fatal. A stop the guest recovers from is
 * cleared by the dispatches after it, so when the scheduler finds nothing left to run the note
 * says why the run stopped (PSX_RUN_STOP_NONE: the title's code simply came to an end there). */
enum { PSX_RUN_STOP_NONE = 0, PSX_RUN_STOP_UNRUNNABLE = 1, PSX_RUN_STOP_NO_CODE = 2 };
typedef struct PsxRunStop {
    int32_t kind;
    uint32_t at;        /* the word's address, the jump's target, or the last target dispatched */
    uint32_t word;      /* the word that cannot run */
    const char *reason; /* the interpreter's reason for it */
    uint32_t entry;     /* the target the interpreter's run began at */
    uint32_t ra, sp;
} PsxRunStop;
extern PsxRunStop g_psx_run_stop;
static inline void psx_run_stop_clear(uint32_t target)
{
    g_psx_run_stop.kind = PSX_RUN_STOP_NONE;
    g_psx_run_stop.at = target;
}
void psx_run_stop_note(int32_t kind, uint32_t at, uint32_t word, const char *reason, uint32_t entry,
                       const CPUState *ctx);
/* Says why the run stopped, on standard error: the player's line first (what the title's code did,
 * where, what to try), then the developers'. */
void psx_run_stop_report(const CPUState *ctx);
/* Writes the message and a newline to psx_crash.txt and halts. */
__attribute__((noreturn)) void trap_crash(const char *message);

/* One slot of the call-bail ledger. */
typedef struct BailLedgerSlot {
    uint32_t site;
    uint32_t wild;
    uint32_t site_sp;
    uint32_t guest_sp;
    uint64_t count;
    uint32_t first_frame;
    uint8_t used;
} BailLedgerSlot;

#define PSX_BAIL_LEDGER_SLOTS 1024u

/* The first bail ever recorded. */
extern uint32_t g_bail_first_site_ra, g_bail_first_wild_pc, g_bail_first_site_sp, g_bail_first_guest_sp;
extern uint32_t g_bail_first_frame, g_bail_first_in_exc;
/* The return-address tripwire's latch. */
extern uint32_t g_ra_tw_latched, g_ra_tw_site, g_ra_tw_pc, g_ra_tw_prev_ra, g_ra_tw_frame, g_ra_tw_in_exc,
    g_ra_tw_sp;

/* A guest call that came back elsewhere: expected return address and sp, and what was found. */
void psx_bail_record(uint32_t site, uint32_t site_sp, uint32_t wild, uint32_t guest_sp);
/* The most counted slot (outputs may be null; zeros for an empty ledger) and the slots used. */
void psx_bail_ledger_top(uint32_t *site, uint32_t *wild, uint32_t *site_sp, uint32_t *guest_sp, uint64_t *count,
                         uint32_t *unique);
/* Latches, once, the first time ra becomes 1 from something else. */
void psx_ra_tripwire(CPUState *ctx, uint32_t prev_ra, uint32_t pc, uint32_t site);

#ifdef __cplusplus
}
#endif

#endif
