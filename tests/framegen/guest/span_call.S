# A guest span that calls a function outside it, as a mod's span calls into the title's code. The
# function counts down a loop 20,000 times: three instructions and the branch's delay slot a
# round, 60,000 steps and more in the interpreter, which polls the debug server where a step count
# that is a multiple of 4,096 meets a branch (an odd count of steps before each branch meets every
# such count). main reports where the span starts (result word 0) and ends (result word 1).
        .set    noreorder
        .set    noat
        .text
        .globl  main
main:
        lui     $t0, 0x8010             # results at 0x80100000
        la      $t1, span
        sw      $t1, 0($t0)
        la      $t1, span_end
        sw      $t1, 4($t0)
        jr      $ra
        move    $v0, $zero

        .globl  span
span:
        jal     count_down
        nop
        .globl  span_end
span_end:
        nop

        .align  4
        .globl  count_down
count_down:
        li      $t0, 20000
count_loop:
        addiu   $t0, $t0, -1
        nop
        bne     $t0, $zero, count_loop
        nop
        jr      $ra
        nop
