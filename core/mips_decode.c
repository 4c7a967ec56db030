/* The MIPS I decoder's tables: which instruction a word names, what each instruction is, and the
 * register roles of the cycle step. See core/mips_decode.h. Pure functions of the word, no state;
 * C99 so that the recompiler (a host tool) compiles this file into itself as it stands. */

#include "core/mips_decode.h"

#include <stdio.h>

/* Turns a 32-bit instruction word into a MipsInsn and holds the constant tables that describe the
   result. mips_decode switches on the primary opcode, going on to the function, rt or rs field
   where the opcode alone doesn't settle it, and takes the rest from two lookup tables. The value
   it returns indexes mips_insn_info, from which mips_is_mips1 reads the flag that accepts or
   refuses a word. psx_cyc_dep_res_mask stands apart: it is indexed by raw opcode or function code,
   so a new instruction needs its roles entered there as well. The short aliases below keep the
   table rows readable. */
enum {
    RS = MIPS_ROLE_RS,
    RT = MIPS_ROLE_RT,
    RD = MIPS_ROLE_RD,
    R31 = MIPS_ROLE_R31,
    M1 = MIPS_F_MIPS1,
    SX = MIPS_F_IMM_SEXT
};

/* These class shorthands already include M1, so a row built from one counts as MIPS I. Rows that
   spell out their MIPS_F_ flags must add M1 themselves; cfc0 and ctc0 leave it out and are
   therefore refused by mips_is_mips1. */
#define ALU (MIPS_F_ALU | M1)
#define BR (MIPS_F_BRANCH | M1)
/* Sign extension of the offset is not part of LD or ST; the rows add SX. */
#define LD (MIPS_F_LOAD | M1)
#define ST (MIPS_F_STORE | M1)

/* Columns are name, flags, written role, read roles. Designated indices tie a row to its
   enumerator, so reordering MipsInsn is harmless, but an enumerator without a row would get a null
   name and zero flags. SX speaks of the immediate, not the loaded value, which is why lbu and lhu
   carry it. lwl and lwr read RT because they merge into its old contents. lwc2 writes no role and
   swc2 reads only RS, since their rt field names a GTE register. */
