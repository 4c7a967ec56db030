// The serial port.
//
// Scaffold: no pad is sampled and no transfer runs, so the readers answer "nothing pressed" and
// zero registers. The port, pads and memory cards are still missing.

#include "devices/sio.h"

extern "C" uint16_t sio_get_pad_buttons(void)
{
    return 0xFFFF;
}

extern "C" uint16_t sio_peek_stat(void)
{
    return 0;
}

extern "C" uint16_t sio_peek_ctrl(void)
{
    return 0;
}
