/* The entry of a program that reports what every register holds when Exec enters it. It keeps
 * them all, hi and lo too, below the stack it was given and hands them to program() (entry.c),
 * then puts back the registers a called function keeps and returns program()'s answer.
 * The same entry serves the boot's Exec and the nested Exec program() makes (a0, argc, tells
 * them apart). */
        .set    noreorder
        .set    noat
        .section .text.start, "ax"
        .globl  _start
        .type   _start, @function
_start:
        /* regs[r] at 16 + 4 r of the frame below (the first 16 bytes are the callee's to use). */
        sw      $1, -132($sp)
        sw      $2, -128($sp)
        sw      $3, -124($sp)
        sw      $4, -120($sp)
        sw      $5, -116($sp)
        sw      $6, -112($sp)
        sw      $7, -108($sp)
        sw      $8, -104($sp)
        sw      $9, -100($sp)
        sw      $10, -96($sp)
        sw      $11, -92($sp)
        sw      $12, -88($sp)
        sw      $13, -84($sp)
        sw      $14, -80($sp)
        sw      $15, -76($sp)
        sw      $16, -72($sp)
        sw      $17, -68($sp)
        sw      $18, -64($sp)
        sw      $19, -60($sp)
        sw      $20, -56($sp)
        sw      $21, -52($sp)
        sw      $22, -48($sp)
        sw      $23, -44($sp)
        sw      $24, -40($sp)
        sw      $25, -36($sp)
        sw      $26, -32($sp)
        sw      $27, -28($sp)
        sw      $28, -24($sp)
        sw      $29, -20($sp)
        sw      $30, -16($sp)
        sw      $31, -12($sp)
        mfhi    $t0
        mflo    $t1
        sw      $t0, -8($sp)
        sw      $t1, -4($sp)
        addiu   $sp, $sp, -152
        jal     program
        addiu   $a0, $sp, 16
        lw      $s0, 16 + 64($sp)
        lw      $s1, 16 + 68($sp)
        lw      $s2, 16 + 72($sp)
        lw      $s3, 16 + 76($sp)
        lw      $s4, 16 + 80($sp)
        lw      $s5, 16 + 84($sp)
        lw      $s6, 16 + 88($sp)
        lw      $s7, 16 + 92($sp)
        lw      $gp, 16 + 112($sp)
        lw      $fp, 16 + 120($sp)
        lw      $ra, 16 + 124($sp)
        jr      $ra
        addiu   $sp, $sp, 152
        .size   _start, . - _start
