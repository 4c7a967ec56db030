/* Polls the digital pad in port 1 with the /ACK interrupt delivered: the mini kernel's handler
 * counts line 7 and acknowledges it in I_STAT, and the program waits for that count instead of
 * polling I_STAT, as a pad driver running from its interrupt handler would.
 *
 * Reports one word per byte: the answer in bits 0-7 and the interrupts taken for that byte in bits
 * 8-15; then the total number of line-7 interrupts the handler counted. */
#include "mini_kernel.h"
#include "psx_hw.h"

#define CTRL_POLL_PORT1 0x1003u /* transmit, select, /ACK interrupt */
#define CTRL_ACK 0x0010u

static const unsigned char poll[5] = {0x01, 0x42, 0x00, 0x00, 0x00};

int main(void)
{
    volatile unsigned int *out = TEST_RESULTS;
    int i, n;
    mk_install();
    I_STAT = 0;
    mk_enable(IRQ_SIO);
    SIO_CTRL = CTRL_POLL_PORT1;
    for (i = 0; i < 5; ++i) {
        const unsigned int before = mk_irq_count[7];
        unsigned int answer;
        SIO_DATA = poll[i];
        for (n = 0; !(SIO_STAT & 2) && n < 100000; ++n) {
        }
        answer = SIO_DATA;
        /* The /ACK follows within a few hundred cycles; this wait is far longer. */
        for (n = 0; mk_irq_count[7] == before && n < 3000; ++n) {
        }
        SIO_CTRL = CTRL_POLL_PORT1 | CTRL_ACK;
        *out++ = answer | (mk_irq_count[7] - before) << 8;
    }
    SIO_CTRL = 0;
    mk_disable();
    *out++ = mk_irq_count[7];
    return 0;
}
