# ALU, shifts, immediates, multiply/divide and their edge cases; ADD/ADDI/SUB wrap without a trap.
#include "results.inc"
        .text
        .globl  main
main:
        results_begin
        li      $t0, 0x7FFFFFFF
        li      $t1, 1
        add     $t2, $t0, $t1
        out     $t2
        addi    $t2, $t0, 1
        out     $t2
        li      $t3, 0x80000000
        sub     $t2, $t3, $t1
        out     $t2
        subu    $t2, $zero, $t1
        out     $t2
        li      $t0, 0xF0F0F0F0
        li      $t1, 0x0FF00FF0
        and     $t2, $t0, $t1
        out     $t2
        or      $t2, $t0, $t1
        out     $t2
        xor     $t2, $t0, $t1
        out     $t2
        nor     $t2, $t0, $t1
        out     $t2
        andi    $t2, $t0, 0xFFFF
        out     $t2
        ori     $t2, $zero, 0x8000
        out     $t2
        xori    $t2, $t0, 0xFFFF
        out     $t2
        slt     $t2, $t3, $t1
        out     $t2
        sltu    $t2, $t3, $t1
        out     $t2
        slti    $t2, $t3, -1
        out     $t2
        sltiu   $t2, $t1, -1
        out     $t2
        lui     $t2, 0x8001
        out     $t2
        li      $t0, 0x80000011
        sll     $t2, $t0, 4
        out     $t2
        srl     $t2, $t0, 4
        out     $t2
        sra     $t2, $t0, 4
        out     $t2
        li      $t1, 36
        sllv    $t2, $t0, $t1
        out     $t2
        srlv    $t2, $t0, $t1
        out     $t2
        srav    $t2, $t0, $t1
        out     $t2
        addu    $zero, $t0, $t0         # r0 stays 0
        out     $zero
        # multiply and divide
        li      $t0, -7
        li      $t1, 2
        mult    $t0, $t1
        mfhi    $t2
        out     $t2
        mflo    $t2
        out     $t2
        multu   $t0, $t1
        mfhi    $t2
        out     $t2
        mflo    $t2
        out     $t2
        div     $zero, $t0, $t1
        mfhi    $t2
        out     $t2
        mflo    $t2
        out     $t2
        li      $t0, -5
        div     $zero, $t0, $zero
        mfhi    $t2
        out     $t2
        mflo    $t2
        out     $t2
        li      $t0, 5
        div     $zero, $t0, $zero
        mfhi    $t2
        out     $t2
        mflo    $t2
        out     $t2
        divu    $zero, $t0, $zero
        mfhi    $t2
        out     $t2
        mflo    $t2
        out     $t2
        li      $t0, 0x80000000
        li      $t1, -1
        div     $zero, $t0, $t1
        mfhi    $t2
        out     $t2
        mflo    $t2
        out     $t2
        divu    $zero, $t0, $t1
        mfhi    $t2
        out     $t2
        mflo    $t2
        out     $t2
        li      $t0, 0x1234
        mthi    $t0
        mtlo    $t1
        mfhi    $t2
        out     $t2
        mflo    $t2
        out     $t2
        jr      $ra
        nop
