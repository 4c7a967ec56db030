// The controller protocol and the pad ports' state (see pad.h and the pad section of sio.h).
//
// The serial port (devices/sio) routes each byte of a pad exchange here; the answer goes back
// through sio_internal::device_answer. The per-port state (type, buttons, sticks, configuration
// mode, lock, rumble map, motors) persists across exchanges, serial-port resets and selections;
// only the exchange state is cleared between exchanges. The host side writes the port state every
// frame through the setters below and reads the motor values back for host rumble.
//
// There is no multitap: its switches are accepted and change nothing. Emulation thread only.

#include "devices/pad.h"

#include <cstring>

#include "devices/sio.h"
#include "devices/sio_internal.h"

extern "C" {
// Nonzero selects the older behaviour: 0x45, 0x46, 0x47, 0x4C and 0x4D get fixed replies in or out
// of configuration mode, and commands 0x43 and 0x44 change no port state.
int32_t g_pad_legacy_cfg = 0;
}

namespace sio_internal {
PadPort pad_port[2];
// Bit 0 is port 0 and bit 1 is port 1, so 3 means both pads are plugged in.
uint8_t pad_connected = 0;
// One exchange at a time, shared by both ports. State 0 waits for the address byte, 1 for the
// command, 2 for parameters. The command byte fills the whole response, and later bytes send it
// out by idx.
PadExchange pad_x;
} // namespace sio_internal

