// Memory-card diagnostics (see card_diag.h): the table of the first card reads and the card
// data-write watch. Fed by the card protocol (devices/memcard_protocol), the serial port's DATA
// reads (devices/sio) and the memory bus's RAM stores (core/memory). Emulation thread only.

#include "devices/card_diag.h"

#include <cstring>

#include "core/clock.h"
#include "core/guest_marks.h"

extern "C" {
}

namespace {

CardReadSummaryEntry s_reads[CARD_READ_SUMMARY_MAX];
// Entries in use, filled from index 0 and held at 32; the table does not wrap, so the earliest
// reads since a reset are the ones kept.
uint32_t s_read_count = 0;
uint64_t s_read_seq = 0;

CardDataWriteRecord s_writes[CARD_DATA_WRITES_RING_SIZE];
uint64_t s_write_seq = 0;
uint32_t s_write_head = 0;

// What was known when the guest read the armed byte. There is one slot, and card_data_writes_check
// copies it into the record, since the card may have moved on by the time the store comes.
struct Arm {
    uint8_t byte;
    uint16_t mc_state;
    uint8_t data_idx;
    uint8_t port;
} s_arm{};

} // namespace

extern "C" void card_read_summary_record(uint32_t port, uint32_t cmd, uint32_t sector, uint32_t checksum,
                                         uint32_t data_idx, const uint8_t *data)
{
    // Numbered before the full check, so reads past the 32nd still advance the sequence. A stored
    // entry's seq equals its index.
    const uint64_t seq = s_read_seq++;
    if (s_read_count >= CARD_READ_SUMMARY_MAX) return;
    CardReadSummaryEntry &e = s_reads[s_read_count++];
    // Clearing first leaves dest at 0 until card_read_summary_set_dest fills it, and data all zero
    // when no bytes were passed.
    e = CardReadSummaryEntry{};
    e.seq = seq;
    e.cycle = psx_get_cycle_count();
    e.func = g_debug_current_func_addr;
    e.store_pc = g_debug_last_store_pc;
    e.sector = uint16_t(sector);
    e.port = uint8_t(port);
    e.cmd = uint8_t(cmd);
    e.checksum = uint8_t(checksum);
    e.data_idx = uint8_t(data_idx);
    if (data) std::memcpy(e.data, data, sizeof e.data);
}

extern "C" uint32_t card_read_summary_get(const CardReadSummaryEntry **table)
{
    if (table) *table = s_reads;
    return s_read_count;
}

extern "C" void card_read_summary_reset(void)
{
    std::memset(s_reads, 0, sizeof s_reads);
    s_read_count = 0;
    s_read_seq = 0;
}

extern "C" void card_read_summary_set_dest(uint32_t dest)
{
    if (s_read_count) s_reads[s_read_count - 1].dest = dest;
}

extern "C" void card_data_writes_arm(uint32_t byte, uint32_t mc_state, uint32_t data_idx, uint32_t port)
{
    s_arm = Arm{uint8_t(byte), uint16_t(mc_state), uint8_t(data_idx), uint8_t(port)};
    g_card_data_writes_armed = 1;
}

extern "C" int card_data_writes_check(uint32_t addr, uint32_t value, uint32_t width)
{
    // Only the low byte is compared, whatever the width: with 0x78 armed, a word store of
    // 0x12345678 matches and one of 0x78563412 does not. A mismatch leaves the watch armed.
    if (!g_card_data_writes_armed || (value & 0xFFu) != s_arm.byte) return 0;
    CardDataWriteRecord &r = s_writes[s_write_head];
    r = CardDataWriteRecord{};
    r.seq = s_write_seq++;
    r.cycle = psx_get_cycle_count();
    r.addr = addr;
    r.store_pc = g_debug_last_store_pc;
    r.func = g_debug_current_func_addr;
    r.value = value;
    r.mc_state = s_arm.mc_state;
    r.data_idx = s_arm.data_idx;
    r.width = uint8_t(width);
    r.port = s_arm.port;
    s_write_head = (s_write_head + 1) % CARD_DATA_WRITES_RING_SIZE;
    // One arm yields at most one record; the next needs another card_data_writes_arm.
    g_card_data_writes_armed = 0;
    return 1;
}

extern "C" uint32_t card_data_writes_get(const CardDataWriteRecord **ring, uint64_t *seq, uint32_t *head)
{
    if (ring) *ring = s_writes;
    if (seq) *seq = s_write_seq;
    if (head) *head = s_write_head;
    // After 10 records this gives 10, in slots 0 to 9. After 5,000 it gives 4,096, and the oldest
    // is at the head, slot 904.
    return s_write_seq < CARD_DATA_WRITES_RING_SIZE ? uint32_t(s_write_seq) : CARD_DATA_WRITES_RING_SIZE;
}

extern "C" void card_data_writes_reset(void)
{
    std::memset(s_writes, 0, sizeof s_writes);
    s_write_seq = 0;
    s_write_head = 0;
    s_arm = Arm{};
    // The flag must drop along with the cleared arm, or a store with a zero low byte would match
    // it.
    g_card_data_writes_armed = 0;
}
