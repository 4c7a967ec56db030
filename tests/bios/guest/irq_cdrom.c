/* Taking the CD-ROM interrupt over as SDK start-up code does: a handler of the title's own in the
 * chain behind the kernel's CD-ROM entry sees nothing while that entry is there (the kernel turns
 * the interrupt into an event); after _96_remove the title's handler gets every interrupt, and the
 * program reads the disc's volume descriptor (sector 16) by commanding the drive and polling what
 * its handler recorded. _96_init puts the kernel's entry back. */
#include "bios_api.h"

#define I_STAT (*(volatile unsigned *)0xBF801070)
#define I_MASK (*(volatile unsigned *)0xBF801074)
#define CD(n) (*(volatile unsigned char *)(0xBF801800 + (n)))

#define WAIT_LIMIT 3000000

static volatile unsigned irqs, last_int, sectors;
static unsigned char sector[2048];

static unsigned cd_verify(void)
{
    return I_STAT & I_MASK & 4u;
}

/* Reads the interrupt's number, drains its response, acknowledges the controller and the line, and takes
 * the data of the first data-ready interrupt. */
static void cd_handle(unsigned verdict)
{
    (void)verdict;
    CD(0) = 1;
    unsigned n = CD(3) & 7;
    while (CD(0) & 0x20) (void)CD(1);
    CD(0) = 1;
    CD(3) = 0x1F;
    I_STAT = ~4u;
    if (n == 1 && sectors++ == 0) {
        CD(0) = 0;
        CD(3) = 0x80;
        for (int i = 0; i < 2048; ++i) sector[i] = CD(2);
        CD(0) = 0;
        CD(3) = 0;
    }
    last_int = n;
    ++irqs;
}

static struct BiosIntRP cd_entry = {0, cd_handle, cd_verify, 0};

static void command(unsigned char cmd, const unsigned char *params, int n)
{
    for (int i = 0; i < WAIT_LIMIT && (CD(0) & 0x80); ++i) {
    }
    CD(0) = 0;
    for (int i = 0; i < n; ++i) CD(2) = params[i];
    CD(1) = cmd;
}

/* Polls the handler's count until it has taken `more` further interrupts; answers the last one's
 * number, 0 when none came. */
static unsigned await(unsigned more)
{
    unsigned want = irqs + more;
    for (int i = 0; i < WAIT_LIMIT && irqs < want; ++i) {
    }
    return irqs >= want ? last_int : 0;
}

int main(void)
{
    bios_EnterCriticalSection();
    unsigned ev = bios_OpenEvent(BIOS_EV_CDROM, 0x0010, BIOS_MODE_MARK, 0);
    bios_EnableEvent(ev);
    bios_printf("enqueue: %d\n", bios_SysEnqIntRP(1, &cd_entry));
    I_STAT = ~4u;
    I_MASK = I_MASK | 4u;
    bios_ExitCriticalSection();

    command(0x01, 0, 0); /* GetStat */
    int got = bios_WaitEvent(ev);
    CD(0) = 1;
    CD(3) = 0x1F;
    bios_printf("kernel entry: event %d own %u\n", got, irqs);

    bios_printf("remove: %d\n", bios__96_remove());
    command(0x01, 0, 0);
    unsigned n = await(1);
    bios_printf("own entry: int %u event %d\n", n, bios_TestEvent(ev));

    const unsigned char mode = 0x80, loc[3] = {0x00, 0x02, 0x16}; /* sector 16 is 00:02:16 */
    command(0x0E, &mode, 1);
    unsigned setmode = await(1);
    command(0x02, loc, 3);
    unsigned setloc = await(1);
    command(0x06, 0, 0); /* ReadN */
    unsigned readn = await(1);
    for (int i = 0; i < WAIT_LIMIT && !sectors; ++i) {
    }
    command(0x09, 0, 0); /* Pause: an acknowledge, then the completion */
    int paused = 0;
    for (int i = 0; i < 8 && !paused; ++i) paused = await(1) == 2;
    unsigned sum = 0;
    for (int i = 0; i < 2048; ++i) sum += sector[i];
    bios_printf("read: %u %u %u sectors %d paused %d\n", setmode, setloc, readn, sectors > 0, paused);
    bios_printf("sector 16: %02X %c%c%c%c%c sum %u\n", sector[0], sector[1], sector[2], sector[3], sector[4], sector[5],
                sum);

    bios_printf("dequeue: %d\n", bios_SysDeqIntRP(1, &cd_entry));
    bios_printf("init: %d\n", bios__96_init());
    unsigned own = irqs;
    I_STAT = ~4u;
    I_MASK = I_MASK | 4u;
    command(0x01, 0, 0);
    got = bios_WaitEvent(ev);
    CD(0) = 1;
    CD(3) = 0x1F;
    bios_printf("kernel entry back: event %d own %u\n", got, irqs - own);

    I_MASK = I_MASK & ~4u;
    bios_CloseEvent(ev);
    return 0;
}
