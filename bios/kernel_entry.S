/* The kernel's assembly entry points: the exception handler and the return from it, the A0/B0/C0
 * call dispatchers, setjmp and the state-restore routine, critical sections and the thread switch
 * (system calls), the cache flush and the call into a loaded program.
 *
 * The exception handler saves the interrupted state into the current thread's TCB (the word that
 * the pointer at 0x108 names), handles the exception in C on the kernel's exception stack and
 * returns through the TCB with `jr k0; rfe`. It never switches threads itself. */
        .set    noreorder
        .set    noat

        .text

        .globl  OpenBIOS_exception
        .type   OpenBIOS_exception, @function
OpenBIOS_exception:
        lw      $k0, 0x108($zero)
        nop
        lw      $k0, 0($k0)
        nop
        sw      $1, 0x0C($k0)
        sw      $2, 0x10($k0)
        sw      $3, 0x14($k0)
        sw      $4, 0x18($k0)
        sw      $5, 0x1C($k0)
        sw      $6, 0x20($k0)
        sw      $7, 0x24($k0)
        sw      $8, 0x28($k0)
        sw      $9, 0x2C($k0)
        sw      $10, 0x30($k0)
        sw      $11, 0x34($k0)
        sw      $12, 0x38($k0)
        sw      $13, 0x3C($k0)
        sw      $14, 0x40($k0)
        sw      $15, 0x44($k0)
        sw      $16, 0x48($k0)
        sw      $17, 0x4C($k0)
        sw      $18, 0x50($k0)
        sw      $19, 0x54($k0)
        sw      $20, 0x58($k0)
        sw      $21, 0x5C($k0)
        sw      $22, 0x60($k0)
        sw      $23, 0x64($k0)
        sw      $24, 0x68($k0)
        sw      $25, 0x6C($k0)
        sw      $27, 0x74($k0)
        sw      $28, 0x78($k0)
        sw      $29, 0x7C($k0)
        sw      $30, 0x80($k0)
        sw      $31, 0x84($k0)
        mfhi    $v0
        mflo    $v1
        sw      $v0, 0x8C($k0)
        sw      $v1, 0x90($k0)
        mfc0    $v0, $14
        mfc0    $v1, $12
        mfc0    $a1, $13
        sw      $v0, 0x88($k0)
        sw      $v1, 0x94($k0)
        sw      $a1, 0x98($k0)
        la      $sp, OpenBIOS_exception_stack
        move    $fp, $sp
        jal     k_exception_main
        move    $a0, $k0
        j       k_return_from_exception
        nop
        .size   OpenBIOS_exception, . - OpenBIOS_exception

/* ReturnFromException: the registers, hi, lo and SR of the current TCB, then `jr k0; rfe` to the
 * TCB's resume address. SR is put back as it was saved (mode stack pushed), so interrupts stay off
 * until the RFE pops it. */
        .globl  k_return_from_exception
        .type   k_return_from_exception, @function
k_return_from_exception:
        lw      $k0, 0x108($zero)
        nop
        lw      $k0, 0($k0)
        nop
        lw      $v0, 0x8C($k0)
        lw      $v1, 0x90($k0)
        mthi    $v0
        mtlo    $v1
        lw      $v0, 0x94($k0)
        nop
        mtc0    $v0, $12
        lw      $1, 0x0C($k0)
        lw      $2, 0x10($k0)
        lw      $3, 0x14($k0)
        lw      $4, 0x18($k0)
        lw      $5, 0x1C($k0)
        lw      $6, 0x20($k0)
        lw      $7, 0x24($k0)
        lw      $8, 0x28($k0)
        lw      $9, 0x2C($k0)
        lw      $10, 0x30($k0)
        lw      $11, 0x34($k0)
        lw      $12, 0x38($k0)
        lw      $13, 0x3C($k0)
        lw      $14, 0x40($k0)
        lw      $15, 0x44($k0)
        lw      $16, 0x48($k0)
        lw      $17, 0x4C($k0)
        lw      $18, 0x50($k0)
        lw      $19, 0x54($k0)
        lw      $20, 0x58($k0)
        lw      $21, 0x5C($k0)
        lw      $22, 0x60($k0)
        lw      $23, 0x64($k0)
        lw      $24, 0x68($k0)
        lw      $25, 0x6C($k0)
        lw      $27, 0x74($k0)
        lw      $28, 0x78($k0)
        lw      $29, 0x7C($k0)
        lw      $30, 0x80($k0)
        lw      $31, 0x84($k0)
        lw      $k0, 0x88($k0)
        nop
        jr      $k0
        rfe
        .size   k_return_from_exception, . - k_return_from_exception

