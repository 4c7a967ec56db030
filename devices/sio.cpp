// The serial port (see sio.h): registers, the choice of device for each byte, transfer timing
// with the /ACK interrupt, and the port's section of machine state images.
//
// A DATA write normally takes the timed path: the byte occupies the wire for 1,088 guest cycles
// (8 bits of 136), one more byte may wait behind it, and only when it completes is it routed to
// the pad (devices/pad) or the memory card (devices/memcard_protocol). When the device
// acknowledges, STAT bit 7 stays hidden until the /ACK 170 cycles later, which raises interrupt
// line 7 when CTRL bit 12 asked for it. With PSX_SIO_PAD_SYNC_RX=1 pad bytes take the immediate
// path instead: answered at the write, /ACK 1,258 cycles (1,088 + 170) later. BAUD and MODE are
// stored but change no timing.
//
// The guest clock advances the port through sio_advance only while a byte or /ACK is in flight
// (g_sio_timing_active), and sio_cycles_to_irq reports the next completion or /ACK so the device
// service steps exactly onto it. Diagnostic records go to devices/sio_diag through the hooks of
// sio_internal.h. Emulation thread only; the freeze watchdog reads the peek and freeze values
// from its own thread without locks.

#include "devices/sio.h"

#include <cstring>

#include "core/clock.h"
#include "core/crash_trace.h"
#include "core/debug_hooks.h"
#include "core/env.h"
#include "core/interrupts.h"
#include "devices/card_diag.h"
#include "devices/device_clock.h"
#include "devices/memcard_protocol.h"
#include "devices/pad.h"
#include "devices/sio_diag.h"
#include "devices/sio_internal.h"

extern "C" {
int32_t g_sio_timing_active = 0;
}

namespace sio_internal {
uint8_t sio_tx_data = 0;
uint8_t sio_rx_data = 0xFF;
uint16_t sio_stat = 0x5;
uint16_t sio_ctrl = 0;
int32_t active_device = kDeviceNone;
int32_t selected_slot = 0;
uint32_t sio_trace_seq = 0;
int32_t sio_irq_countdown = 0;
} // namespace sio_internal

