// Mod sample banks, bank binding of hardware voices, and private voices.
#include "spu_fixture.h"

using namespace spu_test;

namespace {

std::vector<uint8_t> tone_bank(int nibble, uint32_t blocks = 1)
{
    std::vector<uint8_t> b(16 * blocks);
    for (uint32_t k = 0; k < blocks; k++) {
        b[16 * k] = 0x0C;
        b[16 * k + 1] = (k + 1 == blocks) ? 0x03 : 0x00;
        for (int i = 2; i < 16; i++) b[16 * k + i] = static_cast<uint8_t>(nibble | (nibble << 4));
    }
    return b;
}

const uint16_t kRegs[8] = {0x3FFF, 0x3FFF, 0x1000, 0, 0x00FF, 0x1FC0, 0, 0};

} // namespace

TEST_F(SpuTest, SampleBanksAcceptIdenticalDataTwiceAndRefuseBadInput)
{
    const auto a = tone_bank(3), b = tone_bank(4);
    EXPECT_EQ(spu_register_sample_bank(5, a.data(), 16), 1);
    EXPECT_EQ(spu_register_sample_bank(5, a.data(), 16), 1);
    EXPECT_EQ(spu_register_sample_bank(5, b.data(), 16), 0); // bank 5 keeps its first data
    std::vector<uint8_t> big(524304);
    struct Bad {
        uint32_t index, length;
        const void *data;
    };
    const Bad bad[] = {{0, 16, a.data()},   {32, 16, a.data()},     {6, 8, a.data()},
                       {6, 0, a.data()},    {6, 524304, big.data()}, {6, 24, big.data()},
                       {6, 16, nullptr}};
    for (const Bad &x : bad) EXPECT_EQ(spu_register_sample_bank(x.index, x.data, x.length), 0) << x.index << " " << x.length;
    EXPECT_EQ(spu_register_sample_bank(6, big.data(), 524288), 1);
    EXPECT_EQ(spu_bind_next_voice_bank(0, 7), 0);  // empty bank
    EXPECT_EQ(spu_bind_next_voice_bank(24, 5), 0); // hardware voices only
    EXPECT_EQ(spu_bind_next_voice_bank(0, 32), 0);
    EXPECT_EQ(spu_bind_next_voice_bank(0, 0), 1);  // cancels nothing pending: fine
}

TEST_F(SpuTest, BoundBankPlaysForOneKeyOnOnly)
{
    w(kSpuCnt, 0x8000);
    const auto bank = tone_bank(7);
    ASSERT_EQ(spu_register_sample_bank(3, bank.data(), 16), 1);
    fill_block(0x0000, 0x0C, 0x03, 0); // sound RAM at the same address is silent
    setup_voice(1, 0, 0x1000);
    ASSERT_EQ(spu_bind_next_voice_bank(1, 3), 1);
    key_on(1);
    frames(10);
    EXPECT_GT(ram16(0x800 + 9 * 2), 0); // voice 1's capture buffer: the bank's tone
    key_on(1);
    frames(10);
    EXPECT_EQ(ram16(0x800 + 19 * 2), 0); // the binding was used up: sound RAM again
}

TEST_F(SpuTest, PrivateVoicesPlayAndReleaseOutsideTheGuestsView)
{
    w(kSpuCnt, 0x8000);
    w(kMainL, 0x3FFF);
    const auto bank = tone_bank(7);
    EXPECT_EQ(spu_private_voice_play(0, 9, kRegs, 0), 0); // empty bank: refused
    EXPECT_EQ(spu_snapshot_bytes(), 3316u);                // and private voices stay off
    ASSERT_EQ(spu_register_sample_bank(9, bank.data(), 16), 1);
    EXPECT_EQ(spu_private_voice_play(24, 9, kRegs, 0), 0);
    EXPECT_EQ(spu_private_voice_play(0, 9, kRegs, 4), 0);
    EXPECT_EQ(spu_private_voice_play(0, 9, nullptr, 0), 0);
    ASSERT_EQ(spu_private_voice_play(3, 9, kRegs, 0), 1);
    EXPECT_EQ(spu_private_voice_active(), 1u << 3);
    frames(6);
    const auto out = pop_all();
    EXPECT_GT(left(out[5]), 0);
    SpuDebugInfo info;
    spu_debug_info(&info);
    EXPECT_EQ(info.active_mask, 0u); // hardware voices only
    EXPECT_EQ(info.key_on_count, 1u);
    const auto ev = events();
    ASSERT_FALSE(ev.empty());
    EXPECT_EQ(ev[0].voice, 24 + 3);
    EXPECT_EQ(r(0x1F801D9C), 0); // never ENDX, although the bank's block loops
    spu_private_voice_stop(1u << 3);
    frames(3);
    EXPECT_EQ(spu_private_voice_active(), 0u);
    EXPECT_EQ(spu_private_voice_volume(24, 0, 0), 0);
    EXPECT_EQ(spu_private_voice_volume(3, 0x1000, 0x1000), 1);
}

TEST_F(SpuTest, PrivateNoiseVoiceIgnoresTheBankSamples)
{
    w(kSpuCnt, 0xBF00); // noise shifts once per frame
    w(kMainL, 0x4000);  // -1: the output is the negated mix
    const auto bank = tone_bank(7);
    ASSERT_EQ(spu_register_sample_bank(1, bank.data(), 16), 1);
    const uint16_t regs[8] = {0x4000, 0x4000, 0x1000, 0, 0x00FF, 0x1FC0, 0, 0}; // volume -1
    ASSERT_EQ(spu_private_voice_play(0, 1, regs, 1), 1);
    frames(13);
    const auto out = pop_all();
    // Frame 13 plays the shift register after twelve shifts (0xFFE) at level 0x7FFF.
    const int o = (0xFFE * 0x7FFF) >> 15;
    const int mixed = (-32768 * o) >> 15;
    EXPECT_EQ(left(out[12]), (mixed * -32768) >> 15);
}

TEST_F(SpuTest, VoiceReadingPastItsBankEndStopsSilently)
{
    w(kSpuCnt, 0x8000);
    auto bank = tone_bank(5);
    bank[1] = 0x00; // no loop end: the next fetch runs past the bank
    ASSERT_EQ(spu_register_sample_bank(4, bank.data(), 16), 1);
    ASSERT_EQ(spu_private_voice_play(0, 4, kRegs, 0), 1);
    frames(28 + 1 + 28 + 1);
    EXPECT_EQ(spu_private_voice_active(), 0u);
}
