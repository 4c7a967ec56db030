/* SPU reverb: the console's reverb network working inside sound RAM.
 *
 * The area from mBASE x 8 to the end of sound RAM is a circular work buffer addressed relative to
 * a current address that advances one 16-bit word per step. The mixer feeds it at half the output
 * rate: the reverb input of two frames is averaged into one step, and the step's output is held
 * and averaged back up (no longer filter). Each step runs same-side and different-side reflections
 * through the IIR filter, four comb taps and two all-pass stages in a fixed order of 32 buffer
 * accesses, each subject to the SPU interrupt check. With the master enable (SPUCNT bit 7) clear
 * the network still reads and produces output from what the buffer holds, but never writes. */
#include "devices/spu_reverb.h"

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

struct Area {
    uint32_t base;
    int32_t size; // bytes, 8 at least
    int32_t rel;  // the current address less the base (negative when the base moved above it)
    bool irq;     // the interrupt enabled: accesses at its address raise it
    uint16_t irq_unit;

    Area()
    {
        base = static_cast<uint32_t>(unit(0x1F801DA2)) * 8;
        size = static_cast<int32_t>(0x80000 - base);
        rel = static_cast<int32_t>(g.rev_cur) - static_cast<int32_t>(base);
        irq = (g.regs[R_SPUCNT] & 0x40) != 0;
        irq_unit = g.regs[R_IRQ_ADDR];
    }

    /* A position far outside the area (more than one area's size), as a non-negative remainder
     * of the size. */
    [[gnu::noinline]] int32_t wrap_far(int32_t pos) const
    {
        const int32_t r = pos % size;
        return r < 0 ? r + size : r;
    }
    /* Byte address of the word at `offset` bytes from the current address, wrapping inside the
     * work area. The current address and every offset are under 2^20 bytes in size, so positions
     * fit in 32 bits. */
    uint32_t at(int32_t offset) const
    {
        int32_t pos = rel + offset;
        if (static_cast<uint32_t>(pos) >= static_cast<uint32_t>(size)) {
            // Offsets below the base wrap to the top; one area's size outside it, the common
            // case, wraps without a division.
            if (pos < 0 && pos >= -size) pos += size;
            else if (pos >= size && pos < 2 * size) pos -= size;
            else pos = wrap_far(pos);
        }
        return (base + static_cast<uint32_t>(pos)) & 0x7FFFE;
    }
    /* The interrupt check of a one-word access at a (an even address: both bytes in one 8-byte
     * unit). */
    void check(uint32_t a) const
    {
        if (irq && static_cast<uint16_t>(a >> 3) == irq_unit) irq_check(a, a + 1);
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

[[gnu::always_inline]] inline void reflection(const Area &area, bool en, int m_reg, int d_reg, int32_t in, int32_t vwall, int32_t viir)
{
    const int32_t m = unit(m_reg) * 8;
    const int32_t a = area.read(m - 2);
    const int32_t w = area.read(unit(d_reg) * 8);
    if (en) area.write(m, mul15(in - a + mul15(w, vwall), viir) + static_cast<int64_t>(a));
}

[[gnu::always_inline]] inline int32_t allpass(const Area &area, bool en, int m_reg, int d_reg, int v_reg, int32_t in, bool clamp_out)
{
    const int32_t off = (unit(m_reg) - unit(d_reg)) * 8;
    const int32_t vapf = coef(v_reg);
    const int32_t b = area.read(off);
    const int32_t x = clamp16(in - static_cast<int64_t>(mul15(vapf, b)));
    if (en) area.write(unit(m_reg) * 8, x);
    const int32_t b2 = area.read(off);
    const int64_t out = static_cast<int64_t>(b2) + mul15(x, vapf);
    return clamp_out ? clamp16(out) : static_cast<int32_t>(out);
}

} // namespace

extern "C" void reverb_step(int32_t input_left, int32_t input_right, int master_enable)
{
    const bool en = master_enable != 0;
    const Area area;
    const int32_t lin = mul15(coef(0x1F801DFC), input_left);
    const int32_t rin = mul15(coef(0x1F801DFE), input_right);
    const int32_t vwall = coef(0x1F801DCE), viir = coef(0x1F801DC4);

    reflection(area, en, 0x1F801DD4, 0x1F801DE0, lin, vwall, viir); /* mLSAME, dLSAME */
    reflection(area, en, 0x1F801DD6, 0x1F801DE2, rin, vwall, viir); /* mRSAME, dRSAME */
    reflection(area, en, 0x1F801DE4, 0x1F801DF2, lin, vwall, viir); /* mLDIFF, dRDIFF */
    reflection(area, en, 0x1F801DE6, 0x1F801DF0, rin, vwall, viir); /* mRDIFF, dLDIFF */

    static const int kCombL[4] = {0x1F801DD8, 0x1F801DDC, 0x1F801DE8, 0x1F801DEC};
    static const int kCombR[4] = {0x1F801DDA, 0x1F801DDE, 0x1F801DEA, 0x1F801DEE};
    static const int kCombV[4] = {0x1F801DC6, 0x1F801DC8, 0x1F801DCA, 0x1F801DCC};
    int32_t lc[4], rc[4];
    for (int k = 0; k < 4; k++) lc[k] = area.read(unit(kCombL[k]) * 8);
    for (int k = 0; k < 4; k++) rc[k] = area.read(unit(kCombR[k]) * 8);
    int64_t lout = 0, rout = 0;
    for (int k = 0; k < 4; k++) {
        lout += mul15(coef(kCombV[k]), lc[k]);
        rout += mul15(coef(kCombV[k]), rc[k]);
    }

    lout = allpass(area, en, 0x1F801DF4, 0x1F801DC0, 0x1F801DD0, static_cast<int32_t>(lout), false);
    rout = allpass(area, en, 0x1F801DF6, 0x1F801DC0, 0x1F801DD0, static_cast<int32_t>(rout), false);
    lout = allpass(area, en, 0x1F801DF8, 0x1F801DC2, 0x1F801DD2, static_cast<int32_t>(lout), true);
    rout = allpass(area, en, 0x1F801DFA, 0x1F801DC2, 0x1F801DD2, static_cast<int32_t>(rout), true);

    g.rev_out_l = mul15(lout, coef(0x1F801D84));
    g.rev_out_r = mul15(rout, coef(0x1F801D86));
    const uint32_t next = (g.rev_cur + 2) & 0x7FFFE;
    g.rev_cur = next < area.base ? area.base : next;
}

namespace spu {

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
