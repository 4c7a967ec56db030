// The reverb as the mixer runs it, against an implementation of the network and of the mixer's
// half-rate feed written from their definitions in this file: CD audio routed to the reverb is its
// input, every second frame steps it, and the output ring holds what it gives back.
#include <algorithm>
#include <cmath>
#include <map>
#include <random>

#include "spu_fixture.h"

using namespace spu_test;

namespace {

// Register addresses of the reverb block.
enum : uint32_t {
    vLOUT = 0x1F801D84, vROUT = 0x1F801D86, mBASE = 0x1F801DA2, dAPF1 = 0x1F801DC0, dAPF2 = 0x1F801DC2,
    vIIR = 0x1F801DC4, vCOMB1 = 0x1F801DC6, vWALL = 0x1F801DCE, vAPF1 = 0x1F801DD0, vAPF2 = 0x1F801DD2,
    mLSAME = 0x1F801DD4, mRSAME = 0x1F801DD6, mLCOMB1 = 0x1F801DD8, mRCOMB1 = 0x1F801DDA,
    mLCOMB2 = 0x1F801DDC, mRCOMB2 = 0x1F801DDE, dLSAME = 0x1F801DE0, dRSAME = 0x1F801DE2,
    mLDIFF = 0x1F801DE4, mRDIFF = 0x1F801DE6, mLCOMB3 = 0x1F801DE8, mRCOMB3 = 0x1F801DEA,
    mLCOMB4 = 0x1F801DEC, mRCOMB4 = 0x1F801DEE, dLDIFF = 0x1F801DF0, dRDIFF = 0x1F801DF2,
    mLAPF1 = 0x1F801DF4, mRAPF1 = 0x1F801DF6, mLAPF2 = 0x1F801DF8, mRAPF2 = 0x1F801DFA,
    vLIN = 0x1F801DFC, vRIN = 0x1F801DFE
};

// The reference keeps its own copy of sound RAM and registers and computes with doubles and
// floor(), so it shares no arithmetic with the device.
struct RefReverb {
    std::vector<int16_t> ram; // 256K words
    std::map<uint32_t, uint16_t> regs;
    uint32_t cur = 0;
    double out_l = 0, out_r = 0;

    double s(uint32_t a) const { return static_cast<int16_t>(regs.at(a)); }
    double u(uint32_t a) const { return regs.at(a); }
    static double q(double x) { return std::floor(x / 32768.0); }
    static double c16(double x) { return x < -32768 ? -32768 : (x > 32767 ? 32767 : x); }
    uint32_t addr(double off_bytes) const
    {
        const double base = u(mBASE) * 8, size = 524288 - base;
        double rel = std::fmod(cur - base + off_bytes, size);
        if (rel < 0) rel += size;
        return static_cast<uint32_t>(base + rel) & 0x7FFFE;
    }
    double rd(double off) const { return ram[addr(off) / 2]; }
    void wr(double off, double v) { ram[addr(off) / 2] = static_cast<int16_t>(c16(v)); }

