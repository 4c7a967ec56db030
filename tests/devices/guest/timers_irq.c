/* Interrupt-driven: the mini kernel's handler counts and acknowledges every interrupt while main
 * only watches the counts. Root counter 2 (system clock / 8, target 7,055: with the tick that
 * holds it a period of 7,056 ticks, a tenth of an NTSC frame) and the VBlank interrupt; a one-shot counter 0; an OTC transfer's DMA interrupt.
 *
 * Results: [0] counter-2 interrupts within ten frames (from the 1st VBlank seen to the 11th),
 * [1] counter-0 interrupts in all (one-shot: 1), [2] DMA interrupts (1), [3] VBlanks
 * counted, [4] I_STAT at the end (everything acknowledged: 0 on the counted lines). */
#include "mini_kernel.h"
#include "psx_hw.h"

int main(void)
{
    mk_install();
    I_STAT = 0;
    TIMER_MODE(0) = 0;
    while (TIMER_VALUE(0) < 20000u) { /* 20,000 cycles away from the boot-time VBlank phase */
    }
    TIMER_TARGET(2) = 7055u;
    TIMER_MODE(2) = 0x258u; /* clock / 8, reset at target, interrupt at target, repeat */
    TIMER_TARGET(0) = 50000u;
    TIMER_MODE(0) = 0x018u; /* system clock, reset at target, interrupt at target, one-shot */
    DMA_DPCR |= 0x08000000u;
    DMA_DICR = 0x00C00000u; /* master enable, channel 6 */
    mk_enable(IRQ_VBLANK | IRQ_TIMER(0) | IRQ_TIMER(2) | IRQ_DMA);

    while (mk_irq_count[0] < 1) {
    }
    const unsigned int t2_start = mk_irq_count[6];
    static unsigned int ot[4];
    DMA_MADR(6) = (unsigned int)&ot[3];
    DMA_BCR(6) = 4;
    DMA_CHCR(6) = 0x11000002u;
    while (mk_irq_count[0] < 11) {
    }
    const unsigned int t2_end = mk_irq_count[6];
    mk_disable();
    TEST_RESULTS[0] = t2_end - t2_start;
    TEST_RESULTS[1] = mk_irq_count[4];
    TEST_RESULTS[2] = mk_irq_count[3];
    TEST_RESULTS[3] = mk_irq_count[0];
    TEST_RESULTS[4] = I_STAT & (IRQ_VBLANK | IRQ_TIMER(0) | IRQ_TIMER(2) | IRQ_DMA);
    return 0;
}
