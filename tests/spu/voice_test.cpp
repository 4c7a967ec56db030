// The voice engine: ADPCM blocks, loop flags, Gaussian interpolation, pitch, ADSR envelopes,
// noise, and when key-on and key-off take effect.
#include <algorithm>

#include "spu_fixture.h"

extern "C" const int16_t spu_gauss_table[512];

using namespace spu_test;

namespace {

// ADPCM decoding written from the format's definition: the 4-bit sample is placed in the top
// nibble of a 16-bit word, shifted right by the block's shift (at most 12), and the filter adds
// (k0 * h1 + k1 * h2 + 32) / 64, rounded down.
int16_t ref_adpcm(int nibble, uint8_t header, int &h1, int &h2)
{
    static const int k0[5] = {0, 60, 115, 98, 122};
    static const int k1[5] = {0, 0, -52, -55, -60};
    const int shift = std::min(header & 15, 12);
    const int filter = header >= 0x50 ? 0 : header >> 4;
    const int top = (nibble & 8) ? (nibble - 16) * 4096 : nibble * 4096;
    int v = (top >> shift) + ((k0[filter] * h1 + k1[filter] * h2 + 32) >> 6);
    v = std::clamp(v, -32768, 32767);
    h2 = h1;
    h1 = v;
    return static_cast<int16_t>(v);
}

// The decoded samples of voice v, one per frame at pitch 0x1000, read from the shadow tap (which
// records the block sample at the voice's position before each frame's pitch step).
std::vector<int16_t> play_samples(int v, int n)
{
    std::vector<int16_t> out;
    for (int i = 0; i < n; i++) {
        psx_cycle_count += 768;
        spu_catch_up();
        const SpuShadowTapVoice &t = spu_shadow_tap_buffer()[0].voices[v];
        EXPECT_EQ(t.valid, 1);
        out.push_back(t.x0);
    }
    return out;
}

} // namespace

TEST(SpuGaussTable, MatchesThePublishedAnchorsAndSumsToUnity)
{
    for (int i = 0; i <= 15; i++) EXPECT_EQ(spu_gauss_table[i], -1) << i;
    for (int i = 16; i <= 22; i++) EXPECT_EQ(spu_gauss_table[i], 0) << i;
    EXPECT_EQ(spu_gauss_table[23], 1);
    EXPECT_EQ(spu_gauss_table[511], 22963);
    for (int i = 0; i < 256; i++) {
        const int sum = spu_gauss_table[0xFF - i] + spu_gauss_table[0x1FF - i] + spu_gauss_table[0x100 + i] +
                        spu_gauss_table[i];
        EXPECT_GE(sum, 32639) << i;
        EXPECT_LE(sum, 32641) << i;
    }
}

TEST_F(SpuTest, AdpcmBlocksDecodeWithEveryFilterShiftAndHistory)
{
    spu_shadow_set_enabled(1);
    w(kSpuCnt, 0x8000);
    std::vector<int> ramp(28);
    for (int i = 0; i < 28; i++) ramp[i] = i & 15;
    const uint8_t headers[] = {0x0C, 0x18, 0x20, 0x34, 0x43, 0x5D, 0x0F, 0x41};
    uint32_t addr = 0x1000;
    for (uint8_t h : headers) {
        block(addr, h, 0, ramp);
        addr += 16;
    }
    setup_voice(5, 0x1000, 0x1000);
    key_on(5);
    const auto got = play_samples(5, 28 * 8);
    int h1 = 0, h2 = 0;
    std::vector<int16_t> want;
    for (uint8_t h : headers)
        for (int i = 0; i < 28; i++) want.push_back(ref_adpcm(ramp[i], h, h1, h2));
    EXPECT_EQ(got, want);
    // Worked by hand: filter 0, shift 12 gives the nibbles themselves, sign-extended.
    EXPECT_EQ(got[7], 7);
    EXPECT_EQ(got[8], -8);
    EXPECT_EQ(got[27], -5);
    // Filter 1, shift 8, nibbles 0 then 1, history -5: 0 + (60 * -5 + 32) >> 6 = -5, then
    // 16 + (60 * -5 + 32) >> 6 = 11.
    EXPECT_EQ(got[28], -5);
    EXPECT_EQ(got[29], 11);
    // Header 0x5D: filter 0 and shift 12, like 0x0C.
    for (int i = 0; i < 28; i++) EXPECT_EQ(got[5 * 28 + i], got[i]) << i;
}

