/* A small hand-written BIOS image and title image for the dispatch tests, shared by the C fixture
 * (fixture_image.c, whose functions follow the translated-function template) and the C++ tests.
 *
 * BIOS image "FIXTURE" (registered from its static initialiser like a compiled-in image):
 *   kernel window  RAM 0x500-0x700, source copy at ROM offset 0x10000 (physical 0x1FC10000)
 *   shell window   RAM 0x30000-0x31000, keyed by ROM address 0x1FC04000 onwards
 * Title image: text 0x80010000-0x8001003F.
 *
 * The fixture code reports what it did through words in guest RAM (FX_* below, physical
 * addresses, read by the tests). C99 and C++ alike. */
#ifndef VANDORIEL_TESTS_DISPATCH_FIXTURE_H
#define VANDORIEL_TESTS_DISPATCH_FIXTURE_H

#include <stdint.h>

#include "translated/psx_image.h"

#ifdef __cplusplus
extern "C" {
#endif

/* ---- Windows ---- */
#define FX_KERNEL_RAM_START 0x500u
#define FX_KERNEL_RAM_END 0x700u
#define FX_KERNEL_ROM_OFFSET 0x10000u
#define FX_SHELL_RAM_START 0x30000u
#define FX_SHELL_SIZE 0x1000u
#define FX_SHELL_ROM_BASE 0x1FC04000u

/* ---- BIOS functions (run-time addresses) ---- */
#define FX_K_ANSWER 0x80000500u      /* v0 = 0x500; return to ra */
#define FX_K_IRQ 0x80000540u         /* interrupt handler; second block at 0x80000550 */
#define FX_K_IRQ_BLOCK2 0x80000550u
#define FX_K_SYSCALL 0x80000580u     /* system-call handler: returns to EPC + 4 */
#define FX_R_BEV_HANDLER 0xBFC00180u /* marks FX_MARK_BEV; nothing pending */
#define FX_R_RET_RA 0xBFC01000u      /* pc = ra */
#define FX_R_NOTHING 0xBFC01010u     /* leaves nothing pending */
#define FX_R_JUMP_G 0xBFC01020u      /* jumps to FX_R_G_WILD */
#define FX_R_G_WILD 0xBFC01030u      /* ra = FX_R_X_TO_RET, nothing pending: a call that came back elsewhere */
#define FX_R_X_TO_RET 0xBFC01040u    /* pc = the word FX_CTL_RET */
#define FX_R_NESTED_CALLER 0xBFC01050u /* dispatch_call(FX_R_B_WILD, FX_CTL_RET2) natively, then leaves */
#define FX_R_B_WILD 0xBFC01060u      /* ra = FX_CTL_RET, nothing pending */
#define FX_R_SCRATCH_STACK_RET 0xBFC01070u /* sp = 0x1F800200, pc = ra */
#define FX_R_OTHER_STACK_RET 0xBFC01080u   /* sp = 0x80100000, pc = ra */
#define FX_R_RESTORE_SP 0xBFC01090u  /* sp = FX_CTL_SP0, FX_MARK_RESTORE_SP++, pc = itself */
#define FX_R_RECORD_CYCLES 0xBFC01100u /* FX_CYCLES = the guest clock at entry; nothing pending */
#define FX_R_STATE_LOAD 0xBFC01200u  /* a host poll inside guest code loads a state: resume at FX_CTL_RESUME */
#define FX_R_LOBBY 0xBFC01210u       /* a host poll inside guest code asks for the lobby */
#define FX_R_WORK 0xBFC02000u        /* three blocks (0xBFC02000, 0xBFC02010, 0xBFC02020), each marks */
#define FX_R_WORK_B2 0xBFC02010u
#define FX_R_WORK_B3 0xBFC02020u
#define FX_R_THREAD1 0xBFC03000u     /* marks FX_MARK_T1; nothing pending */
#define FX_R_AFTER_CHANGE 0xBFC03100u /* marks FX_MARK_AFTER_CHANGE; nothing pending */
#define FX_R_WORK_CHANGE 0xBFC03200u /* ChangeThread(FX_CTL_TCB_TARGET) with ra = FX_R_AFTER_CHANGE */
#define FX_R_WORK_SYSCALL 0xBFC03300u /* SYSCALL (a0 = FX_CTL_SYSCALL_A0) at 0xBFC03304, then marks */
#define FX_R_WORK_SYSCALL_AT 0xBFC03304u
#define FX_R_WORK_SYSCALL_RESUME 0xBFC03308u
#define FX_R_BREAK 0xBFC03400u       /* BREAK 0x123 */
#define FX_R_EVENT_HANDLER 0xBFC05000u /* FX_MARK_EVENT++, clobbers a0, returns to ra */
#define FX_S_ENTRY 0x80030000u       /* shell entry: v0 = 0x5E11, return to ra */
#define FX_S_SECOND 0x80030020u      /* marks FX_MARK_SHELL2; nothing pending */

/* ---- Guest RAM words the fixture code reads and writes ---- */
#define FX_MARK_WORK1 0x7000u
#define FX_MARK_WORK2 0x7004u
#define FX_MARK_WORK3 0x7008u
#define FX_MARK_T1 0x700Cu
#define FX_MARK_AFTER_CHANGE 0x7010u
#define FX_IRQ_COUNT 0x7014u
#define FX_IRQ_K0 0x7018u    /* k0 at the first handler entry */
#define FX_IRQ_EPC 0x701Cu   /* EPC at the latest handler entry */
#define FX_IRQ_SR 0x7020u    /* SR at the first handler entry */
#define FX_IRQ_CAUSE 0x7024u /* CAUSE at the first handler entry */
#define FX_CTL_NEST 0x7028u  /* I_MASK bits the handler enables (with SR IEc) for a nested delivery */
#define FX_CTL_SWITCH 0x702Cu /* a TCB the handler makes current, returning into it */
#define FX_CTL_RET 0x7030u
#define FX_CTL_RET2 0x7034u
#define FX_CTL_SP0 0x7038u
#define FX_MARK_RESTORE_SP 0x703Cu
#define FX_CYCLES 0x7040u    /* 64-bit */
#define FX_MARK_RECORD 0x7048u
#define FX_SYSCALL_CAUSE 0x704Cu
#define FX_SYSCALL_EPC 0x7050u
#define FX_MARK_AFTER_SYSCALL 0x7054u
#define FX_MARK_BEV 0x7058u
#define FX_MARK_SHELL2 0x705Cu
#define FX_MARK_EVENT 0x7060u
#define FX_CTL_TCB_TARGET 0x7064u
#define FX_CTL_SYSCALL_A0 0x7068u
#define FX_IRQ_EPC2 0x706Cu  /* EPC at the second handler entry */
#define FX_WORK_T0 0x7070u   /* t0 as block 2 of FX_R_WORK found it */
#define FX_CTL_RESUME 0x7074u

/* Bytes of the kernel's ROM copy (the fixture ROM holds them at FX_KERNEL_ROM_OFFSET). */
#define FX_KERNEL_BYTES (FX_KERNEL_RAM_END - FX_KERNEL_RAM_START)

extern const BiosImage fx_bios_image;
extern const PsxBiosImageRecord fx_bios_record;
extern const BiosBackend Fixture_psx_bios_backend;
extern const PsxTitleImageRecord fx_title_record;

/* Title function entries and resume point. */
#define FX_T_MAIN 0x80010000u
#define FX_T_MAIN_RESUME 0x80010010u
#define FX_T_SECOND 0x80010020u
/* What the title functions saw: pc at entry, calls. */
extern uint32_t fx_title_main_pc_seen;
extern uint32_t fx_title_main_calls;
extern uint32_t fx_title_second_calls;

#ifdef __cplusplus
}
#endif

#endif
