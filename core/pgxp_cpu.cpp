// PGXP's CPU tracking hooks (declared with the translated-code contract in core/psx_inline.h):
// translated code and the interpreter call them, while g_pgxp_active is set, right after a load,
// store, ALU operation, multiply/divide or COP2 transfer has taken effect, with the instruction
// word and the values involved.
//
// Each rule either proves where the precise halves of the destination come from or drops them:
// a word moved whole keeps its value (checked against the word it now holds), a halfword keeps
// the precise half it came from, a bitwise operation keeps a half whose low 11 bits it left alone,
// and, in CPU mode only, additions of small offsets and 16-bit shifts move precision too. CPU mode
// also follows single 16-bit quantities as doubles (scalars) through arithmetic, for coordinates
// the guest computes itself and hands to the GTE.

#include <cmath>
#include <cstdint>

#include "core/pgxp.h"
#include "core/pgxp_internal.h"
#include "core/psx_inline.h"

namespace pgxp {
namespace {

inline uint32_t f_rs(uint32_t w) { return (w >> 21) & 31u; }
inline uint32_t f_rt(uint32_t w) { return (w >> 16) & 31u; }
inline uint32_t f_rd(uint32_t w) { return (w >> 11) & 31u; }
inline uint32_t f_sa(uint32_t w) { return (w >> 6) & 31u; }
inline int16_t lo16(uint32_t v) { return int16_t(v & 0xFFFFu); }
inline int32_t s32(uint32_t v) { return int32_t(v); }

enum : uint32_t {
    kSLL = 0x00, kSRL = 0x02, kSRA = 0x03, kSLLV = 0x04, kSRLV = 0x06, kSRAV = 0x07,
    kMFHI = 0x10, kMTHI = 0x11, kMFLO = 0x12, kMTLO = 0x13,
    kMULT = 0x18, kMULTU = 0x19, kDIV = 0x1A, kDIVU = 0x1B,
    kADD = 0x20, kADDU = 0x21, kSUB = 0x22, kSUBU = 0x23, kAND = 0x24, kOR = 0x25, kXOR = 0x26, kNOR = 0x27,
};
// Primary opcodes (the top six bits). Their numbers overlap the function codes above, 0x21 being
// both kADDU and kLH, so compare each set with its own field.
enum : uint32_t {
    kADDI = 0x08, kADDIU = 0x09, kANDI = 0x0C, kORI = 0x0D, kXORI = 0x0E, kLUI = 0x0F,
    kLH = 0x21, kLWL = 0x22, kLW = 0x23, kLHU = 0x25, kLWR = 0x26,
    kSB = 0x28, kSH = 0x29, kSWL = 0x2A, kSW = 0x2B, kSWR = 0x2E,
};

// A value the rules may read for register r: r0 reads as one that is never current.
const PGXPValue kNever{};
// Returns a reference into the live register file, so it can alias the destination of the rule
// that reads it.
inline const PGXPValue &reg_value(uint32_t r) { return r ? g.cpu[r] : kNever; }

// Generation 0 means stale here as it does in kNever, which relies on the global generation never
// being 0.
inline void drop_scalar(Scalar &s) { s.generation = 0; }
inline void set_scalar(Scalar &s, double value, uint32_t word) { s = Scalar{value, word, g.generation}; }

// A 16-bit quantity: the word is its low half sign-extended, or fits in 16 bits unsigned.
inline bool is16(uint32_t v) { return v == uint32_t(int32_t(lo16(v))) || v <= 0xFFFFu; }

// The scalar of CPU register r standing for value v.
bool reg_scalar(uint32_t r, uint32_t v, double *out)
{
    // r0 has no scalar; callers that can use its value put in the integer 0 themselves.
    if (r == 0) return false;
    // The tracked double comes first, since it can hold more than a 16.16 half. The register's
    // precise value is the fallback.
    if (scalar_for(g.cpu_scalar[r], v)) {
        *out = g.cpu_scalar[r].value;
        return true;
    }
    // A shadow serves as a single number when both halves are valid, the word is one 16-bit
    // quantity and y is exactly the integer high half, so that x alone carries the value.
    const PGXPValue &p = g.cpu[r];
    if (current(p) && p.word == v && (p.flags & (PGXP_X | PGXP_Y)) == (PGXP_X | PGXP_Y) && is16(v) &&
        uint32_t(p.y) == (v & 0xFFFF0000u)) {
        double d = p.x / 65536.0;
        // x is signed, but a zero-extended word is not: for v = 0x0000FFF0 an x of -15.5 becomes
        // 65520.5.
        if (v <= 0xFFFFu && (v & 0x8000u)) d += 65536.0;
        *out = d;
        return true;
    }
    return false;
}

// Whether a value holds a usable half for word w: a valid half whose word half still matches.
inline bool x_matches(const PGXPValue &v, uint32_t w)
{
    // Compares the low halves alone, so a change in the high half does not cost the low half its
    // precision.
    return current(v) && (v.flags & PGXP_X) && ((v.word ^ w) & 0xFFFFu) == 0;
}
inline bool y_matches(const PGXPValue &v, uint32_t w)
{
    return current(v) && (v.flags & PGXP_Y) && ((v.word ^ w) >> 16) == 0;
}
// A depth of 0 counts as none, even with PGXP_Z set.
inline bool deep(const PGXPValue *v) { return v && current(*v) && (v->flags & PGXP_Z) && v->z != 0; }
inline bool full(const PGXPValue &v, uint32_t w)
{
    return current(v) && (v.flags & (PGXP_X | PGXP_Y)) == (PGXP_X | PGXP_Y) && v.word == w;
}

// A register move: the source copied, then the copy checked against the result.
void move(PGXPValue &d, const PGXPValue &src, uint32_t result)
{
    if (current(src)) {
        d = src;
        validate(d, result);
    } else {
        d = reset_value(result);
    }
}

// The depth of A (against B) goes to D when D holds a full position and B brings no depth of its
// own.
void keep_depth(PGXPValue &d, const PGXPValue &a, const PGXPValue *b)
{
    if ((d.flags & (PGXP_X | PGXP_Y)) != (PGXP_X | PGXP_Y)) return;
    // When both operands bring a depth, neither is taken, because the result cannot be tied to one
    // vertex.
    if (!deep(&a) || deep(b)) return;
    d.z = a.z;
    d.flags |= PGXP_Z;
}

// One half (0 low, 1 high) carried from operand S (word s) into D for result r.
bool carry(PGXPValue &d, const PGXPValue *S, uint32_t s, uint32_t r, int half)
{
    if (!S || !current(*S)) return false;
    const uint16_t valid = half ? PGXP_Y : PGXP_X, frac = half ? PGXP_YFRAC : PGXP_XFRAC;
    const uint32_t shift = half ? 16 : 0;
    const uint16_t sh = uint16_t(s >> shift), rh = uint16_t(r >> shift);
    // The half must be valid and still say what the operand says; a value left over from an
    // earlier word ends here.
    if (!(S->flags & valid) || uint16_t(S->word >> shift) != sh) return false;
    const int32_t P = half ? S->y : S->x;
    // Distance of the precise value from the signed integer half, in 1/65536 units.
    const int64_t dlt = int64_t(P) - int64_t(int16_t(sh)) * 65536;
    // With its own fraction a half may lie less than one unit below or two above: for an integer
    // of 100, above 99 and below 102.
    if (S->flags & frac) {
        if (dlt < -65535 || dlt > 131071) return false;
    } else if (g.preserve_projection && ppp_half_in_span(sh)) {
        if (dlt < -262143 || dlt > 327679) return false;
    } else if ((P >> 16) != int16_t(sh)) {
        return false;
    }
    // Just bits 11 to 15 of the half may differ between operand and result, as when a mask strips
    // the sign extension of an 11-bit coordinate.
    if (((rh ^ sh) & 0x7FFu) != 0) return false;
    // Shifts the precise value by the integer change. Masking 0xFFF0 (-16) to 0x07F0 (2032) turns
    // -15.5 into 2032.5. The unsigned arithmetic wraps modulo 2^32, which gives the right step of
    // +2048 without signed overflow.
    const int32_t out = int32_t(uint32_t(P) + (uint32_t(rh) - uint32_t(sh)) * 65536u);
    if (half) d.y = out;
    else d.x = out;
    d.flags |= valid | (S->flags & frac);
    return true;
}

// The bitwise rule: destination D from operand A (word a) and an optional operand B (word b).
[[gnu::noinline]] void bitwise(PGXPValue &d, const PGXPValue *A, uint32_t a, const PGXPValue *B, uint32_t b, uint32_t r)
{
    // Built aside and assigned last, since d may be the same register as A or B.
    PGXPValue out{};
    out.word = r;
    out.generation = g.generation;
    // Puts the operand with a depth first, so that it is asked first for both halves and its depth
    // has the best chance to survive. A null B is never deep, so it is never swapped in.
    if (!deep(A) && deep(B)) {
        const PGXPValue *t = A;
        A = B;
        B = t;
        const uint32_t tw = a;
        a = b;
        b = tw;
    }
    int from_x = 0, from_y = 0; // 1 from A, 2 from B
    // Each half tries A, then B. A result half of zero that neither supplies is still valid, as
    // its exact value 0 is already in out.
    if (carry(out, A, a, r, 0)) from_x = 1;
    else if (carry(out, B, b, r, 0)) from_x = 2;
    else if ((r & 0xFFFFu) == 0) out.flags |= PGXP_X;
    if (carry(out, A, a, r, 1)) from_y = 1;
    else if (carry(out, B, b, r, 1)) from_y = 2;
    else if (r <= 0xFFFFu) out.flags |= PGXP_Y;
    // Depth needs both halves from one operand. A word packed from the x of one register and the y
    // of another has a full position but no depth.
    if (from_x && from_x == from_y && (out.flags & (PGXP_X | PGXP_Y)) == (PGXP_X | PGXP_Y)) {
        const PGXPValue *src = from_x == 1 ? A : B, *other = from_x == 1 ? B : A;
        if (deep(src) && !deep(other)) {
            out.z = src->z;
            out.flags |= PGXP_Z;
        }
    }
    d = out;
}

// ---- the scalar pass (CPU mode) ----

[[gnu::noinline]] bool alu_scalar(uint32_t w, uint32_t result, uint32_t op1, uint32_t op2, double *out)
{
    // For shifts op1 is the value of rt and op2 the amount; for ADDI and ADDIU op2 is the signed
    // immediate. A false return makes the caller drop the destination's scalar.
    const uint32_t op = w >> 26, rs = f_rs(w), rt = f_rt(w);
    if (op == kADDI || op == kADDIU) {
        double a;
        if (rs == 0 || !reg_scalar(rs, op1, &a)) return false;
        // Refuses a wrapped sum: 0x7FFFFFFF + 1 is 2147483648 in 64 bits but -2147483648 as the
        // result, and the double would no longer match the word.
        if (int64_t(s32(op1)) + s32(op2) != s32(result)) return false;
        *out = a + s32(op2);
        return true;
    }
    if (op != 0) return false;
    switch (w & 63u) {
    case kSLL: case kSRL: case kSRA: case kSLLV: case kSRLV: case kSRAV: {
        const uint32_t f = w & 63u, n = op2 & 31u;
        const bool left = f == kSLL || f == kSLLV;
        double a;
        if (rt == 0) return false;
        // A left shift that loses bits is refused: 0x00010000 shifted by 16 is 2^32, while the
        // register holds 0.
        if (left && int64_t(s32(op1)) * (int64_t(1) << n) != s32(result)) return false;
        // A logical right shift of a negative word is no division by a power of two: 0xFFFF0000 by
        // 16 gives 65535, not -1.
        if ((f == kSRL || f == kSRLV) && s32(op1) < 0) return false;
        // ldexp keeps the bits that the integer shift drops: 5 shifted right by 1 leaves 2 in the
        // register and 2.5 in the scalar.
        if (!reg_scalar(rt, op1, &a)) return false;
        *out = left ? std::ldexp(a, int(n)) : std::ldexp(a, -int(n));
        return true;
    }
    // Multiply and divide give a scalar to LO alone, so HI has one just after an MTHI that brought
    // it.
    case kMFHI: case kMFLO: {
        const Scalar &s = g.cpu_scalar[(w & 63u) == kMFHI ? kHi : kLo];
        if (!scalar_for(s, result)) return false;
        *out = s.value;
        return true;
    }
    case kMTHI: case kMTLO:
        return rs != 0 && reg_scalar(rs, result, out);
    case kADD: case kADDU: case kSUB: case kSUBU: {
        const bool sub = (w & 63u) >= kSUB;
        double a = 0, b = 0;
        const bool ha = reg_scalar(rs, op1, &a), hb = reg_scalar(rt, op2, &b);
        // Without a scalar on either side there is no fraction to follow, and the integer result
        // says it all.
        if (!ha && !hb) return false;
        // An operand without a scalar joins as its exact integer, r0 as 0.
        if (!ha) a = rs ? s32(op1) : 0;
        if (!hb) b = rt ? s32(op2) : 0;
        const int64_t i1 = rs ? s32(op1) : 0, i2 = rt ? s32(op2) : 0;
        if ((sub ? i1 - i2 : i1 + i2) != s32(result)) return false;
        *out = sub ? a - b : a + b;
        return true;
    }
    // OR counts as a move when one operand is r0; a real OR has no meaning for a single number.
    case kOR:
        if (rs == 0) return reg_scalar(rt, result, out);
        if (rt == 0) return reg_scalar(rs, result, out);
        return false;
    default:
        return false;
    }
}

// ---- the value pass ----

// ADD/ADDU/SUB/SUBU of two registers, CPU mode only.
[[gnu::noinline]] void add_values(PGXPValue &d, uint32_t w, uint32_t result, uint32_t op1, uint32_t op2)
{
    if (!g.cpu_mode) {
        d = reset_value(result);
        return;
    }
    const uint32_t f = w & 63u, rs = f_rs(w), rt = f_rt(w);
    const bool sub = f == kSUB || f == kSUBU;
    // The halves are tracked apart, so the low halves must add or subtract without carry or
    // borrow. 0x0010FFF0 + 0x20 carries into the high half and is dropped.
    const int64_t lo = sub ? int64_t(op1 & 0xFFFFu) - int64_t(op2 & 0xFFFFu) : int64_t(op1 & 0xFFFFu) + (op2 & 0xFFFFu);
    const int64_t whole = sub ? int64_t(s32(op1)) - s32(op2) : int64_t(s32(op1)) + s32(op2);
    const PGXPValue &A = reg_value(rs), &B = reg_value(rt);
    // At least one operand half must bring a precise value; two plain integers give a plain
    // integer.
    const bool usable = x_matches(A, op1) || y_matches(A, op1) || x_matches(B, op2) || y_matches(B, op2);
    if (lo < 0 || lo > 0xFFFF || uint32_t(lo) != (result & 0xFFFFu) || whole != s32(result) || !usable) {
        d = reset_value(result);
        return;
    }
    // A half without a usable precise value stands in as its exact integer in 16.16, which is why
    // both halves of the result are valid below.
    auto X = [](const PGXPValue &v, uint32_t o) { return x_matches(v, o) ? v.x : int32_t(lo16(o)) * 65536; };
    auto Y = [](const PGXPValue &v, uint32_t o) { return y_matches(v, o) ? v.y : int32_t(o & 0xFFFF0000u); };
    PGXPValue out{};
    out.x = int32_t(sub ? uint32_t(X(A, op1)) - uint32_t(X(B, op2)) : uint32_t(X(A, op1)) + uint32_t(X(B, op2)));
    out.y = int32_t(sub ? uint32_t(Y(A, op1)) - uint32_t(Y(B, op2)) : uint32_t(Y(A, op1)) + uint32_t(Y(B, op2)));
    out.flags = PGXP_X | PGXP_Y;
    // If either operand's half had a fraction of its own, the result's half has one too and needs
    // the wider window in carry().
    if (x_matches(A, op1) && (A.flags & PGXP_XFRAC)) out.flags |= PGXP_XFRAC;
    if (x_matches(B, op2) && (B.flags & PGXP_XFRAC)) out.flags |= PGXP_XFRAC;
    if (y_matches(A, op1) && (A.flags & PGXP_YFRAC)) out.flags |= PGXP_YFRAC;
    if (y_matches(B, op2) && (B.flags & PGXP_YFRAC)) out.flags |= PGXP_YFRAC;
    out.word = result;
    out.generation = g.generation;
    // Depth follows an operand that is a full position, A before B. In a subtraction B is an
    // amount taken away, so its depth is not used.
    if (full(A, op1)) keep_depth(out, A, rt ? &B : nullptr);
    else if (!sub && full(B, op2)) keep_depth(out, B, rs ? &A : nullptr);
    d = out;
}

// Value rules for register-format instructions. Anything not listed resets the destination to its
// plain word, so an unknown operation cannot leave an old value behind.
void alu_value_r(uint32_t w, uint32_t result, uint32_t op1, uint32_t op2)
{
    const uint32_t f = w & 63u, rs = f_rs(w), rt = f_rt(w), rd = f_rd(w);
    // Handled before the rd test below, because these two encode rd as 0 and write HI or LO
    // instead.
    if (f == kMTHI || f == kMTLO) {
        PGXPValue &d = g.cpu[f == kMTHI ? kHi : kLo];
        if (g.cpu_mode && rs != 0 && current(g.cpu[rs])) validated_copy(d, g.cpu[rs], result);
        else d = reset_value(result);
        return;
    }
    if (rd == 0) return;
    PGXPValue &d = g.cpu[rd];
    switch (f) {
    case kSLL: case kSRL: case kSRA: case kSLLV: case kSRLV: case kSRAV: {
        d = reset_value(result);
        // SLL, SRL and SRA (codes 0, 2 and 3) hold the amount in the instruction; the variable
        // forms have it in op2.
        const uint32_t amount = f <= kSRA ? f_sa(w) : (op2 & 31u);
        const PGXPValue &src = reg_value(rt);
        if (!g.cpu_mode || amount != 16 || !current(src)) return;
        if (f == kSLL || f == kSLLV) {
            d.x = 0;
            if ((src.flags & PGXP_X) && ((src.word ^ op1) & 0xFFFFu) == 0) {
                d.y = src.x;
                d.flags = PGXP_X | PGXP_Y | ((src.flags & PGXP_XFRAC) ? PGXP_YFRAC : 0);
            } else {
                d.flags = PGXP_X;
            }
        } else {
            // After a right shift by 16 the high half is just sign or zero bits, so its integer is
            // exact.
            d.y = int32_t(result & 0xFFFF0000u);
            if ((src.flags & PGXP_Y) && ((src.word ^ op1) >> 16) == 0) {
                d.x = src.y;
                d.flags = PGXP_X | PGXP_Y | ((src.flags & PGXP_YFRAC) ? PGXP_XFRAC : 0);
            } else {
                d.flags = PGXP_Y;
            }
        }
        return;
    }
    // HI and LO pass on precision in CPU mode alone, and just what MTHI or MTLO put there, as
    // multiply and divide reset both.
    case kMFHI: case kMFLO: {
        PGXPValue &src = g.cpu[f == kMFHI ? kHi : kLo];
        if (g.cpu_mode && current(src)) validated_copy(d, src, result);
        else d = reset_value(result);
        return;
    }
    case kADD: case kADDU: case kSUB: case kSUBU: {
        const bool add = f == kADD || f == kADDU;
        // Adding or subtracting r0 is a move and keeps its value outside CPU mode too. Subtracting
        // from r0 is a negation, hence the test for add.
        if (rt == 0) return move(d, reg_value(rs), result);
        if (rs == 0 && add) return move(d, reg_value(rt), result);
        return add_values(d, w, result, op1, op2);
    }
    case kOR:
        // A move starts from the whole record, projection included, whereas bitwise() builds one
        // without a projection.
        if (rt == 0) return move(d, reg_value(rs), result);
        if (rs == 0) return move(d, reg_value(rt), result);
        [[fallthrough]];
    case kAND: case kXOR: case kNOR:
        return bitwise(d, &reg_value(rs), op1, &reg_value(rt), op2, result);
    default:
        d = reset_value(result);
        return;
    }
}

// Value rules for immediate-format instructions, with the same default as above: an operation
// without a rule resets rt.
void alu_value_i(uint32_t w, uint32_t result, uint32_t op1, uint32_t op2)
{
    const uint32_t op = w >> 26, rs = f_rs(w), rt = f_rt(w);
    if (rt == 0) return;
    PGXPValue &d = g.cpu[rt];
    const PGXPValue &A = reg_value(rs);
    switch (op) {
    case kANDI: case kORI: case kXORI:
        // The immediate has no shadow, so B is null and its bits show up through the result alone.
        bitwise(d, &A, op1, nullptr, op2, result);
        // Completes a constant built by LUI and ORI. For 0x00100000 | 0x0020 the low 11 bits
        // change, so carry() refuses the half; the old half was zero, so the immediate itself is
        // the exact x, 32.0.
        if (op == kORI && (op1 & 0xFFFFu) == 0 && !(d.flags & PGXP_X)) {
            d.x = int32_t(lo16(op2)) * 65536;
            d.flags |= PGXP_X;
        }
        return;
    case kLUI:
        // A constant has no fraction, so both halves are valid as plain integers.
        d = reset_value(result);
        d.y = int32_t(result & 0xFFFF0000u);
        d.flags = PGXP_X | PGXP_Y;
        return;
    case kADDI: case kADDIU: {
        const int32_t imm = s32(op2);
        // Adding 0 is the usual register copy, so it is followed outside CPU mode too.
        if (imm == 0) return move(d, A, result);
        // The low half must take the signed offset without carry or borrow: 0x00100020 - 16 stays
        // inside it, while 0x00100008 - 16 borrows from the high half and is dropped.
        const int64_t lo = int64_t(op1 & 0xFFFFu) + imm;
        if (!g.cpu_mode || lo < 0 || lo > 0xFFFF || uint32_t(lo) != (result & 0xFFFFu) ||
            int64_t(s32(op1)) + imm != s32(result) || !(x_matches(A, op1) || y_matches(A, op1))) {
            d = reset_value(result);
            return;
        }
        PGXPValue out{};
        const bool xm = x_matches(A, op1), ym = y_matches(A, op1);
        const int32_t X = xm ? A.x : int32_t(lo16(op1)) * 65536;
        out.x = int32_t(uint32_t(X) + uint32_t(imm) * 65536u);
        out.y = ym ? A.y : int32_t(op1 & 0xFFFF0000u);
        out.flags = PGXP_X | PGXP_Y;
        if (xm && (A.flags & PGXP_XFRAC)) out.flags |= PGXP_XFRAC;
        if (ym && (A.flags & PGXP_YFRAC)) out.flags |= PGXP_YFRAC;
        // Offsetting x keeps the vertex depth, provided the source was a full position for the
        // whole word. No test of the generation is needed, as a half of A matched above and that
        // includes it.
        if ((A.flags & (PGXP_X | PGXP_Y | PGXP_Z)) == (PGXP_X | PGXP_Y | PGXP_Z) && A.word == op1 && A.z != 0) {
            out.z = A.z;
            out.flags |= PGXP_Z;
        }
        out.word = result;
        out.generation = g.generation;
        d = out;
        return;
    }
    default:
        d = reset_value(result);
        return;
    }
}

// The COP2 transfers' SXY mirror: SXYP always equals SXY2.
void mirror_sxy(uint32_t reg)
{
    if (reg == 15) g.gte_data[14] = g.gte_data[15];
    else if (reg == 14) g.gte_data[15] = g.gte_data[14];
}

} // namespace
} // namespace pgxp

