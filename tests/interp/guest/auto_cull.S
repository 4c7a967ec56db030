# Screen-edge tests a title does not list: compares against the screen width (320, 321) beside one
# against its height (224), and a BLTZ whose delay slot holds a width compare.
#include "results.inc"
        .text
        .globl  main
main:
        results_begin
        li      $a0, 330
        slti    $v0, $a0, 320
        out     $v0
        li      $a1, 360
        sltiu   $v0, $a1, 320
        out     $v0
        li      $a1, 230
        sltiu   $v0, $a1, 224
        out     $v0
        li      $a2, -30
        move    $v0, $zero
        bltz    $a2, 1f
        slti    $t0, $a0, 321
        b       2f
        nop
1:      li      $v0, 1
2:      out     $v0
        jr      $ra
        nop
