/* Entry of a guest program built by the project's guest toolchain.
 *
 * _start clears the program's bss and calls main(). A PS-X EXE started by the BIOS's Exec returns
 * to its caller when main returns, so _start keeps ra in a callee-saved register and returns
 * through it with main's result in v0. The stack is the caller's (the BIOS or a test sets sp).
 * MIPS I only: every load result is used no earlier than the second instruction after the load. */
        .set    noreorder
        .section .text.start, "ax"
        .globl  _start
        .type   _start, @function
_start:
        addiu   $sp, $sp, -16
        sw      $ra, 12($sp)
        sw      $s0, 8($sp)
        sw      $s1, 4($sp)
        move    $s0, $a0
        move    $s1, $a1
        la      $t0, __bss_start
        la      $t1, _end
1:      sltu    $t2, $t0, $t1
        beq     $t2, $zero, 2f
        nop
        sb      $zero, 0($t0)
        b       1b
        addiu   $t0, $t0, 1
2:      move    $a0, $s0
        jal     main
        move    $a1, $s1
        lw      $ra, 12($sp)
        lw      $s0, 8($sp)
        lw      $s1, 4($sp)
        jr      $ra
        addiu   $sp, $sp, 16
        .size   _start, . - _start
