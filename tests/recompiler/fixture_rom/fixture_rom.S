/* A small BIOS ROM for the recompiler's tests, laid out like a real one: reset code running from
 * the ROM copies a kernel to low RAM and a shell to high RAM, installs the general exception
 * vector, clears BEV and calls the shell; the shell makes a system call (the kernel's handler
 * counts it and returns with `jr k0; rfe`), calls kernel functions and a function of its own, and
 * returns; the reset code then jumps to address 0, which leaves nothing for the dispatcher to run.
 *
 * Results go to 0x80100000 (see fixture_rom_test.cpp for what each word holds):
 *   +0x00 kernel_sum(10)              +0x04 shell_double(+0x00)   +0x08 reset saw the shell return
 *   +0x0C kernel_load_use             +0x10 restore-state result  +0x40 exceptions taken
 *   +0x44 CAUSE of the last exception +0x48 EPC of the last exception (an interrupt returns there,
 *   a system call after it)           +0x50..0x58 rom_work's three blocks
 * The marker symbols (OpenBIOS_*) are the ones the ROM tools and the recompiler read. */
        .set    noreorder
        .set    noat

/* ---- ROM ---------------------------------------------------------------------------------- */

        .section .rom.reset, "ax"
        .globl  OpenBIOS_reset
        .type   OpenBIOS_reset, @function
OpenBIOS_reset:
        lui     $sp, 0x801F
        ori     $sp, $sp, 0xFF00
        la      $a0, OpenBIOS_kernel_start
        la      $a1, OpenBIOS_kernel_end
        la      $a2, OpenBIOS_kernel_rom
        bal     rom_copy
        nop
        la      $a0, OpenBIOS_shell_start
        la      $a1, OpenBIOS_shell_end
        la      $a2, OpenBIOS_shell_rom
        bal     rom_copy
        nop
        /* The vector: lui k0, hi(handler); addiu k0, k0, lo(handler); jr k0; nop */
        la      $t0, OpenBIOS_exception
        li      $t1, 0x8000
        addu    $t1, $t0, $t1
        srl     $t1, $t1, 16
        lui     $t2, 0x3C1A
        or      $t2, $t2, $t1
        andi    $t1, $t0, 0xFFFF
        lui     $t3, 0x275A
        or      $t3, $t3, $t1
        lui     $t4, 0x8000
        sw      $t2, 0x80($t4)
        sw      $t3, 0x84($t4)
        li      $t1, 0x03400008
        sw      $t1, 0x88($t4)
        sw      $zero, 0x8C($t4)
        mtc0    $zero, $12              /* BEV off, interrupts off */
        la      $t9, OpenBIOS_shell_entry
        jalr    $t9
        nop
        lui     $t0, 0x8010
        li      $t1, 1
        sw      $t1, 8($t0)
        jr      $zero                   /* nothing left to run */
        nop
        .size   OpenBIOS_reset, . - OpenBIOS_reset

/* Copies words from a2 to [a0, a1). */
        .type   rom_copy, @function
rom_copy:
1:      lw      $t0, 0($a2)
        addiu   $a2, $a2, 4
        sw      $t0, 0($a0)
        addiu   $a0, $a0, 4
        bne     $a0, $a1, 1b
        nop
        jr      $ra
        nop
        .size   rom_copy, . - rom_copy

/* Three blocks that report through 0x80100050..58: t0 set in the first, stored by the second; then
 * nothing is left to run. */
        .globl  rom_work
        .type   rom_work, @function
rom_work:
        lui     $t2, 0x8010
        ori     $t0, $zero, 0x1111
        b       1f
        sw      $t0, 0x50($t2)
1:      sw      $t0, 0x54($t2)
        b       2f
        nop
2:      ori     $t1, $zero, 3
        sw      $t1, 0x58($t2)
        jr      $zero
        nop
        .size   rom_work, . - rom_work

        .section .rom.bev, "ax"
        .type   rom_bev_handler, @function
rom_bev_handler:
        mfc0    $k0, $14
        nop
        addiu   $k0, $k0, 4
        jr      $k0
        rfe
        .size   rom_bev_handler, . - rom_bev_handler

/* ---- kernel (runs at 0x80000500) ------------------------------------------------------------- */

        .section .kernel.text, "ax"
        .globl  OpenBIOS_exception
        .type   OpenBIOS_exception, @function