    void step(double in_l, double in_r, bool en)
    {
        const double lin = q(s(vLIN) * in_l), rin = q(s(vRIN) * in_r);
        auto refl = [&](uint32_t m, uint32_t d, double in) {
            const double a = rd(u(m) * 8 - 2);
            const double wv = rd(u(d) * 8);
            if (en) wr(u(m) * 8, q((in - a + q(wv * s(vWALL))) * s(vIIR)) + a);
        };
        refl(mLSAME, dLSAME, lin);
        refl(mRSAME, dRSAME, rin);
        refl(mLDIFF, dRDIFF, lin);
        refl(mRDIFF, dLDIFF, rin);
        const uint32_t lc[4] = {mLCOMB1, mLCOMB2, mLCOMB3, mLCOMB4};
        const uint32_t rc[4] = {mRCOMB1, mRCOMB2, mRCOMB3, mRCOMB4};
        double l = 0, r = 0;
        for (int k = 0; k < 4; k++) l += q(s(vCOMB1 + 2 * k) * rd(u(lc[k]) * 8));
        for (int k = 0; k < 4; k++) r += q(s(vCOMB1 + 2 * k) * rd(u(rc[k]) * 8));
        auto apf = [&](uint32_t m, uint32_t d, uint32_t v, double in, bool clamp_out) {
            const double off = (u(m) - u(d)) * 8;
            const double x = c16(in - q(s(v) * rd(off)));
            if (en) wr(u(m) * 8, x);
            const double o = rd(off) + q(x * s(v));
            return clamp_out ? c16(o) : o;
        };
        l = apf(mLAPF1, dAPF1, vAPF1, l, false);
        r = apf(mRAPF1, dAPF1, vAPF1, r, false);
        l = apf(mLAPF2, dAPF2, vAPF2, l, true);
        r = apf(mRAPF2, dAPF2, vAPF2, r, true);
        out_l = q(l * s(vLOUT));
        out_r = q(r * s(vROUT));
        const uint32_t base = static_cast<uint32_t>(u(mBASE)) * 8;
        cur = std::max(base, (cur + 2) & 0x7FFFE);
    }
};

// The mixer around the reference, with CD audio as its only source at CD volume and main volume
// 0x8000 and 0x4000 (both -32768: each a negation) and no voice playing. A frame's reverb input is
// its CD sample negated; the reverb takes the average of two frames' inputs every second frame and
// gives back the average of its last two outputs then, its last output otherwise; the frame's
// output is the negation of the CD part plus the reverb's, clamped at each stage. The capture
// buffers at the bottom of sound RAM take the CD samples (and the silent voices 1 and 3) before
// the reverb runs.
struct RefMixer {
    RefReverb rev;
    int phase = 0;
    double hold_l = 0, hold_r = 0;
    uint32_t capture = 0;

    std::pair<int16_t, int16_t> frame(int16_t cd_l, int16_t cd_r, bool cd_to_reverb, bool master)
    {
        const uint32_t p = capture;
        rev.ram[p / 2] = cd_l;
        rev.ram[(p + 0x400) / 2] = cd_r;
        rev.ram[(p + 0x800) / 2] = 0;
        rev.ram[(p + 0xC00) / 2] = 0;
        capture = (p + 2) & 0x3FF;
        const double dry_l = RefReverb::q(cd_l * -32768.0), dry_r = RefReverb::q(cd_r * -32768.0);
        const double in_l = cd_to_reverb ? dry_l : 0, in_r = cd_to_reverb ? dry_r : 0;
        double rv_l, rv_r;
        if (phase == 0) {
            hold_l = in_l, hold_r = in_r;
            rv_l = rev.out_l, rv_r = rev.out_r;
            phase = 1;
        } else {
            const double old_l = rev.out_l, old_r = rev.out_r;
            rev.step(RefReverb::c16(std::floor((in_l + hold_l) / 2)), RefReverb::c16(std::floor((in_r + hold_r) / 2)),
                     master);
            rv_l = std::floor((old_l + rev.out_l) / 2), rv_r = std::floor((old_r + rev.out_r) / 2);
            phase = 0;
        }
        const auto out = [](double dry, double rv) {
            return static_cast<int16_t>(RefReverb::c16(RefReverb::q(RefReverb::c16(dry + rv) * -32768.0)));
        };
        return {out(dry_l, rv_l), out(dry_r, rv_r)};
    }
};

// The device's latest reverb outputs, read from its state section (offsets 3288 and 3292).
std::pair<int32_t, int32_t> device_outputs()
{
    std::vector<uint8_t> buf(spu_snapshot_bytes());
    spu_snapshot_write(buf.data());
    auto at = [&](size_t o) {
        return static_cast<int32_t>(buf[o] | (buf[o + 1] << 8) | (buf[o + 2] << 16) |
                                    (static_cast<uint32_t>(buf[o + 3]) << 24));
    };
    return {at(3288), at(3292)};
}

uint32_t reverb_current()
{
    SpuGlobalDebug gd;
    spu_get_global_state(&gd);
    return gd.reverb_current;
}

class SpuReverb : public SpuTest {
protected:
    RefMixer ref;

