/* Guest cycle scale (overclock) and idle-loop skip.
 *
 * The cycle scale divides every CPU charge by a factor from 1 to 64, so the guest runs up to 64
 * times more instructions per unit of device time; a mod gate and up to eight RAM gates can
 * confine it. The idle-loop skip recognises a guest loop that only waits for a device event and
 * moves the clock straight to that event. With scale 1 and the skip off, timing is exact.
 *
 * C99 and C++ alike. Emulation thread only. */
#ifndef VANDORIEL_CORE_CYCLE_SCALE_H
#define VANDORIEL_CORE_CYCLE_SCALE_H

#include <stdint.h>

#include "core/cpu_state.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Reads guest memory for the RAM gates: (address, size 1/2/4) -> value. */
typedef uint32_t (*PsxGcsRamReader)(uint32_t address, uint32_t size);

void psx_guest_cycle_scale_set(uint32_t n);
void psx_guest_cycle_scale_set_gated(int on);
void psx_guest_cycle_scale_gate_open(int on);
int psx_mod_set_guest_cycle_scale_gate(int on);
void psx_guest_cycle_scale_set_ram_reader(PsxGcsRamReader reader);
int psx_guest_cycle_scale_ram_gate_add(uint32_t address, uint32_t size, uint32_t mask,
                                       uint32_t value);
void psx_guest_cycle_scale_ram_gate_clear(void);
void psx_guest_cycle_scale_vblank(void);
uint32_t psx_guest_cycle_scale(void);
uint32_t psx_mod_guest_cycle_scale(void);
uint32_t psx_guest_cycle_scale_config(void);

/* The 12-byte state-image section: fraction, gate open, RAM gates matched (little-endian). */
#define PSX_GCS_SNAPSHOT_BYTES 12
void psx_guest_cycle_scale_snapshot(uint8_t *buf);
uint32_t psx_guest_cycle_scale_restore(const uint8_t *buf);

/* The same state as plain values, for the clock's freeze windows. */
void psx_guest_cycle_scale_state_save(uint32_t *frac, uint32_t *gate_open, uint32_t *ram_open);
void psx_guest_cycle_scale_state_restore(uint32_t frac, uint32_t gate_open, uint32_t ram_open);

/* Idle-loop skip. */
extern int g_idle_skip_enabled;
extern uint64_t g_idle_skip_count;
extern uint64_t g_idle_skip_cycles;
extern uint32_t g_idle_skip_last_pc;
extern uint32_t g_idle_skip_last_quantum;
/* While above 0 the idle-loop detector takes no notes (a shard's interrupt check point at its own
 * loop raises it around the check). */
extern int32_t g_idle_note_suppress;

int psx_idle_skip_is_enabled(void);
void psx_idle_note_check(CPUState *cpu, uint32_t pc);
uint32_t psx_idle_cycles_to_next_observable_event(void);
/* Forgets the loop being watched (state loads). */
void psx_idle_skip_forget(void);

#ifdef __cplusplus
}
#endif

#endif
