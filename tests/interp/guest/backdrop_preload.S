# A backdrop preload as titles write it: the camera's column (camera_column.inc) and two adds of
# it, the smaller immediate the left preload and the larger the right one; an ADDU before it that
# is no site.
#include "camera_column.inc"
#include "results.inc"
        .text
        .globl  main
main:
        results_begin
        li      $t5, 3
        li      $t6, 4
        addu    $s1, $t5, $t6
        out     $s1
        camera_column $t4
        addiu   $v0, $t4, 10
        addiu   $v1, $t4, 30
        out     $v0
        out     $v1
        jr      $ra
        nop
