/* The dispatch tests' BIOS and title images, written by hand in the form the recompiler emits:
 * every function follows the translated-function template (entry count, name address, resume
 * labels, instruction fetch and step per instruction, flush and interrupt check at every block end,
 * continuation through ctx->pc, the leave sequence). Built as C99 with the translated units'
 * private helper copies. The guest instructions each function stands for are in its comment. */
#define PSX_UNIT_HELPER_COPIES
#include "tests/dispatch/fixture.h"

#include "core/bios_backend.h"
#include "core/clock.h"
#include "core/interrupts.h"
#include "core/psx_inline.h"
#include "core/scheduler.h"
#include "core/timing.h"
#include "core/traps.h"

/* ---- Template pieces ---------------------------------------------------------------------- */

#define FN_ENTER(name)                                                                            \
    g_psx_cyc_bb_defer++;                                                                         \
    g_psx_last_fn_entry = (name)
/* One instruction of uncached ROM code (fetch before every instruction), or of cached code (fetch
 * at the block start and at each 16-byte line). */
#define ROM_INSN(ctx, addr, mask)                                                                 \
    do {                                                                                          \
        psx_icache_fetch((ctx), (addr));                                                          \
        psx_cyc_step((ctx), (mask));                                                              \
    } while (0)
#define RAM_INSN(ctx, addr, first, mask)                                                          \
    do {                                                                                          \
        if ((first) || ((addr) & 15u) == 0) psx_icache_fetch((ctx), (addr));                      \
        psx_cyc_step((ctx), (mask));                                                              \
    } while (0)
#define BLOCK_END(ctx, next)                                                                      \
    do {                                                                                          \
        psx_cyc_batch_flush();                                                                    \
        psx_check_interrupts_at((ctx), (next));                                                   \
    } while (0)
/* A return to an address of 0: nothing is left pending. */
#define RETURN_NOTHING(ctx)                                                                       \
    do {                                                                                          \
        BLOCK_END((ctx), 0);                                                                      \
        (ctx)->pc = 0;                                                                            \
    } while (0)
#define FN_LEAVE()                                                                                \
    do {                                                                                          \
        if (g_psx_cyc_bb_defer > 0 && --g_psx_cyc_bb_defer == 0) psx_cyc_batch_flush();           \
        return;                                                                                   \
    } while (0)

#define R(n) (1u << (n))
enum { ZERO = 0, V0 = 2, V1 = 3, A0 = 4, A1 = 5, T0 = 8, T1 = 9, K0 = 26, K1 = 27, SP = 29, RA = 31 };

static uint32_t ram_word(CPUState *ctx, uint32_t phys) { return ctx->read_word(0x80000000u | phys); }
static void set_ram_word(CPUState *ctx, uint32_t phys, uint32_t v) { ctx->write_word(0x80000000u | phys, v); }
static void bump(CPUState *ctx, uint32_t phys) { set_ram_word(ctx, phys, ram_word(ctx, phys) + 1); }

/* ---- Kernel (runs from RAM, keyed by its RAM address; labels are ROM addresses) --------------- */

/* 0x500: jr ra; addiu v0, zero, 0x500 */
static void OpenBIOS_func_00000500(CPUState *ctx)
{
    FN_ENTER(0x00000500u);
    RAM_INSN(ctx, 0x80000500u, 1, R(RA));
    const uint32_t target = ctx->gpr[RA];
    RAM_INSN(ctx, 0x80000504u, 0, R(V0));
    ctx->gpr[V0] = 0x500;
    BLOCK_END(ctx, target);
    ctx->pc = target;
    FN_LEAVE();
}

/* 0x540, the interrupt handler:
 *   block 1: count the entry, note k0/EPC/SR/CAUSE, k1 = EPC, clobber t0 and v0, acknowledge the
 *            pending lines; on request enable more lines with SR IEc (a nested delivery), or make
 *            another thread current and return into it;
 *   block 2 (0x550): jr k1; rfe */