namespace {

using namespace sio_internal;

// Identification bytes by pad type (digital, analog, JogCon, NeGcon); 0xF3 in configuration mode.
constexpr uint8_t kPadId[4] = {0x41, 0x73, 0xE3, 0x23};
constexpr uint8_t kConfigId = 0xF3;

constexpr uint8_t kCmdPoll = 0x42;
constexpr uint8_t kCmdConfig = 0x43;
constexpr uint8_t kCmdSetMode = 0x44;
constexpr uint8_t kCmdStatus = 0x45;
constexpr uint8_t kCmdConst46 = 0x46;
constexpr uint8_t kCmdConst47 = 0x47;
constexpr uint8_t kCmdConst4C = 0x4C;
constexpr uint8_t kCmdRumbleMap = 0x4D;
constexpr uint8_t kCmd4F = 0x4F;

constexpr uint8_t kJogcon = 2;
constexpr uint8_t kNegcon = 3;

// The fixed replies of the older configuration behaviour.
constexpr uint8_t kLegacy46[8] = {0xF3, 0x5A, 0x00, 0x00, 0x01, 0x02, 0x00, 0x0A};
constexpr uint8_t kLegacy47[8] = {0xF3, 0x5A, 0x00, 0x00, 0x02, 0x00, 0x01, 0x00};
constexpr uint8_t kLegacy4C[8] = {0xF3, 0x5A, 0x00, 0x00, 0x00, 0x04, 0x00, 0x00};
constexpr uint8_t kConfigBlank[8] = {0xF3, 0x5A, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00};

// Null for anything but 0 and 1. The public setters and getters rely on this as their range check.
PadPort *port_of(int port) { return port == 0 || port == 1 ? &pad_port[port] : nullptr; }

// Anything outside 0-3 becomes digital, so -1 and 4 both give 0. This keeps p.type a valid index
// into kPadId.
uint8_t clamp_type(int type) { return (type < 0 || type > 3) ? 0 : uint8_t(type); }

// Does no range check of its own, so callers must have established that port is 0 or 1 before the
// shift.
bool connected(int port) { return (pad_connected >> port) & 1u; }

void clear_jogcon(PadPort &p)
{
    p.jog_last_steering = 0;
    p.jog_motor = 0;
}

// Entering or leaving the NeGcon: it has no configuration mode and no rumble, so whatever the
// guest configured on the other kind of pad does not carry over.
void reset_configuration(PadPort &p)
{
    p.in_config = 0;
    p.mode_locked = 0;
    // 0xFF assigns a poll byte to no motor; only entries 0x00 and 0x01 drive one. Rumble therefore
    // stays off until the guest sends a new map with 0x4D.
    std::memset(p.rumble_map, 0xFF, sizeof p.rumble_map);
    p.rumble_small = p.rumble_large = 0;
}

void set_reply(const uint8_t (&bytes)[8])
{
    std::memcpy(pad_x.response, bytes, 8);
    pad_x.len = 8;
}

// The exchange ends with this byte: answered 0xFF (or the given value), not acknowledged.
void end_exchange(uint8_t answer = 0xFF)
{
    // The response bytes are left in place; state 0 alone keeps them from being sent. The answer
    // is passed by value, so clearing first cannot disturb it.
    pad_clear_exchange();
    device_answer(answer, false);
}

// Builds the reply to a poll, also used for 0x43 outside configuration mode. Buttons go low byte
// first: 0xFFFE is sent as 0xFE, 0xFF.
void fill_poll(int port, uint8_t id)
{
    PadPort &p = pad_port[port];
    if (p.type == kJogcon) {
        pad_fill_jogcon_poll(port, id);
        return;
    }
    uint8_t *r = pad_x.response;
    r[0] = id;
    r[1] = 0x5A;
    r[2] = uint8_t(p.buttons);
    r[3] = uint8_t(p.buttons >> 8);
    // A digital pad stops after the buttons. In configuration mode even a digital pad sends all
    // eight bytes, sticks included.
    if (p.type == 0 && !p.in_config) {
        pad_x.len = 4;
        return;
    }
    // The right stick is sent before the left, while the port stores left X, left Y, right X,
    // right Y.
    r[4] = p.stick[2];
    r[5] = p.stick[3];
    r[6] = p.stick[0];
    r[7] = p.stick[1];
    pad_x.len = 8;
}

// Requests made by the host take effect at the start of an exchange, unless the guest holds the
// pad in configuration mode or has locked its mode (a switch to or from the NeGcon is a different
// pad being plugged in, which no lock prevents).
void apply_type_requests()
{
    for (PadPort &p : pad_port) {
        // A request that cannot be applied yet is not dropped: type_req keeps its value and is
        // tried again at the next idle byte.
        if (p.type_req < 0 || p.in_config) continue;
        const uint8_t req = uint8_t(p.type_req);
        // True when exactly one of the old and new types is the NeGcon. With the mode locked, 1 to
        // 0 waits, but 1 to 3 goes through and reset_configuration then clears the lock.
        const bool crosses_negcon = (req == kNegcon) != (p.type == kNegcon);
        if (p.mode_locked && !crosses_negcon) continue;
        if (req != p.type) clear_jogcon(p);
        if (crosses_negcon) reset_configuration(p);
        // Remembers which analog kind is plugged in, so that the guest's 0x44 with parameter 1
        // returns to the JogCon or the analog pad, whichever was last chosen.
        if (req == 1 || req == 2) p.analog_device = req;
        p.type = req;
        p.type_req = -1;
    }
}

void on_idle_byte(uint8_t b)
{
    // Runs before the byte is examined, so an exchange opened by this very byte already answers
    // with the new type. Both ports are handled, not just the selected one.
    apply_type_requests();
    if (b == 0x01 && (selected_slot == 0 || selected_slot == 1) && connected(selected_slot)) {
        // The port is fixed here for the rest of the exchange; later bytes use active_logical and
        // do not look at selected_slot.
        pad_x.active_logical = selected_slot;
        pad_x.state = 1;
        device_answer(0xFF, true);
        return;
    }
    device_answer(0xFF, false);
}

// Configuration-mode replies (the pad is in configuration mode, not in the older behaviour).
bool fill_config_reply(const PadPort &p, uint8_t c)
{
    const bool jog = p.type == kJogcon;
    uint8_t *r = pad_x.response;
    // Every command starts from ID, 0x5A and six zeros, so a case that adds nothing still sends a
    // full eight-byte reply.
    set_reply(kConfigBlank);
    switch (c) {
    case kCmdSetMode:
    case kCmd4F:
        return true;
    case kCmdStatus:
        if (jog) {
            const uint8_t jog45[8] = {0xF3, 0x5A, 0x01, 0x02, 0x01, 0x01, 0x01, 0x00};
            set_reply(jog45);
        } else {
            const uint8_t st[8] = {0xF3, 0x5A, 0x03, uint8_t(p.type == 1 ? 1 : 0), 0x01, 0x02, 0x01, 0x00};
            set_reply(st);
        }
        return true;
    case kCmdConst46:
        if (!jog) set_reply(kLegacy46); // a JogCon's reply is filled in by parameter byte 3
        return true;
    case kCmdConst47:
        set_reply(kLegacy47);
        return true;
    case kCmdConst4C:
        if (!jog) set_reply(kLegacy4C);
        return true;
    case kCmdRumbleMap:
        // Copies the map as it stands before this exchange. The guest reads back the old entries
        // while its parameter bytes store the new ones.
        std::memcpy(r + 2, p.rumble_map, 6);
        return true;
    default:
        return false;
    }
}

// The older behaviour answers a few configuration commands with fixed replies whether or not the
// pad is in configuration mode.
bool fill_legacy_reply(const PadPort &p, uint8_t c)
{
    switch (c) {
    case kCmdStatus: {
        const uint8_t st[8] = {0xF3, 0x5A, 0x03, uint8_t(p.type != 0 ? 1 : 0), 0x01, 0x02, 0x01, 0x00};
        set_reply(st);
        return true;
    }
    case kCmdConst46: set_reply(kLegacy46); return true;
    case kCmdConst47: set_reply(kLegacy47); return true;
    case kCmdConst4C: set_reply(kLegacy4C); return true;
    case kCmdRumbleMap: set_reply(kConfigBlank); return true;
    default: return false;
    }
}

void on_command_byte(uint8_t c)
{
    // The command byte itself is answered with response[0], so the parameter bytes continue from
    // response[1].
    pad_x.idx = 1;
    const int port = pad_x.active_logical;
    if ((port != 0 && port != 1) || !connected(port)) {
        end_exchange();
        return;
    }
    pad_x.cmd = c;
    PadPort &p = pad_port[port];

    if (p.type == kNegcon) {
        const uint8_t r[8] = {kPadId[kNegcon], 0x5A, uint8_t(p.buttons), uint8_t(p.buttons >> 8),
                              p.stick[0], p.negcon[0], p.negcon[1], p.negcon[2]};
        set_reply(r);
        // The NeGcon knows only the poll. Any other command gets its ID 0x23 without an
        // acknowledge, and the exchange is over.
        if (c != kCmdPoll) {
            end_exchange(kPadId[kNegcon]);
            return;
        }
        pad_x.state = 2;
        device_answer(pad_x.response[0], true);
        return;
    }

    const uint8_t id = p.in_config ? kConfigId : kPadId[p.type];
    bool answered = false;
    if (c == kCmdPoll) {
        fill_poll(port, id);
        answered = true;
    } else if (c == kCmdConfig && p.supports_config) {
        // Outside configuration mode 0x43 is answered like a poll, with the type's own ID and live
        // input. The mode changes only at parameter byte 3, so 0xF3 first appears in the next
        // exchange.
        if (g_pad_legacy_cfg || p.in_config)
            set_reply(kConfigBlank);
        else
            fill_poll(port, id);
        answered = true;
    } else if (!p.supports_config) {
        answered = false;
    } else if (g_pad_legacy_cfg) {
        answered = fill_legacy_reply(p, c);
    } else if (p.in_config) {
        answered = fill_config_reply(p, c);
    }
    // Reached with no reply for unknown commands, for everything but the poll on a pad without
    // configuration support, and for configuration commands sent outside that mode in the newer
    // behaviour.
    if (!answered) {
        end_exchange();
        return;
    }
    pad_x.state = 2;
    device_answer(pad_x.response[0], true);
}

void on_parameter_byte(uint8_t v)
{
    const int port = pad_x.active_logical;
    if ((port != 0 && port != 1) || pad_x.idx >= pad_x.len || pad_x.idx >= sizeof pad_x.response) {
        end_exchange();
        return;
    }
    PadPort &p = pad_port[port];
    // The first byte after the command has idx 1 and so n 2. Byte n is answered by response[n -
    // 1], which means byte 3 is answered by r[2].
    const unsigned n = pad_x.idx + 1u; // this byte's number in the exchange (0x01 is byte 0)
    const uint8_t c = pad_x.cmd;
    uint8_t *r = pad_x.response;

    // Byte 3 selects which constants a JogCon reports. It is answered by r[2], so r[4] to r[7] are
    // still unsent and can be changed within the same exchange.
    if (p.type == kJogcon && n == 3) {
        if (c == kCmdConst46) {
            const uint8_t on[4] = {0x01, 0x01, 0x01, 0x14}, off[4] = {0x01, 0x02, 0x00, 0x0A};
            if (v == 1) std::memcpy(r + 4, on, 4);
            if (v == 0) std::memcpy(r + 4, off, 4);
        } else if (c == kCmdConst47) {
            if (v) std::memset(r + 4, 0, 4);
        } else if (c == kCmdConst4C) {
            if (v == 1) r[4] = 0x03;
            if (v == 0) r[5] = 0x04;
        }
    }
    // Each poll byte from 3 on goes where its map entry says. With a map of 00 01 FF FF FF FF,
    // byte 3 sets the small motor, byte 4 the large one, and the rest are ignored. A digital pad's
    // four-byte reply ends at byte 4, so only the first two entries count there.
    if (c == kCmdPoll && n >= 3 && n <= 8 && p.type != kNegcon) {
        const uint8_t m = p.rumble_map[n - 3];
        // On a JogCon entry 0x00 feeds the wheel motor instead, from the high four bits: 0x35
        // stores 3. The reply was built at the command byte, so the guest sees this value in a
        // later poll.
        if (p.type == kJogcon && m == 0x00)
            p.jog_motor = uint8_t(v >> 4);
        else if (m == 0x00)
            p.rumble_small = v;
        else if (m == 0x01)
            p.rumble_large = v;
    }
    if (c == kCmdRumbleMap && n >= 3 && n <= 8) p.rumble_map[n - 3] = v;
    if (!g_pad_legacy_cfg) {
        // Only 0x01 enters configuration mode; any other value leaves it.
        if (c == kCmdConfig && n == 3) p.in_config = v == 0x01;
        if (c == kCmdSetMode && n == 3) {
            p.type = v == 0x01 ? p.analog_device : 0;
            // The guest's choice overrides a host request still waiting, which would otherwise
            // undo it once configuration mode ends.
            p.type_req = -1;
        }
        // Values other than 2 and 3 leave the lock as it was. The lock holds back queued host
        // requests, not the immediate setters.
        if (c == kCmdSetMode && n == 4) {
            if (v == 0x02) p.mode_locked = 0;
            if (v == 0x03) p.mode_locked = 1;
        }
    }

    // The last response byte goes out without an acknowledge. Counting the address byte, an
    // eight-byte reply makes a nine-byte exchange and a digital poll a five-byte one.
    const uint8_t answer = r[pad_x.idx++];
    if (pad_x.idx >= pad_x.len)
        end_exchange(answer);
    else
        device_answer(answer, true);
}

} // namespace

