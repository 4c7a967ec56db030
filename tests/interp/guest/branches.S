# Branch and jump delay slots, taken and not taken, links, and a counted loop.
#include "results.inc"
        .text
        .globl  main
main:
        results_begin
        move    $s0, $ra
        li      $t0, 1
        li      $t3, -1
        # BEQ taken: the delay slot runs, the fall-through does not.
        beq     $t0, $t0, 1f
        addiu   $t1, $zero, 7
        addiu   $t1, $zero, 9
1:      out     $t1
        # BNE not taken: slot and fall-through both run.
        bne     $t0, $t0, 2f
        addiu   $t2, $zero, 3
        addiu   $t2, $t2, 1
2:      out     $t2
        # One counter per branch: incremented only on the fall-through path.
        .macro  probe br:req, a:req
        move    $t4, $zero
        \br     \a, 9f
        nop
        addiu   $t4, $t4, 1
9:      out     $t4
        .endm
        probe   blez, $t3               # -1 <= 0: taken -> 0
        probe   blez, $zero             # taken -> 0
        probe   bgtz, $zero             # not taken -> 1
        probe   bgtz, $t0               # taken -> 0
        probe   bltz, $t3               # taken -> 0
        probe   bltz, $zero             # not taken -> 1
        probe   bgez, $zero             # taken -> 0
        probe   bgez, $t3               # not taken -> 1
        # BLTZAL links even when not taken.
        bltzal  $t0, 3f
        nop
4:      out     $ra
        la      $t5, 4b
        out     $t5
3:
        # J: the slot runs, the jump skips the next instruction.
        j       5f
        addiu   $t8, $zero, 1
        addiu   $t8, $zero, 2
5:      out     $t8
        # JAL: link, delay slot, return through JR with its own slot.
        jal     sub1
        addiu   $t6, $zero, 5
6:      out     $t6
        la      $t5, 6b
        out     $t5
        # JALR with another link register.
        la      $t7, sub2
        jalr    $s1, $t7
        nop
7:      out     $s1
        la      $t5, 7b
        out     $t5
        # A backward loop: 5 iterations adding 3.
        li      $t0, 5
        move    $t1, $zero
8:      addiu   $t1, $t1, 3
        addiu   $t0, $t0, -1
        bne     $t0, $zero, 8b
        nop
        out     $t1
        move    $ra, $s0
        jr      $ra
        nop

sub1:   out     $ra
        jr      $ra
        addiu   $t6, $t6, 1
sub2:   jr      $s1
        nop