static void OpenBIOS_func_00000540(CPUState *ctx)
{
    FN_ENTER(0x00000540u);
    const uint32_t resume = ctx->pc;
    if (resume != 0) {
        ctx->pc = 0;
        if (resume == 0xBFC10050u) goto block2;
    }
    {
        RAM_INSN(ctx, 0x80000540u, 1, R(K1));
        const uint32_t n = ram_word(ctx, FX_IRQ_COUNT) + 1;
        set_ram_word(ctx, FX_IRQ_COUNT, n);
        if (n == 1) {
            set_ram_word(ctx, FX_IRQ_K0, ctx->gpr[K0]);
            set_ram_word(ctx, FX_IRQ_SR, ctx->cop0[PSX_COP0_SR]);
            set_ram_word(ctx, FX_IRQ_CAUSE, ctx->cop0[PSX_COP0_CAUSE]);
        }
        set_ram_word(ctx, n == 1 ? FX_IRQ_EPC : FX_IRQ_EPC2, ctx->cop0[PSX_COP0_EPC]);
        ctx->gpr[K1] = ctx->cop0[PSX_COP0_EPC]; /* mfc0 k1, EPC */
        RAM_INSN(ctx, 0x80000544u, 0, R(T0));
        ctx->gpr[T0] = 0xDEAD;
        RAM_INSN(ctx, 0x80000548u, 0, R(V0));
        ctx->gpr[V0] = 0xBAD;
        {
            const uint32_t pending = ctx->read_word(0x1F801070u) & ctx->read_word(0x1F801074u);
            ctx->write_word(0x1F801070u, ~pending); /* acknowledge */
        }
        {
            const uint32_t nest = ram_word(ctx, FX_CTL_NEST);
            if (nest) {
                set_ram_word(ctx, FX_CTL_NEST, 0);
                ctx->write_word(0x1F801074u, ctx->read_word(0x1F801074u) | nest);
                ctx->cop0[PSX_COP0_SR] |= 1u; /* mtc0: interrupts on inside the handler */
            }
        }
        {
            const uint32_t tcb = ram_word(ctx, FX_CTL_SWITCH);
            if (tcb) {
                const uint32_t ptr = ctx->read_word(0x108u);
                const uint32_t old = ctx->read_word(ptr);
                set_ram_word(ctx, FX_CTL_SWITCH, 0);
                ctx->write_word(old + 0x88u, ctx->cop0[PSX_COP0_EPC]); /* the interrupted thread resumes at EPC */
                ctx->write_word(ptr, tcb);
                ctx->gpr[K1] = ctx->read_word(tcb + 0x88u); /* return into the new thread */
            }
        }
        RAM_INSN(ctx, 0x8000054Cu, 0, 0);
        BLOCK_END(ctx, FX_K_IRQ_BLOCK2);
    }
block2:
    {
        RAM_INSN(ctx, 0x80000550u, 1, R(K1));
        const uint32_t target = ctx->gpr[K1];
        RAM_INSN(ctx, 0x80000554u, 0, 0);
        {
            uint32_t *sr = &ctx->cop0[PSX_COP0_SR];
            *sr = (*sr & ~0xFu) | ((*sr >> 2) & 0xFu); /* rfe */
        }
        psx_rfe_mark_escape();
        BLOCK_END(ctx, target);
        ctx->pc = target;
    }
    FN_LEAVE();
}

/* Continuation stub of the handler's second block. */
static void OpenBIOS_func_00000540_cont_BFC10050(CPUState *ctx)
{
    ctx->pc = 0xBFC10050u;
    OpenBIOS_func_00000540(ctx);
}

