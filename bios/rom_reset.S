/* Reset entry and boot-time exception handler of the OpenBIOS ROM.
 *
 * The CPU starts at 0xBFC00000 with BEV set, so until the kernel is installed every exception
 * enters 0xBFC00180. The reset code copies the kernel, the shell and the initialised data from the
 * ROM to RAM, clears the bss, sets up the boot stack in low RAM and calls the boot sequence in C,
 * which never returns. Only plain word copies happen before C runs: no C code may be called before
 * the kernel it relies on (memcpy and friends) sits in RAM. */
        .set    noreorder
        .set    noat

        .section .rom.reset, "ax"
        .globl  OpenBIOS_reset
        .type   OpenBIOS_reset, @function
OpenBIOS_reset:
        lui     $t0, 0x0040             /* BEV on, interrupts off, kernel mode */
        mtc0    $t0, $12
        mtc0    $zero, $13
        la      $sp, OpenBIOS_boot_stack

        la      $a0, OpenBIOS_kernel_start
        la      $a1, OpenBIOS_kernel_end
        la      $a2, OpenBIOS_kernel_rom
        bal     rom_copy_words
        nop
        la      $a0, OpenBIOS_shell_start
        la      $a1, OpenBIOS_shell_end
        la      $a2, OpenBIOS_shell_rom
        bal     rom_copy_words
        nop
        la      $a0, OpenBIOS_data_start
        la      $a1, OpenBIOS_data_end
        la      $a2, OpenBIOS_data_rom
        bal     rom_copy_words
        nop
        la      $a0, OpenBIOS_bss_start
        la      $a1, OpenBIOS_bss_end
1:      sltu    $t0, $a0, $a1
        beq     $t0, $zero, 2f
        nop
        sw      $zero, 0($a0)
        b       1b
        addiu   $a0, $a0, 4
2:      la      $t9, rom_boot_main      /* a long call: the boot sequence is C code in the ROM */
        jalr    $t9
        nop
3:      b       3b
        nop
        .size   OpenBIOS_reset, . - OpenBIOS_reset

/* Copies the words from a2 to [a0, a1); a0 and a1 are multiples of 16. A leaf: returns through ra. */
        .type   rom_copy_words, @function
rom_copy_words:
1:      sltu    $t0, $a0, $a1
        beq     $t0, $zero, 2f
        nop
        lw      $t1, 0($a2)
        addiu   $a2, $a2, 4
        sw      $t1, 0($a0)
        b       1b
        addiu   $a0, $a0, 4
2:      jr      $ra
        nop
        .size   rom_copy_words, . - rom_copy_words

/* Boot-time exceptions (BEV set). Interrupts stay disabled until the kernel is installed, so the
 * only exception that can arrive is a system call made during boot: return past it. Anything
 * else returns to the instruction that was interrupted. */
        .section .rom.bev, "ax"
        .globl  OpenBIOS_rom_exception
        .type   OpenBIOS_rom_exception, @function
OpenBIOS_rom_exception:
        mfc0    $k1, $13
        mfc0    $k0, $14
        andi    $k1, $k1, 0x7C
        xori    $k1, $k1, 0x20          /* exception code 8: system call */
        bne     $k1, $zero, 1f
        nop
        addiu   $k0, $k0, 4
1:      jr      $k0
        rfe
        .size   OpenBIOS_rom_exception, . - OpenBIOS_rom_exception
