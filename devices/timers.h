/* Root counters: the three 16-bit timers at 0x1F801100-0x1F80112F.
 *
 * Each counter counts its clock source (system clock, dot clock, horizontal blank, system clock
 * / 8), compares with its target, sets its reached flags and raises interrupt line 4 + n as its
 * mode register says. Counters do not tick one by one: the guest clock's device service hands
 * timers_advance the elapsed cycles and each counter jumps from event to event (target, wrap),
 * and timers_cycles_to_irq tells the service how far the next counter interrupt lies so that a
 * service step ends exactly on it. With synchronisation on (mode bit 0) counters 0 and 1 pause,
 * reset or wait at the horizontal and the vertical blank of the video timing, and counter 2 stops
 * or runs (timers.cpp).
 *
 * C99 and C++ alike. Emulation thread only; the freeze watchdog reads timers_get_debug without a
 * lock (diagnostic values). */
#ifndef VANDORIEL_DEVICES_TIMERS_H
#define VANDORIEL_DEVICES_TIMERS_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Bytes of the root counters' section of a machine state image (the five groups below packed
 * without gaps: values u16[3], modes u32[3], targets u16[3], toggle latches u32[3], prescaler
 * remainders u32[3], little-endian). */
#define TIMERS_SNAPSHOT_BYTES 48u

/* The whole state of the three counters, in the order of the five snapshot groups. */
typedef struct TimerSnapshot {
    uint16_t value[3];
    uint32_t mode[3];
    uint16_t target[3];
    uint32_t latch[3]; /* toggle latch: bit 0 alternates at each interrupt condition */
    uint32_t frac[3];  /* prescaler remainder: cycles not yet turned into ticks */
} TimerSnapshot;

/* Interrupt conditions met per counter since start-up (diagnostics). */
extern uint64_t g_timer_irq_fired[3];

/* Zeroes every counter (value, mode, target, latch) and the prescaler remainders. */
void timers_init(void);
/* Register decode for 0x1F801100-0x1F80112F (counter n at + 16n: value, mode, target). A mode
 * read clears the reached flags (bits 11-12); a mode write restarts the counter from 0. */
uint32_t timers_read(uint32_t addr);
void timers_write(uint32_t addr, uint32_t value);
/* Moves the counters by elapsed guest cycles, raising their interrupts on the way. Cycles short
 * of every counter's next target or wrap are only noted and counted later, in one go (before any
 * read, write or snapshot, or when a later advance reaches such an event). */
void timers_advance(uint32_t cycles);
/* Counts what timers_advance deferred; the video standard calls it before a scan line changes
 * length (counter 1's horizontal-blank source). */
void timers_catch_up(void);
/* Cycles until the next counter interrupt condition among the lines enabled in i_mask (bits
 * 4-6); all ones when none. */
uint32_t timers_cycles_to_irq(uint32_t i_mask);
/* A per-tick stepper kept beside timers_advance (nothing in the system calls it): counter 1 on the
 * horizontal blank steps one frame of scan lines per call; counters 0 and 1 on the system clock
 * and counter 2 step their ticks one at a time; counter 0 on the dot clock does not move. */
void timers_tick(uint32_t cycles);

/* Copies the state out (each group three entries). */
void timers_get_snapshot(uint16_t value[3], uint32_t mode[3], uint16_t target[3], uint32_t latch[3],
                         uint32_t frac[3]);
/* Checks the groups and, when they are consistent, restores them; returns 1. A mode word with
 * bits above 12, a latch other than 0 or 1, or a remainder not below its counter's prescaler
 * divisor is refused (0) and nothing is restored. */
/* The checks timers_set_snapshot makes, alone: 1 when the groups can be restored. */
int timers_snapshot_valid(const uint32_t mode[3], const uint32_t latch[3], const uint32_t frac[3]);
int timers_set_snapshot(const uint16_t value[3], const uint32_t mode[3], const uint16_t target[3],
                        const uint32_t latch[3], const uint32_t frac[3]);
/* Counters 0 and 1 in sync mode 3 still wait for their first blank: bit n set for counter n. Not
 * in the 48-byte section (a state image keeps it beside): timers_set_snapshot clears the waits, so
 * such a counter runs freely unless timers_set_sync_waits restores them afterwards. A wait bit of a
 * counter not in sync mode 3 is dropped; bits other than 0 and 1 are refused (0, nothing set). */
uint32_t timers_get_sync_waits(void);
int timers_set_sync_waits(uint32_t waits);
/* One counter's value, target, mode and interrupt conditions met; each output may be null;
 * counters above 2 are ignored. */
void timers_get_debug(uint32_t counter, uint16_t *value, uint16_t *target, uint32_t *mode,
                      uint64_t *irq_count);

#ifdef __cplusplus
}
#endif

#endif
