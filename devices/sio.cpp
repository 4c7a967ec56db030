// The serial port.
//
// Scaffold: no pad is sampled and no transfer runs, so the readers answer "nothing pressed" and
// zero registers, the bus registers read 0, and no event is ever due. The port, pads and memory
// cards are still missing.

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

extern "C" void sio_init(void) {}
extern "C" uint32_t sio_read(uint32_t) { return 0; }
extern "C" void sio_write(uint32_t, uint32_t) {}
extern "C" int32_t sio_tick(int32_t) { return 0; }
extern "C" void sio_advance(uint32_t) {}
extern "C" uint32_t sio_cycles_to_irq(uint32_t) { return 0xFFFFFFFFu; }
extern "C" void sio_card_handoff_on_imask(uint32_t, uint32_t) {}