const MipsInsnInfo mips_insn_info[MIPS_INSN_COUNT] = {
    [MIPS_INVALID] = {"invalid", 0, 0, 0},
    [MIPS_SLL] = {"sll", ALU, RD, RT},
    [MIPS_SRL] = {"srl", ALU, RD, RT},
    [MIPS_SRA] = {"sra", ALU, RD, RT},
    [MIPS_SLLV] = {"sllv", ALU, RD, RS | RT},
    [MIPS_SRLV] = {"srlv", ALU, RD, RS | RT},
    [MIPS_SRAV] = {"srav", ALU, RD, RS | RT},
    [MIPS_JR] = {"jr", MIPS_F_JUMP | MIPS_F_REGJUMP | M1, 0, RS},
    [MIPS_JALR] = {"jalr", MIPS_F_JUMP | MIPS_F_REGJUMP | MIPS_F_LINK | M1, RD, RS},
    [MIPS_SYSCALL] = {"syscall", MIPS_F_TRAP | M1, 0, 0},
    [MIPS_BREAK] = {"break", MIPS_F_TRAP | M1, 0, 0},
    [MIPS_MFHI] = {"mfhi", ALU, RD, 0},
    [MIPS_MTHI] = {"mthi", ALU, 0, RS},
    [MIPS_MFLO] = {"mflo", ALU, RD, 0},
    [MIPS_MTLO] = {"mtlo", ALU, 0, RS},
    [MIPS_MULT] = {"mult", MIPS_F_MULDIV | M1, 0, RS | RT},
    [MIPS_MULTU] = {"multu", MIPS_F_MULDIV | M1, 0, RS | RT},
    [MIPS_DIV] = {"div", MIPS_F_MULDIV | M1, 0, RS | RT},
    [MIPS_DIVU] = {"divu", MIPS_F_MULDIV | M1, 0, RS | RT},
    [MIPS_ADD] = {"add", ALU, RD, RS | RT},
    [MIPS_ADDU] = {"addu", ALU, RD, RS | RT},
    [MIPS_SUB] = {"sub", ALU, RD, RS | RT},
    [MIPS_SUBU] = {"subu", ALU, RD, RS | RT},
    [MIPS_AND] = {"and", ALU, RD, RS | RT},
    [MIPS_OR] = {"or", ALU, RD, RS | RT},
    [MIPS_XOR] = {"xor", ALU, RD, RS | RT},
    [MIPS_NOR] = {"nor", ALU, RD, RS | RT},
    [MIPS_SLT] = {"slt", ALU, RD, RS | RT},
    [MIPS_SLTU] = {"sltu", ALU, RD, RS | RT},
    [MIPS_BLTZ] = {"bltz", BR | SX, 0, RS},
    [MIPS_BGEZ] = {"bgez", BR | SX, 0, RS},
    [MIPS_BLTZAL] = {"bltzal", BR | MIPS_F_LINK | SX, R31, RS},
    [MIPS_BGEZAL] = {"bgezal", BR | MIPS_F_LINK | SX, R31, RS},
    [MIPS_J] = {"j", MIPS_F_JUMP | M1, 0, 0},
    [MIPS_JAL] = {"jal", MIPS_F_JUMP | MIPS_F_LINK | M1, R31, 0},
    [MIPS_BEQ] = {"beq", BR | SX, 0, RS | RT},
    [MIPS_BNE] = {"bne", BR | SX, 0, RS | RT},
    [MIPS_BLEZ] = {"blez", BR | SX, 0, RS},
    [MIPS_BGTZ] = {"bgtz", BR | SX, 0, RS},
    [MIPS_ADDI] = {"addi", ALU | SX, RT, RS},
    [MIPS_ADDIU] = {"addiu", ALU | SX, RT, RS},
    [MIPS_SLTI] = {"slti", ALU | SX, RT, RS},
    [MIPS_SLTIU] = {"sltiu", ALU | SX, RT, RS},
    [MIPS_ANDI] = {"andi", ALU, RT, RS},
    [MIPS_ORI] = {"ori", ALU, RT, RS},
    [MIPS_XORI] = {"xori", ALU, RT, RS},
    [MIPS_LUI] = {"lui", ALU, RT, 0},
    [MIPS_MFC0] = {"mfc0", MIPS_F_COP0 | M1, RT, 0},
    [MIPS_CFC0] = {"cfc0", MIPS_F_COP0, RT, 0},
    [MIPS_MTC0] = {"mtc0", MIPS_F_COP0 | M1, 0, RT},
    [MIPS_CTC0] = {"ctc0", MIPS_F_COP0, 0, RT},
    [MIPS_RFE] = {"rfe", MIPS_F_COP0 | M1, 0, 0},
    [MIPS_MFC2] = {"mfc2", MIPS_F_COP2 | M1, RT, 0},
    [MIPS_CFC2] = {"cfc2", MIPS_F_COP2 | M1, RT, 0},
    [MIPS_MTC2] = {"mtc2", MIPS_F_COP2 | M1, 0, RT},
    [MIPS_CTC2] = {"ctc2", MIPS_F_COP2 | M1, 0, RT},
    [MIPS_COP2] = {"cop2", MIPS_F_COP2 | M1, 0, 0},
    [MIPS_LB] = {"lb", LD | SX, RT, RS},
    [MIPS_LH] = {"lh", LD | SX, RT, RS},
    [MIPS_LWL] = {"lwl", LD | SX, RT, RS | RT},
    [MIPS_LW] = {"lw", LD | SX, RT, RS},
    [MIPS_LBU] = {"lbu", LD | SX, RT, RS},
    [MIPS_LHU] = {"lhu", LD | SX, RT, RS},
    [MIPS_LWR] = {"lwr", LD | SX, RT, RS | RT},
    [MIPS_SB] = {"sb", ST | SX, 0, RS | RT},
    [MIPS_SH] = {"sh", ST | SX, 0, RS | RT},
    [MIPS_SWL] = {"swl", ST | SX, 0, RS | RT},
    [MIPS_SW] = {"sw", ST | SX, 0, RS | RT},
    [MIPS_SWR] = {"swr", ST | SX, 0, RS | RT},
    [MIPS_LWC2] = {"lwc2", LD | MIPS_F_COP2 | SX, 0, RS},
    [MIPS_SWC2] = {"swc2", ST | MIPS_F_COP2 | SX, 0, RS},
    [MIPS_COP0_IGNORED] = {"cop0", MIPS_F_COP0 | M1, 0, 0},
    [MIPS_LWC0] = {"lwc0", MIPS_F_COP0 | M1 | MIPS_F_UNUSABLE_ONLY | SX, 0, RS},
    [MIPS_SWC0] = {"swc0", MIPS_F_COP0 | M1 | MIPS_F_UNUSABLE_ONLY | SX, 0, RS},
    [MIPS_COP1] = {"cop1", M1 | MIPS_F_UNUSABLE_ONLY, 0, 0},
    [MIPS_COP3] = {"cop3", M1 | MIPS_F_UNUSABLE_ONLY, 0, 0},
    [MIPS_LWC1] = {"lwc1", M1 | MIPS_F_UNUSABLE_ONLY | SX, 0, RS},
    [MIPS_LWC3] = {"lwc3", M1 | MIPS_F_UNUSABLE_ONLY | SX, 0, RS},
    [MIPS_SWC1] = {"swc1", M1 | MIPS_F_UNUSABLE_ONLY | SX, 0, RS},
    [MIPS_SWC3] = {"swc3", M1 | MIPS_F_UNUSABLE_ONLY | SX, 0, RS},
};

