# A VSync query function in the layout the runtime's shortcut knows, called by the test with
# a0 = -1 (the query form) or another value. It reads the GPU status and root counter 1 through
# pointer words, stores ra, s1 and s0 in its frame, and answers the VBlank counter word. main
# reports the function's address in result word 0.
#
#   0x80100200  the address of the GPU status register (0x1F801814)
#   0x80100204  the address of root counter 1's value (0x1F801110)
#   0x80100208  the guest's cached timer value
#   0x8010020C  the VBlank counter
        .set    noreorder
        .set    noat
        .text
        .globl  main
main:
        lui     $t0, 0x8010
        la      $t1, vsync_query
        sw      $t1, 0($t0)
        jr      $ra
        move    $v0, $zero

        .align  4
        .globl  vsync_query
vsync_query:
        lui     $v1, 0x8010             # F+0
        lw      $v0, 0x200($v1)         # F+4    GPU status register's address
        lw      $v1, 0x204($v1)         # F+8    root counter 1's address
        addiu   $sp, $sp, -32           # F+12
        nop                             # F+16
        sw      $ra, 24($sp)            # F+20
        sw      $s1, 20($sp)            # F+24
        sw      $s0, 16($sp)            # F+28
        lw      $s0, 0($v0)             # F+32   GPU status
        lw      $v0, 0($v1)             # F+36   counter 1
        lui     $v1, 0x8010             # F+40
        lw      $v1, 0x208($v1)         # F+44   cached counter value
        nop                             # F+48
        subu    $v0, $v0, $v1           # F+52
        bgez    $a0, vsync_other        # F+56
        andi    $s1, $v0, 0xFFFF        # F+60
        lui     $v0, 0x8010             # F+64   the query: the VBlank counter
        lw      $v0, 0x20C($v0)         # F+68
        j       vsync_done
        nop
vsync_other:                            # F+80   wait forms: counter + a0
        lui     $v0, 0x8010
        lw      $v0, 0x20C($v0)
        nop
        addu    $v0, $v0, $a0
        j       vsync_done
        nop
        .fill   50, 4, 0
vsync_done:                             # F+304
        lw      $ra, 24($sp)
        lw      $s1, 20($sp)
        lw      $s0, 16($sp)
        jr      $ra
        addiu   $sp, $sp, 32            # F+320
