# Word and halfword loads and stores at every misaligned address of RAM, the scratchpad and the
# I/O window, as the program's own exception handler sees them: each must raise an address error
# (AdEL for a load, AdES for a store) before it reads or writes anything.
#
# Each region is reached twice: through a base built with LUI and ORI or ADDIU in the access's own
# block (a base a translation can see: RAM, the scratchpad, an I/O register), and through a base
# loaded from a table in data (one it cannot). Then three accesses in delay slots (a taken
# branch's, a branch's that is not taken, a call's) and three after the base changed in the same
# block (a load into it, an addition of a loaded word, an ADDIU).
#
# A handler stub is copied to the general exception vector 0x80000080. The handler counts the
# exceptions in s5, reports CAUSE, EPC, BadVaddr and s7 (four words each, from result word 256 on)
# and returns with RFE to s7, which each case sets before it faults; in every case but the delay
# slots the faulting instruction is the one right before s7.
#
# Results: [0] the exceptions in all; [1] the address of the RAM region; [2..7] the two words of
# RAM, the scratchpad and the I/O region after all the stores; from [8], for each region and base
# in turn, the destination register after each of the seven faulting loads (it is set to
# 0xA5A5A5A5 first) and then three aligned loads beside them (LW +4, LH +6, LHU +2); then the
# destination after the delay-slot load and the three loads of the last cases (their stores
# change nothing to report but the regions).
#include "results.inc"
        .equ    MARK, 0xA5A5A5A5
        .equ    SCRATCH, 0x1F800100
        .equ    IOREGS, 0x1F801030      # two words of memory-control registers that only hold values

        # The base register t5 for each region: built in place, or loaded from the table.
        .macro  base_ram_known
        la      $t5, ram_region
        .endm
        .macro  base_scratch_known
        li      $t5, SCRATCH
        .endm
        .macro  base_io_known
        li      $t5, IOREGS
        .endm
        .macro  base_ram_loaded
        la      $t8, bases
        lw      $t5, 0($t8)
        nop
        .endm
        .macro  base_scratch_loaded
        la      $t8, bases
        lw      $t5, 4($t8)
        nop
        .endm
        .macro  base_io_loaded
        la      $t8, bases
        lw      $t5, 8($t8)
        nop
        .endm

        # A load from \ofs(t5) that must fault; the destination is reported.
        .macro  load_fault insn, ofs, base
        \base
        li      $t1, MARK
        la      $s7, 9f
        \insn   $t1, \ofs($t5)
9:      out     $t1
        .endm
        # A store to \ofs(t5) that must fault.
        .macro  store_fault insn, ofs, base
        \base
        li      $t1, 0x5A5A5A5A
        la      $s7, 9f
        \insn   $t1, \ofs($t5)
9:
        .endm
        # Every misaligned word and halfword access at one base, then three aligned loads.
        .macro  region base
        load_fault lw, 1, \base
        load_fault lw, 2, \base
        load_fault lw, 3, \base
        load_fault lh, 1, \base
        load_fault lh, 3, \base
        load_fault lhu, 1, \base
        load_fault lhu, 3, \base
        store_fault sw, 1, \base
        store_fault sw, 2, \base
        store_fault sw, 3, \base
        store_fault sh, 1, \base
        store_fault sh, 3, \base
        \base
        lw      $t1, 4($t5)
        lh      $t2, 6($t5)
        lhu     $t3, 2($t5)
        out     $t1
        out     $t2
        out     $t3
        .endm

        # The two words at t0 into result words \at and \at + 1 (t9 at the results).
        .macro  report_words at
        lw      $t1, 0($t0)
        lw      $t2, 4($t0)
        sw      $t1, (4 * \at)($t9)
        sw      $t2, (4 * \at + 4)($t9)
        .endm

        .text
        .globl  main
main:
        move    $s0, $ra
        counting_handler_begin stub, 256
        # The words of the scratchpad and I/O regions.
        li      $t0, SCRATCH
        li      $t1, 0x99AABBCC
        sw      $t1, 0($t0)
        li      $t1, 0xDDEEFF00
        sw      $t1, 4($t0)
        li      $t0, IOREGS
        li      $t1, 0x13579BDF
        sw      $t1, 0($t0)
        li      $t1, 0xECA86420
        sw      $t1, 4($t0)
        lui     $fp, 0x8010
        addiu   $fp, $fp, 32            # the loads' reports: result word 8 on

        region  base_ram_known
        region  base_ram_loaded
        region  base_scratch_known
        region  base_scratch_loaded
        region  base_io_known
        region  base_io_loaded

        # A load in a taken branch's delay slot: EPC at the branch (three words before s7), the
        # branch-delay bit set, and the branch does not go to its target.
        base_ram_known
        li      $t1, MARK
        la      $s7, 9f
        beq     $zero, $zero, 8f
        lw      $t1, 2($t5)
8:      addiu   $t1, $zero, 0x0BAD
9:      out     $t1
        # A store in the delay slot of a branch that is not taken: EPC at the branch.
        base_ram_known
        li      $t1, 0x5A5A5A5A
        la      $s7, 9f
        bne     $zero, $zero, 9f
        sw      $t1, 1($t5)
        nop
9:      # A store in a call's delay slot: EPC at the call (two words before s7); nothing is called.
        base_ram_known
        li      $t1, 0x5A5A5A5A
        la      $s7, 9f
        jal     not_called
        sh      $t1, 3($t5)
9:
        # The base aligned, then a load into it (the word holds the region's address + 1).
        base_ram_known
        la      $t8, ram_plus_one
        lw      $t5, 0($t8)
        li      $t1, MARK
        la      $s7, 9f
        lw      $t1, 0($t5)
9:      out     $t1
        # The base aligned, then a word from data added to it (2).
        base_ram_known
        la      $t8, two
        lw      $t6, 0($t8)
        nop
        addu    $t5, $t5, $t6
        li      $t1, MARK
        la      $s7, 9f
        lw      $t1, 0($t5)
9:      out     $t1
        # The base aligned, then 3 added to it.
        base_ram_known
        addiu   $t5, $t5, 3
        li      $t1, 0x5A5A5A5A
        la      $s7, 9f
        sw      $t1, 0($t5)
9:
        # The regions after all the stores, the RAM region's address and the count.
        lui     $t9, 0x8010
        la      $t0, ram_region
        sw      $t0, 4($t9)
        report_words 2
        li      $t0, SCRATCH
        report_words 4
        li      $t0, IOREGS
        report_words 6
        sw      $s5, 0($t9)
        move    $ra, $s0
        jr      $ra
        nop

not_called:
        jr      $ra
        addiu   $t1, $zero, 0x0BAD

stub:   vector_stub handler

handler:
        counting_handler

        .data
        .align  2
ram_region:
        .word   0x11223344, 0x89ABCDEF
bases:  .word   ram_region, SCRATCH, IOREGS
ram_plus_one:
        .word   ram_region + 1
two:    .word   2