namespace {

using namespace sio_internal;

constexpr int32_t kByteCycles = 1088;                         // 8 bits of 136 cycles
constexpr int32_t kAckDelay = 170;                            // byte end to /ACK
constexpr int32_t kImmediateAckDelay = kByteCycles + kAckDelay; // write to /ACK on the immediate path
constexpr int32_t kTickQuantum = 64;
constexpr uint64_t kPresentHoldCycles = 5644800;              // one sixth of a guest second
constexpr uint32_t kPollEvery = 1024;                         // register accesses per debug poll

constexpr uint32_t kEventAckScheduled = 9;
constexpr uint32_t kEventAckIrq = 10;
constexpr uint32_t kEventSourceSio = 28;

// Bus owner: what the first byte of the selection was.
enum BusOwner : int32_t { kOwnerNone = 0, kOwnerCard = 1, kOwnerPad = 2, kOwnerOther = 3 };

uint16_t sio_mode = 0;
uint16_t sio_baud = 0;
int32_t sio_bus_owner = kOwnerNone;
int32_t sio_bus_byte_index = 0;

struct Transfer {
    int32_t shift_active;
    uint8_t shift_byte;
    int32_t shift_remaining;
    int32_t shift_ack_irq_en;
    int32_t tx_buffered;
    uint8_t tx_buffer;
    int32_t tx_buffer_ack_irq_en;
    int32_t pending_ack;
    int32_t ack_remaining;
    int32_t pending_ack_irq_en;
} xfer;

int32_t sio_ack_visible_reads = 0;
int32_t sio_irq_pending = 0; // the legacy countdown runs (only a restored state section starts it)

// Who the next /ACK interrupt is for (diagnostics and the state section).
struct Attribution {
    uint8_t source; // 1 card, 2 pad
    uint8_t slot;
    uint8_t delay;
    uint8_t mc_state;
    uint32_t byte_seq;
} attr;

int s_pad_sync_rx = -1;
uint32_t s_access_count = 0;
uint64_t s_advance_called = 0, s_advance_with_work = 0;

struct PaceCounters {
    uint64_t buffered, dropped_full, promotions, promotions_card, pad_start_in_card_data;
} s_pace;

struct PresentHold {
    bool armed;
    uint32_t seq;
    uint64_t cycle;
} s_hold;

void clear_transfer() { xfer = Transfer{}; }

void clear_bus()
{
    sio_bus_owner = kOwnerNone;
    sio_bus_byte_index = 0;
}

int32_t ctrl_port() { return (sio_ctrl & kCtrlPort2) ? 1 : 0; }

bool card_mid_transaction(const McSlotState &s) { return s.state != 0; }

void load_card_record(int port) { mc = mc_slots[port]; }

void store_card_record()
{
    if (mc_slot == 0 || mc_slot == 1) mc_slots[mc_slot] = mc;
}

void set_attribution(uint8_t source, int32_t port)
{
    attr.source = source;
    attr.slot = uint8_t(port);
    attr.delay = uint8_t(kAckDelay);
    attr.mc_state = uint8_t(mc.state);
    attr.byte_seq = sio_trace_seq - 1u; // the byte just routed
}

// Raises line 7 for the /ACK or the legacy countdown, with its records.
void raise_line7(uint32_t event_value, bool card_irq)
{
    const uint32_t before = i_stat;
    psx_irq_raise(7, 0);
    psx_event_record_aux(kEventAckIrq, kEventSourceSio, event_value);
    diag_ack_irq(before, i_stat, attr.byte_seq, attr.source, attr.slot, attr.delay, attr.mc_state, card_irq);
}

// Routes one byte to the device it belongs to (the first byte of a selection picks the device).
void sio_process_byte(uint8_t b)
{
    const int32_t port = ctrl_port();
    ByteNote note{};
    note.byte = b;
    note.mc_before = uint8_t(mc.state);
    note.device_before = uint8_t(active_device);
    if (b == 0x01 && mc.state >= 10 && mc.state <= 12) s_pace.pad_start_in_card_data++;

    if (active_device == kDeviceCard) {
        if (mc.state != 0 || b == 0x81) {
            mc_process_byte(b);
        } else {
            active_device = kDeviceNone;
            selected_slot = port;
            if (b == 0x01) {
                active_device = kDevicePad;
                pad_process_byte(b);
            } else {
                device_answer(0xFF, false);
            }
        }
    } else if (active_device == kDevicePad) {
        pad_process_byte(b);
    } else {
        selected_slot = port;
        const int open_port = txn_open_port();
        if (open_port >= 0 && open_port != port) txn_close(SIO_TXN_OTHER_PORT);
        if (b == 0x81) {
            diag_mc_probe();
            load_card_record(port);
            if (card_mid_transaction(mc)) {
                // A new command on a port whose transaction never finished: that one is abandoned.
                diag_mc_abort(mc.state);
                txn_close(SIO_TXN_REPLACED);
                note.aborted = true;
                mc.state = 0;
            }
            active_device = kDeviceCard;
            mc_slot = port;
            mc_process_byte(b);
        } else if (b == 0x01) {
            // The pad interrupts a card transaction: it waits in its port's saved record.
            if (card_mid_transaction(mc)) {
                store_card_record();
                mc.state = 0;
            }
            active_device = kDevicePad;
            pad_process_byte(b);
        } else {
            load_card_record(port);
            if (card_mid_transaction(mc) && port == mc_slot) {
                active_device = kDeviceCard;
                mc_process_byte(b);
            } else {
                mc.state = 0;
                device_answer(0xFF, false);
            }
        }
    }

    note.answer = sio_rx_data;
    note.mc_after = uint8_t(mc.state);
    note.device_after = uint8_t(active_device);
    diag_byte_routed(note);
    sio_trace_seq++;
}

void start_shift(uint8_t b, int32_t ack_irq_en)
{
    xfer.shift_byte = b;
    xfer.shift_active = 1;
    xfer.shift_remaining = kByteCycles;
    xfer.shift_ack_irq_en = ack_irq_en;
}

void fire_ack()
{
    xfer.pending_ack = 0;
    sio_stat |= kStatAckLevel;
    sio_ack_visible_reads = 2;
    if (xfer.pending_ack_irq_en || (sio_ctrl & kCtrlAckIrqEnable)) {
        xfer.pending_ack_irq_en = 0;
        sio_stat |= kStatIrq;
        raise_line7(0, attr.source == 1 || active_device == kDeviceCard);
    }
    if (!xfer.shift_active && !xfer.tx_buffered && !xfer.pending_ack) g_sio_timing_active = 0;
}

void complete_byte()
{
    sio_process_byte(xfer.shift_byte);
    xfer.shift_active = 0;
    set_attribution(active_device == kDeviceCard ? 1 : 2, ctrl_port());
    if (sio_stat & kStatAckLevel) {
        xfer.pending_ack = 1;
        xfer.ack_remaining = kAckDelay;
        xfer.pending_ack_irq_en = xfer.shift_ack_irq_en;
    }
    // The device's acknowledge stays hidden until the /ACK fires.
    sio_stat = uint16_t(sio_stat & ~kStatAckLevel);
    if (xfer.tx_buffered) {
        s_pace.promotions++;
        if (sio_bus_owner == kOwnerCard) s_pace.promotions_card++;
        start_shift(xfer.tx_buffer, xfer.tx_buffer_ack_irq_en);
        xfer.tx_buffered = 0;
        xfer.tx_buffer = 0;
        xfer.tx_buffer_ack_irq_en = 0;
        sio_bus_byte_index++;
        sio_stat |= kStatRxReady | kStatTxFinished;
    } else {
        sio_stat |= kStatAnswered;
        if (!xfer.pending_ack) g_sio_timing_active = 0;
    }
}

// Walks the transfer timing over n cycles, firing completions and /ACKs at their exact cycle; at
// equal distances the completing byte goes first.
void pace_walk(int64_t n)
{
    for (;;) {
        if (xfer.shift_active && xfer.shift_remaining <= 0) {
            complete_byte();
            continue;
        }
        if (xfer.pending_ack && xfer.ack_remaining <= 0) {
            fire_ack();
            continue;
        }
        if (n <= 0) return;
        int64_t step = n;
        bool completes = false, fires = false;
        if (xfer.shift_active && xfer.shift_remaining <= step) {
            step = xfer.shift_remaining;
            completes = true;
        }
        if (xfer.pending_ack && (xfer.ack_remaining < step || (xfer.ack_remaining == step && !completes))) {
            step = xfer.ack_remaining;
            fires = true;
            completes = false;
        }
        if (xfer.shift_active) xfer.shift_remaining -= int32_t(step);
        if (xfer.pending_ack) xfer.ack_remaining -= int32_t(step);
        n -= step;
        if (fires)
            fire_ack();
        else if (completes)
            complete_byte();
        else
            return;
    }
}

void legacy_countdown_tick()
{
    if (!sio_irq_pending || sio_irq_countdown <= 0) return;
    psx_clock_deadline_changed(PSX_CLOCK_SIO); // the countdown counts these ticks, not cycles
    if (--sio_irq_countdown > 0) return;
    sio_stat |= kStatTxReady | kStatTxFinished | kStatAckLevel | kStatIrq;
    sio_irq_pending = 0;
    sio_ack_visible_reads = 2;
    raise_line7(1, false);
}

bool pad_sync_rx()
{
    return psx_env_switch(&s_pad_sync_rx, "PSX_SIO_PAD_SYNC_RX", PSX_ENV_ONLY_ONE) != 0;
}

void write_data(uint8_t b)
{
    sio_tx_data = b;
    diag_tx_write(b);
    if (!(sio_ctrl & kCtrlTxEnable)) {
        diag_tx_gated();
        return;
    }
    if (pad_sync_rx() && active_device != kDeviceCard &&
        (b == 0x01 || active_device == kDevicePad || sio_bus_owner == kOwnerPad)) {
        // Immediate path: the pad answers at the write, the /ACK follows a byte time later.
        const uint16_t stat_before = sio_stat;
        clear_transfer();
        sio_bus_owner = kOwnerPad;
        sio_bus_byte_index++;
        g_sio_timing_active = 0;
        sio_process_byte(b);
        const bool armed = (sio_stat & kStatAckLevel) && (sio_ctrl & kCtrlAckIrqEnable);
        if (armed) {
            sio_stat = uint16_t(sio_stat & ~(kStatTxReady | kStatTxFinished | kStatAckLevel));
            xfer.pending_ack = 1;
            xfer.ack_remaining = kImmediateAckDelay;
            xfer.pending_ack_irq_en = 1;
            g_sio_timing_active = 1;
            set_attribution(2, ctrl_port());
            psx_event_record_aux(kEventAckScheduled, kEventSourceSio, uint32_t(kImmediateAckDelay));
        } else {
            sio_stat |= kStatTxReady | kStatTxFinished;
        }
        diag_audit_immediate(active_device, sio_ctrl, stat_before, sio_stat, armed);
        return;
    }
    if (sio_bus_byte_index == 0)
        sio_bus_owner = b == 0x81 ? kOwnerCard : b == 0x01 ? kOwnerPad : kOwnerOther;
    sio_bus_byte_index++;
    if (xfer.shift_active) {
        if (xfer.tx_buffered) {
            s_pace.dropped_full++;
            return;
        }
        xfer.tx_buffer = b;
        xfer.tx_buffered = 1;
        xfer.tx_buffer_ack_irq_en = (sio_ctrl & kCtrlAckIrqEnable) ? 1 : 0;
        sio_stat = uint16_t(sio_stat & ~kStatTxFinished);
        s_pace.buffered++;
        return;
    }
    start_shift(b, (sio_ctrl & kCtrlAckIrqEnable) ? 1 : 0);
    sio_stat = uint16_t(sio_stat & ~(kStatTxReady | kStatTxFinished));
    g_sio_timing_active = 1;
}

// The end of a selection (or a reset) forgets the card's transaction state in both saved records
// but keeps their FLAG and data bytes.
void forget_card_transactions()
{
    mc.state = 0;
    for (McSlotState &s : mc_slots) {
        s.state = 0;
        s.cmd = 0;
        s.sector = 0;
        s.sector_msb = s.sector_lsb = 0;
        s.data_idx = 0;
        s.checksum = 0;
    }
}

void write_ctrl(uint16_t v)
{
    const uint16_t old = sio_ctrl;
    sio_ctrl = v;
    if (v & kCtrlAck) {
        sio_stat = uint16_t(sio_stat & ~(kStatAckLevel | kStatIrq));
        sio_ack_visible_reads = 0;
    }
    if (v & kCtrlReset) {
        // The transaction the reset discards may be the working one or one waiting in a record.
        if (sio_card_protocol_active())
            diag_mc_abort(mc.state ? mc.state : mc_slots[0].state ? mc_slots[0].state : mc_slots[1].state);
        txn_close(SIO_TXN_PORT_RESET);
        sio_stat = 0x5;
        sio_mode = sio_ctrl = sio_baud = 0;
        pad_clear_exchange();
        mc.state = 0;
        mc_slots[0].state = mc_slots[1].state = 0;
        active_device = kDeviceNone;
        sio_irq_pending = sio_irq_countdown = sio_ack_visible_reads = 0;
        clear_transfer();
        clear_bus();
        g_sio_timing_active = 0;
    }
    if (!(old & kCtrlSelect) && (v & kCtrlSelect)) clear_bus();
    if ((old & kCtrlTxEnable) && !(v & kCtrlTxEnable) &&
        (xfer.shift_active || xfer.tx_buffered || xfer.pending_ack)) {
        clear_transfer();
        if (!(v & kCtrlSelect)) clear_bus();
        g_sio_timing_active = 0;
        sio_stat |= kStatTxReady | kStatTxFinished;
    }
    if ((old & kCtrlSelect) && !(v & kCtrlSelect)) {
        if (active_device == kDeviceCard && (mc_slot == 0 || mc_slot == 1)) mc_slots[mc_slot].flag = mc.flag;
        txn_close(SIO_TXN_OTHER);
        forget_card_transactions();
        pad_clear_exchange();
        active_device = kDeviceNone;
        clear_transfer();
        clear_bus();
        g_sio_timing_active = 0;
        sio_stat |= kStatTxReady | kStatTxFinished;
    }
}

// Common part of every register access: the debug server gets a turn before every 1,024th.
void count_access()
{
    if (++s_access_count % kPollEvery == 0) psx_debug_server_poll();
}

} // namespace

