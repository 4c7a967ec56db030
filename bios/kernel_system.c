/* The kernel's system functions of the call tables that belong to no device: the entries that
 * answer 0, the system error stops, memory size and system information, the reboot, the console's
 * input buffers and redirection, and the call-table upkeep (AdjustA0Table). */
#include "kernel.h"

/* Built for size: the kernel, its data and its pool must fit below the first 64 KiB. */
#pragma GCC optimize("Os")

/* The entries that do nothing and answer 0. */
u32 k_return_zero(void)
{
    return 0;
}

/* SystemError (A0 A1), ioabort_raw (A0 B2), _ioabort (C 19) and SystemErrorUnresolvedException
 * (A0 40) called outside the exception handler: the console stops there for good; the message says
 * why. */
static void __attribute__((noreturn)) k_halt(void)
{
    k_enter_critical();
    for (;;) {
    }
}

/* The exception handler calls A0 40 for an exception nothing takes: this one reports it and lets
 * the thread go on at the next word. Called from anywhere else, it stops the console. */
void k_unresolved_exception(void)
{
    if (k_unresolved_pending) {
        Tcb *tcb = k_pcb;
        k_printf("BIOS: exception %u at %08x\n", (tcb->cause >> 2) & 0x1F, tcb->pc);
        tcb->pc += 4;
        return;
    }
    k_printf("BIOS: unresolved exception, system stopped\n");
    k_halt();
}

void k_system_error(u32 type, u32 code)
{
    k_printf("BIOS: system error %c %X, system stopped\n", (int)type, code);
    k_halt();
}

void k_ioabort_raw(u32 param)
{
    k_printf("BIOS: I/O abort %d, system stopped\n", param);
    k_halt();
}

void k_ioabort(const char *text1, const char *text2)
{
    k_printf("BIOS: I/O abort: %s %s, system stopped\n", text1 ? text1 : "", text2 ? text2 : "");
    k_halt();
}

/* GetSysSp (A0 52): the stack top that SetConf set (the one programs start with). */
u32 k_get_sys_sp(void)
{
    return k_stack_top;
}

/* SetMem (A0 9F): 2 or 8 MiB of RAM in the memory controller's RAM_SIZE register, the size in MiB
 * at 0x60; answers 1, or 0 for another size. */
u32 k_set_mem(u32 megabytes)
{
    if (megabytes != 2 && megabytes != 8) return 0;
    REG32(0xBF801060) = megabytes == 2 ? 0x00000B88u : 0x00000888u;
    KVAR(0x60) = megabytes;
    return 1;
}

/* _boot (A0 A0): the machine starts again from the reset entry. */
void k_boot(void)
{
    k_enter_critical();
    ((void (*)(void))0xBFC00000u)();
}

/* GetSystemInfo (A0 B4): 0 the kernel's date (BCD, year-month-day), 2 the address of its name;
 * other indices 0. */
u32 k_get_system_info(u32 index)
{
    static const char name[] = "OpenBIOS";
    if (index == 0) return 0x20260101u;
    if (index == 2) return (u32)name;
    return 0;
}

/* Krom2RawAdd and Krom2Offset (B0 51, 53): this ROM carries no kanji font, so every character code
 * answers -1, as the console does for a code outside its font. */
u32 k_krom2_none(u32 code)
{
    (void)code;
    return 0xFFFFFFFFu;
}

/* The console's input buffers: a ring of `size` bytes after three words (read index, write index,
 * size). _circputc (C 18) and _cdevinput (C 15) add a character (-1 when full), _circgetc (C 17)
 * takes one (-1 when empty), _cdevscan (C 16) polls the console for input, which never comes
 * here. */
struct Circ {
    u32 read, write, size;
    u8 data[];
};
typedef struct Circ Circ;

int k_circputc(int c, Circ *circ)
{
    if (!circ->size) return -1;
    u32 next = (circ->write + 1) % circ->size;
    if (next == circ->read) return -1;
    circ->data[circ->write] = (u8)c;
    circ->write = next;
    return c & 0xFF;
}

int k_cdevinput(Circ *circ, int c)
{
    return k_circputc(c, circ);
}

int k_circgetc(Circ *circ)
{
    if (!circ->size || circ->read == circ->write) return -1;
    int c = circ->data[circ->read];
    circ->read = (circ->read + 1) % circ->size;
    return c;
}

u32 k_cdevscan(void)
{
    return 0;
}

/* KernelRedirect (C 1B) and FlushStdInOutPut (C 13): the console output always reaches the
 * development console's register unbuffered, so these have nothing to change. InstallDevices
 * (C 12) installs the built-in devices anew, with every file closed. */
u32 k_kernel_redirect(u32 flag)
{
    (void)flag;
    return 1;
}

u32 k_install_devices(u32 flag)
{
    (void)flag;
    k_files_reset();
    return 1;
}

/* set_card_find_mode / get_card_find_mode (C 1A/1D) */
static u32 k_card_find_mode;

u32 k_set_card_find_mode(u32 mode)
{
    k_card_find_mode = mode;
    return 1;
}

u32 k_get_card_find_mode(void)
{
    return k_card_find_mode;
}

/* AdjustA0Table (C 1C): the A0 file and console entries take the B0 table's (B0 32-3B to A0 00-09,
 * B0 3C-3F to A0 3B-3E), so a title's patch of those B0 entries reaches both tables. */
u32 k_adjust_a0_table(void)
{
    for (u32 i = 0; i < 10; ++i) A0_TABLE[i] = k_b0_table[0x32 + i];
    for (u32 i = 0; i < 4; ++i) A0_TABLE[0x3B + i] = k_b0_table[0x3C + i];
    return 1;
}