/* Register roles of the cycle step: what an instruction names, sources and destination together
 * (loads: the base register only). COP0/COP2 rows hold the moves' rt; commands are excluded by
 * psx_cyc_dep_mask. */
const PsxCycDepResMask psx_cyc_dep_res_mask = {
    .primary = {
        [0x01] = RS,                          /* REGIMM (+31 for the linking forms) */
        [0x02] = 0, [0x03] = R31,             /* J, JAL */
        [0x04] = RS | RT, [0x05] = RS | RT,   /* BEQ, BNE */
        [0x06] = RS, [0x07] = RS,             /* BLEZ, BGTZ */
        [0x08] = RS | RT, [0x09] = RS | RT, [0x0A] = RS | RT, [0x0B] = RS | RT,
        [0x0C] = RS | RT, [0x0D] = RS | RT, [0x0E] = RS | RT, [0x0F] = RT,
        [0x10] = RT, [0x12] = RT,             /* COP0, COP2 moves */
        [0x20] = RS, [0x21] = RS, [0x22] = RS, [0x23] = RS, [0x24] = RS, [0x25] = RS, [0x26] = RS,
        [0x28] = RS | RT, [0x29] = RS | RT, [0x2A] = RS | RT, [0x2B] = RS | RT, [0x2E] = RS | RT,
        [0x30] = RS, [0x38] = RS,             /* LWC0, SWC0 */
        [0x31] = RS, [0x33] = RS, [0x39] = RS, [0x3B] = RS, /* LWC1, LWC3, SWC1, SWC3 */
        [0x32] = RS, [0x3A] = RS,             /* LWC2, SWC2 */
    },
    .special = {
        [0x00] = RT | RD, [0x02] = RT | RD, [0x03] = RT | RD,
        [0x04] = RS | RT | RD, [0x06] = RS | RT | RD, [0x07] = RS | RT | RD,
        [0x08] = RS, [0x09] = RS | RD,        /* JR, JALR */
        [0x10] = RD, [0x11] = RS, [0x12] = RD, [0x13] = RS,
        [0x18] = RS | RT, [0x19] = RS | RT, [0x1A] = RS | RT, [0x1B] = RS | RT,
        [0x20] = RS | RT | RD, [0x21] = RS | RT | RD, [0x22] = RS | RT | RD, [0x23] = RS | RT | RD,
        [0x24] = RS | RT | RD, [0x25] = RS | RT | RD, [0x26] = RS | RT | RD, [0x27] = RS | RT | RD,
        [0x2A] = RS | RT | RD, [0x2B] = RS | RT | RD,
    },
};

