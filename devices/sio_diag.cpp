// Serial-port diagnostics (see sio_diag.h): the byte trace, the /ACK interrupt ring, card
// transaction records, card hand-off records, the immediate-path audit and the card protocol's
// counters.
//
// Written by the serial port (devices/sio) and the card protocol (devices/memcard_protocol)
// through the hooks of sio_internal.h; read by the debug server and the freeze watchdog. The three
// large rings are zero-initialised static arrays (about 100 MiB of address space, touched only as
// records are written) so that recording never allocates and costs a handful of stores.
// Emulation thread only for writers.

#include "devices/sio_diag.h"

#include <algorithm>
#include <cstring>

#include "core/clock.h"
#include "core/guest_marks.h"
#include "core/interrupts.h"
#include "core/memory.h"
#include "devices/sio_internal.h"

namespace {

using namespace sio_internal;

// The guest RAM byte every record samples: a byte the original title's card code was watched
// through, kept as given; it is only read, so other titles merely see an unrelated byte.
constexpr uint32_t kWatchByteAddr = 0x00007514u;

// The index names the slot the next record will take, so the newest record sits just before it.
// This ring keeps no count of its own; the total is the port's sio_trace_seq.
SioTraceEntry s_trace[SIO_TRACE_RING_SIZE];
uint32_t s_trace_index = 0;

SioIrqEntry s_irq[SIO_IRQ_RING_SIZE];
uint32_t s_irq_index = 0;
// Runs on without wrapping at the ring size, so a reader can tell how many records were made and
// which of them have been overwritten.
uint32_t s_irq_seq = 0;

SioCardTxn s_txns[SIO_CARD_TXN_RING_SIZE];
uint32_t s_txn_index = 0;
uint32_t s_txn_seq = 0;
// The transaction being built. It is filled byte by byte and copied into s_txns only when
// txn_close ends it.
SioCardTxn s_live;
bool s_live_open = false;

SioCardHandoff s_handoff[SIO_CARD_HANDOFF_RING_SIZE];
uint32_t s_handoff_index = 0;
uint32_t s_handoff_count = 0;
// A latch: set by a 0x81 byte sent with the port selected or by an abandoned read, and cleared in
// this file only by diag_init. Until it is set, ordinary sends, card interrupts and mask changes
// leave no hand-off record.
int s_handoff_armed = 0;

SioCardArmAudit s_audit;

struct Counters {
    uint32_t mc_probe, mc_ack, mc_cmd, mc_read, mc_read_done, mc_last_caller;
    uint32_t mc_abort, mc_abort_state, mc_abort_ctrl, mc_max_state;
    uint32_t tx_writes, tx_gated, last_ctrl_on_tx;
} s_count;

uint8_t watch_byte() { return psx_read_byte(kWatchByteAddr); }

// Does not test s_handoff_armed itself; callers decide whether the event deserves a record.
void handoff_record(uint8_t kind, uint8_t byte)
{
    SioCardHandoff &h = s_handoff[s_handoff_index];
    h.kind = kind;
    h.byte = byte;
    // Keeps the low 11 bits, one for each interrupt source of the console.
    h.imask = uint16_t(i_mask & 0x7FFu);
    h.store_pc = g_debug_last_store_pc;
    h.func = g_debug_current_func_addr;
    h.ctrl = sio_ctrl;
    h.stat = sio_stat;
    h.mc_state = uint32_t(mc.state);
    h.cycle = psx_get_cycle_count();
    s_handoff_index = (s_handoff_index + 1) % SIO_CARD_HANDOFF_RING_SIZE;
    s_handoff_count++;
}

// Any device value other than the card or the pad is counted in the none group, so no byte is lost
// from the audit.
SioCardArmGroup &audit_group(int32_t device)
{
    return device == kDeviceCard ? s_audit.card : device == kDevicePad ? s_audit.pad : s_audit.none;
}

} // namespace

