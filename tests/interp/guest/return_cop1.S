# A COP1 word without CU1 right where a call returns: the call's return address holds the word
# 0x44000000 (mfc1 $zero, $0). The program's exception handler counts the exception, keeps CAUSE
# and EPC, and returns past the word (EPC + 4), where the program goes on.
#
# Results: [0] the exceptions (1); [1] CAUSE and [2] EPC as the handler saw them; [3] the address
# of the word; [4] what the code after the word computed from the callee's result (41 + 1).
#include "results.inc"
        .text
        .globl  main
main:
        results_begin
        move    $s0, $ra
        install_vector stub
        move    $s5, $zero
        move    $s3, $zero
        move    $s4, $zero
        mtc0    $zero, $12              # kernel mode, interrupts off, no coprocessor usable
        nop

        jal     leaf
        li      $a0, 40
after_call:
        .word   0x44000000
        addiu   $v0, $v0, 1

        out     $s5
        out     $s3
        out     $s4
        la      $t0, after_call
        out     $t0
        out     $v0
        move    $ra, $s0
        jr      $ra
        nop

leaf:
        jr      $ra
        addiu   $v0, $a0, 1

stub:   vector_stub handler

handler:
        mfc0    $s3, $13
        mfc0    $s4, $14
        addiu   $s5, $s5, 1
        nop
        addiu   $k0, $s4, 4
        jr      $k0
        rfe