/* Indexed by the six-bit function code of opcode 0. Codes left out are zero, which is
   MIPS_INVALID, so that enumerator has to stay 0. Entries are bytes, so MipsInsn values must stay
   below 256. */
static const uint8_t kSpecial[64] = {
    [0x00] = MIPS_SLL, [0x02] = MIPS_SRL, [0x03] = MIPS_SRA,
    [0x04] = MIPS_SLLV, [0x06] = MIPS_SRLV, [0x07] = MIPS_SRAV,
    [0x08] = MIPS_JR, [0x09] = MIPS_JALR, [0x0C] = MIPS_SYSCALL, [0x0D] = MIPS_BREAK,
    [0x10] = MIPS_MFHI, [0x11] = MIPS_MTHI, [0x12] = MIPS_MFLO, [0x13] = MIPS_MTLO,
    [0x18] = MIPS_MULT, [0x19] = MIPS_MULTU, [0x1A] = MIPS_DIV, [0x1B] = MIPS_DIVU,
    [0x20] = MIPS_ADD, [0x21] = MIPS_ADDU, [0x22] = MIPS_SUB, [0x23] = MIPS_SUBU,
    [0x24] = MIPS_AND, [0x25] = MIPS_OR, [0x26] = MIPS_XOR, [0x27] = MIPS_NOR,
    [0x2A] = MIPS_SLT, [0x2B] = MIPS_SLTU,
};

/* Indexed by primary opcode, with gaps again reading as MIPS_INVALID. Opcodes 0x00, 0x01, 0x10 and
   0x12 are blank because mips_decode handles them before it gets here; an entry added for one of
   them would have no effect. */
static const uint8_t kPrimary[64] = {
    [0x02] = MIPS_J, [0x03] = MIPS_JAL, [0x04] = MIPS_BEQ, [0x05] = MIPS_BNE,
    [0x06] = MIPS_BLEZ, [0x07] = MIPS_BGTZ,
    [0x08] = MIPS_ADDI, [0x09] = MIPS_ADDIU, [0x0A] = MIPS_SLTI, [0x0B] = MIPS_SLTIU,
    [0x0C] = MIPS_ANDI, [0x0D] = MIPS_ORI, [0x0E] = MIPS_XORI, [0x0F] = MIPS_LUI,
    [0x20] = MIPS_LB, [0x21] = MIPS_LH, [0x22] = MIPS_LWL, [0x23] = MIPS_LW,
    [0x24] = MIPS_LBU, [0x25] = MIPS_LHU, [0x26] = MIPS_LWR,
    [0x28] = MIPS_SB, [0x29] = MIPS_SH, [0x2A] = MIPS_SWL, [0x2B] = MIPS_SW, [0x2E] = MIPS_SWR,
    [0x30] = MIPS_LWC0, [0x38] = MIPS_SWC0, [0x32] = MIPS_LWC2, [0x3A] = MIPS_SWC2,
    [0x11] = MIPS_COP1, [0x13] = MIPS_COP3,
    [0x31] = MIPS_LWC1, [0x33] = MIPS_LWC3, [0x39] = MIPS_SWC1, [0x3B] = MIPS_SWC3,
};