namespace sio_internal {

void diag_init()
{
    // The rings are only reset to empty (their index and count), not cleared: readers see only the
    // records counted, and clearing would touch every page of them.
    s_trace_index = 0;
    s_irq_index = s_irq_seq = 0;
    s_txn_index = s_txn_seq = 0;
    s_live = SioCardTxn{};
    s_live_open = false;
    s_handoff_index = s_handoff_count = 0;
    s_handoff_armed = 0;
    s_audit = SioCardArmAudit{};
    s_count = Counters{};
}

void diag_tx_write(uint8_t byte)
{
    s_count.tx_writes++;
    s_count.last_ctrl_on_tx = sio_ctrl;
    // Arming comes before the test below so that the 0x81 that arms the latch is itself recorded.
    if (byte == 0x81 && (sio_ctrl & kCtrlSelect)) s_handoff_armed = 1;
    if (s_handoff_armed && (byte == 0x81 || byte == 0x52 || byte == 0x53 || byte == 0x57))
        handoff_record(SIO_HANDOFF_TX, byte);
}

void diag_tx_gated() { s_count.tx_gated++; }

void diag_byte_routed(const ByteNote &n)
{
    SioTraceEntry &e = s_trace[s_trace_index];
    // The sequence number is only read here; advancing it is left to the caller's side.
    e.seq = sio_trace_seq;
    e.byte = n.byte;
    e.answer = n.answer;
    e.mc_state_before = n.mc_before;
    e.mc_state_after = n.mc_after;
    e.device_before = n.device_before;
    e.device_after = n.device_after;
    e.ctrl = sio_ctrl;
    e.func = g_debug_current_func_addr;
    e.aborted = n.aborted;
    // The field holds one byte, so the countdown is clamped rather than truncated: 300 is stored
    // as 255 and -1 as 0.
    e.countdown = uint8_t(std::clamp<int32_t>(sio_irq_countdown, 0, 255));
    e.in_exception = uint8_t(psx_get_in_exception() ? 1 : 0);
    e.watch = watch_byte();
    e.sr = memory_get_sr();
    e.slot_state[0] = uint8_t(mc_slots[0].state);
    e.slot_state[1] = uint8_t(mc_slots[1].state);
    s_trace_index = (s_trace_index + 1) % SIO_TRACE_RING_SIZE;
}

void diag_ack_irq(uint32_t istat_before, uint32_t istat_after, uint32_t byte_seq, uint8_t source,
                  uint8_t port, uint8_t delay, uint32_t mc_state, bool card_irq)
{
    SioIrqEntry &e = s_irq[s_irq_index];
    // The number is taken before the increment, so the first record after diag_init has seq 0 and
    // s_irq_seq equals the number of records made.
    e.seq = s_irq_seq++;
    e.byte_seq = byte_seq;
    e.istat_before = istat_before;
    e.istat_after = istat_after;
    e.mc_state = mc_state;
    e.device = uint32_t(active_device);
    e.ctrl = sio_ctrl;
    e.func = g_debug_current_func_addr;
    e.watch = watch_byte();
    e.source = source;
    e.port = port;
    e.delay = delay;
    s_irq_index = (s_irq_index + 1) % SIO_IRQ_RING_SIZE;
    if (card_irq && s_handoff_armed) handoff_record(SIO_HANDOFF_CARD_IRQ, 0);
}

void diag_audit_immediate(int32_t device, uint16_t ctrl, uint16_t stat_before, uint16_t stat_after, bool armed)
{
    // A negative countdown is raised to 0 first, since converting -1 to unsigned would record
    // 4294967295.
    sio_card_arm_audit_record(device, ctrl, stat_before, stat_after, armed ? 1 : 0,
                              uint32_t(std::max<int32_t>(sio_irq_countdown, 0)));
}

void diag_mc_probe()
{
    s_count.mc_probe++;
    s_count.mc_last_caller = g_debug_current_func_addr;
}

void diag_mc_acked_probe() { s_count.mc_ack++; }

void diag_mc_command(uint8_t cmd)
{
    s_count.mc_cmd++;
    if (cmd == 0x52) s_count.mc_read++;
}

void diag_mc_read_done() { s_count.mc_read_done++; }

void diag_mc_abort(int32_t state)
{
    s_count.mc_abort++;
    // The count accumulates, but the state and control word describe the latest abort only.
    s_count.mc_abort_state = uint32_t(state);
    s_count.mc_abort_ctrl = sio_ctrl;
}

void diag_mc_enter(int32_t state)
{
    // Keeps the highest state reached. The sign test comes first because a negative state would
    // become a huge unsigned value and stick as the maximum.
    if (state > 0 && uint32_t(state) > s_count.mc_max_state) s_count.mc_max_state = uint32_t(state);
}

// Adds one card byte to the live record, opening it on the first byte. The record closes itself
// when the protocol falls from a non-zero state back to 0; otherwise it stays open for further
// bytes or an outside txn_close.
void txn_card_byte(uint8_t byte, uint8_t answer, int32_t state_before, int32_t state_after, bool acked_probe)
{
    if (!s_live_open) {
        std::memset(&s_live, 0, sizeof s_live);
        s_live.first_byte_seq = sio_trace_seq;
        s_live.func_open = g_debug_current_func_addr;
        s_live.port = uint8_t(mc_slot);
        // -1 means no sector is known yet; 0 is a valid sector number.
        s_live.sector = -1;
        s_live_open = true;
    }
    // Bytes past the arrays' capacity are still counted but not stored.
    if (s_live.bytes_seen < SIO_CARD_TXN_BYTES) {
        s_live.sent[s_live.bytes_seen] = byte;
        s_live.answers[s_live.bytes_seen] = answer;
    }
    // Stops at 65535. Wrapping to 0 would make the check above store later bytes over the start of
    // the transaction.
    if (s_live.bytes_seen < 0xFFFF) s_live.bytes_seen++;
    s_live.last_byte_seq = sio_trace_seq;
    s_live.state_before_last = uint8_t(state_before);
    // Latches the first non-zero command, so it survives the protocol clearing its own copy later.
    if (!s_live.cmd && mc.cmd) s_live.cmd = mc.cmd;
    // The sector is copied only once state 6 or higher is reached, and refreshed on each such
    // byte.
    if (state_after >= 6) s_live.sector = int16_t(mc.sector);
    if (acked_probe) s_live.acked_probes++;
    if (state_after != 0 || state_before == 0) return;
    // The state left behind decides the reason. Falling from 1 to 0 is a bad command, from 12, 18
    // or 22 a completed transaction, and from any other state, such as 5, SIO_TXN_OTHER.
    const uint8_t reason = state_before == 1 ? SIO_TXN_BAD_COMMAND
                           : (state_before == 12 || state_before == 18 || state_before == 22) ? SIO_TXN_COMPLETED
                                                                                               : SIO_TXN_OTHER;
    txn_close(reason);
}

void txn_close(uint8_t reason)
{
    // Closing with nothing open is harmless and uses up no sequence number.
    if (!s_live_open) return;
    s_live.end_reason = reason;
    s_live.func_close = g_debug_current_func_addr;
    s_live.seq = s_txn_seq++;
    s_txns[s_txn_index] = s_live;
    s_txn_index = (s_txn_index + 1) % SIO_CARD_TXN_RING_SIZE;
    // Only the flag is dropped; the contents of s_live stay intact until the next card byte, and
    // the check below still reads them.
    s_live_open = false;
    // A read that stopped right after its command: the moment a title hands the card over to
    // another routine (or gives up) is worth a hand-off record, and from then on they are kept.
    if (reason == SIO_TXN_OTHER && s_live.bytes_seen == 3 && s_live.sent[0] == 0x81 && s_live.sent[1] == 0x52) {
        s_handoff_armed = 1;
        handoff_record(SIO_HANDOFF_READ_ABANDONED, 0x52);
    }
}

int txn_open_port() { return s_live_open ? int(s_live.port) : -1; }

} // namespace sio_internal

