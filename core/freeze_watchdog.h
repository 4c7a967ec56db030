/* Freeze watchdog and freeze dumps.
 *
 * A watchdog thread samples the emulation thread ten times a second without stopping it, keeps the
 * last 64 samples, publishes them with the guest CPU state as psx_freeze_heartbeat.json (written
 * under a temporary name and renamed) and decides from the samples whether the guest is wedged: no
 * frames at all (hard freeze), an interrupt re-entry storm, frames that crawl, or frames that
 * advance while the guest code stands still (spin). For a new wedge it writes a freeze dump
 * ("psx_freeze_dump_<backend>_<epoch>_<sequence>.json" in the working directory): the debug
 * server's diagnostic rings, native stack samples of the emulation thread and the guest state. A
 * small policy keeps that to one successful dump per class (hard; the others) and run. The same
 * dump is written once when the run dies.
 *
 * Linux: the emulation thread's native stack is sampled by a signal sent to that thread, whose
 * handler records the interrupted frames (backtrace); names come from dladdr after the thread runs
 * on, so the executable exports its symbols (-rdynamic). The watchdog reads the emulation
 * thread's counters without locks: one pass may mix values from slightly different moments.
 *
 * C99 and C++ alike. */
#ifndef VANDORIEL_CORE_FREEZE_WATCHDOG_H
#define VANDORIEL_CORE_FREEZE_WATCHDOG_H

#include <stddef.h>
#include <stdint.h>
#include <stdio.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Wedge kinds. */
enum {
    FREEZE_KIND_NONE = 0,
    FREEZE_KIND_HARD = 1,
    FREEZE_KIND_REENTRY_STORM = 2,
    FREEZE_KIND_SLOW_FRAMES = 3,
    FREEZE_KIND_FATAL = 4,
    FREEZE_KIND_SPIN = 5
};

/* One watchdog sample. */
typedef struct FreezeHeartbeatSample {
    uint64_t frame;        /* host frame counter */
    uint64_t cyc;          /* guest clock */
    uint64_t exc_re;       /* exception re-entry blocks */
    uint64_t dirty_insns;  /* instructions run by the dirty-RAM dispatcher */
    uint32_t cur_fn;       /* guest function being run */
    uint32_t store_pc;     /* guest pc of the last store */
    uint32_t i_stat;
    uint16_t sio_stat, sio_ctrl;
    uint8_t in_exc;        /* inside the guest's exception handler */
    uint8_t mc_max;        /* highest memory-card protocol state reached */
    int64_t wall;          /* seconds since 1970 */
    uint64_t tcp_ms;       /* debug server send stall */
    uint16_t t1_count;     /* root counter 1 */
    uint64_t t1_irq_fired;
    uint64_t exc_entries;  /* entries into the guest's exception handler */
    uint64_t exc_cycles;   /* guest cycles spent inside it (counted when it returns) */
} FreezeHeartbeatSample;

/* The dump policy's eleven counters. The hard class is kind 1; the other class kinds 2, 3, 5. */
typedef struct FreezeDumpPolicy {
    uint32_t dumps_written, dumps_failed, events_suppressed, healthy_streak, episode_kind, pending_kind,
        other_failures, hard_failures, other_exhausted, hard_exhausted, episode_active;
} FreezeDumpPolicy;

/* Starts the watchdog for the calling thread (the emulation thread) with the runtime's name
 * (at most 31 characters; empty keeps "psx-runtime"). A call while one runs does nothing. */
void freeze_heartbeat_start(const char *backend);
/* Asks the watchdog thread to end and waits until it has: a pass that runs finishes first, and
 * none runs after the return, so the CPU state and counters it reads may go. Called when the
 * session that owns the CPU state ends, and at exit; nothing when no watchdog runs. A later start
 * begins again with an empty sample ring. */
void freeze_heartbeat_stop(void);
/* The main thread is about to block in a menu or pause loop (nonzero) or runs again (0); no wedge
 * is classified meanwhile and the sample ring restarts. */
void freeze_heartbeat_set_paused(int paused);
int freeze_heartbeat_paused(void);
/* The freeze dump written once at a fatal stop (kind "fatal"); later calls do nothing. */
void freeze_heartbeat_fatal_dump(const char *reason);

/* 1 when a dump of this kind is to be written now (fatal_recorded: a fatal reason is recorded). */
int freeze_dump_policy_observe(FreezeDumpPolicy *policy, unsigned kind, int fatal_recorded);
/* Books the outcome of the dump observe asked for. */
void freeze_dump_policy_record_result(FreezeDumpPolicy *policy, int ok);
/* "psx_freeze_dump_%s_%lld_%u.json"; 1 when it fit, 0 when something is missing or it was cut. */
int freeze_dump_format_path(char *buf, size_t size, const char *backend, int64_t epoch, uint32_t sequence);
/* The kind a sample shows against the one 19 passes earlier (movie: the MDEC decoded within the
 * last frames + 1 frames). The guest counts as making progress when the function being run, the
 * last store or the dirty-RAM instruction count changed, or when its exception handler was entered
 * in between while less than half of the guest cycles went to the handler: a title that waits for
 * each VBlank in the same place shows the same function and store at every sample, yet its own
 * code runs between the interrupts; one that goes round its interrupt handler (an interrupt nobody
 * clears) spends the window there and is spinning. */
unsigned freeze_classify(const FreezeHeartbeatSample *now, const FreezeHeartbeatSample *then,
                         int (*movie)(uint32_t frames));
/* The name of a kind: "none", "hard_freeze", "reentry_storm", "slow_frames", "fatal", "spin_freeze",
 * "unknown". */
const char *freeze_kind_name(unsigned kind);
/* Writes one dump from the sample; 1 on success. */
int freeze_dump_write(const FreezeHeartbeatSample *sample);
/* One native stack sample of the emulation thread as a JSON array ("[]" on that thread itself or
 * without one). */
void freeze_dump_main_stack_json(FILE *f);

/* Test hooks. attach makes the calling thread the emulation thread without starting the watchdog
 * thread; pass runs one watchdog pass (sample, classification, policy, dump, heartbeat) on the
 * calling thread; the sleep between passes can be replaced (null restores the real one). */
void freeze_heartbeat_attach(const char *backend);
void freeze_watchdog_pass(void);
void freeze_watchdog_set_sleep(void (*sleep_ms)(unsigned ms));
const FreezeDumpPolicy *freeze_watchdog_policy(void);

#ifdef __cplusplus
}
#endif

#endif
