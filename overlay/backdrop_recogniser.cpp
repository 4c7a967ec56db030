// The backdrop recogniser's scan of a word window (see backdrop_recogniser.h).

#include "overlay/backdrop_recogniser.h"

#include <algorithm>
#include <cstdlib>

#include "core/mips_decode.h"

namespace backdrop_recogniser {

namespace {

// Both call forms matter to the backward walk because the called code may change registers. JR is
// left out, since it links nothing.
bool is_jal_or_jalr(uint32_t w) { return mips_op(w) == 3 || (mips_op(w) == 0 && mips_funct(w) == 9); }

// The register an instruction writes (0 when none).
uint32_t written(uint32_t w)
{
    // The zero cases are JR, SYSCALL, BREAK, MTHI, MTLO and the multiplies and divides, which
    // leave no result in a general register. The linking forms of opcode 1 report r31, as JAL
    // does.
    const uint32_t op = mips_op(w);
    if (op == 0) {
        const uint32_t f = mips_funct(w);
        if (f == 0x08 || f == 0x0C || f == 0x0D || f == 0x11 || f == 0x13 || (f >= 0x18 && f <= 0x1B)) return 0;
        return mips_rd(w);
    }
    if (op == 3) return 31;
    if ((op >= 0x08 && op <= 0x0F) || (op >= 0x20 && op <= 0x26)) return mips_rt(w);
    // COP0 and COP2 words write rt only as register moves from the coprocessor, whose rs field is
    // 0 or 2.
    if (op == 0x10 || op == 0x12) return (mips_rs(w) & ~2u) == 0 ? mips_rt(w) : 0;
    if (op == 1 && (mips_rt(w) & 0x10)) return 31;
    return 0;
}

// The instruction the walk continues from when it reaches a block start at index i (the word after
// a J and its delay slot): the delay slot of the single conditional branch in the window that
// targets it; -1 when there is none or more than one.
int branch_into(const uint32_t *win, int n, int i)
{
    int found = -1;
    for (int k = 0; k < n; ++k) {
        const uint32_t w = win[k];
        const uint32_t op = mips_op(w);
        if (!((op == 1) || (op >= 4 && op <= 7))) continue;
        // Branch offsets count words from the delay slot: a branch at index 9 with offset 10
        // targets 9 + 1 + 10 = 20, and the walk resumes from its delay slot at 10.
        const int target = k + 1 + (int16_t)(w & 0xFFFFu);
        if (target != i) continue;
        // With two branches to the same place the register could hold either of two values, so the
        // walk gives up rather than pick one.
        if (found >= 0) return -1;
        found = k + 1;
    }
    return found;
}

// With a J at i - 2 and its delay slot at i - 1, execution cannot fall into i, so the words just
// above it are not its predecessors.
bool block_start(const uint32_t *win, int i) { return i >= 2 && mips_op(win[i - 2]) == 2; }

// Walks back from the instruction before index to the last writer of reg; -1 when the walk fails.
int last_writer(const uint32_t *win, int n, int index, int floor, uint32_t reg)
{
    int i = index - 1;
    while (i >= floor && i >= 0) {
        if (block_start(win, i + 1) && i + 1 < index) {
            const int from = branch_into(win, n, i + 1);
            if (from < 0) return -1;
            i = from;
        }
        const uint32_t w = win[i];
        // A call is taken to preserve only r16 to r23, the callee-saved registers of the MIPS
        // calling convention; a value in another register is lost across it. The call's delay slot
        // has a higher index and is looked at first, so a write there is still found.
        if (is_jal_or_jalr(w) && !(reg >= 16 && reg <= 23)) return -1;
        if (written(w) == reg) return i;
        --i;
    }
    return -1;
}

} // namespace

bool trace_constant(const uint32_t *win, int n, int index, int floor, uint32_t reg, int depth, uint32_t *out)
{
    // Register 0 is tested before the depth, so a chain that ends in it succeeds even with no
    // depth left. On failure *out is left unwritten.
    if (reg == 0) {
        *out = 0;
        return true;
    }
    if (depth <= 0) return false;
    const int i = last_writer(win, n, index, floor, reg);
    if (i < 0) return false;
    const uint32_t w = win[i], op = mips_op(w);
    uint32_t v = 0;
    if (op == 0x0F) {
        *out = (w & 0xFFFFu) << 16;
        return true;
    }
    // ORI extends its immediate with zeros and ADDIU with the sign, the sum wrapping at 32 bits.
    // LUI 0x6666 followed by ORI 0x6667 gives 0x66660000 | 0x6667 = 0x66666667. The operand is
    // traced from before the writer, so an instruction that reads and writes the same register
    // works.
    if (op == 0x0D || op == 0x09) {
        if (!trace_constant(win, n, i, floor, mips_rs(w), depth - 1, &v)) return false;
        *out = op == 0x0D ? (v | (w & 0xFFFFu)) : v + mips_imm_sext(w);
        return true;
    }
    // ADDU or OR with register 0 as an operand is a move. When both operands are register 0, the
    // recursion answers the constant 0.
    if (op == 0 && (mips_funct(w) == 0x21 || mips_funct(w) == 0x25) && (mips_rs(w) == 0 || mips_rt(w) == 0))
        return trace_constant(win, n, i, floor, mips_rs(w) ? mips_rs(w) : mips_rt(w), depth - 1, out);
    return false;
}

bool trace_camera(const uint32_t *win, int n, int index, int floor, uint32_t reg, int depth)
{
    // Register 0 cannot carry the camera value, which also lets the ADDU case below try both
    // operands without singling out moves.
    if (depth <= 0 || reg == 0) return false;
    const int i = last_writer(win, n, index, floor, reg);
    if (i < 0) return false;
    const uint32_t w = win[i], op = mips_op(w);
    // LH and LHU both count. The address may be split in any way between base and offset, such as
    // a base of 0x1F800000 with offset 0x176, and the base gets its own depth of 4.
    if (op == 0x21 || op == 0x25) {
        uint32_t base = 0;
        return trace_constant(win, n, i, floor, mips_rs(w), 4, &base) &&
               base + mips_imm_sext(w) == kCameraHalf;
    }
    // The amount added is ignored: only where the value came from matters here, not what it is.
    if (op == 0x08 || op == 0x09) return trace_camera(win, n, i, floor, mips_rs(w), depth - 1);
    if (op == 0 && mips_funct(w) == 0x21)
        return trace_camera(win, n, i, floor, mips_rs(w), depth - 1) || trace_camera(win, n, i, floor, mips_rt(w), depth - 1);
    if (op == 0 && mips_funct(w) == 0x25 && (mips_rs(w) == 0 || mips_rt(w) == 0))
        return trace_camera(win, n, i, floor, mips_rs(w) ? mips_rs(w) : mips_rt(w), depth - 1);
    // Only the left operand of a SUBU is followed, so a camera value that is itself subtracted
    // does not qualify.
    if (op == 0 && mips_funct(w) == 0x23) return trace_camera(win, n, i, floor, mips_rs(w), depth - 1);
    return false;
}

int classify_window(const uint32_t *win, int n, Record *out)
{
    int records = 0;
    auto record = [&](int index, uint8_t kind, int value) {
        for (int r = 0; r < records; ++r)
            if (out[r].index == index) return;
        if (records < kMaxRecords) out[records++] = Record{index, kind, (int16_t)value};
    };
    for (int m = 0; m < n; ++m) {
        const uint32_t mw = win[m];
        // Only the signed MULT is a candidate. A register multiplied by itself cannot be both the
        // constant and the camera value.
        if (mips_op(mw) != 0 || mips_funct(mw) != 0x18 || mips_rs(mw) == mips_rt(mw)) continue;
        bool ok = false;
        // The constant may sit in either operand, so both orders are tried. Each trace stops 48
        // words before the multiply: for m = 60 the floor is 12.
        for (int order = 0; order < 2 && !ok; ++order) {
            const uint32_t a = order ? mips_rt(mw) : mips_rs(mw), b = order ? mips_rs(mw) : mips_rt(mw);
            uint32_t c = 0;
            ok = trace_constant(win, n, m, std::max(0, m - 48), a, 4, &c) && c == 0x66666667u &&
                 trace_camera(win, n, m, std::max(0, m - 48), b, 8);
        }
        if (!ok) continue;
        // MFHI, then SRA by 5 of its destination: the tracked register.
        int hi_reg = -1, tracked = -1, at = -1;
        // The high word shifted right by 5 is the product divided by 2^37, which with this
        // constant is a division by 80. For x = 400 the high word is 160, and 160 >> 5 = 5. The
        // search ends at the first branch or jump, where straight-line order no longer holds.
        for (int k = m + 1; k < n && k <= m + 16; ++k) {
            const uint32_t w = win[k];
            if (mips_has_delay_slot(w)) break;
            if (mips_op(w) == 0 && mips_funct(w) == 0x10) hi_reg = (int)mips_rd(w);
            else if (hi_reg > 0 && mips_op(w) == 0 && mips_funct(w) == 0x03 && mips_shamt(w) == 5 && (int)mips_rt(w) == hi_reg) {
                tracked = (int)mips_rd(w);
                at = k;
                break;
            }
        }
        // This covers both a shift that was not found (-1) and one whose result goes to register
        // 0.
        if (tracked <= 0) continue;
        int a_index = -1, a_dest = -1, b_index = -1, a_imm = 0, b_imm = 0;
        int limit = at + 8;
        bool abandon = false;
        for (int k = at + 1; k < n && k <= limit; ++k) {
            const uint32_t w = win[k];
            const uint32_t op = mips_op(w);
            if (op == 2) { // J: only its delay slot remains
                // A J at index k still runs the word at k + 1, which may be the second preload;
                // words after that belong to other code.
                limit = std::min(limit, k + 1);
                continue;
            }
            if (mips_has_delay_slot(w)) break;
            // A plain copy of the column counts as a preload whose immediate is 0. Exactly one
            // operand must be register 0.
            const bool move = op == 0 && (mips_funct(w) == 0x21 || mips_funct(w) == 0x25) &&
                              ((mips_rs(w) == 0) != (mips_rt(w) == 0)) &&
                              (int)(mips_rs(w) ? mips_rs(w) : mips_rt(w)) == tracked;
            if (move) {
                const int dest = (int)mips_rd(w);
                if (dest == tracked) break;
                if (a_index < 0) {
                    const int q = dest, r = tracked;
                    auto is = [&](int off, uint32_t want) { return k + off < n && win[k + off] == want; };
                    const uint32_t sll = (uint32_t)r << 16 | (uint32_t)r << 11 | 16u << 6;
                    // The sequence matched here copies r to q, tests the sign of r's low half and
                    // leaves r = q + imm, or 0 + imm when that half is negative. The BGEZ at k + 2
                    // targets k + 2 + 1 + 3 = k + 6, just past the sequence.
                    const uint32_t bgez = 0x04010000u | (uint32_t)r << 21 | 3u;
                    const uint32_t addiu = k + 3 < n ? win[k + 3] : 0;
                    const bool addiu_ok = mips_op(addiu) == 0x09 && (int)mips_rs(addiu) == q && (int)mips_rt(addiu) == r;
                    const uint32_t clear = (uint32_t)q << 11 | 0x21u;
                    if (is(1, sll) && is(2, bgez) && addiu_ok && is(4, clear) && is(5, addiu)) {
                        // Without this skip the copy would be taken for the first preload and the
                        // BGEZ would end the scan. The loop's own step then lands on k + 6, and r
                        // stays tracked. The limit grows to 14 words past the copy, so a copy at
                        // at + 2 extends it from at + 8 to at + 16.
                        k += 5;
                        limit = std::max(limit, k - 5 + 14);
                        continue;
                    }
                    a_index = k;
                    a_dest = dest;
                    a_imm = 0;
                } else if (dest != a_dest) {
                    b_index = k;
                    b_imm = 0;
                    break;
                }
                continue;
            }
            if ((op == 0x08 || op == 0x09) && (int)mips_rs(w) == tracked && (int)mips_rt(w) != a_dest) {
                if ((int)mips_rt(w) == tracked) {
                    abandon = true;
                    break;
                }
                if (a_index < 0) {
                    a_index = k;
                    a_dest = (int)mips_rt(w);
                    a_imm = (int16_t)(w & 0xFFFFu);
                } else {
                    b_index = k;
                    b_imm = (int16_t)(w & 0xFFFFu);
                    break;
                }
                continue;
            }
            const bool reads_tracked = (int)mips_rs(w) == tracked || (int)mips_rt(w) == tracked;
            // Before the first preload, the sum or difference becomes the tracked register. This
            // follows the sign correction of a signed division: x = -80 gives a high word of -33,
            // shifted to -2, and subtracting the sign -1 yields -1. After the first preload such a
            // change ends the search, since both preloads must start from the same column.
            if (op == 0 && ((mips_funct(w) == 0x21 && mips_rs(w) && mips_rt(w)) || mips_funct(w) == 0x23) && reads_tracked) {
                if (a_index >= 0) break;
                tracked = (int)mips_rd(w);
                continue;
            }
            const int wr = (int)written(w);
            // Once the column or the first preload's result is overwritten, a later add no longer
            // pairs with the first.
            if (wr != 0 && (wr == tracked || wr == a_dest)) break;
        }
        // Equal immediates give no left and right to tell apart, so nothing is recorded.
        if (abandon || a_index < 0 || b_index < 0 || a_imm == b_imm) continue;
        const int diff = std::abs(b_imm - a_imm);
        // The kinds follow the immediates, not the order in the code: 5 first and -1 second makes
        // the first kind 2 and the second kind 1, both with value 6.
        record(a_index, b_imm < a_imm ? 2 : 1, diff);
        record(b_index, b_imm > a_imm ? 2 : 1, diff);
    }
    return records;
}


uint8_t site_at(const uint32_t *win, int n, int index, int16_t *value)
{
    // The whole window is classified on each call, because a site is known only from the multiply
    // and the partner add around it. Recorded indexes are distinct, so at most one record matches;
    // without a match both the kind and *value are 0.
    Record recs[kMaxRecords];
    const int count = classify_window(win, n, recs);
    uint8_t kind = 0;
    *value = 0;
    for (int r = 0; r < count; ++r)
        if (recs[r].index == index) {
            kind = recs[r].kind;
            *value = recs[r].value;
        }
    return kind;
}

} // namespace backdrop_recogniser
