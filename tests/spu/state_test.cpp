// The SPU's state-image section: sizes, round trips, the pending fraction of a frame, refusal of
// damaged sections before anything is restored, and the section digests.
#include "spu_fixture.h"

using namespace spu_test;

namespace {

std::vector<uint8_t> save()
{
    std::vector<uint8_t> buf(spu_snapshot_bytes());
    spu_snapshot_write(buf.data());
    return buf;
}

void put32(std::vector<uint8_t> &b, size_t o, uint32_t v)
{
    for (int i = 0; i < 4; i++) b[o + i] = static_cast<uint8_t>(v >> (8 * i));
}

uint32_t get32(const std::vector<uint8_t> &b, size_t o)
{
    return b[o] | (b[o + 1] << 8) | (b[o + 2] << 16) | (static_cast<uint32_t>(b[o + 3]) << 24);
}

// Bitwise CRC-32, written here so the digest test does not lean on the product's CRC.
uint32_t crc32(const uint8_t *p, size_t n)
{
    uint32_t c = 0xFFFFFFFFu;
    for (size_t i = 0; i < n; i++) {
        c ^= p[i];
        for (int k = 0; k < 8; k++) c = (c & 1) ? (c >> 1) ^ 0xEDB88320u : c >> 1;
    }
    return ~c;
}

constexpr size_t kVoice0 = 512;
constexpr size_t kVoiceBytes = 114;

class SpuState : public SpuTest {
protected:
    void play_something()
    {
        w(kSpuCnt, 0x8080);
        w(0x1F801DA2, 0xE000);
        fill_block(0x1000, 0x0C, 0x03, 3);
        setup_voice(4, 0x1000, 0x0C00);
        w(voice_reg(4, 0xE), 0x1000 / 8);
        key_on(4);
        w(kTransferAddr, 0x0321);
        frames(37);
        psx_cycle_count += 100;
    }
};

} // namespace

TEST_F(SpuState, RoundTripRestoresEverySavedField)
{
    play_something();
    const auto a = save();
    ASSERT_EQ(a.size(), 3316u);
    EXPECT_EQ(get32(a, 3312), 100u); // pending cycles
    frames(50);                      // move on, then go back
    w(kKoffLo, 0xFFFF);
    ASSERT_EQ(spu_snapshot_read(a.data(), static_cast<uint32_t>(a.size())), 1);
    psx_cycle_count -= 0; // the clock stays; the section restores the render clock 100 cycles behind
    const auto b = save();
    EXPECT_EQ(std::vector<uint8_t>(a.begin(), a.end() - 4), std::vector<uint8_t>(b.begin(), b.end() - 4));
    EXPECT_EQ(get32(b, 3312), 100u);
    EXPECT_EQ(spu_output_available(), 0u); // the output ring is emptied
}

TEST_F(SpuState, PendingCyclesRestoreTheClockBehindThePresent)
{
    struct Case {
        uint32_t size;
        uint32_t pending;
        uint64_t cycles_to_next_frame;
    };
    const Case cases[] = {
        {3316, 1000, 768 - 232}, // 1000 mod 768 = 232 cycles already elapsed
        {3316, 0, 768},
        {3312, 0, 768},          // the older form has no pending field
    };
    for (const Case &c : cases) {
        auto sec = save();
        sec.resize(c.size);
        if (c.size == 3316) put32(sec, 3312, c.pending);
        psx_cycle_count = 1000000;
        ASSERT_EQ(spu_snapshot_read(sec.data(), c.size), 1);
        psx_cycle_count += c.cycles_to_next_frame - 1;
        spu_catch_up();
        EXPECT_EQ(spu_output_available(), 0u) << c.size << " " << c.pending;
        psx_cycle_count += 1;
        spu_catch_up();
        EXPECT_EQ(spu_output_available(), 1u) << c.size << " " << c.pending;
        spu_output_flush();
    }
}