    void set(uint32_t a, uint16_t v)
    {
        w(a, v);
        ref.rev.regs[a] = v;
    }

    // The SPU on, CD audio on and routed to the reverb, the volumes of RefMixer.
    static void cd_into_reverb(bool master)
    {
        w(kSpuCnt, static_cast<uint16_t>(0x8000 | (master ? 0x80 : 0) | 0x5));
        w(kCdVolL, 0x8000);
        w(kCdVolR, 0x8000);
        w(kMainL, 0x4000);
        w(kMainR, 0x4000);
    }

    void random_registers(std::mt19937 &rng, uint16_t span_units)
    {
        std::uniform_int_distribution<int> any(-32768, 32767), off(0, span_units);
        for (uint32_t a = 0x1F801DC0; a <= 0x1F801DFE; a += 2) set(a, static_cast<uint16_t>(any(rng)));
        const uint32_t addr_regs[] = {dAPF1, dAPF2, mLSAME, mRSAME, mLCOMB1, mRCOMB1, mLCOMB2, mRCOMB2, dLSAME,
                                      dRSAME, mLDIFF, mRDIFF, mLCOMB3, mRCOMB3, mLCOMB4, mRCOMB4, dLDIFF, dRDIFF,
                                      mLAPF1, mRAPF1, mLAPF2, mRAPF2};
        for (uint32_t a : addr_regs) set(a, static_cast<uint16_t>(off(rng)));
        set(vLOUT, static_cast<uint16_t>(any(rng)));
        set(vROUT, static_cast<uint16_t>(any(rng)));
    }

    void random_setup(std::mt19937 &rng, uint16_t base_units, uint16_t span_units)
    {
        random_registers(rng, span_units);
        set(mBASE, base_units);
        ref.rev.cur = static_cast<uint32_t>(base_units) * 8;
        std::uniform_int_distribution<int> any(-32768, 32767);
        uint8_t *ram = spu_get_ram_ptr();
        ref.rev.ram.assign(SPU_RAM_BYTES / 2, 0);
        for (uint32_t i = 0; i < SPU_RAM_BYTES / 2; i++) {
            const int16_t v = static_cast<int16_t>(any(rng));
            ref.rev.ram[i] = v;
            ram[2 * i] = static_cast<uint8_t>(v);
            ram[2 * i + 1] = static_cast<uint8_t>(static_cast<uint16_t>(v) >> 8);
        }
    }

    // Renders the frames of cd (left, right pairs) in runs of the given lengths, checking every
    // output frame, and after each run the current address and the reverb's latest outputs.
    void run_against_reference(const std::vector<int16_t> &cd, const std::vector<int> &runs, bool master,
                               const char *what)
    {
        spu_cd_audio_push(cd.data(), static_cast<int>(cd.size() / 2));
        size_t f = 0;
        for (int n : runs) {
            frames(static_cast<uint64_t>(n));
            const std::vector<uint32_t> out = pop_all();
            ASSERT_EQ(out.size(), static_cast<size_t>(n)) << what;
            for (int i = 0; i < n; i++, f++) {
                const auto want = ref.frame(cd[2 * f], cd[2 * f + 1], true, master);
                ASSERT_EQ(left(out[i]), want.first) << what << ", frame " << f;
                ASSERT_EQ(right(out[i]), want.second) << what << ", frame " << f;
            }
            ASSERT_EQ(reverb_current(), ref.rev.cur) << what << ", after frame " << f;
            const auto dev = device_outputs();
            ASSERT_EQ(dev.first, ref.rev.out_l) << what << ", after frame " << f;
            ASSERT_EQ(dev.second, ref.rev.out_r) << what << ", after frame " << f;
        }
    }

