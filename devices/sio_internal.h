// State shared by the serial port's modules: the port itself (devices/sio), the controller
// protocol (devices/pad), the memory-card protocol (devices/memcard_protocol) and the diagnostic
// rings (devices/sio_diag). The four are one device split by concern; they meet here and nowhere
// else, and the outside sees only their C headers. The state section of machine state images
// (devices/sio) reads and writes all of it.
//
// C++ only. Emulation thread only.
#pragma once

#include <cstdint>

namespace sio_internal {

// ---- The port (devices/sio) ------------------------------------------------------------------

constexpr uint16_t kStatTxReady = 0x1;
constexpr uint16_t kStatRxReady = 0x2;
constexpr uint16_t kStatTxFinished = 0x4;
constexpr uint16_t kStatAckLevel = 0x80;
constexpr uint16_t kStatIrq = 0x200;
constexpr uint16_t kStatAnswered = kStatTxReady | kStatRxReady | kStatTxFinished;

constexpr uint16_t kCtrlTxEnable = 0x1;
constexpr uint16_t kCtrlSelect = 0x2;
constexpr uint16_t kCtrlAck = 0x10;
constexpr uint16_t kCtrlReset = 0x40;
constexpr uint16_t kCtrlAckIrqEnable = 0x1000;
constexpr uint16_t kCtrlPort2 = 0x2000;

enum Device : int32_t { kDeviceNone = 0, kDevicePad = 1, kDeviceCard = 2 };

extern uint8_t sio_tx_data;
extern uint8_t sio_rx_data;
extern uint16_t sio_stat;
extern uint16_t sio_ctrl;
extern int32_t active_device;
extern int32_t selected_slot;

// A device's answer to the byte just routed: the answer byte, STAT bits 0-2, and STAT bit 7 when
// the device acknowledges (asks for the /ACK that lets the guest send the next byte).
inline void device_answer(uint8_t value, bool ack)
{
    sio_rx_data = value;
    sio_stat |= kStatAnswered;
    if (ack) sio_stat |= kStatAckLevel;
}

// ---- Controller protocol (devices/pad) -------------------------------------------------------

struct PadPort {
    uint8_t type;             // 0 digital, 1 analog, 2 JogCon, 3 NeGcon
    uint16_t buttons;         // active low
    uint8_t stick[4];         // left X, left Y, right X, right Y
    uint8_t negcon[3];        // the NeGcon's analog values in reply order
    uint8_t in_config;        // configuration mode
    uint8_t mode_locked;      // the guest locked the analog mode
    uint8_t supports_config;  // the pad takes configuration commands
    uint8_t analog_device;    // 1 or 2: the type analog mode turns the pad into
    int8_t type_req;          // requested type, -1 none
    uint8_t rumble_map[6];    // motor driven by poll parameter bytes 3-8: 0 small, 1 large
    uint8_t rumble_small, rumble_large;
    int8_t jog_last_steering; // JogCon steering at the previous poll
    uint8_t jog_motor;        // JogCon motor command (4 bits)
};

struct PadExchange {
    int32_t state;          // 0 idle, 1 addressed, 2 answering
    int32_t active_logical; // port of the running exchange, -1 none
    uint8_t cmd;
    uint8_t response[8];
    uint8_t len;            // reply length (4 or 8)
    uint8_t idx;            // reply byte the next byte is answered with
};

extern PadPort pad_port[2];
extern uint8_t pad_connected; // bit p: a pad is plugged into port p
extern PadExchange pad_x;

// Per-port state back to its bring-up values (no pad connected).
void pad_reset_ports();
// The exchange back to idle (a serial-port reset or the end of a selection).
void pad_clear_exchange();
// Whether a pad type may be restored into a port.
inline bool pad_type_valid(int t) { return t >= 0 && t <= 3; }

// ---- Memory-card protocol (devices/memcard_protocol) -----------------------------------------

// The card protocol's working state; each port keeps a saved copy of it.
struct McSlotState {
    int32_t state; // protocol state 0-22, 0 = no transaction
    uint8_t cmd;
    uint16_t sector;
    uint8_t sector_msb, sector_lsb;
    uint8_t data[128];
    int32_t data_idx;
    uint8_t checksum; // during a read the checksum to send, during a write the end byte
    uint8_t flag;     // the FLAG byte answered to command bytes
};

extern McSlotState mc;         // working state
extern int32_t mc_slot;        // port of the transaction
extern McSlotState mc_slots[2]; // saved records

// Both saved records zeroed with FLAG 0x08, working state idle (bring-up).
void mc_reset_records();

} // namespace sio_internal

namespace sio_internal {

// ---- Diagnostics (devices/sio_diag) ----------------------------------------------------------

extern uint32_t sio_trace_seq;     // bytes routed so far (devices/sio)
extern int32_t sio_irq_countdown;  // legacy countdown (devices/sio)

// Bring-up: every ring empty, every counter zero, no card transaction record open.
void diag_init();
// A DATA write, before the transmit-enable gate: counters and card hand-off records.
void diag_tx_write(uint8_t byte);
void diag_tx_gated();

// What the routing of one byte did, for the byte trace (written before sio_trace_seq advances).
struct ByteNote {
    uint8_t byte, answer;
    uint8_t mc_before, mc_after;
    uint8_t device_before, device_after;
    bool aborted;
};
void diag_byte_routed(const ByteNote &note);

// Line 7 was raised for the byte with sequence byte_seq; card_irq: the transfer timing raised it
// for a card byte (a hand-off record while recording is armed).
void diag_ack_irq(uint32_t istat_before, uint32_t istat_after, uint32_t byte_seq, uint8_t source,
                  uint8_t port, uint8_t delay, uint32_t mc_state, bool card_irq);
// An immediate-path byte, grouped by the device active after it.
void diag_audit_immediate(int32_t device, uint16_t ctrl, uint16_t stat_before, uint16_t stat_after,
                          bool armed);

// Card protocol counters.
void diag_mc_probe();
void diag_mc_acked_probe();
void diag_mc_command(uint8_t cmd);
void diag_mc_read_done();
void diag_mc_abort(int32_t state);
void diag_mc_enter(int32_t state);

// Card transaction records: every byte the card protocol handles (opens a record when none is
// open), and the ends the serial port decides.
void txn_card_byte(uint8_t byte, uint8_t answer, int32_t state_before, int32_t state_after, bool acked_probe);
void txn_close(uint8_t reason);
// Port of the open record, -1 when none is open.
int txn_open_port();

} // namespace sio_internal
