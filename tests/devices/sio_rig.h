// A host-side rig for the serial port tests: a booted machine whose serial port is driven through
// the memory bus (register reads and writes) while guest time moves through the device service,
// as a guest program polling the port would drive it.
//
// exchange() sends bytes on one port the way a pad or card driver does: assert select with the
// /ACK interrupt enabled, and for each byte write DATA, wait out the byte (1,088 cycles) and the
// /ACK delay (170), read the answer, note whether the device acknowledged (STAT bit 7), then clear
// the /ACK (CTRL bit 4) and interrupt line 7. It deselects at the end unless told not to.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <vector>

#include "core/clock.h"
#include "core/interrupts.h"
#include "core/memory.h"
#include "devices/sio.h"
#include "tests/support/machine.h"

namespace siorig {

constexpr uint32_t kData = 0x1F801040u;
constexpr uint32_t kStat = 0x1F801044u;
constexpr uint32_t kMode = 0x1F801048u;
constexpr uint32_t kCtrl = 0x1F80104Au;
constexpr uint32_t kBaud = 0x1F80104Eu;
constexpr uint32_t kIstat = 0x1F801070u;

constexpr uint16_t kTxEnable = 0x1, kSelect = 0x2, kAckBit = 0x10, kReset = 0x40, kAckIrq = 0x1000,
                   kPort2 = 0x2000;
constexpr uint32_t kByteCycles = 1088, kAckDelay = 170;

inline void ctrl(uint16_t v) { psx_write_half(kCtrl, v); }
inline void data(uint8_t b) { psx_write_byte(kData, b); }
inline uint16_t stat() { return psx_read_half(kStat); }
inline uint8_t rx() { return psx_read_byte(kData); }
inline bool line7() { return (i_stat & 0x80u) != 0; }
inline void ack_line7() { psx_write_word(kIstat, ~0x80u); }

// Moves guest time forward by n cycles and brings the devices up to it.
inline void run(uint32_t n)
{
    psx_advance_cycles(n);
    psx_devices_service_to_now();
}

struct Reply {
    uint8_t byte;
    bool ack;
    bool operator==(const Reply &o) const { return byte == o.byte && ack == o.ack; }
};

inline std::vector<Reply> exchange(int port, const std::vector<uint8_t> &bytes, bool deselect = true)
{
    const uint16_t base = uint16_t(kTxEnable | kSelect | kAckIrq | (port ? kPort2 : 0));
    ctrl(base);
    std::vector<Reply> out;
    for (uint8_t b : bytes) {
        data(b);
        run(kByteCycles);
        const uint8_t a = rx();
        run(kAckDelay);
        const bool ack = (stat() & 0x80) != 0;
        out.push_back({a, ack});
        ctrl(uint16_t(base | kAckBit));
        ack_line7();
    }
    if (deselect) ctrl(0);
    return out;
}

// Expected replies: the answer bytes, every one acknowledged except the last.
inline std::vector<Reply> replies_acked_but_last(const std::vector<uint8_t> &answers)
{
    std::vector<Reply> r;
    for (size_t i = 0; i < answers.size(); ++i) r.push_back({answers[i], i + 1 < answers.size()});
    return r;
}

inline std::vector<uint8_t> answers_of(const std::vector<Reply> &r)
{
    std::vector<uint8_t> a;
    for (const Reply &x : r) a.push_back(x.byte);
    return a;
}

class SioTest : public vtest::MachineTest {};

inline void PrintTo(const Reply &r, std::ostream *os)
{
    *os << "{0x" << std::hex << int(r.byte) << (r.ack ? " ack}" : " no-ack}");
}

} // namespace siorig
