# System calls in branch delay slots, as the program's own exception handler sees them: each
# exception is the transfer's (EPC at the transfer, CAUSE's branch-delay bit set), in the slot of a
# taken branch, of a branch not taken and of a call, so a handler that returned to EPC would run
# the transfer again. And a system call the core answers itself (1, enter a critical section) in a
# slot leaves CAUSE as the last exception left it.
#
# A handler stub is copied to the general exception vector 0x80000080. The handler counts the
# exceptions in s5, reports CAUSE, EPC, BadVaddr and s7 (four words each, from result word 8 on)
# and returns with RFE to s7, which each case sets before its system call.
#
# Results: [0] the exceptions in all; [1..3] the addresses of the three transfers; [4] CAUSE before
# and [5] after the answered system call, [6] what it answered.
#include "results.inc"
        .text
        .globl  main
main:
        move    $s0, $ra
        counting_handler_begin stub, 8
        li      $a0, 0x10               # a call the core does not answer itself

        la      $s7, 1f
taken:  beq     $zero, $zero, 1f
        syscall
        nop
1:      la      $s7, 2f
untaken:
        bne     $zero, $zero, 2f
        syscall
        nop
2:      la      $s7, 3f
call:   jal     not_called
        syscall
3:      # The answered call in a taken branch's slot.
        mfc0    $t0, $13
        li      $a0, 1
        li      $v0, 0x5A
        beq     $zero, $zero, 4f
        syscall
        nop
4:      mfc0    $t1, $13
        move    $t2, $v0

        lui     $t9, 0x8010
        sw      $s5, 0($t9)
        la      $t3, taken
        sw      $t3, 4($t9)
        la      $t3, untaken
        sw      $t3, 8($t9)
        la      $t3, call
        sw      $t3, 12($t9)
        sw      $t0, 16($t9)
        sw      $t1, 20($t9)
        sw      $t2, 24($t9)
        move    $ra, $s0
        jr      $ra
        nop

not_called:
        jr      $ra
        li      $s5, 0x0BAD

stub:   vector_stub handler

handler:
        counting_handler
