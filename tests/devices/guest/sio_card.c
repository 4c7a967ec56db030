/* Writes sector 0x155 of the memory card in port 1 through the serial port's registers, then
 * reads it back, as a card driver does: each byte waits for its answer and, except the last, for
 * the /ACK interrupt.
 *
 * Reports at 0x80100000: the FLAG answered to the write command, the write's end byte, the FLAG
 * answered to the read command, the read's checksum byte, its end byte, then the 128 data bytes
 * read (one per word). When a byte that should have been acknowledged got no /ACK interrupt, the
 * end bytes read 0xDEAD0000 instead. */
#include <stdint.h>

#include "psx_hw.h"

#define CTRL (0x0001u | 0x0002u | 0x1000u) /* transmit, select port 1, /ACK interrupt */

static volatile unsigned int *out = TEST_RESULTS;
static int missing_ack;

static uint8_t xfer(uint8_t b, int expect_ack)
{
    int n;
    uint8_t a;
    SIO_DATA = b;
    for (n = 0; !(SIO_STAT & 2) && n < 100000; ++n) {
    }
    a = SIO_DATA;
    for (n = 0; !(I_STAT & IRQ_SIO) && n < 3000; ++n) {
    }
    if (I_STAT & IRQ_SIO) {
        I_STAT = ~IRQ_SIO;
        SIO_CTRL = CTRL | 0x10u;
    } else if (expect_ack) {
        missing_ack = 1;
    }
    return a;
}

/* Selects the card and sends a command's opening: probe, command, two ID bytes, sector number.
 * Returns the FLAG the card answered to the command byte. */
static uint8_t open_command(uint8_t cmd, uint8_t msb, uint8_t lsb)
{
    uint8_t flag;
    SIO_CTRL = CTRL;
    xfer(0x81, 1);
    flag = xfer(cmd, 1);
    xfer(0, 1);
    xfer(0, 1);
    xfer(msb, 1);
    xfer(lsb, 1);
    return flag;
}

int main(void)
{
    const uint8_t msb = 0x01, lsb = 0x55;
    uint8_t sum = msb ^ lsb, flag, end, chk;
    int i;

    I_STAT = ~IRQ_SIO;
    flag = open_command('W', msb, lsb);
    for (i = 0; i < 128; ++i) {
        const uint8_t d = (uint8_t)(i * 5 + 3);
        sum ^= d;
        xfer(d, 1);
    }
    xfer(sum, 1);
    xfer(0, 1);
    xfer(0, 1);
    end = xfer(0, 0);
    SIO_CTRL = 0;
    *out++ = flag;
    *out++ = missing_ack ? 0xDEAD0000u : end;

    flag = open_command('R', msb, lsb);
    xfer(0, 1);
    xfer(0, 1);
    xfer(0, 1);
    xfer(0, 1);
    {
        uint32_t data[128];
        for (i = 0; i < 128; ++i) data[i] = xfer(0, 1);
        chk = xfer(0, 1);
        end = xfer(0, 0);
        SIO_CTRL = 0;
        *out++ = flag;
        *out++ = chk;
        *out++ = missing_ack ? 0xDEAD0000u : end;
        for (i = 0; i < 128; ++i) *out++ = data[i];
    }
    return 0;
}
