/* A PS-X EXE for the seeding pass (headless-run --pad-script --seeds-out): a title screen that waits,
 * a frame at a time, for Start on pad 1; after it, once a frame, the BIOS's qsort with a comparator
 * of the program's own and a routine called through a pointer in data, and at every interrupt the
 * verifier and handler of an interrupt chain entry (SysEnqIntRP) added after the press. It prints
 * the four addresses. */
#include "bios_api.h"

static unsigned char pad1[34], pad2[34];

static unsigned route(unsigned x)
{
    return x * 3u + 1u;
}

static int by_value(const void *a, const void *b)
{
    return *(const int *)a - *(const int *)b;
}

static unsigned (*volatile g_route)(unsigned) = route;

static volatile unsigned irq_verified, irq_handled;

static unsigned irq_verify(void)
{
    ++irq_verified;
    return 1;
}

static void irq_handle(unsigned verdict)
{
    irq_handled += verdict;
}

static struct BiosIntRP irq_entry = {0, irq_handle, irq_verify, 0};

int main(void)
{
    bios_EnterCriticalSection();
    unsigned vsync = bios_OpenEvent(BIOS_EV_VBLANK, BIOS_SPEC_INT, BIOS_MODE_MARK, 0);
    bios_EnableEvent(vsync);
    bios_ExitCriticalSection();
    bios_InitPAD(pad1, sizeof pad1, pad2, sizeof pad2);
    bios_StartPAD();
    bios_printf("seed run: waiting for start\n");
    for (;;) {
        bios_WaitEvent(vsync);
        const unsigned pressed = ~(pad1[2] | (unsigned)pad1[3] << 8) & 0xFFFFu;
        if (pad1[0] == 0 && (pressed & 0x8u)) break;
    }
    bios_printf("seed run: started, route %08x, compare %08x\n", (unsigned)g_route, (unsigned)by_value);
    bios_EnterCriticalSection();
    bios_SysEnqIntRP(2, &irq_entry);
    bios_ExitCriticalSection();
    bios_printf("seed run: interrupt entry verifier %08x, handler %08x\n", (unsigned)irq_verify, (unsigned)irq_handle);
    int values[8];
    unsigned sum = 0;
    for (unsigned frame = 0;; frame++) {
        bios_WaitEvent(vsync);
        for (unsigned i = 0; i < 8; i++) values[i] = (int)((frame * 7u + i * 13u) % 17u);
        bios_qsort(values, 8, sizeof values[0], by_value);
        sum += g_route((unsigned)(values[0] + values[7]));
        if (frame == 10)
            bios_printf("seed run: sorted %d to %d, sum %u, interrupts verified %d, handled %d\n", values[0], values[7],
                        sum, irq_verified > 0, irq_handled > 0);
    }
    return 0;
}