/* 0x580, the system-call handler: note CAUSE and EPC; k1 = EPC + 4; jr k1; rfe */
static void OpenBIOS_func_00000580(CPUState *ctx)
{
    FN_ENTER(0x00000580u);
    RAM_INSN(ctx, 0x80000580u, 1, R(K1));
    set_ram_word(ctx, FX_SYSCALL_CAUSE, ctx->cop0[PSX_COP0_CAUSE]);
    set_ram_word(ctx, FX_SYSCALL_EPC, ctx->cop0[PSX_COP0_EPC]);
    ctx->gpr[K1] = ctx->cop0[PSX_COP0_EPC] + 4;
    RAM_INSN(ctx, 0x80000584u, 0, R(K1));
    {
        const uint32_t target = ctx->gpr[K1];
        RAM_INSN(ctx, 0x80000588u, 0, 0);
        uint32_t *sr = &ctx->cop0[PSX_COP0_SR];
        *sr = (*sr & ~0xFu) | ((*sr >> 2) & 0xFu);
        psx_rfe_mark_escape();
        BLOCK_END(ctx, target);
        ctx->pc = target;
    }
    FN_LEAVE();
}

/* ---- ROM code (runs uncached from KSEG1, keyed by its ROM address) ---------------------------- */

/* Leaves with pc = v (one instruction, a jump). */
#define ROM_JUMP_FN(NAME, ADDR, EXPR)                                                             \
    static void NAME(CPUState *ctx)                                                               \
    {                                                                                             \
        FN_ENTER((ADDR) & 0x1FFFFFFFu);                                                           \
        ROM_INSN(ctx, (ADDR), R(RA));                                                             \
        {                                                                                         \
            const uint32_t target = (EXPR);                                                       \
            BLOCK_END(ctx, target);                                                               \
            ctx->pc = target;                                                                     \
        }                                                                                         \
        FN_LEAVE();                                                                               \
    }

/* 0xBFC00180: BEV handler: mark; nothing pending */
static void OpenBIOS_func_1FC00180(CPUState *ctx)
{
    FN_ENTER(0x1FC00180u);
    ROM_INSN(ctx, FX_R_BEV_HANDLER, 0);
    bump(ctx, FX_MARK_BEV);
    RETURN_NOTHING(ctx);
    FN_LEAVE();
}

ROM_JUMP_FN(OpenBIOS_func_1FC01000, FX_R_RET_RA, ctx->gpr[RA])

/* 0xBFC01010: jr zero (nothing left pending) */
static void OpenBIOS_func_1FC01010(CPUState *ctx)
{
    FN_ENTER(0x1FC01010u);
    ROM_INSN(ctx, FX_R_NOTHING, 0);
    RETURN_NOTHING(ctx);
    FN_LEAVE();
}

ROM_JUMP_FN(OpenBIOS_func_1FC01020, FX_R_JUMP_G, FX_R_G_WILD)

/* 0xBFC01030: lui ra, ...; ori ra, FX_R_X_TO_RET; then ends with nothing pending */
static void OpenBIOS_func_1FC01030(CPUState *ctx)
{
    FN_ENTER(0x1FC01030u);
    ROM_INSN(ctx, FX_R_G_WILD, R(RA));
    ROM_INSN(ctx, FX_R_G_WILD + 4, R(RA));
    ctx->gpr[RA] = FX_R_X_TO_RET;
    RETURN_NOTHING(ctx);
    FN_LEAVE();
}

ROM_JUMP_FN(OpenBIOS_func_1FC01040, FX_R_X_TO_RET, ram_word(ctx, FX_CTL_RET))

/* 0xBFC01050: a call made natively from inside guest code (as a BIOS call shortcut does) */
static void OpenBIOS_func_1FC01050(CPUState *ctx)
{
    FN_ENTER(0x1FC01050u);
    ROM_INSN(ctx, FX_R_NESTED_CALLER, 0);
    psx_dispatch_call(ctx, FX_R_B_WILD, ram_word(ctx, FX_CTL_RET2));
    FN_LEAVE();
}

/* 0xBFC01060: ra = the outer call's return address; ends with nothing pending */
static void OpenBIOS_func_1FC01060(CPUState *ctx)
{
    FN_ENTER(0x1FC01060u);
    ROM_INSN(ctx, FX_R_B_WILD, R(RA));
    ctx->gpr[RA] = ram_word(ctx, FX_CTL_RET);
    RETURN_NOTHING(ctx);
    FN_LEAVE();
}

