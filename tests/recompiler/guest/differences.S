# Instructions whose translated form differs from the interpreter's on purpose, and a move into
# CAUSE and a misaligned load, which both take alike; one small function each, called by the test
# with ra pointing at the exit address. See differences_test.cpp.
        .set    noreorder
        .set    noat
        .text
        .globl  main
main:
        jr      $ra
        move    $v0, $zero

# MTC0 to CAUSE with a0, then CAUSE read back into v0.
        .globl  diff_mtc0_cause
diff_mtc0_cause:
        mtc0    $a0, $13
        mfc0    $v0, $13
        jr      $ra
        nop

# A word load from a0 + 1 (misaligned: an address error, translated and interpreted alike).
        .globl  diff_misaligned_lw
diff_misaligned_lw:
        lw      $v0, 1($a0)
        jr      $ra
        nop

# v0 = a0 + a1 with the trapping ADD.
        .globl  diff_add_overflow
diff_add_overflow:
        add     $v0, $a0, $a1
        jr      $ra
        nop

# MFC0 into s0 right before a load: the interpreter counts the move as a load in flight.
        .globl  diff_mfc0_then_load
diff_mfc0_then_load:
        mfc0    $s0, $12
        lw      $t0, 0($a0)
        jr      $ra
        nop

# Three reads of I_STAT through a base built with LUI, then I_MASK's word: loads of I/O registers,
# which translated code makes in place, cost what they cost the interpreter.
        .globl  diff_io_poll
diff_io_poll:
        lui     $a0, 0x1F80
        addiu   $t1, $zero, 3
1:      lhu     $v0, 0x1070($a0)
        addiu   $t1, $t1, -1
        bne     $t1, $zero, 1b
        nop
        lw      $v1, 0x1074($a0)
        jr      $ra
        nop
