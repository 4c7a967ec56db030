/* A program that waits, a frame at a time, for a button on pad 1 and then makes the fatal stop the
 * button names, after saying which and at what address:
 *   cross     a BREAK with the code 0x321 (at the BREAK);
 *   circle    a system call (7) with the general exception vector cleared (at the SYSCALL);
 *   square    the GTE command 0, which the GTE does not have (at the COP2 word);
 *   triangle  the GP0 command word 0xF0000000, which the GPU does not have (at its store);
 *   r1        a block transfer on DMA channel 2 of 0xFFFF blocks of 16 words (at the CHCR store);
 *   l2        a switch to a thread opened to start at 0 (the thread's handle);
 *   r2        a system call whose handler, the program's own, makes the call again (the handler).
 * Interrupts are off from the press on. */
#include "bios_api.h"
#include "pad_press.h"

void stops_break(void);
void stops_syscall(void);
void stops_gte(void);
void stops_gp0(void);
void stops_dma(void);
void stops_nest(void);
extern unsigned stops_break_at[], stops_syscall_at[], stops_gte_at[], stops_gp0_at[], stops_dma_at[];

__asm__(".set push\n"
        ".set noreorder\n"
        ".globl stops_break\n"
        "stops_break:\n"
        ".globl stops_break_at\n"
        "stops_break_at:\n"
        "    .word (0x321 << 6) | 0x0D\n"
        "    jr    $ra\n"
        "    nop\n"
        ".globl stops_syscall\n"
        "stops_syscall:\n"
        "    li    $a0, 7\n"
        ".globl stops_syscall_at\n"
        "stops_syscall_at:\n"
        "    syscall 0\n"
        "    jr    $ra\n"
        "    nop\n"
        ".globl stops_gte\n"
        "stops_gte:\n"
        "    mfc0  $t0, $12\n"
        "    lui   $t1, 0x4000\n"
        "    or    $t0, $t0, $t1\n"
        "    mtc0  $t0, $12\n"
        "    nop\n"
        "    nop\n"
        ".globl stops_gte_at\n"
        "stops_gte_at:\n"
        "    .word 0x4A000000\n"
        "    jr    $ra\n"
        "    nop\n"
        ".globl stops_gp0\n"
        "stops_gp0:\n"
        "    lui   $t0, 0x1F80\n"
        "    lui   $t1, 0xF000\n"
        ".globl stops_gp0_at\n"
        "stops_gp0_at:\n"
        "    sw    $t1, 0x1810($t0)\n"
        "    jr    $ra\n"
        "    nop\n"
        ".globl stops_dma\n"
        "stops_dma:\n"
        "    lui   $t0, 0x1F80\n"
        "    lw    $t1, 0x10F0($t0)\n"
        "    nop\n"
        "    ori   $t1, $t1, 0x800\n"
        "    sw    $t1, 0x10F0($t0)\n"
        "    lui   $t1, 0x0010\n"
        "    sw    $t1, 0x10A0($t0)\n"
        "    li    $t1, 0xFFFF0010\n"
        "    sw    $t1, 0x10A4($t0)\n"
        "    li    $t1, 0x01000201\n"
        ".globl stops_dma_at\n"
        "stops_dma_at:\n"
        "    sw    $t1, 0x10A8($t0)\n"
        "    jr    $ra\n"
        "    nop\n"
        ".globl stops_nest\n"
        "stops_nest:\n"
        "    li    $a0, 9\n"
        "    syscall 0\n"
        "    jr    $ra\n"
        "    nop\n"
        ".set pop\n");

static unsigned thread_stack[64];

static void say(const char *what, const void *at)
{
    bios_printf("stops: %s at 0x%08X\n", what, (unsigned)at);
}

int main(void)
{
    unsigned vsync;
    const unsigned pressed = pad_press_wait("stops", &vsync);
    bios_EnterCriticalSection();
    volatile unsigned *vector = (volatile unsigned *)0x80000080u;
    if (pressed & PAD_CROSS) {
        say("break", stops_break_at);
        stops_break();
    } else if (pressed & PAD_CIRCLE) {
        say("syscall", stops_syscall_at);
        vector[0] = 0;
        stops_syscall();
    } else if (pressed & PAD_SQUARE) {
        say("gte", stops_gte_at);
        stops_gte();
    } else if (pressed & PAD_TRIANGLE) {
        say("gp0", stops_gp0_at);
        stops_gp0();
    } else if (pressed & PAD_R1) {
        say("dma", stops_dma_at);
        stops_dma();
    } else if (pressed & PAD_L2) {
        unsigned th = bios_OpenTh((void (*)(void))0, (unsigned)&thread_stack[60], 0);
        bios_printf("stops: thread 0x%08X\n", th);
        bios_ChangeTh(th);
    } else if (pressed & PAD_R2) {
        /* lui k0, hi; ori k0, k0, lo; jr k0; nop */
        const unsigned a = (unsigned)stops_nest;
        say("nest", stops_nest);
        vector[0] = 0x3C1A0000u | a >> 16;
        vector[1] = 0x375A0000u | (a & 0xFFFFu);
        vector[2] = 0x03400008u;
        vector[3] = 0;
        stops_nest();
    }
    bios_printf("stops: past the stop\n");
    for (;;) {
    }
    return 0;
}
