/* A title that keeps to its own code, as a game's main loop does between interrupts: it turns the
 * VBlank interrupt on, counts VBlanks with an event handler of its own and works out the same sum
 * of squares round after round until 120 have passed, calling nothing of the kernel's meanwhile. */
#include "bios_api.h"

#define I_MASK (*(volatile unsigned *)0xBF801074)

static volatile unsigned ticks;

static void tick(void)
{
    ++ticks;
}

int main(void)
{
    bios_EnterCriticalSection();
    const unsigned vsync = bios_OpenEvent(BIOS_EV_VBLANK, BIOS_SPEC_INT, BIOS_MODE_CALL, tick);
    bios_EnableEvent(vsync);
    I_MASK |= 1u;
    bios_ExitCriticalSection();
    bios_printf("busy: start\n");
    unsigned rounds = 0, squares = 0;
    while (ticks < 120) {
        unsigned s = 0;
        for (volatile unsigned i = 1; i <= 100; ++i) s += i * i;
        squares = s;
        ++rounds;
    }
    bios_printf("busy: end, sum of squares to 100 is %u, rounds %d\n", squares, rounds > 1000);
    bios_CloseEvent(vsync);
    return 0;
}
