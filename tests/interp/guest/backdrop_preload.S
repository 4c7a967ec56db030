# A backdrop preload as titles write it: the camera x (the halfword at 0x1F800176) divided by 2.5
# through a multiply by 0x66666667, shifted to a column, and two adds of that column, the smaller
# immediate the left preload and the larger the right one; an ADDU before it that is no site.
#include "results.inc"
        .text
        .globl  main
main:
        results_begin
        li      $t5, 3
        li      $t6, 4
        addu    $s1, $t5, $t6
        out     $s1
        lui     $at, 0x1F80
        lh      $t1, 0x176($at)
        lui     $t2, 0x6666
        ori     $t2, $t2, 0x6667
        mult    $t2, $t1
        mfhi    $t3
        sra     $t4, $t3, 5
        addiu   $v0, $t4, 10
        addiu   $v1, $t4, 30
        out     $v0
        out     $v1
        jr      $ra
        nop