namespace sio_internal {

// Restores the power-on state of both ports and unplugs them. Buttons are active low, so 0xFFFF
// means none pressed, and type_req must be -1 because 0 would be a request for the digital pad.
void pad_reset_ports()
{
    for (PadPort &p : pad_port) {
        p = PadPort{};
        p.buttons = 0xFFFF;
        std::memset(p.stick, 0x80, sizeof p.stick);
        p.supports_config = 1;
        p.analog_device = 1;
        p.type_req = -1;
        std::memset(p.rumble_map, 0xFF, sizeof p.rumble_map);
    }
    pad_connected = 0;
}

void pad_clear_exchange()
{
    pad_x.state = 0;
    pad_x.len = 0;
    pad_x.idx = 0;
    pad_x.cmd = 0;
}

} // namespace sio_internal

extern "C" void pad_process_byte(uint8_t byte)
{
    switch (pad_x.state) {
    case 0: on_idle_byte(byte); break;
    case 1: on_command_byte(byte); break;
    case 2: on_parameter_byte(byte); break;
    default: end_exchange(); break;
    }
}

// Fills a JogCon's eight-byte poll reply. It also moves the steering reference, so each call
// changes what the next one reports as the turn direction.
extern "C" void pad_fill_jogcon_poll(int port, uint8_t id)
{
    PadPort *pp = port_of(port);
    if (!pp) return;
    PadPort &p = *pp;
    uint8_t *r = pad_x.response;
    // Centres the wheel on zero: 128 gives 0, 0 gives -128, 255 gives 127. Bytes 4 and 5 form a
    // signed 16-bit value, low byte first, so a stick of 100 (-28) is sent as 0xE4, 0xFF.
    const int8_t s = int8_t(uint8_t(p.stick[0] - 128));
    r[0] = id;
    r[1] = 0x5A;
    r[2] = uint8_t(p.buttons);
    r[3] = uint8_t(p.buttons >> 8);
    r[4] = uint8_t(s);
    r[5] = p.stick[0] < 128 ? 0xFF : 0x00;
    // Direction since the previous fill: 1 for a higher position, 2 for a lower one, 0 for no
    // movement. With motor value 3 and a rise, byte 6 is 0x31.
    const uint8_t turn = s > p.jog_last_steering ? 1 : s < p.jog_last_steering ? 2 : 0;
    r[6] = uint8_t((p.jog_motor << 4) | turn);
    r[7] = 0;
    p.jog_last_steering = s;
    pad_x.len = 8;
}