TEST_F(SpuState, DamagedSectionsAreRefusedBeforeAnythingIsRestored)
{
    play_something();
    const auto good = save();
    struct Damage {
        const char *what;
        size_t offset;
        uint32_t value;
        int width;
    };
    const size_t v4 = kVoice0 + 4 * kVoiceBytes;
    const Damage damages[] = {
        {"bank above 31", v4 + 12, 40, 4},
        {"next bank above 31", v4 + 16, 32, 4},
        {"position past the block", v4 + 82, 29, 4},
        {"envelope phase", v4 + 101, 4, 1},
        {"envelope level", v4 + 95, 0x8000, 2},
        {"reverb phase", 3279, 2, 1},
        {"reverb address below its base", 3275, 0x1000, 4},
        {"reverb address odd", 3275, 0x70001, 4},
        {"capture position past the buffer", 3296, 0x400, 4},
        {"capture position odd", 3296, 0x101, 4},
    };
    // A different present state, to see that a refused load changes none of it.
    frames(5);
    w(kTransferAddr, 0x0055);
    const auto before = save();
    for (const Damage &d : damages) {
        auto bad = good;
        for (int i = 0; i < d.width; i++) bad[d.offset + i] = static_cast<uint8_t>(d.value >> (8 * i));
        EXPECT_EQ(spu_snapshot_read(bad.data(), static_cast<uint32_t>(bad.size())), 0) << d.what;
        EXPECT_EQ(save(), before) << d.what;
    }
    EXPECT_EQ(spu_snapshot_read(good.data(), 3315), 0);
    EXPECT_EQ(spu_snapshot_read(nullptr, 3316), 0);
}

TEST_F(SpuState, AddressesAreMaskedToSoundRam)
{
    auto sec = save();
    const size_t v0 = kVoice0;
    put32(sec, v0 + 4, 0xFFFFFFF0u); // current address
    put32(sec, v0 + 8, 0x12345670u); // repeat address
    put32(sec, 3248, 0xFFFFFFFEu);   // transfer address
    ASSERT_EQ(spu_snapshot_read(sec.data(), static_cast<uint32_t>(sec.size())), 1);
    SpuVoiceDebug d;
    spu_get_voice_state(0, &d);
    EXPECT_EQ(d.current_address, 0x7FFF0u);
    EXPECT_EQ(d.repeat_address, 0x45670u);
    spu_dma_write(0xAABBCCDD); // at 0x7FFFE: dropped, and the address wraps
    EXPECT_EQ(spu_dma_read(), 0u);
}

TEST_F(SpuState, PrivateVoicesTravelInTheLongForm)
{
    static const uint8_t block[16] = {0x0C, 0x03, 0x77, 0x77, 0x77, 0x77, 0x77, 0x77,
                                      0x77, 0x77, 0x77, 0x77, 0x77, 0x77, 0x77, 0x77};
    ASSERT_EQ(spu_register_sample_bank(2, block, 16), 1);
    const uint16_t regs[8] = {0x3FFF, 0x3FFF, 0x1000, 0, 0x00FF, 0x1FC0, 0, 0};
    ASSERT_EQ(spu_private_voice_play(6, 2, regs, 2), 1);
    w(kSpuCnt, 0x8000);
    w(kMainL, 0x3FFF);
    frames(3);
    const auto longform = save();
    ASSERT_EQ(longform.size(), 6460u);
    // A fresh SPU that loads it mixes 48 voices again: the private voice is heard.
    spu_init();
    spu_register_sample_bank(2, block, 16);
    EXPECT_EQ(spu_snapshot_bytes(), 3316u);
    ASSERT_EQ(spu_snapshot_read(longform.data(), 6460), 1);
    EXPECT_EQ(spu_snapshot_bytes(), 6460u);
    EXPECT_EQ(spu_private_voice_active(), 1u << 6);
    frames(2);
    const auto out = pop_all();
    ASSERT_EQ(out.size(), 2u);
    EXPECT_NE(left(out[1]), 0);
    // A short section silences the private voices.
    auto shortform = longform;
    shortform.erase(shortform.begin() + 3312, shortform.begin() + 3312 + 3144);
    ASSERT_EQ(shortform.size(), 3316u);
    ASSERT_EQ(spu_snapshot_read(shortform.data(), 3316), 1);
    EXPECT_EQ(spu_private_voice_active(), 0u);
    EXPECT_EQ(spu_snapshot_bytes(), 3316u);
    // A private mode above 3 refuses the long form.
    auto badmode = longform;
    badmode[3312 + 6 * (16 + 1 + 114) + 16] = 4;
    EXPECT_EQ(spu_snapshot_read(badmode.data(), 6460), 0);
}

TEST_F(SpuState, DigestsCoverRegistersVoicesAndTheRest)
{
    play_something();
    uint32_t d[3] = {1, 1, 1};
    spu_snapshot_part_digests(&d[0], &d[1], &d[2]);
    const auto sec = save();
    EXPECT_EQ(d[0], crc32(sec.data(), 512));
    EXPECT_EQ(d[1], crc32(sec.data() + 512, 2736));
    EXPECT_EQ(d[2], crc32(sec.data() + 3248, 68));
    EXPECT_EQ(spu_snapshot_len_ok(3312) + spu_snapshot_len_ok(3316) + spu_snapshot_len_ok(6456) +
                  spu_snapshot_len_ok(6460),
              4);
    EXPECT_EQ(spu_snapshot_len_ok(3320), 0);
}