/* The state-restore routine: takes ra, sp, fp, s0-s7 and gp from a saved state and returns into
 * it with v0 = a1. longjmp and the exception hook (HookEntryInt) leave through here. */
        .globl  OpenBIOS_restore_state
        .type   OpenBIOS_restore_state, @function
OpenBIOS_restore_state:
        lw      $ra, 0($a0)
        lw      $sp, 4($a0)
        lw      $fp, 8($a0)
        lw      $s0, 12($a0)
        lw      $s1, 16($a0)
        lw      $s2, 20($a0)
        lw      $s3, 24($a0)
        lw      $s4, 28($a0)
        lw      $s5, 32($a0)
        lw      $s6, 36($a0)
        lw      $s7, 40($a0)
        lw      $gp, 44($a0)
        move    $v0, $a1
        jr      $ra
        nop
        .size   OpenBIOS_restore_state, . - OpenBIOS_restore_state

        .globl  k_setjmp
        .type   k_setjmp, @function
k_setjmp:
        sw      $ra, 0($a0)
        sw      $sp, 4($a0)
        sw      $fp, 8($a0)
        sw      $s0, 12($a0)
        sw      $s1, 16($a0)
        sw      $s2, 20($a0)
        sw      $s3, 24($a0)
        sw      $s4, 28($a0)
        sw      $s5, 32($a0)
        sw      $s6, 36($a0)
        sw      $s7, 40($a0)
        sw      $gp, 44($a0)
        jr      $ra
        move    $v0, $zero
        .size   k_setjmp, . - k_setjmp

/* The event-delivery anchor: when the runtime answers DeliverEvent itself, an event handler it
 * calls returns here, which ends that call. Nothing else jumps here. */
        .globl  OpenBIOS_event_anchor
        .type   OpenBIOS_event_anchor, @function
OpenBIOS_event_anchor:
        jr      $ra
        nop
        .size   OpenBIOS_event_anchor, . - OpenBIOS_event_anchor

/* The call dispatchers the vectors at 0xA0, 0xB0 and 0xC0 lead to: t1 is the function number;
 * t0 and t2 are free to use, every other register is the caller's. A number past the table, or
 * an entry this BIOS does not provide, goes to k_unprovided (vector, number), which reports it
 * once and answers -1. */
        .macro  DISPATCHER name, table, count, vector
        .globl  k_\name\()_dispatch
        .type   k_\name\()_dispatch, @function
k_\name\()_dispatch:
        sltiu   $t2, $t1, \count
        beq     $t2, $zero, k_\name\()_unprovided
        sll     $t2, $t1, 2
        la      $t0, \table
        addu    $t0, $t0, $t2
        lw      $t0, 0($t0)
        nop
        jr      $t0
        nop
        .size   k_\name\()_dispatch, . - k_\name\()_dispatch

        .globl  k_\name\()_unprovided
        .type   k_\name\()_unprovided, @function
k_\name\()_unprovided:
        move    $a1, $t1
        j       k_unprovided
        li      $a0, \vector
        .size   k_\name\()_unprovided, . - k_\name\()_unprovided
        .endm

        DISPATCHER a0, 0x80000200, 0xC0, 0xA0
        DISPATCHER b0, k_b0_table, 0x60, 0xB0
        DISPATCHER c0, k_c0_table, 0x20, 0xC0

/* Critical sections are system calls 1 and 2; enter answers whether interrupts were enabled. */
        .globl  k_enter_critical
        .type   k_enter_critical, @function
k_enter_critical:
        li      $a0, 1
        syscall
        jr      $ra
        nop
        .size   k_enter_critical, . - k_enter_critical

        .globl  k_exit_critical
        .type   k_exit_critical, @function
k_exit_critical:
        li      $a0, 2
        syscall
        jr      $ra
        nop
        .size   k_exit_critical, . - k_exit_critical

        .globl  k_get_sr
        .type   k_get_sr, @function
k_get_sr:
        mfc0    $v0, $12
        jr      $ra
        nop
        .size   k_get_sr, . - k_get_sr

        .globl  k_set_sr
        .type   k_set_sr, @function
k_set_sr:
        mtc0    $a0, $12
        jr      $ra
        nop
        .size   k_set_sr, . - k_set_sr

