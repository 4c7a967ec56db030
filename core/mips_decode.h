/* The MIPS I decoder shared by the interpreter and the MIPS-to-C recompiler.
 *
 * One place says what a 32-bit R3000A instruction word is: its fields, which instruction it names
 * (`MipsInsn`), what class of instruction that is (flags), which general registers it reads and
 * writes, and whether it belongs to the MIPS I set this console runs. The register roles that the
 * per-instruction cycle step clears load-use credit for are the tables `psx_cyc_dep_res_mask`.
 *
 * The value an instruction computes is here too, as inline helpers (`mips_alu`, `mips_branch_taken`,
 * `mips_mult`, `mips_div`, the COP0 rules, which coprocessor words SR lets run): the interpreter
 * calls them, and the recompiler emits calls to the same helpers into the C it generates, so the
 * two can never compute different results. Memory, timing and traps are not here: they belong to
 * the runtime (core/psx_inline.h).
 *
 * Self-contained on purpose: no runtime headers, no globals but the constant tables, C99 and C++
 * alike. The recompiler (a host tool) compiles core/mips_decode.c into itself without linking the
 * runtime library. */
#ifndef VANDORIEL_CORE_MIPS_DECODE_H
#define VANDORIEL_CORE_MIPS_DECODE_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* ---- Fields ------------------------------------------------------------------------------------ */

static inline uint32_t mips_op(uint32_t w) { return w >> 26; }
static inline uint32_t mips_rs(uint32_t w) { return (w >> 21) & 31u; }
static inline uint32_t mips_rt(uint32_t w) { return (w >> 16) & 31u; }
static inline uint32_t mips_rd(uint32_t w) { return (w >> 11) & 31u; }
static inline uint32_t mips_shamt(uint32_t w) { return (w >> 6) & 31u; }
static inline uint32_t mips_funct(uint32_t w) { return w & 63u; }
static inline uint32_t mips_imm_zext(uint32_t w) { return w & 0xFFFFu; }
static inline uint32_t mips_imm_sext(uint32_t w) { return (uint32_t)(int32_t)(int16_t)(w & 0xFFFFu); }
/* SYSCALL and BREAK carry a 20-bit code in bits 6 to 25. */
static inline uint32_t mips_trap_code(uint32_t w) { return (w >> 6) & 0xFFFFFu; }

/* Target of a conditional branch at pc: the delay slot's address plus the offset in words. */
static inline uint32_t mips_branch_target(uint32_t pc, uint32_t w)
{
    return pc + 4u + (mips_imm_sext(w) << 2);
}

/* Target of J or JAL at pc: the delay slot's 256 MiB region with the 26-bit word index. */
static inline uint32_t mips_jump_target(uint32_t pc, uint32_t w)
{
    return ((pc + 4u) & 0xF0000000u) | ((w & 0x03FFFFFFu) << 2);
}

/* ---- Instructions ------------------------------------------------------------------------------ */

typedef enum MipsInsn {
    MIPS_INVALID = 0,
    /* SPECIAL */
    MIPS_SLL, MIPS_SRL, MIPS_SRA, MIPS_SLLV, MIPS_SRLV, MIPS_SRAV,
    MIPS_JR, MIPS_JALR, MIPS_SYSCALL, MIPS_BREAK,
    MIPS_MFHI, MIPS_MTHI, MIPS_MFLO, MIPS_MTLO,
    MIPS_MULT, MIPS_MULTU, MIPS_DIV, MIPS_DIVU,
    MIPS_ADD, MIPS_ADDU, MIPS_SUB, MIPS_SUBU,
    MIPS_AND, MIPS_OR, MIPS_XOR, MIPS_NOR, MIPS_SLT, MIPS_SLTU,
    /* REGIMM */
    MIPS_BLTZ, MIPS_BGEZ, MIPS_BLTZAL, MIPS_BGEZAL,
    /* primary */
    MIPS_J, MIPS_JAL, MIPS_BEQ, MIPS_BNE, MIPS_BLEZ, MIPS_BGTZ,
    MIPS_ADDI, MIPS_ADDIU, MIPS_SLTI, MIPS_SLTIU, MIPS_ANDI, MIPS_ORI, MIPS_XORI, MIPS_LUI,
    /* COP0 (the R3000A of the console has no TLB: moves and RFE only; other COP0 words are
     * ignored, see MIPS_COP0_IGNORED) */
    MIPS_MFC0, MIPS_CFC0, MIPS_MTC0, MIPS_CTC0, MIPS_RFE,
    /* COP2, the GTE */
    MIPS_MFC2, MIPS_CFC2, MIPS_MTC2, MIPS_CTC2, MIPS_COP2,
    /* loads and stores */
    MIPS_LB, MIPS_LH, MIPS_LWL, MIPS_LW, MIPS_LBU, MIPS_LHU, MIPS_LWR,
    MIPS_SB, MIPS_SH, MIPS_SWL, MIPS_SW, MIPS_SWR,
    MIPS_LWC2, MIPS_SWC2,
    /* COP0 words the R3000A ignores (any rs but the four moves and RFE), and COP0's loads and
     * stores, which raise the coprocessor-unusable exception while COP0 is unusable */
    MIPS_COP0_IGNORED, MIPS_LWC0, MIPS_SWC0,
    /* The words of coprocessors 1 and 3, which the console lacks: any COP1 or COP3 word, and their
     * loads and stores. They raise coprocessor unusable while their coprocessor is unusable and
     * otherwise do nothing. */
    MIPS_COP1, MIPS_COP3, MIPS_LWC1, MIPS_LWC3, MIPS_SWC1, MIPS_SWC3,
    MIPS_INSN_COUNT
} MipsInsn;

