/* Guest-code watches the debug server arms: the dirty break, the cycle watch and the PC probes.
 *
 * The dirty break is a one-shot [lo, hi) range of dispatch targets; the first target inside it
 * fires, captures ra, a0 to a3, sp and the frame, and disarms. The cycle watch counts guest
 * cycles at an anchor pc (single-point mode) or from an anchor to an end pc (region mode) into a
 * 1,024-entry ring, and disarms at its hit limit. debug_server_dirty_break_maybe_pause runs the
 * cycle-watch step and then the dirty-break test; no dispatch path calls it, so what the commands
 * arm is only reported back. The PC-probe table holds up to 16 physical addresses; nothing samples
 * them. All of it runs on the emulation thread. */
#ifndef VANDORIEL_DEBUG_CODE_WATCH_H
#define VANDORIEL_DEBUG_CODE_WATCH_H

#include <stdint.h>

#include "core/cpu_state.h"

#ifdef __cplusplus
extern "C" {
#endif

#define CYC_WATCH_RING 1024u
#define PC_PROBE_SLOTS 16u

typedef struct CycWatchHit {
    uint32_t index;
    uint32_t pc;
    uint64_t cycles;
} CycWatchHit;

typedef struct CycWatchState {
    int32_t armed;
    uint32_t anchor_raw, anchor_phys;
    uint32_t end_raw, end_phys; /* end_phys 0: single-point mode */
    uint8_t in_region;
    uint64_t region_start;
    uint32_t max_hits;
    uint32_t hits;
    uint32_t last_phys;
    uint64_t last_cycle;
    CycWatchHit ring[CYC_WATCH_RING];
} CycWatchState;

typedef struct DirtyBreakState {
    int32_t active;
    uint32_t lo, hi;
    uint64_t hits;
    uint32_t target, ra, a0, a1, a2, a3, sp, frame;
} DirtyBreakState;

typedef struct PcProbeSlot {
    uint32_t pc; /* physical, 29 bits */
    uint64_t count;
    uint32_t t0_zero, t0_nonzero, last_t0, last_fp, last_v0, last_mode, last_depth;
    uint32_t last_ot_base, last_ot_index, last_frame;
} PcProbeSlot;

typedef struct PcProbeTable {
    PcProbeSlot slot[PC_PROBE_SLOTS];
    int32_t n;
    int32_t armed;
    int32_t sample_max;
} PcProbeTable;

/* Cycle-watch step, then the dirty-break test: 1 when the break fired (the caller is to pause). */
int debug_server_dirty_break_maybe_pause(uint32_t target, CPUState *cpu);

/* Arms the cycle watch at anchor (and end, 0 for single-point) with a hit limit clamped to
 * 1..1024, from a clean state. */
void cyc_watch_arm(uint32_t anchor, uint32_t end, uint32_t max_hits);
CycWatchState *cyc_watch_state(void);

/* Arms the one-shot dirty break for targets in [lo, hi). */
void dirty_break_arm(uint32_t lo, uint32_t hi);
DirtyBreakState *dirty_break_state(void);

/* PC probes: clear the table (unarmed, no slot in use, all slots zeroed); add the addresses of a
 * comma/blank-separated list; add a preset (2 to 5 select those presets, any other number the
 * default one). Adding never arms. */
void pc_probe_clear_table(void);
void pc_probe_parse_list(const char *text);
void pc_probe_arm_preset(int number);
void pc_probe_arm_ostrel_intro_defaults(void);
void pc_probe_arm_ostrel_intro_ot_defaults(void);
void pc_probe_arm_ostrel_intro_wood_defaults(void);
void pc_probe_arm_ostrel_intro_depth_defaults(void);
void pc_probe_arm_ostrel_intro_wood_dl_defaults(void);
PcProbeTable *pc_probe_table(void);

#ifdef __cplusplus
}
#endif

#endif
