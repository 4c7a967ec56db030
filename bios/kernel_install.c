/* Installing the kernel once the ROM has copied it to RAM: the jump vectors at 0x80 (exceptions)
 * and 0xA0/0xB0/0xC0 (calls), the call tables, the interrupt chains with the kernel's own entries,
 * the kernel variables, the default configuration (16 event blocks, 4 threads) and the file
 * descriptors. The boot code clears BEV afterwards, so
 * exceptions reach the handler named at 0x80 from then on. */
#include "kernel.h"

/* Built for size: the kernel, its data and its pool must fit below the first 64 KiB. */
#pragma GCC optimize("Os")

/* Four words at `at`: lui reg, hi; addiu reg, reg, lo; jr reg; nop. */
void k_write_jump(u32 at, u32 reg, u32 target)
{
    volatile u32 *w = (volatile u32 *)at;
    u32 hi = (target + 0x8000) >> 16, lo = target & 0xFFFF;
    w[0] = 0x3C000000u | reg << 16 | hi;
    w[1] = 0x24000000u | reg << 21 | reg << 16 | lo;
    w[2] = reg << 21 | 0x08;
    w[3] = 0;
}

/* init_a0_b0_c0_vectors (A0 45): the three call vectors written anew. */
void k_install_call_vectors(void)
{
    k_write_jump(0x800000A0, 8, (u32)k_a0_dispatch);
    k_write_jump(0x800000B0, 8, (u32)k_b0_dispatch);
    k_write_jump(0x800000C0, 8, (u32)k_c0_dispatch);
}

/* InstallExceptionHandlers (C 07): the exception vector leads to the handler the C0 table names
 * (entry 6, ExceptionHandler). */
void k_install_exception_vector(void)
{
    k_write_jump(0x80000080, 26, (u32)k_c0_table[6]);
}

void k_install(void)
{
    k_write_jump(0x80000080, 26, (u32)OpenBIOS_exception);
    k_install_call_vectors();
    for (u32 a = 0x80000100; a < 0x80000200; a += 4) REG32(a) = 0;
    k_tables_install();
    k_interrupts_install();
    k_pads_started = 0;
    k_set_conf(16, 4, 0x801FFF00);
    k_files_reset();
}