/* Instruction classes (`MipsInsnInfo.flags`). */
enum {
    MIPS_F_BRANCH = 1u << 0,   /* conditional branch (BEQ ... BGEZAL): has a delay slot */
    MIPS_F_JUMP = 1u << 1,     /* J, JAL, JR, JALR: has a delay slot */
    MIPS_F_REGJUMP = 1u << 2,  /* JR, JALR: the target comes from rs */
    MIPS_F_LINK = 1u << 3,     /* writes a return address (JAL, JALR, BLTZAL, BGEZAL) */
    MIPS_F_LOAD = 1u << 4,     /* LB ... LWR, LWC2 */
    MIPS_F_STORE = 1u << 5,    /* SB ... SWR, SWC2 */
    MIPS_F_ALU = 1u << 6,      /* ALU, shifts, LUI, HI/LO moves: a PGXP ALU hook follows */
    MIPS_F_MULDIV = 1u << 7,   /* MULT, MULTU, DIV, DIVU */
    MIPS_F_COP0 = 1u << 8,
    MIPS_F_COP2 = 1u << 9,     /* GTE moves, commands, LWC2, SWC2 */
    MIPS_F_TRAP = 1u << 10,    /* SYSCALL, BREAK */
    MIPS_F_MIPS1 = 1u << 11,   /* part of the MIPS I set the console's R3000A runs */
    MIPS_F_IMM_SEXT = 1u << 12, /* the immediate operand is sign-extended (else zero-extended) */
    MIPS_F_UNUSABLE_ONLY = 1u << 13 /* does nothing but raise coprocessor unusable while its
                                     * coprocessor is unusable: LWC0, SWC0 and the words of
                                     * coprocessors 1 and 3 */
};

/* Register roles: bit 0 rs, bit 1 rt, bit 2 rd, bit 3 register 31. */
enum {
    MIPS_ROLE_RS = 1u,
    MIPS_ROLE_RT = 2u,
    MIPS_ROLE_RD = 4u,
    MIPS_ROLE_R31 = 8u
};

typedef struct MipsInsnInfo {
    const char *name;   /* lower-case mnemonic ("addiu"); "invalid" for MIPS_INVALID */
    uint16_t flags;     /* MIPS_F_* */
    uint8_t writes;     /* MIPS_ROLE_* of the general register it writes (0: none) */
    uint8_t reads;      /* MIPS_ROLE_* of the general registers it reads */
} MipsInsnInfo;

extern const MipsInsnInfo mips_insn_info[MIPS_INSN_COUNT];

/* The instruction a word names, or MIPS_INVALID (including SPECIAL function codes and COP0/COP2
 * forms the R3000A does not define). */
MipsInsn mips_decode(uint32_t w);

/* 1 when the word is an instruction of the console's MIPS I set (MFC0, MTC0 and RFE only on COP0),
 * else 0 with a short reason in *why (when why is not null), such as "SPECIAL function 5". */
int mips_is_mips1(uint32_t w, char *why, unsigned why_size);

/* 1 for the instructions that end a basic block with a delay slot: J, JAL, JR, JALR and the
 * conditional branches. */
static inline int mips_has_delay_slot(uint32_t w)
{
    const uint32_t op = mips_op(w);
    if (op == 0) {
        const uint32_t f = mips_funct(w);
        return f == 0x08 || f == 0x09;
    }
    return op >= 1 && op <= 7;
}

/* ---- Register roles of the cycle step ---------------------------------------------------------- */

/* Which of rs, rt, rd and register 31 an instruction names (MIPS_ROLE_*), by primary opcode and by
 * SPECIAL function code. The cycle step drops the load-use credit of those registers. Loads name
 * their base register only: their destination receives a new load in flight instead. */
typedef struct PsxCycDepResMask {
    uint8_t primary[64];
    uint8_t special[64];
} PsxCycDepResMask;