/* 0xBFC01070: the callee moves its stack into the scratchpad and returns */
static void OpenBIOS_func_1FC01070(CPUState *ctx)
{
    FN_ENTER(0x1FC01070u);
    ROM_INSN(ctx, FX_R_SCRATCH_STACK_RET, R(SP));
    ctx->gpr[SP] = 0x1F800200u;
    ROM_INSN(ctx, FX_R_SCRATCH_STACK_RET + 4, R(RA));
    {
        const uint32_t target = ctx->gpr[RA];
        BLOCK_END(ctx, target);
        ctx->pc = target;
    }
    FN_LEAVE();
}

/* 0xBFC01080: the callee returns on another RAM stack */
static void OpenBIOS_func_1FC01080(CPUState *ctx)
{
    FN_ENTER(0x1FC01080u);
    ROM_INSN(ctx, FX_R_OTHER_STACK_RET, R(SP));
    ctx->gpr[SP] = 0x80100000u;
    ROM_INSN(ctx, FX_R_OTHER_STACK_RET + 4, R(RA));
    {
        const uint32_t target = ctx->gpr[RA];
        BLOCK_END(ctx, target);
        ctx->pc = target;
    }
    FN_LEAVE();
}

/* 0xBFC01090: puts sp back, counts itself, and "returns" to its own address */
static void OpenBIOS_func_1FC01090(CPUState *ctx)
{
    FN_ENTER(0x1FC01090u);
    ROM_INSN(ctx, FX_R_RESTORE_SP, R(SP));
    ctx->gpr[SP] = ram_word(ctx, FX_CTL_SP0);
    bump(ctx, FX_MARK_RESTORE_SP);
    BLOCK_END(ctx, FX_R_RESTORE_SP);
    ctx->pc = FX_R_RESTORE_SP;
    FN_LEAVE();
}

/* 0xBFC01100: notes the guest clock at entry (before its own instruction) */
static void OpenBIOS_func_1FC01100(CPUState *ctx)
{
    const uint64_t now = psx_get_cycle_count();
    FN_ENTER(0x1FC01100u);
    set_ram_word(ctx, FX_CYCLES, (uint32_t)now);
    set_ram_word(ctx, FX_CYCLES + 4, (uint32_t)(now >> 32));
    bump(ctx, FX_MARK_RECORD);
    ROM_INSN(ctx, FX_R_RECORD_CYCLES, 0);
    RETURN_NOTHING(ctx);
    FN_LEAVE();
}

/* 0xBFC01200 and 0xBFC01210: guest code during which a host poll loads a machine state or asks
 * for the lobby (neither returns here) */
static void OpenBIOS_func_1FC01200(CPUState *ctx)
{
    FN_ENTER(0x1FC01200u);
    ROM_INSN(ctx, FX_R_STATE_LOAD, 0);
    psx_scheduler_resume_at(ram_word(ctx, FX_CTL_RESUME));
}

static void OpenBIOS_func_1FC01210(CPUState *ctx)
{
    FN_ENTER(0x1FC01210u);
    ROM_INSN(ctx, FX_R_LOBBY, 0);
    psx_request_return_to_lobby();
    RETURN_NOTHING(ctx);
    FN_LEAVE();
}

/* 0xBFC02000: three blocks, each marking its word (block 1 also sets t0 = 0x1111, which block 2
 * stores); blocks 2 and 3 are resume points, entered natively after each block end. */
static void OpenBIOS_func_1FC02000(CPUState *ctx)
{
    FN_ENTER(0x1FC02000u);
    {
        const uint32_t resume = ctx->pc;
        if (resume != 0) {
            ctx->pc = 0;
            if (resume == FX_R_WORK_B2) goto block2;
            if (resume == FX_R_WORK_B3) goto block3;
        }
    }
    ROM_INSN(ctx, FX_R_WORK, R(T0));
    ctx->gpr[T0] = 0x1111;
    ROM_INSN(ctx, FX_R_WORK + 4, R(T0));
    bump(ctx, FX_MARK_WORK1);
    BLOCK_END(ctx, FX_R_WORK_B2);
block2:
    ROM_INSN(ctx, FX_R_WORK_B2, R(T0));
    set_ram_word(ctx, FX_WORK_T0, ctx->gpr[T0]);
    bump(ctx, FX_MARK_WORK2);
    BLOCK_END(ctx, FX_R_WORK_B3);
block3:
    ROM_INSN(ctx, FX_R_WORK_B3, R(RA));
    bump(ctx, FX_MARK_WORK3);
    {
        const uint32_t target = ctx->gpr[RA]; /* jr ra */
        BLOCK_END(ctx, target);
        ctx->pc = target;
    }
    FN_LEAVE();
}