// ---- Registers ---------------------------------------------------------------------------------

extern "C" void sio_init(void)
{
    psx_clock_deadline_changed(PSX_CLOCK_SIO);
    sio_tx_data = 0;
    sio_rx_data = 0xFF;
    sio_stat = 0x5;
    sio_mode = sio_ctrl = sio_baud = 0;
    pad_clear_exchange();
    pad_x.active_logical = 0;
    pad_reset_ports();
    mc_reset_records();
    active_device = kDeviceNone;
    selected_slot = 0;
    sio_trace_seq = 0;
    attr = Attribution{};
    s_access_count = 0;
    s_advance_called = s_advance_with_work = 0;
    s_pace = PaceCounters{};
    sio_irq_pending = sio_irq_countdown = 0;
    sio_ack_visible_reads = 0;
    clear_transfer();
    clear_bus();
    g_sio_timing_active = 0;
    s_hold = PresentHold{};
    diag_init();
    card_read_summary_reset();
    card_data_writes_reset();
}

extern "C" uint32_t sio_read(uint32_t addr)
{
    count_access();
    sio_tick(0);
    switch (addr & 0x1Fu) {
    case 0x0: {
        const uint8_t v = sio_rx_data;
        sio_stat = uint16_t(sio_stat & ~kStatRxReady);
        if (active_device == kDeviceCard && mc.state >= 10 && mc.state <= 12)
            card_data_writes_arm(v, uint32_t(mc.state), uint32_t(mc.data_idx), uint32_t(mc_slot));
        return v;
    }
    case 0x4: {
        const uint16_t v = sio_stat;
        if (sio_ack_visible_reads > 0 && --sio_ack_visible_reads == 0)
            sio_stat = uint16_t(sio_stat & ~kStatAckLevel);
        return v;
    }
    case 0x8: return sio_mode;
    case 0xA: return sio_ctrl;
    case 0xE: return sio_baud;
    default: return 0;
    }
}

