// System calls, traps and dispatch to unknown code; the call-bail ledger and the return-address
// tripwire.
//
// Fatal traps format their message into a fixed buffer, write it to psx_crash.txt and stop through
// psx_fatal_halt (core/crash). A system call other than the critical-section and thread calls runs
// the guest's exception handler nested in this call, through the dispatcher. Emulation thread only.

#include "core/traps.h"

#include <cinttypes>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "core/bios_backend.h"
#include "core/crash.h"
#include "core/crash_trace.h"
#include "core/debug_hooks.h"
#include "core/env.h"
#include "core/interrupts.h"
#include "core/memory.h"
#include "core/mips_decode.h"
#include "core/overlay_hooks.h"
#include "core/scheduler.h"

extern "C" {
uint64_t g_sentinel_reach_traps = 0;
uint64_t g_sentinel_reach_async = 0;
uint64_t g_async_rfe_fire_count = 0;

uint32_t g_bail_first_site_ra = 0, g_bail_first_wild_pc = 0, g_bail_first_site_sp = 0, g_bail_first_guest_sp = 0;
uint32_t g_bail_first_frame = 0, g_bail_first_in_exc = 0;
uint32_t g_ra_tw_latched = 0, g_ra_tw_site = 0, g_ra_tw_pc = 0, g_ra_tw_prev_ra = 0, g_ra_tw_frame = 0,
         g_ra_tw_in_exc = 0, g_ra_tw_sp = 0;
}

