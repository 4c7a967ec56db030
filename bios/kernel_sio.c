/* The controller and memory-card port: byte exchange, the pads read at every VBlank (InitPAD,
 * StartPAD, StopPAD) and the memory card's sector commands.
 *
 * The port is driven by polling: a byte is written, its answer awaited (receive ready), then the
 * device's acknowledge (STAT bit 7) when the protocol expects one; the acknowledge interrupt is
 * left disabled. A device that does not acknowledge its first byte is absent. Card sectors move
 * with interrupts off, so the VBlank pad read never cuts into a card exchange. */
#include "kernel.h"

#define SIO_RX_WAIT 4000u
#define SIO_ACK_WAIT 400u

static void sio_select(u32 port)
{
    SIO_CTRL = 0x0003 | (port ? 0x2000 : 0);
}

static void sio_deselect(void)
{
    SIO_CTRL = 0;
}

/* Sends one byte; answers the byte received, -1 when none arrived or an awaited acknowledge did
 * not come. */
static int sio_xfer(u8 out, int want_ack)
{
    SIO_DATA = out;
    u32 i = 0;
    while (!(SIO_STAT & 2))
        if (++i == SIO_RX_WAIT) return -1;
    int in = SIO_DATA;
    if (want_ack) {
        for (i = 0; !(SIO_STAT & 0x80); )
            if (++i == SIO_ACK_WAIT) return -1;
        SIO_CTRL = SIO_CTRL | 0x10;
    }
    return in;
}

/* Pads ---------------------------------------------------------------------------------------- */

u8 k_pads_started;
static u8 *k_pad_buf[2];
static u32 k_pad_size[2];

/* Polls the pad of one port into buf: byte 0 is 0x00 when a pad answered (0xFF otherwise), byte 1
 * its ID, then its data bytes (two for a digital pad, six for an analog one). */
static void pad_read(u32 port, u8 *buf, u32 size)
{
    u8 data[34];
    u32 n = 0;
    sio_select(port);
    int id = -1;
    if (sio_xfer(0x01, 1) >= 0) id = sio_xfer(0x42, 1);
    if (id >= 0 && sio_xfer(0x00, 1) == 0x5A) {
        u32 want = (u32)(id & 0x0F) * 2;
        if (want == 0 || want > 32) want = 32;
        for (; n < want; ++n) {
            int b = sio_xfer(0x00, n + 1 < want);
            if (b < 0) break;
            data[n] = (u8)b;
        }
    } else {
        id = -1;
    }
    sio_deselect();
    if (size == 0) return;
    if (id < 0) {
        buf[0] = 0xFF;
        return;
    }
    buf[0] = 0x00;
    if (size > 1) buf[1] = (u8)id;
    for (u32 i = 0; i < n && i + 2 < size; ++i) buf[i + 2] = data[i];
}

static u8 k_pad_own[2][34]; /* PAD_init2's buffers */
static u32 *k_pad_dest;
static u32 k_pad_word;

/* The buttons of both pads as one word, a set bit for a pressed button: port 1 in the low half,
 * port 2 in the high half (a pad sends them active low in its data bytes 2 and 3). */
static u32 pad_word(void)
{
    u32 word = 0;
    for (u32 port = 0; port < 2; ++port) {
        const u8 *b = k_pad_buf[port];
        if (b && k_pad_size[port] >= 4 && b[0] == 0) word |= (~(b[2] | (u32)b[3] << 8) & 0xFFFFu) << (16 * port);
    }
    return word;
}

/* Called by the exception handler at every VBlank while StartPAD is in force. */
void k_pad_vblank(void)
{
    for (u32 port = 0; port < 2; ++port)
        if (k_pad_buf[port]) pad_read(port, k_pad_buf[port], k_pad_size[port]);
    if (k_pad_dest) *k_pad_dest = k_pad_word = pad_word();
}

