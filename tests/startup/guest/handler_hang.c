/* A program that hangs inside its interrupt handler: a handler of its own on the interrupt chain
 * that, from the first VBlank after the program says so, never returns (interrupts stay off there,
 * so no host poll runs on the emulation thread again). */
#include "bios_api.h"

static unsigned char pad1[34], pad2[34];
static volatile unsigned hang;

static unsigned always(void)
{
    return 1;
}

static void vb_handle(unsigned verdict)
{
    (void)verdict;
    while (hang) {
    }
}

static struct BiosIntRP vb_entry = {0, vb_handle, always, 0};

int main(void)
{
    bios_EnterCriticalSection();
    bios_SysEnqIntRP(2, &vb_entry);
    bios_ExitCriticalSection();
    bios_InitPAD(pad1, sizeof pad1, pad2, sizeof pad2);
    bios_StartPAD(); /* which also unmasks the VBlank interrupt */
    bios_printf("handler_hang: hanging\n");
    hang = 1;
    for (;;) {
    }
    return 0;
}