// ---- Setters ---------------------------------------------------------------------------------

extern "C" void sio_set_pad_type(int port, int type, uint8_t lx, uint8_t ly, uint8_t rx, uint8_t ry)
{
    PadPort *p = port_of(port);
    if (!p) return;
    const uint8_t t = clamp_type(type);
    if (t == kJogcon) p->supports_config = 1;
    if (t != p->type) {
        clear_jogcon(*p);
        if ((t == kNegcon) != (p->type == kNegcon)) reset_configuration(*p);
    }
    if (t == 1 || t == 2) p->analog_device = t;
    p->type = t;
    p->type_req = -1;
    sio_set_pad_sticks(port, lx, ly, rx, ry);
}

extern "C" void sio_set_pad_analog(int port, int analog, uint8_t lx, uint8_t ly, uint8_t rx, uint8_t ry)
{
    PadPort *p = port_of(port);
    if (!p) return;
    const uint8_t t = analog ? 1 : 0;
    if (t != p->type) {
        clear_jogcon(*p);
        // The new type here is only 0 or 1, so the NeGcon boundary can be crossed in one direction
        // only: away from it.
        if (p->type == kNegcon) reset_configuration(*p);
    }
    if (analog) p->analog_device = 1;
    p->type = t;
    p->type_req = -1;
    sio_set_pad_sticks(port, lx, ly, rx, ry);
}