extern "C" void sio_write(uint32_t addr, uint32_t value)
{
    psx_clock_deadline_changed(PSX_CLOCK_SIO);
    count_access();
    debug_server_log_sio_write(addr);
    switch (addr & 0x1Fu) {
    case 0x0: write_data(uint8_t(value)); break;
    case 0x8: sio_mode = uint16_t(value); break;
    case 0xA: write_ctrl(uint16_t(value)); break;
    case 0xE: sio_baud = uint16_t(value); break;
    default: break; // STAT and the gaps ignore writes
    }
    sio_tick(0);
}

extern "C" void sio_advance(uint32_t cycles)
{
    if (!cycles) return;
    if (sio_irq_pending) psx_clock_deadline_changed(PSX_CLOCK_SIO); // see sio_clock_event
    s_advance_called++;
    if (!g_sio_timing_active) return;
    s_advance_with_work++;
    pace_walk(int64_t(cycles));
}

// Between its events the port only counts the byte and /ACK times down, the same in one go as in
// pieces; the legacy countdown counts accesses instead.
extern "C" int sio_clock_may_lag(void) { return !sio_irq_pending; }

extern "C" int sio_stat_read_is_plain(void)
{
    return !sio_irq_pending && (s_access_count + 1u) % kPollEvery != 0;
}

