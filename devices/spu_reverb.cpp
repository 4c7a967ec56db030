/* SPU reverb: the console's reverb network working inside sound RAM.
 *
 * The area from mBASE x 8 to the end of sound RAM is a circular work buffer addressed relative to
 * a current address that advances one 16-bit word per step. The mixer feeds it at half the output
 * rate: the reverb input of two frames is averaged into one step, and the step's output is held
 * and averaged back up (no longer filter). Each step runs same-side and different-side reflections
 * through the IIR filter, four comb taps and two all-pass stages in a fixed order of 32 buffer
 * accesses, each subject to the SPU interrupt check. With the master enable (SPUCNT bit 7) clear
 * the network still reads and produces output from what the buffer holds, but never writes. */
#include "devices/spu_internal.h"

using namespace spu;

namespace {

/* Registers, as signed coefficients or unsigned addresses/displacements in 8-byte units. */
inline int32_t coef(int addr)
{
    return static_cast<int16_t>(g.regs[(addr - 0x1F801C00) >> 1]);
}

inline int32_t unit(int addr)
{
    return g.regs[(addr - 0x1F801C00) >> 1];
}

/* The network as its registers set it: the work area, the interrupt, every access's offset in
 * bytes from the current address (in the order of the step) and the coefficients. */
struct Network {
    uint32_t base;
    int32_t size; // bytes, 8 at least
    bool irq;     // the interrupt enabled: accesses at its address raise it
    uint16_t irq_unit;
    int32_t refl_m[4], refl_d[4]; // same-side left and right, different-side left and right
    int32_t comb_l[4], comb_r[4];
    int32_t apf_m[4], apf_off[4]; // first left and right, second left and right
    int32_t vlin, vrin, vwall, viir, vcomb[4], vapf[4], vlout, vrout;

    /* Takes them from the registers. */
    void load()
    {
        base = static_cast<uint32_t>(unit(0x1F801DA2)) * 8;
        size = static_cast<int32_t>(0x80000 - base);
        irq = (g.regs[R_SPUCNT] & 0x40) != 0;
        irq_unit = g.regs[R_IRQ_ADDR];
        static const int kReflM[4] = {0x1F801DD4, 0x1F801DD6, 0x1F801DE4, 0x1F801DE6}; /* mLSAME mRSAME mLDIFF mRDIFF */
        static const int kReflD[4] = {0x1F801DE0, 0x1F801DE2, 0x1F801DF2, 0x1F801DF0}; /* dLSAME dRSAME dRDIFF dLDIFF */
        static const int kCombL[4] = {0x1F801DD8, 0x1F801DDC, 0x1F801DE8, 0x1F801DEC};
        static const int kCombR[4] = {0x1F801DDA, 0x1F801DDE, 0x1F801DEA, 0x1F801DEE};
        static const int kCombV[4] = {0x1F801DC6, 0x1F801DC8, 0x1F801DCA, 0x1F801DCC};
        static const int kApfM[4] = {0x1F801DF4, 0x1F801DF6, 0x1F801DF8, 0x1F801DFA};
        static const int kApfD[4] = {0x1F801DC0, 0x1F801DC0, 0x1F801DC2, 0x1F801DC2};
        static const int kApfV[4] = {0x1F801DD0, 0x1F801DD0, 0x1F801DD2, 0x1F801DD2};
        for (int k = 0; k < 4; k++) {
            refl_m[k] = unit(kReflM[k]) * 8;
            refl_d[k] = unit(kReflD[k]) * 8;
            comb_l[k] = unit(kCombL[k]) * 8;
            comb_r[k] = unit(kCombR[k]) * 8;
            vcomb[k] = coef(kCombV[k]);
            apf_m[k] = unit(kApfM[k]) * 8;
            apf_off[k] = (unit(kApfM[k]) - unit(kApfD[k])) * 8;
            vapf[k] = coef(kApfV[k]);
        }
        vlin = coef(0x1F801DFC), vrin = coef(0x1F801DFE);
        vwall = coef(0x1F801DCE), viir = coef(0x1F801DC4);
        vlout = coef(0x1F801D84), vrout = coef(0x1F801D86);
    }
};

/* The work area at the current address. */
struct Area {
    const Network &net;
    int32_t rel; // the current address less the base (negative when the base moved above it)

    explicit Area(const Network &n) : net(n), rel(static_cast<int32_t>(g.rev_cur) - static_cast<int32_t>(n.base)) {}