namespace {

// Addresses that belong to the original title and BIOS the reports were made for, kept as they
// were: reading them is harmless for any other title.
constexpr struct {
    uint32_t callback_table = 0x800DFEE0u; // eleven words shown by the misaligned-access report
    uint32_t callback_mask = 0x800DFF0Cu;
    uint32_t quiet_key = 0xE10u; // a dispatch key with no code that is not worth a record
} kTitle;

BailLedgerSlot s_bail_ledger[PSX_BAIL_LEDGER_SLOTS];
uint32_t s_bail_unique = 0;
bool s_bail_first_latched = false;
int s_fail_fast = -1;
// The disc or file the title runs from, for the player's line of a fatal jump.
char s_title_source[512] = "";
int s_unaligned_hits = 0;
char s_report[16384]; // the misaligned-target report

uint32_t frame_now() { return uint32_t(s_frame_count); }

int32_t sext16(uint32_t w) { return int32_t(int16_t(w & 0xFFFFu)); }

// w is JR r (any delay-slot hint bits aside).
bool is_jr(uint32_t w, uint32_t r) { return (w & 0xFC1FFFFFu) == 8u && ((w >> 21) & 31u) == r; }

// Appends to s_report; a piece that does not fit whole is dropped.
void report_append(size_t *len, const char *fmt, ...) __attribute__((format(printf, 2, 3)));
void report_append(size_t *len, const char *fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    const int n = std::vsnprintf(s_report + *len, sizeof s_report - *len, fmt, ap);
    va_end(ap);
    if (n > 0 && size_t(n) < sizeof s_report - *len)
        *len += size_t(n);
    else
        s_report[*len] = '\0';
}

void ram_scan(size_t *len, uint32_t value)
{
    report_append(len, "\n  RAM scan for 0x%08X:\n", value);
    const uint8_t *ram = memory_get_ram_ptr();
    const uint32_t bytes = memory_get_ram_bytes();
    int hits = 0;
    if (ram && bytes >= 4) {
        for (uint32_t off = 0; off + 4 <= bytes && hits < 16 && *len <= 16319; off += 4) {
            uint32_t w;
            std::memcpy(&w, ram + off, 4);
            if (w != value) continue;
            report_append(len, "    RAM[0x%08X] = 0x%08X\n", 0x80000000u + off, w);
            hits++;
        }
    }
    if (hits == 0) report_append(len, "    (not found in live PSX RAM)\n");
}

// psx_crash.txt holds the message of the stop; then the crash report and the halt.
__attribute__((noreturn)) void crash_file_and_halt(const char *message)
{
    if (FILE *f = std::fopen("psx_crash.txt", "w")) {
        std::fprintf(f, "%s\n", message);
        std::fclose(f);
    }
    psx_fatal_halt(message);
}

__attribute__((noreturn)) void misaligned_target(CPUState *ctx, uint32_t t, uint32_t k)
{
    psx_say_stop(PSX_STOP_TRY_DISC, "jumped to 0x%08X, which is not a multiple of four, so no code can be there", t);
    const uint32_t *r = ctx->gpr;
    size_t len = 0;
    s_report[0] = '\0';
    report_append(&len,
                  "DISPATCH FATAL: misaligned target 0x%08X\n  aligned form: 0x%08X\n  physical:     0x%08X\n"
                  "  cpu->pc:      0x%08X\n  $ra:          0x%08X\n  $t9:          0x%08X\n  $v0:          0x%08X\n"
                  "  $a0:          0x%08X\n  $a1:          0x%08X\n  $a2:          0x%08X\n  $a3:          0x%08X\n"
                  "  COP0_EPC:     0x%08X\n  COP0_SR:      0x%08X\n  COP0_Cause:   0x%08X\n",
                  t, t & ~3u, k, ctx->pc, r[31], r[25], r[2], r[4], r[5], r[6], r[7], ctx->cop0[PSX_COP0_EPC],
                  ctx->cop0[PSX_COP0_SR], ctx->cop0[PSX_COP0_CAUSE]);
    const uint64_t s = crash_trace_dispatch_seq_get();
    const int n = s < 32 ? int(s) : 32;
    report_append(&len, "\n  dispatch_tail (last %d of %llu):\n", n, (unsigned long long)s);
    for (int i = 0; i < n && len <= 16335; i++)
        report_append(&len, "    [%3d] 0x%08X\n", i, crash_trace_dispatch_ring_get((s - uint64_t(n) + uint64_t(i)) & 0xFFFFu));
    ram_scan(&len, t);
    ram_scan(&len, t & ~3u);
    crash_file_and_halt(s_report); // the halt shows the report on stderr
}

// The stub shapes the runtime can interpret in place of running unknown code. True when ctx->pc
// now says where the stub goes.
bool interpret_stub(CPUState *ctx, uint32_t t)
{
    const uint32_t w0 = ctx->read_word(t), w1 = ctx->read_word(t + 4), w2 = ctx->read_word(t + 8);
    const uint32_t op = w0 >> 26;
    const uint32_t rs0 = (w0 >> 21) & 31u, rt0 = (w0 >> 16) & 31u;
    if (op == 0 && (w0 & 0x3Fu) == 8u) { // JR rs
        ctx->pc = ctx->gpr[rs0];
        return true;
    }
    if (op == 2) { // J
        ctx->pc = (t & 0xF0000000u) | ((w0 & 0x03FFFFFFu) << 2);
        return true;
    }
    if (op == 9 && rs0 == 0 && is_jr(w1, rt0)) { // ADDIU rt, r0, imm; JR rt
        ctx->pc = uint32_t(sext16(w0));
        if ((w2 & 0xFFE00000u) == 0x24000000u) { // the delay slot: ADDIU from r0
            const uint32_t rd = (w2 >> 16) & 31u;
            if (rd != 0) ctx->gpr[rd] = uint32_t(sext16(w2));
        }
        return true;
    }
    if (op == 15) { // LUI rt, hi; then ORI or ADDIU rt, rt, lo
        const uint32_t rt = rt0;
        const uint32_t op1 = w1 >> 26;
        if ((op1 != 0x0D && op1 != 0x09) || ((w1 >> 21) & 31u) != rt || ((w1 >> 16) & 31u) != rt) return false;
        const uint32_t value = op1 == 0x0D ? (w0 << 16) | (w1 & 0xFFFFu) : (w0 << 16) + uint32_t(sext16(w1));
        if (is_jr(w2, rt)) {
            ctx->pc = value;
            return true;
        }
        // A jump table: SLL rd, ri, 2; ADD(U) rt, rt, rd; LW rt, off(rt); [nop;] JR rt.
        if ((w2 & 0xFC0007FFu) != 0x80u) return false;
        const uint32_t ri = (w2 >> 16) & 31u, rd = (w2 >> 11) & 31u;
        const uint32_t w3 = ctx->read_word(t + 12);
        if ((w3 & 0xFC0007FEu) != 0x20u || ((w3 >> 21) & 31u) != rt || ((w3 >> 16) & 31u) != rd ||
            ((w3 >> 11) & 31u) != rt)
            return false;
        const uint32_t w4 = ctx->read_word(t + 16);
        if ((w4 >> 16) != (0x8C00u | (rt << 5) | rt)) return false;
        uint32_t w5 = ctx->read_word(t + 20);
        if (w5 == 0) w5 = ctx->read_word(t + 24);
        if (!is_jr(w5, rt)) return false;
        ctx->pc = ctx->read_word(value + 4 * ctx->gpr[ri] + uint32_t(sext16(w4)));
        return true;
    }
    return false;
}

} // namespace