/* Looks only at the fields that select the instruction, so stray bits in unused fields do not make
   a word invalid. The result is below MIPS_INSN_COUNT and can index mips_insn_info directly. */
MipsInsn mips_decode(uint32_t w)
{
    const uint32_t op = mips_op(w);
    switch (op) {
    case 0x00:
        /* The function field is masked to 0..63, which keeps the index in bounds. The all-zero
           word, the usual MIPS no-op, has function 0 and comes out as MIPS_SLL. */
        return (MipsInsn)kSpecial[mips_funct(w)];
    case 0x01:
        /* REGIMM reuses the rt field as a selector, so rt is not a register operand here. Bit 4
           marks the linking forms: 0x10 and 0x11 are 0x00 and 0x01 with a return address written
           to register 31. */
        switch (mips_rt(w)) {
        case 0x00: return MIPS_BLTZ;
        case 0x01: return MIPS_BGEZ;
        case 0x10: return MIPS_BLTZAL;
        case 0x11: return MIPS_BGEZAL;
        default: return MIPS_INVALID;
        }
    case 0x10:
        switch (mips_rs(w)) {
        case 0x00: return MIPS_MFC0;
        case 0x02: return MIPS_CFC0;
        case 0x04: return MIPS_MTC0;
        case 0x06: return MIPS_CTC0;
        /* RFE needs both rs and the function code to be 0x10. For 0x42000010 the opcode is 0x10,
           rs is 0x10 and the function is 0x10, giving MIPS_RFE; 0x42000011 differs only in its
           function and is ignored. */
        case 0x10: return mips_funct(w) == 0x10 ? MIPS_RFE : MIPS_COP0_IGNORED;
        default: return MIPS_COP0_IGNORED;
        }
    case 0x12:
        switch (mips_rs(w)) {
        case 0x00: return MIPS_MFC2;
        case 0x02: return MIPS_CFC2;
        case 0x04: return MIPS_MTC2;
        case 0x06: return MIPS_CTC2;
        /* An rs of 0x10 or more means bit 25 is set, which marks a GTE command; its lower bits
           belong to the command and are not checked. 0x4A180001 has rs 0x10 and gives MIPS_COP2,
           whereas rs 0x01 names no move and is invalid. */
        default: return mips_rs(w) >= 0x10 ? MIPS_COP2 : MIPS_INVALID;
        }
    default:
        /* The opcode is the top six bits, so it cannot exceed 63, the last index of kPrimary. */
        return (MipsInsn)kPrimary[op];
    }
}

/* Decides by the M1 flag of the decoded row, not by MIPS_INVALID alone: cfc0 and ctc0 decode to
   real names yet return 0. Ignored COP0 words and the coprocessor 1 and 3 words have the flag and
   return 1. */
int mips_is_mips1(uint32_t w, char *why, unsigned why_size)
{
    const MipsInsn insn = mips_decode(w);
    if (mips_insn_info[insn].flags & MIPS_F_MIPS1) return 1;
    /* The reason is optional: a null buffer or a zero size skips the text but not the verdict. On
       a return of 1 the buffer is left untouched, so read it only after a 0. snprintf cuts a long
       reason to fit and still terminates it. */
    if (why && why_size) {
        const uint32_t op = mips_op(w);
        /* The branches follow the switch in mips_decode, so the text names the field that failed
           to select an instruction. Numbers print in decimal: a word with opcode 0x14 reports
           "opcode 20". */
        if (op == 0x00)
            snprintf(why, why_size, "SPECIAL function %u", (unsigned)mips_funct(w));
        else if (op == 0x01)
            snprintf(why, why_size, "REGIMM rt %u", (unsigned)mips_rt(w));
        else if (op == 0x10)
            snprintf(why, why_size, "COP0 operation");
        else if (op == 0x12)
            snprintf(why, why_size, "COP2 operation");
        else
            snprintf(why, why_size, "opcode %u", (unsigned)op);
    }
    return 0;
}
