# Address errors, SYSCALL, an exception in a branch delay slot, COP0 moves and RFE.
# A handler stub is copied to the general exception vector 0x80000080; the handler reports
# EPC, CAUSE, BadVaddr and SR (four words per exception) and returns with RFE to the address held
# in s7, which each case sets before it faults.
#include "results.inc"
        .text
        .globl  main
main:
        results_begin
        move    $s0, $ra
        install_vector stub
        li      $t0, 5
        mtc0    $t0, $12                # SR: IEc and IEp set, BEV clear
        li      $t5, 0x80100801         # an odd address in RAM
        # 1. LW from a misaligned address
        la      $s7, 1f
lw_at:  lw      $t1, 0($t5)
1:      # 2. SW to a halfword-aligned address
        la      $s7, 2f
        addiu   $t6, $t5, 1
sw_at:  sw      $t1, 0($t6)
2:      # 3. LH from an odd address
        la      $s7, 3f
lh_at:  lh      $t1, 0($t5)
3:      # 4. SH to an odd address
        la      $s7, 4f
sh_at:  sh      $t1, 0($t5)
4:      # 5. JR to an odd address: the delay slot does not run
        la      $s7, 5f
        move    $t9, $zero
        la      $t7, 5f
        addiu   $t7, $t7, 1
jr_at:  jr      $t7
        addiu   $t9, $zero, 1
5:      out     $t9
        # 6. A misaligned LW in a taken branch's delay slot: EPC at the branch, BD set, and the
        #    branch does not go to its target.
        la      $s7, 6f
br_at:  beq     $zero, $zero, wrong
        lw      $t1, 0($t5)
6:      # 7. SYSCALL
        la      $s7, 7f
        li      $a0, 5
sc_at:  syscall 0
7:      # COP0 moves: MFC0 is visible to the next instruction; MTC0 to CAUSE sets only bits 8-9.
        li      $t0, 0x1234
        mtc0    $t0, $3
        mfc0    $t1, $3
        addu    $t2, $t1, $zero
        out     $t2
        li      $t0, 0xFFFFFFFF
        mtc0    $t0, $13
        mfc0    $t1, $13
        nop
        out     $t1
        mtc0    $zero, $13
        mfc0    $t1, $13
        nop
        out     $t1
        # RFE pops the mode stack: 0x3C -> 0x3F, user mode, where the moves after it need CU0
        li      $t0, 0x1000003C
        mtc0    $t0, $12
        rfe
        mfc0    $t1, $12
        nop
        out     $t1
        li      $t0, 5
        mtc0    $t0, $12
        # The instruction addresses, for the test to compare EPC with.
        la      $t0, lw_at
        out     $t0
        la      $t0, sw_at
        out     $t0
        la      $t0, lh_at
        out     $t0
        la      $t0, sh_at
        out     $t0
        la      $t0, jr_at
        out     $t0
        la      $t0, br_at
        out     $t0
        la      $t0, sc_at
        out     $t0
        move    $ra, $s0
        jr      $ra
        nop

wrong:  li      $t0, 0xBAD
        out     $t0
        jr      $s7
        nop

stub:   vector_stub handler

handler:
        save_cop0 $14, 0, $fp
        save_cop0 $13, 4, $fp
        save_cop0 $8, 8, $fp
        save_cop0 $12, 12, $fp
        addiu   $fp, $fp, 16
        jr      $s7
        rfe
