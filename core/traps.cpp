// System calls, traps and the call-bail ledger (scaffold; see traps.h for what is missing).

#include "core/traps.h"

#include <cstdio>

#include "core/crash.h"
#include "core/mips_decode.h"
#include "debug/debug_server.h"

extern "C" {
uint64_t g_sentinel_reach_traps = 0;
uint64_t g_sentinel_reach_async = 0;
uint64_t g_async_rfe_fire_count = 0;
}

namespace {

struct BailLedgerSlot {
    uint32_t site, wild, site_sp, guest_sp;
    uint64_t count;
    uint32_t first_frame;
    uint8_t used;
};
BailLedgerSlot s_bail_ledger[1024];
uint32_t s_bail_unique = 0;

} // namespace

extern "C" void trap_crash(const char *message)
{
    if (FILE *f = std::fopen("psx_crash.txt", "w")) {
        std::fprintf(f, "%s\n", message);
        std::fclose(f);
    }
    std::fprintf(stderr, "%s\n", message);
    psx_fatal_halt(message);
}

extern "C" int psx_syscall(CPUState *ctx)
{
    uint32_t *cop0 = ctx->cop0;
    const uint32_t a0 = ctx->gpr[4];
    if (a0 == 1) { // enter critical section
        ctx->gpr[2] = cop0[PSX_COP0_SR] & 1u;
        cop0[PSX_COP0_SR] &= ~1u;
        ctx->pc = 0;
        return 0;
    }
    if (a0 == 2) { // exit critical section
        cop0[PSX_COP0_SR] |= 0x401u;
        ctx->pc = 0;
        return 0;
    }
    if (ctx->read_word(0x80000080u) == 0) {
        char msg[128];
        std::snprintf(msg, sizeof msg, "SYSCALL %u with no handler @ PC=0x%08X", a0, ctx->pc);
        trap_crash(msg);
    }
    const uint32_t sr = cop0[PSX_COP0_SR];
    cop0[PSX_COP0_EPC] = ctx->pc;
    cop0[PSX_COP0_CAUSE] = (cop0[PSX_COP0_CAUSE] & 0xFFFFFF83u) | (MIPS_EXC_SYSCALL << 2);
    cop0[PSX_COP0_SR] = mips_exception_sr(sr);
    ctx->pc = mips_exception_vector(sr);
    return 1;
}

extern "C" void psx_break(CPUState *, uint32_t code, uint32_t address)
{
    char msg[64];
    std::snprintf(msg, sizeof msg, "BREAK @ PC=0x%08X, code=0x%05X", address, code);
    trap_crash(msg);
}

extern "C" void psx_bail_record(uint32_t site, uint32_t site_sp, uint32_t wild, uint32_t guest_sp)
{
    const uint32_t frame = (uint32_t)s_frame_count;
    const uint32_t h = ((site * 433u) ^ (wild * 567u)) & 1023u;
    for (uint32_t i = 0; i < 16; ++i) {
        BailLedgerSlot &s = s_bail_ledger[(h + i) & 1023u];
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
    s_bail_ledger[h].count++;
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
