/* The native library ABI shared by overlay shards and BIOS module libraries: the runtime service
 * table a library receives, the layout of its slots, and the exports a shard library provides.
 *
 * A library never references a runtime symbol directly (it links against libc alone, with
 * -z defs); every runtime service it needs is a slot of the table below, which it receives once
 * (a shard through its "overlay_init" export, a BIOS module as the first argument of its own
 * initialisation export). Slots 9, 10, 11 and 46 hold the addresses of runtime variables, slot 43
 * the address of the table of the five PGXP hooks, slot 7 is always null; every other slot holds a
 * function. The order is part of the ABI: slots are never moved or reused.
 *
 * Of the widescreen runtime's hooks the table carries the margin (slot 13) and the hooks that need
 * the runtime's state beyond it; a library works out the screen-edge compares, branch keeps, clip
 * edges and the activation margin from the margin itself, with the runtime's own formulas
 * (gpu/ws_cull_math.h), and takes the values start-up hands the runtime from the title profile from
 * the profile it was built with (the shard cache is keyed by their hash).
 *
 * Exports of a shard library (C linkage, looked up by name; anything else is ignored):
 *   uint32_t overlay_abi(void)            answers OVERLAY_SHARD_ABI
 *   uint64_t overlay_pair_id(void)        present exactly when its manifest has a pair id
 *   void overlay_init(void *const *table) called once, before any translated function runs
 *   void overlay_flush_cycles(void)       charges the cycles the library counted but has not charged
 *   void func_XXXXXXXX(CPUState *)        one per manifest entry, XXXXXXXX its address in capitals
 *
 * C99 and C++ alike: generated shard code includes this header. */
#ifndef VANDORIEL_OVERLAY_SHARD_ABI_H
#define VANDORIEL_OVERLAY_SHARD_ABI_H

#include <stdint.h>

#include "core/cpu_state.h"
#include "translated/codegen.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The shard ABI and flavour of this runtime, as "overlay_abi" must answer it. */
#define OVERLAY_SHARD_ABI 0x0002001Eu
/* The code generation of this build's translations (OVERLAY_CODEGEN_VERSION, OVERLAY_CODEGEN_HASH)
 * is translated/codegen.h's. */
/* Slots of the runtime service table. */
#define OVERLAY_SERVICE_SLOTS 52