extern const PsxCycDepResMask psx_cyc_dep_res_mask;

/* The register mask (bit r for register r) of the cycle step for one instruction word. REGIMM's
 * linking forms add register 31; COP0/COP2 commands (rs bit 4 set) name no general register. */
static inline uint32_t psx_cyc_dep_mask(uint32_t w)
{
    const uint32_t op = mips_op(w);
    const uint32_t roles = op ? psx_cyc_dep_res_mask.primary[op] : psx_cyc_dep_res_mask.special[mips_funct(w)];
    uint32_t m = 0;
    if ((op & 0x3Du) == 0x10u && (w & 0x02000000u)) return 0; /* COP0/COP2 command, RFE */
    if (roles & MIPS_ROLE_RS) m |= 1u << mips_rs(w);
    if (roles & MIPS_ROLE_RT) m |= 1u << mips_rt(w);
    if (roles & MIPS_ROLE_RD) m |= 1u << mips_rd(w);
    if ((roles & MIPS_ROLE_R31) || (op == 1 && (mips_rt(w) & 0x1Eu) == 0x10u)) m |= 1u << 31;
    return m;
}

/* ---- What instructions compute ------------------------------------------------------------------- */

/* The result of an ALU, shift or LUI instruction from its two operands: a is the rs value (the rt
 * value for the shifts), b the rt value, the extended immediate, or the shift amount (by rs & 31
 * for SLLV/SRLV/SRAV, already masked or not). ADD, ADDI and SUB wrap here like their unsigned forms;
 * whether an overflow traps is the caller's decision (`mips_add_overflows`, `mips_sub_overflows`).
 * Meant to be called with a constant insn, which folds. */
static inline uint32_t mips_alu(MipsInsn insn, uint32_t a, uint32_t b)
{
    switch (insn) {
    case MIPS_SLL: case MIPS_SLLV: return a << (b & 31u);
    case MIPS_SRL: case MIPS_SRLV: return a >> (b & 31u);
    case MIPS_SRA: case MIPS_SRAV:
        /* arithmetic shift written without relying on >> of a negative value */
        return (a >> (b & 31u)) | ((a & 0x80000000u) ? ~(0xFFFFFFFFu >> (b & 31u)) : 0u);
    case MIPS_ADD: case MIPS_ADDU: case MIPS_ADDI: case MIPS_ADDIU: return a + b;
    case MIPS_SUB: case MIPS_SUBU: return a - b;
    case MIPS_AND: case MIPS_ANDI: return a & b;
    case MIPS_OR: case MIPS_ORI: return a | b;
    case MIPS_XOR: case MIPS_XORI: return a ^ b;
    case MIPS_NOR: return ~(a | b);
    case MIPS_SLT: case MIPS_SLTI: return (int32_t)a < (int32_t)b ? 1u : 0u;
    case MIPS_SLTU: case MIPS_SLTIU: return a < b ? 1u : 0u;
    case MIPS_LUI: return b << 16;
    default: return 0;
    }
}

/* Signed overflow of a + b and of a - b (ADD/ADDI and SUB). */
static inline int mips_add_overflows(uint32_t a, uint32_t b)
{
    const uint32_t r = a + b;
    return ((a ^ r) & (b ^ r) & 0x80000000u) != 0;
}

static inline int mips_sub_overflows(uint32_t a, uint32_t b)
{
    const uint32_t r = a - b;
    return ((a ^ b) & (a ^ r) & 0x80000000u) != 0;
}

/* Whether a conditional branch is taken, from the rs and rt values before its delay slot. */
static inline int mips_branch_taken(MipsInsn insn, uint32_t rs, uint32_t rt)
{
    switch (insn) {
    case MIPS_BEQ: return rs == rt;
    case MIPS_BNE: return rs != rt;
    case MIPS_BLEZ: return (int32_t)rs <= 0;
    case MIPS_BGTZ: return (int32_t)rs > 0;
    case MIPS_BLTZ: case MIPS_BLTZAL: return (int32_t)rs < 0;
    case MIPS_BGEZ: case MIPS_BGEZAL: return (int32_t)rs >= 0;
    default: return 0;
    }
}

/* MULT and MULTU: the 64-bit product over hi and lo. */
static inline void mips_mult(int is_signed, uint32_t a, uint32_t b, uint32_t *hi, uint32_t *lo)
{
    const uint64_t p = is_signed ? (uint64_t)((int64_t)(int32_t)a * (int64_t)(int32_t)b)
                                 : (uint64_t)a * (uint64_t)b;
    *hi = (uint32_t)(p >> 32);
    *lo = (uint32_t)p;
}