// Idle with no byte or /ACK in flight and no legacy countdown: sio_advance would change nothing.
// The legacy countdown counts ticks of sio_tick, not cycles, so while it runs the answer does not
// count down with time and the port is asked again after every advance.
extern "C" PsxClockEvent sio_clock_event(void)
{
    const bool idle = !g_sio_timing_active && !sio_irq_pending;
    return PsxClockEvent{sio_cycles_to_irq(0xFFFFFFFFu), idle ? uint32_t(PSX_CLOCK_IDLE) : uint32_t(PSX_CLOCK_BUSY), 0};
}

extern "C" uint32_t sio_cycles_to_irq(uint32_t mask)
{
    if (!(mask & 0x80u)) return 0xFFFFFFFFu;
    uint32_t best = 0xFFFFFFFFu;
    auto consider = [&](int32_t v) {
        if (v > 0 && uint32_t(v) < best) best = uint32_t(v);
    };
    if (sio_irq_pending) consider(sio_irq_countdown);
    if (g_sio_timing_active) {
        if (xfer.pending_ack) consider(xfer.ack_remaining);
        if (xfer.shift_active) consider(xfer.shift_remaining);
    }
    return best;
}

extern "C" int32_t sio_tick(int32_t cycles)
{
    if (cycles > 0) {
        pace_walk(cycles);
        psx_clock_deadline_changed(PSX_CLOCK_SIO);
    }
    legacy_countdown_tick();
    return 0;
}

extern "C" int32_t sio_tick_quantum(void) { return sio_tick(kTickQuantum); }

// ---- Readers -----------------------------------------------------------------------------------

extern "C" uint16_t sio_peek_stat(void) { return sio_stat; }
extern "C" uint16_t sio_peek_ctrl(void) { return sio_ctrl; }
extern "C" uint8_t sio_peek_rx_data(void) { return sio_rx_data; }
extern "C" int32_t sio_peek_ack_visible_reads(void) { return sio_ack_visible_reads; }
extern "C" uint32_t sio_get_seq(void) { return sio_trace_seq; }

extern "C" int sio_card_protocol_active(void)
{
    return (mc.state || mc_slots[0].state || mc_slots[1].state) ? 1 : 0;
}

extern "C" int sio_hold_present_for_card(void)
{
    if (!sio_card_protocol_active()) {
        s_hold.armed = false;
        return 0;
    }
    const uint64_t now = psx_get_cycle_count();
    if (s_hold.armed && s_hold.seq == sio_trace_seq) return now - s_hold.cycle < kPresentHoldCycles ? 1 : 0;
    s_hold = PresentHold{true, sio_trace_seq, now};
    return 1;
}