enum OverlayServiceSlot {
    OVERLAY_SLOT_DISPATCH_CALL = 0,      /* int (CPUState *, uint32_t target, uint32_t ret) */
    OVERLAY_SLOT_CHECK_INTERRUPTS = 1,   /* void (CPUState *) */
    OVERLAY_SLOT_CHECK_INTERRUPTS_AT = 2,/* void (CPUState *, uint32_t resume) */
    OVERLAY_SLOT_CPU_CHARGE = 3,         /* void (uint32_t cycles) */
    OVERLAY_SLOT_GTE_EXECUTE = 4,        /* void (CPUState *, uint32_t command) */
    OVERLAY_SLOT_SYSCALL = 5,            /* int (CPUState *) */
    OVERLAY_SLOT_UNKNOWN_DISPATCH = 6,   /* void (CPUState *, uint32_t target, uint32_t key) */
    OVERLAY_SLOT_RESERVED = 7,           /* null */
    OVERLAY_SLOT_RESTORE_STATE_ESCAPE = 8,/* void (void) */
    OVERLAY_SLOT_CALL_BAIL = 9,          /* int32_t * */
    OVERLAY_SLOT_BAIL_FIRST = 10,        /* uint64_t * */
    OVERLAY_SLOT_BAIL_RESOLVED = 11,     /* uint64_t * */
    OVERLAY_SLOT_WS_BACKDROP_X = 12,
    OVERLAY_SLOT_WS_X_MARGIN = 13,
    OVERLAY_SLOT_WS_SPRITE_TAG = 14,
    OVERLAY_SLOT_WS_BACKDROP_VALUE = 15,
    OVERLAY_SLOT_BAD_ENTRY = 16,         /* void (CPUState *, uint32_t owner_entry, uint32_t pc) */
    OVERLAY_SLOT_LOAD_WORD = 17,         /* uint32_t (CPUState *, uint32_t addr, uint32_t rt, uint32_t mask) */
    OVERLAY_SLOT_LOAD_HALF = 18,         /* same */
    OVERLAY_SLOT_LOAD_BYTE = 19,         /* same */
    OVERLAY_SLOT_LWC2_READ = 20,         /* uint32_t (CPUState *, uint32_t addr) */
    OVERLAY_SLOT_ICACHE_FETCH = 21,      /* void (CPUState *, uint32_t pc) */
    OVERLAY_SLOT_MULDIV_SET = 22,        /* void (CPUState *, uint32_t latency) */
    OVERLAY_SLOT_MULDIV_STALL = 23,      /* void (CPUState *) */
    OVERLAY_SLOT_MULT_LATENCY_S = 24,    /* uint32_t (uint32_t rs) */
    OVERLAY_SLOT_MULT_LATENCY_U = 25,    /* uint32_t (uint32_t rs) */
    OVERLAY_SLOT_GTE_STALL = 26,         /* void (CPUState *) */
    OVERLAY_SLOT_GTE_READ = 27,          /* void (CPUState *, uint32_t rt) */
    OVERLAY_SLOT_SLICE_BLOCK = 28,       /* int (CPUState *, uint32_t block, uint32_t insns, int force) */
    OVERLAY_SLOT_GTE_READ_DATA = 29,     /* uint32_t (const CPUState *, uint32_t reg) */
    OVERLAY_SLOT_GTE_READ_CTRL = 30,     /* uint32_t (const CPUState *, uint32_t reg) */
    OVERLAY_SLOT_GTE_WRITE_DATA = 31,    /* void (CPUState *, uint32_t reg, uint32_t value) */
    OVERLAY_SLOT_GTE_WRITE_CTRL = 32,    /* void (CPUState *, uint32_t reg, uint32_t value) */
    OVERLAY_SLOT_RFE_MARK_ESCAPE = 33,   /* void (void) */
    OVERLAY_SLOT_WS_PLAYER_X_BOUND = 34,
    OVERLAY_SLOT_GTE_PRECISION_STORE = 35,/* void (uint32_t address, uint32_t reg) */
    OVERLAY_SLOT_WS_DEPTH_BOUND = 36,
    OVERLAY_SLOT_WS_PLANE_NX = 37,
    OVERLAY_SLOT_WS_XCLIP_BOUND = 38,
    OVERLAY_SLOT_WS_CULL_KEEP_RESULT = 39,
    OVERLAY_SLOT_WS_ASPECT_CONE_RESULT = 40,
    OVERLAY_SLOT_WS_ANGLE_WIDEN = 41,
    OVERLAY_SLOT_GAME_TEXT_NATIVE_OK = 42,/* int (uint32_t address) */
    OVERLAY_SLOT_PGXP_HOOKS = 43,        /* const OverlayPgxpHooks * */
    OVERLAY_SLOT_WS_SCREEN_X_BOUND = 44,
    OVERLAY_SLOT_MOD_FUNCTION_ENTRY = 45,/* int (CPUState *, uint32_t address) */
    OVERLAY_SLOT_LAST_STORE_PC = 46,     /* uint32_t * */
    OVERLAY_SLOT_WS_MASKED_REJECT = 47,
    OVERLAY_SLOT_WS_NCLIP_BRANCH = 48,
    OVERLAY_SLOT_WS_CULL_SCALE = 49,
    OVERLAY_SLOT_NCLIP_EXACT_SIGN = 50,
    OVERLAY_SLOT_MOD_INSTRUCTION = 51    /* void (CPUState *, uint32_t pc, uint32_t word) */
};

/* The table slot 43 points to: the PGXP hooks in this order. */
typedef struct OverlayPgxpHooks {
    void (*load)(CPUState *ctx, uint32_t insn, uint32_t address, uint32_t value);
    void (*store)(CPUState *ctx, uint32_t insn, uint32_t address, uint32_t value);
    void (*alu)(CPUState *ctx, uint32_t insn, uint32_t result, uint32_t op1, uint32_t op2);
    void (*muldiv)(CPUState *ctx, uint32_t insn, uint32_t hi, uint32_t lo, uint32_t rs, uint32_t rt);
    void (*cop2)(CPUState *ctx, uint32_t insn, uint32_t value, uint32_t address);
} OverlayPgxpHooks;

/* The export types. */
typedef uint32_t (*OverlayAbiFn)(void);
typedef uint64_t (*OverlayPairIdFn)(void);
typedef void (*OverlayInitFn)(void *const *table);
typedef void (*OverlayFlushCyclesFn)(void);
typedef void (*OverlayShardFn)(CPUState *ctx);

#ifdef __cplusplus
}
#endif

#endif
