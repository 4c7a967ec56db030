/* Phase sampler: a statistical profile of what the emulation thread is doing.
 *
 * A thread started by the debug server wakes about once a millisecond and counts the emulation
 * thread's execution phase (1 interpreter, 2 native overlay shard, 3 compiled code, 4 GPU work,
 * other), per wall-clock second over the last 64 seconds and in running totals. For the two code
 * phases it also counts the guest address running, in two 4,096-slot open-addressing tables. No
 * lock is taken: the sampler is the only writer, and readers accept a slightly stale count.
 *
 * The host sampler (of the host's own instruction pointer) does not exist on this platform; its
 * query functions answer unsupported and empty. */
#ifndef VANDORIEL_DEBUG_PHASE_SAMPLER_H
#define VANDORIEL_DEBUG_PHASE_SAMPLER_H

#include <stdint.h>

#define PHASE_RING_SECONDS 64u
#define PHASE_HOT_SLOTS 4096u

typedef struct PhaseSecond {
    uint64_t sec;
    uint32_t total, interp, native, stat, gpu, exc;
} PhaseSecond;

typedef struct PhaseHotTable {
    uint32_t addr[PHASE_HOT_SLOTS];
    uint64_t cnt[PHASE_HOT_SLOTS];
    uint64_t drops;
} PhaseHotTable;

typedef struct PhaseTotals {
    uint64_t samples_all, interp_all, native_total, static_total;
} PhaseTotals;

/* Starts the sampler thread once; later calls do nothing. The thread is never joined. */
void phase_sampler_start(void);
/* Milliseconds of the host tick count the sampler keys its seconds by. */
uint64_t phase_sampler_ticks_ms(void);
/* One sampling step, as the thread runs it after each sleep (tests drive it directly). */
void phase_sampler_step(uint64_t now_ms);
/* Counts one sample of addr in a hot table (address 0 is ignored). */
void phot_add_to(uint32_t *addr_table, uint64_t *count_table, uint64_t *drops, uint32_t addr);

/* Copies the ring slot of second s when it still holds that second; 0 otherwise. */
int phase_sampler_second(uint64_t s, PhaseSecond *out);
PhaseTotals phase_sampler_totals(void);
/* The native (shard) or static (compiled code) hot table. */
const PhaseHotTable *phase_sampler_hot(int static_table);

/* The host sampler's query side: nothing is sampled here. */
void host_sampler_start(void);
int host_sampler_supported(void);
uint64_t host_sampler_image_base(void);
uint64_t host_sampler_seq(void);
int host_sampler_get(uint64_t seq, uint8_t out[16]);

#endif