extern "C" void sio_request_pad_type(int port, int type)
{
    PadPort *p = port_of(port);
    if (!p) return;
    const uint8_t t = clamp_type(type);
    if (t == kJogcon) p->supports_config = 1;
    // Asking for the current type cancels a waiting request. Anything else waits for the next idle
    // byte.
    p->type_req = t == p->type ? -1 : int8_t(t);
}

extern "C" void sio_set_pad_connected(int port, int on)
{
    PadPort *p = port_of(port);
    if (!p) return;
    if (on) {
        pad_connected = uint8_t(pad_connected | (1u << port));
        return;
    }
    pad_connected = uint8_t(pad_connected & ~(1u << port));
    // Unplugging stops the motors but keeps the type, buttons, rumble map and configuration state
    // for when the pad is connected again.
    p->rumble_small = p->rumble_large = 0;
    clear_jogcon(*p);
}

extern "C" void sio_connect_pad(int port) { sio_set_pad_connected(port, 1); }

extern "C" void sio_set_pad_config_capable(int port, int capable)
{
    PadPort *p = port_of(port);
    if (!p) return;
    p->supports_config = capable ? 1 : 0;
    if (!capable) {
        p->in_config = 0;
        p->rumble_small = p->rumble_large = 0;
    }
}

extern "C" void sio_set_pad_state_slot(int port, uint16_t buttons)
{
    if (PadPort *p = port_of(port)) p->buttons = buttons;
}

extern "C" void sio_set_pad_state(uint16_t buttons) { sio_set_pad_state_slot(0, buttons); }

extern "C" void sio_set_pad_sticks(int port, uint8_t lx, uint8_t ly, uint8_t rx, uint8_t ry)
{
    PadPort *p = port_of(port);
    if (!p) return;
    p->stick[0] = lx;
    p->stick[1] = ly;
    p->stick[2] = rx;
    p->stick[3] = ry;
}

extern "C" void sio_set_pad_negcon(int port, uint8_t a, uint8_t b, uint8_t c)
{
    PadPort *p = port_of(port);
    if (!p) return;
    p->negcon[0] = a;
    p->negcon[1] = b;
    p->negcon[2] = c;
}