static void OpenBIOS_func_1FC02000_cont_BFC02010(CPUState *ctx)
{
    ctx->pc = FX_R_WORK_B2;
    OpenBIOS_func_1FC02000(ctx);
}

static void OpenBIOS_func_1FC02000_cont_BFC02020(CPUState *ctx)
{
    ctx->pc = FX_R_WORK_B3;
    OpenBIOS_func_1FC02000(ctx);
}

/* 0xBFC03000: another guest thread's code */
static void OpenBIOS_func_1FC03000(CPUState *ctx)
{
    FN_ENTER(0x1FC03000u);
    ROM_INSN(ctx, FX_R_THREAD1, 0);
    bump(ctx, FX_MARK_T1);
    RETURN_NOTHING(ctx);
    FN_LEAVE();
}

/* 0xBFC03100: where the ChangeThread caller resumes */
static void OpenBIOS_func_1FC03100(CPUState *ctx)
{
    FN_ENTER(0x1FC03100u);
    ROM_INSN(ctx, FX_R_AFTER_CHANGE, 0);
    bump(ctx, FX_MARK_AFTER_CHANGE);
    RETURN_NOTHING(ctx);
    FN_LEAVE();
}

/* 0xBFC03200: addiu a0, zero, 3; lw a1, target; lui/ori ra, FX_R_AFTER_CHANGE; syscall; then
 * (when the call answers in place) marks FX_MARK_AFTER_CHANGE too */
static void OpenBIOS_func_1FC03200(CPUState *ctx)
{
    FN_ENTER(0x1FC03200u);
    ROM_INSN(ctx, FX_R_WORK_CHANGE, R(A0));
    ctx->gpr[A0] = 3;
    ROM_INSN(ctx, FX_R_WORK_CHANGE + 4, R(A1));
    ctx->gpr[A1] = ram_word(ctx, FX_CTL_TCB_TARGET);
    ROM_INSN(ctx, FX_R_WORK_CHANGE + 8, R(RA));
    ctx->gpr[RA] = FX_R_AFTER_CHANGE;
    ROM_INSN(ctx, FX_R_WORK_CHANGE + 12, 0);
    ctx->pc = FX_R_WORK_CHANGE + 12;
    if (psx_syscall(ctx)) FN_LEAVE();
    ROM_INSN(ctx, FX_R_WORK_CHANGE + 16, 0);
    bump(ctx, FX_MARK_AFTER_CHANGE);
    RETURN_NOTHING(ctx);
    FN_LEAVE();
}

/* 0xBFC03300: lw a0, FX_CTL_SYSCALL_A0; syscall (0xBFC03304); resume point 0xBFC03308: mark */
static void OpenBIOS_func_1FC03300(CPUState *ctx)
{
    FN_ENTER(0x1FC03300u);
    {
        const uint32_t resume = ctx->pc;
        if (resume != 0) {
            ctx->pc = 0;
            if (resume == FX_R_WORK_SYSCALL_RESUME) goto after;
        }
    }
    ROM_INSN(ctx, FX_R_WORK_SYSCALL, R(A0));
    ctx->gpr[A0] = ram_word(ctx, FX_CTL_SYSCALL_A0);
    ROM_INSN(ctx, FX_R_WORK_SYSCALL_AT, 0);
    ctx->pc = FX_R_WORK_SYSCALL_AT;
    if (psx_syscall(ctx)) FN_LEAVE();
after:
    ROM_INSN(ctx, FX_R_WORK_SYSCALL_RESUME, 0);
    bump(ctx, FX_MARK_AFTER_SYSCALL);
    RETURN_NOTHING(ctx);
    FN_LEAVE();
}

