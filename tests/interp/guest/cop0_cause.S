# Moves into CAUSE: software sets only its two software-interrupt bits (8 and 9); the exception
# code, the branch-delay bit and the interrupt lines keep what the last exception and the devices
# left in them.
#
# A system call, which the program's own handler takes (and returns past), leaves the exception
# code 8 in CAUSE. Then, with interrupts off, CAUSE is read, and moved into and read back with each
# of 0xFFFFFFFF, 0 and 0x00000100 in turn.
# Results: [0] CAUSE after the system call; [1], [2], [3] CAUSE after each move.
#include "results.inc"
        .macro  move_cause value
        li      $t1, \value
        mtc0    $t1, $13
        nop
        mfc0    $t0, $13
        nop
        out     $t0
        .endm

        .text
        .globl  main
main:
        results_begin
        move    $s0, $ra
        install_vector stub
        mtc0    $zero, $12              # kernel mode, interrupts off
        nop
        li      $a0, 0x10               # a call the core does not answer itself
        syscall 0
        mfc0    $t0, $13
        nop
        out     $t0
        move_cause 0xFFFFFFFF
        move_cause 0
        move_cause 0x00000100
        mtc0    $zero, $13
        nop
        move    $ra, $s0
        jr      $ra
        nop

stub:   vector_stub handler

handler:
        mfc0    $k0, $14
        nop
        addiu   $k0, $k0, 4
        jr      $k0
        rfe
