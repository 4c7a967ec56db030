/* The GTE (COP2): register moves and command execution on a CPUState.
 *
 * Translated code, the interpreter and overlay shards call these for every COP2 instruction: MFC2,
 * CFC2, MTC2, CTC2, LWC2/SWC2 and the commands. The registers live in CPUState.gte_data and
 * CPUState.gte_ctrl in canonical form (16-bit registers sign- or zero-extended, SXYP equal to
 * SXY2, IRGB/ORGB and LZCR derived), so a machine state image carries them with the CPU. A zeroed
 * CPUState is a valid reset GTE; nothing here needs the rest of the machine.
 *
 * This header is C99 and C++ alike. */
#ifndef VANDORIEL_CORE_GTE_H
#define VANDORIEL_CORE_GTE_H

#include <stdint.h>

#include "core/cpu_state.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Data register numbers with side effects on move. */
enum {
    GTE_DATA_VXY0 = 0, GTE_DATA_VZ0 = 1, GTE_DATA_VXY1 = 2, GTE_DATA_VZ1 = 3,
    GTE_DATA_VXY2 = 4, GTE_DATA_VZ2 = 5, GTE_DATA_RGBC = 6, GTE_DATA_OTZ = 7,
    GTE_DATA_IR0 = 8, GTE_DATA_IR1 = 9, GTE_DATA_IR2 = 10, GTE_DATA_IR3 = 11,
    GTE_DATA_SXY0 = 12, GTE_DATA_SXY1 = 13, GTE_DATA_SXY2 = 14, GTE_DATA_SXYP = 15,
    GTE_DATA_SZ0 = 16, GTE_DATA_SZ1 = 17, GTE_DATA_SZ2 = 18, GTE_DATA_SZ3 = 19,
    GTE_DATA_RGB0 = 20, GTE_DATA_RGB1 = 21, GTE_DATA_RGB2 = 22, GTE_DATA_RES1 = 23,
    GTE_DATA_MAC0 = 24, GTE_DATA_MAC1 = 25, GTE_DATA_MAC2 = 26, GTE_DATA_MAC3 = 27,
    GTE_DATA_IRGB = 28, GTE_DATA_ORGB = 29, GTE_DATA_LZCS = 30, GTE_DATA_LZCR = 31
};

/* Control register numbers. */
enum {
    GTE_CTRL_RT11RT12 = 0, GTE_CTRL_RT13RT21 = 1, GTE_CTRL_RT22RT23 = 2, GTE_CTRL_RT31RT32 = 3,
    GTE_CTRL_RT33 = 4, GTE_CTRL_TRX = 5, GTE_CTRL_TRY = 6, GTE_CTRL_TRZ = 7,
    GTE_CTRL_L11L12 = 8, GTE_CTRL_L13L21 = 9, GTE_CTRL_L22L23 = 10, GTE_CTRL_L31L32 = 11,
    GTE_CTRL_L33 = 12, GTE_CTRL_RBK = 13, GTE_CTRL_GBK = 14, GTE_CTRL_BBK = 15,
    GTE_CTRL_LR1LR2 = 16, GTE_CTRL_LR3LG1 = 17, GTE_CTRL_LG2LG3 = 18, GTE_CTRL_LB1LB2 = 19,
    GTE_CTRL_LB3 = 20, GTE_CTRL_RFC = 21, GTE_CTRL_GFC = 22, GTE_CTRL_BFC = 23,
    GTE_CTRL_OFX = 24, GTE_CTRL_OFY = 25, GTE_CTRL_H = 26, GTE_CTRL_DQA = 27,
    GTE_CTRL_DQB = 28, GTE_CTRL_ZSF3 = 29, GTE_CTRL_ZSF4 = 30, GTE_CTRL_FLAG = 31
};

/* Control registers that hold one signed 16-bit value, stored sign-extended:
 * RT33, L33, LB3, H, DQA, ZSF3, ZSF4. */
#define GTE_CTRL_SIGN_EXTENDED_MASK 0x6C101010u

/* FLAG bits that make up the error summary in bit 31. */
#define GTE_FLAG_ERROR_MASK 0x7F87E000u

/* Runs one command (the 25-bit COP2 command field; higher bits are ignored) and charges its
 * latency to the CPU timing model. An undefined command number is a fatal emulation error. */
void gte_execute(CPUState *state, uint32_t command);
/* The same without charging latency (high-level BIOS paths). */
void psx_hle_gte_execute(CPUState *state, uint32_t command);
/* No command count is kept: always 0. */
uint64_t gte_get_exec_count(void);

/* MFC2 / SWC2 */
uint32_t gte_read_data(const CPUState *state, uint32_t reg);
/* CFC2 */
uint32_t gte_read_ctrl(const CPUState *state, uint32_t reg);
/* MTC2 / LWC2 */
void gte_write_data(CPUState *state, uint32_t reg, uint32_t value);
/* CTC2 */
void gte_write_ctrl(CPUState *state, uint32_t reg, uint32_t value);

/* Brings the register words to canonical form after a machine state image was loaded, and
 * invalidates the precision timeline (every precise value recorded before is stale). */
void gte_canonicalize_cpu_state(CPUState *state);

/* Called before every RTPS and RTPT while set (by projection capture and replay). It may rewrite
 * the rotation and translation control registers (0-7); a non-zero result asks the GTE to put them
 * back after the command. */
typedef int (*PsxProjectionCommandFn)(CPUState *cpu, uint32_t command);
extern PsxProjectionCommandFn g_psx_projection_command;

#ifdef __cplusplus
}
#endif

#endif
