/* State digests: CRC-32 fingerprints of parts of the machine state, cheap enough to take every
 * frame, so that two runs of the same guest code can be compared part by part without storing
 * whole images. The determinism self-check records them while the game runs and compares them
 * while it re-runs the same frames; a part that differs names the subsystem whose state drifted.
 * (They were made for spotting netplay desynchronisation, hence the names.)
 *
 * Every digest is the standard CRC-32 of the byte runs listed with its function; 32-bit values
 * enter as four little-endian bytes, and a device's bytes are those it writes for its machine
 * state image section.
 *
 * C99 and C++ alike. Emulation thread only (the scratch buffers are shared by all digests). */
#ifndef VANDORIEL_APP_STATE_DIGEST_H
#define VANDORIEL_APP_STATE_DIGEST_H

#include <stdint.h>

#include "core/cpu_state.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct CoreDigestParts {
    uint32_t cpu;   /* gpr, pc, hi, lo, SR, CAUSE, EPC, GTE data and control */
    uint32_t clk;   /* guest clock, I_STAT, I_MASK, cycles since VBlank, instruction-cache tags */
    uint32_t tim;   /* the 48-byte root-counter record */
    uint32_t ram;   /* main RAM */
    uint32_t dirty; /* dirty-RAM page bitmap */
    uint32_t mod;   /* the title netplay profile's own digest, 0 without one */
    uint32_t core;  /* cpu, clk, tim, ram, dirty (and mod when the profile supplies one) */
} CoreDigestParts;

/* The serial-port section split at the ends it reports: registers, pads, memory cards, transfer
 * pacing, the rest. All 0 when the section is empty or the ends do not fit it. */
typedef struct SioDigestParts {
    uint32_t sioR, sioP, sioM, sioT, sio_rest;
} SioDigestParts;

void netplay_core_digest_parts(const CPUState *cpu, CoreDigestParts *out);
void netplay_sio_digest_parts(SioDigestParts *out);

uint32_t netplay_av_digest(void);       /* GPU state (its last 12 bytes as zero), then VRAM */
uint32_t netplay_spu_regs_digest(void); /* SPU state */
uint32_t netplay_spu_digest(void);      /* the SPU register digest, then SPU RAM */
uint32_t netplay_mdec_digest(void);
uint32_t netplay_aux_digest(void);      /* SPU digest, then MDEC digest */
uint32_t netplay_cdrom_digest(void);
uint32_t netplay_spad_digest(void);     /* scratchpad */
uint32_t netplay_dma_digest(void);
uint32_t netplay_sio_digest(void);      /* SIO state up to the end of the transfer part */
uint32_t netplay_core_digest(const CPUState *cpu);
uint32_t netplay_master_digest(const CPUState *cpu); /* core, then CD-ROM */
uint32_t netplay_baseline_ext_digest(void);          /* aux, CD-ROM, scratchpad, DMA, SIO */

/* The split of SIO bytes at five cumulative ends (the rule netplay_sio_digest_parts applies to the
 * live section). */
void state_digest_sio_parts_of(const uint8_t *bytes, uint32_t length, const uint32_t ends[5], SioDigestParts *out);

#ifdef __cplusplus
}
#endif

#endif
