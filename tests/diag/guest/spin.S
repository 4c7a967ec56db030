# A wait loop with interrupts off that never sees what it waits for: it counts in a result word
# and polls input word 0, which only the host test sets. main returns once the word is non-zero.
        .set    noreorder
        .set    noat
        .text
        .globl  main
main:
        mfc0    $t0, $12
        li      $t1, -2
        and     $t0, $t0, $t1           # SR.IEc off
        mtc0    $t0, $12
        lui     $t2, 0x8010             # results at 0x80100000, inputs at 0x80100100
        move    $t3, $zero
        .globl  spin_wait
spin_wait:
        addiu   $t3, $t3, 1
        sw      $t3, 0($t2)
        lw      $t4, 0x100($t2)
        nop
        beq     $t4, $zero, spin_wait
        nop
        jr      $ra
        move    $v0, $zero
