/* The function-entry hub and the game-started mark.
 *
 * Every guest dispatch passes through fntrace_record before the core decides how to run the
 * target: it forwards the target to the mod runtime and the text translation, keeps three
 * diagnostic rings (the last dispatches, stack-domain changes, and an armed function-entry trace),
 * feeds the parity trace, records flattened call bails, and sets the game-started mark the first
 * time execution reaches the title's own code (the BIOS boot is then over).
 *
 * C99 and C++ alike. Emulation thread only; the debug server and the crash report read the rings
 * without locks. */
#ifndef VANDORIEL_OVERLAY_FNTRACE_H
#define VANDORIEL_OVERLAY_FNTRACE_H

#include <stdint.h>

#include "core/cpu_state.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct DispatchTailRecord {
    uint64_t cycle;
    uint32_t target, ra, sp;
} DispatchTailRecord;

typedef struct SpDomainRecord {
    uint64_t seq, cycle;
    uint32_t prev_sp, new_sp, target, ra, tcb, frame;
} SpDomainRecord;

typedef struct FnTraceRecord {
    uint32_t frame, target, ra, a0, a1, a2, a3, s3, sp;
} FnTraceRecord;

#define FNTRACE_TAIL_SIZE 128u
#define FNTRACE_SPDOM_SIZE 512u
#define FNTRACE_RING_SIZE 0x400000u
#define FNTRACE_MAX_ARMED 32u

extern DispatchTailRecord g_disp_tail[FNTRACE_TAIL_SIZE];
extern uint64_t g_disp_tail_seq;
extern SpDomainRecord g_spdom_ring[FNTRACE_SPDOM_SIZE];
extern uint64_t g_spdom_seq;
/* The function-entry ring (144 MiB of records), allocated on the first record. */
extern FnTraceRecord *g_fntrace_ring;
extern uint64_t g_fntrace_seq;
/* Once set (a dispatch to an address below 0x40), the function-entry ring stops recording. */
extern int g_insn_log_frozen;

void fntrace_record(CPUState *ctx, uint32_t target);

void fntrace_set_game_range(uint32_t entry, uint32_t unused);
int fntrace_is_game_started(void);
int fntrace_restore_game_started(int flag);
void fntrace_mark_game_started(CPUState *ctx);
void fntrace_maybe_mark_game_started(CPUState *ctx, uint32_t target);

void fntrace_arm(uint32_t address);
void fntrace_arm_clear(void);
uint32_t fntrace_arm_count(void);
uint32_t fntrace_arm_get(uint32_t index);
void fntrace_clear(void);
void fntrace_arm_from_env(const char *variable);

uint32_t parity_host_frame(void);
uint64_t parity_host_cycle(void);
uint32_t parity_rw_cb(void *ctx, uint32_t address);

#ifdef __cplusplus
}
#endif

#endif
