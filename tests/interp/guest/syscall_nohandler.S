# A SYSCALL the core cannot answer, with no exception handler installed, stops the run.
        .set    noreorder
        .text
        .globl  main
main:
        li      $a0, 5
        syscall 0
        jr      $ra
        nop
