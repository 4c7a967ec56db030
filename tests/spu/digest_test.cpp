// A seeded run of the whole SPU: all 24 voices on random ADPCM data (every filter and shift, loop
// flags), random pitches, envelopes, fixed and sweeping volumes, noise voices, a private voice from
// a sample bank, the reverb network with random coefficients and displacements, the capture
// buffers and the interrupt, with voices keyed on and off between catch-ups of varied length.
//
// The expected digests are those of the SPU as it was when this run was written: the samples it
// makes are the reference, and any change to how frames are mixed, voices decoded and
// interpolated or the reverb stepped must leave every one of them as it was.
#include "spu_fixture.h"
#include "tests/support/seeded.h"

using namespace spu_test;

namespace {

using Rng = vtest::SplitMix;
using Digest = vtest::Fnv1a;

constexpr uint32_t kSamples = 0x1000;  // 256 ADPCM blocks from here
constexpr int kBlocks = 256;
constexpr uint16_t kReverbBase = 0xE000; // the work area: 0x70000 to the end of sound RAM

struct RunCase {
    const char *name;
    uint64_t seed;
    bool irq; // the interrupt enabled, at an address the voices and the reverb pass
    uint64_t output, ram, events;
};

class SpuDigest : public SpuTest, public ::testing::WithParamInterface<RunCase> {};

// A random volume register: fixed, or a sweep in any of its modes.
uint16_t volume(Rng &r)
{
    return r.chance(30) ? static_cast<uint16_t>(0x8000 | (r.u16() & 0x7F7F)) : static_cast<uint16_t>(r.u16() & 0x7FFF);
}

void random_voice(Rng &r, int v)
{
    spu_write(voice_reg(v, 0x0), volume(r));
    spu_write(voice_reg(v, 0x2), volume(r));
    spu_write(voice_reg(v, 0x4), static_cast<uint16_t>(r.chance(20) ? r.u16() : 0x400 + (r.next() % 0x1800)));
    spu_write(voice_reg(v, 0x6), static_cast<uint16_t>((kSamples + 16 * (r.next() % kBlocks)) / 8));
    spu_write(voice_reg(v, 0x8), r.u16());
    spu_write(voice_reg(v, 0xA), r.u16());
    spu_write(voice_reg(v, 0xE), static_cast<uint16_t>((kSamples + 16 * (r.next() % kBlocks)) / 8));
}

} // namespace