extern "C" void sio_get_freeze_diag(int32_t *irq_pending, int32_t *countdown, uint16_t *stat, uint16_t *ctrl,
                                    int32_t *card_busy)
{
    if (irq_pending) *irq_pending = sio_irq_pending;
    if (countdown) *countdown = sio_irq_countdown;
    if (stat) *stat = sio_stat;
    if (ctrl) *ctrl = sio_ctrl;
    if (card_busy) *card_busy = sio_card_protocol_active();
}

extern "C" void sio_get_pace_state(SioPaceState *out)
{
    if (!out) return;
    *out = SioPaceState{};
    out->paced = 1;
    out->tick_quantum = kTickQuantum;
    out->shift_active = uint64_t(xfer.shift_active);
    out->shift_remaining = uint64_t(int64_t(xfer.shift_remaining));
    out->tx_buffered = uint64_t(xfer.tx_buffered);
    out->pending_ack = uint64_t(xfer.pending_ack);
    out->ack_remaining = uint64_t(int64_t(xfer.ack_remaining));
    out->bus_owner = uint64_t(sio_bus_owner);
    out->bus_byte_index = uint64_t(sio_bus_byte_index);
    out->bytes_buffered = s_pace.buffered;
    out->bytes_dropped_full = s_pace.dropped_full;
    out->buffer_promotions = s_pace.promotions;
    out->buffer_promotions_card = s_pace.promotions_card;
    out->pad_start_in_card_data = s_pace.pad_start_in_card_data;
}

extern "C" void sio_get_burst_stats(SioBurstStats *out)
{
    if (out) std::memset(out, 0, sizeof *out);
}

extern "C" uint64_t sio_get_advance_called(void) { return s_advance_called; }
extern "C" uint64_t sio_get_advance_with_work(void) { return s_advance_with_work; }

// ---- State section -----------------------------------------------------------------------------
//
// 565 bytes, little-endian, packed; older layouts of 561 (no mode lock or analog device), 557
// (also no JogCon bytes) and 541 bytes (also no rumble) are read too. A section is checked whole
// before anything is restored: a pad type, type request, exchange index or card data index outside
// its range would make the protocols index past their buffers, so such a section is refused and
// the running state stays as it was.

namespace {

constexpr uint32_t kSectionEnds[5] = {10, 38, 475, 533, 565};
constexpr uint32_t kLen561 = 561, kLen557 = 557, kLen541 = 541;

bool known_length(uint32_t n) { return n == SIO_SNAPSHOT_BYTES || n == kLen561 || n == kLen557 || n == kLen541; }

class Writer {
public:
    explicit Writer(uint8_t *p) : p_(p) {}
    void u8(uint32_t v) { *p_++ = uint8_t(v); }
    void u16(uint32_t v) { u8(v), u8(v >> 8); }
    void u32(uint32_t v) { u16(v), u16(v >> 16); }
    void bytes(const uint8_t *b, size_t n) { std::memcpy(p_, b, n), p_ += n; }

private:
    uint8_t *p_;
};

class Reader {
public:
    explicit Reader(const uint8_t *p) : p_(p) {}
    uint8_t u8() { return *p_++; }
    uint16_t u16() { const uint16_t lo = u8(); return uint16_t(lo | u8() << 8); }
    uint32_t u32() { const uint32_t lo = u16(); return lo | uint32_t(u16()) << 16; }
    void bytes(uint8_t *b, size_t n) { std::memcpy(b, p_, n), p_ += n; }
    void skip(size_t n) { p_ += n; }

private:
    const uint8_t *p_;
};

// A card record as the section lays it out; the working state carries mc_slot between its state
// and its command.
void write_card(Writer &w, const McSlotState &s, const int32_t *slot)
{
    w.u32(uint32_t(s.state));
    if (slot) w.u32(uint32_t(*slot));
    w.u8(s.cmd);
    w.u16(s.sector);
    w.u8(s.sector_msb);
    w.u8(s.sector_lsb);
    w.bytes(s.data, 128);
    w.u32(uint32_t(s.data_idx));
    w.u8(s.checksum);
    w.u8(s.flag);
}

void read_card(Reader &r, McSlotState &s, int32_t *slot)
{
    s.state = int32_t(r.u32());
    if (slot) *slot = int32_t(r.u32());
    s.cmd = r.u8();
    s.sector = r.u16();
    s.sector_msb = r.u8();
    s.sector_lsb = r.u8();
    r.bytes(s.data, 128);
    s.data_idx = int32_t(r.u32());
    s.checksum = r.u8();
    s.flag = r.u8();
}

uint32_t le32(const uint8_t *d, uint32_t off) { return d[off] | d[off + 1] << 8 | d[off + 2] << 16 | uint32_t(d[off + 3]) << 24; }

// Every field the protocols use as an index or a table position, checked before anything is read.
bool section_in_range(const uint8_t *d)
{
    for (int p = 0; p < 2; ++p) {
        if (!pad_type_valid(d[10 + p])) return false;
        const int8_t req = int8_t(d[34 + 2 * p]);
        if (req < -1 || req > 3) return false;
    }
    const int32_t pstate = int32_t(le32(d, 13));
    const uint8_t plen = d[29], pidx = d[30];
    if (pstate < 0 || pstate > 2) return false;
    // A reply longer than its buffer is dropped on reading; otherwise the index must stay inside it.
    if (plen <= 8 && pidx > plen) return false;
    auto data_idx_ok = [&](uint32_t off) { return le32(d, off) <= 128; };
    if (!data_idx_ok(179) || !data_idx_ok(185 + 137) || !data_idx_ok(328 + 137)) return false;
    const uint32_t device = le32(d, 471);
    if (device > kDeviceCard) return false;
    return true;
}

} // namespace