extern "C" void trap_crash(const char *message) { crash_file_and_halt(message); }

extern "C" {
PsxRunStop g_psx_run_stop = {PSX_RUN_STOP_NONE, 0, 0, nullptr, 0, 0, 0};
}

extern "C" void psx_say_stop(const char *advice, const char *what, ...)
{
    char did[256];
    va_list ap;
    va_start(ap, what);
    std::vsnprintf(did, sizeof did, what, ap);
    va_end(ap);
    const char *source = s_title_source[0] ? s_title_source : "the disc";
    // A debug request that wrote a device register (a DMA start, a GPU command) stops the run from
    // inside its command: the request did what the line says, and neither the disc nor the title
    // is at fault.
    if (const char *request = psx_debug_server_command())
        std::fprintf(stderr, "vandoriel: %s: the debug request \"%s\" %s; the request caused this stop, not the disc\n",
                     source, request, did);
    else
        std::fprintf(stderr, "vandoriel: %s: the title's code %s; %s\n", source, did, advice);
    std::fflush(stderr);
}

extern "C" const char *psx_stop_store_site(char *buf, size_t size)
{
    if (psx_debug_server_command() == nullptr) std::snprintf(buf, size, " at 0x%08X", g_debug_last_store_pc);
    else if (size > 0) buf[0] = '\0';
    return buf;
}

namespace {

// The player's line for a jump to t, where no code is.
void say_no_code(uint32_t t) { psx_say_stop(PSX_STOP_TRY_DISC, "jumped to 0x%08X, where no code is", t); }

} // namespace

extern "C" void psx_run_stop_note(int32_t kind, uint32_t at, uint32_t word, const char *reason, uint32_t entry,
                                  const CPUState *ctx)
{
    g_psx_run_stop = PsxRunStop{kind, at, word, reason, entry, ctx->gpr[31], ctx->gpr[29]};
}

extern "C" void psx_run_stop_report(const CPUState *ctx)
{
    const PsxRunStop &s = g_psx_run_stop;
    switch (s.kind) {
    case PSX_RUN_STOP_UNRUNNABLE:
        psx_say_stop(PSX_STOP_TRY_DISC, "stopped at 0x%08X, at the word 0x%08X, which this emulation cannot run", s.at,
                     s.word);
        std::fprintf(stderr,
                     "vandoriel runtime: the run stopped at a word the interpreter cannot run: pc=0x%08X word=0x%08X "
                     "reason=%s entry=0x%08X ra=0x%08X sp=0x%08X\n",
                     s.at, s.word, s.reason ? s.reason : "?", s.entry, s.ra, s.sp);
        break;
    case PSX_RUN_STOP_NO_CODE:
        say_no_code(s.at);
        std::fprintf(stderr,
                     "vandoriel runtime: the run stopped at a dispatch to no code (survived, "
                     "PSX_FAIL_FAST_UNKNOWN_DISPATCH=0): addr=0x%08X ra=0x%08X sp=0x%08X\n",
                     s.at, s.ra, s.sp);
        break;
    default:
        psx_say_stop(PSX_STOP_TRY_DISC, "came to an end at 0x%08X with nothing left to run", s.at);
        std::fprintf(stderr,
                     "vandoriel runtime: the run stopped with nothing pending: last target=0x%08X pc=0x%08X "
                     "ra=0x%08X sp=0x%08X\n",
                     s.at, ctx->pc, ctx->gpr[31], ctx->gpr[29]);
        break;
    }
    std::fflush(stderr);
}

// An exception taken from translated code at ctx->pc: EPC, CAUSE, the mode stack pushed, and the
// guest's handler dispatched; execution goes on nested in this call from wherever it returns,
// until that dispatch has nothing pending.
static void enter_handler(CPUState *ctx, uint32_t cause)
{
    uint32_t &sr = ctx->cop0[PSX_COP0_SR];
    const bool bev = (sr >> 22) & 1u;
    ctx->cop0[PSX_COP0_EPC] = ctx->pc;
    ctx->cop0[PSX_COP0_CAUSE] = cause;
    sr = (sr & ~0x3Fu) | ((sr & 0xFu) << 2);
    psx_dispatch(ctx, bev ? 0xBFC00180u : 0x80000080u);
}