extern "C" uint32_t sio_get_trace(const SioTraceEntry **ring, uint32_t *index)
{
    if (ring) *ring = s_trace;
    if (index) *index = s_trace_index;
    return sio_trace_seq;
}

extern "C" uint32_t sio_get_irq_ring(const SioIrqEntry **ring, uint32_t *index)
{
    if (ring) *ring = s_irq;
    if (index) *index = s_irq_index;
    return s_irq_seq;
}

extern "C" uint32_t sio_get_card_txns(const SioCardTxn **ring, uint32_t *index, int32_t *open)
{
    if (ring) *ring = s_txns;
    if (index) *index = s_txn_index;
    if (open) *open = s_live_open ? 1 : 0;
    return s_txn_seq;
}

// Points at the live record itself, not a copy, so its contents change with later card bytes. Null
// when no transaction is open.
extern "C" const SioCardTxn *sio_get_card_txn_live(void) { return s_live_open ? &s_live : nullptr; }

extern "C" const SioCardHandoff *sio_get_card_handoff(uint32_t *index, uint32_t *count)
{
    if (index) *index = s_handoff_index;
    if (count) *count = s_handoff_count;
    return s_handoff;
}

extern "C" uint32_t sio_card_handoff_cap(void) { return SIO_CARD_HANDOFF_RING_SIZE; }
extern "C" int sio_card_handoff_armed(void) { return s_handoff_armed; }