TEST_F(SpuTest, LoopEndWithRepeatJumpsToTheLoopStartAndKeepsPlaying)
{
    w(kSpuCnt, 0x8000);
    fill_block(0x2000, 0x0C, 0x04, 1); // loop start
    fill_block(0x2010, 0x0C, 0x00, 2);
    fill_block(0x2020, 0x0C, 0x03, 3); // loop end + repeat
    setup_voice(2, 0x2000, 0x1000);
    w(voice_reg(2, 0xE), 0x0600); // overwritten by the loop-start block
    key_on(2);
    frames(1);
    EXPECT_EQ(r(voice_reg(2, 0xE)), 0x2000 / 8);
    frames(55);
    EXPECT_EQ(r(0x1F801D9C), 0); // the end block is not decoded yet
    frames(1);
    EXPECT_EQ(r(0x1F801D9C), 1 << 2); // ENDX set when the end block is decoded
    frames(28);
    const auto ev = events();
    ASSERT_EQ(ev.size(), 2u);
    EXPECT_EQ(ev[1].kind, SPU_EV_END_LOOP);
    EXPECT_EQ(ev[1].address, 0x2000u);
    SpuVoiceDebug d;
    spu_get_voice_state(2, &d);
    EXPECT_EQ(d.active, 1u);
    EXPECT_EQ(d.current_address, 0x2010u);
    EXPECT_EQ(d.env_level, 0x7FFF);
    key_on(2); // key-on clears the voice's ENDX bit
    EXPECT_EQ(r(0x1F801D9C), 0);
}

TEST_F(SpuTest, LoopEndWithoutRepeatStopsTheVoiceAtTheNextFetch)
{
    w(kSpuCnt, 0x8000);
    fill_block(0x3000, 0x0C, 0x01, 7);
    fill_block(0x3100, 0x0C, 0x00, 7);
    setup_voice(1, 0x3000, 0x1000);
    w(voice_reg(1, 0xE), 0x3100 / 8);
    key_on(1);
    frames(28);
    SpuVoiceDebug d;
    spu_get_voice_state(1, &d);
    EXPECT_EQ(d.active, 1u);
    EXPECT_NE(ram16(0x800 + 27 * 2), 0); // frame 28 of voice 1, in its capture buffer
    frames(1);
    spu_get_voice_state(1, &d);
    EXPECT_EQ(d.active, 0u);
    EXPECT_EQ(ram16(0x800 + 28 * 2), 0);
    const auto ev = events();
    ASSERT_EQ(ev.size(), 2u);
    EXPECT_EQ(ev[1].kind, SPU_EV_END_STOP);
    EXPECT_EQ(ev[1].address, 0x3100u);
}

TEST_F(SpuTest, InterpolationAtPositionZeroUsesThePreviousBlocksLastSamples)
{
    w(kSpuCnt, 0x8000);
    std::vector<int> first(28, 0);
    first[25] = 3;
    first[26] = -2;
    first[27] = 5;
    block(0x4000, 0x04, 0, first); // shift 4: samples 0x3000 >> 4 and so on
    fill_block(0x4010, 0x0C, 0, 0);
    setup_voice(1, 0x4000, 0x1000);
    key_on(1);
    frames(29); // frame 29 plays position 0 of the second block, fraction 0
    const int x3 = 3 * 4096 >> 4, x2 = -2 * 4096 >> 4, x1 = 5 * 4096 >> 4, x0 = 0;
    const int s = (spu_gauss_table[0xFF] * x3 + spu_gauss_table[0x1FF] * x2 + spu_gauss_table[0x100] * x1 +
                   spu_gauss_table[0] * x0) >> 15;
    EXPECT_EQ(ram16(0x800 + 28 * 2), (s * 0x7FFF) >> 15);
}

TEST_F(SpuTest, PitchAdvancesFourteenBitStepsAndCarriesOverBlockEnds)
{
    w(kSpuCnt, 0x8000);
    fill_block(0x1000, 0x0C, 0, 1);
    fill_block(0x1010, 0x0C, 0, 1);
    struct Case {
        uint16_t pitch;
        int frames;
        uint32_t position;
        uint16_t counter;
    };
    const Case cases[] = {
        {0x4000, 3, 0, 0},       // wraps to 0: never advances
        {0x1000, 5, 5, 0},       // one sample per frame
        {0x3FFF, 1, 3, 0xFFF},   // almost four per frame
        {0x3FFF, 2, 7, 0xFFE},
        {0x3FFF, 8, 28, 0x3FF8}, // block used up with three whole steps left over
        {0x3FFF, 9, 7, 0xFF7},   // taken after the next fetch
    };
    for (const Case &c : cases) {
        setup_voice(0, 0x1000, c.pitch);
        key_on(0);
        frames(static_cast<uint64_t>(c.frames));
        SpuVoiceDebug d;
        spu_get_voice_state(0, &d);
        EXPECT_EQ(d.position, c.position) << std::hex << c.pitch << " " << c.frames;
        EXPECT_EQ(d.pitch_counter, c.counter) << std::hex << c.pitch << " " << c.frames;
    }
}