extern "C" void sio_set_legacy_cfg(int on)
{
    g_pad_legacy_cfg = on ? 1 : 0;
    // Both pads leave configuration mode on every call, even when the setting is unchanged. In the
    // older behaviour 0x43 could not take them out of it.
    pad_port[0].in_config = pad_port[1].in_config = 0;
}

extern "C" int sio_get_legacy_cfg(void) { return g_pad_legacy_cfg; }

namespace {
int s_multitap_analog = 0;
}

extern "C" void sio_set_multitap(int) {}
extern "C" void sio_set_multitap_port(int) {}
extern "C" int sio_get_multitap(void) { return 0; }
extern "C" int sio_get_multitap_port(void) { return 0; }
extern "C" int sio_pad_on_multitap(int) { return 0; }
extern "C" void sio_set_multitap_analog(int on) { s_multitap_analog = on ? 1 : 0; }
extern "C" int sio_get_multitap_analog(void) { return s_multitap_analog; }

// ---- Getters ---------------------------------------------------------------------------------

extern "C" uint16_t sio_get_pad_buttons(void) { return pad_port[0].buttons; }

extern "C" uint16_t sio_get_pad_buttons_slot(int port)
{
    const PadPort *p = port_of(port);
    return p ? p->buttons : 0xFFFF;
}

extern "C" int sio_get_pad_connected(int port) { return port_of(port) ? int(connected(port)) : 0; }

// Returns the type number 0-3 rather than a yes or no, so a NeGcon gives 3.
extern "C" int sio_get_pad_analog(int port)
{
    const PadPort *p = port_of(port);
    return p ? p->type : 0;
}

extern "C" int sio_get_pad_mode_locked(int port)
{
    const PadPort *p = port_of(port);
    return p ? p->mode_locked : 0;
}

extern "C" int sio_get_pad_config_capable(int port)
{
    const PadPort *p = port_of(port);
    return p ? p->supports_config : 0;
}

// -1 means either that no request is waiting or that the port does not exist.
extern "C" int sio_get_pad_type_request(int port)
{
    const PadPort *p = port_of(port);
    return p ? p->type_req : -1;
}

extern "C" void sio_get_pad_sticks(int port, uint8_t out[4])
{
    if (!out) return;
    const PadPort *p = port_of(port);
    for (int i = 0; i < 4; ++i) out[i] = p ? p->stick[i] : 0x80;
}

extern "C" void sio_get_pad_negcon(int port, NegconState *out)
{
    if (!out) return;
    *out = NegconState{};
    if (const PadPort *p = port_of(port)) {
        // The first button is the low byte: 0x12 and 0x34 give 0x3412.
        out->i_ii = uint16_t(p->negcon[0] | (p->negcon[1] << 8));
        out->l = p->negcon[2];
    }
}

// Gives zeros for an unplugged or nonexistent port. Either pointer may be null, and the small
// motor's value is also the return value.
extern "C" uint8_t sio_get_pad_rumble(int port, uint8_t *small_motor, uint8_t *large_motor)
{
    uint8_t s = 0, l = 0;
    if (const PadPort *p = port_of(port); p && connected(port)) {
        s = p->rumble_small;
        l = p->rumble_large;
    }
    if (small_motor) *small_motor = s;
    if (large_motor) *large_motor = l;
    return s;
}

// Brings both ports to one fixed state whatever the argument: digital, unlocked, centred, nothing
// pressed, both connected. Any pad exchange in progress is abandoned.
extern "C" int sio_netplay_canonicalize_session_pads(int)
{
    pad_clear_exchange();
    std::memset(pad_x.response, 0, sizeof pad_x.response);
    selected_slot = 0;
    pad_x.active_logical = 0;
    // Only a pad is released as the active device; any other active device keeps its place.
    if (active_device == kDevicePad) active_device = kDeviceNone;
    for (PadPort &p : pad_port) {
        std::memset(p.stick, 0x80, sizeof p.stick);
        p.buttons = 0xFFFF;
        p.supports_config = 1;
        p.analog_device = 1;
        if (p.type != 0) clear_jogcon(p);
        p.type = 0;
        p.type_req = -1;
        reset_configuration(p);
    }
    pad_connected = 3;
    return pad_connected;
}
