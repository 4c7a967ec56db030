/* A program that first waits in VSync for 600 frames (a VBlank event the kernel marks, a handler
 * of its own on the interrupt chain that counts), says so, then raises a software interrupt that
 * no handler clears: the guest enters its interrupt handler again as soon as it leaves it, so its
 * own code stands still while frames go on. The handler clears the interrupt once input word 0
 * (0x80100100), which only the host test sets, is non-zero, and the program says so. */
#include "bios_api.h"

#define INPUT0 (*(volatile unsigned *)0x80100100)

static unsigned char pad1[34], pad2[34];
static unsigned vsync;
static volatile unsigned ticks, storm;

static unsigned always(void)
{
    return 1;
}

static void vb_handle(unsigned verdict)
{
    (void)verdict;
    ++ticks;
    if (storm && INPUT0 != 0) {
        unsigned cause;
        __asm__ volatile("mfc0 %0, $13" : "=r"(cause));
        __asm__ volatile("mtc0 %0, $13" : : "r"(cause & ~0x100u));
        storm = 0;
    }
}

static struct BiosIntRP vb_entry = {0, vb_handle, always, 0};

int main(void)
{
    bios_EnterCriticalSection();
    vsync = bios_OpenEvent(BIOS_EV_VBLANK, BIOS_SPEC_INT, BIOS_MODE_MARK, 0);
    bios_EnableEvent(vsync);
    bios_SysEnqIntRP(2, &vb_entry);
    bios_ExitCriticalSection();
    bios_InitPAD(pad1, sizeof pad1, pad2, sizeof pad2);
    bios_StartPAD(); /* which also unmasks the VBlank interrupt */

    bios_printf("irqwait: waiting\n");
    for (int i = 0; i < 600; ++i) bios_WaitEvent(vsync);
    bios_printf("irqwait: waited %d\n", ticks >= 600);

    /* Software interrupt 0: unmasked in SR, raised in CAUSE. */
    storm = 1;
    unsigned sr, cause;
    __asm__ volatile("mfc0 %0, $12" : "=r"(sr));
    __asm__ volatile("mtc0 %0, $12" : : "r"(sr | 0x100u));
    __asm__ volatile("mfc0 %0, $13" : "=r"(cause));
    __asm__ volatile("mtc0 %0, $13" : : "r"(cause | 0x100u));
    while (storm) {
    }
    bios_printf("irqwait: handler returned\n");
    return 0;
}