    void expect_same_ram(const char *what)
    {
        for (uint32_t i = 0; i < SPU_RAM_BYTES / 2; i++)
            if (ram16(2 * i) != ref.rev.ram[i]) {
                ADD_FAILURE() << what << ": sound RAM differs at 0x" << std::hex << 2 * i;
                return;
            }
    }
};

std::vector<int16_t> random_cd(std::mt19937 &rng, int frames, int lo = -32768)
{
    std::uniform_int_distribution<int> in(lo, 32767);
    std::vector<int16_t> cd(2 * static_cast<size_t>(frames));
    for (int16_t &s : cd) s = static_cast<int16_t>(in(rng));
    // Pairs of full-scale negative samples: the reverb input (their negation, 32768) is clamped
    // after averaging.
    if (lo == -32768)
        for (size_t f = 40; f + 1 < static_cast<size_t>(frames); f += 98) cd[2 * f] = cd[2 * f + 2] = -32768;
    return cd;
}

} // namespace

TEST_F(SpuReverb, TheMixersReverbMatchesTheNetworkDefinition)
{
    std::mt19937 rng(12345);
    struct Case {
        const char *what;
        uint16_t base, span;
        bool enabled;
    };
    const Case cases[] = {
        {"a 64 KiB area, displacements inside it", 0xE000, 0x0400, true},
        {"displacements far larger than the area wrap around it", 0xF800, 0xFFFF, true},
        {"the whole of sound RAM, capture buffers included", 0x0000, 0x2000, true},
        {"an 8-byte area: everything wraps into 0x7FFF8..0x7FFFE", 0xFFFF, 0x0010, true},
        {"master enable clear: reads and outputs, no writes", 0xE000, 0x0400, false},
    };
    for (const Case &c : cases) {
        cd_into_reverb(c.enabled);
        random_setup(rng, c.base, c.span);
        // Runs of odd and even lengths end on either half of a frame pair.
        run_against_reference(random_cd(rng, 300), {1, 2, 3, 250, 44}, c.enabled, c.what);
        // Registers written between chunks take effect from the next one.
        random_registers(rng, c.span);
        run_against_reference(random_cd(rng, 300), {7, 293}, c.enabled, c.what);
        expect_same_ram(c.what);
    }
}

TEST_F(SpuReverb, CurrentAddressWrapsToTheBaseAndStopsWhileTheSpuIsDisabled)
{
    w(kSpuCnt, 0x8000); // the reverb steps with its master enable clear too
    set(mBASE, 0);
    frames(2ull * 0x3FFFF); // a step every second frame
    EXPECT_EQ(reverb_current(), 0x7FFFEu);
    frames(1);
    EXPECT_EQ(reverb_current(), 0x7FFFEu) << "the first frame of a pair steps nothing";
    frames(1);
    EXPECT_EQ(reverb_current(), 0u);
    w(kSpuCnt, 0);
    frames(10);
    EXPECT_EQ(reverb_current(), 0u) << "the mixer does not run the reverb with the SPU disabled";
    set(mBASE, 0xFFFF);
    EXPECT_EQ(reverb_current(), 0x7FFF8u);
    w(kSpuCnt, 0x8000);
    frames(2);
    EXPECT_EQ(reverb_current(), 0x7FFFAu);
    frames(6);
    EXPECT_EQ(reverb_current(), 0x7FFF8u); // four words, back to the base
}

