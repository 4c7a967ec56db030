/* The motion decoder's monochrome depths and the ordering-table channel's control register, as a
 * title sees them through the ports.
 *
 * MDEC: the standard IDCT matrix and quantisation factors of 1 are loaded, then one block (a DC and
 * two AC coefficients, so its pixels differ) is decoded at depth 1 (8-bit) and at depth 0 (4-bit),
 * unsigned and signed, and the pixels are read through the data port.
 *   [0..15] 8-bit unsigned, [16..23] 4-bit unsigned, [24..39] 8-bit signed, [40..47] 4-bit signed,
 *   [48] the status word after the last 4-bit word was read.
 *
 * OTC (channel 6), CHCR as read back and the table it clears (four entries, filled with
 * 0x55555555 before each start):
 *   [50] CHCR at reset; [51] after a write of 0x01000002 (start without its trigger), [52] the top
 *   entry after it; [53] after 0x11000000 (start and trigger), [54..57] the table, entries 0 to 3;
 *   [58] after 0x51770703 (also bit 30, chopping, its window sizes, sync mode 3 and direction),
 *   [59..62] the table; [63] after 0xEFFFFFFF (every bit but the trigger), [64] the top entry;
 *   [65] after a write of 0. */
#include "psx_hw.h"

#define MDEC_DATA PSX_HW32(0xBF801820u)
#define MDEC_STATUS PSX_HW32(0xBF801824u)
#define MEMORY_BARRIER() __asm__ volatile("" ::: "memory")

static const unsigned short kIdct[64] = {
    0x5A82, 0x5A82, 0x5A82, 0x5A82, 0x5A82, 0x5A82, 0x5A82, 0x5A82, 0x7D8A, 0x6A6D, 0x471C, 0x18F8, 0xE707,
    0xB8E3, 0x9592, 0x8275, 0x7641, 0x30FB, 0xCF04, 0x89BE, 0x89BE, 0xCF04, 0x30FB, 0x7641, 0x6A6D, 0xE707,
    0x8275, 0xB8E3, 0x471C, 0x7D8A, 0x18F8, 0x9592, 0x5A82, 0xA57D, 0xA57D, 0x5A82, 0x5A82, 0xA57D, 0xA57D,
    0x5A82, 0x471C, 0x8275, 0x18F8, 0x6A6D, 0x9592, 0xE707, 0x7D8A, 0xB8E3, 0x30FB, 0x89BE, 0x7641, 0xCF04,
    0xCF04, 0x7641, 0x89BE, 0x30FB, 0x18F8, 0xB8E3, 0x6A6D, 0x8275, 0x7D8A, 0x9592, 0x471C, 0xE707,
};

/* Quantiser 63 and a DC of 0; 100 at scan position 1; -60 at position 2; the end code. */
static const unsigned int kBlock[2] = {0x0064FC00u, 0xFE0003C4u};

static unsigned int ot[4];

static void decode(unsigned int command, unsigned int words, unsigned int at)
{
    MDEC_DATA = command | 2u;
    MDEC_DATA = kBlock[0];
    MDEC_DATA = kBlock[1];
    for (unsigned int i = 0; i < words; i++) TEST_RESULTS[at + i] = MDEC_DATA;
}

static void fill_table(void)
{
    for (int i = 0; i < 4; i++) ot[i] = 0x55555555u;
    MEMORY_BARRIER();
}

static void read_table(unsigned int at)
{
    MEMORY_BARRIER();
    for (int i = 0; i < 4; i++) TEST_RESULTS[at + i] = ot[i];
}

int main(void)
{
    MDEC_STATUS = 0x80000000u; /* reset */
    MDEC_DATA = 0x40000000u;   /* luma (and chroma) factors: 64 bytes of 1 */
    for (int i = 0; i < 16; i++) MDEC_DATA = 0x01010101u;
    MDEC_DATA = 0x60000000u; /* the IDCT matrix */
    for (int i = 0; i < 64; i += 2) MDEC_DATA = kIdct[i] | ((unsigned int)kIdct[i + 1] << 16);
    decode(0x28000000u, 16, 0);
    decode(0x20000000u, 8, 16);
    decode(0x2C000000u, 16, 24);
    decode(0x24000000u, 8, 40);
    TEST_RESULTS[48] = MDEC_STATUS;

    TEST_RESULTS[50] = DMA_CHCR(6);
    DMA_DPCR |= 0x08000000u;
    DMA_MADR(6) = (unsigned int)&ot[3];
    DMA_BCR(6) = 4;
    fill_table();
    DMA_CHCR(6) = 0x01000002u;
    TEST_RESULTS[51] = DMA_CHCR(6);
    MEMORY_BARRIER();
    TEST_RESULTS[52] = ot[3];
    DMA_CHCR(6) = 0x11000000u;
    TEST_RESULTS[53] = DMA_CHCR(6);
    read_table(54);
    fill_table();
    DMA_CHCR(6) = 0x51770703u;
    TEST_RESULTS[58] = DMA_CHCR(6);
    read_table(59);
    fill_table();
    DMA_CHCR(6) = 0xEFFFFFFFu;
    TEST_RESULTS[63] = DMA_CHCR(6);
    MEMORY_BARRIER();
    TEST_RESULTS[64] = ot[3];
    DMA_CHCR(6) = 0;
    TEST_RESULTS[65] = DMA_CHCR(6);
    return 0;
}