extern "C" int psx_syscall(CPUState *ctx)
{
    uint32_t &sr = ctx->cop0[PSX_COP0_SR];
    switch (ctx->gpr[4]) {
    case 1: // enter critical section: answer whether interrupts were enabled
        ctx->gpr[2] = sr & 1u;
        sr &= ~1u;
        g_pc0_reason = 3;
        ctx->pc = 0;
        return 0;
    case 2: // exit critical section: interrupts on, with the interrupt controller's line unmasked
        sr |= 0x401u;
        g_pc0_reason = 3;
        ctx->pc = 0;
        return 0;
    case 3:
        return psx_sched_change_thread(ctx);
    default:
        break;
    }
    if (ctx->read_word(0x80000080u) == 0) {
        psx_say_stop(PSX_STOP_TRY_BIOS,
                     "made the system call %u at 0x%08X with no exception handler in place to take it", ctx->gpr[4],
                     ctx->pc);
        char msg[128];
        std::snprintf(msg, sizeof msg, "SYSCALL %u with no handler @ PC=0x%08X", ctx->gpr[4], ctx->pc);
        trap_crash(msg);
    }
    enter_handler(ctx, (ctx->cop0[PSX_COP0_CAUSE] & 0xFFFFFF83u) | 0x20u);
    return 1;
}

extern "C" void psx_cop_unusable(CPUState *ctx, uint32_t word, int in_slot)
{
    enter_handler(ctx, mips_cop_unusable_cause(ctx->cop0[PSX_COP0_CAUSE], mips_op(word) & 3u, in_slot));
}

extern "C" void psx_address_error(CPUState *ctx, uint32_t address, uint32_t code, int in_slot)
{
    ctx->cop0[PSX_COP0_BADVADDR] = address;
    enter_handler(ctx, mips_exception_cause(ctx->cop0[PSX_COP0_CAUSE], code, in_slot));
}

extern "C" void psx_break(CPUState *, uint32_t code, uint32_t address)
{
    psx_say_stop(PSX_STOP_TRY_DISC,
                 "stopped at 0x%08X on a BREAK (code 0x%05X), the way a title halts on an error of its own", address,
                 code);
    char msg[64];
    std::snprintf(msg, sizeof msg, "BREAK @ PC=0x%08X, code=0x%05X", address, code);
    trap_crash(msg);
}

extern "C" void psx_arith_overflow(CPUState *ctx)
{
    psx_say_stop(PSX_STOP_TRY_DISC,
                 "stopped at 0x%08X on an arithmetic overflow (a signed addition or subtraction out of range), which "
                 "the console traps",
                 ctx->pc);
    char msg[64];
    std::snprintf(msg, sizeof msg, "OVERFLOW @ PC=0x%08X", ctx->pc);
    trap_crash(msg);
}

extern "C" void psx_unaligned_access(CPUState *ctx, uint32_t address, uint32_t pc)
{
    psx_say_stop(PSX_STOP_TRY_BIOS, "made an access at 0x%08X to 0x%08X, which is not aligned to the access's size", pc,
                 address);
    const uint32_t *r = ctx->gpr;
    char msg[1024];
    size_t len = 0;
    auto add = [&](int n) {
        if (n > 0) len = len + size_t(n) < sizeof msg ? len + size_t(n) : sizeof msg - 1;
    };
    add(std::snprintf(msg, sizeof msg,
                      "ADEL: addr=0x%08X PC=0x%08X ra=0x%08X v0=0x%08X a0=0x%08X t9=0x%08X (hit #%d)\n"
                      "  Callback table at 0x800DFEE0:",
                      address, pc, r[31], r[2], r[4], r[25], ++s_unaligned_hits));
    for (uint32_t i = 0; i <= 10; i++)
        add(std::snprintf(msg + len, sizeof msg - len, " [%u]=0x%08X", i, ctx->read_word(kTitle.callback_table + 4 * i)));
    add(std::snprintf(msg + len, sizeof msg - len, "\n  Mask=0x%08X s0=0x%08X s1=0x%08X s2=0x%08X",
                      ctx->read_word(kTitle.callback_mask), r[16], r[17], r[18]));
    trap_crash(msg);
}

extern "C" void psx_traps_set_title_source(const char *path)
{
    std::snprintf(s_title_source, sizeof s_title_source, "%s", path ? path : "");
}