OpenBIOS_exception:
        lui     $k1, 0x8010
        lw      $k0, 0x40($k1)
        nop
        addiu   $k0, $k0, 1
        sw      $k0, 0x40($k1)
        mfc0    $k0, $13
        nop
        sw      $k0, 0x44($k1)
        andi    $k0, $k0, 0x7C
        bne     $k0, $zero, 1f          /* not an interrupt: a system call */
        mfc0    $k0, $14
        lui     $k1, 0x1F80             /* an interrupt: acknowledge every line, return to EPC */
        sw      $zero, 0x1070($k1)
        lui     $k1, 0x8010
        sw      $k0, 0x48($k1)
        jr      $k0
        rfe
1:      sw      $k0, 0x48($k1)
        addiu   $k0, $k0, 4
        jr      $k0
        rfe
        .size   OpenBIOS_exception, . - OpenBIOS_exception

/* v0 = 1 + 2 + ... + a0 */
        .globl  kernel_sum
        .type   kernel_sum, @function
kernel_sum:
        move    $v0, $zero
1:      addu    $v0, $v0, $a0
        addiu   $a0, $a0, -1
        bgtz    $a0, 1b
        nop
        jr      $ra
        nop
        .size   kernel_sum, . - kernel_sum

/* A load whose value is used by the very next instruction: translated kernel code has no load
 * delay, so v0 is the loaded word. */
        .globl  kernel_load_use
        .type   kernel_load_use, @function
kernel_load_use:
        li      $v0, 0x1111
        lw      $v0, 0($a0)
        addu    $v1, $v0, $zero
        jr      $ra
        move    $v0, $v1
        .size   kernel_load_use, . - kernel_load_use

/* Returns into the state saved at a0 (ra, sp) with v0 = a1. */
        .globl  OpenBIOS_restore_state
        .type   OpenBIOS_restore_state, @function
OpenBIOS_restore_state:
        lw      $ra, 0($a0)
        lw      $sp, 4($a0)
        move    $v0, $a1
        jr      $ra
        nop
        .size   OpenBIOS_restore_state, . - OpenBIOS_restore_state

/* A word load from a0 + 1: misaligned unless a0 is odd. */
        .globl  kernel_misaligned
        .type   kernel_misaligned, @function
kernel_misaligned:
        lw      $v0, 1($a0)
        jr      $ra
        nop
        .size   kernel_misaligned, . - kernel_misaligned

        .globl  OpenBIOS_event_anchor
        .type   OpenBIOS_event_anchor, @function
OpenBIOS_event_anchor:
        jr      $ra
        nop
        .size   OpenBIOS_event_anchor, . - OpenBIOS_event_anchor

/* ---- shell (runs at 0x80030000) -------------------------------------------------------------- */

        .section .shell.text, "ax"
        .globl  OpenBIOS_shell_entry
        .type   OpenBIOS_shell_entry, @function
OpenBIOS_shell_entry:
        addiu   $sp, $sp, -32
        sw      $ra, 28($sp)
        sw      $s0, 24($sp)
        lui     $s0, 0x8010
        li      $a0, 0x10               /* not a call the runtime answers: the handler runs */
        syscall
        li      $a0, 10
        la      $t9, kernel_sum
        jalr    $t9
        nop
        sw      $v0, 0($s0)
        jal     shell_double
        move    $a0, $v0
        sw      $v0, 4($s0)
        addiu   $a0, $s0, 0x80
        li      $t0, 0x5A5A0001
        sw      $t0, 0($a0)
        la      $t9, kernel_load_use
        jalr    $t9
        nop
        sw      $v0, 0xC($s0)
        /* restore_state returns to the saved ra (here: just after the call) with v0 = a1 */
        addiu   $a0, $sp, 8
        la      $t0, 1f
        sw      $t0, 0($a0)
        sw      $sp, 4($a0)
        li      $a1, 77
        la      $t9, OpenBIOS_restore_state
        jr      $t9
        nop
1:      sw      $v0, 0x10($s0)
        lw      $ra, 28($sp)
        lw      $s0, 24($sp)
        jr      $ra
        addiu   $sp, $sp, 32
        .size   OpenBIOS_shell_entry, . - OpenBIOS_shell_entry

        .type   shell_double, @function
shell_double:
        jr      $ra
        sll     $v0, $a0, 1
        .size   shell_double, . - shell_double
