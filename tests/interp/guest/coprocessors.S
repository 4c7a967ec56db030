# Which coprocessor words raise coprocessor unusable under which status register, as the
# program's own exception handler sees it.
#
# Each case sets SR, runs one coprocessor word and reports four words from result word 0 on: the
# exceptions it raised (0 or 1), CAUSE and EPC as the handler saw them (0 when none was raised)
# and the address of the word. The handler counts in s5, keeps CAUSE in s3 and EPC in s4, clears
# the previous kernel/user bit so that its RFE comes back in kernel mode, and returns to s7, past
# the word. The cases, in order (tests/interp/programs/coprocessors_test.cpp lists them):
#   kernel mode:  LWC0 and SWC0 without CU0, LWC0 with CU0, MFC0, MTC0, RFE and an ignored COP0
#                 word without CU0; a COP1 word, LWC1 and SWC1 without and with CU1; a COP3 word,
#                 LWC3 and SWC3 without and with CU3; MFC2, a GTE command, LWC2 and SWC2 without
#                 CU2, MFC2 with it
#   user mode:    MFC0, MTC0, RFE, an ignored COP0 word and LWC0 without CU0; MFC0 with CU0; a
#                 COP1 word with CU1 (and CU0)
#   a COP1 word without CU1 in the delay slot of a branch (the address reported is the branch's)
# then the total of exceptions, and MFC2 of a value moved into the GTE with CU2 set.
#include "results.inc"

# One case: SR = \sr, then the word \insn; the case goes on past it. The SR of a case that raises
# nothing in user mode keeps CU0, so that the case can put SR back.
        .macro  cop_case sr, insn
        move    $s3, $zero
        move    $s4, $zero
        move    $t4, $s5
        la      $s7, .Lend\@
        li      $t0, \sr
        mtc0    $t0, $12
        nop
.Lat\@:
        .word   \insn
.Lend\@:
        mtc0    $zero, $12
        nop
        subu    $t4, $s5, $t4
        out     $t4
        out     $s3
        out     $s4
        la      $t1, .Lat\@
        out     $t1
        .endm

        .text
        .globl  main
main:
        results_begin
        move    $s0, $ra
        install_vector stub
        move    $s5, $zero
        lui     $s6, 0x8010
        addiu   $s6, $s6, 0x400         # the word LWC2 and SWC2 would read and write

        # kernel mode
        cop_case 0x00000000, 0xC0050000 # lwc0 $5, 0($zero)
        cop_case 0x00000000, 0xE0060000 # swc0 $6, 0($zero)
        cop_case 0x10000000, 0xC0050000
        cop_case 0x00000000, 0x40096000 # mfc0 $t1, $12
        cop_case 0x00000000, 0x40801800 # mtc0 $zero, $3
        cop_case 0x00000000, 0x42000010 # rfe
        cop_case 0x00000000, 0x42000001 # tlbr: ignored
        cop_case 0x00000000, 0x44000000 # mfc1 $zero, $0
        cop_case 0x00000000, 0xC4050000 # lwc1 $5, 0($zero)
        cop_case 0x00000000, 0xE4060000 # swc1 $6, 0($zero)
        cop_case 0x20000000, 0x44000000
        cop_case 0x20000000, 0xC4050000
        cop_case 0x20000000, 0xE4060000
        cop_case 0x00000000, 0x4C000000 # mfc3 $zero, $0
        cop_case 0x00000000, 0xCC050000 # lwc3 $5, 0($zero)
        cop_case 0x00000000, 0xEC060000 # swc3 $6, 0($zero)
        cop_case 0x80000000, 0x4C000000
        cop_case 0x80000000, 0xCC050000
        cop_case 0x80000000, 0xEC060000
        cop_case 0x00000000, 0x48090000 # mfc2 $t1, $0
        cop_case 0x00000000, 0x4A180001 # rtps
        cop_case 0x00000000, 0xCAC50000 # lwc2 $5, 0($s6)
        cop_case 0x00000000, 0xEAC60000 # swc2 $6, 0($s6)
        cop_case 0x40000000, 0x48090000
        # user mode
        cop_case 0x00000002, 0x40096000
        cop_case 0x00000002, 0x40801800
        cop_case 0x00000002, 0x42000010
        cop_case 0x00000002, 0x42000001
        cop_case 0x00000002, 0xC0050000
        cop_case 0x10000002, 0x40096000
        cop_case 0x30000002, 0x44000000

        # A COP1 word without CU1 in a branch's delay slot.
        move    $s3, $zero
        move    $s4, $zero
        move    $t4, $s5
        la      $s7, 2f
        mtc0    $zero, $12
        nop
1:      b       2f
        .word   0x44000000
2:      subu    $t4, $s5, $t4
        out     $t4
        out     $s3
        out     $s4
        la      $t1, 1b
        out     $t1

        out     $s5
        # With CU2 the GTE answers: a value moved into IR1 (9) comes back.
        lui     $t0, 0x4000
        mtc0    $t0, $12
        nop
        li      $t1, 0x1234
        mtc2    $t1, $9
        nop
        nop
        mfc2    $t2, $9
        nop
        out     $t2
        mtc0    $zero, $12
        nop

        move    $ra, $s0
        jr      $ra
        nop

stub:   vector_stub handler

handler:
        mfc0    $s3, $13
        mfc0    $s4, $14
        addiu   $s5, $s5, 1
        mfc0    $k0, $12
        nop
        li      $k1, ~8                 # the previous mode back to kernel
        and     $k0, $k0, $k1
        mtc0    $k0, $12
        jr      $s7
        rfe