TEST_P(SpuDigest, GivesTheSameSamplesAsTheReference)
{
    const RunCase &c = GetParam();
    Rng rng{c.seed};
    uint8_t *ram = spu_get_ram_ptr();
    for (uint32_t i = 0; i < SPU_RAM_BYTES; ++i) ram[i] = static_cast<uint8_t>(rng.next());
    for (int k = 0; k < kBlocks; ++k) {
        uint8_t *b = ram + kSamples + 16 * k;
        b[0] = static_cast<uint8_t>(rng.next() % 0x80); // filters 0..7 (5..7 decode as 0), shifts 0..15
        const uint32_t f = rng.next() % 100;
        b[1] = f < 8 ? 0x03 : f < 12 ? 0x01 : f < 20 ? 0x04 : f < 22 ? 0x07 : 0x00;
    }
    std::vector<uint8_t> bank(16 * 64);
    for (size_t i = 0; i < bank.size(); ++i) bank[i] = static_cast<uint8_t>(rng.next());
    for (int k = 0; k < 64; ++k) {
        bank[16 * k] = static_cast<uint8_t>(rng.next() % 0x50);
        bank[16 * k + 1] = k == 0 ? 0x04 : k == 63 ? 0x03 : 0x00;
    }
    ASSERT_EQ(spu_register_sample_bank(1, bank.data(), static_cast<uint32_t>(bank.size())), 1);

    // Enabled, unmuted, reverb master on, capture and interrupt as the case says, random noise clock.
    const uint16_t cnt = static_cast<uint16_t>(0xC080 | (c.irq ? 0x40 : 0) | (rng.u16() & 0x3F00));
    w(kSpuCnt, cnt);
    w(kMainL, 0x3FFF);
    w(kMainR, static_cast<uint16_t>(0x8000 | 0x0040 | (rng.u16() & 0x1F))); // a rising sweep
    w(kIrqAddr, static_cast<uint16_t>((kSamples + 16 * (rng.next() % kBlocks)) / 8));
    w(0x1F801DA2, kReverbBase);
    for (uint32_t a = 0x1F801DC0; a < 0x1F801E00; a += 2) w(a, rng.u16());
    // Displacements and work-area offsets within the 64 KB area (in 8-byte units), some past it.
    const uint32_t addr_regs[] = {0x1F801DC0, 0x1F801DC2, 0x1F801DD4, 0x1F801DD6, 0x1F801DD8, 0x1F801DDA,
                                  0x1F801DDC, 0x1F801DDE, 0x1F801DE0, 0x1F801DE2, 0x1F801DE4, 0x1F801DE6,
                                  0x1F801DE8, 0x1F801DEA, 0x1F801DEC, 0x1F801DEE, 0x1F801DF0, 0x1F801DF2,
                                  0x1F801DF4, 0x1F801DF6, 0x1F801DF8, 0x1F801DFA};
    for (uint32_t a : addr_regs) {
        const uint32_t span = rng.chance(10) ? 0x4000 : 0x2000;
        w(a, static_cast<uint16_t>(rng.next() % span));
    }
    w(0x1F801D84, rng.u16());
    w(0x1F801D86, rng.u16());
    for (int v = 0; v < 24; ++v) random_voice(rng, v);
    w(kNonLo, rng.u16() & 0x0101); // two noise voices at most
    w(kNonLo + 2, 0);
    w(kEonLo, rng.u16());
    w(kEonLo + 2, rng.u16() & 0xFF);
    const uint16_t private_regs[8] = {0x3000, 0x2800, 0x0C00, 0, 0x00FF, 0x1FC0, 0, 0};
    ASSERT_EQ(spu_private_voice_play(0, 1, private_regs, 2), 1); // into the reverb

    Digest out;
    const auto drain = [&] {
        for (const uint32_t f : pop_all()) out.add(f);
    };
    w(kKonLo, 0xFFFF);
    w(kKonLo + 2, 0x00FF);
    for (int round = 0; round < 24; ++round) {
        frames(1 + rng.next() % 700);
        drain();
        const int v = static_cast<int>(rng.next() % 24);
        switch (rng.next() % 4) {
        case 0: // key off
            w(v < 16 ? kKoffLo : kKoffLo + 2, static_cast<uint16_t>(1u << (v % 16)));
            break;
        case 1: // new settings, keyed on again
            random_voice(rng, v);
            key_on(v);
            break;
        case 2: // a new pitch while playing
            w(voice_reg(v, 0x4), static_cast<uint16_t>(0x200 + rng.next() % 0x3000));
            break;
        default: // the interrupt acknowledged and moved
            if (c.irq) {
                w(kSpuCnt, static_cast<uint16_t>(cnt & ~0x40));
                w(kIrqAddr, static_cast<uint16_t>((0x70000 + 2 * (rng.next() % 0x8000)) / 8));
                w(kSpuCnt, cnt);
            }
            break;
        }
    }
    drain();

    Digest sound;
    sound.add(ram, SPU_RAM_BYTES);
    Digest ev;
    const auto log = events();
    ev.add(static_cast<uint64_t>(spu_event_total()));
    for (const SpuEvent &e : log) {
        ev.add(e.kind);
        ev.add(e.voice);
        ev.add(e.address);
    }
    ev.add(r(0x1F801D9C)); // ENDX
    ev.add(r(0x1F801D9E));
    ev.add(r(kSpuStat));
    // The run is not silent, and the interrupt case raised the interrupt.
    SpuDebugInfo info;
    spu_debug_info(&info);
    EXPECT_GT(info.nonzero_frames, info.frames_rendered / 2);
    size_t irqs = 0;
    for (const SpuEvent &e : log) irqs += e.kind == SPU_EV_IRQ;
    EXPECT_EQ(irqs > 0, c.irq);
    EXPECT_EQ(out.h, c.output) << std::hex << "output digest 0x" << out.h;
    EXPECT_EQ(sound.h, c.ram) << std::hex << "sound RAM digest 0x" << sound.h;
    EXPECT_EQ(ev.h, c.events) << std::hex << "event digest 0x" << ev.h;
}

INSTANTIATE_TEST_SUITE_P(Runs, SpuDigest,
                         ::testing::Values(RunCase{"Plain", 0x5B0D0001u, false, 0x43259BECFD285A91ull, 0x528E752F7AC7F125ull,
                                                   0xEDE0E9EF7F92E89Bull},
                                           RunCase{"WithInterrupt", 0x5B0D0002u, true, 0x91D6556DBAB902A4ull, 0x4DA1215BB7333132ull,
                                                   0xBCA70A8E8EAACBECull}),
                         [](const ::testing::TestParamInfo<RunCase> &i) { return std::string(i.param.name); });