extern "C" uint32_t sio_snapshot_bytes(void) { return SIO_SNAPSHOT_BYTES; }

extern "C" void sio_snapshot_section_ends(uint32_t out[5])
{
    if (out) std::memcpy(out, kSectionEnds, sizeof kSectionEnds);
}

extern "C" void sio_snapshot_write(uint8_t *buffer)
{
    if (!buffer) return;
    Writer w(buffer);
    w.u8(sio_tx_data);
    w.u8(sio_rx_data);
    w.u16(sio_stat);
    w.u16(sio_mode);
    w.u16(sio_ctrl);
    w.u16(sio_baud);
    w.u8(pad_port[0].type);
    w.u8(pad_port[1].type);
    w.u8(pad_connected);
    w.u32(uint32_t(pad_x.state));
    w.u32(uint32_t(selected_slot));
    w.bytes(pad_x.response, 8);
    w.u8(pad_x.len);
    w.u8(pad_x.idx);
    w.u8(pad_x.cmd);
    w.u8(pad_port[0].in_config);
    w.u8(pad_port[1].in_config);
    w.u16(uint16_t(int16_t(pad_port[0].type_req)));
    w.u16(uint16_t(int16_t(pad_port[1].type_req)));
    write_card(w, mc, &mc_slot);
    write_card(w, mc_slots[0], nullptr);
    write_card(w, mc_slots[1], nullptr);
    w.u32(uint32_t(active_device));
    w.u32(uint32_t(g_sio_timing_active));
    w.u32(uint32_t(xfer.shift_active));
    w.u8(xfer.shift_byte);
    w.u32(uint32_t(xfer.shift_remaining));
    w.u32(uint32_t(xfer.tx_buffered));
    w.u8(xfer.tx_buffer);
    w.u32(uint32_t(xfer.shift_ack_irq_en));
    w.u32(uint32_t(xfer.tx_buffer_ack_irq_en));
    w.u32(uint32_t(xfer.pending_ack));
    w.u32(uint32_t(xfer.ack_remaining));
    w.u32(uint32_t(xfer.pending_ack_irq_en));
    w.u32(uint32_t(sio_bus_owner));
    w.u32(uint32_t(sio_bus_byte_index));
    w.u32(uint32_t(sio_irq_pending));
    w.u32(uint32_t(sio_irq_countdown));
    w.u32(uint32_t(sio_ack_visible_reads));
    w.u8(attr.source);
    w.u8(attr.slot);
    w.u8(attr.delay);
    w.u8(attr.mc_state);
    w.u32(attr.byte_seq);
    for (const PadPort &p : pad_port) w.bytes(p.rumble_map, 6);
    w.u8(pad_port[0].rumble_small);
    w.u8(pad_port[1].rumble_small);
    w.u8(pad_port[0].rumble_large);
    w.u8(pad_port[1].rumble_large);
    w.u8(uint8_t(pad_port[0].jog_last_steering));
    w.u8(uint8_t(pad_port[1].jog_last_steering));
    w.u8(pad_port[0].jog_motor);
    w.u8(pad_port[1].jog_motor);
    w.u8(pad_port[0].mode_locked);
    w.u8(pad_port[1].mode_locked);
    w.u8(pad_port[0].analog_device);
    w.u8(pad_port[1].analog_device);
}

