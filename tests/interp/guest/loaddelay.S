# The load delay slot in kernel RAM: a routine copied to 0x80004000 reads a loaded register in the
# load's delay slot (old value) and after it (new value), and merges an LWL in the delay slot of a
# LW to the same register. The same sequence in title RAM sees the loaded value at once.
#include "results.inc"
        .text
        .globl  main
main:
        results_begin
        move    $s0, $ra
        la      $t0, kernel_routine
        la      $t1, kernel_routine_end
        lui     $t2, 0x8000
        ori     $t2, $t2, 0x4000
1:      lw      $t3, 0($t0)
        addiu   $t0, $t0, 4
        sw      $t3, 0($t2)
        bne     $t0, $t1, 1b
        addiu   $t2, $t2, 4
        la      $a0, words
        li      $t1, 0x1111
        li      $t4, 0xAABBCCDD
        lui     $t9, 0x8000
        ori     $t9, $t9, 0x4000
        jalr    $t9
        nop
        out     $t2                     # in the delay slot: the old value
        out     $t3                     # one later: the loaded value
        out     $t4                     # LWL merged with the loaded value
        # The same in title RAM.
        li      $t1, 0x1111
        li      $t4, 0xAABBCCDD
        lw      $t1, 0($a0)
        addu    $t2, $t1, $zero
        addu    $t3, $t1, $zero
        lw      $t4, 0($a0)
        lwl     $t4, 5($a0)
        out     $t2
        out     $t3
        out     $t4
        move    $ra, $s0
        jr      $ra
        nop

kernel_routine:
        lw      $t1, 0($a0)
        addu    $t2, $t1, $zero
        addu    $t3, $t1, $zero
        lw      $t4, 0($a0)
        lwl     $t4, 5($a0)
        nop
        jr      $ra
        nop
kernel_routine_end:

        .data
        .align  2
words:  .word   0x12345678, 0x0000CAFE
