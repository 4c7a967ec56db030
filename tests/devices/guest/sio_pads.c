/* Talks to both pad ports through the serial port's registers, as a pad driver would: a poll of
 * the digital pad in port 1, then on port 2 a poll, configuration mode, analog mode on, the end of
 * configuration mode and a poll of the now analog pad.
 *
 * First it times one byte with root counter 2 on the system clock: the first two words reported
 * are the counter ticks from the DATA write to the answer, and from the write to interrupt line 7.
 * Then every byte is reported as one word at 0x80100000 onwards:
 *   bits 0-7  the answer byte
 *   bit 8     interrupt line 7 (the /ACK) came after the answer
 *   bit 9     the answer was not there right after the write (the byte was on the wire)
 *   bit 10    the acknowledge was still hidden when the answer arrived (STAT bit 7 and I_STAT
 *             bit 7 clear)
 *   bit 11    with the interrupt, STAT showed the /ACK level and the interrupt request (0x280)
 * Exchanges are separated by the word 0xEEEE0000 | number of bytes. */
#include <stdint.h>

#include "psx_hw.h"

#define STAT_ACK_LEVEL 0x0080u
#define CTRL_TX_ENABLE 0x0001u
#define CTRL_SELECT 0x0002u
#define CTRL_ACK 0x0010u
#define CTRL_ACK_IRQ 0x1000u
#define CTRL_PORT2 0x2000u

static volatile unsigned int *out = TEST_RESULTS;

static uint32_t xfer(uint16_t ctrl, uint8_t b)
{
    uint32_t word = 0;
    int n;
    SIO_DATA = b;
    if (!(SIO_STAT & 2)) word |= 0x200;
    for (n = 0; !(SIO_STAT & 2) && n < 100000; ++n) {
    }
    word |= SIO_DATA;
    if (!(I_STAT & IRQ_SIO) && !(SIO_STAT & STAT_ACK_LEVEL)) word |= 0x400;
    /* The /ACK follows within a few hundred cycles; this wait is far longer. */
    for (n = 0; !(I_STAT & IRQ_SIO) && n < 3000; ++n) {
    }
    if (I_STAT & IRQ_SIO) {
        word |= 0x100;
        if ((SIO_STAT & 0x280) == 0x280) word |= 0x800;
        I_STAT = ~IRQ_SIO;
        SIO_CTRL = ctrl | CTRL_ACK;
    }
    return word;
}

static void exchange(int port, const uint8_t *bytes, int count)
{
    const uint16_t ctrl = CTRL_TX_ENABLE | CTRL_SELECT | CTRL_ACK_IRQ | (port ? CTRL_PORT2 : 0);
    int i;
    SIO_CTRL = ctrl;
    for (i = 0; i < count; ++i) *out++ = xfer(ctrl, bytes[i]);
    SIO_CTRL = 0;
    *out++ = 0xEEEE0000u | (uint32_t)count;
}

static const uint8_t poll_digital[5] = {0x01, 0x42, 0x00, 0x00, 0x00};
static const uint8_t poll_analog[9] = {0x01, 0x42, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00};
static const uint8_t enter_config[5] = {0x01, 0x43, 0x00, 0x01, 0x00};
static const uint8_t analog_on[9] = {0x01, 0x44, 0x00, 0x01, 0x02, 0x00, 0x00, 0x00, 0x00};
static const uint8_t leave_config[9] = {0x01, 0x43, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00};

/* One 0x01 to the pad in port 1, timed. */
static void time_one_byte(void)
{
    const uint16_t ctrl = CTRL_TX_ENABLE | CTRL_SELECT | CTRL_ACK_IRQ;
    uint32_t t0, t_rx, t_irq;
    int n;
    TIMER_MODE(2) = 0; /* system clock, free running from 0 */
    SIO_CTRL = ctrl;
    t0 = TIMER_VALUE(2);
    SIO_DATA = 0x01;
    for (n = 0; !(SIO_STAT & 2) && n < 100000; ++n) {
    }
    t_rx = TIMER_VALUE(2);
    (void)SIO_DATA;
    for (n = 0; !(I_STAT & IRQ_SIO) && n < 3000; ++n) {
    }
    t_irq = TIMER_VALUE(2);
    I_STAT = ~IRQ_SIO;
    SIO_CTRL = 0;
    *out++ = (t_rx - t0) & 0xFFFFu;
    *out++ = (t_irq - t0) & 0xFFFFu;
}

int main(void)
{
    I_STAT = ~IRQ_SIO;
    time_one_byte();
    exchange(0, poll_digital, 5);
    exchange(1, poll_digital, 5);
    exchange(1, enter_config, 5);
    exchange(1, analog_on, 9);
    exchange(1, leave_config, 9);
    exchange(1, poll_analog, 9);
    return 0;
}
