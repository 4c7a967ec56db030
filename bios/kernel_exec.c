/* Programs and root counters: Load, LoadTest, Exec, LoadExec, exit (A0 06/3A/41-43/51) and the
 * root-counter functions (B0 02-06).
 *
 * Load reads a PS-X EXE: its 2048-byte header, then the image to the load address, refusing an
 * image that would overwrite the kernel's 64 KiB of low RAM, run past the end of RAM or land on
 * the shell (which the boot may still need when the load fails). Exec clears the bss, moves to the
 * program's stack and calls its entry; the program returns into Exec, or leaves through exit(). */
#include "kernel.h"

/* Built for size: the kernel, its data and its pool must fit below the first 64 KiB. */
#pragma GCC optimize("Os")

extern u8 OpenBIOS_shell_start[], OpenBIOS_shell_end[];

#define RAM_END 0x200000u
#define LOW_KERNEL_END 0x10000u

static JmpBuf k_exit_buf;
static u8 k_exec_active;
static u32 k_exit_code;

static u32 le32(const u8 *p)
{
    return (u32)p[0] | (u32)p[1] << 8 | (u32)p[2] << 16 | (u32)p[3] << 24;
}

/* Whether [addr, addr + size) is RAM a program may be loaded into. */
static int loadable(u32 addr, u32 size)
{
    u32 p = addr & 0x1FFFFFFF;
    u32 shell_lo = (u32)OpenBIOS_shell_start & 0x1FFFFFFF, shell_hi = (u32)OpenBIOS_shell_end & 0x1FFFFFFF;
    if (p < LOW_KERNEL_END || p >= RAM_END || size > RAM_END - p) return 0;
    return p + size <= shell_lo || p >= shell_hi;
}

/* Reads the header of an executable into info; answers the open descriptor, or -1. */
static int open_exe(const char *name, ExecInfo *info)
{
    static u8 header[128]; /* the words used; the image starts at 2048 */
    int fd = k_open(name, F_READ);
    if (fd < 0) return -1;
    if (k_read(fd, header, 128) != 128 || memcmp(header, "PS-X EXE", 8) != 0 || k_lseek(fd, 2048, 0) != 2048) {
        k_close(fd);
        k_errno = E_INVAL;
        return -1;
    }
    u32 *w = &info->pc0;
    for (u32 i = 0; i < 10; ++i) w[i] = le32(header + 0x10 + 4 * i);
    if (!info->t_size || !loadable(info->t_addr, info->t_size) || (info->b_size && !loadable(info->b_addr, info->b_size))) {
        k_close(fd);
        k_errno = E_INVAL;
        return -1;
    }
    return fd;
}

/* LoadTest: the header only; answers the entry point, 0 on failure. */
u32 k_load_test(const char *name, ExecInfo *info)
{
    int fd = open_exe(name, info);
    if (fd < 0) return 0;
    k_close(fd);
    return info->pc0;
}

/* Load: header and image; answers 1, 0 on failure. */
int k_load(const char *name, ExecInfo *info)
{
    int fd = open_exe(name, info);
    if (fd < 0) return 0;
    int n = k_read(fd, (void *)info->t_addr, info->t_size);
    k_close(fd);
    if (n != (int)info->t_size) {
        k_errno = E_IO;
        return 0;
    }
    k_flush_cache();
    return 1;
}

/* Exec: answers what the program's entry returns, or the code it gave exit(). Both ways end in
 * exit(), which comes back here through k_exit_buf with this call's registers as they were; an
 * outer Exec's buffer is kept meanwhile and put back. */
u32 k_exec(ExecInfo *info, u32 argc, u32 argv)
{
    if (info->b_size) memset((void *)info->b_addr, 0, info->b_size);
    u8 outer = k_exec_active;
    JmpBuf saved;
    memcpy(saved, k_exit_buf, sizeof saved);
    k_exec_active = 1;
    if (k_setjmp(k_exit_buf) == 0) k_call_exec(info, argc, argv);
    u32 result = k_exit_code;
    memcpy(k_exit_buf, saved, sizeof saved);
    k_exec_active = outer;
    return result;
}

/* LoadExec: loads and runs a program on the given stack. */
u32 k_load_exec(const char *name, u32 stack_base, u32 stack_offset)
{
    static ExecInfo info;
    if (!k_load(name, &info)) return 0;
    info.s_addr = stack_base;
    info.s_size = stack_offset;
    return k_exec(&info, 0, 0);
}

/* exit and _exit: back to the Exec that started the program; with none, the machine idles. */
void k_exit(u32 code)
{
    if (k_exec_active) {
        k_exit_code = code;
        OpenBIOS_restore_state(k_exit_buf, 1);
    }
    k_printf("BIOS: exit(%d) with no program running\n", code);
    for (;;) {
    }
}

/* Root counters 0-2; counter 3 stands for the VBlank, which has no registers. The mode bits
 * taken from `flags`: 0x1000 interrupt at the target, 0x0001 counter 2 at a eighth of the clock. */
u32 k_init_timer(u32 t, u32 reload, u32 flags)
{
    if (t > 2) return t == 3;
    u32 mode = 0x0048; /* reset at the target, repeat */
    if (flags & 0x1000) mode |= 0x0010;
    if (t == 2 && (flags & 1)) mode |= 0x0200;
    TIMER_MODE(t) = mode;
    TIMER_TARGET(t) = reload & 0xFFFF;
    TIMER_COUNT(t) = 0;
    return 1;
}

u32 k_get_timer(u32 t)
{
    return t > 2 ? 0 : TIMER_COUNT(t) & 0xFFFF;
}

static u32 timer_line(u32 t)
{
    return t > 2 ? 1u : 0x10u << t;
}

u32 k_enable_timer_irq(u32 t)
{
    if (t > 3) return 0;
    I_MASK = I_MASK | timer_line(t);
    return 1;
}

u32 k_disable_timer_irq(u32 t)
{
    if (t > 3) return 0;
    I_MASK = I_MASK & ~timer_line(t);
    return 1;
}

u32 k_restart_timer(u32 t)
{
    if (t > 2) return t == 3;
    TIMER_COUNT(t) = 0;
    return 1;
}
