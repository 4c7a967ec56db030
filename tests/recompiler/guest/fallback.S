# Targets no static rule finds, for the translation without symbols (fallback_test.cpp): each
# address is stored in data plus 0x01000000 (outside the image) and taken off at run time, so only
# a run sees where the code goes.
#   results[0]  mid_host entered in its middle (v1 = 2000, a0 = 5): 2000 + 7 + 15 = 2022
#   results[1]  mid_host called at its entry (a0 = 3):               1000 + 7 + 6  = 1013
#   results[2]  leaf(40) = 41
#   results[3]  hidden_fn(10), reached only by a JALR: leaf(20) + 3 = 24
#   results[4-6] pick(0), pick(1), pick(3): a switch through a table the analysis cannot see,
#              with an early way out to its join: 101, 12, 14
        .set    noreorder
        .set    noat
        .text
        .globl  main
main:
        addiu   $sp, $sp, -24
        sw      $ra, 20($sp)
        sw      $s0, 16($sp)
        lui     $s0, 0x8010

        jal     mid_host
        li      $a0, 3
        sw      $v0, 4($s0)

        lui     $t0, %hi(enc_mid)
        lw      $t0, %lo(enc_mid)($t0)
        lui     $t1, 0x0100
        subu    $t0, $t0, $t1
        li      $v1, 2000
        jalr    $t0
        li      $a0, 5
        .globl  after_mid
after_mid:
        sw      $v0, 0($s0)

        jal     leaf
        li      $a0, 40
        sw      $v0, 8($s0)

        lui     $t0, %hi(enc_hidden)
        lw      $t0, %lo(enc_hidden)($t0)
        lui     $t1, 0x0100
        subu    $t0, $t0, $t1
        jalr    $t0
        li      $a0, 10
        .globl  after_hidden
after_hidden:
        sw      $v0, 12($s0)

        jal     pick
        li      $a0, 0
        sw      $v0, 16($s0)
        jal     pick
        li      $a0, 1
        sw      $v0, 20($s0)
        jal     pick
        li      $a0, 3
        sw      $v0, 24($s0)

        lw      $ra, 20($sp)
        lw      $s0, 16($sp)
        move    $v0, $zero
        jr      $ra
        addiu   $sp, $sp, 24

# v0 = v1 + 7 + a0 + (a0 - 1) + ... + 1, with v1 = 1000 from the entry; mid_inside is no block start.
        .globl  mid_host
mid_host:
        li      $v1, 1000
        .globl  mid_inside
mid_inside:
        addiu   $v1, $v1, 7
        .globl  mid_loop
mid_loop:
        addu    $v1, $v1, $a0
        addiu   $a0, $a0, -1
        bgtz    $a0, mid_loop
        nop
        jr      $ra
        move    $v0, $v1

        .globl  leaf
leaf:
        jr      $ra
        addiu   $v0, $a0, 1

# leaf(2 * a0) + 3; nothing the analysis sees reaches it.
        .globl  hidden_fn
hidden_fn:
        addiu   $sp, $sp, -8
        sw      $ra, 4($sp)
        jal     leaf
        sll     $a0, $a0, 1
        lw      $ra, 4($sp)
        nop
        addiu   $v0, $v0, 3
        jr      $ra
        addiu   $sp, $sp, 8

# 0 -> 101; otherwise case (a0 & 3) sets 10 + (a0 & 3), plus one at the join.
        .globl  pick
pick:
        beq     $a0, $zero, pick_join
        li      $v0, 100
        andi    $a0, $a0, 3
        sll     $a0, $a0, 2
        lui     $t1, %hi(enc_table)
        lw      $t1, %lo(enc_table)($t1)
        lui     $t2, 0x0100
        subu    $t1, $t1, $t2
        addu    $t1, $t1, $a0
        lw      $t1, 0($t1)
        nop
        .globl  pick_jump
pick_jump:
        jr      $t1
        nop
        .globl  pick_case0
pick_case0:
        b       pick_join
        li      $v0, 10
        .globl  pick_case1
pick_case1:
        b       pick_join
        li      $v0, 11
        .globl  pick_case2
pick_case2:
        b       pick_join
        li      $v0, 12
        .globl  pick_case3
pick_case3:
        li      $v0, 13
        .globl  pick_join
pick_join:
        jr      $ra
        addiu   $v0, $v0, 1

        .section .rodata
pick_table:
        .word   pick_case0, pick_case1, pick_case2, pick_case3

        .data
enc_mid:
        .word   mid_inside + 0x01000000
enc_hidden:
        .word   hidden_fn + 0x01000000
enc_table:
        .word   pick_table + 0x01000000