// Records only edges of mask bit 7, the serial interrupt. Going from 0x0D to 0x8D records a set;
// 0x8D to 0x89 leaves the bit on and records nothing.
extern "C" void sio_card_handoff_on_imask(uint32_t old_mask, uint32_t new_mask)
{
    if (!s_handoff_armed) return;
    if (!(old_mask & 0x80u) && (new_mask & 0x80u))
        handoff_record(SIO_HANDOFF_IMASK_SET, 0);
    else if ((old_mask & 0x80u) && !(new_mask & 0x80u))
        handoff_record(SIO_HANDOFF_IMASK_CLEARED, 0);
}

// Puts each byte in exactly one outcome, tested in order: /ACK scheduled, no acknowledge level in
// the status afterwards, or acknowledged without being armed. The three outcome counts therefore
// add up to bytes.
extern "C" void sio_card_arm_audit_record(int32_t device, uint32_t ctrl, uint32_t stat_before,
                                          uint32_t stat_after, int32_t armed, uint32_t countdown)
{
    SioCardArmGroup &g = audit_group(device);
    g.bytes++;
    if (armed)
        g.ack_scheduled++;
    else if (!(stat_after & kStatAckLevel))
        g.not_acked++;
    else
        g.acked_without_irq_enable++;
    // These fields are overwritten each time and describe the group's latest byte.
    g.ctrl = ctrl;
    g.stat_before = stat_before;
    g.stat_after = stat_after;
    g.countdown = countdown;
}

extern "C" void sio_get_card_arm_audit(SioCardArmAudit *out)
{
    if (out) *out = s_audit;
}

// The countdown noted with the latest card byte; 0 after diag_init until one is audited.
extern "C" uint32_t sio_get_card_arm_countdown_after(void) { return s_audit.card.countdown; }

extern "C" uint32_t sio_get_mc_probe_count(void) { return s_count.mc_probe; }
extern "C" uint32_t sio_get_mc_ack_count(void) { return s_count.mc_ack; }
extern "C" uint32_t sio_get_mc_cmd_count(void) { return s_count.mc_cmd; }
extern "C" uint32_t sio_get_mc_read_count(void) { return s_count.mc_read; }
extern "C" uint32_t sio_get_mc_read_done(void) { return s_count.mc_read_done; }
extern "C" uint32_t sio_get_mc_last_caller(void) { return s_count.mc_last_caller; }
extern "C" uint32_t sio_get_mc_abort_count(void) { return s_count.mc_abort; }
extern "C" uint32_t sio_get_mc_abort_state(void) { return s_count.mc_abort_state; }
extern "C" uint32_t sio_get_mc_abort_ctrl(void) { return s_count.mc_abort_ctrl; }
extern "C" uint32_t sio_get_mc_max_state(void) { return s_count.mc_max_state; }
extern "C" uint32_t sio_get_tx_writes(void) { return s_count.tx_writes; }
extern "C" uint32_t sio_get_tx_gated(void) { return s_count.tx_gated; }
extern "C" uint32_t sio_get_last_ctrl_on_tx(void) { return s_count.last_ctrl_on_tx; }