    /* A position far outside the area (more than one area's size), as a non-negative remainder
     * of the size. */
    [[gnu::noinline]] int32_t wrap_far(int32_t pos) const
    {
        const int32_t r = pos % net.size;
        return r < 0 ? r + net.size : r;
    }
    /* Byte address of the word at `offset` bytes from the current address, wrapping inside the
     * work area. The current address and every offset are under 2^20 bytes in size, so positions
     * fit in 32 bits. */
    uint32_t at(int32_t offset) const
    {
        const int32_t size = net.size;
        int32_t pos = rel + offset;
        if (static_cast<uint32_t>(pos) >= static_cast<uint32_t>(size)) {
            // Offsets below the base wrap to the top; one area's size outside it, the common
            // case, wraps without a division.
            if (pos < 0 && pos >= -size) pos += size;
            else if (pos >= size && pos < 2 * size) pos -= size;
            else pos = wrap_far(pos);
        }
        return (net.base + static_cast<uint32_t>(pos)) & 0x7FFFE;
    }
    /* The interrupt check of a one-word access at a (an even address: both bytes in one 8-byte
     * unit). */
    void check(uint32_t a) const
    {
        irq_check_word(net.irq, net.irq_unit, a);
    }
    int32_t read(int32_t offset) const
    {
        const uint32_t a = at(offset);
        check(a);
        return ram_read16(a);
    }
    void write(int32_t offset, int64_t value) const
    {
        const uint32_t a = at(offset);
        check(a);
        ram_write16(a, clamp16(value));
    }
};

inline int32_t mul15(int64_t a, int64_t b)
{
    return static_cast<int32_t>((a * b) >> 15);
}

[[gnu::always_inline]] inline void reflection(const Area &area, bool en, int k, int32_t in)
{
    const Network &n = area.net;
    const int32_t m = n.refl_m[k];
    const int32_t a = area.read(m - 2);
    const int32_t w = area.read(n.refl_d[k]);
    if (en) area.write(m, mul15(in - a + mul15(w, n.vwall), n.viir) + static_cast<int64_t>(a));
}

[[gnu::always_inline]] inline int32_t allpass(const Area &area, bool en, int k, int32_t in, bool clamp_out)
{
    const Network &n = area.net;
    const int32_t off = n.apf_off[k];
    const int32_t vapf = n.vapf[k];
    const int32_t b = area.read(off);
    const int32_t x = clamp16(in - static_cast<int64_t>(mul15(vapf, b)));
    if (en) area.write(n.apf_m[k], x);
    const int32_t b2 = area.read(off);
    const int64_t out = static_cast<int64_t>(b2) + mul15(x, vapf);
    return clamp_out ? clamp16(out) : static_cast<int32_t>(out);
}

/* The network of the chunk being rendered (its registers do not change while it renders). */
Network s_chunk_net;

/* One step of the chunk's network at the current address: reads 24 words, writes 8 when the
 * master enable is set, and advances the current address by one 16-bit word. */
void reverb_step(int32_t input_left, int32_t input_right, int master_enable)
{
    const Network &n = s_chunk_net;
    const bool en = master_enable != 0;
    const Area area(n);
    const int32_t lin = mul15(n.vlin, input_left);
    const int32_t rin = mul15(n.vrin, input_right);

    reflection(area, en, 0, lin);
    reflection(area, en, 1, rin);
    reflection(area, en, 2, lin);
    reflection(area, en, 3, rin);

    int32_t lc[4], rc[4];
    for (int k = 0; k < 4; k++) lc[k] = area.read(n.comb_l[k]);
    for (int k = 0; k < 4; k++) rc[k] = area.read(n.comb_r[k]);
    int64_t lout = 0, rout = 0;
    for (int k = 0; k < 4; k++) {
        lout += mul15(n.vcomb[k], lc[k]);
        rout += mul15(n.vcomb[k], rc[k]);
    }

    lout = allpass(area, en, 0, static_cast<int32_t>(lout), false);
    rout = allpass(area, en, 1, static_cast<int32_t>(rout), false);
    lout = allpass(area, en, 2, static_cast<int32_t>(lout), true);
    rout = allpass(area, en, 3, static_cast<int32_t>(rout), true);

    g.rev_out_l = mul15(lout, n.vlout);
    g.rev_out_r = mul15(rout, n.vrout);
    const uint32_t next = (g.rev_cur + 2) & 0x7FFFE;
    g.rev_cur = next < n.base ? n.base : next;
}

} // namespace

namespace spu {

void reverb_chunk_begin()
{
    s_chunk_net.load();
}

void reverb_frame(int32_t in_l, int32_t in_r, int master_enable, int32_t *out_l, int32_t *out_r)
{
    if (g.rev_phase == 0) {
        g.rev_in_hold_l = in_l;
        g.rev_in_hold_r = in_r;
        *out_l = g.rev_out_l;
        *out_r = g.rev_out_r;
        g.rev_phase = 1;
        return;
    }
    const int32_t il = clamp16((static_cast<int64_t>(in_l) + g.rev_in_hold_l) >> 1);
    const int32_t ir = clamp16((static_cast<int64_t>(in_r) + g.rev_in_hold_r) >> 1);
    const int32_t old_l = g.rev_out_l, old_r = g.rev_out_r;
    reverb_step(il, ir, master_enable);
    *out_l = (old_l + g.rev_out_l) >> 1;
    *out_r = (old_r + g.rev_out_r) >> 1;
    g.rev_phase = 0;
}

void reverb_reset()
{
    g.rev_cur = 0;
    g.rev_phase = 0;
    g.rev_in_hold_l = g.rev_in_hold_r = 0;
    g.rev_out_l = g.rev_out_r = 0;
}

} // namespace spu