/* DIV and DIVU as the R3000A leaves them, division by zero and overflow included: DIV by 0 gives
 * lo = -1 for a dividend >= 0 and 1 for a negative one, hi = dividend; 0x80000000 / -1 gives
 * lo = 0x80000000, hi = 0; DIVU by 0 gives lo = 0xFFFFFFFF, hi = dividend. */
static inline void mips_div(int is_signed, uint32_t a, uint32_t b, uint32_t *hi, uint32_t *lo)
{
    if (b == 0) {
        *lo = (is_signed && (a & 0x80000000u)) ? 1u : 0xFFFFFFFFu;
        *hi = a;
    } else if (is_signed) {
        if (a == 0x80000000u && b == 0xFFFFFFFFu) {
            *lo = 0x80000000u;
            *hi = 0;
        } else {
            *lo = (uint32_t)((int32_t)a / (int32_t)b);
            *hi = (uint32_t)((int32_t)a % (int32_t)b);
        }
    } else {
        *lo = a / b;
        *hi = a % b;
    }
}

/* MTC0: the value COP0 register rd holds after a move of v into it. Of CAUSE (13) only the two
 * software-interrupt bits 8 and 9 are writable; every other register takes v as it is. */
static inline uint32_t mips_cop0_write(uint32_t rd, uint32_t old, uint32_t v)
{
    return rd == 13u ? (old & ~0x300u) | (v & 0x300u) : v;
}

/* RFE: pops the interrupt-enable/kernel-mode stack of SR (bits 0-3 take bits 2-5; bits 4 and 5
 * keep their values). */
static inline uint32_t mips_rfe_sr(uint32_t sr)
{
    return (sr & ~0x0Fu) | ((sr >> 2) & 0x0Fu);
}

/* Exception entry: pushes the stack (bits 0-5 become the old bits 0-3 shifted up by two, so the
 * current pair becomes 0: kernel mode, interrupts off). */
static inline uint32_t mips_exception_sr(uint32_t sr)
{
    return (sr & ~0x3Fu) | ((sr << 2) & 0x3Cu);
}

/* Exception entry: CAUSE with the exception code (bits 2-6) and the branch-delay bit (31) set
 * anew; the interrupt-pending bits are kept. */
static inline uint32_t mips_exception_cause(uint32_t cause, uint32_t code, int in_delay_slot)
{
    return (cause & ~0x8000007Cu) | ((code & 31u) << 2) | (in_delay_slot ? 0x80000000u : 0u);
}

/* Exception codes. */
enum {
    MIPS_EXC_INT = 0,
    MIPS_EXC_ADEL = 4, /* address error on a load or an instruction fetch */
    MIPS_EXC_ADES = 5, /* address error on a store */
    MIPS_EXC_IBE = 6,  /* bus error on an instruction fetch */
    MIPS_EXC_SYSCALL = 8,
    MIPS_EXC_BREAK = 9,
    MIPS_EXC_CPU = 11, /* coprocessor unusable (CAUSE bits 28-29 name the coprocessor) */
    MIPS_EXC_OVERFLOW = 12
};

/* The coprocessor (0 to 3) a word of COPz, LWCz or SWCz belongs to (primary opcodes 0x10 to 0x13,
 * 0x30 to 0x33 and 0x38 to 0x3B), or -1 for any other word. */
static inline int mips_coprocessor(uint32_t w)
{
    const uint32_t op = mips_op(w);
    return ((op & 0x3Cu) == 0x10u || (op & 0x34u) == 0x30u) ? (int)(op & 3u) : -1;
}

/* Whether the coprocessor word w may run under SR: while SR's CUz (bit 28 + z) is set, in any mode;
 * COP0's own words (its moves, RFE and the words it ignores, not LWC0 and SWC0) also in kernel
 * mode (SR bit 1, KUc, clear). A word that may not run raises coprocessor unusable. With a
 * constant word the test folds to one or two bits of SR. */
static inline int mips_cop_usable(uint32_t w, uint32_t sr)
{
    const uint32_t op = mips_op(w);
    return ((sr >> (28u + (op & 3u))) & 1u) || (op == 0x10u && !(sr & 2u));
}

/* CAUSE of a coprocessor-unusable exception for coprocessor z: code 11 and z in bits 28-29. */
static inline uint32_t mips_cop_unusable_cause(uint32_t cause, uint32_t z, int in_delay_slot)
{
    return (mips_exception_cause(cause, MIPS_EXC_CPU, in_delay_slot) & ~0x30000000u) | (z & 3u) << 28;
}

/* The general exception vector: 0xBFC00180 while SR's BEV (bit 22) is set, else 0x80000080. */
static inline uint32_t mips_exception_vector(uint32_t sr)
{
    return (sr & 0x00400000u) ? 0xBFC00180u : 0x80000080u;
}

#ifdef __cplusplus
}
#endif

#endif