extern "C" int sio_snapshot_validate(const uint8_t *data, uint32_t length)
{
    return data && known_length(length) && section_in_range(data) ? 1 : 0;
}

extern "C" int sio_snapshot_read(const uint8_t *data, uint32_t length)
{
    psx_clock_deadline_changed(PSX_CLOCK_SIO);
    if (!sio_snapshot_validate(data, length)) return 0;
    Reader r(data);
    sio_tx_data = r.u8();
    sio_rx_data = r.u8();
    sio_stat = r.u16();
    sio_mode = r.u16();
    sio_ctrl = r.u16();
    sio_baud = r.u16();
    pad_port[0].type = r.u8();
    pad_port[1].type = r.u8();
    pad_connected = r.u8();
    pad_x.state = int32_t(r.u32());
    selected_slot = int32_t(r.u32());
    r.bytes(pad_x.response, 8);
    pad_x.len = r.u8();
    pad_x.idx = r.u8();
    pad_x.cmd = r.u8();
    pad_port[0].in_config = r.u8();
    pad_port[1].in_config = r.u8();
    pad_port[0].type_req = int8_t(r.u16() & 0xFF);
    pad_port[1].type_req = int8_t(r.u16() & 0xFF);
    pad_x.active_logical = (selected_slot == 0 || selected_slot == 1) ? selected_slot : -1;
    if (pad_x.len > 8) pad_clear_exchange();
    read_card(r, mc, &mc_slot);
    read_card(r, mc_slots[0], nullptr);
    read_card(r, mc_slots[1], nullptr);
    active_device = int32_t(r.u32());
    g_sio_timing_active = int32_t(r.u32());
    xfer.shift_active = int32_t(r.u32());
    xfer.shift_byte = r.u8();
    xfer.shift_remaining = int32_t(r.u32());
    xfer.tx_buffered = int32_t(r.u32());
    xfer.tx_buffer = r.u8();
    xfer.shift_ack_irq_en = int32_t(r.u32());
    xfer.tx_buffer_ack_irq_en = int32_t(r.u32());
    xfer.pending_ack = int32_t(r.u32());
    xfer.ack_remaining = int32_t(r.u32());
    xfer.pending_ack_irq_en = int32_t(r.u32());
    sio_bus_owner = int32_t(r.u32());
    sio_bus_byte_index = int32_t(r.u32());
    sio_irq_pending = int32_t(r.u32());
    sio_irq_countdown = int32_t(r.u32());
    sio_ack_visible_reads = int32_t(r.u32());
    attr.source = r.u8();
    attr.slot = r.u8();
    attr.delay = r.u8();
    attr.mc_state = r.u8();
    attr.byte_seq = r.u32();
    sio_trace_seq = attr.byte_seq;

    if (length >= kLen557) {
        for (PadPort &p : pad_port) r.bytes(p.rumble_map, 6);
        pad_port[0].rumble_small = r.u8();
        pad_port[1].rumble_small = r.u8();
        pad_port[0].rumble_large = r.u8();
        pad_port[1].rumble_large = r.u8();
    } else {
        // Before the rumble map was saved the first parameter byte drove the small motor and the
        // second the large one.
        const uint8_t older_map[6] = {0x00, 0x01, 0xFF, 0xFF, 0xFF, 0xFF};
        for (PadPort &p : pad_port) {
            std::memcpy(p.rumble_map, older_map, 6);
            p.rumble_small = p.rumble_large = 0;
        }
    }
    if (length >= kLen561) {
        pad_port[0].jog_last_steering = int8_t(r.u8());
        pad_port[1].jog_last_steering = int8_t(r.u8());
        pad_port[0].jog_motor = r.u8();
        pad_port[1].jog_motor = r.u8();
    } else {
        for (PadPort &p : pad_port) p.jog_last_steering = 0, p.jog_motor = 0;
    }
    if (length >= SIO_SNAPSHOT_BYTES) {
        for (PadPort &p : pad_port) p.mode_locked = r.u8() != 0;
        for (PadPort &p : pad_port) p.analog_device = r.u8() == 2 ? 2 : 1;
    } else {
        for (PadPort &p : pad_port) {
            p.mode_locked = 0;
            p.analog_device = p.type == 2 ? 2 : 1;
        }
    }
    return 1;
}