TEST_F(SpuReverb, SecondAllPassReadSeesTheValueJustWrittenWithZeroDisplacement)
{
    // Only the first all-pass stage on the left is live: comb 1 reads a word of 1000 at offset
    // 0x100 with vCOMB1 = 0x7FFF, dAPF1 = 0, vAPF1 = 0x4000, vLOUT = 0x7FFF. No input reaches the
    // reverb.
    w(kSpuCnt, 0x8080);
    w(kMainL, 0x4000); // -32768: the output is the reverb's negated
    set(mBASE, 0xC000); // base 0x60000
    set(vCOMB1, 0x7FFF);
    set(mLCOMB1, 0x20); // +0x100
    set(vAPF1, 0x4000);
    set(mLAPF1, 0x40); // +0x200
    set(dAPF1, 0);
    set(vLOUT, 0x7FFF);
    uint8_t *ram = spu_get_ram_ptr();
    ram[0x60100] = 0xE8; // 1000
    ram[0x60101] = 0x03;
    frames(2);
    // Lout = (0x7FFF * 1000) >> 15 = 999; x = 999 - ((0x4000 * b) >> 15) with b = 0 -> 999, written;
    // the second read returns 999, so Lout = 999 + ((999 * 0x4000) >> 15) = 999 + 499 = 1498, and
    // the step's output (1498 * 0x7FFF) >> 15 = 1497.
    EXPECT_EQ(ram16(0x60200), 999);
    EXPECT_EQ(device_outputs().first, 1497);
    EXPECT_EQ(reverb_current(), 0x60002u);
    // The first frame gives the output before the step (0), the second the average (0 + 1497) >> 1.
    const std::vector<uint32_t> out = pop_all();
    ASSERT_EQ(out.size(), 2u);
    EXPECT_EQ(left(out[0]), 0);
    EXPECT_EQ(left(out[1]), -748);
}

TEST_F(SpuReverb, MixerFeedsTheAverageOfTwoFramesAndHoldsTheOutput)
{
    // CD audio routed to reverb at volume -1 gives reverb inputs -1000 and -3000; with vLIN = -1 and
    // vIIR = -1 the same-side reflection stores -(average): -2000... negated twice: 2000 x -1.
    w(kSpuCnt, 0x8000 | 0x80 | 0x5); // enabled, reverb on, CD audio with reverb
    w(kCdVolL, 0x8000);
    set(mBASE, 0xC000);
    set(vLIN, 0x8000);
    set(vIIR, 0x8000);
    set(mLSAME, 0x10); // +0x80
    std::vector<int16_t> cd = {1000, 0, 3000, 0};
    spu_cd_audio_push(cd.data(), 2);
    frames(2);
    // Lin = (-32768 * -2000) >> 15 = 2000; [mLSAME] = ((2000 - 0 + 0) * -32768) >> 15 + 0 = -2000.
    EXPECT_EQ(ram16(0x60080), -2000);
}

TEST_F(SpuReverb, ReadsRaiseTheInterruptEvenWithTheMasterEnableClear)
{
    set(mBASE, 0xC000);
    set(mLCOMB1, 0x40);      // comb read at base + 0x200
    w(kIrqAddr, 0xC040);     // the same 8-byte unit
    w(kSpuCnt, 0x8040);      // enabled, interrupt on, master enable clear
    frames(1);
    EXPECT_EQ(i_stat & 0x200, 0u) << "no step yet";
    frames(1);
    EXPECT_EQ(i_stat & 0x200, 0x200u);
    const auto ev = events();
    ASSERT_FALSE(ev.empty());
    EXPECT_EQ(ev.back().address, 0x60200u);
}

TEST_F(SpuReverb, ZeroOutputVolumesStillWriteTheBuffer)
{
    std::mt19937 rng(7);
    cd_into_reverb(true);
    random_setup(rng, 0xE000, 0x0400);
    set(vLOUT, 0);
    set(vROUT, 0);
    // Samples above -32768: negated twice they reach the output unchanged, the reverb adding 0.
    const std::vector<int16_t> cd = random_cd(rng, 100, -32767);
    spu_cd_audio_push(cd.data(), 100);
    frames(100);
    const std::vector<uint32_t> out = pop_all();
    ASSERT_EQ(out.size(), 100u);
    for (size_t f = 0; f < 100; f++) {
        ASSERT_EQ(left(out[f]), cd[2 * f]) << f;
        ASSERT_EQ(right(out[f]), cd[2 * f + 1]) << f;
        ref.frame(cd[2 * f], cd[2 * f + 1], true, true);
    }
    expect_same_ram("with zero output volumes");
}
