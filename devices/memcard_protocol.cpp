// The memory-card protocol (see memcard_protocol.h).
//
// A state machine over the working state in sio_internal::mc: each byte the serial port routes
// here is answered by the row of the state it arrives in, then the state moves on. States 0-3 are
// common (probe, command, two ID bytes), 4-12 a read, 13-18 a write, 19-22 the identification.
// Sectors come from devices/memcard; a write that checks out is stored and the card's file written
// at once (memcard_flush), inside the byte's processing, so a save the guest sees acknowledged is
// already on the disk. The serial port's routing (devices/sio) loads and stores the per-port saved
// copies of the working state. Emulation thread only.

#include "devices/memcard_protocol.h"

#include <cstring>

#include "devices/card_diag.h"
#include "devices/memcard.h"
#include "devices/sio_internal.h"

namespace sio_internal {
McSlotState mc;
int32_t mc_slot = 0;
McSlotState mc_slots[2];

void mc_reset_records()
{
    mc.state = 0;
    for (McSlotState &s : mc_slots) {
        s = McSlotState{};
        s.flag = 0x08;
    }
}
} // namespace sio_internal

namespace {

using namespace sio_internal;

constexpr uint8_t kCmdRead = 0x52;     // "R"
constexpr uint8_t kCmdWrite = 0x57;    // "W"
constexpr uint8_t kCmdIdentify = 0x53; // "S"
constexpr uint8_t kGood = 0x47;        // "G"
constexpr uint8_t kBadChecksum = 0x4E; // "N"

// FLAG after the first completed write: the card has been written since it was inserted.
constexpr uint8_t kFlagWritten = 0x00;

uint8_t sector_checksum()
{
    uint8_t x = uint8_t(mc.sector_msb ^ mc.sector_lsb);
    for (uint8_t b : mc.data) x ^= b;
    return x;
}

// Sector 1024 and up (MSB above 3) lies beyond the card's 1,024 sectors.
bool sector_out_of_range() { return mc.sector_msb > 3; }

void load_sector_for_read()
{
    if (sector_out_of_range())
        std::memset(mc.data, 0xFF, sizeof mc.data);
    else
        memcard_read_sector(mc_slot, mc.sector, mc.data);
    mc.data_idx = 0;
    mc.checksum = sector_checksum();
}

// The end byte of a write, kept in mc.checksum until state 18 sends it.
void finish_write(uint8_t received)
{
    if (sector_checksum() == received && !sector_out_of_range()) {
        if (memcard_write_sector(mc_slot, mc.sector, mc.data) == 0) memcard_flush(mc_slot);
        mc.checksum = kGood;
    } else {
        mc.checksum = sector_out_of_range() ? 0xFF : kBadChecksum;
    }
}

struct Answer {
    uint8_t value;
    bool ack;
    int32_t next;
};

Answer step(uint8_t b)
{
    switch (mc.state) {
    case 0:
        if (b != 0x81) return {0xFF, false, 0};
        mc_slot = selected_slot;
        if (!memcard_is_present(mc_slot)) return {0xFF, false, 0};
        diag_mc_acked_probe();
        return {0xFF, true, 1};
    case 1:
        diag_mc_command(b);
        if (b != kCmdRead && b != kCmdWrite && b != kCmdIdentify) return {0xFF, false, 0};
        mc.cmd = b;
        return {mc.flag, true, 2};
    case 2: return {0x5A, true, 3};
    case 3: return {0x5D, true, mc.cmd == kCmdIdentify ? 19 : 4};
    case 4:
        mc.sector_msb = b;
        return {0x00, true, 5};
    case 5:
        mc.sector_lsb = b;
        mc.sector = uint16_t(mc.sector_msb * 256 + mc.sector_lsb);
        if (mc.cmd == kCmdRead) {
            load_sector_for_read();
            return {0x00, true, 6};
        }
        mc.data_idx = 0;
        return {mc.sector_msb, true, 13};
    case 6: return {0x5C, true, 7};
    case 7: return {0x5D, true, 8};
    case 8: return {mc.sector_msb, true, 9};
    case 9:
        mc.data_idx = 0;
        return {mc.sector_lsb, true, 10};
    case 10: {
        const uint8_t v = mc.data[mc.data_idx & 127];
        mc.data_idx++;
        return {v, true, mc.data_idx >= 128 ? 11 : 10};
    }
    case 11: return {mc.checksum, true, 12};
    case 12:
        diag_mc_read_done();
        card_read_summary_record(uint32_t(mc_slot), mc.cmd, mc.sector, mc.checksum, uint32_t(mc.data_idx), mc.data);
        return {sector_out_of_range() ? uint8_t(0xFF) : kGood, false, 0};
    case 13:
        mc.data[0] = b;
        mc.data_idx = 1;
        return {mc.sector_lsb, true, 14};
    case 14:
        mc.data[mc.data_idx & 127] = b;
        mc.data_idx++;
        return {0x00, true, mc.data_idx >= 128 ? 15 : 14};
    case 15:
        finish_write(b);
        return {0x00, true, 16};
    case 16: return {0x5C, true, 17};
    case 17: return {0x5D, true, 18};
    case 18:
        mc.flag = kFlagWritten;
        return {mc.checksum, false, 0};
    case 19: return {0x04, true, 20};
    case 20: return {0x00, true, 21};
    case 21: return {0x00, true, 22};
    case 22: return {0x80, false, 0};
    default: return {0xFF, false, 0};
    }
}

} // namespace

extern "C" void mc_process_byte(uint8_t byte)
{
    const int32_t before = mc.state;
    diag_mc_enter(before);
    const Answer a = step(byte);
    mc.state = a.next;
    device_answer(a.value, a.ack);
    txn_card_byte(byte, a.value, before, a.next, before == 0 && a.ack);
}