u32 k_init_pad(u8 *buf1, u32 size1, u8 *buf2, u32 size2)
{
    k_pad_dest = NULL;
    k_pad_buf[0] = buf1;
    k_pad_size[0] = size1;
    k_pad_buf[1] = buf2;
    k_pad_size[1] = size2;
    if (buf1 && size1) buf1[0] = 0xFF;
    if (buf2 && size2) buf2[0] = 0xFF;
    return 1;
}

/* StartPAD: read the pads at every VBlank from now on; the VBlank interrupt is enabled and so are
 * interrupts. */
u32 k_start_pad(void)
{
    k_pads_started = 1;
    I_MASK = I_MASK | 1;
    k_exit_critical();
    return 1;
}

u32 k_stop_pad(void)
{
    k_pads_started = 0;
    return 1;
}

/* PAD_init2 (B0 15): the kernel reads both pads into buffers of its own from now on and keeps the
 * button word (see pad_word) at `dest` after every VBlank; PAD_dr (B0 16) answers the last one. */
u32 k_pad_init2(u32 type, u32 *dest)
{
    (void)type;
    k_init_pad(k_pad_own[0], sizeof k_pad_own[0], k_pad_own[1], sizeof k_pad_own[1]);
    k_pad_dest = dest;
    k_pad_word = 0;
    if (dest) *dest = 0;
    return k_start_pad();
}

u32 k_pad_dr(void)
{
    return k_pad_word;
}

/* Memory-card sectors --------------------------------------------------------------------------- */

/* Reads one 128-byte sector. Answers 0, -1 when no card answered, -2 when the exchange failed
 * (wrong echo, checksum or end byte). */
int k_card_read_sector(u32 port, u32 sector, u8 *buf)
{
    u32 was_on = k_enter_critical();
    int result = -2;
    u8 msb = (u8)(sector >> 8), lsb = (u8)sector;
    sio_select(port);
    if (sio_xfer(0x81, 1) < 0) {
        result = -1;
    } else if (sio_xfer('R', 1) >= 0 && sio_xfer(0, 1) == 0x5A && sio_xfer(0, 1) == 0x5D &&
               sio_xfer(msb, 1) >= 0 && sio_xfer(lsb, 1) >= 0 && sio_xfer(0, 1) == 0x5C &&
               sio_xfer(0, 1) == 0x5D && sio_xfer(0, 1) == msb && sio_xfer(0, 1) == lsb) {
        u8 sum = msb ^ lsb;
        u32 i = 0;
        for (; i < 128; ++i) {
            int b = sio_xfer(0, 1);
            if (b < 0) break;
            buf[i] = (u8)b;
            sum ^= (u8)b;
        }
        if (i == 128 && sio_xfer(0, 1) == sum && sio_xfer(0, 0) == 'G') result = 0;
    }
    sio_deselect();
    if (was_on) k_exit_critical();
    return result;
}

/* Writes one 128-byte sector; answers as k_card_read_sector. */
int k_card_write_sector(u32 port, u32 sector, const u8 *buf)
{
    u32 was_on = k_enter_critical();
    int result = -2;
    u8 msb = (u8)(sector >> 8), lsb = (u8)sector, sum = msb ^ lsb;
    sio_select(port);
    if (sio_xfer(0x81, 1) < 0) {
        result = -1;
    } else if (sio_xfer('W', 1) >= 0 && sio_xfer(0, 1) == 0x5A && sio_xfer(0, 1) == 0x5D &&
               sio_xfer(msb, 1) >= 0 && sio_xfer(lsb, 1) >= 0) {
        u32 i = 0;
        for (; i < 128; ++i) {
            sum ^= buf[i];
            if (sio_xfer(buf[i], 1) < 0) break;
        }
        if (i == 128 && sio_xfer(sum, 1) >= 0 && sio_xfer(0, 1) == 0x5C && sio_xfer(0, 1) == 0x5D &&
            sio_xfer(0, 0) == 'G')
            result = 0;
    }
    sio_deselect();
    if (was_on) k_exit_critical();
    return result;
}
