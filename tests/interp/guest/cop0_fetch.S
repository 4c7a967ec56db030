# COP0 words the console ignores, COP0's loads and stores, and instruction fetches from the
# device registers, as the program's own exception handler sees them.
#
# A handler stub is copied to the general exception vector 0x80000080. The handler counts the
# exceptions in s5, reports CAUSE, EPC and SR (three words each, from result word 16 on), clears
# the previous kernel/user bit so that its RFE comes back in kernel mode, and returns to s7, which
# each case sets before it faults.
#
# Results: [0] a count that three ignored COP0 words do not interrupt (4); [1] the exceptions after
# LWC0 and SWC0 in kernel mode with CU0; [2] after both again in user mode without CU0, then with it;
# [3] v0 from a call of the words written into SPU voice 1's registers (addiu v0, a0, 1; jr ra;
# nop) with a0 = 0x1234; [4] v0 from a call of DMA channel 4's registers (addu v0, a0, zero;
# jr ra; nop) with a0 = 0x5678; [5] the exceptions in all; [6], [7] the addresses of the LWC0 and
# the SWC0 that fault. The handler's reports: the LWC0 and SWC0 in user mode, then the calls of
# the scratchpad (0x9F800000), the MDEC's data port (0xBF801820) and I_STAT (0xBF801070).
#include "results.inc"
        # Calls the code at t0 with a0 = \arg and v0 cleared, and reports v0.
        .macro  call_t0 arg
        li      $a0, \arg
        move    $v0, $zero
        jalr    $t0
        nop
        out     $v0
        .endm
        .text
        .globl  main
main:
        results_begin
        move    $s0, $ra
        install_vector stub
        lui     $s6, 0x8010
        addiu   $s6, $s6, 64            # the handler's reports: result word 16 on
        move    $s5, $zero
        mtc0    $zero, $12              # kernel mode, interrupts off, BEV clear
        nop

        # 1. COP0 words with no move or RFE in them: rs 0x1F, TLBR, rs 1
        li      $t1, 1
        .word   0x43E00000
        addiu   $t1, $t1, 1
        .word   0x42000001
        addiu   $t1, $t1, 1
        .word   0x40200000
        addiu   $t1, $t1, 1
        out     $t1

        # 2. LWC0 and SWC0 in kernel mode with CU0: COP0 is usable, nothing happens
        la      $t5, scratch
        lui     $t0, 0x1000             # CU0
        mtc0    $t0, $12
        nop
        .word   0xC1A50000              # lwc0 $5, 0($t5)
        .word   0xE1A60004              # swc0 $6, 4($t5)
        mtc0    $zero, $12
        nop
        out     $s5

        # 3. In user mode without CU0: coprocessor unusable
        la      $s7, 3f
        li      $t0, 2                  # KUc
        mtc0    $t0, $12
        nop
lwc0_at:
        .word   0xC1A50000              # lwc0 $5, 0($t5)
3:      la      $s7, 4f
        li      $t0, 2
        mtc0    $t0, $12
        nop
swc0_at:
        .word   0xE1A60004              # swc0 $6, 4($t5)
4:      # With CU0 COP0 is usable in user mode too.
        li      $t0, 0x10000002
        mtc0    $t0, $12
        nop
        .word   0xC1A50000
        .word   0xE1A60004
        mtc0    $zero, $12
        nop
        out     $s5

        # 4. Fetches the console answers with a bus error
        la      $s7, 5f
        lui     $t0, 0x9F80
        jalr    $t0
        nop
5:      la      $s7, 6f
        li      $t0, 0xBF801820
        jalr    $t0
        nop
6:      la      $s7, 7f
        li      $t0, 0xBF801070
        jalr    $t0
        nop
7:
        # 5. Fetches that run the words the registers hold
        li      $t0, 0xBF801C10
        li      $t1, 0x0001
        sh      $t1, 0($t0)
        li      $t1, 0x2482
        sh      $t1, 2($t0)
        li      $t1, 0x0008
        sh      $t1, 4($t0)
        li      $t1, 0x03E0
        sh      $t1, 6($t0)
        sh      $zero, 8($t0)
        sh      $zero, 10($t0)
        call_t0 0x1234
        li      $t0, 0xBF8010C0
        li      $t1, 0x00801021
        sw      $t1, 0($t0)
        li      $t1, 0x03E00008
        sw      $t1, 4($t0)
        sw      $zero, 8($t0)
        call_t0 0x5678

        out     $s5
        la      $t0, lwc0_at
        out     $t0
        la      $t0, swc0_at
        out     $t0
        move    $ra, $s0
        jr      $ra
        nop

stub:   vector_stub handler

handler:
        save_cop0 $13, 0, $s6
        save_cop0 $14, 4, $s6
        save_cop0 $12, 8, $s6
        addiu   $s6, $s6, 12
        addiu   $s5, $s5, 1
        li      $k1, ~8                 # the previous mode back to kernel
        and     $k0, $k0, $k1
        mtc0    $k0, $12
        jr      $s7
        rfe

        .data
scratch:
        .word   0x11111111, 0x22222222