TEST_F(SpuTest, EnvelopeFollowsEveryPhaseAndMode)
{
    struct Case {
        const char *what;
        uint16_t adsr1, adsr2;
        int key_off_after; // frames before key-off, -1 for none
        std::vector<int> levels; // level after each frame
        bool active_at_end;
    };
    const Case cases[] = {
        {"attack linear rate 0", 0x00FF, 0x1FC0, -1, {14336, 28672, 32767, 32767, 32767}, true},
        {"attack linear rate 48", 0x30FF, 0x1FC0, -1, {0, 7, 7, 14}, true},
        {"attack rate 127 never moves", 0x7FFF, 0x1FC0, -1, {0, 0, 0}, true},
        {"attack exponential slows above 0x6000", 0x80FF, 0x1FC0, -1, {14336, 28672, 32256, 32767}, true},
        {"decay exponential to sustain level 0x800, then sustain rises", 0x0000, 0x0000, -1,
         {14336, 28672, 32767, 16383, 8191, 4095, 2047, 16383}, true},
        {"sustain linear decrease", 0x00FF, 0x4000, -1, {14336, 28672, 32767, 32767, 16383, 0, 0}, true},
        {"sustain exponential decrease", 0x00FF, 0xC000, -1, {14336, 28672, 32767, 32767, 16383, 8191, 4095},
         true},
        {"release linear ends the voice", 0x00FF, 0x1FC0, 4, {14336, 28672, 32767, 32767, 16383, 0}, false},
        {"release exponential halves", 0x00FF, 0x1FE0, 4, {14336, 28672, 32767, 32767, 16383, 8191}, true},
        {"release rate 124 never ends", 0x00FF, 0x1FDF, 4, {14336, 28672, 32767, 32767, 32767, 32767}, true},
    };
    w(kSpuCnt, 0x8000);
    fill_block(0x1000, 0x0C, 0x03, 1); // loops on itself forever (end + repeat)
    for (const Case &c : cases) {
        setup_voice(0, 0x1000, 0x1000);
        w(voice_reg(0, 0xE), 0x1000 / 8);
        w(voice_reg(0, 0x8), c.adsr1);
        w(voice_reg(0, 0xA), c.adsr2);
        key_on(0);
        std::vector<int> got;
        for (size_t f = 0; f < c.levels.size(); f++) {
            if (static_cast<int>(f) == c.key_off_after) w(kKoffLo, 1);
            frames(1);
            got.push_back(r(voice_reg(0, 0xC)));
        }
        EXPECT_EQ(got, c.levels) << c.what;
        SpuVoiceDebug d;
        spu_get_voice_state(0, &d);
        EXPECT_EQ(d.active != 0, c.active_at_end) << c.what;
        w(kKoffLo, 1);
        frames(40);
    }
}

TEST_F(SpuTest, NoiseGeneratorStepsItsShiftRegisterAtTheConfiguredRate)
{
    // Noise shift 15 (period 4) and step 3 (7 per frame): the register shifts once per frame.
    w(kSpuCnt, 0xBF00);
    const uint16_t want[] = {0x1, 0x3, 0x7, 0xF, 0x1F, 0x3F, 0x7F, 0xFF, 0x1FF, 0x3FF, 0x7FF, 0xFFE, 0x1FFD};
    for (uint16_t v : want) {
        frames(1);
        SpuGlobalDebug gd;
        spu_get_global_state(&gd);
        EXPECT_EQ(gd.noise_lfsr, v);
    }
}

TEST_F(SpuTest, NoiseVoicePlaysTheShiftRegisterAtItsEnvelopeLevel)
{
    w(kSpuCnt, 0xBF00);
    fill_block(0x1000, 0x0C, 0x02, 7);
    setup_voice(1, 0x1000, 0x1000);
    w(voice_reg(1, 0xE), 0x1000 / 8);
    w(kNonLo, 1 << 1);
    key_on(1);
    frames(13);
    // Frame 4 plays the register after three shifts (7) at level 0x7FFF; frame 13 after twelve.
    EXPECT_EQ(ram16(0x800 + 3 * 2), (7 * 0x7FFF) >> 15);
    EXPECT_EQ(ram16(0x800 + 12 * 2), (0xFFE * 0x7FFF) >> 15);
}

