// The serial port.
//
// Scaffold: no pad is sampled and no transfer runs, so the readers answer "nothing pressed" and
// zero registers, the bus registers read 0, and no event is ever due. The pad-port setters store
// what start-up and the frontend hand them (connection, analog mode, buttons, sticks, type) so the
// getters answer it back; nothing on the bus sees it yet. The port protocol, pads and memory cards
// are still missing.

#include "devices/sio.h"

namespace {

struct PadPort {
    int connected = 0;
    int analog = 0;
    int config_capable = 1;
    int type = 0;
    uint16_t buttons = 0xFFFF;
    uint8_t sticks[4] = {0x80, 0x80, 0x80, 0x80};
    uint8_t negcon[3] = {0, 0, 0};
};
PadPort s_ports[2];
int s_multitap = 0;
int s_multitap_analog = 1;
int s_legacy_cfg = 0;

PadPort *port_of(int port)
{
    return port == 0 || port == 1 ? &s_ports[port] : nullptr;
}

void store_sticks(PadPort *p, uint8_t s0, uint8_t s1, uint8_t s2, uint8_t s3)
{
    p->sticks[0] = s0;
    p->sticks[1] = s1;
    p->sticks[2] = s2;
    p->sticks[3] = s3;
}

} // namespace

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

extern "C" void sio_set_pad_connected(int port, int on)
{
    if (PadPort *p = port_of(port)) p->connected = on != 0;
}

extern "C" void sio_set_pad_analog(int port, int analog, uint8_t s0, uint8_t s1, uint8_t s2, uint8_t s3)
{
    if (PadPort *p = port_of(port)) {
        p->analog = analog != 0;
        store_sticks(p, s0, s1, s2, s3);
    }
}

extern "C" void sio_set_pad_config_capable(int port, int on)
{
    if (PadPort *p = port_of(port)) p->config_capable = on != 0;
}

extern "C" void sio_set_pad_state_slot(int port, uint16_t buttons)
{
    if (PadPort *p = port_of(port)) p->buttons = buttons;
}

extern "C" uint16_t sio_get_pad_buttons_slot(int port)
{
    const PadPort *p = port_of(port);
    return p ? p->buttons : 0xFFFF;
}

extern "C" void sio_set_pad_sticks(int port, uint8_t s0, uint8_t s1, uint8_t s2, uint8_t s3)
{
    if (PadPort *p = port_of(port)) store_sticks(p, s0, s1, s2, s3);
}

extern "C" void sio_set_pad_negcon(int port, uint8_t a, uint8_t b, uint8_t c)
{
    if (PadPort *p = port_of(port)) {
        p->negcon[0] = a;
        p->negcon[1] = b;
        p->negcon[2] = c;
    }
}

extern "C" void sio_set_pad_type(int port, int type, uint8_t s0, uint8_t s1, uint8_t s2, uint8_t s3)
{
    if (PadPort *p = port_of(port)) {
        p->type = type >= 0 && type <= 3 ? type : 0;
        store_sticks(p, s0, s1, s2, s3);
    }
}

extern "C" void sio_request_pad_type(int port, int type)
{
    if (PadPort *p = port_of(port)) p->type = type >= 0 && type <= 3 ? type : 0;
}

extern "C" uint8_t sio_get_pad_rumble(int, uint8_t *small_motor, uint8_t *large_motor)
{
    if (small_motor) *small_motor = 0;
    if (large_motor) *large_motor = 0;
    return 0;
}

extern "C" int sio_get_multitap(void) { return s_multitap; }
extern "C" void sio_set_multitap(int on) { s_multitap = on != 0; }
extern "C" void sio_set_multitap_port(int) {}
extern "C" int sio_get_multitap_analog(void) { return s_multitap_analog; }
extern "C" void sio_set_multitap_analog(int on) { s_multitap_analog = on != 0; }
extern "C" int sio_pad_on_multitap(int) { return 0; }
extern "C" void sio_set_legacy_cfg(int on) { s_legacy_cfg = on != 0; }

extern "C" void sio_netplay_canonicalize_session_pads(int count)
{
    for (int i = 0; i < count && i < 2; ++i) s_ports[i] = PadPort{};
}

// The VBlank timing's view of the port: the byte-trace sequence (it moves with every byte a card
// or pad transfer carries) and whether a memory-card transaction is in progress. No transfer runs
// yet, so the sequence stays 0 and no card transaction is ever active.
extern "C" uint32_t sio_get_seq(void) { return 0; }
extern "C" int sio_card_protocol_active(void) { return 0; }
