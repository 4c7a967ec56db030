/* Polls I_STAT (no interrupt is taken) to measure guest time from guest code.
 *
 * Inputs: [0] 1 for PAL. Results:
 *   [0] VBlanks within one guest second (100 root-counter-2 periods of 1/100 s, 42,336 ticks:
 *       the target and the tick that holds it),
 *   [1] root-counter-1 interrupts (horizontal blank, target [1] lines) within ten frames,
 *   [2] root-counter-2 interrupts (system clock / 8, target [2]) within those ten frames.
 * Each window starts 20,000 cycles away from a VBlank, so no count depends on polling latency. */
#include "psx_hw.h"

/* Waits until one of `lines` is raised, acknowledges the raised ones and returns them. */
static unsigned int wait_for(unsigned int lines)
{
    unsigned int s;
    while (!((s = I_STAT) & lines)) {
    }
    I_STAT = ~(s & lines);
    return s & lines;
}

/* After a VBlank: lets 20,000 cycles pass (root counter 0 on the system clock). */
static void settle(void)
{
    TIMER_MODE(0) = 0;
    while (TIMER_VALUE(0) < 20000u) {
    }
}

int main(void)
{
    I_MASK = 0;
    if (TEST_INPUTS[0]) GPU_GP1 = 0x08000008u; /* display mode: PAL */

    /* One guest second: 100 periods of 42,336 ticks of system clock / 8. */
    wait_for(IRQ_VBLANK);
    settle();
    TIMER_TARGET(2) = 42335u;
    TIMER_MODE(2) = 0x258u; /* clock / 8, reset at target, interrupt at target, repeat */
    I_STAT = ~(IRQ_VBLANK | IRQ_TIMER(2));
    unsigned int vblanks = 0, periods = 0;
    while (periods < 100) {
        const unsigned int s = wait_for(IRQ_VBLANK | IRQ_TIMER(2));
        if (s & IRQ_VBLANK) vblanks++;
        if (s & IRQ_TIMER(2)) periods++;
    }
    TEST_RESULTS[0] = vblanks;

    /* Ten frames, counted from the VBlank after the counters start. */
    wait_for(IRQ_VBLANK);
    settle();
    TIMER_TARGET(1) = TEST_INPUTS[1];
    TIMER_MODE(1) = 0x158u; /* horizontal blank, reset at target, interrupt at target, repeat */
    TIMER_TARGET(2) = TEST_INPUTS[2];
    TIMER_MODE(2) = 0x258u;
    wait_for(IRQ_VBLANK);
    I_STAT = ~(IRQ_TIMER(1) | IRQ_TIMER(2));
    unsigned int frames = 0, t1 = 0, t2 = 0;
    while (frames < 10) {
        const unsigned int s = wait_for(IRQ_VBLANK | IRQ_TIMER(1) | IRQ_TIMER(2));
        if (s & IRQ_VBLANK) frames++;
        if (s & IRQ_TIMER(1)) t1++;
        if (s & IRQ_TIMER(2)) t2++;
    }
    TEST_RESULTS[1] = t1;
    TEST_RESULTS[2] = t2;
    return 0;
}