static void OpenBIOS_func_1FC03300_cont_BFC03308(CPUState *ctx)
{
    ctx->pc = FX_R_WORK_SYSCALL_RESUME;
    OpenBIOS_func_1FC03300(ctx);
}

/* 0xBFC03400: break 0x123 */
static void OpenBIOS_func_1FC03400(CPUState *ctx)
{
    FN_ENTER(0x1FC03400u);
    ROM_INSN(ctx, FX_R_BREAK, 0);
    psx_break(ctx, 0x123, FX_R_BREAK);
}

/* 0xBFC05000: an event handler: counts itself, clobbers a0, returns */
static void OpenBIOS_func_1FC05000(CPUState *ctx)
{
    FN_ENTER(0x1FC05000u);
    ROM_INSN(ctx, FX_R_EVENT_HANDLER, R(A0));
    bump(ctx, FX_MARK_EVENT);
    ctx->gpr[A0] = 0xE0E0;
    ROM_INSN(ctx, FX_R_EVENT_HANDLER + 4, R(RA));
    {
        const uint32_t target = ctx->gpr[RA];
        BLOCK_END(ctx, target);
        ctx->pc = target;
    }
    FN_LEAVE();
}

/* ---- Shell (copied to RAM at 0x80030000, keyed by its ROM address 0x1FC04000 onwards) ------- */

static void OpenBIOS_func_1FC04000(CPUState *ctx)
{
    FN_ENTER(0x1FC04000u);
    RAM_INSN(ctx, FX_S_ENTRY, 1, R(RA));
    {
        const uint32_t target = ctx->gpr[RA];
        RAM_INSN(ctx, FX_S_ENTRY + 4, 0, R(V0));
        ctx->gpr[V0] = 0x5E11;
        BLOCK_END(ctx, target);
        ctx->pc = target;
    }
    FN_LEAVE();
}

static void OpenBIOS_func_1FC04020(CPUState *ctx)
{
    FN_ENTER(0x1FC04020u);
    RAM_INSN(ctx, FX_S_SECOND, 1, 0);
    bump(ctx, FX_MARK_SHELL2);
    RETURN_NOTHING(ctx);
    FN_LEAVE();
}

/* ---- Tables and records -------------------------------------------------------------------- */

static const BiosDispatchEntry fx_dispatch_table[] = {
    {0x00000500u, 0, OpenBIOS_func_00000500},
    {0x00000540u, 0, OpenBIOS_func_00000540},
    {0x00000550u, 0, OpenBIOS_func_00000540_cont_BFC10050},
    {0x00000580u, 0, OpenBIOS_func_00000580},
    {0x1FC00180u, 0, OpenBIOS_func_1FC00180},
    {0x1FC01000u, 0, OpenBIOS_func_1FC01000},
    {0x1FC01010u, 0, OpenBIOS_func_1FC01010},
    {0x1FC01020u, 0, OpenBIOS_func_1FC01020},
    {0x1FC01030u, 0, OpenBIOS_func_1FC01030},
    {0x1FC01040u, 0, OpenBIOS_func_1FC01040},
    {0x1FC01050u, 0, OpenBIOS_func_1FC01050},
    {0x1FC01060u, 0, OpenBIOS_func_1FC01060},
    {0x1FC01070u, 0, OpenBIOS_func_1FC01070},
    {0x1FC01080u, 0, OpenBIOS_func_1FC01080},
    {0x1FC01090u, 0, OpenBIOS_func_1FC01090},
    {0x1FC01100u, 0, OpenBIOS_func_1FC01100},
    {0x1FC01200u, 0, OpenBIOS_func_1FC01200},
    {0x1FC01210u, 0, OpenBIOS_func_1FC01210},
    {0x1FC02000u, 0, OpenBIOS_func_1FC02000},
    {0x1FC02010u, 0, OpenBIOS_func_1FC02000_cont_BFC02010},
    {0x1FC02020u, 0, OpenBIOS_func_1FC02000_cont_BFC02020},
    {0x1FC03000u, 0, OpenBIOS_func_1FC03000},
    {0x1FC03100u, 0, OpenBIOS_func_1FC03100},
    {0x1FC03200u, 0, OpenBIOS_func_1FC03200},
    {0x1FC03300u, 0, OpenBIOS_func_1FC03300},
    {0x1FC03308u, 0, OpenBIOS_func_1FC03300_cont_BFC03308},
    {0x1FC03400u, 0, OpenBIOS_func_1FC03400},
    {0x1FC04000u, 0, OpenBIOS_func_1FC04000},
    {0x1FC04020u, 0, OpenBIOS_func_1FC04020},
    {0x1FC05000u, 0, OpenBIOS_func_1FC05000},
};

