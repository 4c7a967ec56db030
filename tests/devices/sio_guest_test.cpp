// Guest programs (tests/devices/guest), run by the interpreter, drive the serial port through its
// registers as pad and card drivers do, waiting for each answer and each /ACK interrupt: polls,
// configuration mode and analog mode on both pad ports, a memory-card write read back, and a poll
// whose /ACK interrupts are delivered to the test mini kernel's handler.

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "core/clock.h"
#include "core/memory.h"
#include "devices/memcard.h"
#include "devices/sio.h"
#include "tests/devices/memcard_fixture.h"
#include "tests/support/guest_run.h"
#include "tests/support/machine.h"

namespace {

// Report bits of each byte (see the guest program).
constexpr uint32_t kAckIrq = 0x100, kOnTheWire = 0x200, kAckHidden = 0x400, kAckStat = 0x800;

// The words of one exchange: every answer but the last acknowledged with an interrupt.
std::vector<uint32_t> expect_exchange(const std::vector<uint8_t> &answers)
{
    std::vector<uint32_t> w;
    for (size_t i = 0; i < answers.size(); ++i) {
        const bool last = i + 1 == answers.size();
        w.push_back(answers[i] | kOnTheWire | kAckHidden | (last ? 0 : kAckIrq | kAckStat));
    }
    w.push_back(0xEEEE0000u | uint32_t(answers.size()));
    return w;
}

// Loads tests/devices/guest/<name> into the booted machine and runs it to its return.
void run_program(CPUState &cpu, const char *name)
{
    std::string err;
    ASSERT_TRUE(vtest::load_guest(&cpu, "devices", name, &err)) << err;
    uint32_t at = 0;
    ASSERT_TRUE(vtest::run_guest(&cpu, 1000000, &at)) << std::hex << at;
}

std::vector<uint32_t> results(size_t n)
{
    std::vector<uint32_t> got;
    for (uint32_t i = 0; i < n; ++i) got.push_back(vtest::guest_result(i));
    return got;
}

} // namespace

TEST(SioGuestProgram, PadExchangesPacedByTheByteTimeAndTheAckInterrupt)
{
    CPUState cpu{};
    vtest::boot_machine(&cpu);
    sio_set_pad_connected(0, 1);
    sio_set_pad_state_slot(0, 0xFE7F); // Left and L2
    sio_set_pad_connected(1, 1);
    sio_set_pad_state_slot(1, 0xBFFF); // Cross
    sio_set_pad_sticks(1, 0x11, 0x22, 0x33, 0x44);

    const uint64_t start = psx_get_cycle_count();
    run_program(cpu, "sio_pads");
    if (HasFatalFailure()) return;

    std::vector<uint32_t> want;
    auto add = [&](const std::vector<uint8_t> &answers) {
        const auto w = expect_exchange(answers);
        want.insert(want.end(), w.begin(), w.end());
    };
    add({0xFF, 0x41, 0x5A, 0x7F, 0xFE});                         // port 1: digital poll
    add({0xFF, 0x41, 0x5A, 0xFF, 0xBF});                         // port 2: digital poll
    add({0xFF, 0x41, 0x5A, 0xFF, 0xBF});                         // enter configuration mode
    add({0xFF, 0xF3, 0x5A, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00}); // analog on
    add({0xFF, 0xF3, 0x5A, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00}); // leave configuration mode
    add({0xFF, 0x73, 0x5A, 0xFF, 0xBF, 0x33, 0x44, 0x11, 0x22}); // analog poll: RX RY LX LY
    const auto got = results(2 + want.size());
    EXPECT_EQ(std::vector<uint32_t>(got.begin() + 2, got.end()), want);

    // Timed by the guest on root counter 2: the answer after the byte's 1,088 cycles, the /ACK 170
    // after that, each seen within one turn of the guest's polling loop.
    constexpr uint32_t kPollSlack = 64;
    EXPECT_GE(got[0], 1088u);
    EXPECT_LT(got[0], 1088u + kPollSlack);
    EXPECT_GE(got[1], 1088u + 170u);
    EXPECT_LT(got[1], 1088u + 170u + kPollSlack);

    EXPECT_EQ(sio_get_pad_analog(1), 1);
    // 42 bytes on the wire, 36 of them followed by an /ACK: the program cannot have run faster.
    EXPECT_GE(psx_get_cycle_count() - start, 42u * 1088u + 36u * 170u);
}

TEST(SioGuestProgram, CardSectorWrittenThenReadBackReachesTheFile)
{
    CPUState cpu{};
    vtest::boot_machine(&cpu);
    memcard_init("cards");
    run_program(cpu, "sio_card");
    if (HasFatalFailure()) return;

    std::vector<uint8_t> data(128);
    uint8_t sum = 0x01 ^ 0x55;
    for (int i = 0; i < 128; ++i) sum ^= data[size_t(i)] = uint8_t(i * 5 + 3);
    std::vector<uint32_t> want = {0x08, 0x47, 0x00, sum, 0x47};
    want.insert(want.end(), data.begin(), data.end());
    EXPECT_EQ(results(want.size()), want);
    EXPECT_EQ(cardfix::frame_of(cardfix::read_file("cards/card1.mcd"), 0x155), data);
}

TEST(SioGuestProgram, AckInterruptsReachTheGuestHandlerOncePerAcknowledgedByte)
{
    CPUState cpu{};
    vtest::boot_machine(&cpu);
    sio_set_pad_connected(0, 1);
    sio_set_pad_state_slot(0, 0xFFF7); // Start
    std::string err;
    ASSERT_TRUE(vtest::load_guest(&cpu, "devices", "sio_irq", &err)) << err;
    cpu.cop0[PSX_COP0_SR] = 0; // BEV clear: exceptions go to the mini kernel's vector in RAM
    uint32_t at = 0;
    ASSERT_TRUE(vtest::run_guest(&cpu, 1000000, &at)) << std::hex << at;
    EXPECT_EQ(results(6), (std::vector<uint32_t>{0x1FF, 0x141, 0x15A, 0x1F7, 0x0FF, 4}));
}