using namespace pgxp;

extern "C" {

// Load hook: gives rt the value kept beside the loaded word or half, after checking it against
// what the load really returned.
void psx_pgxp_load(CPUState *, uint32_t insn, uint32_t address, uint32_t value)
{
    if (!g.active) return;
    const uint32_t rt = f_rt(insn), op = insn >> 26;
    if (rt == 0) return;
    // Memory keeps no scalars; a store turns them into 16.16 halves, so a loaded register starts
    // without one.
    drop_scalar(g.cpu_scalar[rt]);
    PGXPValue &d = g.cpu[rt];
    // On this little-endian machine LWL at byte 3 and LWR at byte 0 fill the whole register and
    // count as LW. Other alignments merge two words and fall to the reset below.
    if (op == kLW || (op == kLWL && (address & 3u) == 3) || (op == kLWR && (address & 3u) == 0)) {
        PGXPValue *s = shadow_write(address);
        if (s && current(*s)) validated_copy(d, *s, value);
        else d = reset_value(value);
    } else if (op == kLH || op == kLHU) {
        // The high half of the result is sign or zero extension, so its integer is exact. Depth is
        // not taken along, since one half is not a whole vertex.
        PGXPValue v = reset_value(value);
        v.y = int32_t(value & 0xFFFF0000u);
        v.flags = PGXP_Y;
        const PGXPValue *s = shadow_read(address);
        if (s && current(*s)) {
            const bool high = address & 2u;
            const uint16_t half = uint16_t(s->word >> (high ? 16 : 0));
            // Compares the shadow's half with the loaded one, which catches memory changed without
            // a store hook.
            if ((s->flags & (high ? PGXP_Y : PGXP_X)) && half == (value & 0xFFFFu)) {
                v.x = high ? s->y : s->x;
                // A half loaded from the upper position lands in x, so its fraction flag changes
                // from Y to X as well.
                v.flags = PGXP_X | PGXP_Y | ((s->flags & (high ? PGXP_YFRAC : PGXP_XFRAC)) ? PGXP_XFRAC : 0);
            }
        }
        d = v;
    } else {
        d = reset_value(value);
    }
}

// Store hook: moves the register's precise value, or in CPU mode its scalar, into the shadow of
// the word written.
void psx_pgxp_store(CPUState *, uint32_t insn, uint32_t address, uint32_t value)
{
    if (!g.active) return;
    PGXPValue *s = shadow_write(address);
    // An address without a shadow ends here and leaves no store record either.
    if (!s) return;
    const uint32_t rt = f_rt(insn), op = insn >> 26;
    const PGXPValue &src = reg_value(rt);
    if (op == kSW || (op == kSWL && (address & 3u) == 3) || (op == kSWR && (address & 3u) == 0)) {
        // Taken before the copy, so that the record describes the source as the store found it.
        const bool was_current = current(src);
        if (rt != 0 && was_current) validated_copy(*s, g.cpu[rt], value);
        else *s = reset_value(value);
        const Scalar &sc = g.cpu_scalar[rt];
        // A scalar is one number, so it can replace the shadow just when the word is a
        // sign-extended 16-bit value, not a packed x and y.
        if (g.cpu_mode && rt != 0 && scalar_for(sc, value) && value == uint32_t(int32_t(lo16(value)))) {
            const double diff = sc.value - double(s32(value));
            // The same window as in carry(). For a word of 100, a scalar of 100.75 is stored as
            // 6602752 without a fraction flag, and 101.25 sets PGXP_XFRAC because its integer part
            // differs.
            if (diff > -1.0 && diff < 2.0) {
                const double fl = std::floor(sc.value);
                // This replaces the copy made above, so a depth that came with the register is no
                // longer kept.
                PGXPValue v = reset_value(value);
                v.x = int32_t(std::floor(sc.value * 65536.0));
                v.y = int32_t(value & 0xFFFF0000u);
                v.flags = PGXP_X | PGXP_Y | (fl != double(s32(value)) ? PGXP_XFRAC : 0);
                *s = v;
            }
        }
        record_store(address, value, 0x2B, rt, rt != 0 && was_current, rt ? src.flags : 0, *s);
    } else if (op == kSH) {
        const bool high = address & 2u;
        const uint32_t half = value & 0xFFFFu, shift = high ? 16 : 0;
        // A stale shadow starts afresh with just this half known; the other half stays without a
        // valid flag.
        if (!current(*s)) {
            *s = PGXPValue{};
            s->word = half << shift;
            s->generation = g.generation;
        }
        s->word = (s->word & ~(0xFFFFu << shift)) | (half << shift);
        // Clears the written half's valid and fraction flags plus depth and projection, which
        // belong to the vertex as a whole. The masks remove 0x2E for the high half and 0x1D for
        // the low one.
        s->flags &= high ? 0xFFD1u : 0xFFE2u;
        s->z = 0;
        if (rt != 0) {
            const uint16_t valid = high ? PGXP_Y : PGXP_X, frac = high ? PGXP_YFRAC : PGXP_XFRAC;
            const Scalar &sc = g.cpu_scalar[rt];
            bool done = false;
            if (g.cpu_mode && sc.generation == g.generation && (sc.word & 0xFFFFu) == half) {
                const double diff = sc.value - double(int16_t(half));
                // The half is read as signed: a scalar of 65520.5 for 0xFFF0 (-16) is out of range
                // and leaves the choice to the register's x.
                if (diff > -1.0 && diff < 2.0) {
                    const int32_t p = int32_t(std::floor(sc.value * 65536.0));
                    (high ? s->y : s->x) = p;
                    s->flags |= valid | (std::floor(sc.value) != double(int16_t(half)) ? frac : 0);
                    done = true;
                }
            }
            // SH stores the register's low half, so the source is x even when the target is the
            // high half.
            if (!done && current(src) && (src.flags & PGXP_X) && (src.word & 0xFFFFu) == half) {
                (high ? s->y : s->x) = src.x;
                s->flags |= valid | ((src.flags & PGXP_XFRAC) ? frac : 0);
            }
        }
        record_store(address, half, 0x29, rt, rt != 0 && current(src), rt ? src.flags : 0, *s);
    } else if (op == kSB) {
        // A stale shadow stays stale; a current one must follow the new byte, or its untouched
        // half would carry a wrong word.
        if (current(*s)) {
            const uint32_t shift = (address & 3u) * 8;
            s->word = (s->word & ~(0xFFu << shift)) | ((value & 0xFFu) << shift);
            // A byte store costs its own half the precision, as no fraction can be matched to part
            // of a coordinate; the other half stays.
            s->flags &= shift >= 16 ? 0xFFD1u : 0xFFE2u;
            s->z = 0;
        }
    } else {
        // Partial SWL and SWR change a varying number of bytes, so the whole shadow goes stale.
        s->generation = 0;
    }
}

// ALU hook: runs the scalar pass, then the value pass, for the same destination.
void psx_pgxp_alu(CPUState *, uint32_t insn, uint32_t result, uint32_t op1, uint32_t op2)
{
    if (!g.active) return;
    const uint32_t op = insn >> 26, f = insn & 63u;
    uint32_t dest = op == 0 ? f_rd(insn) : f_rt(insn);
    // MTHI and MTLO encode rd as 0 and would otherwise be dropped as writes to r0.
    if (op == 0 && f == kMTHI) dest = kHi;
    if (op == 0 && f == kMTLO) dest = kLo;
    if (dest == 0) return; // r0 keeps no value (delay-slot nops land here)
    {
        // The scalar pass must come first: reg_scalar() reads g.cpu for its operands, and the
        // value pass overwrites that entry when the destination is also a source, as in ADDIU t0,
        // t0, 1.
        double v;
        if (g.cpu_mode && alu_scalar(insn, result, op1, op2, &v)) set_scalar(g.cpu_scalar[dest], v, result);
        else drop_scalar(g.cpu_scalar[dest]);
    }
    if (op == 0) alu_value_r(insn, result, op1, op2);
    else alu_value_i(insn, result, op1, op2);
}

// Multiply and divide hook: HI and LO lose their precise halves, and in CPU mode LO may get a
// scalar product or quotient.
void psx_pgxp_muldiv(CPUState *, uint32_t insn, uint32_t hi, uint32_t lo, uint32_t rs_value, uint32_t rt_value)
{
    if (!g.active) return;
    g.cpu[kHi] = reset_value(hi);
    g.cpu[kLo] = reset_value(lo);
    drop_scalar(g.cpu_scalar[kHi]);
    drop_scalar(g.cpu_scalar[kLo]);
    if (!g.cpu_mode) return;
    const uint32_t f = insn & 63u, rs = f_rs(insn), rt = f_rt(insn);
    // Scalars follow the signed reading of a word, so unsigned forms are followed just while both
    // operands have bit 31 clear.
    if ((f == kMULTU || f == kDIVU) && (rs_value >= 0x80000000u || rt_value >= 0x80000000u)) return;
    double a, b;
    const bool ha = reg_scalar(rs, rs_value, &a), hb = reg_scalar(rt, rt_value, &b);
    if (!ha && !hb) return;
    if (!ha) a = s32(rs_value);
    if (!hb) b = s32(rt_value);
    if (f == kMULT || f == kMULTU) {
        // LO holds the product just when it fits in 32 signed bits; a larger one has its upper
        // part in HI.
        if (int64_t(s32(rs_value)) * s32(rt_value) == s32(lo)) set_scalar(g.cpu_scalar[kLo], a * b, lo);
    } else if (f == kDIV || f == kDIVU) {
        // The divisor's scalar can be 0 although its word is not, so both are tested, and
        // 0x80000000 / -1 overflows. For 7 / 2, LO is 3 and the scalar 3.5.
        if (rt_value != 0 && b != 0 && !(rt_value == 0xFFFFFFFFu && rs_value == 0x80000000u))
            set_scalar(g.cpu_scalar[kLo], a / b, lo);
    }
}

// COP2 transfer hook: carries values and scalars between memory, CPU registers and GTE registers.
// Here rt names a GTE data register for LWC2 and SWC2, so 0 is a real register there.
void psx_pgxp_cop2(CPUState *, uint32_t insn, uint32_t value, uint32_t address)
{
    if (!g.active) return;
    const uint32_t op = insn >> 26, rt = f_rt(insn), rd = f_rd(insn);
    if (op == 0x3A) { // SWC2
        PGXPValue *s = shadow_write(address);
        if (!s) return;
        PGXPValue &src = g.gte_data[rt];
        const bool was_current = current(src);
        if (was_current) validated_copy(*s, src, value);
        else *s = reset_value(value);
        record_store(address, value, 0x3A, rt, was_current, src.flags, *s);
        return;
    }
    if (op == 0x32) { // LWC2
        PGXPValue *s = shadow_write(address);
        if (s && current(*s)) validated_copy(g.gte_data[rt], *s, value);
        else g.gte_data[rt] = reset_value(value);
        drop_scalar(g.data_scalar[rt]);
        mirror_sxy(rt);
        return;
    }
    if (op != 0x12) return;
    switch (f_rs(insn)) {
    case 0: // MFC2
    case 2: { // CFC2
        if (rt == 0) return;
        const bool ctrl = f_rs(insn) == 2;
        // Outside CPU mode control registers carry no precision, so CFC2 returns a plain integer.
        if (ctrl && !g.cpu_mode) {
            g.cpu[rt] = reset_value(value);
            drop_scalar(g.cpu_scalar[rt]);
            return;
        }
        PGXPValue &src = ctrl ? g.gte_ctrl[rd] : g.gte_data[rd];
        if (current(src)) validated_copy(g.cpu[rt], src, value);
        else g.cpu[rt] = reset_value(value);
        const Scalar &sc = ctrl ? g.ctrl_scalar[rd] : g.data_scalar[rd];
        // The scalar is copied with its word and generation, so it stays valid for rt exactly as
        // long as the word does.
        if (g.cpu_mode && scalar_for(sc, value)) g.cpu_scalar[rt] = sc;
        else drop_scalar(g.cpu_scalar[rt]);
        return;
    }
    case 4: // MTC2
        if (rt != 0 && current(g.cpu[rt])) validated_copy(g.gte_data[rd], g.cpu[rt], value);
        else g.gte_data[rd] = reset_value(value);
        // Dropped first, so that a register keeps no old scalar when the conditions below fail.
        drop_scalar(g.data_scalar[rd]);
        // Scalars enter data registers 8 to 15 alone, and just for a sign-extended 16-bit value; a
        // packed SXY word relies on its halves instead.
        if (g.cpu_mode && rt != 0 && rd >= 8 && rd <= 15 && scalar_for(g.cpu_scalar[rt], value) &&
            value == uint32_t(int32_t(lo16(value))))
            set_scalar(g.data_scalar[rd], g.cpu_scalar[rt].value, value);
        mirror_sxy(rd);
        return;
    case 6: // CTC2
        if (g.cpu_mode && rt != 0) {
            if (current(g.cpu[rt])) validated_copy(g.gte_ctrl[rd], g.cpu[rt], value);
            else g.gte_ctrl[rd] = reset_value(value);
            if (scalar_for(g.cpu_scalar[rt], value)) {
                g.ctrl_scalar[rd] = g.cpu_scalar[rt];
                // Returns past the shared drop at the end, which would erase the scalar just set.
                return;
            }
        } else {
            g.gte_ctrl[rd] = reset_value(value);
        }
        drop_scalar(g.ctrl_scalar[rd]);
        return;
    default:
        return;
    }
}

} // extern "C"