extern "C" void psx_unknown_dispatch(CPUState *ctx, uint32_t t, uint32_t k)
{
    if (t == PSX_EXCEPTION_SENTINEL) {
        if (psx_get_in_exception()) {
            ctx->pc = 0;
            psx_exception_longjmp();
        }
        g_sentinel_reach_traps++;
        g_sentinel_reach_async = g_async_rfe_resume_pc;
        if (g_async_rfe_resume_pc != 0) {
            g_async_rfe_fire_count++;
            ctx->pc = g_async_rfe_resume_pc;
            return;
        }
    } else if (t == 0) {
        psx_run_stop_note(PSX_RUN_STOP_NO_CODE, 0, 0, nullptr, 0, ctx);
        g_pc0_reason = 4;
        ctx->pc = 0;
        return;
    }
    if (k == kTitle.quiet_key) {
        ctx->pc = 0;
        return;
    }
    if (t & 3u) misaligned_target(ctx, t, k);
    if (interpret_stub(ctx, t)) return;

    psx_unknown_dispatch_record(t, k, ctx->gpr[31], ctx->gpr[4], ctx->gpr[5]);
    if (psx_env_switch(&s_fail_fast, "PSX_FAIL_FAST_UNKNOWN_DISPATCH", PSX_ENV_DEFAULT_ON)) {
        psx_crash_trace_dump("fail_fast_unknown_dispatch", nullptr);
        // What a player can act on comes first; the lines after it are for whoever debugs the run.
        say_no_code(t);
        char msg[512];
        std::snprintf(msg, sizeof msg,
                      "FAIL-FAST unknown dispatch: addr=0x%08X phys=0x%08X ra=0x%08X a0=0x%08X a1=0x%08X \xE2\x80\x94 "
                      "see psx_last_run_report.json\n(recompiler discovery gap: if addr is BIOS ROM, seed it "
                      "\xE2\x80\x94 recompiler/seeds/ \xE2\x80\x94 and regen; PSX_FAIL_FAST_UNKNOWN_DISPATCH=0 to "
                      "survive-and-log instead)\n",
                      t, k, ctx->gpr[31], ctx->gpr[4], ctx->gpr[5]);
        trap_crash(msg);
    }
    psx_run_stop_note(PSX_RUN_STOP_NO_CODE, t, 0, nullptr, 0, ctx);
    g_pc0_reason = 4;
    ctx->pc = 0;
}

extern "C" void psx_bail_record(uint32_t site, uint32_t site_sp, uint32_t wild, uint32_t guest_sp)
{
    const uint32_t frame = frame_now();
    if (!s_bail_first_latched) {
        s_bail_first_latched = true;
        g_bail_first_site_ra = site;
        g_bail_first_wild_pc = wild;
        g_bail_first_site_sp = site_sp;
        g_bail_first_guest_sp = guest_sp;
        g_bail_first_frame = frame;
        g_bail_first_in_exc = uint32_t(psx_get_in_exception());
    }
    const uint32_t h = ((site * 433u) ^ (wild * 567u)) & (PSX_BAIL_LEDGER_SLOTS - 1);
    for (uint32_t i = 0; i < 16; i++) {
        BailLedgerSlot &s = s_bail_ledger[(h + i) & (PSX_BAIL_LEDGER_SLOTS - 1)];
        if (s.used && s.site == site && s.wild == wild) {
            s.count++;
            return;
        }
        if (!s.used) {
            s = BailLedgerSlot{site, wild, site_sp, guest_sp, 1, frame, 1};
            s_bail_unique++;
            return;
        }
    }
    s_bail_ledger[h].count++; // the probe window is full of other keys
}

extern "C" void psx_bail_ledger_top(uint32_t *site, uint32_t *wild, uint32_t *site_sp, uint32_t *guest_sp,
                                    uint64_t *count, uint32_t *unique)
{
    const BailLedgerSlot *top = nullptr;
    for (const BailLedgerSlot &s : s_bail_ledger)
        if (s.used && s.count > 0 && (!top || s.count > top->count)) top = &s;
    if (site) *site = top ? top->site : 0;
    if (wild) *wild = top ? top->wild : 0;
    if (site_sp) *site_sp = top ? top->site_sp : 0;
    if (guest_sp) *guest_sp = top ? top->guest_sp : 0;
    if (count) *count = top ? top->count : 0;
    if (unique) *unique = s_bail_unique;
}

extern "C" void psx_ra_tripwire(CPUState *ctx, uint32_t prev_ra, uint32_t pc, uint32_t site)
{
    if (g_ra_tw_latched || ctx->gpr[31] != 1u || prev_ra == 1u) return;
    g_ra_tw_latched = 1;
    g_ra_tw_site = site;
    g_ra_tw_pc = pc;
    g_ra_tw_prev_ra = prev_ra;
    g_ra_tw_frame = frame_now();
    g_ra_tw_in_exc = uint32_t(psx_get_in_exception());
    g_ra_tw_sp = ctx->gpr[29];
}
