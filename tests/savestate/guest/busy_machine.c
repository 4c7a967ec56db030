/* A guest that keeps every device busy, frame after frame, so that a machine state taken while it
 * runs holds live state in each of them. Each frame (one VBlank, seen by polling I_STAT) it:
 *   - polls the pad in port 1 through the serial port,
 *   - asks the CD-ROM controller for its status and waits for the answer,
 *   - clears an ordering table in RAM with DMA channel 6,
 *   - fills a VRAM rectangle whose colour follows the frame, the pad and root counter 2,
 *   - writes SPU voice registers and keys a voice on,
 *   - folds everything it read into a running checksum.
 *
 * Results: [0] frames run, [1] checksum, [2] the last pad word. It runs until input [0] is
 * non-zero.
 *
 * SR holds software interrupt 0 raised and unmasked but interrupts off (IEc clear), so that every
 * interrupt check takes its full path, which runs the host's polls (save states, self-check), and
 * nothing is ever delivered. */
#include <stdint.h>

#include "psx_hw.h"

#define CD_INDEX PSX_HW8(0xBF801800u)
#define CD_REG1 PSX_HW8(0xBF801801u)
#define CD_REG2 PSX_HW8(0xBF801802u)
#define CD_REG3 PSX_HW8(0xBF801803u)
#define IRQ_CDROM 0x004u

#define SPU_VOICE0(r) PSX_HW16(0xBF801C00u + (r))
#define SPU_MAIN_VOL_L PSX_HW16(0xBF801D80u)
#define SPU_MAIN_VOL_R PSX_HW16(0xBF801D82u)
#define SPU_KEY_ON_LO PSX_HW16(0xBF801D88u)
#define SPU_CTRL PSX_HW16(0xBF801DAAu)

#define OT_BASE 0x80180000u
#define OT_ENTRIES 64u

static uint32_t checksum;

static void fold(uint32_t v) { checksum = (checksum << 5 | checksum >> 27) ^ v; }

static void wait_vblank(void)
{
    int n;
    for (n = 0; !(I_STAT & IRQ_VBLANK) && n < 2000000; ++n) {
    }
    I_STAT = ~IRQ_VBLANK;
}

static uint8_t pad_byte(uint16_t ctrl, uint8_t b)
{
    int n;
    uint8_t r;
    SIO_DATA = b;
    for (n = 0; !(SIO_STAT & 2) && n < 100000; ++n) {
    }
    r = SIO_DATA;
    for (n = 0; !(I_STAT & IRQ_SIO) && n < 3000; ++n) {
    }
    if (I_STAT & IRQ_SIO) {
        I_STAT = ~IRQ_SIO;
        SIO_CTRL = ctrl | 0x0010u;
    }
    return r;
}

static uint16_t poll_pad(void)
{
    const uint16_t ctrl = 0x1003u; /* TX enable, select port 1, /ACK interrupt */
    uint16_t buttons;
    SIO_CTRL = ctrl;
    pad_byte(ctrl, 0x01);
    pad_byte(ctrl, 0x42);
    pad_byte(ctrl, 0x00);
    buttons = pad_byte(ctrl, 0x00);
    buttons |= (uint16_t)(pad_byte(ctrl, 0x00) << 8);
    SIO_CTRL = 0;
    return buttons;
}

static uint32_t cd_status(void)
{
    int n;
    uint32_t r = 0;
    CD_INDEX = 1;
    CD_REG2 = 0x1F; /* every interrupt enabled */
    CD_INDEX = 0;
    CD_REG1 = 0x01; /* GetStat */
    for (n = 0; !(I_STAT & IRQ_CDROM) && n < 200000; ++n) {
    }
    if (CD_INDEX & 0x20) r = CD_REG1;
    CD_INDEX = 1;
    r |= (uint32_t)(CD_REG3 & 7u) << 8;
    CD_REG3 = 0x1F;
    I_STAT = ~IRQ_CDROM;
    return r;
}

static void clear_ordering_table(void)
{
    DMA_DPCR |= 0x08000000u;
    DMA_MADR(6) = OT_BASE + 4u * (OT_ENTRIES - 1u);
    DMA_BCR(6) = OT_ENTRIES;
    DMA_CHCR(6) = 0x11000002u;
    while (DMA_CHCR(6) & 0x01000000u) {
    }
    fold(*(volatile uint32_t *)(OT_BASE + 8u));
}

static void fill(uint32_t frame, uint32_t colour)
{
    GPU_GP0 = 0x02000000u | (colour & 0xFFFFFFu);
    GPU_GP0 = ((frame & 7u) * 16u) << 16 | ((frame * 24u) & 0x3F0u); /* y, x */
    GPU_GP0 = 16u << 16 | 32u;                                        /* height, width */
}

static void spu_step(uint32_t frame)
{
    SPU_CTRL = 0xC000u; /* on, unmuted */
    SPU_MAIN_VOL_L = 0x3FFFu;
    SPU_MAIN_VOL_R = 0x3FFFu;
    SPU_VOICE0(0) = (uint16_t)(0x1000u + (frame & 0xFFu));
    SPU_VOICE0(2) = 0x0400u + (uint16_t)(frame & 0x3Fu); /* pitch */
    SPU_VOICE0(6) = 0x0200u;                              /* start address */
    SPU_VOICE0(8) = 0x80FFu;                              /* attack, decay, sustain */
    if ((frame & 3u) == 0) SPU_KEY_ON_LO = 1u;
}

int main(void)
{
    uint32_t frame = 0, pad = 0xFFFFu;
    __asm__ volatile("mtc0 %0, $12" : : "r"(0x100u)); /* IM0 on, IEc off */
    __asm__ volatile("mtc0 %0, $13" : : "r"(0x100u)); /* software interrupt 0 raised */
    I_MASK = 0;
    TIMER_MODE(2) = 0; /* free running on the system clock */
    while (!TEST_INPUTS[0]) {
        wait_vblank();
        pad = poll_pad();
        fold(pad);
        fold(cd_status());
        clear_ordering_table();
        fold(TIMER_VALUE(2));
        fill(frame, (frame * 0x010305u) ^ pad ^ checksum);
        spu_step(frame);
        ++frame;
        TEST_RESULTS[0] = frame;
        TEST_RESULTS[1] = checksum;
        TEST_RESULTS[2] = pad;
    }
    return 0;
}