const PsxBiosImageRecord fx_bios_record = {
    fx_dispatch_table, sizeof fx_dispatch_table / sizeof fx_dispatch_table[0],
    FX_KERNEL_RAM_START, FX_KERNEL_RAM_END, FX_KERNEL_ROM_OFFSET,
    FX_SHELL_RAM_START, FX_SHELL_SIZE, FX_SHELL_ROM_BASE,
};

static const BiosKernelBody fx_kernel_bodies[] = {
    {0x500u, 0x500u, 0x540u},
    {0x540u, 0x540u, 0x580u},
    {0x550u, 0x540u, 0x580u},
    {0x580u, 0x580u, 0x5C0u},
};

static const BiosPatchRange fx_patch_ranges[] = {{0x6F0u, 0x700u}};

const BiosImage fx_bios_image = {
    FX_KERNEL_RAM_START, FX_KERNEL_RAM_END, FX_KERNEL_ROM_OFFSET,
    FX_SHELL_RAM_START, /* shell-entry anchor */
    0,                  /* no event-delivery anchor, like the built-in image */
    0x80000, 0, 0, "", "FIXTURE", 1,
};

PSX_DEFINE_BIOS_BACKEND(Fixture, fx_bios_record, fx_bios_image, fx_kernel_bodies, 4, fx_patch_ranges, 1)

/* ---- Title image --------------------------------------------------------------------------- */

uint32_t fx_title_main_pc_seen = 0;
uint32_t fx_title_main_calls = 0;
uint32_t fx_title_second_calls = 0;

/* func_80010000 with a resume point at 0x80010010 */
static void func_80010000(CPUState *ctx)
{
    g_psx_cyc_bb_defer++;
    fx_title_main_pc_seen = ctx->pc;
    fx_title_main_calls++;
    if (ctx->pc != 0) ctx->pc = 0;
    else g_psx_last_fn_entry = FX_T_MAIN;
    FN_LEAVE();
}

static void func_80010020(CPUState *ctx)
{
    g_psx_cyc_bb_defer++;
    g_psx_last_fn_entry = FX_T_SECOND;
    fx_title_second_calls++;
    ctx->gpr[V0] = FX_T_SECOND;
    FN_LEAVE();
}

static const GameDispatchEntry fx_game_dispatch[] = {
    {FX_T_MAIN, 0, 0, 1, func_80010000},
    {FX_T_MAIN_RESUME, FX_T_MAIN_RESUME, 0, 1, func_80010000},
    {FX_T_SECOND, 0, 1, 1, func_80010020},
};

static const GameCodeRange fx_game_ranges[] = {
    {0x80010000u, 0x20u},
    {0x80010020u, 0x20u},
    {0, 0},
};

static const uint32_t fx_game_index[16] = {1, 0, 0, 0, 2, 0, 0, 0, 3, 0, 0, 0, 0, 0, 0, 0};

const PsxTitleImageRecord fx_title_record = {
    "FIXTURE_TITLE", fx_game_dispatch, 3, fx_game_ranges, 2, fx_game_index,
    0x10000u, 0x3Cu, 0x10000u, 0x800u,
    0u, 0u, {0}, /* no source digest: these tests never go through start-up */
};

PSX_DEFINE_TITLE_IMAGE(fx_title_record)
