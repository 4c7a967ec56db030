// The motion decoder's 4-bit output and the ordering-table channel's control register as a guest
// program reads them (tests/devices/guest/mdec_otc.c), translated and interpreted.

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "tests/support/guest_run.h"
#include "tests/support/machine.h"

namespace {

std::vector<uint8_t> result_bytes(uint32_t first, uint32_t words)
{
    std::vector<uint8_t> out;
    for (uint32_t i = 0; i < words; i++)
        for (int b = 0; b < 4; b++) out.push_back(uint8_t(vtest::guest_result(first + i) >> (8 * b)));
    return out;
}

class MdecOtcProgram : public vtest::TwoWayProgramTest {
protected:
    MdecOtcProgram() : TwoWayProgramTest("devices", "mdec_otc") {}
};

// A byte per pixel at depth 1; at depth 0 each byte's high nibble, two pixels a byte with the
// first in the low nibble, so a block is eight words instead of sixteen.
TEST_P(MdecOtcProgram, FourBitPixelsAreTheHighNibblesOfTheEightBitPixelsLowNibbleFirst)
{
    struct Output {
        uint32_t bytes8, bytes4;
        const char *what;
    } outputs[] = {{0, 16, "unsigned"}, {24, 40, "signed"}};
    std::vector<uint8_t> eight[2];
    for (int k = 0; k < 2; k++) {
        eight[k] = result_bytes(outputs[k].bytes8, 16);
        const std::vector<uint8_t> four = result_bytes(outputs[k].bytes4, 8);
        bool orders_differ = false;
        for (size_t i = 0; i < 32; i++) {
            const uint8_t first = eight[k][2 * i], second = eight[k][2 * i + 1];
            EXPECT_EQ(four[i], (first >> 4) | (second & 0xF0)) << outputs[k].what << " byte " << i;
            orders_differ |= (first >> 4) != (second >> 4);
        }
        EXPECT_TRUE(orders_differ) << "the block has neighbours whose order shows in the packing";
    }
    for (size_t i = 0; i < 64; i++) EXPECT_EQ(eight[1][i], eight[0][i] ^ 0x80) << "signed is unsigned - 128, pixel " << i;
    // Drained: no output (bit 31), no parameters wanted (0xFFFF), current block 4, the last
    // command's signed flag and depth 0.
    EXPECT_EQ(vtest::guest_result(48), 0x8104FFFFu);
}

// The channel keeps bits 24, 28 and 30 of a write, reads bit 1 set and nothing else; without its
// trigger (bit 28) it stays armed and clears nothing.
TEST_P(MdecOtcProgram, OrderingTableChannelKeepsOnlyItsStartTriggerAndBitThirty)
{
    EXPECT_EQ(vtest::guest_result(50), 0x00000002u) << "at reset";
    EXPECT_EQ(vtest::guest_result(51), 0x01000002u) << "armed without the trigger";
    EXPECT_EQ(vtest::guest_result(52), 0x55555555u) << "nothing cleared";
    EXPECT_EQ(vtest::guest_result(53), 0x00000002u) << "started and done";
    EXPECT_EQ(vtest::guest_result(58), 0x40000002u) << "done after a chopped write in sync mode 3";
    EXPECT_EQ(vtest::guest_result(63), 0x41000002u) << "every bit but the trigger: armed";
    EXPECT_EQ(vtest::guest_result(64), 0x55555555u);
    EXPECT_EQ(vtest::guest_result(65), 0x00000002u);
    for (uint32_t table : {54u, 59u}) {
        // Entry 0 ends the list; each entry above links to the one below it.
        EXPECT_EQ(vtest::guest_result(table), 0x00FFFFFFu) << table;
        const uint32_t entry0 = vtest::guest_result(table + 1);
        EXPECT_EQ(entry0 & 3u, 0u);
        EXPECT_LT(entry0, 0x200000u);
        for (uint32_t i = 2; i < 4; i++) EXPECT_EQ(vtest::guest_result(table + i), entry0 + 4 * (i - 1)) << table << " " << i;
    }
}

VTEST_TWO_WAY_RUNS(MdecOtcProgram);

} // namespace