/* ChangeTh (B0 10): switch to the thread of handle a0 by system call 3 with a1 = its TCB. A leaf
 * without a stack frame, so the thread left resumes at its caller's return address (ra) with
 * v0 = 1. A handle that names no thread in use answers 0 without a switch. */
        .globl  k_change_thread
        .type   k_change_thread, @function
k_change_thread:
        andi    $t0, $a0, 0xFFFF
        sll     $t1, $t0, 6
        sll     $t0, $t0, 7
        addu    $t0, $t0, $t1
        lw      $t1, 0x114($zero)
        nop
        sltu    $t2, $t0, $t1
        beq     $t2, $zero, 1f
        nop
        lw      $t1, 0x110($zero)
        nop
        addu    $a1, $t1, $t0
        lw      $t2, 0($a1)
        li      $t3, 0x4000
        bne     $t2, $t3, 1f
        nop
        li      $a0, 3
        li      $v0, 1
        syscall
        jr      $ra
        nop
1:      jr      $ra
        move    $v0, $zero
        .size   k_change_thread, . - k_change_thread

/* FlushCache (A0 44): invalidate every instruction-cache line by storing to the 256 lines with the
 * cache isolated and the tag test on. Interrupts stay off meanwhile, and nothing but those stores
 * may write memory while the cache is isolated, so this is a leaf working in registers only. */
        .globl  k_flush_cache
        .type   k_flush_cache, @function
k_flush_cache:
        mfc0    $t0, $12
        lui     $t1, 0xFFFE
        lw      $t2, 0x130($t1)
        li      $t3, -2
        and     $t4, $t0, $t3
        mtc0    $t4, $12
        li      $t3, 0x804
        sw      $t3, 0x130($t1)
        lui     $t3, 0x0001
        or      $t4, $t4, $t3
        mtc0    $t4, $12
        move    $t5, $zero
        li      $t6, 0x1000
1:      sw      $zero, 0($t5)
        addiu   $t5, $t5, 16
        bne     $t5, $t6, 1b
        nop
        xor     $t4, $t4, $t3
        mtc0    $t4, $12
        sw      $t2, 0x130($t1)
        mtc0    $t0, $12
        jr      $ra
        nop
        .size   k_flush_cache, . - k_flush_cache

/* Enters a loaded program: a0 = its ExecInfo, a1 = argc, a2 = argv. The caller's sp, fp, gp, ra
 * and s0 are kept in the ExecInfo's save area. The program starts on s_addr + s_size when s_addr
 * is set, else on the caller's stack, with fp = sp, gp = gp0, a0 = argc, a1 = argv, s0 = the
 * ExecInfo, t9 = the entry, ra back here and every other register (k0 and k1 aside, hi and lo
 * too) zero, so that what it finds does not depend on the code that ran before. It never returns
 * to its caller: a program that returns ends as one that calls exit() with what it returned,
 * back to the Exec that started it (k_exec keeps the way there, nested calls each their own). */
        .globl  k_call_exec
        .type   k_call_exec, @function
k_call_exec:
        sw      $sp, 40($a0)
        sw      $fp, 44($a0)
        sw      $gp, 48($a0)
        sw      $ra, 52($a0)
        sw      $s0, 56($a0)
        move    $s0, $a0
        lw      $t0, 32($a0)
        lw      $t1, 36($a0)
        beq     $t0, $zero, 1f
        addu    $t0, $t0, $t1
        move    $sp, $t0
1:      move    $fp, $sp
        lw      $gp, 4($s0)
        lw      $t9, 0($s0)
        move    $a0, $a1
        move    $a1, $a2
        mthi    $zero
        mtlo    $zero
        move    $1, $zero
        move    $v0, $zero
        move    $v1, $zero
        move    $a2, $zero
        move    $a3, $zero
        move    $t0, $zero
        move    $t1, $zero
        move    $t2, $zero
        move    $t3, $zero
        move    $t4, $zero
        move    $t5, $zero
        move    $t6, $zero
        move    $t7, $zero
        move    $t8, $zero
        move    $s1, $zero
        move    $s2, $zero
        move    $s3, $zero
        move    $s4, $zero
        move    $s5, $zero
        move    $s6, $zero
        jalr    $t9
        move    $s7, $zero
        j       k_exit
        move    $a0, $v0
        .size   k_call_exec, . - k_call_exec
