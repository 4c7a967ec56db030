/* The root counters' synchronisation modes and reset after target, as a title sees them by polling
 * I_STAT and the counters (no interrupt is taken; the VBlank's I_STAT bit marks the frames, which
 * also shows that the VBlank keeps coming whatever counter 1's mode).
 *
 * A mode word's sync part: S(m) = bit 0 (enable) and the mode m in bits 1-2.
 * Counter 0 on the system clock, raises of its line counted over two frames:
 *   [0] free, reset at target 1,499;       [1] sync 0 (paused in the horizontal blank), the same;
 *   [2] sync 1 (reset at each blank), target 1,499 without reset; [3] the same, target 2,300;
 *   [4] sync 2 (reset there, counting only inside it), target 520; [5] the same, target 600;
 *   [6] sync mode 2's bits without the enable bit, reset at target 1,499.
 * Counter 1 on the horizontal blank (a tick a line), raises counted over three frames:
 *   [8] free, reset at target 74; [9] sync 0 (paused in the vertical blank), the same;
 *   [10] sync 1, target 200 without reset; [11] target 300; [12] sync 2, target 20; [13] target 30.
 * The counters with sync 1 and 2 are counted from the VBlank after their mode write.
 * Counter 1, sync 3 written just after a VBlank: [16] its value at the next VBlank, [17] at the one
 * after. Counter 0, sync 3 written just after a VBlank with counter 2 started beside it on the
 * system clock: [20] counter 0 when counter 2 has reached 1,500, [21] counter 0 and [22] counter 2
 * once counter 2 has reached 3,000, [23] counter 0 and [24] counter 2 once it has reached 9,000.
 * Counter 2, sync 0 to 3, after counter 0 has counted 5,000 cycles: [25..28] its values.
 * Counter 1 on the horizontal blank reset at target 3: [29] bit v set for each value v seen over
 * about 25 lines. */
#include "psx_hw.h"

#define SYNC(m) (1u | ((m) << 1))
#define RESET 0x08u
#define ON_TARGET 0x10u
#define REPEAT 0x40u
#define LINES 0x100u /* counter 1: the horizontal blank as its clock */

static unsigned int wait_for(unsigned int lines)
{
    unsigned int s;
    while (!((s = I_STAT) & lines)) {
    }
    I_STAT = ~(s & lines);
    return s & lines;
}

/* Just after a VBlank (an old one acknowledged first). */
static void after_vblank(void)
{
    I_STAT = ~IRQ_VBLANK;
    wait_for(IRQ_VBLANK);
}

/* Writes counter n's target and mode just after a VBlank and counts the raises of its line over
 * `frames` frames, from the VBlank after the write when `settle` is set. */
static unsigned int raises(int n, unsigned int mode, unsigned int target, unsigned int frames, int settle)
{
    after_vblank();
    TIMER_TARGET(n) = target;
    TIMER_MODE(n) = mode;
    if (settle) wait_for(IRQ_VBLANK);
    I_STAT = ~IRQ_TIMER(n);
    unsigned int count = 0, seen = 0;
    while (seen < frames) {
        const unsigned int s = wait_for(IRQ_VBLANK | IRQ_TIMER(n));
        if (s & IRQ_VBLANK) seen++;
        if (s & IRQ_TIMER(n)) count++;
    }
    TIMER_MODE(n) = 0;
    return count;
}

static void wait_counter(int n, unsigned int value)
{
    while (TIMER_VALUE(n) < value) {
    }
}

int main(void)
{
    I_MASK = 0;

    TEST_RESULTS[0] = raises(0, RESET | ON_TARGET | REPEAT, 1499, 2, 0);
    TEST_RESULTS[1] = raises(0, SYNC(0) | RESET | ON_TARGET | REPEAT, 1499, 2, 0);
    TEST_RESULTS[2] = raises(0, SYNC(1) | ON_TARGET | REPEAT, 1499, 2, 1);
    TEST_RESULTS[3] = raises(0, SYNC(1) | ON_TARGET | REPEAT, 2300, 2, 1);
    TEST_RESULTS[4] = raises(0, SYNC(2) | ON_TARGET | REPEAT, 520, 2, 1);
    TEST_RESULTS[5] = raises(0, SYNC(2) | ON_TARGET | REPEAT, 600, 2, 1);
    TEST_RESULTS[6] = raises(0, 0x4u | RESET | ON_TARGET | REPEAT, 1499, 2, 0);

    TEST_RESULTS[8] = raises(1, LINES | RESET | ON_TARGET | REPEAT, 74, 3, 0);
    TEST_RESULTS[9] = raises(1, LINES | SYNC(0) | RESET | ON_TARGET | REPEAT, 74, 3, 0);
    TEST_RESULTS[10] = raises(1, LINES | SYNC(1) | ON_TARGET | REPEAT, 200, 3, 1);
    TEST_RESULTS[11] = raises(1, LINES | SYNC(1) | ON_TARGET | REPEAT, 300, 3, 1);
    TEST_RESULTS[12] = raises(1, LINES | SYNC(2) | ON_TARGET | REPEAT, 20, 3, 1);
    TEST_RESULTS[13] = raises(1, LINES | SYNC(2) | ON_TARGET | REPEAT, 30, 3, 1);

    after_vblank();
    TIMER_MODE(1) = LINES | SYNC(3);
    wait_for(IRQ_VBLANK);
    TEST_RESULTS[16] = TIMER_VALUE(1);
    wait_for(IRQ_VBLANK);
    TEST_RESULTS[17] = TIMER_VALUE(1);
    TIMER_MODE(1) = 0;

    after_vblank();
    TIMER_MODE(2) = 0;
    TIMER_MODE(0) = SYNC(3);
    wait_counter(2, 1500);
    TEST_RESULTS[20] = TIMER_VALUE(0);
    wait_counter(2, 3000);
    TEST_RESULTS[21] = TIMER_VALUE(0);
    TEST_RESULTS[22] = TIMER_VALUE(2);
    wait_counter(2, 9000);
    TEST_RESULTS[23] = TIMER_VALUE(0);
    TEST_RESULTS[24] = TIMER_VALUE(2);

    for (unsigned int m = 0; m < 4; m++) {
        TIMER_MODE(2) = SYNC(m);
        TIMER_MODE(0) = 0;
        wait_counter(0, 5000);
        TEST_RESULTS[25 + m] = TIMER_VALUE(2);
    }
    TIMER_MODE(2) = 0;

    TIMER_TARGET(1) = 3;
    TIMER_MODE(1) = LINES | RESET;
    TIMER_MODE(0) = 0;
    unsigned int seen = 0;
    while (TIMER_VALUE(0) < 55000u) {
        const unsigned int v = TIMER_VALUE(1);
        seen |= 1u << (v < 31 ? v : 31);
    }
    TEST_RESULTS[29] = seen;
    TIMER_MODE(1) = 0;
    return 0;
}
