# LWL, LWR, SWL and SWR at every alignment, and an unaligned word read with the LWR/LWL pair.
#include "results.inc"
        .text
        .globl  main
main:
        results_begin
        la      $t0, data
        .irp    ofs, 0, 1, 2, 3
        li      $t1, 0xAABBCCDD
        lwl     $t1, \ofs($t0)
        out     $t1
        .endr
        .irp    ofs, 0, 1, 2, 3
        li      $t1, 0xAABBCCDD
        lwr     $t1, \ofs($t0)
        out     $t1
        .endr
        la      $t2, buf
        li      $t3, 0x11223344
        li      $t1, 0xAABBCCDD
        .irp    ofs, 0, 1, 2, 3
        sw      $t3, 0($t2)
        swl     $t1, \ofs($t2)
        lw      $t4, 0($t2)
        out     $t4
        .endr
        .irp    ofs, 0, 1, 2, 3
        sw      $t3, 0($t2)
        swr     $t1, \ofs($t2)
        lw      $t4, 0($t2)
        out     $t4
        .endr
        lwr     $t1, 1($t0)
        lwl     $t1, 4($t0)
        out     $t1
        jr      $ra
        nop

        .data
        .align  2
data:   .byte   0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88
buf:    .word   0
