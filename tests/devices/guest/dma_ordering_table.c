/* Builds an ordering table with the OTC channel, links two fill packets into it and sends it with
 * a GPU linked-list transfer, the way a title draws a frame.
 *
 * Results: [0..7] the table as the OTC channel left it, [8] root counter 0 ticks (system clock)
 * across the CHCR store that starts the list, [9] channel 2's CHCR afterwards, [10] its MADR. */
#include "psx_hw.h"

/* The DMA reads and writes these behind the compiler's back: every hand-over is a barrier. */
#define MEMORY_BARRIER() __asm__ volatile("" ::: "memory")

static unsigned int ot[8];
static unsigned int red[1 + 153];  /* a fill and 150 NOPs */
static unsigned int blue[1 + 3];   /* a fill */

static void link(unsigned int *packet, unsigned int words, unsigned int entry)
{
    packet[0] = (words << 24) | (ot[entry] & 0xFFFFFFu);
    ot[entry] = (ot[entry] & 0xFF000000u) | ((unsigned int)packet & 0xFFFFFFu);
}

int main(void)
{
    DMA_DPCR |= 0x08000800u; /* channels 6 and 2 */
    DMA_MADR(6) = (unsigned int)&ot[7];
    DMA_BCR(6) = 8;
    DMA_CHCR(6) = 0x11000002u;
    while (DMA_CHCR(6) & 0x01000000u) {
    }
    MEMORY_BARRIER();
    for (int i = 0; i < 8; i++) TEST_RESULTS[i] = ot[i];

    red[1] = 0x020000F8u; /* fill, red */
    red[2] = 0x00400000u; /* at (0, 64) */
    red[3] = 0x00100020u; /* 32 x 16 */
    link(red, 153, 5);
    blue[1] = 0x02F80000u;
    blue[2] = 0x00400010u; /* at (16, 64) */
    blue[3] = 0x00100020u;
    link(blue, 3, 2);

    MEMORY_BARRIER();
    TIMER_MODE(0) = 0;
    const unsigned int before = TIMER_VALUE(0);
    DMA_MADR(2) = (unsigned int)&ot[7];
    DMA_BCR(2) = 0;
    DMA_CHCR(2) = 0x01000401u;
    const unsigned int after = TIMER_VALUE(0);
    while (DMA_CHCR(2) & 0x01000000u) {
    }
    TEST_RESULTS[8] = after - before;
    TEST_RESULTS[9] = DMA_CHCR(2);
    TEST_RESULTS[10] = DMA_MADR(2);
    return 0;
}
