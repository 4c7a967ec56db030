# The routine features.cpp copies into RAM and calls there: v0 = (a0 rotated left by 5 ^ a1) +
# 0x1234. It uses no address of its own, so it runs wherever it is copied. And a routine whose
# address is only its distance from copied_routine (it lies before it, so no address the code
# builds names it), which features.cpp adds at run time.
        .set    noreorder
        .text
        .globl  copied_routine
        .globl  copied_routine_end
# v0 = (a0 ^ a0 >> 3) * 7 + 3, called only through an address features.cpp works out at run time.
hidden_step:
        srl     $t0, $a0, 3
        xor     $t0, $t0, $a0
        sll     $v0, $t0, 3
        subu    $v0, $v0, $t0
        jr      $ra
        addiu   $v0, $v0, 3

copied_routine:
        sll     $t0, $a0, 5
        srl     $t1, $a0, 27
        or      $t0, $t0, $t1
        xor     $v0, $t0, $a1
        jr      $ra
        addiu   $v0, $v0, 0x1234
copied_routine_end:

        .section .rodata
        .globl  hidden_step_offset
        .align  2
hidden_step_offset:
        .word   hidden_step - copied_routine
