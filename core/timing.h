/* CPU timing model.
 *
 * Beyond one cycle per instruction, the guest clock is charged for what the R3000A pipeline would
 * spend waiting: memory and I/O wait states of loads, the load-use delay that later instructions
 * may hide (the per-register absorb credit of CPUState), multiply/divide and GTE latency, and
 * instruction-cache misses (a 4 KiB cache of 256 four-word lines). Translated code, the
 * interpreter and shards call these at the matching instructions; every charge made here passes
 * through the guest cycle scale.
 *
 * C99 and C++ alike. Emulation thread only. */
#ifndef VANDORIEL_CORE_TIMING_H
#define VANDORIEL_CORE_TIMING_H

#include <stdint.h>

#include "core/cpu_state.h"
#include "core/psx_inline.h"

#ifdef __cplusplus
extern "C" {
#endif

#define PSX_DIV_LATENCY 37u
#define PSX_ICACHE_ENTRIES 1024u

extern int g_psx_icache_active;
extern uint32_t g_psx_icache_tv[PSX_ICACHE_ENTRIES];
/* Moves whenever a tag may have changed (a fill, a store with the cache isolated, a reset, the
 * lock-step verifier's shadow, a state load), so that tags seen matching stay known to match. */
extern uint32_t g_psx_icache_tag_gen;

/* Loads (psx_load_delay_enabled, psx_cyc_load_word/half and their slow paths: core/psx_inline.h). */
uint32_t psx_cyc_load_byte(CPUState *cpu, uint32_t addr, uint32_t rt, uint32_t mask);
void psx_cyc_load_word_timing_only(CPUState *cpu, uint32_t addr, uint32_t rt, uint32_t mask);
uint32_t psx_cyc_lwc2_read(CPUState *cpu, uint32_t addr);
void psx_cyc_load_timing(CPUState *cpu, uint32_t addr, uint32_t width, uint32_t rt, uint32_t mask);
void psx_cyc_readmem(CPUState *cpu, uint32_t phys, uint32_t width, uint32_t base, uint32_t rt);

/* Multiply, divide and GTE. */
uint32_t psx_mult_latency_s(uint32_t rs);
uint32_t psx_mult_latency_u(uint32_t rs);
void psx_muldiv_set(CPUState *cpu, uint32_t latency);
void psx_muldiv_stall(CPUState *cpu);
uint32_t psx_gte_cmd_latency(uint32_t instruction);
void psx_gte_set(CPUState *cpu, uint32_t latency);
void psx_gte_stall(CPUState *cpu);
void psx_gte_read(CPUState *cpu, uint32_t rt);

/* Instruction cache. */
int psx_icache_enabled(void);
void psx_icache_reset(void);
void psx_icache_fetch(CPUState *cpu, uint32_t pc);
void psx_icache_fetch_fn(CPUState *cpu, uint32_t pc);
void psx_icache_fetch_miss(CPUState *cpu, uint32_t pc);
void psx_icache_isc_store(uint32_t cache_ctrl, uint32_t addr, uint32_t value);
int psx_icache_shadow_record_begin(void);
int psx_icache_shadow_replay_begin(void);
void psx_icache_shadow_replay_end(void);
void psx_icache_shadow_abort(void);

#ifdef __cplusplus
}
#endif

#endif
