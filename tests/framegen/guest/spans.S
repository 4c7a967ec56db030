# Guest spans for render passes. main reports where each starts and ends (result words 0 and 1,
# then 2 and 3).
#
# span calls a function outside it, as a mod's span calls into the title's code. The function
# counts down a loop 20,000 times: three instructions and the branch's delay slot a round, 60,000
# steps and more in the interpreter, which polls the debug server where a step count that is a
# multiple of 4,096 meets a branch (an odd count of steps before each branch meets every such
# count).
#
# halting_span stores 0x5678 over the halfword at 0x80120000 and then sends the GPU the command
# word 0xF0000000, a command that does not exist, which halts the run inside the span.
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
        la      $t1, halting_span
        sw      $t1, 8($t0)
        la      $t1, halting_span_end
        sw      $t1, 12($t0)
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

        .globl  halting_span
halting_span:
        lui     $t0, 0x8012
        li      $t1, 0x5678
        sh      $t1, 0($t0)
        lui     $t0, 0x1F80
        lui     $t1, 0xF000
        sw      $t1, 0x1810($t0)        # GP0
        .globl  halting_span_end
halting_span_end:
        nop
