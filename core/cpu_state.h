/* The guest CPU context.
 *
 * One CPUState exists for the whole run: start-up owns it, every translated function, shard,
 * the interpreter and most core services receive it as their first argument, and save states copy
 * it field by field. The field order is an ABI: translation libraries built outside the executable
 * are compiled against it, so fields are only ever appended, never moved.
 *
 * This header is C99 and C++ alike (translated code is C). */
#ifndef VANDORIEL_CORE_CPU_STATE_H
#define VANDORIEL_CORE_CPU_STATE_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* COP0 register numbers the runtime touches. */
enum {
    PSX_COP0_BADVADDR = 8,
    PSX_COP0_SR = 12,
    PSX_COP0_CAUSE = 13,
    PSX_COP0_EPC = 14,
    PSX_COP0_PRID = 15
};

/* Index of the "no register" slot of the load-timing credit array. */
#define PSX_NO_REG 32u

typedef struct CPUState {
    uint32_t gpr[32];      /* r0..r31 */
    uint32_t pc;           /* next or resume guest address; 0 = nothing pending */
    uint32_t hi, lo;       /* MULT/DIV results */
    uint32_t cop0[32];     /* [12] SR, [13] CAUSE, [14] EPC */
    uint32_t gte_data[32]; /* GTE data registers */
    uint32_t gte_ctrl[32]; /* GTE control registers */

    /* Memory accessors, set by start-up to the memory bus's psx_read_word and friends. */
    uint32_t (*read_word)(uint32_t addr);
    void (*write_word)(uint32_t addr, uint32_t value);
    uint16_t (*read_half)(uint32_t addr);
    void (*write_half)(uint32_t addr, uint16_t value);
    uint8_t (*read_byte)(uint32_t addr);
    void (*write_byte)(uint32_t addr, uint8_t value);

    uint64_t muldiv_ready_cycle; /* guest clock at which the last MULT/DIV result is ready */
    uint64_t gte_ready_cycle;    /* guest clock at which the GTE is free */

    uint8_t absorb[33];    /* load-timing credit per register; [32] = no register */
    uint8_t absorb_which;  /* index into absorb whose credit the next step spends */
    uint8_t absorb_fudge;  /* register committed by the last step (32 = none) */
    uint8_t load_which;    /* destination of the load still in flight (32 = none) */
    uint32_t load_absorb;  /* credit given to absorb[load_which] when that load commits */
} CPUState;

#ifdef __cplusplus
}
#endif

#endif
