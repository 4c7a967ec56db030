# The callback given to apply_callback (program.cpp) has its address built with the low half in the
# delay slot of the call, so nothing but that pair names it.
        .set    noreorder
        .text
        .globl  delay_apply
delay_apply:                    # v0 = apply_callback(delay_callback, a0)
        addiu   $sp, $sp, -24
        sw      $ra, 20($sp)
        move    $a1, $a0
        lui     $a0, %hi(delay_callback)
        jal     apply_callback
        addiu   $a0, $a0, %lo(delay_callback)
        lw      $ra, 20($sp)
        nop
        jr      $ra
        addiu   $sp, $sp, 24

delay_callback:                 # v0 = 5 * a0 + 3
        sll     $v0, $a0, 2
        addu    $v0, $v0, $a0
        jr      $ra
        addiu   $v0, $v0, 3
