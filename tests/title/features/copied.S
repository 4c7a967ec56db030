# The routine features.cpp copies into RAM and calls there: v0 = (a0 rotated left by 5 ^ a1) +
# 0x1234. It uses no address of its own, so it runs wherever it is copied.
        .set    noreorder
        .text
        .globl  copied_routine
        .globl  copied_routine_end
copied_routine:
        sll     $t0, $a0, 5
        srl     $t1, $a0, 27
        or      $t0, $t0, $t1
        xor     $v0, $t0, $a1
        jr      $ra
        addiu   $v0, $v0, 0x1234
copied_routine_end:
