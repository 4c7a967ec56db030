# BREAK stops the run.
        .set    noreorder
        .text
        .globl  main
main:
        nop
brk:    .word   (0x123 << 6) | 0x0D     # BREAK with the 20-bit code 0x123
        jr      $ra
        nop