TEST_F(SpuTest, KeyOnAndKeyOffTakeEffectAtTheFrameOfTheWrite)
{
    w(kSpuCnt, 0x8000);
    fill_block(0x1000, 0x0C, 0x02, 1);
    setup_voice(0, 0x1000, 0x1000);
    w(voice_reg(0, 0xE), 0x1000 / 8);
    psx_cycle_count += 10 * 768 + 100; // ten whole frames and part of one
    key_on(0);                         // the write renders the ten frames first
    SpuDebugInfo info;
    spu_debug_info(&info);
    EXPECT_EQ(info.frames_rendered, 10u);
    psx_cycle_count = 12 * 768;
    spu_catch_up();
    EXPECT_EQ(r(voice_reg(0, 0xC)), 28672); // two attack steps, not twelve
    psx_cycle_count = 13 * 768 + 767;
    w(kKoffLo, 1); // after frame 13: release from 0x7FFF starts with frame 14
    psx_cycle_count = 14 * 768;
    spu_catch_up();
    EXPECT_EQ(r(voice_reg(0, 0xC)), 32767 - 16384);
}

TEST_F(SpuTest, VolumeSweepsMoveInEveryMode)
{
    struct Case {
        const char *what;
        uint16_t fixed;          // written first, sets the level to twice its value
        uint16_t sweep;          // then the sweep register
        std::vector<uint16_t> levels; // read back after each frame
    };
    const Case cases[] = {
        {"linear decrease rate 0", 0x3000, 0xA000, {8192, 0, 0}},
        {"exponential decrease halves", 0x3000, 0xE000, {12288, 6144, 3072}},
        {"negative phase increases away from zero", 0x3000, 0x9000,
         {static_cast<uint16_t>(-14336), static_cast<uint16_t>(-28672), static_cast<uint16_t>(-32767)}},
        {"rate 127 never moves", 0x3000, 0x807F, {0x6000, 0x6000}},
    };
    w(kSpuCnt, 0x8000);
    fill_block(0x1000, 0x0C, 0x03, 0);
    setup_voice(0, 0x1000, 0x1000);
    w(voice_reg(0, 0xE), 0x1000 / 8);
    key_on(0); // sweeps move while a voice plays
    for (const Case &c : cases) {
        w(voice_reg(0, 0x2), c.fixed);
        w(voice_reg(0, 0x2), c.sweep);
        std::vector<uint16_t> got;
        for (size_t f = 0; f < c.levels.size(); f++) {
            frames(1);
            got.push_back(r(voice_reg(0, 0x2)));
        }
        EXPECT_EQ(got, c.levels) << c.what;
    }
}

TEST_F(SpuTest, VoiceFetchesAndCaptureWritesRaiseTheInterruptOnce)
{
    w(kIrqAddr, 0x1010 / 8);
    w(kSpuCnt, 0x8040);
    fill_block(0x1000, 0x0C, 0x00, 1);
    fill_block(0x1010, 0x0C, 0x00, 1);
    setup_voice(0, 0x1000, 0x1000);
    key_on(0);
    frames(28);
    EXPECT_EQ(i_stat, 0u);
    frames(1); // the fetch of the block at 0x1010
    EXPECT_EQ(i_stat, 0x200u);
    frames(60); // playing on: no second interrupt without an acknowledge
    EXPECT_EQ(spu_event_total(), 2u);
    EXPECT_EQ(r(0x1F801D9C), 0);
    // The capture buffers: voice 1's output at 0x800 + position, 2 bytes per frame.
    w(kSpuCnt, 0x8000);
    i_stat = 0;
    SpuGlobalDebug gd;
    spu_get_global_state(&gd);
    const uint32_t next = 0x800 + ((gd.capture_pos + 8) & 0x3FF);
    w(kIrqAddr, static_cast<uint16_t>(next / 8));
    w(kSpuCnt, 0x8040);
    frames(8);
    EXPECT_EQ(i_stat, 0x200u);
    const auto ev = events();
    EXPECT_EQ(ev.back().kind, SPU_EV_IRQ);
    EXPECT_EQ(ev.back().address, next & ~7u);
}
